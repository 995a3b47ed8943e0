// Monitor.exe as Velorn starts it: this test host shows a window, starts
// Monitor with the window's handle and a signed-in session of the development
// cloud, and plays Velorn's side of the window messages. The module
// stand-ins record the calls Monitor makes (VELORN_MODULE_CALL_LOG).
#include <windows.h>
#include <Win32Port.h>

#include "DevCloud.h"
#include "EmbedInHost.h"
#include "ProgramFolder.h"
#include "SignInByAccount.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>
#include <memory>

#include <cstdio>
#include <signal.h>

namespace {

const UINT kReportHwnd = WM_USER + 1045;      // 2069
const UINT kQuitAll = WM_USER + 1024;         // 2048
const UINT kOpenPushedMsg = WM_USER + 1047;   // 2071
const UINT kAlarmSound = WM_USER + 1046;      // 2070
const UINT kFullScreen = WM_USER + 1048;      // 2072
const UINT kMousePress = WM_USER + 1049;      // 2073
const UINT kAnotherLogin = WM_USER + 1050;    // 2074
const UINT kOpenSetting = WM_USER + 1051;     // 2075
const UINT kUnreadNum = WM_USER + 1030;       // 2054
const UINT kFullWin = WM_USER + 1053;         // 2077
const int kWatchdogMs = 2000;
const int kRefreshGuardMs = 1500;

struct Received {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    qint64 sender;
    ULONG_PTR dwData;
    QByteArray data;
};

// Velorn's side: every message of the protocol that reaches this process.
// Like Velorn it can answer every full-screen report (2072) at once with 2077,
// sent back while Monitor still waits for its own send.
class HostFilter : public QAbstractNativeEventFilter
{
public:
    bool nativeEventFilter(const QByteArray &eventType, void *message, long *) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG *pMsg = static_cast<const MSG *>(message);
        if (pMsg->message != WM_COPYDATA && pMsg->message < WM_USER + 1001)
            return false;
        Received r{pMsg->message, pMsg->wParam, pMsg->lParam, qint64(GetMessageSenderProcessId()), 0, QByteArray()};
        if (pMsg->message == WM_COPYDATA && pMsg->lParam) {
            const COPYDATASTRUCT *pData = reinterpret_cast<const COPYDATASTRUCT *>(pMsg->lParam);
            r.dwData = pData->dwData;
            r.data = QByteArray(static_cast<const char *>(pData->lpData), int(pData->cbData));
        }
        received.append(r);
        if (pMsg->message == kFullScreen && echoTo)
            SendMessage(echoTo, kFullWin, 0, 0);
        return true;
    }
    HWND echoTo = nullptr;
    QList<Received> of(UINT nMsg) const
    {
        QList<Received> out;
        for (const Received &r : received) {
            if (r.message == nMsg)
                out << r;
        }
        return out;
    }
    QList<Received> received;
};

QString Len(const QString &s)
{
    return QString("<len %1>").arg(s.toUtf8().size());
}

LRESULT SendToken(HWND hWnd, int nKind, const QByteArray &text)
{
    COPYDATASTRUCT data;
    data.dwData = 12;
    data.cbData = DWORD(text.size());
    data.lpData = const_cast<char *>(text.data());
    return SendMessage(hWnd, WM_COPYDATA, WPARAM(nKind), reinterpret_cast<LPARAM>(&data));
}

} // namespace

class TestMonitorShell : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void sessionWithVelorn();
    void forgedVelornIsRefused();
    void withoutWindowEndsAtFirstTick();
    void crashIsReportedAtTheNextStart();
    void fullScreenClickWithEchoingHost();
    void firstMinuteLeavesRefreshingToTheHosts();
    void settingsReachVelornAtItsNextStart();

private:
    // Starts Monitor for the host window with the signed-in session; the
    // window it reports with 2069, or null.
    HWND StartWithHost(QWidget *pHost, const QString &strProgram = QString());
    QStringList SessionArgs(const QWidget *pHost) const;
    // A left click at (x, y) of Monitor's window.
    bool Click(HWND hMonitor, int nX, int nY);
    bool SignIn();
    QProcess *StartMonitor(const QStringList &args, QProcess::ProcessChannelMode mode = QProcess::ForwardedErrorChannel,
                           const QString &strProgram = QString());
    QStringList Calls() const;

    DevCloud m_cloud;
    QJsonObject m_tokens;
    QTemporaryDir m_dir;
    HostFilter m_filter;
    std::unique_ptr<QProcess> m_pMonitor;
    bool m_bShortRefreshGuard = true;
};

void TestMonitorShell::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
    QAbstractEventDispatcher::instance()->installNativeEventFilter(&m_filter);
}

// Every test with a fresh cloud and session of its own.
void TestMonitorShell::init()
{
    QVERIFY(m_cloud.reset());
    QVERIFY(SignIn());
}

void TestMonitorShell::cleanup()
{
    m_filter.echoTo = nullptr;
    m_cloud.control("fail/clear");
    if (m_pMonitor && m_pMonitor->state() != QProcess::NotRunning) {
        m_pMonitor->kill();
        m_pMonitor->waitForFinished(5000);
    }
    m_pMonitor.reset();
    m_filter.received.clear();
}

bool TestMonitorShell::SignIn()
{
    m_tokens = SignInByAccount(m_cloud, "monitor-shell");
    return !m_tokens.value("token").toString().isEmpty();
}

QProcess *TestMonitorShell::StartMonitor(const QStringList &args, QProcess::ProcessChannelMode mode,
                                         const QString &strProgram)
{
    m_pMonitor.reset(new QProcess());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VELORN_MODULE_CALL_LOG", m_dir.filePath("calls.log"));
    env.insert("VELORN_MONITOR_WATCHDOG_MS", QString::number(kWatchdogMs));
    if (m_bShortRefreshGuard)
        env.insert("VELORN_MONITOR_REFRESH_GUARD_MS", QString::number(kRefreshGuardMs));
    m_pMonitor->setProcessEnvironment(env);
    m_pMonitor->setProcessChannelMode(mode);
    m_pMonitor->start(strProgram.isEmpty() ? qEnvironmentVariable("VELORN_DIST_DIR") + "/module/Monitor/Monitor.exe"
                                           : strProgram,
                      args);
    return m_pMonitor->waitForStarted(10000) ? m_pMonitor.get() : nullptr;
}

// Monitor's calls, "<class>\t<member>\t<args>", in order.
QStringList TestMonitorShell::Calls() const
{
    QFile file(m_dir.filePath("calls.log"));
    QStringList out;
    if (!m_pMonitor || !file.open(QIODevice::ReadOnly))
        return out;
    const QString strPid = QString::number(m_pMonitor->processId());
    for (const QString &line : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)) {
        if (line.section('\t', 0, 0) == strPid)
            out << line.section('\t', 1);
    }
    return out;
}

void TestMonitorShell::sessionWithVelorn()
{
    auto t = [this](const char *k) { return m_tokens.value(QLatin1String(k)).toString(); };
    std::unique_ptr<QWidget> pHost(new QWidget());
    pHost->setWindowTitle("Velorn host");
    pHost->resize(400, 300);
    pHost->show();
    QVERIFY(QTest::qWaitForWindowExposed(pHost.get()));
    const HWND hHost = reinterpret_cast<HWND>(pHost->winId());

    QProcess *pMonitor = StartMonitor(
        {"Hwnd=" + QString::number(qulonglong(pHost->winId())), "Token=" + t("token"),
         "RefreshToken=" + t("refreshToken"), "AccessToken=" + t("accessToken"),
         "TrustAccessToken=" + t("trustAccessToken"), "SecretKey=" + t("secretKey"), "Appkey=" + t("appKey"),
         "ServerUrl=" + m_cloud.baseUrl(), "Phone=13800000001", "UserId=u-17", "CompanyId=c-3",
         "DcLogUrl=" + m_cloud.dcLogUrl(), "CmDclogUrl=os=linux&ver=2", "AppVer=2.3.4", "AppId=1"});
    QVERIFY(pMonitor);

    // 2069: Monitor's own live window, from Monitor's process.
    QTRY_COMPARE_WITH_TIMEOUT(m_filter.of(kReportHwnd).size(), 1, 30000);
    const Received report = m_filter.of(kReportHwnd).first();
    QCOMPARE(report.wParam, WPARAM(1));
    QCOMPARE(report.sender, pMonitor->processId());
    const HWND hMonitor = reinterpret_cast<HWND>(report.lParam);
    QVERIFY(IsWindow(hMonitor));
    QVERIFY(EmbedInHost(pHost.get(), hMonitor));

    // The live-view page got the session exactly, with Monitor's window as parent.
    const QString strLive = "CLivewall\tCLivewall\tParentWnd:" + QString::number(qulonglong(report.lParam))
        + ";Token:" + Len(t("token")) + ";RefreshToken:" + Len(t("refreshToken")) + ";ServerUrl:" + m_cloud.baseUrl()
        + ";Appkey:" + Len(t("appKey")) + ";AccessToken:" + Len(t("accessToken")) + ";TrustAccessToken:"
        + Len(t("trustAccessToken")) + ";AesKey:" + Len(t("secretKey")) + ";CfgPath:"
        + qEnvironmentVariable("VELORN_DIST_DIR") + "/module/Monitor/CSC/default/global_cfg.cfg"
        + ";NewWnd:0;PushedMsgId:-1;DcLogUrl:" + m_cloud.dcLogUrl()
        + ";CmDclogUrl:<len 14>;Phone:<len 11>;UserId:<len 4>;CompanyId:c-3";
    QTRY_VERIFY_WITH_TIMEOUT(!Calls().isEmpty(), 10000);
    QCOMPARE(Calls().first(), strLive);

    // Monitor's own request is refused once the refresh guard has passed (a
    // short one here): its client refreshes the session and Monitor hands the
    // new tokens to Velorn.
    QTest::qWait(kRefreshGuardMs + 500);
    QVERIFY(m_cloud.failNext("/api/msg/user/free/info", "401"));
    QVERIFY(PostMessage(hMonitor, kOpenSetting, 2, 0));

    // Monitor -> Velorn: the refreshed session, four WM_COPYDATA in kind order.
    QTRY_COMPARE_WITH_TIMEOUT(m_filter.of(WM_COPYDATA).size(), 4, 30000);
    const QList<Received> updates = m_filter.of(WM_COPYDATA);
    QStringList relayed;
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(updates.at(i).wParam, WPARAM(i));
        QCOMPARE(updates.at(i).dwData, ULONG_PTR(12));
        QCOMPARE(updates.at(i).sender, pMonitor->processId());
        relayed << QString::fromUtf8(updates.at(i).data);
    }
    QVERIFY(relayed.at(0) != t("token"));
    QJsonObject session;
    for (const QJsonValue &v : m_cloud.sessions()) {
        if (v.toObject().value("token").toString() == relayed.at(0))
            session = v.toObject();
    }
    QCOMPARE(session.value("refreshToken").toString(), relayed.at(1));
    // Every page got the new session too.
    QTRY_VERIFY_WITH_TIMEOUT(Calls().contains("CLivewall\tupdateToken\t" + Len(relayed.at(0)) + "," + Len(relayed.at(1))
                                              + "," + Len(relayed.at(2)) + "," + Len(relayed.at(3))),
                             10000);

    // Velorn -> Monitor: one kind at a time, the other three left empty.
    SendToken(hMonitor, 2, QByteArray(17, 'a'));
    QTRY_VERIFY_WITH_TIMEOUT(Calls().contains("CLivewall\tupdateToken\t<len 0>,<len 0>,<len 17>,<len 0>"), 10000);

    // Another process of the same user is no Velorn: its token and its
    // quit request are refused.
    QProcess stranger;
    stranger.start(QCoreApplication::applicationFilePath(),
                   {"--stranger", QString::number(qulonglong(report.lParam))});
    QVERIFY(stranger.waitForFinished(30000));
    QCOMPARE(stranger.exitCode(), 0);
    SendToken(hMonitor, 3, QByteArray(19, 'b'));
    QTRY_VERIFY_WITH_TIMEOUT(Calls().contains("CLivewall\tupdateToken\t<len 0>,<len 0>,<len 0>,<len 19>"), 10000);
    QVERIFY(!Calls().join('\n').contains("<len 23>"));
    QCOMPARE(pMonitor->state(), QProcess::Running);

    // A pushed alarm opens the alarm page at that message.
    QVERIFY(PostMessage(hMonitor, kOpenPushedMsg, 5, 0));
    const QString strAlarm = "Alarmdesk\tAlarmdesk\tParentWnd:" + QString::number(qulonglong(report.lParam))
        + ";Token:" + Len(relayed.at(0)) + ";RefreshToken:" + Len(relayed.at(1)) + ";ServerUrl:" + m_cloud.baseUrl()
        + ";Appkey:" + Len(t("appKey")) + ";AccessToken:<len 17>;AesKey:" + Len(t("secretKey")) + ";CfgPath:"
        + qEnvironmentVariable("VELORN_DIST_DIR") + "/module/Monitor/CSC/default/global_cfg.cfg"
        + ";NewWnd:0;PushedMsgId:5;DcLogUrl:" + m_cloud.dcLogUrl() + ";CmDclogUrl:<len 14>";
    QTRY_VERIFY2_WITH_TIMEOUT(Calls().contains(strAlarm), qPrintable(Calls().join('\n')), 10000);
    Q_UNUSED(hHost);

    // Velorn's 2077 only confirms a page's full screen: it is not answered.
    QVERIFY(PostMessage(hMonitor, kFullWin, 0, 0));
    QTest::qWait(1000);
    QCOMPARE(m_filter.of(kFullScreen).size(), 0);

    // A mouse press anywhere in Monitor is announced to Velorn.
    const QString strXdotool = QStandardPaths::findExecutable("xdotool");
    if (!strXdotool.isEmpty()) {
        QProcess::execute(strXdotool, {"mousemove", "--window", QString::number(qulonglong(report.lParam)), "30",
                                       "30", "click", "1"});
        QTRY_VERIFY_WITH_TIMEOUT(!m_filter.of(kMousePress).isEmpty(), 10000);
        QCOMPARE(m_filter.of(kMousePress).first().sender, pMonitor->processId());
    } else {
        qWarning("xdotool not installed: mouse press relay not checked");
    }

    // Velorn's window gone: Monitor ends within the watchdog period.
    QElapsedTimer clock;
    clock.start();
    pHost.reset();
    QTRY_COMPARE_WITH_TIMEOUT(pMonitor->state(), QProcess::NotRunning, kWatchdogMs * 2 + 5000);
    QVERIFY2(clock.elapsed() <= kWatchdogMs + 3000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(pMonitor->exitStatus(), QProcess::NormalExit);
    QCOMPARE(pMonitor->exitCode(), 0);
}

// Without a window to report to, nothing is posted and the first tick ends it.
void TestMonitorShell::withoutWindowEndsAtFirstTick()
{
    QElapsedTimer clock;
    clock.start();
    QProcess *pMonitor = StartMonitor({"reopenWnd"});
    QVERIFY(pMonitor);
    QVERIFY(pMonitor->waitForFinished(kWatchdogMs + 15000));
    QVERIFY(clock.elapsed() >= kWatchdogMs - 100);
    QCOMPARE(pMonitor->exitCode(), 0);
    QVERIFY(m_filter.received.isEmpty());
}

// A crash leaves its report in Monitor's folder and, beside it, the crash
// record; the next start with a session sends the record to the statistics
// server once and removes it.
void TestMonitorShell::crashIsReportedAtTheNextStart()
{
    // A program folder of its own: a record left in the build's folder would
    // be sent by whichever Monitor of another test started there next.
    const QString strRoot = m_dir.filePath("crash");
    QVERIFY(programfolder::make(strRoot, {}));
    const QString strProgram = strRoot + "/module/Monitor/Monitor.exe";
    QDir folder(strRoot + "/module/Monitor");
    const QStringList before = folder.entryList({"*.dmp"}, QDir::Files);
    QProcess *pMonitor = StartMonitor({}, QProcess::SeparateChannels, strProgram);
    QVERIFY(pMonitor);
    // Up and running: its live page exists.
    QTRY_VERIFY_WITH_TIMEOUT(!Calls().isEmpty(), 20000);
    const qint64 nPid = pMonitor->processId();
    ::kill(pid_t(nPid), SIGSEGV);
    QVERIFY(pMonitor->waitForFinished(20000));
    QCOMPARE(pMonitor->exitStatus(), QProcess::CrashExit);

    QStringList added = folder.entryList({"*.dmp"}, QDir::Files);
    for (const QString &name : before)
        added.removeAll(name);
    QCOMPARE(added.size(), 1);
    QVERIFY(added.first().contains(QString("_%1_").arg(nPid)));
    QFile record(folder.filePath(added.first() + ".rec"));
    QVERIFY(record.open(QIODevice::ReadOnly));
    QCOMPARE(record.readAll(), QByteArray("module=Monitor\n"));
    record.close();

    // The next start, with Velorn's statistics fields.
    QWidget host;
    const QString strCommon = "Ver=2.0.0&PlatAddr=https://127.0.0.1&uid=17&OS=linux&MacId=aa:bb";
    const QString strDcLogUrl = m_cloud.dcLogUrl() + "/statistics.do?systemName=";
    QProcess *pNext =
        StartMonitor(SessionArgs(&host) + QStringList{"DcLogUrl=" + strDcLogUrl, "CmDclogUrl=" + strCommon},
                     QProcess::ForwardedErrorChannel, strProgram);
    QVERIFY(pNext);
    auto crashRecords = [this]() {
        QStringList out;
        for (const QJsonValue &v : m_cloud.requests("/dclog/statistics.do")) {
            const QJsonObject o = v.toObject();
            if (o.value("systemName").toString() != "saas_pcclient_dmpinfo")
                continue;
            QStringList fields;
            for (const QJsonValue &f : o.value("fields").toArray())
                fields << f.toArray().at(0).toString() + "=" + f.toArray().at(1).toString();
            out << (o.value("accepted").toBool() ? QString() : QString("<not accepted>")) + fields.join('&');
        }
        return out;
    };
    QTRY_COMPARE_WITH_TIMEOUT(crashRecords().size(), 1, 30000);
    QCOMPARE(crashRecords().first(), strCommon + "&module=Monitor");
    QVERIFY(!record.exists());
    QTest::qWait(1000);
    QCOMPARE(crashRecords().size(), 1);
    QVERIFY(folder.remove(added.first()));
}

QStringList TestMonitorShell::SessionArgs(const QWidget *pHost) const
{
    auto t = [this](const char *k) { return m_tokens.value(QLatin1String(k)).toString(); };
    return {"Hwnd=" + QString::number(qulonglong(pHost->winId())), "Token=" + t("token"),
            "RefreshToken=" + t("refreshToken"), "AccessToken=" + t("accessToken"),
            "TrustAccessToken=" + t("trustAccessToken"), "SecretKey=" + t("secretKey"), "Appkey=" + t("appKey"),
            "ServerUrl=" + m_cloud.baseUrl(), "AppVer=2.3.4", "AdmRgt=1"};
}

// Before Velorn has sent Monitor anything, another process of the same user
// rewrites the runtime folder's entry of Velorn's window with its own pid and
// sends as Velorn would (a token, an unread count, the quit request): Monitor
// knows the Velorn that started it, refuses the forger, takes the real
// Velorn's token and keeps sending to it.
void TestMonitorShell::forgedVelornIsRefused()
{
    if (QStandardPaths::findExecutable("xdotool").isEmpty())
        QSKIP("xdotool is needed to click Monitor's window");
    std::unique_ptr<QWidget> pHost(new QWidget());
    const HWND hMonitor = StartWithHost(pHost.get());
    QVERIFY(hMonitor);
    QProcess forger;
    forger.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    forger.start(QCoreApplication::applicationFilePath(),
                 {"--forger", QString::number(qulonglong(pHost->winId())),
                  QString::number(qulonglong(reinterpret_cast<uintptr_t>(hMonitor)))});
    // Its messages are sent and answered when it says so.
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += forger.readAllStandardOutput()).contains("sent"), 30000);
    QCOMPARE(m_pMonitor->state(), QProcess::Running);
    QVERIFY2(!Calls().join('\n').contains("<len 29>"), qPrintable(Calls().join('\n')));

    // The Velorn that started Monitor: its token reaches the pages ...
    SendToken(hMonitor, 3, QByteArray(19, 'b'));
    QTRY_VERIFY_WITH_TIMEOUT(Calls().contains("CLivewall\tupdateToken\t<len 0>,<len 0>,<len 0>,<len 19>"), 10000);
    // ... and Monitor's messages reach it, not the forger, whose entry stands.
    QVERIFY(Click(hMonitor, 30, 30));
    QTRY_VERIFY_WITH_TIMEOUT(!m_filter.of(kMousePress).isEmpty(), 10000);
    QCOMPARE(m_filter.of(kMousePress).first().sender, m_pMonitor->processId());
    QCOMPARE(forger.state(), QProcess::Running);
    forger.kill();
    forger.waitForFinished(5000);
}

HWND TestMonitorShell::StartWithHost(QWidget *pHost, const QString &strProgram)
{
    pHost->resize(400, 300);
    pHost->show();
    if (!QTest::qWaitForWindowExposed(pHost))
        return nullptr;
    const int nReports = m_filter.of(kReportHwnd).size();
    QProcess *pMonitor = StartMonitor(SessionArgs(pHost), QProcess::ForwardedErrorChannel, strProgram);
    if (!pMonitor)
        return nullptr;
    QElapsedTimer clock;
    clock.start();
    while (m_filter.of(kReportHwnd).size() == nReports && clock.elapsed() < 30000)
        QTest::qWait(50);
    if (m_filter.of(kReportHwnd).size() == nReports)
        return nullptr;
    const HWND hMonitor = reinterpret_cast<HWND>(m_filter.of(kReportHwnd).last().lParam);
    if (!EmbedInHost(pHost, hMonitor))
        return nullptr;
    // The window is up and laid out before anything is clicked.
    QTest::qWait(1000);
    return hMonitor;
}

bool TestMonitorShell::Click(HWND hMonitor, int nX, int nY)
{
    const QString strWindow = QString::number(qulonglong(reinterpret_cast<uintptr_t>(hMonitor)));
    return QProcess::execute("xdotool", {"mousemove", "--window", strWindow, QString::number(nX), QString::number(nY),
                                         "click", "1"}) == 0;
}

// A full-screen click on a page gives Velorn exactly one 2072, also when
// Velorn answers every 2072 with 2077 as it does: on the live, playback and
// alarm pages, on and off.
void TestMonitorShell::fullScreenClickWithEchoingHost()
{
    if (QStandardPaths::findExecutable("xdotool").isEmpty())
        QSKIP("xdotool is needed to click Monitor's window");
    std::unique_ptr<QWidget> pHost(new QWidget());
    const HWND hMonitor = StartWithHost(pHost.get());
    QVERIFY(hMonitor);
    m_filter.echoTo = hMonitor;
    // The pages need the enterprise's permissions before the tool bar opens them.
    QTRY_VERIFY_WITH_TIMEOUT(!m_cloud.requests("/api/user/member/app/menu/info").isEmpty(), 20000);
    QTest::qWait(500);

    // Monitor's window is 1366 wide: each page's full-screen button is at its top right.
    const QPoint fullBtn(1366 - 22, 20);
    struct Page {
        int nIndex;
        QPoint toolButton; // (0, 0): the page in front at start
    };
    const Page pages[] = {{1, QPoint()}, {2, QPoint(34, 181)}, {3, QPoint(34, 297)}};
    for (const Page &page : pages) {
        if (!page.toolButton.isNull())
            QVERIFY(Click(hMonitor, page.toolButton.x(), page.toolButton.y()));
        QTest::qWait(1000);
        for (WPARAM nOn : {WPARAM(1), WPARAM(0)}) {
            const int nBefore = m_filter.of(kFullScreen).size();
            QVERIFY(Click(hMonitor, fullBtn.x(), fullBtn.y()));
            QTRY_VERIFY_WITH_TIMEOUT(m_filter.of(kFullScreen).size() > nBefore, 10000);
            QTest::qWait(1500);
            const QList<Received> reports = m_filter.of(kFullScreen).mid(nBefore);
            QCOMPARE(reports.size(), 1);
            QCOMPARE(reports.first().wParam, nOn);
            QCOMPARE(reports.first().lParam, LPARAM(page.nIndex));
        }
    }
    m_filter.echoTo = nullptr;
}

// Every request refused with 401 in the first minute: neither Monitor's
// client nor a module page refreshes the session (the hosts do, and the
// refresh token rotates); a page goes on with the tokens it is handed, and a
// report of a sign-in elsewhere within the grace period is not passed on.
void TestMonitorShell::firstMinuteLeavesRefreshingToTheHosts()
{
    if (QStandardPaths::findExecutable("xdotool").isEmpty())
        QSKIP("xdotool is needed to click Monitor's window");
    m_bShortRefreshGuard = false;
    QVERIFY(m_cloud.failNext("/api/*", "401", 1000));
    std::unique_ptr<QWidget> pHost(new QWidget());
    const HWND hMonitor = StartWithHost(pHost.get());
    m_bShortRefreshGuard = true;
    QVERIFY(hMonitor);
    // Live view and Monitor's own client have asked at start; the settings
    // page asks for the message-push switch once more.
    QVERIFY(PostMessage(hMonitor, kOpenSetting, 2, 0));
    QTest::qWait(4000);

    QSet<QString> refused;
    for (const QJsonValue &v : m_cloud.requests()) {
        if (v.toObject().value("status").toInt() == 401)
            refused << v.toObject().value("path").toString();
    }
    QVERIFY2(refused.contains("/api/msg/list") && refused.contains("/api/user/member/app/menu/info")
                 && refused.contains("/api/msg/user/free/info"),
             qPrintable(QStringList(refused.values()).join(' ')));
    QCOMPARE(m_cloud.requests("/api/user/app/refresh/token").size(), 0);
    QCOMPARE(m_filter.of(WM_COPYDATA).size(), 0);

    // The host refreshes the session and hands the new token over: the pages
    // ask again with it and are answered.
    QVERIFY(m_cloud.control("fail/clear").value("error").isUndefined());
    QNetworkAccessManager nam;
    QNetworkRequest refresh(QUrl(m_cloud.baseUrl() + "/api/user/app/refresh/token"));
    refresh.setRawHeader("userType", "enterprise");
    refresh.setRawHeader("Content-Type", "application/json");
    const QJsonObject body{{"clientType", 4}, {"refreshToken", m_tokens.value("refreshToken")}};
    const QJsonObject fresh =
        QJsonDocument::fromJson(WaitForReplyBody(nam.post(refresh, QJsonDocument(body).toJson()))).object().value("data").toObject();
    const QByteArray token = fresh.value("token").toString().toUtf8();
    QVERIFY(!token.isEmpty());
    SendToken(hMonitor, 0, token);
    auto answeredWithNewToken = [&]() {
        for (const QJsonValue &v : m_cloud.requests("/api/msg/list")) {
            const QJsonObject o = v.toObject();
            if (o.value("status").toInt() == 200
                && o.value("headers").toObject().value("Authorization").toString() == "Bearer " + token)
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(answeredWithNewToken(), 20000);
    QCOMPARE(m_cloud.requests("/api/user/app/refresh/token").size(), 1); // the host's own

    // Signed in elsewhere within the first 30 seconds: not passed on.
    QVERIFY(m_cloud.control("session/kick").value("error").isUndefined());
    QVERIFY(Click(hMonitor, 34, 75)); // back to live view, which asks again
    QTRY_VERIFY_WITH_TIMEOUT(m_cloud.requests("/api/msg/list").last().toObject().value("status").toInt() == 401,
                             20000);
    QTest::qWait(1000);
    QCOMPARE(m_filter.of(kAnotherLogin).size(), 0);
    QCOMPARE(m_pMonitor->state(), QProcess::Running);
}

// The alarm-sound switch turned off on the settings page: stored in the
// program folder's global_cfg.cfg, announced with 2070, and read by Velorn
// when it starts next.
void TestMonitorShell::settingsReachVelornAtItsNextStart()
{
    if (QStandardPaths::findExecutable("xdotool").isEmpty())
        QSKIP("xdotool is needed to click Monitor's window");
    // A program folder of its own, laid out like the build's.
    const QString strDist = qEnvironmentVariable("VELORN_DIST_DIR");
    const QString strDir = m_dir.filePath("program");
    const QString strMonitorDir = strDir + "/module/Monitor";
    QVERIFY(QDir().mkpath(strMonitorDir + "/CSC/default") && QDir().mkpath(strDir + "/dependConfig"));
    // The programs find their folder through their own file, so those are copied.
    for (const char *pszFile : {"/Velorn.exe", "/module/Monitor/Monitor.exe"}) {
        QVERIFY(QFile::copy(strDist + pszFile, strDir + pszFile));
        QFile::setPermissions(strDir + pszFile, QFile::permissions(strDist + pszFile));
    }
    for (const QString &name : QDir(strDist + "/module/Monitor").entryList({"*.so"}, QDir::Files))
        QVERIFY(QFile::link(strDist + "/module/Monitor/" + name, strMonitorDir + "/" + name));
    for (const char *pszLinked : {"tavo", "taskkill", "tasklist", "AlarmSounds", "Patchpilot.dll"})
        QFile::link(strDist + "/" + pszLinked, strDir + "/" + pszLinked);
    for (const QString &name : QDir(strDist + "/dependConfig").entryList(QDir::Files))
        QFile::copy(strDist + "/dependConfig/" + name, strDir + "/dependConfig/" + name);
    QVERIFY(QFile::copy(m_cloud.configIniPath(), strDir + "/Config.ini"));
    const QString strCfg = strMonitorDir + "/CSC/default/global_cfg.cfg";
    QVERIFY(QFile::copy(qEnvironmentVariable("VELORN_SOURCE_DIR") + "/client/MainClient/CSC/default/global_cfg.cfg",
                        strCfg));
    QFile::setPermissions(strCfg, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);

    std::unique_ptr<QWidget> pHost(new QWidget());
    const HWND hMonitor = StartWithHost(pHost.get(), strMonitorDir + "/Monitor.exe");
    QVERIFY(hMonitor);
    QVERIFY(PostMessage(hMonitor, kOpenSetting, 2, 0));
    QTest::qWait(1000);
    // The settings page is laid out at fixed places: the alarm-sound switch
    // sits at (60 + 536, 116 + 9) of the page, right of the 69-pixel tool bar.
    QVERIFY(Click(hMonitor, 69 + 60 + 536 + 22, 116 + 9 + 11));
    QTRY_COMPARE_WITH_TIMEOUT(m_filter.of(kAlarmSound).size(), 1, 10000);
    QCOMPARE(m_filter.of(kAlarmSound).first().wParam, WPARAM(0));
    QFile cfg(strCfg);
    QVERIFY(cfg.open(QIODevice::ReadOnly));
    QVERIFY(cfg.readAll().contains("<alarm_msic_on>false</alarm_msic_on>"));
    m_pMonitor->kill();
    m_pMonitor->waitForFinished(5000);

    // Velorn's next start reads the switch from the same file.
    QProcess velorn;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VELORN_MUTEX_TEST_SCOPE", strDir + "/mutex");
    env.insert("SCRIBO_DIR", strDir + "/log");
    env.insert("VELORN_MONITOR_WATCHDOG_MS", QString::number(kWatchdogMs));
    velorn.setProcessEnvironment(env);
    velorn.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    velorn.start(strDir + "/Velorn.exe", QStringList());
    QVERIFY(velorn.waitForStarted(10000));
    QVERIFY2(m_cloud.scanQrWhileRunning(velorn.processId()), "the login window never listened on a QR code");
    auto logText = [&]() {
        QFile log(strDir + "/log/Velorn.log");
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    };
    const QByteArray expected = "alarm sound off (alarm_msic_on \"false\" in " + strCfg.toUtf8() + ")";
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains(expected), 30000);
    velorn.kill();
    velorn.waitForFinished(5000);
    // Its pre-started Monitor ends with Velorn's window (watchdog).
}

// "--stranger <hwnd>": a process of the same user that tries to pass Monitor
// a token and to make it quit.
// "--forger <velorn hwnd> <monitor hwnd>": the same, having first made the
// runtime folder's entry of Velorn's window name itself; it runs on (with the
// entry) until it is ended.
int main(int argc, char **argv)
{
    if (argc == 3 && QByteArray(argv[1]) == "--stranger") {
        QApplication app(argc, argv);
        const HWND hWnd = reinterpret_cast<HWND>(uintptr_t(QByteArray(argv[2]).toULongLong()));
        SendToken(hWnd, 3, QByteArray(23, 's'));
        SendMessage(hWnd, kQuitAll, 0, 0);
        return 0;
    }
    if (argc == 4 && QByteArray(argv[1]) == "--forger") {
        QApplication app(argc, argv);
        const QDir runtime(Win32RuntimeFolder());
        for (const QString &strName : runtime.entryList({"win-*-" + QString::fromLatin1(argv[2])}, QDir::Files)) {
            QFile entry(runtime.filePath(strName));
            if (!entry.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return 1;
            entry.write(QByteArray::number(QCoreApplication::applicationPid()));
        }
        const HWND hMonitor = reinterpret_cast<HWND>(uintptr_t(QByteArray(argv[3]).toULongLong()));
        SendToken(hMonitor, 0, QByteArray(29, 'f'));
        SendMessage(hMonitor, kUnreadNum, 0, 120);
        SendMessage(hMonitor, kQuitAll, 0, 0);
        std::printf("sent\n");
        std::fflush(stdout);
        return app.exec();
    }
    // Window ids repeat between the X servers of test runs that go on at the
    // same time on this machine: a message-port folder of this run's own keeps
    // another run's programs from taking its window handles for theirs.
    // Monitor and the stranger inherit it.
    QTemporaryDir runtime;
    qputenv("VELORN_WIN32_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QApplication app(argc, argv);
    TestMonitorShell test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_MonitorShell.moc"
