// Signed in against the development cloud, with the real monitoring module
// and the application-host test module as the conference module and the
// live-stream helper: no started module carries a secret or personal data on
// its argument vector, nor keeps the secrets in its environment, yet each
// gets the session; a refresh token the cloud refuses ends the whole session,
// whether Velorn or Monitor finds out.
#include "AnotherUser.h"
#include "CAppItemWnd.h"
#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "DevCloud.h"
#include "ProcessTable.h"
#include "SignedInVelorn.h"
#include "Scribo.h"
#include "Velorn.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

// The process's environment as /proc shows it to its owner: the block it
// started with.
QByteArray processEnvironment(qint64 nPid)
{
    QFile f(QStringLiteral("/proc/%1/environ").arg(nPid));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString readFile(const QString &path, qint64 nFrom = 0)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(qMin(nFrom, f.size())))
        return QString();
    return QString::fromUtf8(f.readAll());
}

// A log file of this test (the folder outlives a run): lines from now on.
struct LogFrom {
    explicit LogFrom(const char *name)
        : path(QString::fromStdString(scribo::logDirectory()) + QLatin1Char('/') + QLatin1String(name)),
          offset(QFileInfo(path).size())
    {
    }
    QString text() const { return readFile(path, offset); }
    QString path;
    qint64 offset;
};

}

class TstHardeningSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void copyThatIsNoTokenUpdateChangesNoToken();
    void noSecretOnAnyArgumentVector();
    void monitorsRefusedRefreshEndsTheSession();
    void velornsRefusedRefreshEndsTheSession();
    void cleanupTestCase();

private:
    CAppItemWnd *tile(int nAppId);
    QStringList trace(const QString &strName, const QString &strPrefix) const;
    QString tracePath(const QString &strName) const { return m_dir.filePath(strName); }
    QStringList secrets() const;
    // The application keys of the session and of the listed applications.
    QStringList applicationKeys();
    // What the log files of this test's programs got since the sign-in.
    QString logsSinceSignIn() const;

    DevCloud m_cloud;
    QTemporaryDir m_dir;
    Velorn *m_pWnd = nullptr;
    QMap<QString, qint64> m_logSizesBefore;
};

CAppItemWnd *TstHardeningSession::tile(int nAppId)
{
    for (CAppItemWnd *pTile : m_pWnd->appItemWnds())
        if (pTile->GetAppInfo().appId == nAppId)
            return pTile;
    return nullptr;
}

QStringList TstHardeningSession::trace(const QString &strName, const QString &strPrefix) const
{
    QStringList lines;
    for (const QString &line : readFile(tracePath(strName)).split(QLatin1Char('\n'))) {
        if (line.startsWith(strPrefix))
            lines << line.mid(strPrefix.size());
    }
    return lines;
}

// Every secret of this session and of the sessions the cloud handed out.
QStringList TstHardeningSession::secrets() const
{
    const TokenInfo &t = CGlobalParam::g_TokenInfo;
    QStringList out{t.strToken, t.strRefreshToken, t.strAccessToken, t.strTrustAccessToken, t.strSecretKey};
    for (const QJsonValue &v : const_cast<DevCloud &>(m_cloud).sessions()) {
        for (const char *key : {"token", "refreshToken", "accessToken", "trustAccessToken", "secretKey"})
            out << v.toObject().value(QLatin1String(key)).toString();
    }
    out.removeAll(QString());
    return out;
}

QStringList TstHardeningSession::applicationKeys()
{
    QStringList keys{CGlobalParam::g_TokenInfo.strAppKey};
    for (CAppItemWnd *pTile : m_pWnd->appItemWnds())
        keys << pTile->GetAppInfo().agentId << pTile->GetAppInfo().appKey;
    keys.removeAll(QString());
    keys.removeDuplicates();
    return keys;
}

QString TstHardeningSession::logsSinceSignIn() const
{
    QString strText;
    const QDir dir(QString::fromStdString(scribo::logDirectory()));
    for (const QFileInfo &fi : dir.entryInfoList(QDir::Files))
        strText += readFile(fi.absoluteFilePath(), m_logSizesBefore.value(fi.fileName()));
    return strText;
}

void TstHardeningSession::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The log folder outlives a run: only what this run writes counts.
    const QDir logs(QString::fromStdString(scribo::logDirectory()));
    for (const QFileInfo &fi : logs.entryInfoList(QDir::Files))
        m_logSizesBefore.insert(fi.fileName(), fi.size());
    // The module pages the pre-started Monitor makes record what they got.
    qputenv("VELORN_MODULE_CALL_LOG", m_dir.filePath(QStringLiteral("calls.log")).toUtf8());
    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
    QVERIFY(UseCloudConfig(m_cloud));
    QVERIFY((m_pWnd = OpenSignedInVelorn(m_cloud)));
    QTRY_VERIFY_WITH_TIMEOUT(tile(1) && tile(1003) && tile(1008), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!CGlobalParam::g_mapMonitorPermittion.isEmpty(), 20000);
}

// A module's WM_COPYDATA with a dwData other than 12 is no token update:
// the session's tokens stay as they are.
void TstHardeningSession::copyThatIsNoTokenUpdateChangesNoToken()
{
    const TokenInfo before = CGlobalParam::g_TokenInfo;
    qputenv("APPHOST_TRACE", tracePath(QStringLiteral("huddlex.trace")).toUtf8());
    qputenv("APPHOST_TOKEN_BACK", "foreign");
    qputenv("APPHOST_TOKEN_DWDATA", "13");
    tile(1003)->OnCheckBtnClicked();
    qunsetenv("APPHOST_TOKEN_BACK");
    qunsetenv("APPHOST_TOKEN_DWDATA");
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->startedProcMap().value(1003).wid > 0, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(readFile(tracePath(QStringLiteral("huddlex.trace"))).contains(QStringLiteral("\nsent")),
                             20000);
    QTest::qWait(300);
    const TokenInfo &now = CGlobalParam::g_TokenInfo;
    QCOMPARE(now.strToken, before.strToken);
    QCOMPARE(now.strRefreshToken, before.strRefreshToken);
    QCOMPARE(now.strAccessToken, before.strAccessToken);
    QCOMPARE(now.strTrustAccessToken, before.strTrustAccessToken);
}

// /proc/<pid>/cmdline is readable by every local user: it keeps the module
// command line's keys and order, but none of the session's secret values;
// the modules still get them (the monitoring module signs its requests with
// the session token).
void TstHardeningSession::noSecretOnAnyArgumentVector()
{
    // The conference module runs since the case before.
    QVERIFY(m_pWnd->startedProcMap().value(1003).wid > 0);
    qputenv("APPHOST_TRACE", tracePath(QStringLiteral("corvel.trace")).toUtf8());
    tile(1008)->OnCheckBtnClicked();
    QTRY_VERIFY_WITH_TIMEOUT(!trace(QStringLiteral("corvel.trace"), QStringLiteral("arg ")).isEmpty(), 30000);
    qunsetenv("APPHOST_TRACE");
    QVERIFY(m_cloud.control(QStringLiteral("requests/clear")).value(QStringLiteral("error")).isUndefined());
    tile(1)->OnCheckBtnClicked();
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->startedProcMap().value(1).wid > 0, 30000);

    const qint64 nMonitor = m_pWnd->startedProcMap().value(1).pProcess->processId();
    const qint64 nConference = m_pWnd->startedProcMap().value(1003).pProcess->processId();
    const qint64 nHelper = trace(QStringLiteral("corvel.trace"), QStringLiteral("start ")).value(0).toLongLong();
    const QString strCode = trace(QStringLiteral("corvel.trace"), QStringLiteral("arg Code=")).value(0);
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{24}$")).match(strCode).hasMatch());
    QStringList hidden = secrets() << strCode;
    // The application keys, the session's and those of the list (the
    // conference module's agent and key among them).
    const QStringList appKeys = applicationKeys();
    QVERIFY(appKeys.size() > 2);
    QVERIFY(appKeys.contains(tile(1003)->GetAppInfo().agentId) && appKeys.contains(tile(1003)->GetAppInfo().appKey));
    // A key stands alone in a text that holds it (an agent's number may be
    // part of a longer one by chance).
    const auto keyIn = [&appKeys](const QString &strText) {
        for (const QString &key : appKeys) {
            const QRegularExpression whole(QStringLiteral("(?<![0-9A-Za-z-])%1(?![0-9A-Za-z-])")
                                               .arg(QRegularExpression::escape(key)));
            const QRegularExpressionMatch m = whole.match(strText);
            if (m.hasMatch())
                return strText.mid(qMax(0, m.capturedStart() - 120), 160);
        }
        return QString();
    };
    // Personal data: the mobile number, and the common statistics fields
    // with the user id and the machine's MAC address.
    const QString strCommon = CHttpClient::GetInstance()->getCmDclogUrl();
    QVERIFY(strCommon.contains(QStringLiteral("MacId=")));
    const QStringList personal{CGlobalParam::g_UserInfo.strMobile, strCommon,
                               strCommon.mid(strCommon.indexOf(QStringLiteral("MacId=")))};
    QVERIFY(!personal.first().isEmpty());

    const QStringList keys{"Token=", "RefreshToken=", "Appkey=", "AccessToken=", "TrustAccessToken=", "SecretKey="};
    for (qint64 nPid : {nMonitor, nConference, nHelper}) {
        const QStringList args = AnotherUser::commandLineOf(nPid);
        QVERIFY2(args.size() > 1, qPrintable(QString::number(nPid)));
        for (const QString &arg : args) {
            for (const QString &secret : hidden + personal)
                QVERIFY2(!arg.contains(secret), qPrintable(arg.left(arg.indexOf(QLatin1Char('=')) + 1)));
            QVERIFY2(keyIn(arg).isEmpty(), qPrintable(arg.left(arg.indexOf(QLatin1Char('=')) + 1)));
        }
        // Never in its environment: it was handed the pipe that carried them.
        const QByteArray env = processEnvironment(nPid);
        QVERIFY(env.contains("VELORN_MODULE_SECRETS_FD="));
        if (nPid == nHelper) {
            QCOMPARE(args.mid(1), QStringList{"Code="});
            continue;
        }
        // The command line's own text: every key in its place, only the
        // secret values taken out.
        QCOMPARE(args.mid(1, 6), keys);
        QVERIFY(args.contains(QStringLiteral("ServerUrl=") + m_cloud.baseUrl()));
        for (const char *pszKey : {"Phone=", "UserId=", "CmDclogUrl="})
            QVERIFY2(args.contains(QLatin1String(pszKey)), pszKey);
        if (nPid == nConference) {
            for (const char *pszKey : {"AgentId=", "AuthAppKey="})
                QVERIFY2(args.contains(QLatin1String(pszKey)), pszKey);
        }
    }

    // No process holds them in its environment: not the modules, nor
    // anything they (or the libraries they load) started, detached or not.
    // This run's processes all carry its lock scope.
    const QByteArray scope = "VELORN_MUTEX_TEST_SCOPE=" + qgetenv("VELORN_MUTEX_TEST_SCOPE") + '\0';
    QVERIFY(!qgetenv("VELORN_MUTEX_TEST_SCOPE").isEmpty());
    int nOfThisRun = 0;
    for (const ProcessEntry &process : ProcessTable::ofThisUser()) {
        const QByteArray env = processEnvironment(process.pid);
        if (!env.startsWith(scope) && !env.contains('\0' + scope))
            continue;
        ++nOfThisRun;
        for (const QString &secret : hidden + personal) {
            QVERIFY2(!env.contains(secret.toUtf8()), qPrintable(process.name));
            QVERIFY2(!env.contains(QUrl::toPercentEncoding(secret)), qPrintable(process.name));
        }
        QVERIFY2(keyIn(QString::fromUtf8(env)).isEmpty(), qPrintable(process.name));
    }
    QVERIFY2(nOfThisRun >= 3, qPrintable(QString::number(nOfThisRun)));

    // The conference module got the session and the helper its code.
    const QStringList got = trace(QStringLiteral("huddlex.trace"), QStringLiteral("arg "));
    const TokenInfo &t = CGlobalParam::g_TokenInfo;
    for (const QString &arg : {QStringLiteral("Token=") + t.strToken, QStringLiteral("RefreshToken=") + t.strRefreshToken,
                               QStringLiteral("AccessToken=") + t.strAccessToken,
                               QStringLiteral("TrustAccessToken=") + t.strTrustAccessToken,
                               QStringLiteral("SecretKey=") + t.strSecretKey,
                               QStringLiteral("Phone=") + CGlobalParam::g_UserInfo.strMobile,
                               QStringLiteral("UserId=") + QString::number(CGlobalParam::g_UserInfo.nId),
                               QStringLiteral("CmDclogUrl=") + strCommon, QStringLiteral("Appkey=") + t.strAppKey,
                               QStringLiteral("AgentId=") + tile(1003)->GetAppInfo().agentId,
                               QStringLiteral("AuthAppKey=") + tile(1003)->GetAppInfo().appKey})
        QVERIFY2(got.contains(arg), qPrintable(arg.left(arg.indexOf(QLatin1Char('=')))));
    QVERIFY(!trace(QStringLiteral("huddlex.trace"), QStringLiteral("argv Token=")).value(0).size());

    // The monitoring module's own requests carry the session token (Velorn
    // names the same header in lower case).
    auto signedByMonitor = [this, &t]() {
        for (const QJsonValue &v : m_cloud.requests(QStringLiteral("/api/user/member/app/menu/info"))) {
            const QJsonObject headers = v.toObject().value(QStringLiteral("headers")).toObject();
            if (headers.value(QStringLiteral("Authorization")).toString() == QStringLiteral("Bearer ") + t.strToken)
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(signedByMonitor(), 20000);

    // The monitoring module's pages got the session's application key (their
    // record shows it by its length).
    const auto monitorPagesGotTheKey = [&]() {
        for (const QString &line : readFile(m_dir.filePath(QStringLiteral("calls.log"))).split(QLatin1Char('\n')))
            if (line.startsWith(QString::number(nMonitor) + QStringLiteral("\tCLivewall\tCLivewall\t"))
                && line.contains(QStringLiteral(";Appkey:<len %1>;").arg(t.strAppKey.toUtf8().size())))
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(monitorPagesGotTheKey(), 20000);

    // No log holds a key: the programs log them by their length.
    const QString strLogs = logsSinceSignIn();
    QVERIFY2(keyIn(strLogs).isEmpty(), qPrintable(keyIn(strLogs)));
    // The lines that used to hold them are there, with the lengths.
    QVERIFY(strLogs.contains(QRegularExpression(QStringLiteral("ParseAppList rec:.*\"agentId\": *\"<len [0-9]+>\""))));
    QVERIFY(strLogs.contains(QStringLiteral("appid=<len ")));
}

// Monitor's refresh is refused while the conference module and the
// live-stream helper run too: Monitor reports the expired login, and Velorn
// ends the whole session as its own refused refresh does: every module
// process ended, the window gone, a new instance started for the login window.
void TstHardeningSession::monitorsRefusedRefreshEndsTheSession()
{
    const processInfo old = m_pWnd->startedProcMap().value(1);
    QTabWidget *pTabs = m_pWnd->findChild<QTabWidget *>(QStringLiteral("appTabWidget"));
    QVERIFY(pTabs && old.pTabWgt);
    const qint64 nOld = old.pProcess->processId();
    // The next Monitor (started hidden as soon as this one is gone) refreshes
    // on the first refusal, not only after its first minute.
    qputenv("VELORN_MONITOR_REFRESH_GUARD_MS", "1");
    pTabs->tabCloseRequested(pTabs->indexOf(old.pTabWgt));
    QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(nOld), 0) != 0, 15000);

    QList<qint64> modules{m_pWnd->startedProcMap().value(1003).pProcess->processId(),
                          trace(QStringLiteral("corvel.trace"), QStringLiteral("start ")).value(0).toLongLong()};
    for (qint64 nPid : modules)
        QVERIFY(nPid > 0 && ::kill(pid_t(nPid), 0) == 0);

    const LogFrom monitorLog("MainClient.log");
    const LogFrom velornLog("Velorn.log");
    qputenv("APPHOST_TRACE", tracePath(QStringLiteral("restart-monitor.trace")).toUtf8());
    m_pWnd->setRestartProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/module/Huddlex/Huddlex.exe"));
    m_pWnd->setNoticeWaitMs(300);
    // Velorn's own refusals would end the session too: it drops them here,
    // so only Monitor's report can.
    CHttpClient::GetInstance()->setRefreshGuard(INT_MAX);
    QVERIFY(m_cloud.failNext(QStringLiteral("/api/user/member/app/menu/info"), QStringLiteral("401"), 2));
    QVERIFY(m_cloud.failNext(QStringLiteral("/api/user/app/refresh/token"), QStringLiteral("body"), 1,
                             {{"body", QJsonObject{{"code", "20027"}, {"msg", "refreshToken无效或已过期"}}}}));
    tile(1)->OnCheckBtnClicked();
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->startedProcMap().value(1).wid > 0, 30000);
    modules << m_pWnd->startedProcMap().value(1).pProcess->processId();

    QTRY_VERIFY_WITH_TIMEOUT(monitorLog.text().contains(QStringLiteral("refresh token refused")), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->sessionEnding(), 30000);
    QVERIFY(!m_pWnd->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(trace(QStringLiteral("restart-monitor.trace"), QStringLiteral("start ")).size(), 1,
                              20000);
    // The restart of an expired login: one empty argument.
    QCOMPARE(trace(QStringLiteral("restart-monitor.trace"), QStringLiteral("argv ")), QStringList{QString()});
    QVERIFY(m_pWnd->startedProcMap().isEmpty());
    for (qint64 nPid : modules)
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(nPid), 0) != 0, 15000);
    const QString strLog = velornLog.text();
    QVERIFY(strLog.contains(QStringLiteral("nAppId:1 reports its session expired")));
    QVERIFY(strLog.contains(QStringLiteral("refresh token refused: the session ends")));
    QVERIFY(!strLog.contains(QStringLiteral("RefreshToken refused")));
}

// Velorn's own refresh is refused: the whole session ends as an expired
// login does, at a new instance's login window.
void TstHardeningSession::velornsRefusedRefreshEndsTheSession()
{
    // A session ends once per process: in the run of every case, the one
    // before has ended it; this case has a test run of its own.
    if (m_pWnd->sessionEnding())
        QSKIP("the session ended in the case before (tst_hardening_session_velorn_refresh runs this case)");
    const LogFrom velornLog("Velorn.log");
    qputenv("APPHOST_TRACE", tracePath(QStringLiteral("restart.trace")).toUtf8());
    m_pWnd->setRestartProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/module/Huddlex/Huddlex.exe"));
    m_pWnd->setNoticeWaitMs(300);
    CHttpClient::GetInstance()->setRefreshGuard(0);
    QVERIFY(!m_cloud.control(QStringLiteral("session/expire"), {{"refresh", true}}).contains(QStringLiteral("error")));
    // The next request is refused with 401, the refresh that follows with 20027.
    CHttpClient::GetInstance()->HttpGetAppList();
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->sessionEnding(), 30000);
    QVERIFY(!m_pWnd->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(trace(QStringLiteral("restart.trace"), QStringLiteral("start ")).size(), 1, 20000);
    // The restart of an expired login: one empty argument.
    QCOMPARE(trace(QStringLiteral("restart.trace"), QStringLiteral("argv ")), QStringList{QString()});
    // The refusal came from the cloud itself (the program has left its event
    // loop by now, so the log says it rather than the cloud's request list).
    const QString strLog = velornLog.text();
    QVERIFY(strLog.contains(QStringLiteral("RefreshToken refused, code:20027")));
    QVERIFY(strLog.contains(QStringLiteral("refresh token refused: the session ends")));
}

void TstHardeningSession::cleanupTestCase()
{
    for (const char *name : {"corvel.trace", "huddlex.trace", "restart.trace", "restart-monitor.trace"}) {
        for (const QString &pid : trace(QLatin1String(name), QStringLiteral("start ")))
            ::kill(pid_t(pid.toLongLong()), SIGKILL);
    }
    if (m_pWnd)
        m_pWnd->CloseAllOpenProcess(1);
}

QTEST_MAIN(TstHardeningSession)
#include "tst_hardening_session.moc"
