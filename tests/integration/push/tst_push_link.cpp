// The push channel against the development cloud over TLS: it opens with the
// session token, beats, comes back after the delay when the cloud drops it,
// retries at once when an opening hangs, hands on what it may and survives
// what it must not.
#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "CWebSocketLink.h"
#include "DevCloud.h"
#include "PushRecords.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

class TestPushLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void opensOnceWithTheSessionTokenAndBeats();
    void dropReconnectsAfterTheDelay_data();
    void dropReconnectsAfterTheDelay();
    void stopCancelsThePendingReconnect();
    void hangingOpenIsRetriedAtOnce();
    void refusedTokenIsReported_data();
    void refusedTokenIsReported();
    void tokenReplacedMeanwhileOpensAtOnce();
    void framesReachTheReceiver();
    void garbageLeavesTheChannelUp();
    void burstArrivesWholeAndInOrder();
    void cleanup();

private:
    static QString iniPath() { return QCoreApplication::applicationDirPath() + QStringLiteral("/Config.ini"); }
    QString newSession();
    int pushSockets();
    int upgrades();
    int beats();
    std::unique_ptr<CWebSocketLink> connectedLink(int nReconnectMs = 60000);

    DevCloud m_cloud;
    std::unique_ptr<CHttpClient> m_pClient;
    QString m_strToken;
};

void TestPushLink::initTestCase()
{
    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
    qRegisterMetaType<AlarmInfo>();
    qRegisterMetaType<PushedMsgInfo>();
}

void TestPushLink::init()
{
    QVERIFY(m_cloud.reset());
    // The program folder's Config.ini names the cloud; this test has a folder of its own.
    QFile::remove(iniPath());
    QVERIFY(QFile::copy(m_cloud.configIniPath(), iniPath()));
    // A client of this case's own becomes the process-wide one while it lives.
    m_pClient.reset(new CHttpClient);
    m_strToken = newSession();
    QVERIFY(!m_strToken.isEmpty());
    CGlobalParam::g_TokenInfo.strToken = m_strToken;
    m_cloud.control(QStringLiteral("requests/clear"));
}

void TestPushLink::cleanup()
{
    m_pClient.reset();
}

// A signed-in session of the demo account, made over the REST API and a
// forced QR scan.
QString TestPushLink::newSession()
{
    QNetworkAccessManager net;
    QNetworkRequest req(QUrl(m_cloud.baseUrl() + QStringLiteral("/api/user/qrcode/login/code/get")));
    req.setRawHeader("userType", "enterprise");
    req.setRawHeader("Content-Type", "application/json");
    QNetworkReply *reply = net.post(req, QByteArray("{\"clientType\":4,\"mac\":\"00:11:22:33:44:55\"}"));
    QSignalSpy done(reply, &QNetworkReply::finished);
    if (!done.wait(20000))
        return QString();
    const QString strCode =
        QJsonDocument::fromJson(reply->readAll()).object().value("data").toObject().value("loginCode").toString();
    delete reply;
    const QJsonObject scan = m_cloud.control(QStringLiteral("qr/scan"), {{"loginCode", strCode}, {"force", true}});
    return scan.value("session").toObject().value("token").toString();
}

int TestPushLink::pushSockets()
{
    int n = 0;
    for (const QJsonValue &s : m_cloud.control(QStringLiteral("sockets")).value("push").toArray())
        n += s.toObject().value("token").toString() == m_strToken ? 1 : 0;
    return n;
}

// Opening handshakes the cloud answered on the push path of this session.
int TestPushLink::upgrades()
{
    return m_cloud.requests(QStringLiteral("/ws/10003/") + m_strToken).size();
}

int TestPushLink::beats()
{
    int n = 0;
    for (const QJsonValue &r : m_cloud.requests(QStringLiteral("/ws/10003/"))) {
        const QJsonObject req = r.toObject();
        n += req.value("method").toString() == QLatin1String("WS") && req.value("text").toString() == QLatin1String("Beat");
    }
    return n;
}

std::unique_ptr<CWebSocketLink> TestPushLink::connectedLink(int nReconnectMs)
{
    std::unique_ptr<CWebSocketLink> pLink(new CWebSocketLink);
    pLink->setReconnectDelay(nReconnectMs);
    pLink->ConnectWebSocket();
    QDeadlineTimer deadline(20000);
    while (pLink->linkState() != CWebSocketLink::Connected && !deadline.hasExpired())
        QTest::qWait(20);
    return pLink;
}

void TestPushLink::opensOnceWithTheSessionTokenAndBeats()
{
    CWebSocketLink link;
    link.setBeatInterval(150);
    link.ConnectWebSocket();
    // Asking again while opening or open changes nothing.
    link.ConnectWebSocket();
    QCOMPARE(link.linkState(), CWebSocketLink::Connecting);
    QTRY_COMPARE_WITH_TIMEOUT(link.linkState(), CWebSocketLink::Connected, 20000);
    link.ConnectWebSocket();
    QTRY_VERIFY_WITH_TIMEOUT(beats() >= 3, 10000);
    QCOMPARE(pushSockets(), 1);
    QCOMPARE(upgrades(), 1);
    // Nothing but the heartbeat goes out.
    for (const QJsonValue &r : m_cloud.requests(QStringLiteral("/ws/10003/")))
        QCOMPARE(r.toObject().value("text").toString(), QStringLiteral("Beat"));
}

void TestPushLink::dropReconnectsAfterTheDelay_data()
{
    QTest::addColumn<bool>("abrupt");
    QTest::newRow("closed by the cloud") << false;
    QTest::newRow("connection cut") << true;
}

void TestPushLink::dropReconnectsAfterTheDelay()
{
    QFETCH(bool, abrupt);
    const int nDelay = 1500;
    std::unique_ptr<CWebSocketLink> pLink = connectedLink(nDelay);
    QCOMPARE(pLink->linkState(), CWebSocketLink::Connected);
    QCOMPARE(m_cloud.control(QStringLiteral("sockets/drop"), {{"kind", "push"}, {"abrupt", abrupt}})
                 .value("dropped").toInt(), 1);
    QElapsedTimer since;
    since.start();
    QTRY_COMPARE_WITH_TIMEOUT(pLink->linkState(), CWebSocketLink::Waiting, 10000);
    // Not at once: the delay runs first.
    QTest::qWait(nDelay / 2);
    QCOMPARE(pLink->linkState(), CWebSocketLink::Waiting);
    QCOMPARE(upgrades(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(pLink->linkState(), CWebSocketLink::Connected, 20000);
    QVERIFY2(since.elapsed() >= nDelay - 100, qPrintable(QString::number(since.elapsed())));
    QCOMPARE(upgrades(), 2);
    QTRY_COMPARE(pushSockets(), 1);
}

void TestPushLink::stopCancelsThePendingReconnect()
{
    std::unique_ptr<CWebSocketLink> pLink = connectedLink(700);
    QCOMPARE(pLink->linkState(), CWebSocketLink::Connected);
    m_cloud.control(QStringLiteral("sockets/drop"), {{"kind", "push"}});
    QTRY_COMPARE_WITH_TIMEOUT(pLink->linkState(), CWebSocketLink::Waiting, 10000);
    pLink->StopWebSocket();
    QTest::qWait(2000);
    QCOMPARE(pLink->linkState(), CWebSocketLink::Stopped);
    QCOMPARE(upgrades(), 1);
    QCOMPARE(pushSockets(), 0);

    // Stopped is not dead: the next start opens again, once.
    pLink->ConnectWebSocket();
    QTRY_COMPARE_WITH_TIMEOUT(pLink->linkState(), CWebSocketLink::Connected, 20000);
    QCOMPARE(upgrades(), 2);
    pLink->StopWebSocket();
    QTRY_COMPARE_WITH_TIMEOUT(pushSockets(), 0, 10000);
}

void TestPushLink::hangingOpenIsRetriedAtOnce()
{
    // A server that accepts and never answers the TLS hello.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket *> accepted;
    connect(&silent, &QTcpServer::newConnection, this, [&]() {
        while (QTcpSocket *p = silent.nextPendingConnection())
            accepted.append(p);
    });
    {
        QSettings ini(iniPath(), QSettings::IniFormat);
        ini.setValue(QStringLiteral("Login/ServUrl"), QStringLiteral("https://127.0.0.1:%1").arg(silent.serverPort()));
    }
    m_pClient.reset();
    m_pClient.reset(new CHttpClient);

    CWebSocketLink link;
    link.setOpenTimeOut(300);
    // Were a hanging opening treated as a drop, nothing would come for a minute.
    link.setReconnectDelay(60000);
    link.ConnectWebSocket();
    QTest::qWait(1700);
    QVERIFY2(accepted.size() >= 4, qPrintable(QString::number(accepted.size())));
    QCOMPARE(link.linkState(), CWebSocketLink::Connecting);
    // Each abandoned attempt let go of its connection: only the running one
    // (and perhaps one given up a moment ago) is still open.
    int nOpen = 0;
    for (QTcpSocket *p : accepted)
        nOpen += p->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    QVERIFY2(nOpen <= 2, qPrintable(QString::number(nOpen)));
    link.StopWebSocket();
    qDeleteAll(accepted);
}

void TestPushLink::refusedTokenIsReported_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QJsonObject>("extra");
    QTest::addColumn<bool>("reported");
    QTest::addColumn<bool>("unread");
    // The status is read from the socket's error text as the Qt we build
    // with words it: these rows pin that wording.
    QTest::newRow("401 token refused") << "401" << QJsonObject() << true << false;
    QTest::newRow("401 taken over") << "kicked" << QJsonObject() << true << false;
    QTest::newRow("403") << "status" << QJsonObject{{"status", 403}, {"body", "{}"}} << false << false;
    QTest::newRow("500") << "5xx" << QJsonObject() << false << false;
    // No answer at all: whether the token was refused is not known.
    QTest::newRow("line ends without an answer") << "close" << QJsonObject() << false << true;
    QTest::newRow("line cut without an answer") << "close" << QJsonObject{{"abrupt", true}} << false << true;
}

// Only the upgrade answered 401 says that the token is refused; an attempt
// that failed without an answer that can be read says it does not know. The
// link waits as after any failed attempt.
void TestPushLink::refusedTokenIsReported()
{
    QFETCH(QString, mode);
    QFETCH(QJsonObject, extra);
    QFETCH(bool, reported);
    QFETCH(bool, unread);
    QVERIFY(m_cloud.failNext(QStringLiteral("/ws/10003/*"), mode, 1, extra));
    CWebSocketLink link;
    link.setReconnectDelay(60000);
    QSignalSpy refused(&link, &CWebSocketLink::sigTokenRefused);
    QSignalSpy unknown(&link, &CWebSocketLink::sigRefusalUnread);
    link.ConnectWebSocket();
    // The answer is in once the attempt has failed; the signal comes with it.
    QTRY_COMPARE_WITH_TIMEOUT(link.linkState(), CWebSocketLink::Waiting, 20000);
    QCOMPARE(refused.count(), reported ? 1 : 0);
    QCOMPARE(unknown.count(), unread ? 1 : 0);
    QCOMPARE(upgrades(), 1);
}

// A refusal of a token that was replaced while the attempt ran: the new one
// is tried at once, not a minute later, and nobody is asked to refresh.
void TestPushLink::tokenReplacedMeanwhileOpensAtOnce()
{
    const QString strOld = m_strToken;
    const QString strNew = newSession();
    QVERIFY(!strNew.isEmpty());
    QVERIFY(m_cloud.failNext(QStringLiteral("/ws/10003/*"), QStringLiteral("401")));
    CWebSocketLink link;
    link.setReconnectDelay(60000);
    QSignalSpy refused(&link, &CWebSocketLink::sigTokenRefused);
    // Opened with the old token; the new one comes before any answer can.
    link.ConnectWebSocket();
    m_strToken = strNew;
    CGlobalParam::g_TokenInfo.strToken = m_strToken;
    QTRY_COMPARE_WITH_TIMEOUT(pushSockets(), 1, 20000);
    QCOMPARE(link.linkState(), CWebSocketLink::Connected);
    QCOMPARE(refused.count(), 0);
    QCOMPARE(m_cloud.requests(QStringLiteral("/ws/10003/") + strOld).size(), 1);
}

void TestPushLink::framesReachTheReceiver()
{
    std::unique_ptr<CWebSocketLink> pLink = connectedLink();
    QCOMPARE(pLink->linkState(), CWebSocketLink::Connected);
    QSignalSpy alarms(pLink.get(), &CWebSocketLink::sigGetAlarmMsg);
    QSignalSpy notices(pLink.get(), &CWebSocketLink::sigGetPushedMsg);

    const QJsonObject pushed = m_cloud.push({{"msgType", 10005}, {"encrypted", true}});
    QCOMPARE(pushed.value("delivered").toInt(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(alarms.size(), 1, 10000);
    const AlarmInfo alarm = alarms.first().first().value<AlarmInfo>();
    QCOMPARE(alarm.id, pushed.value("alarm").toObject().value("id").toInt());
    QVERIFY(alarm.bEncrypt);
    QVERIFY(!alarm.strValidateCode.isEmpty());

    // A 20002 notice names the session it ends; another session's is ignored.
    m_cloud.push({{"msgType", 20002}, {"pushContent", "someone-else"}});
    m_cloud.push({{"msgType", 20002}, {"pushTitle", QStringLiteral("另一处登录")}});
    m_cloud.push({{"msgType", 20004}});
    QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 2, 10000);
    QTest::qWait(200);
    QCOMPARE(notices.size(), 2);
    const PushedMsgInfo first = notices.at(0).first().value<PushedMsgInfo>();
    QCOMPARE(first.nMsgType, 20002);
    QCOMPARE(first.pushTitle, QStringLiteral("另一处登录"));
    QCOMPARE(notices.at(1).first().value<PushedMsgInfo>().nMsgType, 20004);
}

void TestPushLink::garbageLeavesTheChannelUp()
{
    std::unique_ptr<CWebSocketLink> pLink = connectedLink(500);
    QCOMPARE(pLink->linkState(), CWebSocketLink::Connected);
    QSignalSpy alarms(pLink.get(), &CWebSocketLink::sigGetAlarmMsg);
    QSignalSpy notices(pLink.get(), &CWebSocketLink::sigGetPushedMsg);

    const QString strDeep = QString(5000, QLatin1Char('[')) + QString(5000, QLatin1Char(']'));
    const QString strHuge = QStringLiteral("{\"msgType\":10005,\"body\":\"%1\"}")
                                .arg(QString(CWebSocketLink::kMaxFrameChars + 10, QLatin1Char('x')));
    const QList<QJsonObject> garbage{
        {{"text", "}{ not json"}},
        {{"text", ""}},
        {{"text", strDeep}},
        {{"text", strHuge}},
        {{"text", "{\"msgType\":\"10005\",\"body\":\"{}\"}"}},
        {{"text", "{\"msgType\":10005,\"body\":{\"eps\":{}}}"}},
        {{"text", "{\"msgType\":10005,\"body\":\"{\\\"eps\\\":{\\\"alert\\\":[]}}\"}"}},
        {{"text", "{\"msgType\":10005,\"body\":\"{\\\"eps\\\":{\\\"alert\\\":[{\\\"body\\\":\\\"[]\\\"}]}}\"}"}},
        {{"text", "\xef\xbf\xbd binary-ish"}, {"binary", true}},
    };
    for (const QJsonObject &frame : garbage)
        QCOMPARE(m_cloud.control(QStringLiteral("push/raw"), frame).value("delivered").toInt(), 1);
    const QJsonObject pushed = m_cloud.push({{"msgType", 10005}});
    QTRY_COMPARE_WITH_TIMEOUT(alarms.size(), 1, 10000);
    QCOMPARE(alarms.first().first().value<AlarmInfo>().id, pushed.value("alarm").toObject().value("id").toInt());
    QCOMPARE(notices.size(), 0);
    QCOMPARE(pLink->linkState(), CWebSocketLink::Connected);
    QCOMPARE(upgrades(), 1);
}

void TestPushLink::burstArrivesWholeAndInOrder()
{
    std::unique_ptr<CWebSocketLink> pLink = connectedLink();
    QCOMPARE(pLink->linkState(), CWebSocketLink::Connected);
    QList<int> ids;
    connect(pLink.get(), &CWebSocketLink::sigGetAlarmMsg, this,
            [&](const QVariant &alarm) { ids.append(alarm.value<AlarmInfo>().id); });
    const QJsonObject pushed = m_cloud.push({{"msgType", 10005}, {"count", 300}});
    QCOMPARE(pushed.value("delivered").toInt(), 300);
    QList<int> sent;
    for (const QJsonValue &id : pushed.value("ids").toArray())
        sent.append(id.toInt());
    QTRY_COMPARE_WITH_TIMEOUT(ids.size(), 300, 20000);
    QCOMPARE(ids, sent);
}

QTEST_GUILESS_MAIN(TestPushLink)
#include "tst_push_link.moc"
