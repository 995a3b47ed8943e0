#pragma once
// The update centre: one row for the client itself and one per module
// application with a newer version. At most five downloads run at once,
// counted together with the workbench's installs of missing applications
// (which go first); further requests wait in a queue. Rows ask, the centre
// decides and tells the main window, which runs the tasks and reports back.
// The main window keeps one centre for its lifetime and shows it as a panel
// at its right edge.

#include <QDialog>
#include <QImage>
#include <QList>
#include <QMap>
#include <QPixmap>
#include <QString>
#include <QVector>

#include "CatalogueRecords.h"
#include "TaskRecords.h"
#include "ui_UpCtrlWnd.h"

class Velorn;

class UpCtrlWnd : public QDialog
{
    Q_OBJECT

public:
    explicit UpCtrlWnd(QWidget *parent = nullptr);
    ~UpCtrlWnd() override;

    // The client's offer: fills its row and returns the row's verdict
    // (0 holds it already, 1 newer, 2 nothing comparable, 3 first offer);
    // strVer receives the version text that applies.
    int initMainUpItem(QVector<versionInfo> vecIncVerInfo, QVector<versionInfo> vecFullVerInfo, QString &strVer);
    void appOneAppItem(AppInfo tAppInfo, int nNew);
    void setItemState(int nAppId, int nState);
    // nInsProg: installation progress worked out by the main window, 100 = installed.
    void setItemTaskStat(int nAppId, taskState tTskStt, int nInsProg);
    void setItemVerDcpFleDir(int nAppId, QMap<int, QString> mapVerDcpFleDir, int nIfFull);
    int takeItemInstInfo(int nAppId, taskInfo &tTskInfo, QMap<int, QString> &mapVerDcpFleDir);
    void saveItemDwnSucToFle(int nAppId, QString strExePath);
    // Requests waiting for a download slot, and downloads running.
    int getWaitCnt();
    int getDwningCnt();
    // Starts queued requests while download slots are free; the main window
    // runs it whenever a download of the update library has ended.
    void serveWaitQueue();
    // The state of an application's row, -1 without one.
    int getItemState(int nAppId);
    // A copy of the row's task (its offer); a default task without a row.
    taskInfo getItemTask(int nAppId);
    // The folders of the row's finished download, empty without one.
    QMap<int, QString> getItemVerDcpFleDir(int nAppId);
    // The main window stopped the row's download or its wait (another kind of
    // task took the application over): the row is on offer again.
    void stopItemDownload(int nAppId);
    // The server offers the application nothing any more: a row that has
    // not finished its download leaves, with its download or its wait.
    void withdrawItem(int nAppId);

signals:
    void sigUpdwnRgtnw(taskInfo tTskInfo, int nForceUp = 0);
    void sigOneDwnSuc(int nAppId, QString strAppNm, QString strVer, int nIfForceUp = 0);
    void sigCanclDwn(int nAppId);
    void sigStartOneNewWait();
    void sigDelOneTask(int nTaskId);
    void sigInstRgtNw(int nAppId, QString strAppNm, QString strVer, int nIfForceUp = 0);
    void sigNoneUp();
    void sigNoneDwing();

public slots:
    void slot_shwUpLog(int nAppId, QString strAppNm, QString strVer, QString strCont, int nFileSize,
                       QPixmap pixmap = QPixmap());
    void slot_clkLogUpRgtnw();
    void slot_clkItemUpstt(int nAppId, taskInfo tTskInfo);
    void slot_clkAllUp();
    void slot_oneDwnSuc(int nAppId, QString strAppNm, QString strVer, int nIfForceUp = 0);
    void slot_sttRepInst(int nAppId, QString strAppNm, QString strVer, int nIfForceUp = 0);
    void slot_canclOneDwn(int nAppId, int nWait = 0);
    void slot_autoChgTextEditHgt();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void InitCtrl();
    // Installs of missing applications that run and that wait (main window).
    void newAppCounts(int &nInsing, int &nWait);
    int freeDownloadSlots();
    void startDwningOneItem(int nAppId, taskInfo tTskInfo);
    void updateAllApp(int nRemainNum);
    void appendUnCont(QList<int> lstUnDwn);
    // Downloads of the update library that run, and whether one runs for the
    // application: the main window's answer, from the library itself; only a
    // centre without a main window counts the downloads it started.
    int runningDownloads();
    bool isDownloading(int nAppId);
    // Shows the "全部更新" button of the section that is on view.
    void showAllUpButton();
    // A row leaves the list; whatever it held goes with it.
    void dropItem(int nAppId);
    bool noModuleRowToStart();
    int mainRowState();

    Ui_UpCtrlWnd m_ui;
    int m_nCurLogAppId = -1;
    // The downloads this centre started and has not seen end. The count of
    // running downloads comes from the main window when there is one.
    QVector<int> m_vecDwningAppId;
    QList<int> m_lstWaitForDwn;
    Velorn *m_pMainWnd = nullptr;
    QImage *m_pLogoImg = nullptr;
};
