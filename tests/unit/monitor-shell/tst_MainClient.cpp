// Monitor's main window in one process: the command line it starts from, the
// parameter strings and calls its module pages get, and the window messages
// it handles (delivered through its native event filter as the message layer
// delivers them).
#include "CallLog.h"
#include "CClientConfig.h"
#include "CMsgBox.h"
#include "GrnHdGuid.h"
#include "HttpClient.h"
#include "MainClient.h"
#include "ProcessTable.h"
#include "ui_MainClient.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMenu>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <limits>
#include <memory>

namespace {

struct Session {
    std::string token, refresh, access, trust, appKey, secret, serverUrl;
};

Session CurrentSession()
{
    return {g_LoginRes.strToken,     g_LoginRes.strRefreshToken, g_LoginRes.strAccessToken,
            g_LoginRes.strTrustAccessToken, g_LoginRes.strAppKey, g_LoginRes.strSecretKey, g_strServerUrl};
}

void ClearSession()
{
    g_LoginRes = LoginRes();
    g_strServerUrl.clear();
    g_mapPermission.clear();
}

// Answers the next modal box with the given button once it is up (after
// running pBefore, when given, while the box is open).
void AnswerNextBox(const char *pszButton, bool *pSeen, std::function<void()> pBefore = nullptr)
{
    QTimer::singleShot(0, [pszButton, pSeen, pBefore]() {
        QWidget *pModal = QApplication::activeModalWidget();
        if (!qobject_cast<CMsgBox *>(pModal)) {
            AnswerNextBox(pszButton, pSeen, pBefore);
            return;
        }
        *pSeen = true;
        if (pBefore)
            pBefore();
        if (QPushButton *pBtn = pModal->findChild<QPushButton *>(pszButton))
            pBtn->click();
    });
}

// Answers the next modal folder dialog: chooses strFolder, or cancels when it is empty.
void AnswerNextFolderDialog(const QString &strFolder, QString *pStartDir)
{
    QTimer::singleShot(0, [strFolder, pStartDir]() {
        QFileDialog *pDlg = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!pDlg) {
            AnswerNextFolderDialog(strFolder, pStartDir);
            return;
        }
        if (pStartDir)
            *pStartDir = pDlg->directory().absolutePath();
        if (strFolder.isEmpty()) {
            pDlg->reject();
            return;
        }
        pDlg->selectFile(strFolder);
        QMetaObject::invokeMethod(pDlg, "accept");
    });
}

// Velorn's window, in this process: the messages Monitor sends to it.
class HostWindow : public QAbstractNativeEventFilter
{
public:
    HostWindow()
    {
        m_wnd.resize(200, 100);
        m_hWnd = reinterpret_cast<HWND>(m_wnd.winId());
        QAbstractEventDispatcher::instance()->installNativeEventFilter(this);
    }
    ~HostWindow() override { QAbstractEventDispatcher::instance()->removeNativeEventFilter(this); }
    bool nativeEventFilter(const QByteArray &eventType, void *message, long *) override
    {
        const MSG *pMsg = static_cast<const MSG *>(message);
        if (eventType != "windows_generic_MSG" || pMsg->hwnd != m_hWnd)
            return false;
        received.append({pMsg->message, pMsg->wParam});
        return true;
    }
    QString arg() const { return "Hwnd=" + QString::number(qulonglong(m_wnd.winId())); }
    // Whether everything posted to this window before now has arrived: a
    // message posted now arrives after it.
    bool caughtUp()
    {
        const UINT kMarker = WM_USER + 3999;
        const int nBefore = of(kMarker).size();
        if (!PostMessage(m_hWnd, kMarker, 0, 0))
            return false;
        return QTest::qWaitFor([&]() { return of(kMarker).size() > nBefore; }, 10000);
    }
    QList<QPair<UINT, WPARAM>> of(UINT nMsg) const
    {
        QList<QPair<UINT, WPARAM>> out;
        for (const auto &r : received) {
            if (r.first == nMsg)
                out << r;
        }
        return out;
    }
    QList<QPair<UINT, WPARAM>> received;

private:
    QWidget m_wnd;
    HWND m_hWnd = nullptr;
};

QString CfgValue(const QString &strKey)
{
    return QString::fromStdString(GetCfgString(g_strCfgPath, strKey.toStdString(), "<missing>"));
}

} // namespace

Q_DECLARE_METATYPE(Session)

// Stands in for the desktop browser: reads the page it is given at once.
class PageCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
    QString page;
public slots:
    void open(const QUrl &url)
    {
        opened << url;
        QFile f(url.toLocalFile());
        if (f.open(QIODevice::ReadOnly))
            page = QString::fromUtf8(f.readAll());
    }
};

class TestMainClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void commandLine_data();
    void commandLine();
    void pageSwitchCalls();
    void pushedMessageFirst();
    void refusedPermission();
    void tokenUpdateMessage_data();
    void tokenUpdateMessage();
    void windowMessages();
    void tokenRefreshNeedsBothTokens();

    void foldersAtStart_data();
    void foldersAtStart();
    void chosenFolderReachesPlayback();
    void switchesStoreAndTellVelorn();
    void messagePushShowsTheServer_data();
    void messagePushShowsTheServer();
    void messagePushChangeRefusedOrLost();
    void unreadListReply_data();
    void unreadListReply();
    void badgeFromVelornMessages();
    void anotherLoginGracePeriod();
    void noviceGuideShownOnce();
    void tourCheckAsksBeforeLeavingLiveView();
    void webMonitorOpensTheBrowser();
    void forcedUpdateExit();
    void logOutAndRestart_data();
    void logOutAndRestart();
    void toolBarContextMenu();

private:
    void WriteCfg(const QByteArray &content);
    MainClient *NewWindow(const QStringList &args);
    QStringList NewCalls();
    bool Deliver(UINT nMsg, WPARAM wParam = 0, LPARAM lParam = 0);
    QString Cfg() const;

    QTemporaryDir m_dir;
    QString m_strCallLog;
    int m_nSeen = 0;
    std::unique_ptr<MainClient> m_pWnd;
};

void TestMainClient::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_strCallLog = m_dir.filePath("calls.log");
    qputenv("VELORN_MODULE_CALL_LOG", m_strCallLog.toUtf8());
    // No Velorn here: keep the watchdog from ending the test.
    MainClient::SetWatchdogPeriod(3600 * 1000);
}

void TestMainClient::init()
{
    // A settings file as the program folder ships it.
    QFile shipped(qEnvironmentVariable("VELORN_SOURCE_DIR") + "/client/MainClient/CSC/default/global_cfg.cfg");
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    WriteCfg(shipped.readAll());
    ClearSession();
    m_nSeen = ModuleCalls(m_strCallLog).size();
}

void TestMainClient::cleanup()
{
    m_pWnd.reset();
    ClearSession();
}

MainClient *TestMainClient::NewWindow(const QStringList &args)
{
    m_pWnd.reset(new MainClient());
    m_pWnd->Initialize(QStringList{QCoreApplication::applicationFilePath()} + args);
    return m_pWnd.get();
}

QStringList TestMainClient::NewCalls()
{
    const QStringList all = ModuleCalls(m_strCallLog);
    const QStringList out = all.mid(m_nSeen);
    m_nSeen = all.size();
    return out;
}

bool TestMainClient::Deliver(UINT nMsg, WPARAM wParam, LPARAM lParam)
{
    MSG msg = {};
    msg.hwnd = reinterpret_cast<HWND>(m_pWnd->winId());
    msg.message = nMsg;
    msg.wParam = wParam;
    msg.lParam = lParam;
    long result = 0;
    return m_pWnd->nativeEventFilter("windows_generic_MSG", &msg, &result);
}

QString TestMainClient::Cfg() const
{
    return QCoreApplication::applicationDirPath() + "/CSC/default/global_cfg.cfg";
}

void TestMainClient::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<Session>("session");
    QTest::addColumn<qulonglong>("hwnd");
    QTest::addColumn<QStringList>("members"); // phone, user id, company id, version label, dc url, common fields
    QTest::addColumn<bool>("show");
    QTest::addColumn<int>("admRgt");
    QTest::addColumn<bool>("webMonitorShown"); // the form shows it
    QTest::addColumn<int>("pushedMsgId");

    const QStringList noMembers{"", "", "", "V2.0.0", "", ""};
    QTest::newRow("every key")
        << QStringList{"Token=tok", "RefreshToken=ref", "Appkey=app", "AccessToken=acc", "TrustAccessToken=tru",
                       "SecretKey=sec", "ServerUrl=https://h:8443/x", "Hwnd=12345", "Phone=13800000001",
                       "UserId=u1", "CompanyId=c1", "AppVer=3.4.5", "DcLogUrl=https://dc/l?type=",
                       "CmDclogUrl=a=1&b=2", "AdmRgt=1"}
        << Session{"tok", "ref", "acc", "tru", "app", "sec", "https://h:8443/x"} << qulonglong(12345)
        << QStringList{"13800000001", "u1", "c1", "V3.4.5", "https://dc/l?type=", "a=1&b=2"} << true << 1 << true
        << -1;
    QTest::newRow("value keeps later equals signs, empty value, lower-case key ignored")
        << QStringList{"Token=a=b==c", "RefreshToken=", "token=zzz", "accesstoken=q"}
        << Session{"a=b==c", "", "", "", "", "", ""} << qulonglong(0) << noMembers << true << 0 << true << -1;
    QTest::newRow("no equals sign, empty argument and unknown keys are ignored")
        << QStringList{"reopenWnd", "", "AppId=1", "AgentId=2", "LogNm=x", "=v", "Token"}
        << Session{} << qulonglong(0) << noMembers << true << 0 << true << -1;
    QTest::newRow("later value wins; the later Hwnd is the one")
        << QStringList{"Token=first", "Hwnd=11", "Token=second", "Hwnd=22"}
        << Session{"second", "", "", "", "", "", ""} << qulonglong(22) << noMembers << true << 0 << true << -1;
    QTest::newRow("Hwnd that is no number")
        << QStringList{"Hwnd=0x1f"} << Session{} << qulonglong(0) << noMembers << true << 0 << true << -1;
    QTest::newRow("Show with an empty value hides") << QStringList{"Show="} << Session{} << qulonglong(0)
                                                    << noMembers << false << 0 << true << -1;
    QTest::newRow("Show with any value hides") << QStringList{"Show=true"} << Session{} << qulonglong(0) << noMembers
                                               << false << 0 << true << -1;
    QTest::newRow("AdmRgt 2 leaves the web-monitor entry as it was")
        << QStringList{"AdmRgt=1", "AdmRgt=2"} << Session{} << qulonglong(0) << noMembers << true << 2 << true << -1;
    QTest::newRow("AdmRgt 0 hides it") << QStringList{"AdmRgt=1", "AdmRgt=0"} << Session{} << qulonglong(0)
                                       << noMembers << true << 0 << false << -1;
    QTest::newRow("UTF-8 token text") << QStringList{QString::fromUtf8("Token=令牌")}
                                      << Session{"令牌", "", "", "", "", "", ""} << qulonglong(0) << noMembers << true
                                      << 0 << true << -1;
    QTest::newRow("MsgId opens the alarm page at that message")
        << QStringList{"MsgId=77"} << Session{} << qulonglong(0) << noMembers << true << 0 << true << 77;
    QTest::newRow("MsgId that is no number reads as 0")
        << QStringList{"MsgId=abc"} << Session{} << qulonglong(0) << noMembers << true << 0 << true << 0;
}

void TestMainClient::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(Session, session);
    QFETCH(qulonglong, hwnd);
    QFETCH(QStringList, members);
    QFETCH(bool, show);
    QFETCH(int, admRgt);
    QFETCH(bool, webMonitorShown);
    QFETCH(int, pushedMsgId);

    // The web-monitor entry starts visible; AdmRgt decides what becomes of it.
    m_pWnd.reset(new MainClient());
    const bool bShow = m_pWnd->Initialize(QStringList{QCoreApplication::applicationFilePath()} + args);
    MainClient *w = m_pWnd.get();

    QCOMPARE(bShow, show);
    const Session now = CurrentSession();
    QCOMPARE(now.token, session.token);
    QCOMPARE(now.refresh, session.refresh);
    QCOMPARE(now.access, session.access);
    QCOMPARE(now.trust, session.trust);
    QCOMPARE(now.appKey, session.appKey);
    QCOMPARE(now.secret, session.secret);
    QCOMPARE(now.serverUrl, session.serverUrl);
    QCOMPARE(qulonglong(reinterpret_cast<uintptr_t>(w->m_pVelornHwnd)), hwnd);
    QCOMPARE(w->m_strPhone, members.at(0));
    QCOMPARE(w->m_strUserId, members.at(1));
    QCOMPARE(w->m_strCompanyId, members.at(2));
    QCOMPARE(w->ui->verLabel->text(), members.at(3));
    QCOMPARE(w->m_strDcLogUrl, members.at(4));
    QCOMPARE(w->m_strCmDclogUrl, members.at(5));
    QCOMPARE(w->m_nIfHasAdmRgt, admRgt);
    QCOMPARE(!w->ui->webMonitorChkBx->isHidden(), webMonitorShown);
    QCOMPARE(w->m_nPushedMsgId, pushedMsgId);
    QCOMPARE(g_strCfgPath, Cfg().toStdString());
    QVERIFY(w->ui->widget_2->isHidden());

    // Live view is always the first page; a message id adds the alarm page in front.
    QVERIFY(w->m_pModulePlayReal);
    QCOMPARE(w->m_pModuleMsgClient != nullptr, pushedMsgId != -1);
    QCOMPARE(w->m_pAppType, pushedMsgId != -1 ? 3 : 1);
}

// Every tool-bar switch, in one walk: which module calls each makes, in order,
// and the exact parameter strings the pages are built with.
void TestMainClient::pageSwitchCalls()
{
    const QStringList args{"Token=TTTTT", "RefreshToken=RRRRRRR", "AccessToken=AAAAAAAAA",
                           "TrustAccessToken=XXXXXXXXXXX", "SecretKey=SSSSSSSSSSSSS", "Appkey=appkey1",
                           "ServerUrl=https://cloud.example:8443", "Phone=13800000001", "UserId=42",
                           "CompanyId=c7", "DcLogUrl=https://dc.example/log/", "CmDclogUrl=a=1&b=2"};
    MainClient *w = NewWindow(args);
    const QString strParent = QString::number(qulonglong(w->winId()));
    const QString strCommon = "ParentWnd:" + strParent
        + ";Token:<len 5>;RefreshToken:<len 7>;ServerUrl:https://cloud.example:8443;Appkey:<len 7>"
          ";AccessToken:<len 9>";
    const QString strTail = ";AesKey:<len 13>;CfgPath:" + Cfg()
        + ";NewWnd:0;PushedMsgId:-1;DcLogUrl:https://dc.example/log/;CmDclogUrl:<len 7>";
    const QString strLive = strCommon + ";TrustAccessToken:<len 11>" + strTail
        + ";Phone:<len 11>;UserId:<len 2>;CompanyId:c7";

    QCOMPARE(NewCalls(), (QStringList{"CLivewall\tCLivewall\t" + strLive, "CLivewall\tgetm_nIfHasAdmRgt\t0",
                                      "CLivewall\tsetFullWinFlagInitFun\t"}));
    QCOMPARE(w->ui->tabWidget->currentWidget()->objectName(), QString("PlayRealTabWnd"));

    g_mapPermission[8] = PermissionInfo();
    g_mapPermission[9] = PermissionInfo();
    g_mapPermission[24] = PermissionInfo();
    w->ui->cldVdSvPathLE->setText("/home/u/cloud videos");

    struct Step {
        QCheckBox *pBtn;
        int nAppType;
        const char *pszPage;
        QStringList calls;
    };
    const QList<Step> steps = {
        {w->ui->playbackbtn, 2, "PlayBackTabWnd",
         {"CLivewall\tSetPlayWndVolumeOpen\tfalse",
          "CTapedeck\tCTapedeck\t" + strLive + ";LocOrCld:1;CldSavePath:/home/u/cloud videos,0",
          "CTapedeck\tsetFullWinFlagInitFun\t"}},
        {w->ui->messagebtn, 3, "MsgClientTabWnd",
         {"CTapedeck\tSetOrgWndVisible\tfalse", "CLivewall\tSetPlayWndVolumeOpen\tfalse",
          "CTapedeck\tChangeHideModule\t0",
          "Alarmdesk\tAlarmdesk\t" + strCommon + ";TrustAccessToken:<len 11>" + strTail}},
        {w->ui->devSetupBtn, 4, "DevSetUpTabWnd",
         {"CTapedeck\tSetOrgWndVisible\tfalse", "CLivewall\tSetPlayWndVolumeOpen\tfalse",
          "CTapedeck\tChangeHideModule\t0", "Alarmdesk\tChangeHideModule\t0",
          "CSitegear\tCSitegear\t" + strCommon + strTail}},
        {w->ui->playrealbtn, 1, "PlayRealTabWnd",
         {"CTapedeck\tSetOrgWndVisible\tfalse", "CSitegear\tHideOrgWndFunc\t", "CTapedeck\tChangeHideModule\t0",
          "Alarmdesk\tChangeHideModule\t0", "CSitegear\tModuleHideFunc\t", "CLivewall\tSetPlayWndVolumeOpen\ttrue",
          "CLivewall\tChangeOpenToken\t", "CLivewall\tsetFullWinFlagInitFun\t"}},
        // From live view the alarm page leaves playback and devices alone.
        {w->ui->messagebtn, 3, "MsgClientTabWnd",
         {"CTapedeck\tSetOrgWndVisible\tfalse", "CSitegear\tHideOrgWndFunc\t",
          "CLivewall\tSetPlayWndVolumeOpen\tfalse", "Alarmdesk\tChangeShowModule\t-1"}},
        {w->ui->playbackbtn, 2, "PlayBackTabWnd",
         {"CTapedeck\tSetOrgWndVisible\tfalse", "CSitegear\tHideOrgWndFunc\t",
          "CLivewall\tSetPlayWndVolumeOpen\tfalse", "Alarmdesk\tChangeHideModule\t0", "CSitegear\tModuleHideFunc\t",
          "CTapedeck\tsetFullWinFlagInitFun\t"}},
        {w->ui->setupCheckBtn, 0, "setupTab",
         {"CLivewall\tSetPlayWndVolumeOpen\tfalse", "CTapedeck\tSetOrgWndVisible\tfalse",
          "CTapedeck\tChangeHideModule\t0", "Alarmdesk\tChangeHideModule\t0", "CSitegear\tModuleHideFunc\t"}},
        // The settings button while settings are in front does nothing at all.
        {w->ui->setupCheckBtn, 0, "setupTab", {}},
    };
    for (const Step &step : steps) {
        step.pBtn->click();
        QCOMPARE(NewCalls(), step.calls);
        QCOMPARE(w->m_pAppType, step.nAppType);
        QCOMPARE(w->ui->tabWidget->currentWidget()->objectName(), QString(step.pszPage));
        for (QCheckBox *pBtn : w->findChildren<QCheckBox *>()) {
            if (pBtn->parentWidget() == w->ui->frame || pBtn->parentWidget() == w->ui->frame_4)
                QCOMPARE(pBtn->isChecked(), pBtn == step.pBtn);
        }
    }
    // Module pages are built once each: two fixed pages and four modules.
    QCOMPARE(w->ui->tabWidget->count(), 6);
}

// A pushed message that builds the alarm page gives it the message id and no
// trust access token; later presses of its button pass the same id on.
void TestMainClient::pushedMessageFirst()
{
    MainClient *w = NewWindow({"Token=TTT", "TrustAccessToken=XXXX", "MsgId=31"});
    const QStringList calls = NewCalls();
    const QString strAlarm = "Alarmdesk\tAlarmdesk\tParentWnd:" + QString::number(qulonglong(w->winId()))
        + ";Token:<len 3>;RefreshToken:<len 0>;ServerUrl:;Appkey:<len 0>;AccessToken:<len 0>;AesKey:<len 0>;CfgPath:"
        + Cfg() + ";NewWnd:0;PushedMsgId:31;DcLogUrl:;CmDclogUrl:<len 0>";
    QVERIFY2(calls.contains(strAlarm), qPrintable(calls.join('\n')));
    QCOMPARE(w->ui->tabWidget->currentWidget()->objectName(), QString("MsgClientTabWnd"));

    g_mapPermission[9] = PermissionInfo();
    w->ui->playrealbtn->click();
    NewCalls();
    w->ui->messagebtn->click();
    QVERIFY(NewCalls().contains("Alarmdesk\tChangeShowModule\t31"));
}

void TestMainClient::refusedPermission()
{
    MainClient *w = NewWindow({"Token=T"});
    NewCalls();
    bool bSeen = false;
    AnswerNextBox("okbtn", &bSeen);
    w->ui->messagebtn->click();
    QVERIFY(bSeen);
    QVERIFY(!w->ui->messagebtn->isChecked());
    QVERIFY(!w->m_pModuleMsgClient);
    QCOMPARE(w->m_pAppType, 1);
    QCOMPARE(NewCalls(), QStringList());

    // The device page needs no permission with an administrator right.
    w->m_nIfHasAdmRgt = 2;
    w->ui->devSetupBtn->click();
    QVERIFY(w->m_pModuleLocalDev);

    // A pushed message still opens the alarm page.
    w->ui->frame->setEnabled(true);
    QVERIFY(Deliver(WM_SUBAPP_OPEN_PUSHEDMSG, 12, 0));
    QVERIFY(w->m_pModuleMsgClient);
    QCOMPARE(w->m_nPushedMsgId, 12);
}

void TestMainClient::tokenUpdateMessage_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("withData");
    QTest::addColumn<Session>("session");
    QTest::addColumn<QString>("moduleArgs");

    const Session start{"t0", "r0", "a0", "x0", "", "", ""};
    QTest::newRow("session token") << 0 << QByteArray("NEWTOKEN1") << true << Session{"NEWTOKEN1", "r0", "a0", "x0"}
                                   << "<len 9>,<len 0>,<len 0>,<len 0>";
    QTest::newRow("refresh token") << 1 << QByteArray("NEWREFRESH") << true
                                   << Session{"t0", "NEWREFRESH", "a0", "x0"} << "<len 0>,<len 10>,<len 0>,<len 0>";
    QTest::newRow("access token") << 2 << QByteArray("ACC") << true << Session{"t0", "r0", "ACC", "x0"}
                                  << "<len 0>,<len 0>,<len 3>,<len 0>";
    QTest::newRow("trust access token") << 3 << QByteArray("TRUST4") << true << Session{"t0", "r0", "a0", "TRUST4"}
                                        << "<len 0>,<len 0>,<len 0>,<len 6>";
    QTest::newRow("empty text changes nothing") << 0 << QByteArray() << true << start
                                                << "<len 0>,<len 0>,<len 0>,<len 0>";
    QTest::newRow("kind out of range") << 4 << QByteArray("XYZ") << true << start
                                       << "<len 0>,<len 0>,<len 0>,<len 0>";
    QTest::newRow("no data") << 1 << QByteArray() << false << start << "<len 0>,<len 0>,<len 0>,<len 0>";
}

void TestMainClient::tokenUpdateMessage()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, text);
    QFETCH(bool, withData);
    QFETCH(Session, session);
    QFETCH(QString, moduleArgs);

    MainClient *w = NewWindow({"Token=t0", "RefreshToken=r0", "AccessToken=a0", "TrustAccessToken=x0"});
    g_mapPermission[8] = PermissionInfo();
    w->ui->playbackbtn->click();
    NewCalls();

    COPYDATASTRUCT data;
    data.dwData = kTokenCopyData;
    data.cbData = DWORD(text.size());
    data.lpData = text.data();
    QVERIFY(Deliver(WM_COPYDATA, WPARAM(kind), withData ? reinterpret_cast<LPARAM>(&data) : 0));

    const Session now = CurrentSession();
    QCOMPARE(now.token, session.token);
    QCOMPARE(now.refresh, session.refresh);
    QCOMPARE(now.access, session.access);
    QCOMPARE(now.trust, session.trust);
    QCOMPARE(NewCalls(), (QStringList{"CLivewall\tupdateToken\t" + moduleArgs, "CTapedeck\tupdateToken\t" + moduleArgs}));
}

void TestMainClient::windowMessages()
{
    MainClient *w = NewWindow({"Token=t0"});
    g_mapPermission[9] = PermissionInfo();
    NewCalls();

    // Unread count, from Velorn and by a pushed alarm.
    QVERIFY(Deliver(WM_SUBAPP_UNREADMSG_NUM, 0, 7));
    QCOMPARE(w->ui->numLbl->text(), QString("7"));
    QVERIFY(Deliver(WM_PROCESS_GETPUSHEDMSG));
    QCOMPARE(w->m_nUnReadMsgNum, 8);

    // Bars: 5 enables, 0 disables; a pushed message while disabled opens nothing.
    QVERIFY(Deliver(WM_SUBAPP_ENABLE_BAR, 0, 5));
    QVERIFY(w->ui->frame->isEnabled());
    QVERIFY(Deliver(WM_SUBAPP_ENABLE_BAR, 0, 0));
    QVERIFY(!w->ui->frame->isEnabled() && !w->ui->widget_2->isEnabled());
    QVERIFY(Deliver(WM_SUBAPP_OPEN_PUSHEDMSG, 9, 0));
    QCOMPARE(w->m_nPushedMsgId, -1);
    QVERIFY(!w->m_pModuleMsgClient);
    QVERIFY(Deliver(WM_SUBAPP_ENABLE_BAR, 0, 1));

    // Hide, show, minimise, restore go to the page in front only.
    QVERIFY(Deliver(WM_SUBAPP_HIDE));
    QVERIFY(Deliver(WM_SUBAPP_SHOW));
    QVERIFY(Deliver(WM_SUBAPP_MINIMIZE));
    QVERIFY(Deliver(WM_SUBAPP_RESTORE));
    QCOMPARE(NewCalls(), (QStringList{"CLivewall\tSetPlayWndVolumeOpen\tfalse", "CLivewall\tSetPlayWndVolumeOpen\ttrue",
                                      "CLivewall\tSetPlayWndVolumeOpen\tfalse",
                                      "CLivewall\tSetPlayWndVolumeOpen\ttrue"}));
    w->ui->messagebtn->click();
    NewCalls();
    QVERIFY(Deliver(WM_SUBAPP_HIDE));
    QVERIFY(Deliver(WM_SUBAPP_SHOW));
    QVERIFY(Deliver(WM_SUBAPP_MINIMIZE));
    QVERIFY(Deliver(WM_SUBAPP_RESTORE));
    QCOMPARE(NewCalls(), (QStringList{"Alarmdesk\tChangeHideModule\t1", "Alarmdesk\tChangeShowModule\t-1",
                                      "Alarmdesk\tSetModuleMiniFunc\ttrue", "Alarmdesk\tSetModuleMiniFunc\tfalse"}));

    // Moves reach every module; 2025 lets live view save its state.
    QSignalSpy moveSpy(w, &MainClient::sigVelornMove);
    QVERIFY(Deliver(WM_VELORN_MOVEEVENT));
    QCOMPARE(moveSpy.count(), 1);
    QCOMPARE(NewCalls(), (QStringList{"CLivewall\tWndMoveFunc\t", "Alarmdesk\tWndMoveFunc\t"}));

    // 2075 with wParam 2 opens the settings page and is not consumed;
    // with wParam 1 it only passes full-screen on.
    QSignalSpy fullSpy(w, &MainClient::sendFullSignalToRealClient);
    QVERIFY(!Deliver(WM_SUBAPP_OPEN_SETTING, 1, 0));
    QCOMPARE(w->ui->tabWidget->currentIndex(), 2 + 1); // still the alarm page (third module tab)
    QVERIFY(!Deliver(WM_SUBAPP_OPEN_SETTING, 2, 0));
    QCOMPARE(w->ui->tabWidget->currentIndex(), 1);
    QVERIFY(w->ui->setupCheckBtn->isChecked() && !w->ui->messagebtn->isChecked());
    QCOMPARE(w->m_pAppType, 0);
    QVERIFY(!Deliver(WM_SUBAPP_FULLWIN));
    QCOMPARE(fullSpy.count(), 3);
    QCOMPARE(NewCalls(), (QStringList{"CLivewall\tslot_FullWinDisposeSignal\t", "CLivewall\tslot_FullWinDisposeSignal\t",
                                      "CLivewall\tslot_FullWinDisposeSignal\t"}));

    QVERIFY(Deliver(WM_SUBAPP_CLOSE));
    QVERIFY(w->m_bClosing);
    QCOMPARE(NewCalls(), (QStringList{"CLivewall\tSavePlayingDev\t", "CLivewall\tsaveLstRdTrPlanId\t"}));

    // Messages outside the protocol are left to others.
    QVERIFY(!Deliver(WM_USER + 1000));
    QVERIFY(!Deliver(WM_PAINT));
}

void TestMainClient::tokenRefreshNeedsBothTokens()
{
    MainClient *w = NewWindow({"Token=t0", "RefreshToken=r0", "AccessToken=a0", "TrustAccessToken=x0"});
    NewCalls();
    w->slotUpdateToken("T1", "", "A1", "X1");
    QCOMPARE(g_LoginRes.strToken, std::string("t0"));
    QCOMPARE(NewCalls(), QStringList());

    w->slotUpdateToken("TT1", "RR1", "", "");
    QCOMPARE(g_LoginRes.strToken, std::string("TT1"));
    QCOMPARE(g_LoginRes.strRefreshToken, std::string("RR1"));
    QCOMPARE(g_LoginRes.strAccessToken, std::string());
    QCOMPARE(NewCalls(), QStringList{"CLivewall\tupdateToken\t<len 3>,<len 3>,<len 0>,<len 0>"});
}

void TestMainClient::WriteCfg(const QByteArray &content)
{
    QDir().mkpath(QFileInfo(Cfg()).absolutePath());
    QFile file(Cfg());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// What the three folder rows show at start for what the file holds, and what
// the file holds afterwards.
void TestMainClient::foldersAtStart_data()
{
    QTest::addColumn<QByteArray>("stored");   // the snap_folder element, empty: none
    QTest::addColumn<QString>("shown");       // "@" stands for the program folder
    QTest::addColumn<QString>("storedAfter");

    const QString strMissing = m_dir.filePath("snaps/not yet");
    const QString strLong = m_dir.filePath(QString(60, 'x') + "/" + QString(60, 'y'));
    // A folder that is not set shows the default of the running program's
    // folder and is left unset, so a copy of the folder saves into itself.
    QTest::newRow("no key: default folder") << QByteArray() << "@CSC/capture" << "<missing>";
    QTest::newRow("default name") << QByteArray("<snap_folder>capture</snap_folder>") << "@CSC/capture"
                                  << "capture";
    QTest::newRow("relative path") << QByteArray("<snap_folder>pics/new</snap_folder>") << "@CSC/capture"
                                   << "pics/new";
    QTest::newRow("Windows path") << QByteArray("<snap_folder>D:\\pics</snap_folder>") << "@CSC/capture"
                                  << "D:\\pics";
    QTest::newRow("absolute folder not there yet is made")
        << ("<snap_folder>" + strMissing.toUtf8() + "</snap_folder>") << strMissing << strMissing;
    QTest::newRow("backslashes read as slashes")
        << ("<snap_folder>" + QString(strMissing).replace('/', '\\').toUtf8() + "</snap_folder>") << strMissing
        << QString(strMissing).replace('/', '\\');
    QTest::newRow("long folder") << ("<snap_folder>" + strLong.toUtf8() + "</snap_folder>") << strLong << strLong;
}

void TestMainClient::foldersAtStart()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, shown);
    QFETCH(QString, storedAfter);

    WriteCfg("<?xml version=\"1.0\"?>\n<Configure>\n    " + stored + "\n</Configure>\n");
    const QString strProgram = QCoreApplication::applicationDirPath() + "/";
    shown.replace("@", strProgram);
    storedAfter.replace("@", strProgram);
    MainClient *w = NewWindow({});

    QCOMPARE(w->ui->snapimagepath_ctl->text(), shown);
    QCOMPARE(w->ui->snapimagepath_ctl->cursorPosition(), 0);
    QVERIFY(QDir(shown).exists());
    QCOMPARE(CfgValue("snap_folder"), storedAfter);
    // Wider than the 490-pixel edit: the full folder is the tool tip.
    QCOMPARE(w->ui->snapimagepath_ctl->toolTip(), shown.size() > 100 ? shown : QString());
    // The other rows took their defaults without storing them.
    QCOMPARE(w->ui->videosavepath_ctl->text(), strProgram + "CSC/video");
    QCOMPARE(w->ui->cldVdSvPathLE->text(), strProgram + "CSC/cloud");
    QCOMPARE(CfgValue("cld_folder"), QString("<missing>"));
}

// The cloud folder chosen on the page: stored, shown at the next start, given
// to a playback page built later and told to one that exists.
void TestMainClient::chosenFolderReachesPlayback()
{
    const QString strFirst = m_dir.filePath("cloud one");
    const QString strSecond = m_dir.filePath("cloud two");
    QVERIFY(QDir().mkpath(strFirst) && QDir().mkpath(strSecond));
    MainClient *w = NewWindow({"Token=t"});
    const QString strDefault = w->ui->cldVdSvPathLE->text();
    const QString strStored = CfgValue("cld_folder");

    // Cancelled: nothing changes. The dialog starts one level above the folder shown.
    QString strStart;
    AnswerNextFolderDialog(QString(), &strStart);
    w->ui->cldVdSvBtn->click();
    QCOMPARE(strStart, QFileInfo(strDefault).absolutePath());
    QCOMPARE(w->ui->cldVdSvPathLE->text(), strDefault);
    QCOMPARE(CfgValue("cld_folder"), strStored);

    AnswerNextFolderDialog(strFirst, nullptr);
    w->ui->cldVdSvBtn->click();
    QCOMPARE(w->ui->cldVdSvPathLE->text(), strFirst);
    QCOMPARE(CfgValue("cld_folder"), strFirst);

    g_mapPermission[8] = PermissionInfo();
    NewCalls();
    w->ui->playbackbtn->click();
    const QStringList calls = NewCalls();
    QVERIFY2(calls.size() > 1 && calls.at(1).startsWith("CTapedeck\tCTapedeck\t")
                 && calls.at(1).endsWith(";LocOrCld:1;CldSavePath:" + strFirst + ",0"),
             qPrintable(calls.join('\n')));

    AnswerNextFolderDialog(strSecond, nullptr);
    w->ui->cldVdSvBtn->click();
    QCOMPARE(NewCalls(), QStringList{"CTapedeck\tsetCldSvPath\t" + strSecond});

    // The snapshot and recording rows store their own keys.
    AnswerNextFolderDialog(strFirst, nullptr);
    w->ui->image_savepath_btn->click();
    AnswerNextFolderDialog(strSecond, nullptr);
    w->ui->videosave_btn->click();
    QCOMPARE(CfgValue("snap_folder"), strFirst);
    QCOMPARE(CfgValue("rec_folder"), strSecond);

    w = NewWindow({});
    QCOMPARE(w->ui->cldVdSvPathLE->text(), strSecond);
    QCOMPARE(w->ui->snapimagepath_ctl->text(), strFirst);
    QCOMPARE(w->ui->videosavepath_ctl->text(), strSecond);
}

// The stored switch states are shown without telling anyone; every change by
// the user is stored, the alarm sound also announced to Velorn (2070).
void TestMainClient::switchesStoreAndTellVelorn()
{
    WriteCfg("<?xml version=\"1.0\"?>\n<Configure>\n    <alarm_msic_on>false</alarm_msic_on>\n"
             "    <recd_first_play_loc>True</recd_first_play_loc>\n</Configure>\n");
    HostWindow host;
    MainClient *w = NewWindow({host.arg()});
    QVERIFY(!w->ui->alarmSoundCtrl->isChecked());
    QVERIFY(!w->ui->recdMthdChkBx->isChecked());
    QVERIFY(host.caughtUp());
    QCOMPARE(host.of(WM_SUBAPP_ALARM_SOUND).size(), 0);

    w->ui->alarmSoundCtrl->click();
    QCOMPARE(CfgValue("alarm_msic_on"), QString("true"));
    w->ui->alarmSoundCtrl->click();
    QCOMPARE(CfgValue("alarm_msic_on"), QString("false"));
    QCOMPARE(host.of(WM_SUBAPP_ALARM_SOUND),
             (QList<QPair<UINT, WPARAM>>{{WM_SUBAPP_ALARM_SOUND, 1}, {WM_SUBAPP_ALARM_SOUND, 0}}));

    // Before playback exists only the file changes; playback built later
    // takes the switch from its parameters, one that exists is told.
    NewCalls();
    w->ui->recdMthdChkBx->click();
    QCOMPARE(CfgValue("recd_first_play_loc"), QString("true"));
    QCOMPARE(NewCalls(), QStringList());
    g_mapPermission[8] = PermissionInfo();
    w->ui->playbackbtn->click();
    QVERIFY(NewCalls().join('\n').contains(";LocOrCld:1;CldSavePath:"));
    w->ui->recdMthdChkBx->click();
    QCOMPARE(CfgValue("recd_first_play_loc"), QString("false"));
    QCOMPARE(NewCalls(), QStringList{"CTapedeck\tsetLocOrCld\t2"});
}

void TestMainClient::messagePushShowsTheServer_data()
{
    QTest::addColumn<bool>("before");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("after");

    QTest::newRow("isFree 0: on") << false << R"({"code":"200","data":{"isFree":0}})" << true;
    QTest::newRow("isFree 1: off") << true << R"({"code":"200","data":{"isFree":1}})" << false;
    QTest::newRow("no data counts as 0") << false << R"({"code":"200"})" << true;
    QTest::newRow("another code changes nothing") << true << R"({"code":"500","data":{"isFree":1}})" << true;
    QTest::newRow("no JSON changes nothing") << false << "<html>" << false;
}

void TestMainClient::messagePushShowsTheServer()
{
    QFETCH(bool, before);
    QFETCH(QString, reply);
    QFETCH(bool, after);
    MainClient *w = NewWindow({});
    w->ui->msgPushCtrl->setChecked(before);
    emit CHttpClient::GetInstance()->GetMsgFreeStatusSignal(reply);
    QCOMPARE(w->ui->msgPushCtrl->isChecked(), after);
}

// A change the server refuses, or does not answer in time, goes back.
void TestMainClient::messagePushChangeRefusedOrLost()
{
    MainClient *w = NewWindow({});
    w->m_nMsgFreeWaitMs = 300;
    w->ui->msgPushCtrl->setChecked(true);
    CHttpClient *pHttp = CHttpClient::GetInstance();

    w->ui->msgPushCtrl->click();
    QVERIFY(!w->ui->msgPushCtrl->isChecked());
    emit pHttp->SetMsgFreeStatusSignal(R"({"code":"200","msg":"success"})");
    // The answer stopped the wait for it: no time-out will put the switch back.
    QVERIFY(w->m_pMsgFreeTimer && !w->m_pMsgFreeTimer->isActive());
    QVERIFY(!w->ui->msgPushCtrl->isChecked());

    w->ui->msgPushCtrl->click();
    emit pHttp->SetMsgFreeStatusSignal(R"({"code":"500","msg":"busy"})");
    QVERIFY(!w->ui->msgPushCtrl->isChecked());

    // One answer per change: a late second answer is not taken for the next.
    emit pHttp->SetMsgFreeStatusSignal(R"({"code":"500","msg":"late"})");
    QVERIFY(!w->ui->msgPushCtrl->isChecked());

    // The server's state asked for before a change does not undo the change
    // while it is under way.
    w->ui->msgPushCtrl->click();
    emit pHttp->GetMsgFreeStatusSignal(R"({"code":"200","data":{"isFree":1}})");
    QVERIFY(w->ui->msgPushCtrl->isChecked());
    emit pHttp->SetMsgFreeStatusSignal(R"({"code":"200","msg":"success"})");
    QVERIFY(w->ui->msgPushCtrl->isChecked());
    w->ui->msgPushCtrl->setChecked(false);

    w->ui->msgPushCtrl->click();
    QVERIFY(w->ui->msgPushCtrl->isChecked());
    QTRY_VERIFY(!w->ui->msgPushCtrl->isChecked());
}

void TestMainClient::unreadListReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("parsed");
    QTest::addColumn<int>("items");
    QTest::addColumn<int>("total"); // the count afterwards; it starts at 7
    QTest::addColumn<int>("pages"); // -1: untouched
    QTest::addColumn<QString>("badge"); // empty: hidden

    const QByteArray item = R"({"id":5,"saasUserId":3,"userId":4,"alarmType":"移动侦测","picUrl":"https://p/1.png",)"
                            R"("alarmTime":1700000000123,"isEncrypt":"1","deviceSerial":"D1","isRead":"0",)"
                            R"("deviceName":"门口","channelNo":2,"createDate":1700000000999})";
    auto reply = [&](const QByteArray &page) { return "{\"code\":\"200\",\"data\":[" + item + "]" + page + "}"; };
    QTest::newRow("total 3") << reply(R"(,"page":{"page":1,"size":30,"total":3})") << true << 1 << 3 << 1 << "3";
    QTest::newRow("total 0 hides") << reply(R"(,"page":{"page":1,"size":30,"total":0})") << true << 1 << 0 << 0
                                   << "";
    QTest::newRow("99") << reply(R"(,"page":{"page":1,"size":30,"total":99})") << true << 1 << 99 << 4 << "99";
    QTest::newRow("100") << reply(R"(,"page":{"page":1,"size":30,"total":100})") << true << 1 << 100 << 4 << "99+";
    QTest::newRow("size 0 still sets the total") << reply(R"(,"page":{"page":1,"size":0,"total":12})") << true << 1
                                                 << 12 << -1 << "12";
    // Whole numbers the division cannot take give no page count, and a
    // negative total is no count at all: the count stays.
    QTest::newRow("total INT_MIN, size -1")
        << reply(R"(,"page":{"page":1,"size":-1,"total":-2147483648})") << true << 1 << 7 << -1 << "7";
    QTest::newRow("negative total") << reply(R"(,"page":{"page":1,"size":30,"total":-1})") << true << 1 << 7 << -1
                                    << "7";
    QTest::newRow("negative size") << reply(R"(,"page":{"page":1,"size":-10,"total":21})") << true << 1 << 21 << -1
                                   << "21";
    QTest::newRow("size INT_MIN") << reply(R"(,"page":{"page":1,"size":-2147483648,"total":5})") << true << 1 << 5
                                  << -1 << "5";
    QTest::newRow("total INT_MAX") << reply(R"(,"page":{"page":1,"size":2,"total":2147483647})") << true << 1
                                   << 2147483647 << 1073741824 << "99+";
    QTest::newRow("no page keeps the count") << reply("") << true << 1 << 7 << -1 << "7";
    QTest::newRow("data an object") << QByteArray(R"({"code":"200","data":{},"page":{"total":2}})") << false << 0
                                    << 7 << -1 << "7";
    QTest::newRow("data missing") << QByteArray(R"({"code":"200","page":{"total":2}})") << false << 0 << 7 << -1
                                  << "7";
    QTest::newRow("no JSON") << QByteArray("garbage") << false << 0 << 7 << -1 << "7";
    QTest::newRow("code not looked at") << QByteArray(R"({"code":"500","data":[],"page":{"size":10,"total":21}})")
                                        << true << 0 << 21 << 3 << "21";
}

void TestMainClient::unreadListReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, parsed);
    QFETCH(int, items);
    QFETCH(int, total);
    QFETCH(int, pages);
    QFETCH(QString, badge);

    std::vector<AlarmMsgItem> list(2);
    int nPage = -1;
    int nPages = -1;
    int nTotal = 7;
    QCOMPARE(MainClient::ParseMsgList(reply.toStdString(), &list, &nPage, &nPages, &nTotal), parsed);
    QCOMPARE(int(list.size()), items);
    QCOMPARE(nTotal, total);
    QCOMPARE(nPages, pages);
    if (items == 1) {
        const AlarmMsgItem &a = list.front();
        QCOMPARE(a.nId, 5);
        QCOMPARE(a.nChannelNo, 2);
        QCOMPARE(a.strDeviceName, std::string("门口"));
        QCOMPARE(a.strIsEncrypt, std::string("1"));
        QCOMPARE(a.strAlarmTime,
                 QDateTime::fromMSecsSinceEpoch(1700000000123).toString("yyyy-MM-dd hh:mm:ss"));
        QCOMPARE(a.dCreateDate, 1700000000999.0);
    }

    // A time beyond what a count of milliseconds holds is left without text.
    QVERIFY(MainClient::ParseMsgList(R"({"data":[{"id":1,"alarmTime":1e300}]})", &list, &nPage, &nPages, &nTotal));
    QCOMPARE(list.front().strAlarmTime, QString());
    QCOMPARE(list.front().dAlarmTime, 1e300);
    nTotal = total;

    // The reply as the badge takes it: the count it leaves, redrawn.
    MainClient *w = NewWindow({});
    w->m_nUnReadMsgNum = 7;
    w->slot_getUnReadMsgNum(reply, 0);
    QCOMPARE(w->m_nUnReadMsgNum, total);
    QCOMPARE(w->ui->numLbl->isHidden(), badge.isEmpty());
    if (!badge.isEmpty())
        QCOMPARE(w->ui->numLbl->text(), badge);
    // The time-out notice that follows every request changes nothing.
    w->slot_getUnReadMsgNum(QByteArray(), -1);
    QCOMPARE(w->m_nUnReadMsgNum, total);
}

void TestMainClient::badgeFromVelornMessages()
{
    MainClient *w = NewWindow({});
    QCOMPARE(w->ui->numLbl->text(), QString("..."));
    // Without permission 9 the first permission reply hides the badge.
    emit CHttpClient::GetInstance()->GetUserPermissionSignal("{}", 0);
    QVERIFY(w->ui->numLbl->isHidden());

    QVERIFY(Deliver(WM_SUBAPP_UNREADMSG_NUM, 0, 120));
    QCOMPARE(w->ui->numLbl->text(), QString("99+"));
    QVERIFY(!w->ui->numLbl->isHidden());
    // A negative count is stored but leaves the badge; 2043 counts on from it.
    QVERIFY(Deliver(WM_SUBAPP_UNREADMSG_NUM, 0, -3));
    QCOMPARE(w->m_nUnReadMsgNum, -3);
    QCOMPARE(w->ui->numLbl->text(), QString("99+"));
    QVERIFY(Deliver(WM_PROCESS_GETPUSHEDMSG));
    QCOMPARE(w->m_nUnReadMsgNum, -2);
    QCOMPARE(w->ui->numLbl->text(), QString("99+"));
    // Counting on from the largest count there is stays there.
    QVERIFY(Deliver(WM_SUBAPP_UNREADMSG_NUM, 0, std::numeric_limits<int>::max()));
    QVERIFY(Deliver(WM_PROCESS_GETPUSHEDMSG));
    QCOMPARE(w->m_nUnReadMsgNum, std::numeric_limits<int>::max());
    QCOMPARE(w->ui->numLbl->text(), QString("99+"));
    QVERIFY(Deliver(WM_SUBAPP_UNREADMSG_NUM, 0, 0));
    QVERIFY(w->ui->numLbl->isHidden());
    QVERIFY(Deliver(WM_PROCESS_GETPUSHEDMSG));
    QCOMPARE(w->ui->numLbl->text(), QString("1"));
}

// A report of a sign-in elsewhere within 30000 ms of the start is only
// logged; later every report posts 2074.
void TestMainClient::anotherLoginGracePeriod()
{
    HostWindow host;
    MainClient *w = NewWindow({host.arg()});
    w->m_dtStartTime = QDateTime::currentDateTime().addMSecs(-29000);
    w->slotAnotherLogin("elsewhere");
    QVERIFY(host.caughtUp());
    QCOMPARE(host.of(WM_ANOTHER_LOGIN).size(), 0);

    w->m_dtStartTime = QDateTime::currentDateTime().addMSecs(-30000);
    w->slotAnotherLogin("elsewhere");
    w->slotAnotherLogin("elsewhere");
    QTRY_COMPARE(host.of(WM_ANOTHER_LOGIN).size(), 2);
    QVERIFY(host.caughtUp());
    QCOMPARE(host.of(WM_ANOTHER_LOGIN).size(), 2);
}

// Velorn's first 2068 brings the guide over the window, inside it and at its
// size (embedded, it is smaller than the picture); the button stores that it
// was seen, and neither this run nor a later one shows it again.
void TestMainClient::noviceGuideShownOnce()
{
    MainClient *w = NewWindow({});
    w->resize(1346, 690);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QVERIFY(Deliver(WM_SUBAPP_ACTIVE));
    QTRY_VERIFY(w->m_pGrnHdGuid && w->m_pGrnHdGuid->isVisible());
    QPointer<GrnHdGuid> pGuide = w->m_pGrnHdGuid;
    QCOMPARE(pGuide->parentWidget(), w);
    QVERIFY(!pGuide->isWindow());
    QCOMPARE(pGuide->geometry(), w->rect());
    // Laid out again by its host, the window takes the guide along.
    w->setGeometry(QRect(w->pos() + QPoint(20, 30), QSize(1300, 680)));
    QCOMPARE(w->size(), QSize(1300, 680));
    QTRY_COMPARE(pGuide->geometry(), w->rect());

    // Clicks on the picture do nothing; the button does.
    QTest::mouseClick(pGuide, Qt::LeftButton, Qt::NoModifier, QPoint(900, 500));
    QVERIFY(pGuide->isVisible());
    pGuide->findChild<QPushButton *>("iKnBut")->click();
    QTRY_VERIFY(!pGuide);
    QVERIFY(!w->m_pGrnHdGuid);
    QCOMPARE(CfgValue("greenhand_guid"), QString("0"));

    QVERIFY(Deliver(WM_SUBAPP_ACTIVE));
    w->slot_firChgPssHide();
    // What the message queued for later has run by the time something
    // queued after it runs.
    bool bQueuedRan = false;
    QTimer::singleShot(0, this, [&bQueuedRan]() { bQueuedRan = true; });
    QTRY_VERIFY(bQueuedRan);
    QVERIFY(!w->m_pGrnHdGuid);
    w = NewWindow({});
    w->slot_firChgPssHide();
    QVERIFY(!w->m_pGrnHdGuid);

    // A value without digits counts as 0; a missing key shows the guide.
    WriteCfg("<?xml version=\"1.0\"?>\n<Configure><greenhand_guid>abc</greenhand_guid></Configure>\n");
    QVERIFY(!w->IsGrnHdGuidOn());
    WriteCfg("<?xml version=\"1.0\"?>\n<Configure></Configure>\n");
    QVERIFY(w->IsGrnHdGuidOn());
}

// While live view runs a tour, leaving it needs the user's consent: Cancel
// keeps the page, OK switches and stops the tour on a worker thread.
void TestMainClient::tourCheckAsksBeforeLeavingLiveView()
{
    MainClient *w = NewWindow({"Token=t"});
    g_mapPermission[8] = PermissionInfo();
    w->m_bTurning = true;
    NewCalls();

    bool bSeen = false;
    bool bBarDisabled = false;
    AnswerNextBox("cancelbtn", &bSeen, [&]() { bBarDisabled = !w->ui->frame->isEnabled(); });
    w->ui->playbackbtn->click();
    QVERIFY(bSeen);
    QVERIFY(bBarDisabled);
    QVERIFY(w->ui->frame->isEnabled());
    QCOMPARE(w->m_pAppType, 1);
    QVERIFY(!w->ui->playbackbtn->isChecked());
    QVERIFY(!w->m_PModulePlayBack);

    bSeen = false;
    AnswerNextBox("okbtn", &bSeen);
    w->ui->playbackbtn->click();
    QVERIFY(bSeen);
    QCOMPARE(w->m_pAppType, 2);
    QStringList calls;
    QTRY_VERIFY2((calls += NewCalls()).contains("CLivewall\tStopTurningFunc\t"), qPrintable(calls.join('\n')));
    // The module reports the end of the tour itself.
    QVERIFY(w->m_bTurning);

    // Switching to live view never asks.
    w->ui->playrealbtn->click();
    QCOMPARE(w->m_pAppType, 1);
    // Gone with a tour-stop thread just started: live view outlives it.
    bSeen = false;
    AnswerNextBox("okbtn", &bSeen);
    w->ui->setupCheckBtn->click();
    QVERIFY(bSeen);
    m_pWnd.reset();
}

// The browser is given a local page, never the address: the page forwards
// to the address with the token, as the web monitor expects it, and goes
// after its lifetime. (What the real browser is started with: the hardening
// tests of Monitor.)
void TestMainClient::webMonitorOpensTheBrowser()
{
    PageCatcher browser;
    QDesktopServices::setUrlHandler("file", &browser, "open");
    MainClient *w = NewWindow({"Token=tok 1", "ServerUrl=https://cloud.example:8443", "AdmRgt=1"});
    w->SetWebPageLifetime(500);
    w->ui->webMonitorChkBx->click();
    QDesktopServices::unsetUrlHandler("file");
    QVERIFY(!w->ui->webMonitorChkBx->isChecked());
    QCOMPARE(browser.opened.size(), 1);
    QVERIFY(browser.opened.first().isLocalFile());
    QVERIFY(!browser.opened.first().toString().contains("tok"));

    const QRegularExpressionMatch target =
        QRegularExpression("http-equiv=\"refresh\" content=\"0;url=([^\"]*)\"").match(browser.page);
    QVERIFY2(target.hasMatch(), qPrintable(browser.page));
    const QUrl url(target.captured(1).replace("&amp;", "&"));
    QCOMPARE(url, QUrl("https://cloud.example:8443/monitor/device?token=tok 1&from=pc", QUrl::TolerantMode));
    QCOMPARE(url.query(QUrl::FullyDecoded), QStringLiteral("token=tok 1&from=pc"));
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(browser.opened.first().toLocalFile()), 5000);
}

void TestMainClient::forcedUpdateExit()
{
    MainClient *w = NewWindow({});
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QVERIFY(Deliver(WM_FORCEUP_EXIT_PROCESS, 0, 0));
    QVERIFY(w->isVisible());
    QVERIFY(Deliver(WM_FORCEUP_EXIT_PROCESS, 0, 1));
    QVERIFY(!w->isVisible());
    QFile log(qEnvironmentVariable("SCRIBO_DIR") + "/MainClient.log");
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    QVERIFY(text.contains("WM_FORCEUP_EXIT_PROCESS all exit"));
    QVERIFY(text.contains("force update version exit"));
}

// The program a log-out restarts is this test program: started with this
// variable set, it only writes the arguments it got into the named file.
static const char kRestartRecord[] = "TST_MAINCLIENT_RESTART_RECORD";

// The three log-out and restart slots, reached by name: each records the
// log-out in configure.ini, closes the window and starts the program again
// (UserLogOut only once its box is accepted).
void TestMainClient::logOutAndRestart_data()
{
    QTest::addColumn<QString>("slot");
    QTest::addColumn<QString>("answer"); // the box's button, empty: no box
    QTest::addColumn<bool>("ends");
    QTest::addColumn<QStringList>("restartArgs");
    QTest::newRow("UserLogOut accepted") << "UserLogOut" << "okbtn" << true << QStringList{"reopenWnd"};
    QTest::newRow("UserLogOut cancelled") << "UserLogOut" << "cancelbtn" << false << QStringList();
    QTest::newRow("OnUseLogOut") << "OnUseLogOut" << "" << true << QStringList();
    QTest::newRow("slot_exitReload") << "slot_exitReload" << "" << true << QStringList{"reopenWnd"};
}

void TestMainClient::logOutAndRestart()
{
    QFETCH(QString, slot);
    QFETCH(QString, answer);
    QFETCH(bool, ends);
    QFETCH(QStringList, restartArgs);
    const QString strIni = QCoreApplication::applicationDirPath() + "/configure.ini";
    QFile::remove(strIni);
    const QString strRecord = m_dir.filePath("restarted-" + slot + answer);
    qputenv(kRestartRecord, strRecord.toUtf8());

    MainClient *w = NewWindow({"Token=t"});
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    bool bAsked = false;
    const QByteArray button = answer.toLatin1();
    if (!answer.isEmpty())
        AnswerNextBox(button.constData(), &bAsked);
    QVERIFY(QMetaObject::invokeMethod(w, slot.toLatin1().constData()));
    qunsetenv(kRestartRecord);
    QCOMPARE(bAsked, !answer.isEmpty());

    if (!ends) {
        QVERIFY(w->isVisible());
        QVERIFY(!QFile::exists(strIni));
        // No restart: one would have been started before the slot returned,
        // so it would still run now or have written its record already
        // (looked for in that order).
        const QByteArray baEnv = QByteArray(kRestartRecord) + '=' + strRecord.toUtf8();
        const QString strSelf = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
        for (const ProcessEntry &entry : ProcessTable::ofThisUser()) {
            if (entry.program != strSelf)
                continue;
            QFile environ(QStringLiteral("/proc/%1/environ").arg(entry.pid));
            QVERIFY2(!(environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(baEnv)),
                     "the program was started again");
        }
        QVERIFY2(!QFile::exists(strRecord), "the program was started again");
        return;
    }
    QVERIFY(!w->isVisible());
    QFile ini(strIni);
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QVERIFY2(QString::fromUtf8(ini.readAll()).contains(QRegularExpression("\\[configure\\]\\s*global_logout=1")),
             qPrintable(strIni));
    // The program started again, with the slot's arguments.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(strRecord).size() > 0, 20000);
    QFile record(strRecord);
    QVERIFY(record.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(record.readAll()).split('\n', Qt::SkipEmptyParts), QStringList{"started"} + restartArgs);
    QFile::remove(strIni);
}

// The page buttons' context menu: one entry, "新窗口中打开".
void TestMainClient::toolBarContextMenu()
{
    MainClient *w = NewWindow({});
    QStringList entries;
    QTimer::singleShot(0, [&]() {
        QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
        QMenu *pMenu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        for (QAction *pAction : pMenu->actions())
            entries << pAction->text();
        pMenu->close();
    });
    w->OnPlayBackRbClicked();
    QCOMPARE(entries, QStringList{"新窗口中打开"});
    QCOMPARE(w->m_nRbIndex, 2);
}

int main(int argc, char **argv)
{
    const QByteArray record = qgetenv(kRestartRecord);
    if (!record.isEmpty()) {
        QFile out(QString::fromUtf8(record));
        if (!out.open(QIODevice::WriteOnly))
            return 1;
        QByteArray text("started\n");
        for (int i = 1; i < argc; ++i)
            text += QByteArray(argv[i]) + '\n';
        out.write(text);
        return 0;
    }
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestMainClient test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_MainClient.moc"
