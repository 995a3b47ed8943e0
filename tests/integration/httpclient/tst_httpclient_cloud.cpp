// The REST client against the development cloud: what goes on the wire,
// time-outs and late replies, HTTP 401, the account-login chain, statistics
// records and pictures.

#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "CloudClientFixture.h"
#include "PlainListener.h"
#include "Scribo.h"
#include "libGetMachsig.h"

#include <QDir>
#include <QFile>

#include <QHostInfo>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTextCodec>
#include <QtTest>

namespace {

// The demo account. signIn and most login-chain rows use it, and the wire rows expect it verbatim
// in the mobile, account and indexcode fields.
const QString kAccount = QStringLiteral("13800000001");
// The plain password handed to the client. No wire row expects it in a body, and
// secretsNeverLogged requires that it appear in no log file.
const QString kPassword = QStringLiteral("Velorn2026");
// The value the wire rows expect in every form field named password when the client was given
// kPassword. The client must therefore send this value, never the plain one, and it is also
// searched for in the logs.
const QString kPasswordMd5 = QStringLiteral("039649f99022a53d33ee556a67f9291d");
// The common statistics fields installed with setCmDclogUrl. The statistics row expects the body
// to be exactly this string, then an ampersand, then the record. statisticsNeedCommonFields shows
// that nothing is sent while these fields are unset.
const QString kCommon = QStringLiteral("Ver=1.2.0&PlatAddr=https://127.0.0.1&uid=10001&OS=debian12x86_64&MacId=AA:BB");

// The machine signature that the client is expected to put in sign= fields. It is computed here
// the same way, so the rows compare against the real value of the host that runs the test.
QString machsig()
{
    // The buffer is zero-filled, so the string read back by fromUtf8 ends at the first byte
    // HD_GetMachsig did not write.
    char buf[HD_MACHSIG_LEN] = {0};
    HD_GetMachsig(buf);
    return QString::fromUtf8(buf);
}

// Reads one header of a recorded request from its "headers" object, matching the name in any case.
// An empty string comes back when the header is absent, so a comparison against a "Bearer ..."
// value then fails instead of throwing.
QString headerOf(const QJsonObject &request, const QString &name)
{
    const QJsonObject headers = request.value(QStringLiteral("headers")).toObject();
    // This is a linear scan rather than value(), because QJsonObject keys are case-sensitive and
    // the client spells authorization differently per request family.
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.value().toString();
    }
    return QString();
}

// Parses a literal JSON object for the extras given to failNext. Text that does not parse yields
// an empty object, so an armed failure would then get no extra at all.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

} // namespace

// A data-driven Qt test. initTestCase runs once, while init and cleanup wrap every test function
// and every data row. One fixture, and so one cloud process, serves the whole program, which is
// why the state is reset between rows.
class TestHttpClientCloud : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before any test. The locale codec is set to UTF-8 so that toLocal8Bit in the
    // failure-text comparisons gives the same bytes on any host locale.
    void initTestCase()
    {
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
        // If the cloud cannot be started or Config.ini cannot be written, initTestCase fails, and
        // Qt Test then runs none of the test functions.
        QVERIFY(m_fx.start());
    }

    // Runs before each test function and each data row. The exact request counts that the tests
    // compare only hold if the cloud's reset succeeds, so that nothing recorded or armed by an
    // earlier row is left over.
    void init()
    {
        QVERIFY(m_fx.cloud().reset());
        // g_TokenInfo is static state shared by every client. It is cleared here so that a token
        // from an earlier sign-in cannot reach this row's requests or satisfy its checks.
        CGlobalParam::g_TokenInfo = TokenInfo();
    }

    // Exact bytes and headers of a few requests of each family.
    void wireForm_data()
    {
        // "call" selects the client method to invoke, while method and path pick the cloud's
        // recording of it. "query" is compared exactly, and an empty value also matches a request
        // that had no query.
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QVariantMap>("headers");   // exact name -> exact value
        QTest::addColumn<QStringList>("absent");    // header names that must not be sent
        QTest::addColumn<QString>("body");

        // The MAC address as CGlobalParam reports it; the bodies of the corp list and the token
        // exchange must carry it in their mac field.
        const QString mac = CGlobalParam::getMacAddr();
        // The headers that every JSON REST request must carry, with exact names and values. Inside
        // this function the map hides the json() helper, which is not used here.
        const QVariantMap json{{QStringLiteral("userType"), QStringLiteral("enterprise")},
                               {QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
        // The bearer family that spells the header in lower case. Each row of this family also
        // forbids the capitalised name, so exactly one spelling goes out.
        QVariantMap lowerAuth = json;
        lowerAuth.insert(QStringLiteral("authorization"), QStringLiteral("Bearer tok-A"));
        // The bearer family that spells the header capitalised; its rows forbid the lower-case
        // spelling.
        QVariantMap upperAuth = json;
        upperAuth.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer tok-A"));
        // Form-posted requests have only their Content-Type pinned.
        const QVariantMap form{{QStringLiteral("Content-Type"), QStringLiteral("application/x-www-form-urlencoded")}};
        // These requests must carry neither spelling, even though wireForm gives every client a
        // token. Sending a bearer header anyway would show up as a failure here.
        const QStringList noAuth{QStringLiteral("authorization"), QStringLiteral("Authorization")};

        // Bodies are compared byte for byte, so key order, the four-space indent and the final
        // newline all count. Paging is taken from the arguments: HttpGetCorpList(1, 20) gives
        // pageNo 1 and pageSize 20.
        QTest::newRow("corp list") << "corpList" << "POST" << "/api/user/member/company/list" << "" << lowerAuth
                                   << QStringList{QStringLiteral("Authorization")}
                                   << QStringLiteral("{\n    \"clientType\": 4,\n    \"mac\": \"%1\",\n"
                                                     "    \"pageNo\": 1,\n    \"pageSize\": 20\n}\n").arg(mac);
        // The same bearer family as the corp list, with a fixed category and no paging fields.
        QTest::newRow("app list") << "appList" << "POST" << "/api/user/company/app/list" << "" << lowerAuth
                                  << QStringList{QStringLiteral("Authorization")}
                                  << QStringLiteral("{\n    \"categoryId\": 0,\n    \"clientType\": 4\n}\n");
        // The version check carries no token. The call HttpGetVersion("2.1.5", 1003) must give
        // "ver": "2.1.5" and "appId": 1003.
        QTest::newRow("version") << "version" << "POST" << "/api/operation/ver/upgrade/pc/get" << "" << json
                                 << noAuth
                                 << QStringLiteral("{\n    \"appId\": 1003,\n    \"clientType\": 4,\n"
                                                   "    \"ver\": \"2.1.5\"\n}\n");
        // Only the two string arguments reach the body: "ak-1" becomes appKey and "ag-1" becomes
        // agentId. The id 1008 must not appear in the body.
        QTest::newRow("auth code") << "authCode" << "POST" << "/api/user/open-app/auth/getcode" << "" << upperAuth
                                   << QStringList{QStringLiteral("authorization")}
                                   << QStringLiteral("{\n    \"agentId\": \"ag-1\",\n    \"appKey\": \"ak-1\"\n}\n");
        // A bearer request whose body is only the client type.
        QTest::newRow("banner list") << "banners" << "POST" << "/api/user/banner/list" << "" << upperAuth
                                     << QStringList{QStringLiteral("authorization")}
                                     << QStringLiteral("{\n    \"clientType\": 4\n}\n");
        // The refresh sends its refresh token ("rt-B", from setRefreshToken) in the body and must
        // carry no bearer header.
        QTest::newRow("refresh") << "refresh" << "POST" << "/api/user/app/refresh/token" << "" << json << noAuth
                                 << QStringLiteral("{\n    \"clientType\": 4,\n    \"refreshToken\": \"rt-B\"\n}\n");
        QTest::newRow("reset submit") << "resetSubmit" << "POST" << "/api/user/member/reset/passwd" << "" << json
                                      << noAuth
                                      << QString::fromUtf8("{\n    \"clientType\": 4,\n    \"mobile\": \"13800000001\",\n"
                                                           "    \"password\": \"新密码1\",\n"
                                                           "    \"validateCode\": \"123456\"\n}\n");
        // The code argument "c0de" must be sent under kvq_code, with isAgree fixed at 1 and the
        // host MAC added.
        QTest::newRow("token exchange") << "saasToken" << "POST" << "/api/user/openauth/code/login" << "" << json
                                        << noAuth
                                        << QStringLiteral("{\n    \"clientType\": 4,\n    \"isAgree\": 1,\n"
                                                          "    \"kvq_code\": \"c0de\",\n    \"mac\": \"%1\"\n}\n")
                                               .arg(mac);
        // A form body in which the password field holds the digest, even though the call was given
        // the plain password.
        QTest::newRow("sign sms") << "signSms" << "POST" << "/openauth/sign/sms" << "" << form << noAuth
                                  << QStringLiteral("account=13800000001&password=") + kPasswordMd5;
        // Each reserved character of the value is percent-encoded. For "a b&c=d+中" the space
        // becomes %20, & becomes %26, = becomes %3D and + becomes %2B, and the character 中 becomes
        // its three UTF-8 bytes %E4%B8%AD. The second argument "2" goes out as t=2.
        QTest::newRow("account check, encoded") << "countChk" << "POST" << "/openauth/chk" << "" << form << noAuth
                                                << QStringLiteral("v=a%20b%26c%3Dd%2B%E4%B8%AD&t=2");
        // Every field apart from the account, the digest and the machine signature is fixed. A
        // null captcha must still be sent, as an empty trailing captcha=.
        QTest::newRow("open-auth login") << "openAuthLogin" << "POST" << "/openauth/doLogin" << "" << form << noAuth
                                         << QStringLiteral("account=13800000001&password=%1"
                                                           "&client_id=7a1e5f60d2b84c9e81f3a6d0c47e2b95"
                                                           "&from=d6305529073360582043&r=123&redirect_uri=default"
                                                           "&response_type=code&returnUrl=default&scope=basic"
                                                           "&sign=%2&state=123&captcha=")
                                                .arg(kPasswordMd5, machsig());
        // cname is the host name as UTF-8, Base64-encoded and then percent-encoded, so any +, / or
        // = in the Base64 text shows up as %2B, %2F or %3D. The verification code "4321" comes
        // from the third argument.
        QTest::newRow("sign add") << "signAdd" << "POST" << "/openauth/sign/add" << "" << form << noAuth
                                  << QStringLiteral("account=13800000001&password=%1&sign=%2&cname=%3&code=4321")
                                         .arg(kPasswordMd5, machsig(),
                                              QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(
                                                  QHostInfo::localHostName().toUtf8().toBase64()))));
        // Pictures and the captcha: the bare URL, no header of the client's
        // (the network stack's own keep-alive, not a connection of their own).
        const QStringList bare{QStringLiteral("Content-Type"), QStringLiteral("Content-Length"),
                               QStringLiteral("authorization"), QStringLiteral("Authorization")};
        // Only this header is checked, and its exact value, on the two bare GETs.
        const QVariantMap stackOnly{{QStringLiteral("Connection"), QStringLiteral("Keep-Alive")}};
        // The account travels as the indexcode query parameter, and the body must be empty.
        QTest::newRow("captcha") << "captcha" << "GET" << "/openauth/captcha" << "indexcode=13800000001"
                                 << stackOnly << bare << "";
        // The same path serves as the recording key and, appended to the base URL in wireForm, as
        // the URL that is fetched.
        QTest::newRow("picture") << "picture" << "GET" << "/media/banner1.png" << "" << stackOnly << bare << "";
        // The statistics record is appended without encoding: the space and the bare & in
        // "top_par_my btn&x" must reach the cloud as they are, while systemName travels in the
        // query.
        QTest::newRow("statistics, unencoded") << "dclog" << "POST" << "/dclog/statistics.do"
                                               << "systemName=saas_pcclient_btnclick" << form << noAuth
                                               << kCommon + QStringLiteral("&btn=top_par_my btn&x&state=1");
    }

    // Each row builds a new client with a token, a refresh token and the common statistics fields.
    // A family that wrongly adds a header or a field shows it in the checks below.
    void wireForm()
    {
        QFETCH(QString, call);
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(QVariantMap, headers);
        QFETCH(QStringList, absent);
        QFETCH(QString, body);

        // The client is constructed after Config.ini was written, so it reads the cloud's URLs.
        CHttpClient client;
        client.setToken(QStringLiteral("tok-A"));
        client.setRefreshToken(QStringLiteral("rt-B"));
        client.setCmDclogUrl(kCommon);
        // Dispatches on the row's call name. A name not listed here sends nothing, and the row
        // then fails at the wait below.
        if (call == QLatin1String("corpList"))
            client.HttpGetCorpList(1, 20);
        else if (call == QLatin1String("appList"))
            client.HttpGetAppList();
        else if (call == QLatin1String("version"))
            client.HttpGetVersion(QStringLiteral("2.1.5"), 1003);
        else if (call == QLatin1String("authCode"))
            client.HttpAuthCode(1008, QStringLiteral("ak-1"), QStringLiteral("ag-1"));
        else if (call == QLatin1String("banners"))
            client.HttpGetBannerList();
        else if (call == QLatin1String("refresh"))
            QVERIFY(client.HttpRefreshToken());
        else if (call == QLatin1String("resetSubmit"))
            client.HttpResetPaswdSubmit(kAccount, QString::fromUtf8("新密码1"), QStringLiteral("123456"));
        else if (call == QLatin1String("saasToken"))
            client.HttpGetSaasToken(QStringLiteral("c0de"));
        else if (call == QLatin1String("signSms"))
            client.HttpGetSignSms(kAccount, kPassword);
        else if (call == QLatin1String("countChk"))
            client.HttpOpenCountChk(QString::fromUtf8("a b&c=d+中"), QStringLiteral("2"), false);
        else if (call == QLatin1String("openAuthLogin"))
            client.HttpOpenAuthLogin(kAccount, kPassword, QString());
        else if (call == QLatin1String("signAdd"))
            client.HttpSignAdd(kAccount, kPassword, QStringLiteral("4321"));
        else if (call == QLatin1String("captcha"))
            client.HttpGetOpenAuthCaptcha(kAccount);
        else if (call == QLatin1String("picture"))
            client.HttpGetPicUrlContent(m_fx.cloud().baseUrl() + path, QStringLiteral("pic"));
        else if (call == QLatin1String("dclog"))
            client.HttpUpLoadDcLog(QStringLiteral("btn=top_par_my btn&x&state=1"),
                                   QStringLiteral("saas_pcclient_btnclick"));

        // Waits up to 15 s for the first recording of the row's path and method.
        QTRY_VERIFY_WITH_TIMEOUT(!m_fx.received(path, method).isEmpty(), 15000);
        // The short pause gives a duplicate request time to reach the cloud before the count is
        // taken.
        QTest::qWait(200);
        // A second request of the same kind is a fault too; what came shows whose it was.
        const QJsonArray all = m_fx.received(path, method);
        // On failure, the recorded requests themselves are printed, cut to 3000 characters, so the
        // message shows which request came twice.
        QVERIFY2(all.size() == 1, QJsonDocument(all).toJson(QJsonDocument::Compact).left(3000).constData());
        // The one recording of this row.
        const QJsonObject req = m_fx.received(path, method).at(0).toObject();
        // A missing query and an empty one both read as an empty string here.
        QCOMPARE(req.value(QStringLiteral("query")).toString(), query);
        // The exact body text as the cloud received it.
        QCOMPARE(req.value(QStringLiteral("body")).toString(), body);
        // Header names as the client spelled them.
        QMap<QString, QString> sent;
        // rawHeaders keeps [name, value] pairs in the client's own spelling, unlike "headers",
        // which headerOf reads without regard to case. If a name repeats, the later value replaces
        // the earlier one in the map.
        for (const QJsonValue &h : req.value(QStringLiteral("rawHeaders")).toArray())
            sent.insert(h.toArray().at(0).toString(), h.toArray().at(1).toString());
        // Without this check, an empty rawHeaders array would let every absent check pass with
        // nothing proven.
        QVERIFY(!sent.isEmpty());
        // QMap::value gives an empty string for a missing name, so an expected header that was not
        // sent fails the comparison.
        for (auto it = headers.constBegin(); it != headers.constEnd(); ++it)
            QCOMPARE(sent.value(it.key()), it.value().toString());
        // Names are matched with their case, which is how the spelling rules of the bearer
        // families are enforced.
        for (const QString &name : absent)
            QVERIFY2(!sent.contains(name), qPrintable(name));
    }

    // A reply that comes after its time-out answers nobody, not even the
    // request of the same type that is running by then.
    void lateReplyDropped()
    {
        // Timeline with a 1000 ms time-out: the first request is sent at 0 and times out at about
        // 1 s, when the second is sent. The first reply lands at about 1.5 s while the second is
        // running, the second times out at about 2 s, and its reply comes at about 3.5 s.
        CHttpClient client;
        client.setInterfaceTimeOut(1000);
        // The first argument of GetAppListSig carries the reply body, or the time-out text.
        QSignalSpy spy(&client, &CHttpClient::GetAppListSig);
        const QString path = QStringLiteral("/api/user/company/app/list");
        // Armed failures are used up in order, so the first request is delayed 1.5 s and the
        // second 2.5 s. Both delays are past the 1 s time-out.
        QVERIFY(m_fx.cloud().failNext(path, QStringLiteral("delay"), 1, json(R"({"seconds": 1.5})")));
        QVERIFY(m_fx.cloud().failNext(path, QStringLiteral("delay"), 1, json(R"({"seconds": 2.5})")));

        // The first request, delayed past its time-out.
        client.HttpGetAppList();
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
        // A time-out is reported with exactly this text as the first argument.
        QCOMPARE(spy.at(0).at(0).toByteArray(), QByteArray("timerout error"));
        // The first reply arrives while this one runs.
        client.HttpGetAppList();
        // The second time-out; the first reply, which arrived meanwhile, must not have been taken
        // as this request's answer.
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 5000);
        // The second answer is again the time-out text, not the first request's reply.
        QCOMPARE(spy.at(1).at(0).toByteArray(), QByteArray("timerout error"));

        // Both real replies have been sent by now; neither adds an answer.
        QTRY_VERIFY_WITH_TIMEOUT(allAnswered(path, 2), 10000);
        // allAnswered only proves the cloud has sent both replies, so this grace period lets them
        // reach the client before the final count.
        QTest::qWait(300);
        // Two signals, both time-outs: neither late reply was delivered.
        QCOMPARE(spy.count(), 2);
    }

    // A connection that ends without an answer fails its request at once, and
    // the request is not sent a second time: neither a POST nor a GET. The
    // time-outs are set far out so that only the drop can answer in time.
    void droppedConnection_data()
    {
        // false: the cloud ends TLS on the connection but leaves the TCP line open. true: the line
        // itself is cut.
        QTest::addColumn<bool>("abrupt");
        QTest::newRow("TLS close, line left open") << false;
        QTest::newRow("line cut") << true;
    }

    void droppedConnection()
    {
        // Whether the cloud cuts the line outright or only closes TLS.
        QFETCH(bool, abrupt);
        // Uses a signed-in client, which m_pClient then holds until cleanup.
        signIn();
        CHttpClient &client = *m_pClient;
        // The 60 s time-outs lie far beyond the 20 s waits below, so any answer within them can
        // only come from the dropped connection.
        client.setInterfaceTimeOut(60000);
        client.setVerTimeOut(60000);
        // The extra handed to each armed close, telling the cloud which way to drop.
        const QJsonObject extra{{"abrupt", abrupt}};
        const QString appPath = QStringLiteral("/api/user/company/app/list");
        const QString verPath = QStringLiteral("/api/operation/ver/upgrade/pc/get");
        // One close is armed for each of the two paths.
        for (const QString &path : {appPath, verPath})
            QVERIFY(m_fx.cloud().failNext(path, QStringLiteral("close"), 1, extra));

        // Spies on both signals before either request goes out.
        QSignalSpy apps(&client, &CHttpClient::GetAppListSig);
        QSignalSpy vers(&client, &CHttpClient::sigGetVer);
        // Both requests are in flight at once, each on a dropped connection.
        client.HttpGetAppList();
        client.HttpGetVersion(QStringLiteral("1.0.0"), 1);

        // The app list's failure arrives well before its 60 s time-out.
        QTRY_COMPARE_WITH_TIMEOUT(apps.count(), 1, 20000);
        // The app list reports a dropped connection with the locale bytes of this service-error
        // text.
        QCOMPARE(apps.at(0).at(0).toByteArray(), QString::fromUtf8("服务异常").toLocal8Bit());
        // The version check is likewise answered by the drop.
        QTRY_COMPARE_WITH_TIMEOUT(vers.count(), 1, 20000);
        // sigGetVer carries the QNetworkReply error code in its third argument.
        QCOMPARE(vers.at(0).at(2).toInt(), int(QNetworkReply::RemoteHostClosedError));
        // With no status received, the first argument is empty.
        QCOMPARE(vers.at(0).at(0).toByteArray(), QByteArray());  // no HTTP status came back

        // This wait gives a resent request time to arrive; the counts of one that follow show that
        // neither the POST nor the GET was sent again.
        QTest::qWait(500);
        QCOMPARE(m_fx.received(appPath).size(), 1);
        QCOMPARE(m_fx.received(verPath).size(), 1);
        QCOMPARE(apps.count(), 1);
        QCOMPARE(vers.count(), 1);
    }

    // A picture or the captcha whose connection is cut before the answer is
    // a plain GET: asking it again changes nothing on the cloud, so it is
    // answered after all, also right after another picture kept a connection.
    void droppedPlainGet()
    {
        // Without setInterfaceTimeOut, the client keeps its default time-out.
        CHttpClient client;
        // GetPicContentSig carries the picture first and the caller's name second.
        QSignalSpy pics(&client, &CHttpClient::GetPicContentSig);
        // The captcha's signal carries only the picture.
        QSignalSpy captchas(&client, &CHttpClient::sigGetOpenAuthCaptcha);
        // All pictures are fetched from the cloud's own base URL.
        const QString base = m_fx.cloud().baseUrl();
        const QString first = QStringLiteral("/media/banner1.png");
        const QString dropped = QStringLiteral("/media/portrait.png");
        const QString captchaPath = QStringLiteral("/openauth/captcha");
        // The extra that makes an armed close cut the line.
        const QJsonObject cut = json(R"({"abrupt": true})");
        // The first picture completes normally, leaving a kept-alive connection to the cloud
        // before the cut.
        client.HttpGetPicUrlContent(base + first, QStringLiteral("first"));
        // The connection is only known to exist once this answer has come.
        QTRY_COMPARE_WITH_TIMEOUT(pics.count(), 1, 10000);
        // The cut is armed only after the first picture is done, so it cannot hit that one.
        QVERIFY(m_fx.cloud().failNext(dropped, QStringLiteral("close"), 1, cut));
        QVERIFY(m_fx.cloud().failNext(captchaPath, QStringLiteral("close"), 1, cut));
        // A second picture, whose connection is cut before the answer.
        client.HttpGetPicUrlContent(base + dropped, QStringLiteral("dropped"));
        // The captcha, likewise cut, is in flight alongside the dropped picture.
        client.HttpGetOpenAuthCaptcha(kAccount);
        // The dropped picture is still answered, after being asked for again.
        QTRY_COMPARE_WITH_TIMEOUT(pics.count(), 2, 20000);
        // The caller's name identifies which picture the answer belongs to.
        QCOMPARE(pics.at(1).at(1).toString(), QStringLiteral("dropped"));
        // The pixmap is a real picture, not a null one.
        QVERIFY(!pics.at(1).at(0).value<QPixmap>().isNull());
        QTRY_COMPARE_WITH_TIMEOUT(captchas.count(), 1, 20000);
        // The captcha too is answered with a real picture.
        QVERIFY(!captchas.at(0).at(0).value<QPixmap>().isNull());
        // Exactly two GETs for the cut picture: the one that was dropped and the single repeat.
        QCOMPARE(m_fx.received(dropped, QStringLiteral("GET")).size(), 2);
    }

    // A POST after a plain GET, when the cloud closes the GET's kept-alive
    // connection just as the next request is written on it: the POST goes
    // out on a connection of its own, is received once and answered. The
    // sign-in after a captcha, and a request after a picture.
    void postAfterPlainGetOnAClosingConnection_data()
    {
        // Which plain GET comes before the sign-in.
        QTest::addColumn<QString>("get");
        // A row whose plain GET is the captcha.
        QTest::newRow("captcha, then sign-in") << "captcha";
        // A row whose plain GET is a picture.
        QTest::newRow("picture, then sign-in") << "picture";
    }

    void postAfterPlainGetOnAClosingConnection()
    {
        // The row's choice of captcha or picture.
        QFETCH(QString, get);
        // A client without a session, since the POST under test is the sign-in.
        CHttpClient client;
        // Two spies, because either kind of GET may answer first.
        QSignalSpy captchas(&client, &CHttpClient::sigGetOpenAuthCaptcha);
        QSignalSpy pics(&client, &CHttpClient::GetPicContentSig);
        // The recorded path of the row's GET.
        const QString path = get == QLatin1String("captcha") ? QStringLiteral("/openauth/captcha")
                                                             : QStringLiteral("/media/banner1.png");
        // The idle close is armed on the GET's path, so it strikes the connection that the GET
        // leaves kept alive.
        QVERIFY(m_fx.cloud().failNext(path, QStringLiteral("idleclose")));
        // The GET runs once, in the row's chosen form.
        if (get == QLatin1String("captcha"))
            client.HttpGetOpenAuthCaptcha(kAccount);
        else
            client.HttpGetPicUrlContent(m_fx.cloud().baseUrl() + path, QStringLiteral("pic"));
        // Only one of the two spies can fire, so their sum reaching 1 means the GET was answered.
        QTRY_COMPARE_WITH_TIMEOUT(captchas.count() + pics.count(), 1, 10000);

        // This spy is created after the GET, so it counts only the sign-in outcome.
        QSignalSpy outcome(&client, &CHttpClient::sigGetLoginResponse);
        // The first request of the sign-in chain is the POST that meets the closing connection.
        client.HttpUserLogin(kAccount, kPassword, QString());
        // The sign-in chain runs to its end.
        QTRY_COMPARE_WITH_TIMEOUT(outcome.count(), 1, 15000);
        // A full chain ends with the pair ("success", 200).
        QCOMPARE(outcome.at(0), (QVariantList{QStringLiteral("success"), 200}));
        // Each step of the chain, including the POST written as the connection closed, reached the
        // cloud exactly once.
        for (const char *step : {"/api/user/member/account/owner", "/openauth/doLogin",
                                 "/api/user/openauth/code/login"})
            QCOMPARE(m_fx.received(QLatin1String(step)).size(), 1);
    }

    // A picture whose connection gets a TLS close but whose line stays open
    // is given up after the interface time-out, and the log says so.
    void pictureGivenUpAfterItsTimeOut()
    {
        // A 1500 ms time-out, the figure that the log message below must quote.
        CHttpClient client;
        // This figure appears in the expected log line below.
        client.setInterfaceTimeOut(1500);
        // Watches for a picture answer, which must never come.
        QSignalSpy pics(&client, &CHttpClient::GetPicContentSig);
        // The picture whose connection stalls.
        const QString path = QStringLiteral("/media/portrait.png");
        // A TLS close with the line left open, so the client waits on a line that will never
        // answer.
        QVERIFY(m_fx.cloud().failNext(path, QStringLiteral("close"), 1, json(R"({"abrupt": false})")));
        // The size of each log file before the request goes out.
        QMap<QString, qint64> base;
        // The call records each log file's current size into base, so later reads see only text
        // written after this point.
        logText({}, &base);
        // The request carries the name "stalled", which the log line below must include.
        client.HttpGetPicUrlContent(m_fx.cloud().baseUrl() + path, QStringLiteral("stalled"));
        // Polls the new log text until the time-out message appears.
        QTRY_VERIFY_WITH_TIMEOUT(logText(base).contains("no answer within 1500 ms"), 15000);
        // The error line names the API and the caller's name given to the request.
        QVERIFY(logText(base).contains("GetPicContent Error API=GetPicContent:stalled"));
        // A request that was given up sends no picture signal at all.
        QCOMPARE(pics.count(), 0);
    }

    // The cloud closes a connection that stays idle (here after a second);
    // the request after the pause is answered all the same, although a
    // request is never sent twice.
    void requestAfterIdlePause()
    {
        // The client reads its URLs when constructed.
        CHttpClient client;
        // GetWebConfigSig carries the configuration body.
        QSignalSpy spy(&client, &CHttpClient::GetWebConfigSig);
        // The first request opens a connection.
        client.HttpGetWebConfig();
        // Waits for the first answer.
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
        // The 2 s pause is longer than the 1 s keep-alive that CloudClientFixture::start gives the
        // cloud, so the connection is closed by the time the second request goes out.
        QTest::qWait(2000);
        // The request after the pause.
        client.HttpGetWebConfig();
        // The second request is answered despite the closed connection.
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 10000);
        // Both answers carry the configuration key, so neither is an error text.
        for (const QVariantList &args : spy)
            QVERIFY2(args.at(0).toByteArray().contains("web_downloadpage_url"), args.at(0).toByteArray().constData());
    }

    // One request of a type at a time: the second call is not sent and not answered.
    void secondCallDropped()
    {
        // Uses a signed-in client.
        signIn();
        CHttpClient &client = *m_pClient;
        // Counts the configuration answers.
        QSignalSpy spy(&client, &CHttpClient::GetWebConfigSig);
        // The configuration path.
        const QString path = QStringLiteral("/api/user/front/web/config");
        // The 0.5 s delay keeps the first request in flight while the second call is made.
        QVERIFY(m_fx.cloud().failNext(path, QStringLiteral("delay"), 1, json(R"({"seconds": 0.5})")));
        // The first request goes out.
        client.HttpGetWebConfig();
        // Made while the first runs, this call is dropped without being sent or answered.
        client.HttpGetWebConfig();
        // Exactly one answer comes.
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
        // The one answer is the real configuration.
        QVERIFY(spy.at(0).at(0).toByteArray().contains("web_downloadpage_url"));
        // The cloud recorded one request, so the second call was never sent.
        QCOMPARE(m_fx.received(path).size(), 1);

        // The same rule is checked for the authorisation code.
        QSignalSpy codes(&client, &CHttpClient::sigRecvAuthCode);
        // The authorisation code path.
        const QString authPath = QStringLiteral("/api/user/open-app/auth/getcode");
        // Keeps the first code request in flight for 0.5 s.
        QVERIFY(m_fx.cloud().failNext(authPath, QStringLiteral("delay"), 1, json(R"({"seconds": 0.5})")));
        // The first code request goes out.
        client.HttpAuthCode(1008, QStringLiteral("k"), QStringLiteral("a"));
        // The repeat, made while the first is in flight, is dropped.
        client.HttpAuthCode(1008, QStringLiteral("k"), QStringLiteral("a"));
        // Waits for the one answer.
        QTRY_COMPARE_WITH_TIMEOUT(codes.count(), 1, 10000);
        // Once the first is answered, the type is free, and this third call goes out.
        client.HttpAuthCode(1008, QStringLiteral("k"), QStringLiteral("a"));
        // The third call is answered.
        QTRY_COMPARE_WITH_TIMEOUT(codes.count(), 2, 10000);
        // Two recordings: the first call and the third.
        QCOMPARE(m_fx.received(authPath).size(), 2);
    }

    // Per-application timers: a silent version server gives code 4 once per
    // application; an authorisation-code time-out frees the application.
    void perApplicationTimeouts()
    {
        // Uses a signed-in client.
        signIn();
        CHttpClient &client = *m_pClient;
        // A 500 ms time-out for the version checks.
        client.setVerTimeOut(500);
        // A 500 ms time-out for the other interfaces.
        client.setInterfaceTimeOut(500);
        // The version path.
        const QString verPath = QStringLiteral("/api/operation/ver/upgrade/pc/get");
        // Both version requests are delayed 2 s, four times their time-out.
        QVERIFY(m_fx.cloud().failNext(verPath, QStringLiteral("delay"), 2, json(R"({"seconds": 2})")));
        // sigGetVer carries a text, the application id and a code.
        QSignalSpy ver(&client, &CHttpClient::sigGetVer);
        // Two version checks for application ids 0 and 1 run side by side; per-application timers
        // mean neither counts as a repeat of the other.
        client.HttpGetVersion(QStringLiteral("1.0.0"), 0);
        client.HttpGetVersion(QStringLiteral("1.0.0"), 1);
        // Waits for both time-outs.
        QTRY_COMPARE_WITH_TIMEOUT(ver.count(), 2, 5000);
        // Collects the application ids that timed out.
        QSet<int> timedOut;
        // Checks every time-out signal.
        for (const QVariantList &args : ver) {
            // Every time-out carries this fixed text as its first argument.
            QCOMPARE(args.at(0).toByteArray(), QByteArray("error: get Velorn Ver Timeout"));
            // Code 4 marks a version time-out in the third argument.
            QCOMPARE(args.at(2).toInt(), 4);
            // The second argument is the application id whose timer fired.
            timedOut.insert(args.at(1).toInt());
        }
        // Each application timed out exactly once.
        QCOMPARE(timedOut, (QSet<int>{0, 1}));
        // The real answers still come, with their application ids.
        QTRY_COMPARE_WITH_TIMEOUT(ver.count(), 4, 10000);
        // The real answers carry code 0 in the third argument.
        QCOMPARE(ver.at(2).at(2).toInt(), 0);
        // The other late answer also carries code 0.
        QCOMPARE(ver.at(3).at(2).toInt(), 0);

        // The authorisation code path.
        const QString authPath = QStringLiteral("/api/user/open-app/auth/getcode");
        // A 2 s delay against the 500 ms time-out.
        QVERIFY(m_fx.cloud().failNext(authPath, QStringLiteral("delay"), 1, json(R"({"seconds": 2})")));
        QSignalSpy codes(&client, &CHttpClient::sigRecvAuthCode);
        // The code request that is about to time out.
        client.HttpAuthCode(1008, QStringLiteral("k"), QStringLiteral("a"));
        // Waits for the time-out answer.
        QTRY_COMPARE_WITH_TIMEOUT(codes.count(), 1, 5000);
        // The first argument is the application id passed to HttpAuthCode.
        QCOMPARE(codes.at(0).at(0).toInt(), 1008);
        // The second argument is a JSON text.
        const QJsonObject failure = QJsonDocument::fromJson(codes.at(0).at(1).toByteArray()).object();
        // On a time-out that text is built by the client, with code -1.
        QCOMPARE(failure.value(QStringLiteral("code")).toInt(), -1);
        // A time-out carries this fixed network-failure message.
        QCOMPARE(failure.value(QStringLiteral("msg")).toString(), QString::fromUtf8("网络异常"));
        // Free again at once: this request is sent while the late one is out.
        client.setInterfaceTimeOut(2500);
        // The second request is delayed 3 s.
        QVERIFY(m_fx.cloud().failNext(authPath, QStringLiteral("delay"), 1, json(R"({"seconds": 3})")));
        // Sent while the first request's late reply is still out.
        client.HttpAuthCode(1008, QStringLiteral("k"), QStringLiteral("a"));
        // Two recordings prove the second was sent rather than dropped as a repeat.
        QTRY_COMPARE_WITH_TIMEOUT(m_fx.received(authPath).size(), 2, 5000);
        // The late reply of the first must not pass for the second's answer.
        QTRY_VERIFY_WITH_TIMEOUT(allAnswered(authPath, 1), 5000);
        // The grace period for the first request's late reply to reach the client.
        QTest::qWait(300);
        // That late reply was not taken as the second request's answer.
        QCOMPARE(codes.count(), 1);
        // The second request's own time-out follows at about 3 s.
        QTRY_COMPARE_WITH_TIMEOUT(codes.count(), 2, 5000);  // the second's time-out
        // A time-out answer carries code -1.
        QCOMPARE(QJsonDocument::fromJson(codes.at(1).at(1).toByteArray()).object().value(QStringLiteral("code")).toInt(),
                 -1);
        // With nothing running any more, its own real reply is delivered after all.
        QTRY_COMPARE_WITH_TIMEOUT(codes.count(), 3, 5000);
        // The code field of a real reply is a string, unlike the integer -1 of a time-out, which
        // is how this check tells the real reply apart.
        QVERIFY(QJsonDocument::fromJson(codes.at(2).at(1).toByteArray()).object().value(QStringLiteral("code")).isString());
    }

    // HTTP 401 from the cloud REST API.
    void http401()
    {
        // Uses a signed-in client.
        signIn();
        CHttpClient &client = *m_pClient;
        // Gives the 401 cases a 1500 ms time-out.
        client.setInterfaceTimeOut(1500);
        // The app list path.
        const QString appPath = QStringLiteral("/api/user/company/app/list");
        // The corp list path.
        const QString corpPath = QStringLiteral("/api/user/member/company/list");
        // The refresh path.
        const QString refreshPath = QStringLiteral("/api/user/app/refresh/token");
        // Counts the app list answers.
        QSignalSpy apps(&client, &CHttpClient::GetAppListSig);
        // Counts the corp list answers.
        QSignalSpy corps(&client, &CHttpClient::GetCorpListSig);
        // sigUpdateToken reports each refresh's outcome.
        QSignalSpy updated(&client, &CHttpClient::sigUpdateToken);
        // sigAnotherLogin reports a session taken over by another sign-in.
        QSignalSpy another(&client, &CHttpClient::sigAnotherLogin);

        // Within the guard after construction: nothing at once, the time-out later.
        QVERIFY(m_fx.cloud().failNext(appPath, QStringLiteral("401")));
        // Sent just after construction, inside the guard.
        client.HttpGetAppList();
        // The answer comes only from the 1500 ms time-out.
        QTRY_COMPARE_WITH_TIMEOUT(apps.count(), 1, 5000);
        // The requester hears the time-out text.
        QCOMPARE(apps.at(0).at(0).toByteArray(), QByteArray("timerout error"));
        // No refresh was sent inside the guard.
        QCOMPARE(m_fx.received(refreshPath).size(), 0);

        // Past the guard: one refresh, the requester hears "timerout error" at
        // once, and a 401 arriving while the refresh runs sends no second one.
        const QDateTime later = QDateTime::currentDateTime().addSecs(120);
        // setClock replaces the client's notion of now, so the guard is past without a real wait.
        // The lambda captures later by value.
        client.setClock([later] { return later; });
        // Kept to prove below that the refresh replaced the token.
        const QString oldToken = CGlobalParam::g_TokenInfo.strToken;
        // The refresh is delayed 1 s, so it is still out when the corp list's 401 arrives.
        QVERIFY(m_fx.cloud().failNext(refreshPath, QStringLiteral("delay"), 1, json(R"({"seconds": 1})")));
        // Arms a 401 for the app list.
        QVERIFY(m_fx.cloud().failNext(appPath, QStringLiteral("401")));
        // And a 401 for the corp list, which arrives while the refresh runs.
        QVERIFY(m_fx.cloud().failNext(corpPath, QStringLiteral("401")));
        client.HttpGetAppList();
        // The 1000 ms limit is shorter than the 1500 ms time-out, so passing shows the answer came
        // at once on the 401 and not from the timer.
        QTRY_COMPARE_WITH_TIMEOUT(apps.count(), 2, 1000);  // well before the interface time-out
        // The immediate answer still uses the time-out text.
        QCOMPARE(apps.at(1).at(0).toByteArray(), QByteArray("timerout error"));
        // ifRefreshEnd() must be true at this point; refreshFailures shows it false after a failed
        // refresh.
        QVERIFY(client.ifRefreshEnd());
        // Sent while the delayed refresh is out.
        client.HttpGetCorpList(1, 20);
        // The corp list is answered too.
        QTRY_COMPARE_WITH_TIMEOUT(corps.count(), 1, 5000);
        // A 401 met during a running refresh is answered with the locale bytes of the
        // service-error text, and does not start a refresh.
        QCOMPARE(corps.at(0).at(0), QVariant(QString::fromUtf8("服务异常").toLocal8Bit()));
        // The refresh's own outcome follows.
        QTRY_COMPARE_WITH_TIMEOUT(updated.count(), 1, 10000);
        // A successful refresh reports (0, empty string).
        QCOMPARE(updated.at(0), (QVariantList{0, QString()}));
        // Two 401s led to a single refresh.
        QCOMPARE(m_fx.received(refreshPath).size(), 1);
        // The refresh replaced the token.
        QVERIFY(CGlobalParam::g_TokenInfo.strToken != oldToken);
        // The next request carries the new token.
        client.HttpGetAppList();
        // Waits for the next app list answer.
        QTRY_COMPARE_WITH_TIMEOUT(apps.count(), 3, 10000);
        // Either JSON layout of a success body is accepted.
        QVERIFY(apps.at(2).at(0).toByteArray().contains("\"code\": \"200\"")
                || apps.at(2).at(0).toByteArray().contains("\"code\":\"200\""));
        // The cloud recorded the new token as the bearer.
        QCOMPARE(headerOf(m_fx.received(appPath).last().toObject(), QStringLiteral("authorization")),
                 QStringLiteral("Bearer ") + CGlobalParam::g_TokenInfo.strToken);

        // The kicked-out body: the session was taken over; no refresh.
        const QDateTime evenLater = later.addSecs(120);
        // A clock two minutes later again, so the guard is past.
        client.setClock([evenLater] { return evenLater; });
        // Arms the kicked-out body for the app list.
        QVERIFY(m_fx.cloud().failNext(appPath, QStringLiteral("kicked")));
        // The request that meets the taken-over session.
        client.HttpGetAppList();
        // The taken-over session is reported on sigAnotherLogin.
        QTRY_COMPARE_WITH_TIMEOUT(another.count(), 1, 5000);
        // The report carries this fixed taken-over message.
        QCOMPARE(another.at(0).at(0).toString(), QString::fromUtf8("您的账号已在其他设备登录"));
        // That request's timer keeps running, so its time-out still answers the requester.
        QTRY_COMPARE_WITH_TIMEOUT(apps.count(), 4, 5000);  // its timer was left running
        // The requester hears the time-out text.
        QCOMPARE(apps.at(3).at(0).toByteArray(), QByteArray("timerout error"));
        // No refresh was started for a taken-over session.
        QCOMPARE(m_fx.received(refreshPath).size(), 1);
        // Also right after a refresh: the guard keeps refreshes apart, it
        // does not hide the end of the session.
        client.setClock([later] { return later; });
        // The kicked-out body again, this time inside the guard.
        QVERIFY(m_fx.cloud().failNext(appPath, QStringLiteral("kicked")));
        // The request that meets it.
        client.HttpGetAppList();
        // Inside the guard too, the end of the session is still reported.
        QTRY_COMPARE_WITH_TIMEOUT(another.count(), 2, 5000);
        // And the requester still gets its answer.
        QTRY_COMPARE_WITH_TIMEOUT(apps.count(), 5, 5000);
        // Still only one refresh.
        QCOMPARE(m_fx.received(refreshPath).size(), 1);

        // A 401 from anything but the cloud REST API is just a failure.
        QSignalSpy pics(&client, &CHttpClient::GetPicContentSig);
        // A 401 is armed on a picture, which is not a cloud REST request.
        QVERIFY(m_fx.cloud().failNext(QStringLiteral("/media/portrait.png"), QStringLiteral("401")));
        // The picture request meets that 401.
        client.HttpGetPicUrlContent(m_fx.cloud().baseUrl() + QStringLiteral("/media/portrait.png"),
                                    QStringLiteral("p"));
        // Waits for the cloud's 401 answer to go out.
        QTRY_VERIFY_WITH_TIMEOUT(allAnswered(QStringLiteral("/media/portrait.png"), 1, QStringLiteral("GET")), 5000);
        // The grace period for that answer to reach the client.
        QTest::qWait(300);
        // That 401 started no refresh.
        QCOMPARE(m_fx.received(refreshPath).size(), 1);
        // It sent no picture signal.
        QCOMPARE(pics.count(), 0);
        // And no taken-over report.
        QCOMPARE(another.count(), 2);
        // Deleted here as well as in cleanup, which then deletes a null pointer and does nothing.
        dropClient();
    }

    // Every way a refresh can fail is reported as a failure, once.
    void refreshFailures_data()
    {
        // The failure to arm on the refresh; an empty mode arms nothing.
        QTest::addColumn<QString>("mode");
        // The extra for the armed failure, as JSON text.
        QTest::addColumn<QString>("extra");
        // The text that sigUpdateToken must report.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("takenOver");  // the message of a forced log-out, if one is due

        // A 401 to the refresh itself is a network failure and starts no further refresh.
        QTest::newRow("401 to the refresh") << "401" << "{}" << QString::fromUtf8("网络异常") << QString();
        // The session was taken over by another sign-in: the refresh's own
        // answer ends it, as a request's does.
        QTest::newRow("taken over") << "kicked" << "{}" << QString::fromUtf8("网络异常")
                                    << QString::fromUtf8("您的账号已在其他设备登录");
        // A server error is reported with the network-failure text.
        QTest::newRow("server error") << "5xx" << "{}" << QString::fromUtf8("网络异常") << QString();
        // A body that is not JSON gets the same text.
        QTest::newRow("not JSON") << "garbage" << "{}" << QString::fromUtf8("网络异常") << QString();
        // Nothing is armed here: the cloud itself refuses the bogus refresh token, and the client
        // reports its own default refusal text.
        QTest::newRow("refused") << "" << "{}" << QString::fromUtf8("refreshToken无效或已过期") << QString();
        // When the refusal body carries a msg, that message is what the client reports.
        QTest::newRow("refused with message") << "body" << R"({"body": {"code": "20027", "msg": "过期了"}})"
                                              << QString::fromUtf8("过期了") << QString();
        // The 2 s delay is far past the 700 ms refresh time-out set in refreshFailures.
        QTest::newRow("time-out") << "delay" << R"({"seconds": 2})" << QString::fromUtf8("网络异常") << QString();
    }

    // Uses a new client without a sign-in, whose tokens are set by hand.
    void refreshFailures()
    {
        // The failure mode from the row.
        QFETCH(QString, mode);
        // The extra from the row.
        QFETCH(QString, extra);
        // The expected report text.
        QFETCH(QString, text);
        // The taken-over message, empty when none is due.
        QFETCH(QString, takenOver);

        CHttpClient client;
        // A 700 ms time-out for the refresh, short enough for the time-out row.
        client.setRefreshTimeOut(700);
        // The client's token, which a failed refresh must leave in place.
        client.setToken(QStringLiteral("old-token"));
        // Not a refresh token the cloud issued, so the cloud refuses it when nothing else is
        // armed.
        client.setRefreshToken(QStringLiteral("not-a-refresh-token"));
        // The global token that must survive the failure.
        CGlobalParam::g_TokenInfo.strToken = QStringLiteral("old-token");
        CGlobalParam::g_TokenInfo.strCode = QStringLiteral("200");
        CGlobalParam::g_TokenInfo.strMsg = QStringLiteral("success");
        const QString path = QStringLiteral("/api/user/app/refresh/token");
        // An empty mode leaves the refusal to the cloud.
        if (!mode.isEmpty())
            QVERIFY(m_fx.cloud().failNext(path, mode, 1, QJsonDocument::fromJson(extra.toUtf8()).object()));
        QSignalSpy updated(&client, &CHttpClient::sigUpdateToken);
        QSignalSpy another(&client, &CHttpClient::sigAnotherLogin);
        // Returns true when a refresh is started.
        QVERIFY(client.HttpRefreshToken());
        // Returns false while one is already running, and sends nothing.
        QVERIFY(!client.HttpRefreshToken());
        // Waits for the refresh outcome.
        QTRY_COMPARE_WITH_TIMEOUT(updated.count(), 1, 10000);
        // Each failure reports 1 with the row's text.
        QCOMPARE(updated.at(0), (QVariantList{1, text}));
        // Only the taken-over row reports a forced log-out.
        QCOMPARE(another.count(), takenOver.isEmpty() ? 0 : 1);
        if (!takenOver.isEmpty())
            QCOMPARE(another.at(0).at(0).toString(), takenOver);
        // After any failure, ifRefreshEnd() is false.
        QVERIFY(!client.ifRefreshEnd());
        // The failure left the global token as it was.
        QCOMPARE(CGlobalParam::g_TokenInfo.strToken, QStringLiteral("old-token"));
        // Waits for the cloud to finish the refresh, which for the time-out row comes after the
        // client has given up.
        QTRY_VERIFY_WITH_TIMEOUT(allAnswered(path, 1), 10000);
        QTest::qWait(300);
        // Even that late reply adds no second report.
        QCOMPARE(updated.count(), 1);
        // The refresh was sent once.
        QCOMPARE(m_fx.received(path).size(), 1);
    }

    // A refresh answered after newer tokens came (an enterprise switch
    // answered meanwhile): granted or refused, its answer is about tokens no
    // longer held; the newer ones stay and the session does not end.
    void refreshAnswerForReplacedTokens_data()
    {
        // Whether the cloud grants the refresh or refuses it.
        QTest::addColumn<bool>("granted");
        QTest::newRow("granted") << true;
        QTest::newRow("refused") << false;
    }

    // The first answer must not overwrite tokens that arrived later.
    void refreshAnswerForReplacedTokens()
    {
        // The row's choice.
        QFETCH(bool, granted);
        // Uses a signed-in client.
        signIn();
        CHttpClient &client = *m_pClient;
        // The refused row swaps in a refresh token the cloud does not know, so the cloud refuses
        // it.
        if (!granted)
            client.setRefreshToken(QStringLiteral("not-a-refresh-token"));
        // The refresh path.
        const QString path = QStringLiteral("/api/user/app/refresh/token");
        // The 1 s delay leaves time to replace the tokens before the answer arrives.
        QVERIFY(m_fx.cloud().failNext(path, QStringLiteral("delay"), 1, json(R"({"seconds": 1})")));
        // Counts refresh outcomes.
        QSignalSpy updated(&client, &CHttpClient::sigUpdateToken);
        // Counts refusals, which must stay at zero.
        QSignalSpy refused(&client, &CHttpClient::sigRefreshRefused);
        // The refresh starts.
        QVERIFY(client.HttpRefreshToken());
        // The newer tokens, as a switch's answer hands them over.
        client.setToken(QStringLiteral("newer-token"));
        // And the client's refresh token.
        client.setRefreshToken(QStringLiteral("newer-refresh-token"));
        // And the global token.
        CGlobalParam::g_TokenInfo.strToken = QStringLiteral("newer-token");
        // And the global refresh token.
        CGlobalParam::g_TokenInfo.strRefreshToken = QStringLiteral("newer-refresh-token");
        // The refresh's outcome arrives after the replacement.
        QTRY_COMPARE_WITH_TIMEOUT(updated.count(), 1, 10000);
        // Both rows report (0, empty string), including the refused one.
        QCOMPARE(updated.at(0), (QVariantList{0, QString()}));
        // No refusal is reported.
        QCOMPARE(refused.count(), 0);
        // The newer token stays, even when the old refresh was granted.
        QCOMPARE(CGlobalParam::g_TokenInfo.strToken, QStringLiteral("newer-token"));
        // The newer refresh token stays as well.
        QCOMPARE(CGlobalParam::g_TokenInfo.strRefreshToken, QStringLiteral("newer-refresh-token"));
        // Only one refresh was sent.
        QCOMPARE(m_fx.received(path).size(), 1);
        // Releases the signed-in client.
        dropClient();
    }

    // The account-login chain: one outcome per call, whatever ends it.
    void loginChain_data()
    {
        // The JSON sent to the cloud's "account" control; mobile is added before it is sent.
        QTest::addColumn<QString>("accountSetup");  // control "account" fields
        // The account handed to the sign-in call.
        QTest::addColumn<QString>("account");
        // The password handed to the sign-in call.
        QTest::addColumn<QString>("password");
        // The captcha handed to the sign-in call.
        QTest::addColumn<QString>("captcha");
        // The step to make fail; empty arms nothing.
        QTest::addColumn<QString>("failPath");
        // The failure mode for that step.
        QTest::addColumn<QString>("failMode");
        // The extra for that failure, as JSON text.
        QTest::addColumn<QString>("failExtra");
        // The expected outcome text.
        QTest::addColumn<QString>("text");
        // The expected outcome code.
        QTest::addColumn<int>("code");
        // The exact order of paths the cloud must see, statistics left out.
        QTest::addColumn<QStringList>("paths");

        // The owner check.
        const QString owner = QStringLiteral("/api/user/member/account/owner");
        // The registration check.
        const QString chk = QStringLiteral("/openauth/chk");
        // The login step.
        const QString login = QStringLiteral("/openauth/doLogin");
        // The token exchange.
        const QString token = QStringLiteral("/api/user/openauth/code/login");
        // Short alias for the demo account, used across the rows.
        const QString a = kAccount;
        // Short alias for the password, used across the rows.
        const QString pw = kPassword;

        // A main account skips the registration check and goes owner, then login, then token
        // exchange.
        QTest::newRow("main account") << "" << a << pw << "" << "" << "" << "" << "success" << 200
                                      << QStringList{owner, login, token};
        // A registered sub-account adds the registration check before logging in.
        QTest::newRow("registered sub-account") << R"({"subAccount": true, "registered": true})" << a << pw << ""
                                                << "" << "" << "" << "success" << 200
                                                << QStringList{owner, chk, login, token};
        // An unregistered sub-account stops after the check with code 1 and a fixed message.
        QTest::newRow("unregistered sub-account")
            << R"({"subAccount": true, "registered": false})" << a << pw << "" << "" << "" << ""
            << QString::fromUtf8("账户体系已全面升级，请先前往OrvaneDwellixapp完成账户升级") << 1
            << QStringList{owner, chk};
        // An unknown account stops after login with code 1001.
        QTest::newRow("1001 unknown account") << "" << "13900000000" << pw << "" << "" << "" << ""
                                              << QString::fromUtf8("用户名不存在") << 1001 << QStringList{owner, login};
        // A wrong password on a main account gives code 1002.
        QTest::newRow("1002 main account") << "" << a << "wrong" << "" << "" << "" << ""
                                           << QString::fromUtf8("密码不正确") << 1002 << QStringList{owner, login};
        // The same code on a sub-account gives a different message.
        QTest::newRow("1002 sub-account") << R"({"subAccount": true, "registered": true})" << a << "wrong" << ""
                                          << "" << "" << "" << QString::fromUtf8("密码错误，请使用Orvane账号密码登录")
                                          << 1002 << QStringList{owner, chk, login};
        // A wrong captcha gives code 1003.
        QTest::newRow("1003 wrong captcha") << R"({"captcha": "always"})" << a << pw << "zzzz" << "" << "" << ""
                                            << QString::fromUtf8("验证码错误") << 1003 << QStringList{owner, login};
        // A frozen account gives code 1004.
        QTest::newRow("1004 frozen") << R"({"frozen": true})" << a << pw << "" << "" << "" << ""
                                     << QString::fromUtf8("您的账户已冻结") << 1004 << QStringList{owner, login};
        // An empty captcha when one is required gives code 1005.
        QTest::newRow("1005 captcha needed") << R"({"captcha": "always"})" << a << pw << "" << "" << "" << ""
                                             << QString::fromUtf8("请输入验证码") << 1005 << QStringList{owner, login};
        // For code 1006 the outcome text is the account itself.
        QTest::newRow("1006 terminal not bound") << R"({"terminalBind": true})" << a << pw << "" << "" << "" << ""
                                                 << a << 1006 << QStringList{owner, login};
        // Each retcode is injected into the login body, and its code number is the expected
        // outcome code. 9999 has no entry in the map, so value() gives the empty text expected for
        // an unknown code.
        for (const char *rc : {"1007", "1008", "1025", "9999"}) {
            // Being static, the map is built once for all iterations.
            static const QMap<QString, QString> texts{
                {QStringLiteral("1007"), QString::fromUtf8("参数不完整")},
                {QStringLiteral("1008"), QString::fromUtf8("账户无权限登陆")},
                {QStringLiteral("1025"), QString::fromUtf8("登录账号和开发者账号不符或无操作权限,请通过官方邮件申请权限")},
                {QStringLiteral("9999"), QString()}};
            // The injected retcode reaches the login step, and the chain stops there.
            QTest::newRow(rc) << "" << a << pw << "" << login << "body"
                              << QStringLiteral(R"({"body": {"retcode": "%1"}})").arg(QLatin1String(rc))
                              << texts.value(QLatin1String(rc)) << QByteArray(rc).toInt() << QStringList{owner, login};
        }
        // A refused token exchange reports its body's code string as the number 10011 and its msg
        // as the text.
        QTest::newRow("token exchange refused")
            << "" << a << pw << "" << token << "body" << R"({"body": {"code": "10011", "msg": "授权码无效"}})"
            << QString::fromUtf8("授权码无效") << 10011 << QStringList{owner, login, token};
        // A token exchange body that is not JSON gives the service-error text and code 0.
        QTest::newRow("token exchange not JSON") << "" << a << pw << "" << token << "garbage" << "{}"
                                                 << QString::fromUtf8("服务异常") << 0
                                                 << QStringList{owner, login, token};
        // The owner check's own refusal reports its msg with code -1, and nothing follows it.
        QTest::newRow("owner check refused") << "" << a << pw << "" << owner << "body"
                                             << R"({"body": {"code": "500", "msg": "系统繁忙"}})"
                                             << QString::fromUtf8("系统繁忙") << -1 << QStringList{owner};
        // A registration check that is not JSON ends the chain with code -1.
        QTest::newRow("registration check not JSON") << R"({"subAccount": true})" << a << pw << "" << chk
                                                     << "garbage" << "{}" << QString::fromUtf8("服务异常") << -1
                                                     << QStringList{owner, chk};
        // A server error at login gives the service-error text.
        QTest::newRow("login server error") << "" << a << pw << "" << login << "5xx" << "{}"
                                            << QString::fromUtf8("服务异常") << -1 << QStringList{owner, login};
        // A login body that is not JSON gives the same text.
        QTest::newRow("login not JSON") << "" << a << pw << "" << login << "garbage" << "{}"
                                        << QString::fromUtf8("服务异常") << -1 << QStringList{owner, login};
        // The 2 s delay exceeds the 1000 ms time-out set in loginChain.
        QTest::newRow("login times out") << "" << a << pw << "" << login << "delay" << R"({"seconds": 2})"
                                         << QString::fromUtf8("登录超时") << -1 << QStringList{owner, login};
    }

    void loginChain()
    {
        // Row data.
        QFETCH(QString, accountSetup);
        QFETCH(QString, account);
        QFETCH(QString, password);
        QFETCH(QString, captcha);
        QFETCH(QString, failPath);
        QFETCH(QString, failMode);
        QFETCH(QString, failExtra);
        QFETCH(QString, text);
        QFETCH(int, code);
        QFETCH(QStringList, paths);

        // Only when the row asks for an account setup.
        if (!accountSetup.isEmpty()) {
            // Parses the row's setup.
            QJsonObject setup = QJsonDocument::fromJson(accountSetup.toUtf8()).object();
            // The setup always targets the demo account.
            setup.insert(QStringLiteral("mobile"), kAccount);
            // The control's reply holds an "error" key when the cloud rejected the setup.
            QVERIFY(!m_fx.cloud().control(QStringLiteral("account"), setup).contains(QStringLiteral("error")));
        }
        // Arms the failing step, if the row names one.
        if (!failPath.isEmpty())
            QVERIFY(m_fx.cloud().failNext(failPath, failMode, 1,
                                          QJsonDocument::fromJson(failExtra.toUtf8()).object()));

        // A new client for each row.
        CHttpClient client;
        // The 1000 ms that the time-out row is measured against.
        client.setInterfaceTimeOut(1000);
        // Counts outcomes, which must stay at one.
        QSignalSpy outcome(&client, &CHttpClient::sigGetLoginResponse);
        // Starts the chain.
        client.HttpUserLogin(account, password, captcha);
        client.HttpUserLogin(account, password, captcha);  // ignored: the chain runs
        // Waits for the one outcome.
        QTRY_COMPARE_WITH_TIMEOUT(outcome.count(), 1, 10000);
        // The outcome is the pair (text, code).
        QCOMPARE(outcome.at(0), (QVariantList{text, code}));
        // init reset the cloud, so this is the full sequence for the row. paths() leaves out
        // statistics records, so they do not disturb the order.
        QCOMPARE(m_fx.paths(), paths);
        // Every step's busy flag is cleared, whatever ended the chain.
        for (const char *step : {"ChkCountOwner", "OpenCountChk", "OpenAuthLogin", "GetSaasToken"})
            QVERIFY(!client.bLoginInterfaceBusy(QString::fromLatin1(step)));

        // Only a successful chain leaves a session to check.
        if (code == 200) {
            // The session is in place and bearer requests carry its token.
            const QJsonArray sessions = m_fx.cloud().sessions();
            // The chain created exactly one session.
            QCOMPARE(sessions.size(), 1);
            // That session.
            const QJsonObject s = sessions.at(0).toObject();
            // The global token is the session's token.
            QCOMPARE(CGlobalParam::g_TokenInfo.strToken, s.value(QStringLiteral("token")).toString());
            // The global refresh token is the session's refresh token.
            QCOMPARE(CGlobalParam::g_TokenInfo.strRefreshToken, s.value(QStringLiteral("refreshToken")).toString());
            // Counts user info answers.
            QSignalSpy user(&client, &CHttpClient::GetUserInfoSig);
            // A bearer request made with the new session.
            client.HttpGetUserInfo();
            // Waits for its answer.
            QTRY_COMPARE_WITH_TIMEOUT(user.count(), 1, 10000);
            // The user info belongs to the demo account.
            QVERIFY(user.at(0).at(0).toByteArray().contains("13800000001"));
        }
        // The grace period for a late second outcome.
        QTest::qWait(200);
        // The chain produced only one outcome.
        QCOMPARE(outcome.count(), 1);
    }

    // A new chain is accepted once the previous one ended by time-out.
    void loginAfterTimeout()
    {
        // A new client, not signed in.
        CHttpClient client;
        // A 500 ms time-out, so a 1.5 s delay at login ends the first chain.
        client.setInterfaceTimeOut(500);
        // Only one delay is armed, so the second chain's login is answered at once.
        QVERIFY(m_fx.cloud().failNext(QStringLiteral("/openauth/doLogin"), QStringLiteral("delay"), 1,
                                      json(R"({"seconds": 1.5})")));
        // Counts outcomes.
        QSignalSpy outcome(&client, &CHttpClient::sigGetLoginResponse);
        // The first chain.
        client.HttpUserLogin(kAccount, kPassword, QString());
        // Waits for its end.
        QTRY_COMPARE_WITH_TIMEOUT(outcome.count(), 1, 5000);
        // A chain ended by time-out reports code -1.
        QCOMPARE(outcome.at(0).at(1).toInt(), -1);
        // Accepted because the first chain has ended.
        client.HttpUserLogin(kAccount, kPassword, QString());
        // Waits for the second outcome.
        QTRY_COMPARE_WITH_TIMEOUT(outcome.count(), 2, 10000);
        // The second chain succeeds.
        QCOMPARE(outcome.at(1), (QVariantList{QStringLiteral("success"), 200}));
        // Waits until the first chain's late login reply, due at about 1.5 s, has been sent.
        QTRY_VERIFY_WITH_TIMEOUT(allAnswered(QStringLiteral("/openauth/doLogin"), 2), 5000);
        // The grace period for that reply to reach the client.
        QTest::qWait(300);
        // The late reply was not taken as an answer to the second chain.
        QCOMPARE(outcome.count(), 2);
    }

    // Unlike GetPicContentSig, the captcha's signal is sent even when the body is no picture.
    void captchaPicture()
    {
        // A new client.
        CHttpClient client;
        // Counts captcha answers.
        QSignalSpy pics(&client, &CHttpClient::sigGetOpenAuthCaptcha);
        // The first captcha request.
        client.HttpGetOpenAuthCaptcha(kAccount);
        // Waits for it.
        QTRY_COMPARE_WITH_TIMEOUT(pics.count(), 1, 10000);
        // The normal captcha is a real picture.
        QVERIFY(!pics.at(0).at(0).value<QPixmap>().isNull());
        // A body that is no picture still answers, with a null picture.
        QVERIFY(m_fx.cloud().failNext(QStringLiteral("/openauth/captcha"), QStringLiteral("garbage")));
        // Asks again after arming the garbage body.
        client.HttpGetOpenAuthCaptcha(kAccount);
        // The second answer still comes.
        QTRY_COMPARE_WITH_TIMEOUT(pics.count(), 2, 10000);
        // This time the picture is null.
        QVERIFY(pics.at(1).at(0).value<QPixmap>().isNull());
    }

    // Statistics records wait for the common fields; the server's verdict is only logged.
    void statisticsNeedCommonFields()
    {
        // A new client; setCmDclogUrl has not been called.
        CHttpClient client;
        // The version answer serves as the marker.
        QSignalSpy ver(&client, &CHttpClient::sigGetVer);
        // A record sent before the common fields are set.
        client.HttpUpLoadDcLog(QStringLiteral("page=a_b_c&type=1&st=1"), QStringLiteral("saas_pcclient_pagflow"));
        // Requests may run side by side, so the marker's answer only gives the earlier upload time
        // to appear at the cloud.
        client.HttpGetVersion(QStringLiteral("1.0.0"), 0);  // a marker sent after it
        // Waits for the marker.
        QTRY_COMPARE_WITH_TIMEOUT(ver.count(), 1, 10000);
        // Without the common fields, nothing was posted.
        QCOMPARE(m_fx.received(QStringLiteral("/dclog/statistics.do")).size(), 0);

        // Sets the common fields.
        client.setCmDclogUrl(kCommon);
        // The getter returns exactly what was set.
        QCOMPARE(client.getCmDclogUrl(), kCommon);
        // The same record, now with the fields in place.
        client.HttpUpLoadDcLog(QStringLiteral("page=a_b_c&type=1&st=1"), QStringLiteral("saas_pcclient_pagflow"));
        // The cloud's STAT entries for the path, which paths() leaves out, are its verdict on each
        // record.
        QTRY_COMPARE_WITH_TIMEOUT(m_fx.received(QStringLiteral("/dclog/statistics.do"), QStringLiteral("STAT")).size(),
                                  1, 10000);
        // That one entry.
        const QJsonObject stat = m_fx.received(QStringLiteral("/dclog/statistics.do"), QStringLiteral("STAT"))
                                     .at(0).toObject();
        // The cloud accepted the record.
        QVERIFY(stat.value(QStringLiteral("accepted")).toBool());
        // The record's system name is the one passed to the call.
        QCOMPARE(stat.value(QStringLiteral("systemName")).toString(), QStringLiteral("saas_pcclient_pagflow"));
    }

    // Pictures: redirects followed (at most ten hops), non-pictures ignored.
    void pictures()
    {
        // A new client.
        CHttpClient client;
        // Counts picture answers.
        QSignalSpy pics(&client, &CHttpClient::GetPicContentSig);
        // The cloud's base URL.
        const QString base = m_fx.cloud().baseUrl();
        // The same URL asked for twice under two names.
        client.HttpGetPicUrlContent(base + QStringLiteral("/media/r/portrait.png"), QStringLiteral("tileA"));
        // Both requests must be answered; neither is merged into the other or dropped as a repeat.
        client.HttpGetPicUrlContent(base + QStringLiteral("/media/r/portrait.png"), QStringLiteral("tileB"));
        // Waits for both answers.
        QTRY_COMPARE_WITH_TIMEOUT(pics.count(), 2, 10000);
        // Answers may come in either order, so the names are compared as a set.
        QSet<QString> names;
        // Checks every answer.
        for (const QVariantList &args : pics) {
            // Each answer is a real picture.
            QVERIFY(!args.at(0).value<QPixmap>().isNull());
            // Collects the caller's name.
            names.insert(args.at(1).toString());
        }
        // Both names were answered.
        QCOMPARE(names, (QSet<QString>{QStringLiteral("tileA"), QStringLiteral("tileB")}));

        // A redirect that never ends is given up after ten hops.
        const QString loop = QStringLiteral("/media/loop.png");
        // Thirty redirects are armed, more than the client may follow. Eleven requests are the
        // first one plus ten followed hops, after which the client gives up.
        QVERIFY(m_fx.cloud().failNext(loop, QStringLiteral("status"), 30, json(R"({"status": 302, "body": ""})")));
        // The looping request.
        client.HttpGetPicUrlContent(base + loop, QStringLiteral("loop"));
        // Waits for eleven GETs.
        QTRY_COMPARE_WITH_TIMEOUT(m_fx.received(loop, QStringLiteral("GET")).size(), 11, 10000);
        // Waits for all eleven to be answered.
        QTRY_VERIFY_WITH_TIMEOUT(allAnswered(loop, 11, QStringLiteral("GET")), 5000);
        // The grace period for a twelfth request to show up.
        QTest::qWait(500);
        // There is none.
        QCOMPARE(m_fx.received(loop, QStringLiteral("GET")).size(), 11);

        // A picture asked for over https is never fetched over plain http,
        // whichever hop sends it there: a plain listener hears nothing.
        PlainListener plain;
        // The plain listener must be up before it can show that nothing reached it.
        QVERIFY(plain.isListening());
        // The first hop of the redirect chain.
        const QString first = QStringLiteral("/media/first-hop.png");
        // The second hop of the redirect chain.
        const QString second = QStringLiteral("/media/second-hop.png");
        // The first hop redirects to the second on the same https cloud.
        QVERIFY(m_fx.cloud().failNext(first, QStringLiteral("status"), 1,
                                      QJsonObject{{"status", 302}, {"body", ""},
                                                  {"headers", QJsonObject{{"Location", base + second}}}}));
        // A plain-http URL on the local listener.
        const QString strPlain = plain.url(QStringLiteral("/media/portrait.png"));
        // The second hop redirects to that plain URL.
        QVERIFY(m_fx.cloud().failNext(second, QStringLiteral("status"), 1,
                                      QJsonObject{{"status", 302}, {"body", ""},
                                                  {"headers", QJsonObject{{"Location", strPlain}}}}));
        // Starts the chain of redirects.
        client.HttpGetPicUrlContent(base + first, QStringLiteral("downgraded"));
        // Waits until the second hop has sent its redirect.
        QTRY_VERIFY_WITH_TIMEOUT(allAnswered(second, 1, QStringLiteral("GET")), 5000);
        // The grace period for a connection to the plain listener.
        QTest::qWait(500);
        // The plain listener saw no connection.
        QCOMPARE(plain.connections(), 0);
        // The downgraded request sent no picture.
        QCOMPARE(pics.count(), 2);

        // Data that is no picture: no answer.
        const QString bad = QStringLiteral("/media/portrait.png");
        // Arms the non-picture body.
        QVERIFY(m_fx.cloud().failNext(bad, QStringLiteral("garbage")));
        // Requests it.
        client.HttpGetPicUrlContent(base + bad, QStringLiteral("bad"));
        // Waits for the cloud to answer.
        QTRY_VERIFY_WITH_TIMEOUT(allAnswered(bad, 1, QStringLiteral("GET")), 5000);
        // The grace period for a picture signal.
        QTest::qWait(300);
        // Data that is no picture sends no signal.
        QCOMPARE(pics.count(), 2);
    }

    // Sign-in, refresh, trust token and enterprise switch leave no secret in
    // the log: not the password or its digest, the authorisation code, or any
    // token or key of the session.
    void secretsNeverLogged()
    {
        // Uses a signed-in client.
        signIn();
        CHttpClient &client = *m_pClient;
        // Read after signIn cleared the recorded requests.
        const QJsonArray exchanges = m_fx.received(QStringLiteral("/api/user/openauth/code/login"));
        // Counts refresh outcomes.
        QSignalSpy updated(&client, &CHttpClient::sigUpdateToken);
        // The refresh.
        QVERIFY(client.HttpRefreshToken());
        // Waits for it.
        QTRY_COMPARE_WITH_TIMEOUT(updated.count(), 1, 10000);
        // 0 means the refresh succeeded.
        QCOMPARE(updated.at(0).at(0).toInt(), 0);
        // Counts enterprise switch answers.
        QSignalSpy switched(&client, &CHttpClient::ChangedCorpSig);
        // Switches enterprise.
        client.HttpChangedCorp(102, QStringLiteral("corp-9c7e102"));
        // Waits for the switch's answer.
        QTRY_COMPARE_WITH_TIMEOUT(switched.count(), 1, 10000);
        // The switch's answer carries a secretKey, which is added to the list below.
        QVERIFY(switched.at(0).at(0).toByteArray().contains("secretKey"));
        // Requests a trust token.
        client.HttpGetTrustToken();
        // Waits for the cloud to answer the trust token request.
        QTRY_VERIFY_WITH_TIMEOUT(allAnswered(QStringLiteral("/api/resource/trust/token/get"), 1), 10000);
        // Waits until the global trust token is set.
        QTRY_VERIFY_WITH_TIMEOUT(!CGlobalParam::g_TokenInfo.strTrustAccessToken.isEmpty(), 5000);

        // The list starts with the password, its digest and the trust token.
        QStringList secrets{kPassword, kPasswordMd5, CGlobalParam::g_TokenInfo.strTrustAccessToken};
        // Every session the cloud holds.
        for (const QJsonValue &v : m_fx.cloud().sessions()) {
            // One session.
            const QJsonObject s = v.toObject();
            // Adds each token and key that the session holds.
            for (const char *key : {"token", "refreshToken", "accessToken", "trustAccessToken", "secretKey"})
                secrets << s.value(QLatin1String(key)).toString();
        }
        // Every request the cloud recorded since signIn cleared them.
        for (const QJsonValue &v : m_fx.cloud().control(QStringLiteral("requests")).value(QStringLiteral("requests"))
                                        .toArray()) {
            // Tokens sent by the client itself (the old bearer, the refresh token).
            const QString auth = headerOf(v.toObject(), QStringLiteral("authorization"));
            // The prefix "Bearer " is seven characters, so mid(7) leaves the token alone.
            if (auth.startsWith(QLatin1String("Bearer ")))
                secrets << auth.mid(7);
            // The parsed JSON body of the request.
            const QJsonObject body = v.toObject().value(QStringLiteral("json")).toObject();
            // Bodies that carry a refresh token.
            if (body.contains(QStringLiteral("refreshToken")))
                secrets << body.value(QStringLiteral("refreshToken")).toString();
        }
        // Also proves that the requests were cleared, so the code must come from signIn.
        QCOMPARE(exchanges.size(), 0);  // cleared by signIn, which kept the code
        // The code that signIn kept.
        secrets << m_strLastAuthCode;
        // An empty needle would match any text, so empty entries are dropped.
        secrets.removeAll(QString());
        // At least eight non-empty values show that the collection actually found its secrets.
        QVERIFY(secrets.size() >= 8);

        // Writes buffered log lines to the files before they are read.
        scribo::flush();
        // The log directory.
        QDir logDir(QString::fromStdString(scribo::logDirectory()));
        // Every log file in it.
        const QStringList logs = logDir.entryList({QStringLiteral("*.log")}, QDir::Files);
        // There must be at least one log file.
        QVERIFY(!logs.isEmpty());
        // Checks each file.
        for (const QString &name : logs) {
            // Opens the file.
            QFile f(logDir.filePath(name));
            // Opens it for reading.
            QVERIFY(f.open(QIODevice::ReadOnly));
            // Reads the whole file.
            const QByteArray text = f.readAll();
            // Each secret is searched for as its UTF-8 bytes.
            for (const QString &secret : secrets)
                QVERIFY2(!text.contains(secret.toUtf8()), qPrintable(name + QStringLiteral(" holds a secret")));
        }
    }

    // Runs after every test function and data row, whether it passed or failed, so a signed-in
    // client never outlives its test.
    void cleanup()
    {
        // Deleting a null pointer does nothing.
        dropClient();
    }

private:
    // A client holding a real session of the demo account.
    void signIn()
    {
        // Allocated here and freed only by dropClient.
        m_pClient = new CHttpClient;
        // Counts the sign-in outcome.
        QSignalSpy outcome(m_pClient, &CHttpClient::sigGetLoginResponse);
        // Signs in with the demo account.
        m_pClient->HttpUserLogin(kAccount, kPassword, QString());
        // Waits for the outcome.
        QTRY_COMPARE_WITH_TIMEOUT(outcome.count(), 1, 10000);
        // 200 means the sign-in succeeded.
        QCOMPARE(outcome.at(0).at(1).toInt(), 200);
        // The token exchange's recordings.
        const QJsonArray exchanges = m_fx.received(QStringLiteral("/api/user/openauth/code/login"));
        // There is exactly one.
        QCOMPARE(exchanges.size(), 1);
        // The code is kept before the recordings are cleared, because secretsNeverLogged needs it
        // after the clear.
        m_strLastAuthCode = exchanges.at(0).toObject().value(QStringLiteral("json")).toObject()
                                .value(QStringLiteral("kvq_code")).toString();
        // The code is not empty.
        QVERIFY(!m_strLastAuthCode.isEmpty());
        // Clears the recorded requests so the caller counts only its own. The control replies with
        // an empty object when the clear succeeds.
        QVERIFY(m_fx.cloud().control(QStringLiteral("requests/clear")).isEmpty());
    }

    // Frees the signed-in client.
    void dropClient()
    {
        // Deletes it.
        delete m_pClient;
        // Nulling the pointer makes a second dropClient do nothing.
        m_pClient = nullptr;
    }

    // What has been logged since the sizes in pBase were taken (all of it
    // when empty); with pEnds, the sizes now.
    static QByteArray logText(const QMap<QString, qint64> &base = {}, QMap<QString, qint64> *pEnds = nullptr)
    {
        // Writes buffered log lines to the files.
        scribo::flush();
        // The text collected from all files.
        QByteArray text;
        // The log directory.
        const QDir logDir(QString::fromStdString(scribo::logDirectory()));
        // Files are read in name order, and all new text is joined into one array.
        for (const QString &name : logDir.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
            // One log file.
            QFile f(logDir.filePath(name));
            // A file that cannot be opened is skipped.
            if (!f.open(QIODevice::ReadOnly))
                continue;
            // Only when pEnds is given, the file's current size is recorded.
            if (pEnds)
                pEnds->insert(name, f.size());
            // A file missing from base, such as one created since, is read from its start.
            f.seek(base.value(name, 0));
            // Appends the text written since the base size.
            text += f.readAll();
        }
        // The joined text.
        return text;
    }

    // The cloud has finished the first n requests of a path.
    bool allAnswered(const QString &path, int n, const QString &method = QStringLiteral("POST"))
    {
        // The recordings for the path and method.
        const QJsonArray reqs = m_fx.received(path, method);
        // Fewer than n requests recorded means the cloud has not finished them all.
        if (reqs.size() < n)
            return false;
        // Checks the first n requests.
        for (int i = 0; i < n; ++i) {
            // The cloud writes a status into a recording once it has answered it.
            if (!reqs.at(i).toObject().contains(QStringLiteral("status")))
                return false;
        }
        // All n have been answered.
        return true;
    }

    // Starts the cloud once for the whole program.
    CloudClientFixture m_fx;
    // Owned here, and freed by dropClient in cleanup.
    CHttpClient *m_pClient = nullptr;
    // The authorisation code that signIn received, which secretsNeverLogged adds to its list of
    // secrets.
    QString m_strLastAuthCode;
};

// QTEST_MAIN provides main and the application object, which the QPixmap checks need to be a GUI
// application.
QTEST_MAIN(TestHttpClientCloud)
#include "tst_httpclient_cloud.moc"
