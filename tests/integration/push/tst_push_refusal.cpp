// The main window signed in against the development cloud when the push
// socket's upgrade is refused: a refused token is refreshed as after a
// request's 401 and the socket opens again with the new one, so alarms reach
// the user again; right after a refresh the socket tries again at once
// instead of waiting; an attempt that failed without an answer it could read
// is checked with a request; a session another sign-in took over while the
// socket was down ends with the forced log-out notice. The last case ends the
// session: it stays last.
//
// After a failed attempt the socket waits ten minutes here: whatever opens it
// again within a case is the behaviour under test, never that wait. The REST
// client's clock stands still unless a case moves it, so the refresh guard
// (one minute) says what the case says, however slow the machine.
#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "CPushedMsgWnd.h"
#include "CWebSocketLink.h"
#include "DevCloud.h"
#include "FileText.h"
#include "ForcedNotice.h"
#include "SignInByScan.h"
#include "SignedInVelorn.h"
#include "Velorn.h"

#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

namespace {
const int kLongWaitMs = 10 * 60 * 1000;
const char *const kRefreshPath = "/api/user/app/refresh/token";
}

class TestPushRefusal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refusedInTheFirstMinuteIsRefreshed();
    void refusedRightAfterARefreshTriesAgainAtOnce();
    void refusedAgainIsRefreshedOnceTheGuardAllows();
    void failureWithoutAReadableAnswerIsChecked();
    void takeoverWhileTheSocketIsDownEndsTheSession();
    void cleanupTestCase();

private:
    QString pushSocketToken();
    int refreshes() { return m_cloud.requests(QLatin1String(kRefreshPath)).size(); }
    // Upgrades of the push socket that the cloud refused with 401, for one token.
    int refusals(const QString &strToken);
    // The cloud drops the push socket; the link's next attempt (which would
    // come after its wait) is made at once.
    void dropAndReconnect();
    // Pushes an alarm; true once the pop-up shows it.
    bool alarmShown();
    QStringList trace(const QString &strFile, const QString &strPrefix) const;

    DevCloud m_cloud;
    QTemporaryDir m_dir;
    Velorn *m_pWnd = nullptr;
    QDateTime m_now;
};

QStringList TestPushRefusal::trace(const QString &strFile, const QString &strPrefix) const
{
    return TraceLines(m_dir.filePath(strFile), strPrefix);
}

void TestPushRefusal::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
    QVERIFY(UseCloudConfig(m_cloud));
    // The client was made just now: its clock stands at its construction.
    m_now = QDateTime::currentDateTime();
    CHttpClient::GetInstance()->setClock([this] { return m_now; });
    qputenv("APPHOST_TRACE", m_dir.filePath(QStringLiteral("module.trace")).toUtf8());

    m_pWnd = new Velorn;
    qApp->installNativeEventFilter(m_pWnd);
    m_pWnd->readLocaVerInfo();
    QVERIFY(SignInByScan(m_cloud, m_pWnd));
    m_pWnd->InitCtrl();
    m_pWnd->setPushMsgShowMs(60000);
    m_pWnd->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_pWnd));
    QTRY_COMPARE_WITH_TIMEOUT(m_pWnd->pushLink() ? int(m_pWnd->pushLink()->linkState()) : -1,
                              int(CWebSocketLink::Connected), 20000);
    m_pWnd->pushLink()->setReconnectDelay(kLongWaitMs);
    QVERIFY(alarmShown());
    // The start's requests are done (the banners come last): from here on
    // the cases' own requests are the only ones.
    QTRY_VERIFY_WITH_TIMEOUT(!m_cloud.requests(QStringLiteral("/api/user/banner/list")).isEmpty(), 30000);
}

QString TestPushRefusal::pushSocketToken()
{
    const QJsonArray sockets = m_cloud.control(QStringLiteral("sockets")).value("push").toArray();
    return sockets.size() == 1 ? sockets.at(0).toObject().value("token").toString() : QString();
}

int TestPushRefusal::refusals(const QString &strToken)
{
    int n = 0;
    for (const QJsonValue &v : m_cloud.requests(QStringLiteral("/ws/10003/") + strToken))
        n += v.toObject().value("status").toInt() == 401;
    return n;
}

void TestPushRefusal::dropAndReconnect()
{
    QCOMPARE(m_cloud.control(QStringLiteral("sockets/drop"), {{"kind", "push"}}).value("dropped").toInt(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(int(m_pWnd->pushLink()->linkState()), int(CWebSocketLink::Waiting), 20000);
    m_pWnd->pushLink()->ConnectWebSocket();
}

bool TestPushRefusal::alarmShown()
{
    const int nId = m_cloud.push({{"msgType", 10005}}).value("alarm").toObject().value("id").toInt();
    if (nId <= 0)
        return false;
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        CPushedMsgWnd *pPop = m_pWnd->pushMsgWnd();
        if (pPop && pPop->isVisible() && pPop->msgInfo().id == nId)
            return true;
        QTest::qWait(20);
    }
    return false;
}

// The socket is refused with 401 in the program's first minute, before any
// refresh: the token is refreshed once, and the socket opens with the new
// token on the refresh's answer, whatever time the refresh takes.
void TestPushRefusal::refusedInTheFirstMinuteIsRefreshed()
{
    QCOMPARE(refreshes(), 0);
    const QString strOld = CGlobalParam::g_TokenInfo.strToken;
    QCOMPARE(pushSocketToken(), strOld);
    QVERIFY(m_cloud.failNext(QStringLiteral("/ws/10003/*"), QStringLiteral("401")));
    dropAndReconnect();

    QTRY_VERIFY_WITH_TIMEOUT(CGlobalParam::g_TokenInfo.strToken != strOld, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(pushSocketToken(), CGlobalParam::g_TokenInfo.strToken, 30000);
    QCOMPARE(refreshes(), 1);
    QCOMPARE(refusals(strOld), 1);
    QTRY_COMPARE(int(m_pWnd->pushLink()->linkState()), int(CWebSocketLink::Connected));
    // The user sees alarms again.
    QVERIFY(alarmShown());
    QVERIFY(!m_pWnd->sessionEnding());
}

// A refresh went out a moment ago (the clock still stands at it): the socket
// refused now tries again at once with the current token, and no second
// refresh goes out.
void TestPushRefusal::refusedRightAfterARefreshTriesAgainAtOnce()
{
    const QString strToken = CGlobalParam::g_TokenInfo.strToken;
    const int nRefreshes = refreshes();
    QVERIFY(CHttpClient::GetInstance()->msecsToRefreshAllowed() > 0);
    const QString strPath = QStringLiteral("/ws/10003/") + strToken;
    const int nAttempts = m_cloud.requests(strPath).size();
    QVERIFY(m_cloud.failNext(QStringLiteral("/ws/10003/*"), QStringLiteral("401")));
    dropAndReconnect();

    // Refused, then opened with the same token.
    QTRY_COMPARE_WITH_TIMEOUT(m_cloud.requests(strPath).size(), nAttempts + 2, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(pushSocketToken(), strToken, 30000);
    QCOMPARE(refusals(strToken), 1);
    QCOMPARE(refreshes(), nRefreshes);
    QTRY_COMPARE(int(m_pWnd->pushLink()->linkState()), int(CWebSocketLink::Connected));
    QVERIFY(alarmShown());
}

// Refused, tried again at once and refused again: the token is renewed as
// soon as the guard lets a refresh go, and the socket opens with the new one
// (here the guard is short and the clock runs).
void TestPushRefusal::refusedAgainIsRefreshedOnceTheGuardAllows()
{
    CHttpClient *pClient = CHttpClient::GetInstance();
    pClient->setClock(nullptr);
    pClient->setRefreshGuard(3000);
    const int nRefreshes = refreshes();
    QSignalSpy updated(pClient, &CHttpClient::sigUpdateToken);
    QVERIFY(pClient->HttpRefreshToken());
    QTRY_COMPARE_WITH_TIMEOUT(updated.count(), 1, 30000);
    const QString strToken = CGlobalParam::g_TokenInfo.strToken;
    QTRY_COMPARE_WITH_TIMEOUT(int(m_pWnd->pushLink()->linkState()), int(CWebSocketLink::Connected), 20000);

    QVERIFY(m_cloud.failNext(QStringLiteral("/ws/10003/*"), QStringLiteral("401"), 2));
    dropAndReconnect();
    QTRY_VERIFY_WITH_TIMEOUT(CGlobalParam::g_TokenInfo.strToken != strToken, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(pushSocketToken(), CGlobalParam::g_TokenInfo.strToken, 30000);
    QCOMPARE(refreshes(), nRefreshes + 2);
    QTRY_COMPARE(int(m_pWnd->pushLink()->linkState()), int(CWebSocketLink::Connected));
    QVERIFY(alarmShown());

    pClient->setRefreshGuard(60000);
    m_now = QDateTime::currentDateTime();
    pClient->setClock([this] { return m_now; });
}

// The attempt ends without an answer the socket can read while the cloud no
// longer takes the token: a request finds it out, its 401 refreshes the
// token, and the socket opens with the new one.
void TestPushRefusal::failureWithoutAReadableAnswerIsChecked()
{
    m_now = m_now.addSecs(120);
    const QString strOld = CGlobalParam::g_TokenInfo.strToken;
    const int nRefreshes = refreshes();
    QVERIFY(!m_cloud.control(QStringLiteral("session/expire"), {{"token", strOld}}).contains(QStringLiteral("error")));
    QVERIFY(m_cloud.failNext(QStringLiteral("/ws/10003/*"), QStringLiteral("close")));
    dropAndReconnect();

    QTRY_VERIFY_WITH_TIMEOUT(CGlobalParam::g_TokenInfo.strToken != strOld, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(pushSocketToken(), CGlobalParam::g_TokenInfo.strToken, 30000);
    QCOMPARE(refreshes(), nRefreshes + 1);
    bool bAsked = false;
    for (const QJsonValue &v : m_cloud.requests(QStringLiteral("/api/user/member/company/list")))
        bAsked = bAsked || v.toObject().value("status").toInt() == 401;
    QVERIFY(bAsked);
    QTRY_COMPARE(int(m_pWnd->pushLink()->linkState()), int(CWebSocketLink::Connected));
    QVERIFY(alarmShown());
}

// Another sign-in takes the session over while the socket is down, and the
// cloud pushes no notice: the socket's next attempt is refused, the refresh
// that follows is answered 401 with the taken-over body, and the session ends
// with the forced log-out notice, without anything done by the user.
void TestPushRefusal::takeoverWhileTheSocketIsDownEndsTheSession()
{
    m_now = m_now.addSecs(120);
    const QString strToken = CGlobalParam::g_TokenInfo.strToken;
    const int nSince = m_cloud.requests().size();
    QCOMPARE(m_cloud.control(QStringLiteral("session/kick"), {{"token", strToken}}).value("kicked").toInt(), 1);

    qputenv("APPHOST_TRACE", m_dir.filePath(QStringLiteral("restart.trace")).toUtf8());
    m_pWnd->setRestartProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/module/Monitor/Monitor.exe"));
    m_pWnd->setNoticeWaitMs(1500);
    // What the user sees while the session ends: the notice, and the main
    // window gone.
    QString strNotice;
    bool bMainShownWithNotice = false;
    // What the cloud had received by then: once the session has ended the
    // program leaves its event loop, and no control request gets through.
    QJsonArray received;
    QTimer look;
    connect(&look, &QTimer::timeout, this, [&]() {
        const QString strShown = ShownForceExitText();
        if (strShown.isEmpty())
            return;
        strNotice = strShown;
        bMainShownWithNotice = bMainShownWithNotice || m_pWnd->isVisible();
        if (received.isEmpty())
            received = m_cloud.requests();
    });
    look.start(50);
    dropAndReconnect();

    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->sessionEnding(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(trace(QStringLiteral("restart.trace"), QStringLiteral("start ")).size(), 1, 20000);
    look.stop();
    QCOMPARE(strNotice, QStringLiteral("您的账号已在其他设备登录"));
    QVERIFY(!bMainShownWithNotice);
    QVERIFY(!m_pWnd->isVisible());
    // The restart of a forced log-out: no arguments, the login window.
    QCOMPARE(trace(QStringLiteral("restart.trace"), QStringLiteral("argv ")), QStringList());
    // One attempt of the socket, refused; then the refresh, answered 401. No
    // request of the client's was refused meanwhile: the socket is what led
    // there.
    QVERIFY(received.size() > nSince);
    int nAttempts = 0;
    int nRefreshes = 0;
    for (int i = nSince; i < received.size(); ++i) {
        const QJsonObject r = received.at(i).toObject();
        const QString strPath = r.value("path").toString();
        if (strPath == QStringLiteral("/ws/10003/") + strToken) {
            ++nAttempts;
            QCOMPARE(r.value("status").toInt(), 401);
        } else if (strPath == QLatin1String(kRefreshPath)) {
            ++nRefreshes;
            QCOMPARE(r.value("status").toInt(), 401);
        } else {
            QVERIFY2(!(strPath.startsWith(QLatin1String("/api/")) && r.value("status").toInt() == 401), qPrintable(strPath));
        }
    }
    QCOMPARE(nAttempts, 1);
    QCOMPARE(nRefreshes, 1);
}

void TestPushRefusal::cleanupTestCase()
{
    for (const QString &strFile : {QStringLiteral("module.trace"), QStringLiteral("restart.trace")})
        for (const QString &pid : trace(strFile, QStringLiteral("start ")))
            ::kill(pid_t(pid.toLongLong()), SIGKILL);
    if (m_pWnd)
        m_pWnd->CloseAllOpenProcess(1);
}

QTEST_MAIN(TestPushRefusal)
#include "tst_push_refusal.moc"
