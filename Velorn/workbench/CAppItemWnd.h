#pragma once
// One tile of the workbench: an application's logo, name, description and the
// client kinds it runs on, a badge for its update and installation state, and
// a click that the main window turns into opening the application.

#include <QPixmap>
#include <QString>
#include <QWidget>

#include "GlobalDefine.h"
#include "ui_CAppItemWnd.h"

class CAppItemWnd : public QWidget
{
    Q_OBJECT

public:
    // parent is the page the tile is shown in (the grid added to that page
    // owns it from then on); its top-level widget receives the tile's signals.
    // Made inside its page, the tile is styled once instead of again when the
    // grid takes it.
    explicit CAppItemWnd(QWidget *parent = nullptr);
    ~CAppItemWnd() override;

    void SetAppInfo(AppInfo appinfo);
    AppInfo GetAppInfo();
    // 0 normal, 1 update available, 2 downloading, 3 installing, 4 installation
    // failed, 5 installing without animation, 6 download failed.
    void SetAppState(int nState);
    int GetAppState() const { return m_nState; }
    void SetOpened(bool bOpened);
    bool IsOpened() const { return m_bOpened; }
    void setNewFlag(int nNewFlag);
    int GetInstallStep() const { return m_nStep; }
    bool IsInstallTimerRunning() const { return m_nTimerId != -1; }

public slots:
    void OnCheckBtnClicked();
    void GetPicContentSlot(QPixmap pixmap, QString picName);
    void SetSupportDevType(bool bPcEn, bool bAppEn, bool bWebEn);
    void ShowInstallProgress(int progress);

signals:
    void AppClickOpenSig(AppInfo appinfo, int nCurType = 0);
    void AppCheckedClickedSig(AppInfo appinfo, int nCurType = 0);
    void NotPCAppSig(int type = -1);
    void sigRetryUp(AppInfo tApInf, int nNew);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    void connectToMainWnd(QWidget *pMainWnd);
    void stopInstallTimer();
    void paintInstallShade(int nStep);

    Ui::AppItemWnd ui;
    AppInfo m_tAppInfo;
    bool m_bOpened = false;
    int m_nState = 0;
    int m_nStep = 0;
    int m_nTimerId = -1;
    int m_nNewFlag = 0;
    bool m_bInShadePaint = false;
};
