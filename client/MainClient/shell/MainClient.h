#pragma once
// Monitor's main window. Velorn embeds it in one of its tabs and drives it
// with window messages; it hosts the four module libraries as pages of its
// page stack and relays tokens and window events between them and Velorn.
#include <windows.h>

#include "ModuleMessages.h"

#include <QAbstractNativeEventFilter>
#include <QDateTime>
#include <QMap>
#include <QPair>
#include <QRect>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <string>

namespace Ui {
class MainClientClass;
}
class CLivewall;
class CTapedeck;
class Alarmdesk;
class CSitegear;

class MainClient : public QWidget, public QAbstractNativeEventFilter
{
    Q_OBJECT
    friend class TestMainClient;
    friend class TestHelperPage;
    friend struct MonitorCommandLineFuzz;

public:
    explicit MainClient(QWidget *parent = nullptr);
    ~MainClient() override;

    // True when the window is to be shown at once (no "Show" argument).
    bool Initialize(QStringList args);
    static void DumpCrashCallback();

    // Period of the watchdog that ends Monitor once Velorn's window is gone.
    static void SetWatchdogPeriod(int nMs) { s_nWatchdogMs = nMs; }
    static int WatchdogPeriod() { return s_nWatchdogMs; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override;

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
    void OnToolBarLBtnClicked(int index, bool isNewWnd = false);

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
    static qint64 WindowOwnerPid(HWND hWnd);
    bool IsTrustedSender() const;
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
    // Permissions, tour and unread badge.
    bool HasPermission(int nId) const;
    void GetUserPermission();
    bool CheckTurningAndClose();
    void SetUnReadMsgNum(int nNum);
    void SendPageFlow(int nType, const QString &strPage);

    Ui::MainClientClass *ui;
    static int s_nWatchdogMs;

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
    QWidget *m_pGrnHdGuid = nullptr;

    // How long a started helper program may take to show its window.
    int m_nHelperWaitMs = 30000;
    // Processes whose messages are accepted besides this one.
    mutable qint64 m_nVelornPid = 0;
    QSet<qint64> m_setHelperPids;
};
