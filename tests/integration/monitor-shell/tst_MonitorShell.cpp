// Monitor.exe as Velorn starts it: this test host shows a window, starts
// Monitor with the window's handle and a signed-in session of the development
// cloud, and plays Velorn's side of the window messages. The module
// stand-ins record the calls Monitor makes (VELORN_MODULE_CALL_LOG).
#include <windows.h>

#include "DevCloud.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCryptographicHash>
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

#include <signal.h>

namespace {

const UINT kReportHwnd = WM_USER + 1045;      // 2069
const UINT kQuitAll = WM_USER + 1024;         // 2048
const UINT kOpenPushedMsg = WM_USER + 1047;   // 2071
const UINT kFullScreen = WM_USER + 1048;      // 2072
const UINT kMousePress = WM_USER + 1049;      // 2073
const UINT kFullWin = WM_USER + 1053;         // 2077
const int kWatchdogMs = 2000;

struct Received {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    qint64 sender;
    ULONG_PTR dwData;
    QByteArray data;
};

// Velorn's side: every message of the protocol that reaches this process.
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
        return true;
    }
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

QByteArray WaitBody(QNetworkReply *reply)
{
    QSignalSpy spy(reply, &QNetworkReply::finished);
    if (!reply->isFinished())
        spy.wait(20000);
    reply->deleteLater();
    return reply->readAll();
}

} // namespace

class TestMonitorShell : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void sessionWithVelorn();
    void withoutWindowEndsAtFirstTick();
    void crashLeavesAReport();

private:
    bool SignIn();
    QProcess *StartMonitor(const QStringList &args, QProcess::ProcessChannelMode mode = QProcess::ForwardedErrorChannel);
    QStringList Calls() const;

    DevCloud m_cloud;
    QJsonObject m_tokens;
    QTemporaryDir m_dir;
    HostFilter m_filter;
    std::unique_ptr<QProcess> m_pMonitor;
};

void TestMonitorShell::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
    QVERIFY(SignIn());
    QAbstractEventDispatcher::instance()->installNativeEventFilter(&m_filter);
}

void TestMonitorShell::cleanup()
{
    if (m_pMonitor && m_pMonitor->state() != QProcess::NotRunning) {
        m_pMonitor->kill();
        m_pMonitor->waitForFinished(5000);
    }
    m_pMonitor.reset();
    m_filter.received.clear();
}

// The sign-in Velorn makes: open authorisation, then the code login.
bool TestMonitorShell::SignIn()
{
    QNetworkAccessManager nam;
    QNetworkRequest login(QUrl(m_cloud.openAuthUrl() + "/doLogin"));
    login.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    const QByteArray form = "account=13800000001&password="
        + QCryptographicHash::hash("Velorn2026", QCryptographicHash::Md5).toHex()
        + "&client_id=7a1e5f60d2b84c9e81f3a6d0c47e2b95&from=d6305529073360582043&r=123&redirect_uri=default"
          "&response_type=code&returnUrl=default&scope=basic&sign=monitor-shell&state=123&captcha=";
    const QJsonObject answer = QJsonDocument::fromJson(WaitBody(nam.post(login, form))).object();
    const QString code = answer.value("redirectUrl").toString().section('=', 1).section('&', 0, 0);
    if (code.isEmpty())
        return false;
    QNetworkRequest codeLogin(QUrl(m_cloud.baseUrl() + "/api/user/openauth/code/login"));
    codeLogin.setRawHeader("userType", "enterprise");
    codeLogin.setRawHeader("Content-Type", "application/json");
    const QJsonObject body{{"clientType", 4}, {"kvq_code", code}};
    m_tokens = QJsonDocument::fromJson(WaitBody(nam.post(codeLogin, QJsonDocument(body).toJson())))
                   .object()
                   .value("data")
                   .toObject();
    return !m_tokens.value("token").toString().isEmpty();
}

QProcess *TestMonitorShell::StartMonitor(const QStringList &args, QProcess::ProcessChannelMode mode)
{
    m_pMonitor.reset(new QProcess());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VELORN_MODULE_CALL_LOG", m_dir.filePath("calls.log"));
    env.insert("VELORN_MONITOR_WATCHDOG_MS", QString::number(kWatchdogMs));
    m_pMonitor->setProcessEnvironment(env);
    m_pMonitor->setProcessChannelMode(mode);
    m_pMonitor->start(qEnvironmentVariable("VELORN_DIST_DIR") + "/module/Monitor/Monitor.exe", args);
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

    // Live view's first alarm-list read is refused, so its session is refreshed
    // and Monitor has new tokens to hand to Velorn.
    QVERIFY(m_cloud.failNext("/api/msg/list", "401"));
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

    // The live-view page got the session exactly, with Monitor's window as parent.
    const QString strLive = "CLivewall\tCLivewall\tParentWnd:" + QString::number(qulonglong(report.lParam))
        + ";Token:" + Len(t("token")) + ";RefreshToken:" + Len(t("refreshToken")) + ";ServerUrl:" + m_cloud.baseUrl()
        + ";Appkey:" + t("appKey") + ";AccessToken:" + Len(t("accessToken")) + ";TrustAccessToken:"
        + Len(t("trustAccessToken")) + ";AesKey:" + Len(t("secretKey")) + ";CfgPath:"
        + qEnvironmentVariable("VELORN_DIST_DIR") + "/module/Monitor/CSC/default/global_cfg.cfg"
        + ";NewWnd:0;PushedMsgId:-1;DcLogUrl:" + m_cloud.dcLogUrl()
        + ";CmDclogUrl:os=linux&ver=2;Phone:13800000001;UserId:u-17;CompanyId:c-3";
    QTRY_VERIFY_WITH_TIMEOUT(!Calls().isEmpty(), 10000);
    QCOMPARE(Calls().first(), strLive);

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
        + ";Appkey:" + t("appKey") + ";AccessToken:<len 17>;AesKey:" + Len(t("secretKey")) + ";CfgPath:"
        + qEnvironmentVariable("VELORN_DIST_DIR") + "/module/Monitor/CSC/default/global_cfg.cfg"
        + ";NewWnd:0;PushedMsgId:5;DcLogUrl:" + m_cloud.dcLogUrl() + ";CmDclogUrl:os=linux&ver=2";
    QTRY_VERIFY2_WITH_TIMEOUT(Calls().contains(strAlarm), qPrintable(Calls().join('\n')), 10000);
    Q_UNUSED(hHost);

    // Full screen of a page, on and off, is reported with the page's index.
    QVERIFY(PostMessage(hMonitor, kFullWin, 0, 0));
    QTRY_COMPARE_WITH_TIMEOUT(m_filter.of(kFullScreen).size(), 1, 10000);
    QVERIFY(PostMessage(hMonitor, kFullWin, 0, 0));
    QTRY_COMPARE_WITH_TIMEOUT(m_filter.of(kFullScreen).size(), 2, 10000);
    QCOMPARE(m_filter.of(kFullScreen).at(0).wParam, WPARAM(1));
    QCOMPARE(m_filter.of(kFullScreen).at(0).lParam, LPARAM(1));
    QCOMPARE(m_filter.of(kFullScreen).at(1).wParam, WPARAM(0));
    QCOMPARE(m_filter.of(kFullScreen).at(1).sender, pMonitor->processId());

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

// A crash leaves its report in Monitor's folder; the hook itself only notes
// it on stderr and lets the process end.
void TestMonitorShell::crashLeavesAReport()
{
    QDir folder(qEnvironmentVariable("VELORN_DIST_DIR") + "/module/Monitor");
    const QStringList before = folder.entryList({"*.dmp"}, QDir::Files);
    QProcess *pMonitor = StartMonitor({}, QProcess::SeparateChannels);
    QVERIFY(pMonitor);
    // Up and running: its live page exists.
    QTRY_VERIFY_WITH_TIMEOUT(!Calls().isEmpty(), 20000);
    const qint64 nPid = pMonitor->processId();
    ::kill(pid_t(nPid), SIGSEGV);
    QVERIFY(pMonitor->waitForFinished(20000));
    QCOMPARE(pMonitor->exitStatus(), QProcess::CrashExit);
    QVERIFY(pMonitor->readAllStandardError().contains("Monitor: crash, report written to the dump folder"));

    QStringList added = folder.entryList({"*.dmp"}, QDir::Files);
    for (const QString &name : before)
        added.removeAll(name);
    QCOMPARE(added.size(), 1);
    const bool bRemoved = folder.remove(added.first());
    QVERIFY(added.first().contains(QString("_%1_").arg(nPid)));
    QVERIFY(bRemoved);
}

// "--stranger <hwnd>": a process of the same user that tries to pass Monitor
// a token and to make it quit.
int main(int argc, char **argv)
{
    if (argc == 3 && QByteArray(argv[1]) == "--stranger") {
        QApplication app(argc, argv);
        const HWND hWnd = reinterpret_cast<HWND>(uintptr_t(QByteArray(argv[2]).toULongLong()));
        SendToken(hWnd, 3, QByteArray(23, 's'));
        SendMessage(hWnd, kQuitAll, 0, 0);
        return 0;
    }
    QApplication app(argc, argv);
    TestMonitorShell test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_MonitorShell.moc"
