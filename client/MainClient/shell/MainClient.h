#pragma once
// Monitor's main window. Velorn embeds it in one of its tabs and drives it
// with window messages; it hosts the four module libraries as pages of its
// page stack and relays tokens and window events between them and Velorn.
#include <windows.h>

#include "ModuleMessages.h"

#include "AlarmMsgItem.h"

#include <QAbstractNativeEventFilter>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QPair>
#include <QRect>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QPointer>
#include <QWidget>
#include <string>
#include <vector>

namespace Ui {
class MainClientClass;
}
class CLivewall;
class CTapedeck;
class Alarmdesk;
class CSitegear;
class GrnHdGuid;
class QLineEdit;
class QThread;
class QTimer;

class MainClient : public QWidget, public QAbstractNativeEventFilter
{
    Q_OBJECT
    friend class TestMainClient;
    friend class TestHelperPage;
    friend class TestMainClientPointer;
    friend class TestMonitorCloud;
    friend struct MonitorCommandLineFuzz;

public:
    explicit MainClient(QWidget *parent = nullptr);
    ~MainClient() override;

    // True when the window is to be shown at once (no "Show" argument).
    bool Initialize(QStringList args);
    // Shows the window; run by Velorn (a window given on the command line),
    // only inside Velorn's tab, once Velorn has taken it in.
    void ShowInVelorn();
    // Runs inside the crash signal handler: leaves the crash record beside
    // the report for the next start to send.
    static void DumpCrashCallback();

    // Period of the watchdog that ends Monitor once Velorn's window is gone.
    static void SetWatchdogPeriod(int nMs) { s_nWatchdogMs = nMs; }
    static int WatchdogPeriod() { return s_nWatchdogMs; }
    // How long the one-shot page that forwards the browser to the web device
    // monitor stays in the runtime folder (60 s): the browser reads it well before.
    void SetWebPageLifetime(int nMs) { m_nWebPageLifetimeMs = nMs; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override;

    // SIGTERM, SIGINT or SIGHUP: Monitor ends the way its close does.
    void EndOnSignal(int nSignal);

    // Unread alarms: the request (once per process), the reply parser and the badge.
    void ReqUnReadMsgNum();
    static bool ParseMsgList(std::string strReply, std::vector<AlarmMsgItem> *pItems, int *pPage, int *pPages,
                             int *pTotal);
    void SetUnReadMsgNum(int nNum);
    // greenhand_guid of global_cfg.cfg is not 0: the novice guide is still to come.
    bool IsGrnHdGuidOn();

signals:
    void sigVelornMove();
    void sigChgTab(int nShow);
    void sendFullSignalToRealClient();
    void sendSigChangeToBackClient(int Orgid);

public slots:
    void OnInitCtrl();
    void OnCloseBtnClicked();
    void OnMaxNormalClicked();
    void OnPlayRealBtnClicked();
    void OnPlayBackBtnClicked();
    void OnMessageBtnClicked();
    void OnDevSetupBtnClicked();
    void OnSystemBtnClicked();
    void AutoOpenMsgModule();
    void slot_FullScreen(bool bFullScreen, int nModIdx);
    void slot_ReadClientChangeNameFun(int OrgID, bool flag);
    void slotUpdateToken(QString strToken, QString strRefreshToken, QString strAccToken, QString strTrstAccToken);
    void slotTopLevMousePress();
    void slot_quitAllProc();
    void slotAnotherLogin(QString strMsg);
    void slotRefreshRefused(QString strResult);
    void slot_forceUpExit();
    void slot_getPermRst(QString strResult, int nSize);
    void OnGetMsgFreeResult(QString strResult);
    void OnSysCenterClicked();
    void OnMsgPushCtrlClicked();
    void OnRecordSaveDirBtnClicked();
    void OnImageSavePathBtnClicked();
    void slot_cldVdSavePathBtnClk();
    void OnPushMsgMusicCtrChanged(int nState);
    void slot_recdPlayLocaChged(int nState);
    void slot_webMonitorClicked();
    void slot_CurProgChanged(int nIndex);
    void OnPlayRealRbClicked();
    void OnPlayBackRbClicked();
    void OnMessageRbClicked();
    void OnOpenNewWndTriggered();
    void OnRButtonClicked(int index, bool isNewWnd);
    void OnToolBarLBtnClicked(int index, bool isNewWnd = false);

    // Settings page: the three folders, the message-push reply, the novice guide.
    void SaveImgPath2ConfigFile();
    void SaveRecPath2ConfigFile();
    void SaveCldVdPath2CfgFile();
    void LoadImgSnapPath();
    void LoadVideoSavePath();
    void LoadCldSavePath();
    void OnSetMsgFreeResult(QString strResult);
    void slot_firChgPssHide();
    void slot_showGrnHdGuid();
    void slot_hideGrnHdGuid();

    // Permissions and the unread badge.
    void GetUserPermission();
    void slot_getUnReadMsgNum(QByteArray bytes, int nRet);
    void OnPermttionChanged();
    void GetPushdeMsgUrl();
    void OnGetPushdeMsgUrlSlot(QString strResult);
    void OnGetPushedMsgSlot(std::string strResult);

    // Session exits that restart Monitor; reached only by name.
    void UserLogOut();
    void OnUseLogOut();
    void slot_exitReload();
    void OnLockOrNotTriggered();
    void OnReachLockScreenTime();
    bool ShowLoginWnd();
    int getMainCltScrIdx();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Command line and start-up.
    void ParseArguments(const QStringList &args, int *pMsgId, bool *pShow);
    // Window messages.
    bool IsTrustedSender() const;
    // A helper program this window started reports its window.
    void OnHelperWindowReport(HWND hWnd);
    bool HandleMessage(MSG *pMsg);
    void OnTokenCopyData(WPARAM wParam, LPARAM lParam);
    void OpenSettingsByMsg(LPARAM lParam);
    void FrontModuleHide();
    void FrontModuleShow();
    void FrontModuleMinimize();
    void FrontModuleRestore();
    LRESULT SendToVelorn(UINT nMsg, WPARAM wParam, LPARAM lParam);
    void PostToVelorn(UINT nMsg, WPARAM wParam, LPARAM lParam);
    // Module pages.
    QString ParamValue(const char *pszKey, bool bWithTrust) const;
    QString BuildParam(const QStringList &keys) const;
    void HideModulePopups();
    void CheckToolButton(QWidget *pChecked);
    void ShowModulePage(int nIndex);
    void AddModulePage(int nIndex, QWidget *pPage, const char *pszName);
    void OpenMsgModule(bool bFromPush);
    void ShowSettingsPage();
    // Tour check and page-flow records.
    bool CheckTurningAndClose();
    void SendPageFlow(int nType, const QString &strPage, qint64 nSecs = -1);
    // Before Monitor closes: the modules keep what they were showing.
    void PrepareClose();
    // Settings page helpers.
    void ShowFolder(QLineEdit *pEdit, const QString &strFolder);
    void ChooseFolder(QLineEdit *pEdit);
    void SaveFolder(QLineEdit *pEdit, const char *pszKey);
    QString LoadFolder(const char *pszKey, const char *pszDefault);
    void SetFolderSwitch(const char *pszKey, bool bOn);
    void OnSetMsgFreeTimeout();
    // The log-out and restart slots' common end.
    void ExitAndRestart(const QStringList &restartArgs);
    // Waits (bounded) for the tour-stop threads before live view goes.
    bool WaitTourThreads(int nMs);

    Ui::MainClientClass *ui;
    static int s_nWatchdogMs;
    int m_nWebPageLifetimeMs = 60000;

    std::string m_strExeDir;
    HWND m_pVelornHwnd = nullptr;
    int m_nPushedMsgId = -1;
    QString m_strAppVer;
    QString m_strUserId;
    QString m_strPhone;
    QString m_strCompanyId;
    QString m_strDcLogUrl;
    QString m_strCmDclogUrl;
    int m_nIfHasAdmRgt = 0;
    QDateTime m_dtStartTime;
    int m_nWatchdogTimerId = 0;

    CLivewall *m_pModulePlayReal = nullptr;
    CTapedeck *m_PModulePlayBack = nullptr;
    Alarmdesk *m_pModuleMsgClient = nullptr;
    CSitegear *m_pModuleLocalDev = nullptr;

    int m_pAppType = 0;
    int m_nUnReadMsgNum = 0;
    bool m_bClosing = false;
    bool m_bSettingsByMsg = false;
    bool m_bTurning = false;
    int m_nChgOrgId = 0;
    bool m_bOrgChanged = false;
    int m_nLastPageIdx = -1;
    QMap<int, QPair<QWidget *, QWidget *>> m_mapPages;

    QRect m_rectNormal;
    QSize m_sizeNormal;
    std::string m_strHelperPath[5];
    GrnHdGuid *m_pGrnHdGuid = nullptr;
    // The novice guide is offered once per run, when Velorn first makes the window current.
    bool m_bGuideOffered = false;
    // The page index the tool-bar context menu was opened for.
    int m_nRbIndex = 0;
    // Message-push switch: the state before the user's click until the server
    // answers it, and how long the answer may take.
    QTimer *m_pMsgFreeTimer = nullptr;
    bool m_bMsgFreeBefore = false;
    int m_nMsgFreeWaitMs = 10000;
    // Worker threads that stop live view's tour; live view outlives them.
    QList<QPointer<QThread>> m_tourThreads;
    // The grace period after start in which a report of a sign-in elsewhere is dropped.
    int m_nAnotherLoginGraceMs = 30000;

    // How long a started helper program may take to show its window.
    int m_nHelperWaitMs = 30000;
    // Processes whose messages are accepted besides this one, known by the
    // kernel's word, never by the runtime folder: Velorn, the parent that
    // started this process with its window on the command line, and the
    // helper programs this window started.
    qint64 m_nVelornPid = 0;
    QSet<qint64> m_setHelperPids;
    // The windows those helpers reported, not taken in yet.
    QMap<qint64, HWND> m_mapHelperWindows;
};
