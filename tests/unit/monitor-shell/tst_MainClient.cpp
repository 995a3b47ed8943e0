// Monitor's main window in one process: the command line it starts from, the
// parameter strings and calls its module pages get, and the window messages
// it handles (delivered through its native event filter as the message layer
// delivers them).
#include "CallLog.h"
#include "CMsgBox.h"
#include "HttpClient.h"
#include "MainClient.h"
#include "ui_MainClient.h"

#include <QApplication>
#include <QCheckBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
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

// Answers the next modal box with the given button once it is up.
void AnswerNextBox(const char *pszButton, bool *pSeen)
{
    QTimer::singleShot(0, [pszButton, pSeen]() {
        QWidget *pModal = QApplication::activeModalWidget();
        if (!qobject_cast<CMsgBox *>(pModal)) {
            AnswerNextBox(pszButton, pSeen);
            return;
        }
        *pSeen = true;
        if (QPushButton *pBtn = pModal->findChild<QPushButton *>(pszButton))
            pBtn->click();
    });
}

} // namespace

Q_DECLARE_METATYPE(Session)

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

private:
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
        + ";Token:<len 5>;RefreshToken:<len 7>;ServerUrl:https://cloud.example:8443;Appkey:appkey1"
          ";AccessToken:<len 9>";
    const QString strTail = ";AesKey:<len 13>;CfgPath:" + Cfg()
        + ";NewWnd:0;PushedMsgId:-1;DcLogUrl:https://dc.example/log/;CmDclogUrl:a=1&b=2";
    const QString strLive = strCommon + ";TrustAccessToken:<len 11>" + strTail
        + ";Phone:13800000001;UserId:42;CompanyId:c7";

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
        + ";Token:<len 3>;RefreshToken:<len 0>;ServerUrl:;Appkey:;AccessToken:<len 0>;AesKey:<len 0>;CfgPath:"
        + Cfg() + ";NewWnd:0;PushedMsgId:31;DcLogUrl:;CmDclogUrl:";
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

QTEST_MAIN(TestMainClient)
#include "tst_MainClient.moc"
