#include "CHttpClient.h"
#include "CJsonParse.h"
#include "DevCloud.h"
#include "LoginRes.h"
#include "Md5.h"
#include "PermissionInfo.h"
#include "RedirectLoop.h"
#include "Scribo.h"

#include <QtTest>

#include <functional>
#include <memory>

// Monitor's REST client against the development cloud: what goes on the
// wire, what comes back as signals, the 401 handling and the token refresh.
using Trigger = std::function<void(CHttpClient &)>;
// Lets a std::function be a QTest data column, so each row carries the client call that produces
// the request under test.
Q_DECLARE_METATYPE(Trigger)

namespace {

// Must match the account digits written into the doLogin form that SignIn expects.
const char kAccount[] = "13800000001";
const char kPassword[] = "Velorn2026";

// MD5 of the MD5 hex string. The cloud JSON rows expect passwords hashed this way, while the
// open-auth forms carry a single MD5.
QString DoubleMd5(const char *psz)
{
    return QString::fromStdString(GetMD5String(GetMD5String(psz).c_str()));
}

// Header names are matched without regard to case, because the cloud records them as the client
// sent them. The first match wins, and an absent header yields an empty string, which the tests
// compare with QString() to mean "not sent".
QString Header(const QJsonObject &entry, const QString &strName)
{
    const QJsonObject headers = entry.value(QStringLiteral("headers")).toObject();
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        if (it.key().compare(strName, Qt::CaseInsensitive) == 0)
            return it.value().toString();
    }
    return QString();
}

// The log of this process from byte offsets on (per file; empty map: all of it).
QString LogText(const QMap<QString, qint64> &bases = QMap<QString, qint64>(), QMap<QString, qint64> *pEnds = nullptr)
{
    QString strAll;
    const QDir dir(QString::fromStdString(scribo::logDirectory()));
    for (const QString &strName : dir.entryList({QStringLiteral("*.log")}, QDir::Files)) {
        QFile file(dir.filePath(strName));
        // A file that cannot be opened is skipped and adds nothing to the text or to pEnds.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        if (pEnds)
            pEnds->insert(strName, file.size());
        // A file missing from bases is read from offset 0, so a log file created after the
        // snapshot is read whole.
        file.seek(bases.value(strName, 0));
        strAll += QString::fromUtf8(file.readAll());
    }
    return strAll;
}

} // namespace

// QtTest runs the private slots in declaration order and calls init before each one, and before
// each data row of the data-driven ones.
class TestMonitorRestDevCloud : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void requestForms_data();
    void requestForms();
    void statisticsUpload();
    void msgFreeRoundTrip();
    void permissionsAndUnread();
    void refreshOn401();
    void unauthorized_data();
    void unauthorized();
    void unauthorizedElsewhereIgnored();
    void two401sOneRefresh();
    void refreshReplies_data();
    void refreshReplies();
    void refreshNeverAnswered();
    void loginTimeOutThenLateReply();
    void guardedRequestNotResent();
    void droppedConnection_data();
    void droppedConnection();
    void droppedPlainGet_data();
    void droppedPlainGet();
    void postAfterPlainGetOnAClosingConnection_data();
    void postAfterPlainGetOnAClosingConnection();
    void requestAfterIdlePause();
    void longAddressLoggedInPart();
    void alarmPictureRedirects();
    void captchaPicture();
    void noSecretInLog();

private:
    std::unique_ptr<CHttpClient> NewClient();
    void SignIn();
    QJsonObject OnlyRequest(const QString &strPath);
    // Counts every entry recorded on the path, including the statistics server's STAT notes that
    // OnlyRequest leaves out.
    int Count(const QString &strPath) { return m_cloud.requests(strPath).size(); }

    DevCloud m_cloud;
    std::unique_ptr<CHttpClient> m_pClient;
    QStringList m_secrets; // every token and key this run has seen
    QMap<QString, qint64> m_logBase; // where the log stood when the test function began
    QString LogText() const { return ::LogText(m_logBase); }
};

std::unique_ptr<CHttpClient> TestMonitorRestDevCloud::NewClient()
{
    std::unique_ptr<CHttpClient> pClient(new CHttpClient());
    // Each client also gets the open-auth URL, which the doLogin and open-auth rows are sent to.
    pClient->SetOpenAuthUrl(m_cloud.openAuthUrl().toStdString());
    // Past the 60-second guard that follows construction.
    pClient->SetRefreshTime(QDateTime::currentDateTime().addSecs(-120));
    return pClient;
}

// The one request the cloud received on a path (empty when none came in time).
QJsonObject TestMonitorRestDevCloud::OnlyRequest(const QString &strPath)
{
    // Collects the requests on the path, leaving out entries whose method is STAT.
    auto received = [&] {
        QJsonArray out;
        for (const QJsonValue &v : m_cloud.requests(strPath)) {
            if (v.toObject().value("method").toString() != QLatin1String("STAT")) // the statistics server's own note
                out.append(v);
        }
        return out;
    };
    QJsonArray list;
    QDeadlineTimer deadline(20000);
    // Polls every 50 ms until the first entry appears or 20 s pass. It stops at the first
    // non-empty list, so a second request arriving later is not seen here.
    while ((list = received()).isEmpty() && !deadline.hasExpired())
        QTest::qWait(50);
    // Two entries (a resend, for example) also give an empty object, which fails the caller's
    // isEmpty check.
    if (list.size() != 1) {
        qWarning("%d requests on %s", int(list.size()), qPrintable(strPath));
        return QJsonObject();
    }
    return list.first().toObject();
}

// The open-authorisation chain of the client: doLogin form, then code login.
void TestMonitorRestDevCloud::SignIn()
{
    // Uses a client of its own rather than m_pClient, which init has not built yet when
    // initTestCase runs.
    std::unique_ptr<CHttpClient> pClient = NewClient();
    QSignalSpy spy(pClient.get(), &CHttpClient::GetLoginResultSignal);
    pClient->HttpEnterpriseLogin(QString::fromLatin1(kAccount), QString::fromLatin1(kPassword), QString());
    QVERIFY(spy.wait(20000));
    // The login signal's first argument is the reply's JSON text, with code "200" on success.
    const QJsonObject reply = QJsonDocument::fromJson(spy.first().first().toString().toUtf8()).object();
    QCOMPARE(reply.value("code").toString(), QStringLiteral("200"));
    const QJsonObject data = reply.value("data").toObject();
    // Later rows expect the Bearer header and the refresh body to carry these values, so the whole
    // session is copied into g_LoginRes.
    g_LoginRes.strToken = data.value("token").toString().toStdString();
    g_LoginRes.strRefreshToken = data.value("refreshToken").toString().toStdString();
    g_LoginRes.strAccessToken = data.value("accessToken").toString().toStdString();
    g_LoginRes.strTrustAccessToken = data.value("trustAccessToken").toString().toStdString();
    g_LoginRes.strSecretKey = data.value("secretKey").toString().toStdString();
    QVERIFY(!g_LoginRes.strToken.empty() && !g_LoginRes.strRefreshToken.empty());
    for (const char *pszKey : {"token", "refreshToken", "accessToken", "trustAccessToken", "secretKey"})
        m_secrets << data.value(pszKey).toString();

    // Takes the latest doLogin form. In it the password must be the single MD5 of kPassword, sign
    // may be any lowercase hex, and captcha must be empty.
    const QJsonObject form = m_cloud.requests("/openauth/doLogin").last().toObject();
    const QRegularExpression expected(
        QStringLiteral("^account=13800000001&password=%1&client_id=7a1e5f60d2b84c9e81f3a6d0c47e2b95"
                       "&from=d6305529073360582043&r=123&redirect_uri=default&response_type=code"
                       "&returnUrl=default&scope=basic&sign=[0-9a-f]*&state=123&captcha=$")
            .arg(QString::fromStdString(GetMD5String(kPassword))));
    QVERIFY2(expected.match(form.value("body").toString()).hasMatch(), qPrintable(form.value("body").toString()));
    const QJsonObject codeLogin = m_cloud.requests("/api/user/openauth/code/login").last().toObject();
    // The code login that follows the form must declare client type 4, as the cloud JSON rows do.
    QCOMPARE(codeLogin.value("json").toObject().value("clientType").toInt(), 4);
}

void TestMonitorRestDevCloud::initTestCase()
{
    // Idle connections are closed after a second, as servers do after a while.
    QVERIFY2(m_cloud.start({QStringLiteral("--keepalive"), QStringLiteral("1")}), qPrintable(m_cloud.lastError()));
    // Must be set before SignIn and before any client is built, because every REST path in the
    // tests is taken relative to this base URL.
    g_strServerUrl = m_cloud.baseUrl().toStdString();
    SignIn();
}

void TestMonitorRestDevCloud::init()
{
    // Clears the failure rules a previous function armed but did not use, and the request log that
    // Count and OnlyRequest read.
    m_cloud.control(QStringLiteral("fail/clear"));
    m_cloud.control(QStringLiteral("requests/clear"));
    // A new client per function keeps timeouts, the refresh guard and pending requests from
    // carrying over.
    m_pClient = NewClient();
    m_logBase.clear();
    ::LogText(QMap<QString, qint64>(), &m_logBase);
}

void TestMonitorRestDevCloud::requestForms_data()
{
    QTest::addColumn<Trigger>("trigger");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("body");         // exact; %REFRESH%, %TOKEN% and %MAC% filled in
    QTest::addColumn<QString>("contentType");  // empty: none
    QTest::addColumn<QString>("authorization"); // empty: none; %TOKEN% the session's
    QTest::addColumn<bool>("userType");

    const QString json = QStringLiteral("application/json");
    const QString form = QStringLiteral("application/x-www-form-urlencoded");
    // %TOKEN% is replaced in requestForms with the session token from g_LoginRes.
    const QString bearer = QStringLiteral("Bearer %TOKEN%");
    const QString oaIds = QStringLiteral("client_id=7a1e5f60d2b84c9e81f3a6d0c47e2b95&from=d6305529073360582043");

    QTest::newRow("message-push switch set")
        << Trigger([](CHttpClient &c) { c.HttpSetMsgFreeStatus(1); }) << "POST" << "/api/msg/user/free/update" << ""
        << R"({"clientType":4,"isFree":1})" << json << bearer << true;
    QTest::newRow("message-push switch read")
        << Trigger([](CHttpClient &c) { c.HttpGetMsgFreeStatus(); }) << "POST" << "/api/msg/user/free/info" << ""
        << R"({"clientType":4})" << json << bearer << true;
    QTest::newRow("permissions")
        << Trigger([](CHttpClient &c) { c.HttpGetUserPermission(); }) << "POST" << "/api/user/member/app/menu/info"
        << "" << R"({"appId":1,"clientType":4})" << json << bearer << true;
    QTest::newRow("unread alarms")
        << Trigger([](CHttpClient &c) { c.HttpGetNotReadMsg(); }) << "POST" << "/api/msg/list" << ""
        << R"({"clientType":4,"isRead":0,"pageNo":1,"pageSize":30})" << json << bearer << true;
    // The refresh carries its refresh token in the body and sends no Authorization header.
    QTest::newRow("token refresh")
        << Trigger([](CHttpClient &c) { c.RefreshToken(); }) << "POST" << "/api/user/app/refresh/token" << ""
        << R"({"clientType":4,"refreshToken":"%REFRESH%"})" << json << "" << true;
    QTest::newRow("app login")
        << Trigger([](CHttpClient &c) { c.HttpAppLogin("13800000001", "pw", "1234"); }) << "POST"
        << "/api/user/app/login" << ""
        << QStringLiteral(R"({"clientType":4,"code":"1234","loginName":"13800000001","password":"%1"})")
               .arg(DoubleMd5("pw"))
        << json << "" << true;
    // Uses the token it is given, not the session's, as its Bearer.
    QTest::newRow("member info")
        << Trigger([](CHttpClient &c) { c.HttpGetMemberInfo("given-token"); }) << "GET"
        << "/api/user/member/info/app" << "" << "" << json << "Bearer given-token" << true;
    QTest::newRow("captcha from the cloud")
        << Trigger([](CHttpClient &c) { c.HttpGetAouth(QString()); }) << "POST" << "/api/user/auth/code" << "" << ""
        << json << "" << true;
    // Open-auth captcha: a GET with indexcode in the query, and no content type, Authorization or
    // userType header.
    QTest::newRow("captcha from open-auth")
        << Trigger([](CHttpClient &c) { c.HttpGetAouth("idx1"); }) << "GET" << "/openauth/captcha"
        << "indexcode=idx1" << "" << "" << "" << false;
    QTest::newRow("alarm picture")
        << Trigger([this](CHttpClient &c) { c.HttpGetAlarmPic(m_cloud.baseUrl() + "/media/logo101.png"); }) << "GET"
        << "/media/logo101.png" << "" << "" << "" << "" << false;
    QTest::newRow("password change")
        << Trigger([](CHttpClient &c) { c.HttpChangePsw("old", "new"); }) << "POST"
        << "/api/user/modify/ent/password" << ""
        << QStringLiteral(R"({"clientType":4,"newPassword":"%1","password":"%2"})")
               .arg(DoubleMd5("new"), DoubleMd5("old"))
        << json << bearer << true;
    QTest::newRow("version list")
        << Trigger([this](CHttpClient &c) { c.HttpGetVersionList("1.0.1", m_cloud.baseUrl()); }) << "POST"
        << "/api/operation/ver/upgrade/pc/get" << "" << R"({"clientType":4,"ver":"1.0.1"})" << json << "" << true;
    QTest::newRow("account check, cloud")
        << Trigger([](CHttpClient &c) { c.HttpCheckAccountExist("138", false); }) << "POST"
        << "/api/user/auth/exist/name" << "" << R"({"clientType":4,"loginName":"138"})" << json << "" << true;
    // Form values are percent-encoded: "a&t=9 b+" becomes a%26t%3D9%20b%2B, with the space sent as
    // %20 and the plus sign as %2B, and t=2 is appended.
    QTest::newRow("account check, open-auth, encoded")
        << Trigger([](CHttpClient &c) { c.HttpCheckAccountExist("a&t=9 b+", true); }) << "POST" << "/openauth/chk"
        << "" << "v=a%26t%3D9%20b%2B&t=2" << form << "" << false;
    QTest::newRow("retrieval code, open-auth")
        << Trigger([](CHttpClient &c) { c.HttpGetPhoneAouth("138", true); }) << "POST" << "/openauth/user/reset/sms"
        << "" << oaIds + "&account=138" << form << "" << false;
    QTest::newRow("retrieval code, cloud")
        << Trigger([](CHttpClient &c) { c.HttpGetPhoneAouth("138", false); }) << "POST" << "/api/user/auth/find/code"
        << "" << R"({"clientType":4,"loginName":"138"})" << json << "" << true;
    QTest::newRow("retrieval check, open-auth")
        << Trigger([](CHttpClient &c) { c.HttpCheckPhoneAouth("9&9", "id1", "138", true); }) << "POST"
        << "/openauth/user/reset/chk" << "" << oaIds + "&account=138&smsCode=9%269" << form << "" << false;
    // On the cloud the id and code go into JSON, and the account passed in is not sent.
    QTest::newRow("retrieval check, cloud")
        << Trigger([](CHttpClient &c) { c.HttpCheckPhoneAouth("999", "id1", "138", false); }) << "POST"
        << "/api/user/auth/find/check" << "" << R"({"clientType":4,"id":"id1","validateCode":"999"})" << json << ""
        << true;
    QTest::newRow("password reset, open-auth")
        << Trigger([](CHttpClient &c) { c.HttpFindModifyPwd("id1", "new", "999", "138", true); }) << "POST"
        << "/openauth/user/reset/submit" << ""
        << QStringLiteral("from=d6305529073360582043&account=138&password=%1&smsCode=999")
               .arg(QString::fromStdString(GetMD5String("new")))
        << form << "" << false;
    QTest::newRow("password reset, cloud")
        << Trigger([](CHttpClient &c) { c.HttpFindModifyPwd("id1", "new", "999", "138", false); }) << "POST"
        << "/api/user/auth/find/modify" << ""
        << QStringLiteral(R"({"clientType":4,"id":"id1","password":"%1","validateCode":"999"})").arg(DoubleMd5("new"))
        << json << "" << true;
    QTest::newRow("first-login password change")
        << Trigger([](CHttpClient &c) { c.HttpFirstResetChangePwd("id1", "a", "b"); }) << "POST"
        << "/api/user/auth/password/first/modify" << ""
        << QStringLiteral(R"({"clientType":4,"id":"id1","newPassword":"%1","password":"%2"})")
               .arg(DoubleMd5("b"), DoubleMd5("a"))
        << json << "" << true;
    QTest::newRow("phone-change code")
        << Trigger([](CHttpClient &c) { c.HttpGetPhoneAouthForChangePhone("id1", "139"); }) << "POST"
        << "/api/user/auth/mobile/sendcode" << "" << R"({"clientType":4,"id":"id1","mobile":"139"})" << json << ""
        << true;
    // The two empty arguments produce no keys in the JSON, so only id, oldMobile and oldMobileCode
    // appear.
    QTest::newRow("phone-change check, empty values left out")
        << Trigger([](CHttpClient &c) { c.HttpCheckPhoneAouthForChangePhone("id1", "138", "1", "", ""); }) << "POST"
        << "/api/user/auth/mobile/checkcode" << ""
        << R"({"clientType":4,"id":"id1","oldMobile":"138","oldMobileCode":"1"})" << json << "" << true;
    QTest::newRow("nickname")
        << Trigger([](CHttpClient &c) { c.HttpChangeNickName("3101", QStringLiteral("林晓")); }) << "POST"
        << "/api/user/member/modify/oneself" << "" << R"({"clientType":4,"sysOrgId":"3101","userName":"林晓"})"
        << json << bearer << true;
    // %MAC% matches either nothing or six lowercase hex pairs separated by colons, followed by the
    // literal QvClient, in a form body with a Bearer header.
    QTest::newRow("push server")
        << Trigger([](CHttpClient &c) { c.HttpGetPushedMsgUrl(); }) << "POST" << "/api/message/push/server/info"
        << "" << "macAddress=%MAC%QvClient&accessToken=%TOKEN%" << form << bearer << true;
}

void TestMonitorRestDevCloud::requestForms()
{
    QFETCH(Trigger, trigger);
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(QString, query);
    QFETCH(QString, body);
    QFETCH(QString, contentType);
    QFETCH(QString, authorization);
    QFETCH(bool, userType);

    const QString strToken = QString::fromStdString(g_LoginRes.strToken);
    // Escapes the whole expected text so that it matches literally, and then swaps in the
    // placeholders. hole escapes each placeholder the same way, so the replace finds it inside the
    // escaped text. For example, "%MAC%QvClient" matches both "QvClient" and
    // "0a:1b:2c:3d:4e:5fQvClient".
    auto fill = [&](const QString &str) {
        auto hole = [](const char *psz) { return QRegularExpression::escape(QLatin1String(psz)); };
        return QRegularExpression::escape(str)
            .replace(hole("%REFRESH%"), QRegularExpression::escape(QString::fromStdString(g_LoginRes.strRefreshToken)))
            .replace(hole("%TOKEN%"), QRegularExpression::escape(strToken))
            .replace(hole("%MAC%"), QStringLiteral("([0-9a-f]{2}(:[0-9a-f]{2}){5})?"));
    };
    const QRegularExpression bodyRx(QStringLiteral("^") + fill(body) + QStringLiteral("$"));
    // An empty authorization column gives ^$, which only an absent or empty Authorization header
    // matches.
    const QRegularExpression authRx(QStringLiteral("^") + fill(authorization) + QStringLiteral("$"));

    // Created before the call, so a refresh reply that comes while OnlyRequest is polling is still
    // counted.
    QSignalSpy tokenSpy(m_pClient.get(), &CHttpClient::sigUpdatemToken);
    trigger(*m_pClient);
    const QJsonObject entry = OnlyRequest(path);
    QVERIFY(!entry.isEmpty());
    QCOMPARE(entry.value("method").toString(), method);
    QCOMPARE(entry.value("query").toString(), query);
    QVERIFY2(bodyRx.match(entry.value("body").toString()).hasMatch(), qPrintable(entry.value("body").toString()));
    QCOMPARE(Header(entry, "Content-Type"), contentType);
    QVERIFY2(authRx.match(Header(entry, "Authorization")).hasMatch(), qPrintable(Header(entry, "Authorization")));
    // The userType header must be "enterprise" on cloud rows and must be absent on open-auth,
    // picture and captcha rows.
    QCOMPARE(Header(entry, "userType"), userType ? QStringLiteral("enterprise") : QString());
    if (method == QLatin1String("GET")) {
        // No body announced and no connection of its own asked for: the
        // network stack's keep-alive.
        QStringList sent;
        // rawHeaders holds [name, value] pairs as sent, so the checks below see the exact header
        // text.
        for (const QJsonValue &h : entry.value("rawHeaders").toArray())
            sent << h.toArray().at(0).toString() + QStringLiteral(": ") + h.toArray().at(1).toString();
        QVERIFY2(!sent.join('\n').contains(QStringLiteral("Content-Length"), Qt::CaseInsensitive), qPrintable(sent.join('\n')));
        QVERIFY2(sent.contains(QStringLiteral("Connection: Keep-Alive")), qPrintable(sent.join('\n')));
    }

    // The unread list triggers a permission request, which is waited for here so that it lands
    // within this row rather than the next.
    if (path == QLatin1String("/api/msg/list")) // the unread list is followed by a permission request
        QTRY_COMPARE_WITH_TIMEOUT(Count("/api/user/member/app/menu/info"), 1, 20000);
    if (path == QLatin1String("/api/user/app/refresh/token")) { // keep the session's new tokens
        // The signal may already have fired during OnlyRequest's qWait, and wait() only catches a
        // new emission, so the count is checked first.
        QVERIFY(tokenSpy.count() == 1 || tokenSpy.wait(20000));
        // The refresh rotated the session, so the new token pair is recorded as secrets too.
        m_secrets << QString::fromStdString(g_LoginRes.strToken) << QString::fromStdString(g_LoginRes.strRefreshToken);
    }
}

void TestMonitorRestDevCloud::statisticsUpload()
{
    m_pClient->HttpUpLoadDcLog("page=a&type=1&st=5", "saas_pcclient_pagflow"); // no URL yet: dropped
    // The second argument of HttpUpLoadDcLog is appended after systemName=, as the query checked
    // below shows.
    m_pClient->SetDcLogUrl(m_cloud.dcLogUrl() + "/statistics.do?systemName=");
    m_pClient->HttpUpLoadDcLog("page=a&type=1&st=5", "saas_pcclient_pagflow"); // no common fields: dropped
    // These common fields are placed in front of the page fields, joined by '&'.
    m_pClient->SetCmDclogUrl("Ver=1.0.1&PlatAddr=x&uid=1&OS=debian12x86_64&MacId=m");
    m_pClient->HttpUpLoadDcLog("page=Main_a b&type=1&st=5", "saas_pcclient_pagflow");

    const QJsonObject entry = OnlyRequest("/dclog/statistics.do");
    QVERIFY(!entry.isEmpty());
    QCOMPARE(entry.value("query").toString(), QStringLiteral("systemName=saas_pcclient_pagflow"));
    // The body is sent without encoding: the space in "Main_a b" arrives as is.
    QCOMPARE(entry.value("body").toString(),
             QStringLiteral("Ver=1.0.1&PlatAddr=x&uid=1&OS=debian12x86_64&MacId=m&page=Main_a b&type=1&st=5"));
    QCOMPARE(Header(entry, "Content-Type"), QStringLiteral("application/x-www-form-urlencoded"));
    QCOMPARE(Header(entry, "userType"), QString());
    // A successful upload is also logged.
    QTRY_VERIFY_WITH_TIMEOUT(LogText().contains("Upload Dclog Success"), 20000);
}

void TestMonitorRestDevCloud::msgFreeRoundTrip()
{
    CJsonParse parser;
    // Setting 1 and then 0 shows that the read-back follows the switch rather than a fixed
    // default.
    for (int nFree : {1, 0}) {
        // The spies are made inside the loop, so first() is this round's reply.
        QSignalSpy setSpy(m_pClient.get(), &CHttpClient::SetMsgFreeStatusSignal);
        m_pClient->HttpSetMsgFreeStatus(nFree);
        QVERIFY(setSpy.wait(20000));
        QVERIFY(parser.ParseSetMsgFreeResult(setSpy.first().first().toString().toStdString()));

        QSignalSpy getSpy(m_pClient.get(), &CHttpClient::GetMsgFreeStatusSignal);
        m_pClient->HttpGetMsgFreeStatus();
        QVERIFY(getSpy.wait(20000));
        // -1 matches neither value that is set, so an unfilled result fails the comparison.
        int nRead = -1;
        QVERIFY(parser.ParseGetMsgFreeResult(getSpy.first().first().toString().toStdString(), &nRead));
        QCOMPARE(nRead, nFree);
    }
}

void TestMonitorRestDevCloud::permissionsAndUnread()
{
    // A stale entry shows that the reply replaces the map: afterwards exactly the four ids from
    // the cloud are present and 77 is gone.
    g_mapPermission.clear();
    g_mapPermission[77] = PermissionInfo{77, "stale", 1};
    m_pClient->SetUnReadMarkTime(6000); // well after the reply, even on a busy machine

    QSignalSpy permSpy(m_pClient.get(), &CHttpClient::GetUserPermissionSignal);
    QSignalSpy unreadSpy(m_pClient.get(), &CHttpClient::sigGetUnReadMsgNum);
    m_pClient->HttpGetNotReadMsg();

    QTRY_COMPARE_WITH_TIMEOUT(permSpy.count(), 1, 20000);
    // The map held only the stale entry when the reply came.
    QCOMPARE(permSpy.first().at(1).toInt(), 1); // entries before the reply was applied
    QCOMPARE(int(g_mapPermission.size()), 4);
    for (int nId : {1, 8, 9, 24})
        QVERIFY(g_mapPermission.count(nId) == 1 && g_mapPermission[nId].id == nId);
    QCOMPARE(QString::fromStdString(g_mapPermission[9].name), QStringLiteral("告警消息"));

    QTRY_COMPARE_WITH_TIMEOUT(unreadSpy.count(), 1, 20000);
    const QJsonObject reply = QJsonDocument::fromJson(unreadSpy.first().at(0).toByteArray()).object();
    QCOMPARE(reply.value("code").toString(), QStringLiteral("200"));
    QVERIFY(reply.value("data").isArray());
    // The first unread signal carries the reply and 0. A second emission, from the 6000 ms mark,
    // carries an empty array and -1.
    QCOMPARE(unreadSpy.first().at(1).toInt(), 0);

    // The mark follows whatever the reply did.
    QTRY_COMPARE_WITH_TIMEOUT(unreadSpy.count(), 2, 20000);
    QVERIFY(unreadSpy.at(1).at(0).toByteArray().isEmpty());
    QCOMPARE(unreadSpy.at(1).at(1).toInt(), -1);

    // A failed permission reply is still signalled and leaves the map alone.
    m_cloud.failNext("/api/user/member/app/menu/info", "body", 1, {{"body", QJsonObject{{"code", "500"}}}});
    m_pClient->HttpGetUserPermission();
    QTRY_COMPARE_WITH_TIMEOUT(permSpy.count(), 2, 20000);
    QCOMPARE(permSpy.at(1).at(1).toInt(), 4);
    QCOMPARE(int(g_mapPermission.size()), 4);
}

void TestMonitorRestDevCloud::refreshOn401()
{
    const QString strOldRefresh = QString::fromStdString(g_LoginRes.strRefreshToken);
    QSignalSpy tokenSpy(m_pClient.get(), &CHttpClient::sigUpdatemToken);
    QSignalSpy freeSpy(m_pClient.get(), &CHttpClient::GetMsgFreeStatusSignal);
    // Only the first read gets a 401, which makes the client refresh the session.
    m_cloud.failNext("/api/msg/user/free/info", "401");
    m_pClient->HttpGetMsgFreeStatus();

    QVERIFY(tokenSpy.wait(20000));
    const QJsonObject refresh = OnlyRequest("/api/user/app/refresh/token");
    QVERIFY(!refresh.isEmpty());
    // The refresh sends the refresh token from before the 401, with no Authorization header.
    QCOMPARE(refresh.value("json").toObject().value("refreshToken").toString(), strOldRefresh);
    QCOMPARE(Header(refresh, "Authorization"), QString());

    // The signal carries what the cloud now holds, and so does the session.
    const QList<QVariant> args = tokenSpy.first();
    QCOMPARE(args.at(0).toString(), QString::fromStdString(g_LoginRes.strToken));
    QCOMPARE(args.at(1).toString(), QString::fromStdString(g_LoginRes.strRefreshToken));
    QCOMPARE(args.at(2).toString(), QString::fromStdString(g_LoginRes.strAccessToken));
    QCOMPARE(args.at(3).toString(), QString::fromStdString(g_LoginRes.strTrustAccessToken));
    QVERIFY(args.at(1).toString() != strOldRefresh);
    bool bKnown = false;
    // The cloud's session list must pair the new token with the new refresh token. If the token
    // appears more than once, the last match decides.
    for (const QJsonValue &v : m_cloud.sessions()) {
        if (v.toObject().value("token").toString() == args.at(0).toString())
            bKnown = v.toObject().value("refreshToken").toString() == args.at(1).toString();
    }
    QVERIFY(bKnown);
    m_secrets << args.at(0).toString() << args.at(1).toString() << args.at(2).toString() << args.at(3).toString();

    // The refresh re-reads the switch; the 401-ed read itself got no answer.
    QVERIFY(freeSpy.count() == 1 || freeSpy.wait(20000));
    QCOMPARE(freeSpy.count(), 1);
    // ifRefreshEnd reads true while a refresh is outstanding and false once it has ended, as
    // refreshReplies shows.
    QVERIFY(!m_pClient->ifRefreshEnd());
}

void TestMonitorRestDevCloud::unauthorized_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QJsonObject>("extra");
    QTest::addColumn<bool>("guardPassed");
    QTest::addColumn<bool>("refresh");
    QTest::addColumn<QString>("anotherLogin"); // empty: not emitted

    // mode picks the cloud's failure kind, extra adds its options, and guardPassed decides whether
    // the client's refresh time lies outside the 60-second guard.
    QTest::newRow("401, code as text") << "401" << QJsonObject() << true << true << QString();
    QTest::newRow("401 without body")
        << "status" << QJsonObject{{"status", 401}, {"body", ""}} << true << true << QString();
    // A kick sends no refresh and emits sigAnotherLogin with the cloud's message, or with the
    // client's own text when the body has no msg.
    QTest::newRow("kicked") << "kicked" << QJsonObject() << true << false
                            << QStringLiteral("您的账号已在其他设备登录");
    QTest::newRow("kicked without msg")
        << "status" << QJsonObject{{"status", 401}, {"body", QJsonObject{{"code", 401}}}} << true << false
        << QStringLiteral("您的账户在其他地方登陆客户端");
    // Inside the guard, neither a 401 nor a kick leads to a refresh or a sigAnotherLogin.
    QTest::newRow("401 within the guard") << "401" << QJsonObject() << false << false << QString();
    QTest::newRow("kicked within the guard") << "kicked" << QJsonObject() << false << false << QString();
}

void TestMonitorRestDevCloud::unauthorized()
{
    QFETCH(QString, mode);
    QFETCH(QJsonObject, extra);
    QFETCH(bool, guardPassed);
    QFETCH(bool, refresh);
    QFETCH(QString, anotherLogin);

    const LoginRes saved = g_LoginRes;
    // 61 s back lies just outside the 60-second guard and 59 s back just inside it.
    const QDateTime dtStart = guardPassed ? QDateTime::currentDateTime().addSecs(-61)
                                          : QDateTime::currentDateTime().addSecs(-59);
    m_pClient->SetRefreshTime(dtStart);
    // The baseline counts both log markers: a handled 401 writes "Http Service Error", and one
    // inside the guard writes "nDif:".
    const int nLogErrors = LogText().count("Http Service Error") + LogText().count("nDif:");
    QSignalSpy anotherSpy(m_pClient.get(), &CHttpClient::sigAnotherLogin);
    QSignalSpy tokenSpy(m_pClient.get(), &CHttpClient::sigUpdatemToken);
    QSignalSpy permSpy(m_pClient.get(), &CHttpClient::GetUserPermissionSignal);

    QVERIFY(m_cloud.failNext("/api/user/member/app/menu/info", mode, 1, extra));
    m_pClient->HttpGetUserPermission();
    QTRY_VERIFY_WITH_TIMEOUT(LogText().count("Http Service Error") + LogText().count("nDif:") > nLogErrors, 20000);

    // The 401-ed permission request is never reported as a result.
    QCOMPARE(permSpy.count(), 0);
    // The refresh time moves only when a refresh went out, so it stays at dtStart on every other
    // row.
    QCOMPARE(m_pClient->GetRefreshTime() != dtStart, refresh);
    QCOMPARE(anotherSpy.count(), anotherLogin.isEmpty() ? 0 : 1);
    if (!anotherLogin.isEmpty())
        QCOMPARE(anotherSpy.first().first().toString(), anotherLogin);
    if (refresh) {
        // The refresh goes out before the 401 is logged, so its answer may
        // already be in while the log is read.
        QVERIFY(tokenSpy.count() == 1 || tokenSpy.wait(20000));
        m_secrets << QString::fromStdString(g_LoginRes.strToken)
                  << QString::fromStdString(g_LoginRes.strRefreshToken);
    } else {
        // Without a refresh, the session token must be unchanged.
        QCOMPARE(g_LoginRes.strToken, saved.strToken);
    }
    if (!guardPassed)
        QVERIFY(LogText().contains("nDif:"));
}

void TestMonitorRestDevCloud::unauthorizedElsewhereIgnored()
{
    // Same cloud, but not under the REST base URL the session belongs to.
    const QDateTime dtStart = m_pClient->GetRefreshTime();
    QSignalSpy picSpy(m_pClient.get(), &CHttpClient::GetAlarmPicSignal);
    // A kick on the picture path, which lies outside the session's REST base URL.
    QVERIFY(m_cloud.failNext("/media/logo101.png", "kicked"));
    const int nErrors = LogText().count("Http Service Error");
    m_pClient->HttpGetAlarmPic(QStringLiteral("https://localhost:%1/media/logo101.png").arg(m_cloud.port()));
    QTRY_VERIFY_WITH_TIMEOUT(LogText().count("Http Service Error") > nErrors, 20000);
    // The failure is only logged: the refresh time is unchanged, no picture signal is emitted and
    // no refresh request is sent.
    QCOMPARE(m_pClient->GetRefreshTime(), dtStart);
    QCOMPARE(picSpy.count(), 0);
    QCOMPARE(Count("/api/user/app/refresh/token"), 0);
}

void TestMonitorRestDevCloud::two401sOneRefresh()
{
    QSignalSpy tokenSpy(m_pClient.get(), &CHttpClient::sigUpdatemToken);
    // Both back-to-back reads get a 401, and together they must cause a single refresh.
    QVERIFY(m_cloud.failNext("/api/msg/user/free/info", "401", 2));
    m_pClient->HttpGetMsgFreeStatus();
    m_pClient->HttpGetMsgFreeStatus();
    QVERIFY(tokenSpy.wait(20000));
    // Either marker shows that the second 401 was handled: the log says a refresh is still
    // pending, or the re-read after the refresh arrived as the third request.
    QTRY_VERIFY_WITH_TIMEOUT(LogText().contains("RefreshToken un end") || Count("/api/msg/user/free/info") >= 3,
                             20000);
    QCOMPARE(Count("/api/user/app/refresh/token"), 1);
    m_secrets << QString::fromStdString(g_LoginRes.strToken) << QString::fromStdString(g_LoginRes.strRefreshToken);
}

void TestMonitorRestDevCloud::refreshReplies_data()
{
    QTest::addColumn<QJsonObject>("reply");
    QTest::addColumn<bool>("updated");
    QTest::addColumn<bool>("logOut");

    // Fake tokens: the cloud does not know them, which is why refreshReplies restores the saved
    // session at its end.
    const QJsonObject data{{"id", 5}, {"token", "t-10013"}, {"refreshToken", "r-10013"}, {"accessToken", "a-10013"},
                           {"trustAccessToken", "ta-10013"}, {"appKey", "k"}, {"userType", 1}, {"secretKey", "s"}};
    // Besides 200, the codes 10013 and 50011 also update the session.
    QTest::newRow("10013 counts as success") << QJsonObject{{"code", "10013"}, {"data", data}} << true << false;
    QTest::newRow("50011 counts as success") << QJsonObject{{"code", "50011"}, {"data", data}} << true << false;
    QTest::newRow("20027 logs out") << QJsonObject{{"code", "20027"}, {"msg", "y"}} << false << true;
    QTest::newRow("other code") << QJsonObject{{"code", "500"}, {"msg", "x"}} << false << false;
    // A 200 without usable tokens leaves g_LoginRes as it was and emits no update.
    QTest::newRow("200 without data keeps the session") << QJsonObject{{"code", "200"}} << false << false;
    QTest::newRow("200 with empty tokens keeps the session")
        << QJsonObject{{"code", "200"}, {"data", QJsonObject{{"token", ""}, {"refreshToken", ""}}}} << false << false;
}

void TestMonitorRestDevCloud::refreshReplies()
{
    QFETCH(QJsonObject, reply);
    QFETCH(bool, updated);
    QFETCH(bool, logOut);

    const LoginRes saved = g_LoginRes;
    QSignalSpy tokenSpy(m_pClient.get(), &CHttpClient::sigUpdatemToken);
    QSignalSpy logOutSpy(m_pClient.get(), &CHttpClient::GetLogOutSignal);
    // The refresh path is answered with this body instead of a real refresh, once.
    QVERIFY(m_cloud.failNext("/api/user/app/refresh/token", "body", 1, {{"body", reply}}));
    m_pClient->RefreshToken();
    // Right after the call the refresh is outstanding.
    QVERIFY(m_pClient->ifRefreshEnd());
    QTRY_VERIFY_WITH_TIMEOUT(!m_pClient->ifRefreshEnd(), 20000); // the guard ends in every case

    QCOMPARE(tokenSpy.count(), updated ? 1 : 0);
    QCOMPARE(logOutSpy.count(), logOut ? 1 : 0);
    if (updated) {
        QCOMPARE(tokenSpy.first().first().toString(), QStringLiteral("t-10013"));
        QCOMPARE(g_LoginRes.strSecretKey, std::string("s"));
    } else {
        QCOMPARE(g_LoginRes.strToken, saved.strToken);
        QCOMPARE(g_LoginRes.strRefreshToken, saved.strRefreshToken);
        QCOMPARE(g_LoginRes.strSecretKey, saved.strSecretKey);
    }
    // Restores the real session, so that later tests do not send the fake tokens.
    g_LoginRes = saved;
}

void TestMonitorRestDevCloud::refreshNeverAnswered()
{
    // The guard times out after 500 ms, while the cloud holds the reply for 3 s.
    m_pClient->SetRefreshTimeOut(500);
    QSignalSpy tokenSpy(m_pClient.get(), &CHttpClient::sigUpdatemToken);
    QVERIFY(m_cloud.failNext("/api/user/app/refresh/token", "timeout", 1, {{"seconds", 3}}));
    m_pClient->RefreshToken();
    m_pClient->RefreshToken(); // outstanding: not sent again
    // The guard ends by timeout, before the held reply, so no token update is seen.
    QTRY_VERIFY_WITH_TIMEOUT(!m_pClient->ifRefreshEnd(), 20000);
    QCOMPARE(tokenSpy.count(), 0);
    QCOMPARE(Count("/api/user/app/refresh/token"), 1);

    // Long enough for the real refresh that follows to be answered.
    m_pClient->SetRefreshTimeOut(20000);
    m_pClient->RefreshToken(); // the guard has ended: a new refresh goes out
    QVERIFY(tokenSpy.wait(20000));
    QCOMPARE(Count("/api/user/app/refresh/token"), 2);
    // The successful refresh rotated the session's tokens, so the new pair is recorded as secrets.
    m_secrets << QString::fromStdString(g_LoginRes.strToken) << QString::fromStdString(g_LoginRes.strRefreshToken);
}

void TestMonitorRestDevCloud::loginTimeOutThenLateReply()
{
    // 300 ms against a 2 s delay: the timeout fires first and the real reply comes later.
    m_pClient->SetRequestTimeOut(300);
    QSignalSpy spy(m_pClient.get(), &CHttpClient::GetLoginResultSignal);
    QVERIFY(m_cloud.failNext("/openauth/doLogin", "delay", 1, {{"seconds", 2}}));
    m_pClient->HttpEnterpriseLogin("13900000000", "wrong", "");
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 20000);
    QCOMPARE(spy.at(0).first().toString(), QStringLiteral("登录超时"));
    // The unknown account gives the second message once the delayed reply comes.
    QCOMPARE(spy.at(1).first().toString(), QStringLiteral("用户名不存在")); // the late reply is not dropped

    // A login answered with a redirect status means a failed login.
    m_pClient->SetRequestTimeOut(10000);
    // A 302 on the app login with an empty JSON body.
    QVERIFY(m_cloud.failNext("/api/user/app/login", "status", 1, {{"status", 302}, {"body", "{}"}}));
    m_pClient->HttpAppLogin("13800000001", "wrong", "");
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 3, 20000);
    QCOMPARE(spy.at(2).first().toString(), QStringLiteral("登录失败"));
}

void TestMonitorRestDevCloud::guardedRequestNotResent()
{
    // 1 s against a 3 s delay: the timeout signal comes first, and the real answer follows.
    m_pClient->SetRequestTimeOut(1000);
    QSignalSpy spy(m_pClient.get(), &CHttpClient::GetAccountExistResultSignal);
    QVERIFY(m_cloud.failNext("/openauth/chk", "delay", 1, {{"seconds", 3}}));
    m_pClient->HttpCheckAccountExist("13800000001", true);
    m_pClient->HttpCheckAccountExist("13800000001", true); // pending: not sent at all
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 20000);
    // On timeout the result signal carries "Network Error" in place of a reply.
    QCOMPARE(spy.first().first().toString(), QStringLiteral("Network Error"));
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 20000);
    // The delayed reply still arrives as a second signal, with registered set to true for this
    // account.
    QCOMPARE(QJsonDocument::fromJson(spy.at(1).first().toString().toUtf8()).object().value("registered").toBool(),
             true);
    // The cloud got one request, so the call made while the first was pending was never sent.
    QCOMPARE(Count("/openauth/chk"), 1);
}

// A connection that ends without an answer is logged as that failure at
// once, and the request is not sent a second time.
void TestMonitorRestDevCloud::droppedConnection_data()
{
    QTest::addColumn<bool>("abrupt");
    QTest::newRow("TLS close, line left open") << false;
    QTest::newRow("line cut") << true;
}

void TestMonitorRestDevCloud::droppedConnection()
{
    QFETCH(bool, abrupt);
    const QString strFree = QStringLiteral("/api/msg/user/free/info");
    // abrupt chooses between a TLS close that leaves the socket open and a cut line.
    QVERIFY(m_cloud.failNext(strFree, "close", 1, {{"abrupt", abrupt}}));
    QSignalSpy free(m_pClient.get(), &CHttpClient::GetMsgFreeStatusSignal);
    m_pClient->HttpGetMsgFreeStatus();

    QTRY_COMPARE_WITH_TIMEOUT(LogText().count(QStringLiteral("Http Service Error:the connection closed before the answer")),
                              1, 20000);
    // Leaves room for a resend to reach the cloud before the count is taken.
    QTest::qWait(500);
    QCOMPARE(Count(strFree), 1);
    QCOMPARE(free.count(), 0);
}

// An alarm picture is a plain GET: asked again when its connection is cut,
// it is answered after all; under a TLS close that leaves the line open it
// is given up after the request time-out, and the log says so.
void TestMonitorRestDevCloud::droppedPlainGet_data()
{
    QTest::addColumn<bool>("abrupt");
    QTest::newRow("TLS close, line left open") << false;
    QTest::newRow("line cut") << true;
}

void TestMonitorRestDevCloud::droppedPlainGet()
{
    QFETCH(bool, abrupt);
    // The expected log line names this value: "no answer within 1500 ms".
    m_pClient->SetRequestTimeOut(1500);
    const QString strPic = QStringLiteral("/media/logo101.png");
    QVERIFY(m_cloud.failNext(strPic, "close", 1, {{"abrupt", abrupt}}));
    QSignalSpy pic(m_pClient.get(), &CHttpClient::GetAlarmPicSignal);
    m_pClient->HttpGetAlarmPic(m_cloud.baseUrl() + strPic);
    if (abrupt) {
        QVERIFY(pic.wait(20000));
        QCOMPARE(QImage::fromData(pic.first().first().toByteArray()).width(), 96);
        // After the cut, the picture was asked for a second time and the second answer delivered
        // it.
        QCOMPARE(Count(strPic), 2);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(LogText().contains(QStringLiteral("Http Service Error:no answer within 1500 ms")),
                                 20000);
        QCOMPARE(pic.count(), 0);
    }
}

// A POST after a plain GET, when the cloud closes the GET's kept-alive
// connection just as the next request is written on it: the POST goes out
// on a connection of its own, is received once and answered.
void TestMonitorRestDevCloud::postAfterPlainGetOnAClosingConnection_data()
{
    QTest::addColumn<Trigger>("get");
    QTest::addColumn<QString>("path");
    // A SIGNAL() signature string, empty for the row whose only answer is a log line.
    QTest::addColumn<QByteArray>("answer"); // the GET's signal
    // The cloud answers this GET with 404 (nothing in the programs calls it):
    // its answer is the error line.
    QTest::newRow("member info")
        << Trigger([](CHttpClient &c) { c.HttpGetMemberInfo(QString::fromStdString(g_LoginRes.strToken)); })
        << "/api/user/member/info/app" << QByteArray();
    QTest::newRow("captcha") << Trigger([](CHttpClient &c) { c.HttpGetAouth("idx1"); }) << "/openauth/captcha"
                             << QByteArray(SIGNAL(GetAouthSignal(QString, QPixmap)));
    QTest::newRow("alarm picture")
        << Trigger([this](CHttpClient &c) { c.HttpGetAlarmPic(m_cloud.baseUrl() + "/media/logo101.png"); })
        << "/media/logo101.png" << QByteArray(SIGNAL(GetAlarmPicSignal(QByteArray)));
}

void TestMonitorRestDevCloud::postAfterPlainGetOnAClosingConnection()
{
    QFETCH(Trigger, get);
    QFETCH(QString, path);
    QFETCH(QByteArray, answer);
    // The cloud closes the GET's kept-alive connection as the next request is written on it.
    QVERIFY(m_cloud.failNext(path, "idleclose"));
    get(*m_pClient);
    if (answer.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(LogText().contains(path + QStringLiteral(" - server replied: Not Found")), 20000);
    } else {
        // A spy built from the signature string lets each row wait for its own signal.
        QSignalSpy got(m_pClient.get(), answer.constData());
        QVERIFY(got.wait(20000));
    }

    QSignalSpy free(m_pClient.get(), &CHttpClient::GetMsgFreeStatusSignal);
    m_pClient->HttpGetMsgFreeStatus();
    // The POST must be answered despite the closing connection.
    QVERIFY(free.wait(20000));
    QVERIFY2(free.first().first().toString().contains(QStringLiteral("\"code\"")),
             qPrintable(free.first().first().toString()));
    // Received once: the POST went out on a fresh connection and was not resent.
    QCOMPARE(Count(QStringLiteral("/api/msg/user/free/info")), 1);
    QVERIFY2(!LogText().contains(QStringLiteral("closed before the answer")), qPrintable(LogText()));
}

// The request after a pause in which the cloud closed the idle connection
// is answered: no request is sent twice, and none meets a closed connection.
void TestMonitorRestDevCloud::requestAfterIdlePause()
{
    QSignalSpy free(m_pClient.get(), &CHttpClient::GetMsgFreeStatusSignal);
    m_pClient->HttpGetMsgFreeStatus();
    QTRY_COMPARE_WITH_TIMEOUT(free.count(), 1, 20000);
    // Longer than the one-second keep-alive set in initTestCase, so by now the cloud has closed
    // the idle connection.
    QTest::qWait(2000);
    m_pClient->HttpGetMsgFreeStatus();
    QTRY_COMPARE_WITH_TIMEOUT(free.count(), 2, 20000);
    QVERIFY(!LogText().contains(QStringLiteral("Http Service Error")));
}

// An alarm picture address of 200 KB that fails: the log line holds a part
// of it and its size, not all of it.
void TestMonitorRestDevCloud::longAddressLoggedInPart()
{
    // A query of 200000 characters makes the address about 200 KB long.
    const QString strUrl = m_cloud.baseUrl() + QStringLiteral("/media/logo101.png?pad=") + QString(200000, 'a');
    m_pClient->HttpGetAlarmPic(strUrl);
    QTRY_VERIFY_WITH_TIMEOUT(LogText().contains(QStringLiteral("Http Service Error:")), 20000);
    const QStringList lines = LogText().split(QLatin1Char('\n'));
    bool bSeen = false;
    for (const QString &strLine : lines) {
        // Every line of this function's log stays under 2000 characters, and the error line also
        // carries " bytes)".
        QVERIFY2(strLine.size() < 2000, qPrintable(strLine.left(200)));
        if (strLine.contains(QStringLiteral("Http Service Error:"))) {
            bSeen = true;
            QVERIFY2(strLine.contains(QStringLiteral(" bytes)")), qPrintable(strLine));
        }
    }
    QVERIFY(bSeen);
}

void TestMonitorRestDevCloud::alarmPictureRedirects()
{
    QSignalSpy spy(m_pClient.get(), &CHttpClient::GetAlarmPicSignal);
    // The cloud redirects /media/r/ to /media/logo101.png, and each path is asked for once.
    m_pClient->HttpGetAlarmPic(m_cloud.baseUrl() + "/media/r/logo101.png");
    QVERIFY(spy.wait(20000));
    QCOMPARE(Count("/media/r/logo101.png"), 1);
    QCOMPARE(Count("/media/logo101.png"), 1);
    QVERIFY(QImage::fromData(spy.first().first().toByteArray()).width() == 96);

    // A peer that redirects forever gets the first request and ten more.
    RedirectLoop loop;
    QVERIFY(loop.listen(QHostAddress::LocalHost));
    m_pClient->HttpGetAlarmPic(QStringLiteral("http://127.0.0.1:%1/loop/0").arg(loop.serverPort()));
    QTRY_VERIFY_WITH_TIMEOUT(LogText().contains("too many redirections"), 20000);
    QCOMPARE(loop.requests(), 11);
    QCOMPARE(spy.count(), 1);

    // Asked for over https, never continued over plain http.
    RedirectLoop plain;
    QVERIFY(plain.listen(QHostAddress::LocalHost));
    // The https cloud answers 302 with a plain-http Location on the second loop.
    QVERIFY(m_cloud.failNext("/media/down.png", "status", 1,
                             {{"status", 302}, {"body", ""},
                              {"headers", QJsonObject{{"Location", QStringLiteral("http://127.0.0.1:%1/loop/0")
                                                                       .arg(plain.serverPort())}}}}));
    m_pClient->HttpGetAlarmPic(m_cloud.baseUrl() + "/media/down.png");
    QTRY_VERIFY_WITH_TIMEOUT(LogText().contains("redirection to scheme http refused"), 20000);
    // Leaves time for a stray request to reach the plain server before it is counted.
    QTest::qWait(300);
    QCOMPARE(plain.requests(), 0);
    QCOMPARE(spy.count(), 1);
}

void TestMonitorRestDevCloud::captchaPicture()
{
    QSignalSpy spy(m_pClient.get(), &CHttpClient::GetAouthSignal);
    // The account is passed as the index code, and the cloud is then asked for the captcha it made
    // for that code.
    m_pClient->HttpGetAouth(QString::fromLatin1(kAccount));
    QVERIFY(spy.wait(20000));
    const QPixmap pixmap = spy.first().at(1).value<QPixmap>();
    QVERIFY(!pixmap.isNull());
    const QJsonObject answer = m_cloud.control("captcha", {{"indexcode", QString::fromLatin1(kAccount)}});
    QVERIFY(!answer.value("text").toString().isEmpty()); // the cloud made the captcha this picture shows
}

void TestMonitorRestDevCloud::noSecretInLog()
{
    // The password, its MD5 and the secret key join the tokens collected during the run.
    m_secrets << QString::fromLatin1(kPassword) << QString::fromStdString(GetMD5String(kPassword))
              << QString::fromStdString(g_LoginRes.strSecretKey);
    // Reads the whole log, from offset 0, not only this function's part.
    const QString strLog = ::LogText();
    QVERIFY(!strLog.isEmpty());
    for (const QString &strSecret : qAsConst(m_secrets)) {
        // Values shorter than six characters are skipped, so an empty or very short value cannot
        // match the log by chance.
        if (strSecret.size() >= 6)
            QVERIFY2(!strLog.contains(strSecret), "a secret reached the log");
    }
}

// The moc include below is needed because the Q_OBJECT test class is declared in this .cpp file.
QTEST_MAIN(TestMonitorRestDevCloud)
#include "tst_devcloud.moc"
