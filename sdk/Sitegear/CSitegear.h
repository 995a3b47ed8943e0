#pragma once
// Device-management module: the enterprise's cameras with their channels and
// latest alarms. Built by Monitor as a page with the session's parameter
// string, or shown on its own by the helper program Sitegear.exe.
#include <QString>
#include <QWidget>

class CCloudFeed;
class CModuleParams;
class QLabel;
class QTableWidget;

class CSitegear : public QWidget
{
    Q_OBJECT
public:
    explicit CSitegear(QString strParam, QWidget *parent = nullptr);
    ~CSitegear() override;

    void HideOrgWndFunc();
    void ModuleHideFunc();
    void ModuleShowFunc();
    void ModuleMiniFunc();
    void LoadWinShow();
    void LoadWinHide();
    void WndMoveFunc();
    // Empty texts leave that token as it is.
    void updateToken(QString strToken, QString strRefreshToken, QString strAccessToken,
                     QString strTrustAccessToken);

    // State as the page shows it.
    int deviceCount() const;
    bool isLoadWinShown() const;
    bool isModuleHidden() const { return m_bHidden; }
    bool isMini() const { return m_bMini; }
    QString parameterText() const;

signals:
    void sig_UpdateToken(QString strToken, QString strRefreshToken, QString strAccessToken,
                         QString strTrustAccessToken);
    void sigRemoetLogin(QString strMsg);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildUi();
    void fillTable();

    CModuleParams *m_pParams;
    CCloudFeed *m_pFeed;
    QTableWidget *m_pTable = nullptr;
    QLabel *m_pStatusLbl = nullptr;
    QLabel *m_pLoadingLbl = nullptr;
    bool m_bHidden = false;
    bool m_bMini = false;
    bool m_bLoadWin = false;
};
