// The development cloud as the programs meet it: HTTPS and WSS verified
// against the system store (its CA made trusted by devcloud/trust), the
// requests' headers and bodies, tokens and the control interface.
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QWebSocket>
#include <QtTest>

#include "DevCloud.h"

// One development cloud serves every test function: initTestCase starts it once, and init resets
// it before each function and each data row.
class TestDevCloud : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void restRequestOverVerifiedTls_data();
    void restRequestOverVerifiedTls();
    void injectedFailureAnswersOnceThenRecovers_data();
    void injectedFailureAnswersOnceThenRecovers();
    void pushSocketDeliversAlarmWithEncryptedValidateCode();
    void configIniPointsAtTheCloud();

private:
    // A reply that does not finish within 20 seconds leaves nStatus at 0 and json empty, so the
    // caller's comparisons fail rather than hang.
    struct Answer {
        int nStatus = 0;
        QNetworkReply::NetworkError err = QNetworkReply::NoError;
        QJsonObject json;
        QList<QSslError> sslErrors;
    };
    // Posts body as JSON to the cloud's base URL plus strPath and waits for the reply. A bearer
    // token is attached only when strToken is not empty.
    Answer post(const QString &strPath, const QJsonObject &body, const QString &strToken = QString());
    QString signInByQr();

    // Shared across all test functions. Every path, URL and key the tests use comes from it.
    DevCloud m_cloud;
    QNetworkAccessManager m_net;
};

void TestDevCloud::initTestCase()
{
    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
    QVERIFY(m_cloud.port() > 0);
    QCOMPARE(m_cloud.baseUrl(), QStringLiteral("https://127.0.0.1:%1").arg(m_cloud.port()));
}

void TestDevCloud::init()
{
    QVERIFY(m_cloud.reset());
}

TestDevCloud::Answer TestDevCloud::post(const QString &strPath, const QJsonObject &body,
                                        const QString &strToken)
{
    QNetworkRequest req(QUrl(m_cloud.baseUrl() + strPath, QUrl::TolerantMode));
    // The default configuration verifies against the system CA store. No SSL errors are ignored,
    // so an untrusted certificate fails the request, and the errors are recorded.
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setProtocol(QSsl::TlsV1_2);
    req.setSslConfiguration(ssl);
    // restRequestOverVerifiedTls later finds this header in the cloud's request log.
    req.setRawHeader("userType", "enterprise");
    req.setRawHeader("Content-Type", "application/json");
    if (!strToken.isEmpty())
        req.setRawHeader("authorization", "Bearer " + strToken.toUtf8());
    QNetworkReply *reply = m_net.post(req, QJsonDocument(body).toJson());
    Answer a;
    // Keeps the TLS errors so the test can tell an untrusted CA apart from a wrong answer.
    connect(reply, &QNetworkReply::sslErrors, this,
            [&a](const QList<QSslError> &errors) { a.sslErrors = errors; });
    QSignalSpy done(reply, &QNetworkReply::finished);
    if (!done.wait(20000))
        return a;
    // Gives 0 when there is no HTTP status, for example after a TLS failure.
    a.nStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    a.err = reply->error();
    // A body that is not a JSON object gives an empty object, so the test's "code" value is
    // undefined and cannot match.
    a.json = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return a;
}

// Requests a QR login code and checks it is the cloud's latest. It then asks the control interface
// to scan that code and returns the session token. Any failure along the way returns an empty
// string.
QString TestDevCloud::signInByQr()
{
    const Answer code = post(QStringLiteral("/api/user/qrcode/login/code/get"),
                             {{"clientType", 4}, {"mac", "00:11:22:33:44:55"}});
    const QString strCode = code.json.value("data").toObject().value("loginCode").toString();
    if (strCode.isEmpty() || m_cloud.latestLoginCode() != strCode)
        return QString();
    // Nobody listens on the QR socket here: sign in all the same.
    const QJsonObject scan = m_cloud.control(QStringLiteral("qr/scan"), {{"loginCode", strCode}, {"force", true}});
    return scan.value("session").toObject().value("token").toString();
}

void TestDevCloud::restRequestOverVerifiedTls_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<int>("status");
    // The code is a QJsonValue so that the string "200" and the number 200 stay distinct.
    QTest::addColumn<QJsonValue>("code");

    QTest::newRow("web configuration") << "/api/user/front/web/config"
        << QJsonObject{{"clientType", 4}} << false << 200 << QJsonValue("200");
    QTest::newRow("newest version") << "/api/operation/ver/upgrade/pc/get"
        << QJsonObject{{"clientType", 4}, {"ver", "99.0.0"}, {"appId", 0}} << false << 200
        << QJsonValue("92000");
    QTest::newRow("member information") << "/api/user/member/login/info"
        << QJsonObject{{"clientType", 4}} << true << 200 << QJsonValue("200");
    QTest::newRow("member information without token") << "/api/user/member/login/info"
        << QJsonObject{{"clientType", 4}} << false << 401 << QJsonValue("401");
    QTest::newRow("application list") << "/api/user/company/app/list"
        << QJsonObject{{"clientType", 4}, {"categoryId", 0}} << true << 200 << QJsonValue("200");
    // The only difference from the valid row above is that clientType is a string, not a number,
    // which the cloud must answer with 400.
    QTest::newRow("malformed body") << "/api/user/company/app/list"
        << QJsonObject{{"clientType", "4"}} << true << 400 << QJsonValue("400");
}

void TestDevCloud::restRequestOverVerifiedTls()
{
    QFETCH(QString, path);
    QFETCH(QJsonObject, body);
    QFETCH(bool, signedIn);
    QFETCH(int, status);
    QFETCH(QJsonValue, code);

    const QString strToken = signedIn ? signInByQr() : QString();
    // A row that needs a token must actually have one before its request is judged.
    QVERIFY(!signedIn || !strToken.isEmpty());
    const Answer a = post(path, body, strToken);
    QVERIFY2(a.sslErrors.isEmpty(), "the cloud's CA is not trusted: run devcloud/trust as root");
    QCOMPARE(a.nStatus, status);
    QCOMPARE(a.json.value("code"), code);

    // The last logged request to this path is the one just sent. Its header and body must arrive
    // unchanged.
    const QJsonArray log = m_cloud.requests(path);
    QVERIFY(!log.isEmpty());
    const QJsonObject last = log.last().toObject();
    QCOMPARE(last.value("headers").toObject().value("userType").toString(), QStringLiteral("enterprise"));
    QCOMPARE(last.value("json").toObject(), body);
}

void TestDevCloud::injectedFailureAnswersOnceThenRecovers_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("status");
    QTest::addColumn<QJsonValue>("code");

    QTest::newRow("server error") << "5xx" << 500 << QJsonValue("500");
    QTest::newRow("token refused") << "401" << 401 << QJsonValue("401");
    // Taken over by another sign-in: the number 401, not the text.
    QTest::newRow("kicked out") << "kicked" << 401 << QJsonValue(401);
}

void TestDevCloud::injectedFailureAnswersOnceThenRecovers()
{
    QFETCH(QString, mode);
    QFETCH(int, status);
    QFETCH(QJsonValue, code);

    const QString strPath = QStringLiteral("/api/user/front/web/config");
    // Injects a single failure, the count being 1. The second post below must get the normal
    // answer.
    QVERIFY(m_cloud.failNext(strPath, mode, 1));
    const Answer failed = post(strPath, {{"clientType", 4}});
    QCOMPARE(failed.nStatus, status);
    QCOMPARE(failed.json.value("code"), code);
    const Answer next = post(strPath, {{"clientType", 4}});
    QCOMPARE(next.nStatus, 200);
    QCOMPARE(next.json.value("code"), QJsonValue("200"));
}

void TestDevCloud::pushSocketDeliversAlarmWithEncryptedValidateCode()
{
    const QString strToken = signInByQr();
    QVERIFY(!strToken.isEmpty());
    QWebSocket socket(QString(), QWebSocketProtocol::Version13);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setProtocol(QSsl::TlsV1_2);
    // Uses the same TLS settings as post, so the WSS handshake is verified against the system
    // store too.
    socket.setSslConfiguration(ssl);
    QSignalSpy connected(&socket, &QWebSocket::connected);
    QSignalSpy frames(&socket, &QWebSocket::textMessageReceived);
    socket.open(QUrl(m_cloud.wsUrl(10003, strToken), QUrl::TolerantMode));
    QVERIFY(connected.wait(20000));
    socket.sendTextMessage(QStringLiteral("Beat"));

    // The value delivered being 1 means exactly one connected socket received the push.
    const QJsonObject pushed = m_cloud.push({{"msgType", 10005}});
    QCOMPARE(pushed.value("delivered").toInt(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(frames.count(), 1, 20000);

    // The alarm is nested three levels deep. The frame's text holds "body" as a JSON string, which
    // holds eps.alert[0].body as a further JSON string, and that holds the alarm. Each level is
    // parsed in turn.
    const QJsonObject frame = QJsonDocument::fromJson(frames.at(0).at(0).toString().toUtf8()).object();
    QCOMPARE(frame.value("msgType").toInt(), 10005);
    const QJsonObject eps = QJsonDocument::fromJson(frame.value("body").toString().toUtf8())
                                .object().value("eps").toObject();
    const QJsonObject alarm = QJsonDocument::fromJson(
        eps.value("alert").toArray().at(0).toObject().value("body").toString().toUtf8()).object();
    // The alarm delivered must be the one the push reported creating.
    QCOMPARE(alarm.value("id").toInt(), pushed.value("alarm").toObject().value("id").toInt());
    // 8 characters, one AES block once enciphered: 24 base64 characters.
    QCOMPARE(alarm.value("ipcValidateCode").toString().size(), 24);
    // The lambda is re-evaluated on each retry and scans the whole request log. The "Beat" frame
    // may be logged some time after it is sent.
    QTRY_VERIFY_WITH_TIMEOUT([this] {
        for (const QJsonValue &v : m_cloud.requests())
            if (v.toObject().value("method").toString() == "WS"
                && v.toObject().value("text").toString() == "Beat")
                return true;
        return false;
    }(), 20000);
}

void TestDevCloud::configIniPointsAtTheCloud()
{
    // Keys take the form "section/key" in an INI file. Every address, and the signing key, must
    // equal what the running cloud reports.
    QSettings ini(m_cloud.configIniPath(), QSettings::IniFormat);
    QCOMPARE(ini.value("Login/ServUrl").toString(), m_cloud.baseUrl());
    QCOMPARE(ini.value("Login/OpenAuthUrl").toString(), m_cloud.openAuthUrl());
    QCOMPARE(ini.value("Login/DcLogUrl").toString(), m_cloud.dcLogUrl());
    QCOMPARE(ini.value("Update/SignKey").toString(), m_cloud.signKey());
}

// Creates the application and runs the private slots in order of declaration.
QTEST_MAIN(TestDevCloud)
#include "tst_devcloud.moc"
