#pragma once
// The main window of the program. It is built hidden at start-up, holds the
// single-instance claim and the installed versions, runs the login dialog and
// is shown once a member has signed in.

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QWidget>

#include <windows.h>

// Main window: initialisation, frame and workbench.
#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QSize>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include "GlobalDefine.h"
#include "Patchpilot.h"
#include "ProcessInfo.h"
#include "ProcessTable.h"
#include "PushRecords.h"
#include "ui_Velorn.h"

class CAppItemWnd;
class CBannerWnd;
class CBgShadowWnd;
class CNewVersionWnd;
class MainForceUpWnd;
class QTimer;
class CBigBannerWnd;
class CCorpSwitchOutcome;
class CCorpWnd;
class CModuleCloser;
class IVelornWeb;
class CCurVerWnd;
class UpCtrlWnd;
class CSysCenWnd;
class QProcess;
class CTipMsg;
class QGridLayout;
class QLabel;
class CAlarmSoundThread;
class IAlarmSound;
class QMovie;
class QSpacerItem;
class QTimer;
class CPushedMsgWnd;
class CWebSocketLink;

// The main window's form, built on first use. Nothing needs it before the
// member has signed in, so the login window comes up without waiting for the
// main window's children (their style sheets make them costly to build).
class VelornForm
{
public:
    explicit VelornForm(QWidget *pOwner) : m_pOwner(pOwner) {}
    ~VelornForm() { delete m_pForm; }
    VelornForm(const VelornForm &) = delete;
    VelornForm &operator=(const VelornForm &) = delete;

    Ui::VelornClass *operator->() { return m_pForm ? m_pForm : build(); }
    bool isBuilt() const { return m_pForm != nullptr; }
    Ui::VelornClass *build();

private:
    QWidget *m_pOwner;
    Ui::VelornClass *m_pForm = nullptr;
};

class Velorn : public QWidget, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    explicit Velorn(QWidget *parent = nullptr);
    ~Velorn() override;

    // Sets the environment the embedded web engine reads. The C library's
    // environment is not safe to change while other threads read it: the
    // program calls this before it starts any thread of its own; later calls
    // change nothing once the values are in place.
    static void prepareEnvironment();

    // True when another instance already holds the machine-wide claim.
    bool CheckIfAlreadyOpened();
    // Runs the login dialog; true when a member signed in.
    bool ExecLoginWnd();
    // Makes the window's native window, able to hold web pages; InitCtrl
    // does it at the latest.
    void prepareNativeWindow();
    // Centred on the screen of the window the user signed in with.
    void placeOnScreenOf(const QWidget *pWindow);
    // Reads dependConfig/Version.xml of the program folder.
    void readLocaVerInfo();
    // Builds the window's form now; InitCtrl does it at the latest.
    void buildForm() { ui.build(); }

    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override;

    // Read by start-up and by tests.
    QString appDir() const { return m_strAppDir; }
    QString curVelornVer() const { return m_strCurVelornVer; }
    QMap<int, QString> appIdLocVer() const { return m_mapAppIdLocVer; }

public slots:
    void slot_getVer(QByteArray bytarrRes, int nAppId, int nErr);

    // Main window: initialisation, frame and workbench.
public:
    // Runs once after sign-in, before the window is first shown.
    void InitCtrl();
    // Called by the crash hook on the failing thread.
    // Runs inside the crash signal handler: leaves the crash record beside
    // the report (nothing else is safe there).
    static void DumpCrashCallback();
    // Sends the crash records earlier runs left, once the statistics path has
    // its common fields; each record is sent once and then removed.
    static void SendCrashRecords();
    void ShowTipMsg(QString text);
    void showBkShadAndChgPos();
    void startUpManagMovie();
    void stopUpManagMovie();
    // Workbench helpers of the update code.
    int ifAppVerLower(int nAppId, int nVer);
    void setAppItemState(int nAppId, int nState);
    static bool ifAppSupportPc(QString supportClientType);

    // Read by tests.
    const QList<CAppItemWnd *> &appItemWnds() const { return m_listAppItemWnd; }
    const QList<QGridLayout *> &appGridLayouts() const { return m_listGridLayout; }
    const QList<QLabel *> &categoryLabels() const { return m_listCategoryLabel; }
    QMap<int, QString> appPathList() const { return m_pAppPathList; }
    int columnCount() const { return m_nColumnCount; }
    int ifHasAdmRgt() const { return m_nIfHasAdmRgt; }
    bool alarmSoundOn() const { return m_bAlarmSoundOn; }
    // The program path of an application listed with a route outside the
    // server, or empty when that route names nothing inside strAppDir.
    static QString programPathOfRoute(const QString &strRouteUrl, const QString &strAppDir);
    // Where the live-stream helper is installed (setting, inside the program folder by default).
    static QString liveStreamHelperPath(const QString &strAppDir);

signals:
    void sigMousePress();
    void sigMonitorStarted();

public slots:
    void slotTopLevMousePress();
    void OnMaxBtnClicked();
    void OnCheckWndEdge();
    void SetCorpName(QString corpName);
    void UpDateAppList(int nIfRefeshToken = 0);
    void OnGetAppListSlot(QByteArray result);
    void UpdateAppColum();
    void GetPicContentSlot(QPixmap pixmap, QString picName);
    void UploadDcLogFunc();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private slots:
    void onMonitorPermittionEnd();

private:
    void clearAppList();
    void buildAppList(QVector<AppInfo> vecApp);
    void preLoadAfterPermissions(const AppInfo &appinfo);
    // Forgets a waiting pre-start: the session or the enterprise it was for ends.
    void dropWaitingPreLoad();
    void afterMoveOrResize();
    void placeBkShadow();

    VelornForm ui{this};
    bool m_bTitlePressed = false;
    QPoint m_ptPressPos;
    int m_bLeftDown = 0;
    int m_nEdgeRegion = 8;
    QSize m_sizeMin = QSize(1366, 768);
    QRect m_rectNormal;
    int m_nIfMin = 0;
    int m_nFirstShow = 1;
    int m_nCurTabIndex = 0;
    // The page whose module heard it was shown as the page came to the front
    // (before the tab switch's own messages, which then leave it out).
    QPointer<QWidget> m_pPageShownToModule;
    CBgShadowWnd *m_pBkShadowWnd = nullptr;
    CTipMsg *m_pTipMsg = nullptr;
    QMovie *m_pUpMagMovie = nullptr;
    QMovie *m_pLoadingMovie = nullptr;
    bool m_bAlarmSoundOn = true;
    IAlarmSound *m_pAlarmPlayer = nullptr;
    int m_nIfHasAdmRgt = 1;
    QMap<int, QStringList> m_mapAppExeNames;

    QList<CAppItemWnd *> m_listAppItemWnd;
    QList<QGridLayout *> m_listGridLayout;
    QList<QLabel *> m_listCategoryLabel;
    QSpacerItem *m_pListSpacer = nullptr;
    int m_nColumnCount = 4;
    int m_nIfRefeshToken = 0;
    AppInfo m_tMonitorAppInfo;
    QMap<int, QString> m_pAppPathList;
    // The monitoring module's pre-start waiting for the answer about the
    // monitoring rights, and whether the list that asked for it still owes
    // sigMonitorStarted (emitted once the pre-start has run).
    bool m_bPreLoadWaiting = false;
    AppInfo m_tPreLoadAppInfo;
    bool m_bMonitorStartedOwed = false;

    // Push channel, alarm pop-up and alarm sound (VelornPush.cpp).
public:
    // Ends the push channel: every end of a session, and an enterprise switch
    // before ConnectPushService opens it again with the new token.
    void StopPushService();
    // Read by tests.
    CWebSocketLink *pushLink() const { return m_pWebSocketLink; }
    CPushedMsgWnd *pushMsgWnd() const { return m_pPushMsgWnd; }
    IAlarmSound *alarmPlayer() const { return m_pAlarmPlayer; }
    QTimer *pushMsgTimer() const { return m_pTimeShowMsg; }
    // Runs from an alarm that sounds until its sound is asked for.
    QTimer *alarmSoundTimer() const { return m_pSoundTimer; }
    int pushedMsgId() const { return m_nPushedMsgId; }
    // 1 while the main program runs a forced update: alarms are ignored then.
    void setMainForceUp(int nForceUp) { m_nMainForceUp = nForceUp; }
    // How long a pop-up stays, 5000 ms unless a test shortens it.
    void setPushMsgShowMs(int nMs) { m_nPushMsgShowMs = nMs; }

public slots:
    void ConnectPushService();
    void slot_getAlarmMsg(QVariant strSult);
    void slot_getPushedMsg(QVariant strSult);
    void slot_PushedMsgPressed(int id, int companyId);
    void slot_tmoutHideMsg();
    void slot_msgTmSet(int nSttOrStp);

private:
    void InitPushHandling();
    CAlarmSoundThread *alarmSound();
    void playAlarmSound();
    void bringToFront();
    // The alarm pop-up, made hidden; made and painted ahead step by step.
    void makePushMsgWnd();
    void preparePushMsgWnd();
    // The push socket's token was refused: it waits for a renewed one.
    void slot_pushTokenRefused();
    // The push socket's attempt failed without an answer it could read.
    void slot_pushRefusalUnread();
    void slot_pushTokenUpdated(int nErr);

    CWebSocketLink *m_pWebSocketLink = nullptr;
    CPushedMsgWnd *m_pPushMsgWnd = nullptr;
    QTimer *m_pTimeShowMsg = nullptr;
    QTimer *m_pSoundTimer = nullptr;
    int m_nPushMsgShowMs = 5000;
    int m_nMainForceUp = 0;
    bool m_bPushAwaitsToken = false;
    // The token the socket was refused with and tried again at once; a
    // second refusal of it waits for the refresh guard (m_pPushRefreshTimer).
    QString m_strPushRetriedToken;
    QTimer *m_pPushRefreshTimer = nullptr;
    // Alarms pushed while an enterprise switch is under way, and their
    // showing once it is settled: those of the enterprise the session is on.
    QList<AlarmInfo> m_lstHeldAlarms;
    void releaseHeldAlarms();

    // Application host: opening applications, module processes and their
    // window messages, tabs, and the ends of a session.
public:
    int getCurTabIdxMapAppIdAndSendMsg(int nMsgType);
    bool IsProcessRunning(QString strImageName);
    void clsOneTabBefInstall(int nAppId, int nReserv);
    // Read by tests.
    const QMap<int, processInfo> &startedProcMap() const { return m_pStartedProcMapList; }
    int openAppId() const { return m_nOpenAppId; }
    bool sessionEnding() const { return m_bSessionEnding; }
    // SIGTERM, SIGINT or SIGHUP: the program ends the way its close does.
    void endOnSignal(int nSignal);
    // True once the program has begun to leave its event loop for good.
    bool endRequested() const { return m_bQuitting; }
    // The program a restart starts; the program's own file unless a test names
    // another one inside the program folder (anything else is refused).
    void setRestartProgram(const QString &strProgram);
    // Wait of the forced-exit notice, 5000 ms unless a test shortens it.
    void setNoticeWaitMs(int nMs) { m_nNoticeWaitMs = nMs; }
    // Tests install their own module programs, inside the program folder only.
    void setAppPath(int nAppId, const QString &strPath);
    // True when strPath names a file below the program folder.
    static bool isInProgramFolder(const QString &strPath);

public slots:
    void OnOpenAppSlot(AppInfo appinfo, int nCurType = 0);
    void AppCheckedClickedSlot(AppInfo appinfo, int nCurType = 0);
    void ShowNotPCAppTipWnd(int type = -1);
    void slot_recvAuthCode(int nAppId, QByteArray byArrRes);
    void OpenModule(QString strPath, AppInfo appinfo, bool isOpenEnb = true);
    void prepareModulePage(int nAppId);
    // Adds a tab the user sees; it goes before the hidden tab of a page made
    // ready ahead, which stays last.
    int addShownTab(QWidget *pPage, const QString &strTitle);
    bool showModuleContainer(QWidget *pPage, QWidget *pContainer, int nWid);
    // A module's page (ready ahead or made by an opening) makes the strip and
    // the module right each time it comes to the front, before it is mapped.
    void watchModulePage(QWidget *pPage);
    void modulePageComesToFront(QWidget *pPage);
    void PreLoadModuleFunc(AppInfo appinfo);
    void slotMonitorStarted();
    void slot_UpdateOpenedModuleToken(int nErr = 0, QString strErr = QString());
    void slot_FullWinSignal();
    void OmCurTabBarChangedSlot(int index);
    void OnTabCloseRequestedSlot(int index);
    void CloseAllOpenProcess(int nIfSaveMain = 1);
    void slot_subAppLogOverdue(int nAppId, int nReserv = 0);
    void OnCloseBtnClicked();
    void CloseWndFunc();
    void OnLogOutSlot();
    void ExitToLoginWnd(QString strText, int nAppId);
    void slot_anotherLogin(QString strContent);
    void slot_refreshRefused();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void InitAppHost();
    QStringList moduleArgs(const AppInfo &appinfo, bool bPreLoad);
    void watchModuleProcess(int nAppId, QProcess *pProcess);
    // A module whose process ended by itself after it reported its window:
    // its tab and its entry go, as when its tab is closed.
    void closeEndedModule(int nAppId, QProcess *pProcess);
    // Whether the module's process may have the window it reported over its
    // own channel: the window exists, is none of ours, and the X server,
    // where it speaks of our processes, names that process as its maker.
    bool isModuleWindow(int nWid, const QProcess *pProcess) const;
    // An opening that cannot show its module: its tab closes, its process
    // ends, the user is told strTip.
    void endFailedOpening(int nAppId, const QString &strTip);
    // A module reported another window than the one it reported before.
    void replaceModuleWindow(int nAppId, int nOldWid);
    // Ends the module's process and forgets its window, so that the next
    // opening starts it anew; its tab page, if any, stays.
    void dropModuleProcess(int nAppId);
    int appIdOfMessageSender() const;
    // Programs started on their own (the live-stream helper), by process id
    // and the kernel's start time of that process, so that a reused id is
    // never taken for one of them; ended with the session wherever they lie.
    void rememberStartedHelper(qint64 nPid);
    // Those that still run, held, and forgotten here.
    std::vector<OwnProcess> takeStartedHelpers();
    // The one way the programs of closed applications end (told, then ended,
    // never waited for on the GUI thread).
    CModuleCloser *moduleCloser();
    // The helpers started on their own, and the workbench's programs of this
    // installation that outlived their process object, once the modules
    // closed before have ended.
    void endLeftoverPrograms();
    bool handleModuleMessage(const MSG *pMsg);
    void handleTokenCopyData(const MSG *pMsg);
    void handleFullScreen(WPARAM wParam);
    void raiseMonitorTab();
    void sendTokensTo(HWND hWnd);
    void upPageFlow(QWidget *pPage, int nKind, qint64 nSecs);
    // Removes the first tab of a module application (its tab data is its id);
    // nFront as in removeTabAt.
    void removeTabOfApp(int nAppId, int nFront = -1);
    // The one way a tab leaves the strip (not the workbench's). When it is in
    // front, nFront (a tab the user sees), or else the tab the strip would
    // pick, comes to the front first.
    void removeTabAt(int nIndex, int nFront = -1);
    // A module's tab closes: removeTabAt, and the page's "left" record.
    void closeModuleTab(QWidget *pPage, int nFront, qint64 nSecs);
    // The tabs the user sees in the strip: every tab but the hidden one of a
    // page made ready for a pre-started module.
    bool isShownTab(int nIndex);
    int shownTabCount();
    int realAppCount() const;
    CAppItemWnd *findAppItem(int nAppId) const;
    void showLoadingPage();
    void dropBkShadow(bool bAtOnce);
    void releaseInstance();
    bool beginSessionEnd();
    void quitProgram();
    void restartProgram(const QStringList &args);
    void startNewInstance(const QStringList &args);
    void waitNotice();
    void exitSessionToLogin(const QString &strText);

    QMap<int, processInfo> m_pStartedProcMapList;
    QMap<QString, processInfo> m_mapWebPage;
    CModuleCloser *m_pModuleCloser = nullptr;
    // Process id and start time of each program started on its own.
    QList<QPair<qint64, quint64>> m_lstStartedHelpers;
    int m_nOpenAppId = -1;
    int m_nPushedMsgId = -1;
    int m_nPreTabIndex = 0;
    bool m_bFullScreen = false;
    QRect m_rectBeforeFull;
    bool m_bForceExiting = false;
    bool m_bSessionEnding = false;
    bool m_bQuitting = false;
    QString m_strRestartProgram;
    int m_nNoticeWaitMs = 5000;
    CSysCenWnd *m_pSysCenWnd = nullptr;

    // Enterprise switch, web tabs and banners.
public:
    // Switches to the named enterprise of the account without asking (the
    // alarm pop-up opens an alarm of another enterprise this way).
    void SwitchCorp(QString strCorpName);
    // Read by tests.
    CCorpWnd *corpWnd() const { return m_pCorpWnd; }
    CCorpSwitchOutcome *switchOutcome() const { return m_pSwitchOutcome; }
    const QMap<QString, processInfo> &webPages() const { return m_mapWebPage; }
    CBigBannerWnd *bigBannerWnd() const { return m_pBigBannerWnd; }
    CBannerWnd *bannerWnd() const { return m_pBannerWnd; }
    bool bannerListRequested() const { return !m_bGetBannerAftVer; }

public slots:
    void CorpChangedSlot(QString strCorpName);
    void ChangedCorpSlot(QByteArray result);
    void OpenEmbedBrowseTab(AppInfo appinfo);
    void OpenBannerBrowseTab(QString strUrl);
    void slot_webTitleChanged(QString title);
    void slot_getBannerLst(QByteArray result);
    void slot_BigBannerWndClose(QPixmap pixmap, QString strUrl, QString strLogoUrl);

private:
    void InitCorpWnd();
    void onTabBarClicked(int index);
    void emptyWorkbenchForSwitch();
    // The end of a switch: the cloud's session is on the enterprise asked for
    // (bSwitched), or on the one left.
    void settleCorpSwitch(bool bSwitched);
    void corpSwitched();
    void corpSwitchFailed();
    // The cloud has not answered the switch in time: told as failed while
    // the finding out goes on.
    void corpSwitchUnanswered();
    // The name of the enterprise the session's tokens belong to.
    QString sessionCorpName() const;
    QWidget *openWebTab(const QString &strUrl, bool bBanner, int nAppId, const QString &strTitle,
                        const QString &strObjName);
    // The tile opens again, and the user is told the application did not open.
    void webTabOpenFailed(const AppInfo &appinfo);
    IVelornWeb *webPlugin();
    void reloadCurrentWebTab();
    // The application id in a web tab's key, and an application's open web tab.
    static int webTabAppId(const QString &strKey);
    QWidget *webPageOfApp(int nAppId) const;
    void requestBannerListOnce();
    void placeSmallBanner();

    CCorpWnd *m_pCorpWnd = nullptr;
    QString m_strPreCorpName;
    // Set from a confirmed switch until the enterprise the cloud has is known
    // (its reply, or what is found out when it gave none): nothing of the
    // enterprise left may come back meanwhile, and pushed alarms are held.
    bool m_bCorpSwitching = false;
    // The switch under way has been told as failed (the cloud did not answer
    // in time): the enterprise of the session's tokens is shown, and its
    // alarms with it.
    bool m_bCorpSwitchUnanswered = false;
    // The user asked for the workbench again meanwhile: it is loaded once the
    // switch is found not made.
    bool m_bReloadAfterSwitch = false;
    // The enterprise the switch under way asked for: the switcher's own
    // choice goes back to the session's enterprise once the switch is told
    // as failed.
    int m_nSwitchToCompanyId = 0;
    CCorpSwitchOutcome *m_pSwitchOutcome = nullptr;
    // The latest confirmed switch: an earlier one still waiting for the end
    // of what it closed is never sent.
    int m_nSwitchSeq = 0;
    CBigBannerWnd *m_pBigBannerWnd = nullptr;
    CBannerWnd *m_pBannerWnd = nullptr;
    // True until the first answer about the main program's version asks for the banners.
    bool m_bGetBannerAftVer = true;
    // Web-tab keys count up and never repeat, so a key freed by a close is
    // never given to a second tab while the first key is still in use.
    int m_nWebTabSeq = 0;
    IVelornWeb *m_pWebPlugin = nullptr;

    // Update dialogs and the update centre.
public:
    // Builds the about dialog and the update centre; run once by InitCtrl.
    void initUpdateWnds();
    // Read by tests.
    CCurVerWnd *curVerWnd() const { return m_pCurVerWnd; }
    UpCtrlWnd *upCtrlWnd() const { return m_pUpCtrlWnd; }

public slots:
    void slot_showUpCtrlWnd();
    // The system menu's About entry.
    void slot_showVerWnd();

private:
    CCurVerWnd *m_pCurVerWnd = nullptr;
    UpCtrlWnd *m_pUpCtrlWnd = nullptr;

private:
    HANDLE m_hInstanceMutex = nullptr;
    QString m_strAppDir;
    QString m_strCurVelornVer;
    QMap<int, QString> m_mapAppIdLocVer;
    QString m_strMacAddr;

    // Updates: version checks, update tasks, pending installs, installation.
public:
    // New-application installs under way and waiting, for the update centre's free slots.
    int getNewAppInsingCnt() const { return m_lstNewAppInsing.size(); }
    int getNewAppWaitCnt() const { return m_lstNewAppWait.size(); }
    // The download slots: at most five downloads at once, of updates and of
    // missing applications together. A slot is held exactly while the update
    // library runs a download task; the count is the library's.
    int runningDownloadCnt() const { return m_patchpilot.runningDownloads(); }
    bool appDownloading(int nAppId) const;
    int freeDownloadSlots() const;

    // Records strLastVer as the installed version of module application nAppId.
    bool chgVerXmlFile(int nAppId, QString strLastVer);
    // The file part of it, for any thread: the version file of strAppDir.
    static bool writeAppVersion(const QString &strAppDir, int nAppId, const QString &strVer, QString *pstrError);
    // Whether a record could be written now (the versions file is written
    // again as it is): asked before an installer that cannot be taken back runs.
    static bool versionsRecordable(QString *pstrError);
    // Workbench pass after each application list: missing applications are
    // installed, older installed ones asked about.
    void depLocVerAndGetLtstVerChgStt();
    void ShowNewVersionWnd(QVector<versionInfo> vecIncVerInfo, QVector<versionInfo> vecFullVerInfo,
                           QWidget *parent, int *pnForceUp, QString strAppNm, int nAppId);
    // Re-places the forced new-version windows over the application tabs.
    void moveAppNewVerWnds();
    // Where the tabs show their pages (global coordinates): an application's
    // forced new-version window covers it.
    QRect appPageRect();
    // Moves a dialog asking about application nAppId over the middle of its
    // forced new-version window, when that shows.
    void placeOverOffer(QWidget *pDialog, int nAppId) const;
    // Completes pending installs: 1 the main program (before sign-in), 2 modules.
    // Greater than 0 when something was started.
    int CheckIfNeedToInsatll(int nTskType);
    // Installations cut short in an earlier run (the main program's in
    // VelornTmpUp, the modules' in the downloads) are finished or undone
    // from their backups; at start, before anything of them runs.
    void recoverInterruptedInstalls();
    void saveAllDwnSucToFle(int nIfSaveMain);
    void lstUpSucChgCfgFile(int nAppId);
    void subInstRgtNw(int nAppId);
    void startFullInstall(int nAppId, QString strFile);
    void fillNewAppTskInfo(AppInfo tAppInfo, taskInfo &tTskInfo);
    void getNewAppTskInfo(int nAppId, taskInfo &tTskInfo, QString &strExeName);

    // Read and set by tests.
    Patchpilot &patchpilot() { return m_patchpilot; }
    QMap<int, int> taskIdAppId() const { return m_mapTaskIdAppId; }
    QList<int> newAppInsing() const { return m_lstNewAppInsing; }
    QList<int> newAppWait() const { return m_lstNewAppWait; }
    int mainForceUpFlag() const { return m_nMainForceUp; }
    void setInstallPollMs(int nMs) { m_nInstallPollMs = nMs; }
    // Whether an install poll or an installer of the application is still
    // waited for: once neither is, nothing of that installation can change
    // its state any more, and another one may start.
    bool installAwaited(int nAppId) const
    {
        return m_mapNewAppIdTimer.contains(nAppId) || m_mapAppIdInstaller.contains(nAppId);
    }
    void setRepInstWaitMs(int nMs) { m_nRepInstWaitMs = nMs; }

public slots:
    void slot_RepInstVelorn(taskInfo tTskInfo, QMap<int, QString> mapVerDcpFleDir, int nIfSave);
    void slot_rtnwUp(QMap<int, versionInfo> mapVerAndInfo, int nVerType, int nAppId, int nForceUp = 0);
    void slot_redown(QMap<int, versionInfo> mapVerAndInfo, int nVerType, int nAppId, int nForceUp = 0);
    void slot_forceUpExit(int nAppId);
    void slot_startDwnDecpOne(taskInfo tTskInfo, int nForceUp = 0);
    void slot_canclDwn(int nAppId);
    void slot_tskState(int nTaskId, taskState tTskStat);
    void slot_tskDwnSucToIns(int nAppId, int nIfNew, int nMustBefAft);
    void slot_startOneNewWait();
    void slot_noneUp();
    void slot_appClkRetryUp(AppInfo tApInf, int nNew);
    void slot_abtClkRgtUp(QVector<versionInfo> vecIncVerInfo, QVector<versionInfo> vecFullVerInfo, int nGetNew);
    void slot_oneDwnSuc(int nAppId, QString strAppNm, QString strVer, int nIfForceUp = 0);
    void slot_instRgtNw(int nAppId, QString strAppNm, QString strVer, int nIfForceUp = 0);
    void slot_fullStartInstall(int nAppId, QString strVer);
    void slot_instNewAppTmout();

private:
    // The update centre's and the about dialog's signals; run by InitCtrl.
    void connectUpdateWnds();
    // Starts a task, records its id and returns it.
    int startUpdateTask(taskInfo &tTskInfo, const QMap<int, QString> &mapVerDcpFleDir);
    // Cancels every task of the application; the number of downloads among them.
    int cancelAppTasks(int nAppId);
    // Releases a task the library has done with, and forgets it.
    void forgetTask(int nTaskId);
    // True when the task ended failed (also when its version could not be recorded).
    bool followTask(int nTaskId, int nAppId, const taskState &tTskReport, int nProg);
    // Gives free download slots to what waits: missing applications first,
    // then the update centre's queue. Run once the current event is done.
    void scheduleServeSlots();
    // A download request of the update centre's kind: started when a slot is
    // free, otherwise queued there.
    void requestDownload(taskInfo &tTskInfo);
    // Starts a missing application's install, or queues it when no slot is free.
    void startOrQueueNewApp(CAppItemWnd *pTile);
    // What is installed is offered no more: versions not newer than strInstalled
    // (and than the recorded installed version) leave the tile's offer.
    void dropInstalledOffers(int nAppId, const QString &strInstalled = QString());
    // The main program was handed over to a program that replaces it: it
    // closes itself as for a full installer.
    void endForReplacement();
    void enterMainForceUp(const QMap<int, versionInfo> &mapVerAndInfo, int nVerType, int nAppId, int nForceUp);
    void startNewAppInstall(CAppItemWnd *pTile);
    bool startMainInstaller(const QMap<int, QString> &mapVerDcpFleDir);
    // Installs the client's downloaded versions (nVerType 1 an installer, 0
    // unpacked folders): during a forced update at once, in the forced
    // window's place; otherwise after asking. False when a forced update
    // could not be installed (its window shows the failure).
    bool installMainDownload(const QMap<int, QString> &mapDirs, int nVerType, const QString &strAppNm,
                             const QString &strVer, int nIfForceUp);
    // The client's download kept from before (its installation failed or was
    // put off) that holds exactly the versions asked for, on the update
    // centre's row; false when there is none, or it is incomplete.
    bool takeKeptMainDownload(const QMap<int, versionInfo> &mapWanted, int nVerType, QMap<int, QString> *pDirs);
    // Installs such a kept download in place of fetching it again; false
    // when there is none.
    bool installKeptMain(const QMap<int, versionInfo> &mapVerAndInfo, int nVerType, int nForceUp);
    bool startFullInstallOk(int nAppId, const QString &strFile);
    // The hand-over to the self-replacement program; true when it started.
    bool repInstVelorn(const taskInfo &tTskInfo, const QMap<int, QString> &mapVerDcpFleDir, int nIfSave);
    // Download folders that no pending-install entry names are left over by
    // an interrupted download or hand-over: removed at start.
    void dropUnnamedDownloads();
    int completePending(int nTskType);
    // The main program's pending installation failed: its entry is marked
    // so, and its download is offered for the user's retry.
    void markMainInstallFailed(const QMap<int, QString> &mapDirs, int nVerType);
    // The processes started for an application, by process id and start time.
    void rememberAppProcess(int nAppId, QProcess *pProcess);
    // Whether a program of the application runs, and ending them all (the
    // ones started for it and any that runs its program files) before its
    // files are replaced.
    // They end (with those of this installation named strImageName, when
    // given) and fnThen runs once they have ended, from the event loop; at
    // once when none runs.
    bool appProgramsRun(int nAppId);
    void endAppPrograms(int nAppId, const QString &strImageName, std::function<void()> fnThen);
    // True (logged) while the application's programs are being ended: its
    // installation follows their end.
    bool installFollowsEnds(int nAppId) const;
    QString appProgramFolder(int nAppId) const;
    void endInstallPoll(int nAppId);
    // An installer in a process group of its own, tracked until it ends;
    // nullptr when it could not be started.
    QProcess *startInstallerProcess(int nAppId, const QString &strFile);
    // The update library's start of a missing application's installer,
    // followed like an update's.
    bool startPolledInstaller(int nAppId, const QString &strSetup);
    // Follows a started installer until it ends (or its poll gives up): it
    // has installed when it ended well and left strProgram (when given).
    void followInstaller(int nAppId, QProcess *pInstaller, const QString &strProgram);
    // Installers end with everything they started; fnThen runs once they
    // have, from the event loop.
    void endInstallers(int nAppId, const QList<QProcess *> &lstInstallers, std::function<void()> fnThen);
    // The end of an update's installer: exit status 0 is installed.
    void installerEnded(int nAppId, QProcess *pInstaller, int nExitCode);
    void installFailed(int nAppId);
    // Records strVer (the tile's version when empty) as installed; false,
    // logged, when it could not be recorded.
    bool recordInstalledVersion(int nAppId, const QString &strVer = QString());
    // The tile shows the application current, strVer counting as installed.
    void showInstalled(int nAppId, const QString &strVer);
    void afterVersionAnswer();
    // The client's row takes the download whose installation failed before
    // this start when it offers the very versions downloaded: "重试" then
    // installs it.
    void offerFailedMainInstall();
    // Whether downloaded versions (version -> unpacked folder, or the
    // installer of a full package) hold what an offer of lstWanted fetches,
    // and are still there.
    static bool downloadHolds(const QMap<int, QString> &mapDirs, int nVerType, const QList<int> &lstWanted);
    CAppItemWnd *firstTile(int nAppId) const;
    // The versions of vecOffer newer than strHave (all of them when it is empty).
    static QVector<versionInfo> versionsNewerThan(const QVector<versionInfo> &vecOffer, const QString &strHave);
    QVector<versionInfo> offersNewerThanInstalled(int nAppId, const QVector<versionInfo> &vecOffer) const;

    Patchpilot m_patchpilot;
    QMap<int, int> m_mapTaskIdAppId;
    // The tasks of m_mapTaskIdAppId that download (the others install).
    QSet<int> m_setDownloadTasks;
    // Task id to the newest version an installation task applies.
    QMap<int, QString> m_mapTaskIdInsVer;
    bool m_bServeScheduled = false;
    QMap<int, int> m_mapLstDwnAppIdVer;
    // The client's download whose installation failed before this start
    // (its pending entry says so), offered for a retry once the version
    // check offers the same versions; its package kind.
    QMap<int, QString> m_mapFailedMainDirs;
    int m_nFailedMainVerType = 0;
    // This start found that the last installation of the client failed (its
    // pending entry says so, or its installer ended without taking it over):
    // a forced offer of that version opens on the failure, not on the offer.
    bool m_bMainFailureToTell = false;
    QList<int> m_lstNewAppInsing;
    QList<int> m_lstNewAppWait;
    QVector<versionInfo> m_vecIncVerInfo;
    QVector<versionInfo> m_vecFullVerInfo;
    CNewVersionWnd *m_pNewVerWnd = nullptr;
    QMap<int, QPointer<CNewVersionWnd>> m_mapAppIdNewVerWnd;
    MainForceUpWnd *m_pMainForceUpWnd = nullptr;
    QMap<int, QTimer *> m_mapNewAppIdTimer;
    QMap<int, int> m_mapNewAppIdAndNum;
    // The installer of each application update that runs, until it ends or its poll times out.
    QMap<int, QProcess *> m_mapAppIdInstaller;
    // The version each of those installers installs, and the program it must leave.
    QMap<int, QString> m_mapAppIdInstallerVer;
    QMap<int, QString> m_mapAppIdInstallerExe;
    // A missing application's program and version, from its download until
    // the update library starts its installer.
    QMap<int, QString> m_mapNewAppExe;
    QMap<int, QString> m_mapNewAppVer;
    // The wait for an application's programs to end before its installation.
    QMap<int, ProcessEndWatch *> m_mapAppEndWatch;
    int m_nInstallPollMs = 10000;
    int m_nRepInstWaitMs = 2000;
    QMultiMap<int, QPair<qint64, quint64>> m_mapAppIdStartedPids;
};
