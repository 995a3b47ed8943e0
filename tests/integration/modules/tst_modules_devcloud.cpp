// The module pages fed by the development cloud: a real sign-in, the demo
// enterprise's alarms and devices, an expired session that the page leaves
// to its host to refresh, and a session taken over by another sign-in.
#include "Alarmdesk.h"
#include "CLivewall.h"
#include "CSitegear.h"
#include "CTapedeck.h"
#include "DevCloud.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTableWidget>
#include <QtTest>

namespace {

// The demo enterprise 101: four alarms over three device channels.
const int kAlarms = 4;
const int kDeviceChannels = 3;

// Blocks in a nested event loop for up to 30 s until the reply finishes, then returns its body. If
// the reply has already finished, no wait happens, because finished will not fire again. On a
// timeout, the body is whatever was buffered, often empty, and the callers' JSON parse then yields
// an empty object. deleteLater only defers deletion to the event loop, so reading the reply right
// after it is still valid.
QByteArray waitBody(QNetworkReply *reply)
{
    QSignalSpy done(reply, &QNetworkReply::finished);
    if (!reply->isFinished())
        done.wait(30000);
    reply->deleteLater();
    return reply->readAll();
}

} // namespace

// Each case starts from a reset cloud and a fresh sign-in made in init, so m_tokens always holds
// the current session and no case sees another case's requests or session state.
class TestModulesDevCloud : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void pagesShowTheEnterprise();
    void pushedMessageOpens();
    void expiredSessionWaitsForTheHost();
    void sessionTakenOver();
    void droppedAlarmListFailsOnce_data();
    void droppedAlarmListFailsOnce();

private:
    QString params(const QString &extra = QString()) const;
    bool signIn();

    DevCloud m_cloud;
    // The data object of the code-login answer. params reads token, refreshToken, appKey,
    // accessToken, trustAccessToken and secretKey from it.
    QJsonObject m_tokens;
};

void TestModulesDevCloud::initTestCase()
{
    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
}

void TestModulesDevCloud::init()
{
    QVERIFY(m_cloud.reset());
    QVERIFY(signIn());
}

// The open-authorisation sign-in the main program makes, then the code login.
bool TestModulesDevCloud::signIn()
{
    // Signs in in two steps. The form post to the open-auth service answers with a redirect URL
    // that carries a code, and that code is then posted to the code-login endpoint. The password
    // goes out as the hex MD5 of its plain text.
    QNetworkAccessManager nam;
    QNetworkRequest login(QUrl(m_cloud.openAuthUrl() + QStringLiteral("/doLogin")));
    login.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    const QByteArray form = "account=13800000001&password="
        + QCryptographicHash::hash("Velorn2026", QCryptographicHash::Md5).toHex()
        + "&client_id=7a1e5f60d2b84c9e81f3a6d0c47e2b95&from=d6305529073360582043&r=123&redirect_uri=default"
          "&response_type=code&returnUrl=default&scope=basic&sign=modules-test&state=123&captcha=";
    const QJsonObject answer = QJsonDocument::fromJson(waitBody(nam.post(login, form))).object();
    const QString redirect = answer.value(QStringLiteral("redirectUrl")).toString();
    // Takes the text after the first '=' up to the next '&'. For example, a redirect of
    // "x?code=ab12&state=1" gives "ab12", so the code has to be the first parameter.
    const QString code = redirect.section(QLatin1Char('='), 1).section(QLatin1Char('&'), 0, 0);
    // A retcode other than "0", or no code at all, fails the sign-in, and init then fails the case
    // before its body runs.
    if (answer.value(QStringLiteral("retcode")).toString() != QLatin1String("0") || code.isEmpty()) {
        qWarning() << "sign-in refused" << answer;
        return false;
    }
    QNetworkRequest codeLogin(QUrl(m_cloud.baseUrl() + QStringLiteral("/api/user/openauth/code/login")));
    codeLogin.setRawHeader("userType", "enterprise");
    codeLogin.setRawHeader("Content-Type", "application/json");
    const QJsonObject body{{"clientType", 4}, {"kvq_code", code}};
    const QJsonObject tokens = QJsonDocument::fromJson(
        waitBody(nam.post(codeLogin, QJsonDocument(body).toJson(QJsonDocument::Compact)))).object();
    m_tokens = tokens.value(QStringLiteral("data")).toObject();
    // Success needs only a non-empty token; any other missing field reaches params as an empty
    // string.
    return !m_tokens.value(QStringLiteral("token")).toString().isEmpty();
}

// Builds the semicolon-separated Key:value string that every module constructor takes. The
// multi-argument arg fills %1 to %8 in a single pass, so a value that itself contains "%2" is not
// substituted a second time.
QString TestModulesDevCloud::params(const QString &extra) const
{
    auto t = [this](const char *k) { return m_tokens.value(QLatin1String(k)).toString(); };
    QString s = QStringLiteral("ParentWnd:0;Token:%1;RefreshToken:%2;ServerUrl:%3;Appkey:%4;AccessToken:%5;"
                               "TrustAccessToken:%6;AesKey:%7;CfgPath:/tmp/global_cfg.cfg;NewWnd:0;PushedMsgId:-1;"
                               "DcLogUrl:%8;CmDclogUrl:")
                    .arg(t("token"), t("refreshToken"), m_cloud.baseUrl(), t("appKey"), t("accessToken"),
                         t("trustAccessToken"), t("secretKey"), m_cloud.dcLogUrl());
    // The extra pairs follow a ';'. For example, "LocOrCld:1;CldSavePath:/tmp" makes the string
    // end in "CmDclogUrl:;LocOrCld:1;CldSavePath:/tmp".
    if (!extra.isEmpty())
        s += QLatin1Char(';') + extra;
    return s;
}

void TestModulesDevCloud::pagesShowTheEnterprise()
{
    Alarmdesk alarms(params());
    CSitegear devices(params());
    CLivewall live(params());
    CTapedeck playback(params(QStringLiteral("LocOrCld:1;CldSavePath:/tmp")));
    // The four pages fetch at the same time, and each count gets its own 30-second wait.
    QTRY_COMPARE_WITH_TIMEOUT(alarms.rowCount(), kAlarms, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(devices.deviceCount(), kDeviceChannels, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(live.deviceCount(), kDeviceChannels, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(playback.deviceCount(), kDeviceChannels, 30000);

    QCOMPARE(alarms.total(), kAlarms);
    auto *table = alarms.findChild<QTableWidget *>(QStringLiteral("alarmTable"));
    // Newest first, named after its device.
    QCOMPARE(table->item(0, 2)->text(), QStringLiteral("D10002"));
    QCOMPARE(table->item(0, 1)->text(), QStringLiteral("仓库摄像机"));
    QCOMPARE(table->item(0, 3)->text(), QStringLiteral("2"));
    QCOMPARE(table->item(0, 4)->text(), QStringLiteral("区域入侵告警"));
    QCOMPARE(table->item(kAlarms - 1, 5)->text(), QStringLiteral("已读"));

    // Every alarm-list request logged by the cloud must have been answered with 200, so a refused
    // or resent request would fail here.
    for (const QJsonValue &r : m_cloud.requests(QStringLiteral("/api/msg/list")))
        QCOMPARE(r.toObject().value(QStringLiteral("status")).toInt(), 200);
}

void TestModulesDevCloud::pushedMessageOpens()
{
    // Swaps the default PushedMsgId for a real message, which the page selects once its list has
    // arrived; ChangeShowModule then moves the selection.
    Alarmdesk alarms(params().replace(QStringLiteral("PushedMsgId:-1"), QStringLiteral("PushedMsgId:5002")));
    QTRY_COMPARE_WITH_TIMEOUT(alarms.selectedMsgId(), 5002, 30000);
    alarms.ChangeShowModule(5004);
    QTRY_COMPARE_WITH_TIMEOUT(alarms.selectedMsgId(), 5004, 30000);
}

void TestModulesDevCloud::expiredSessionWaitsForTheHost()
{
    Alarmdesk alarms(params());
    QSignalSpy tokens(&alarms, &Alarmdesk::sig_UpdateToken);
    QTRY_COMPARE_WITH_TIMEOUT(alarms.rowCount(), kAlarms, 30000);
    QTRY_VERIFY(!alarms.isFetching());

    // After session/expire the cloud refuses the next list request. The page has to wait for a
    // token from its host rather than refresh the session itself, which the zero count of refresh
    // requests below checks.
    m_cloud.control(QStringLiteral("session/expire"));
    alarms.GetAlarmMsg();
    QTRY_VERIFY_WITH_TIMEOUT(alarms.isWaitingForToken(), 30000);
    QCOMPARE(m_cloud.requests(QStringLiteral("/api/user/app/refresh/token")).size(), 0);

    // The host refreshes the session (as Monitor's client does) and hands the
    // new token on; the page goes on with it.
    QNetworkAccessManager nam;
    QNetworkRequest refresh(QUrl(m_cloud.baseUrl() + QStringLiteral("/api/user/app/refresh/token")));
    refresh.setRawHeader("userType", "enterprise");
    refresh.setRawHeader("Content-Type", "application/json");
    const QJsonObject body{{"clientType", 4}, {"refreshToken", m_tokens.value(QStringLiteral("refreshToken"))}};
    const QJsonObject fresh = QJsonDocument::fromJson(
        waitBody(nam.post(refresh, QJsonDocument(body).toJson(QJsonDocument::Compact)))).object()
                                  .value(QStringLiteral("data")).toObject();
    QVERIFY(!fresh.value(QStringLiteral("token")).toString().isEmpty());
    // Only the new token is handed over; the other three strings are empty.
    alarms.updateToken(fresh.value(QStringLiteral("token")).toString(), QString(), QString(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(!alarms.isWaitingForToken(), 30000);
    QTRY_VERIFY(!alarms.isFetching());

    // sig_UpdateToken never fired, and the single refresh request on record is the one this test
    // made.
    QCOMPARE(tokens.size(), 0);
    QCOMPARE(m_cloud.requests(QStringLiteral("/api/user/app/refresh/token")).size(), 1);
    QCOMPARE(alarms.rowCount(), kAlarms);
    const QJsonArray asked = m_cloud.requests(QStringLiteral("/api/msg/list"));
    // The list request made after the handover, the last one logged, succeeded with the new token.
    QCOMPARE(asked.last().toObject().value(QStringLiteral("status")).toInt(), 200);
}

void TestModulesDevCloud::sessionTakenOver()
{
    CSitegear devices(params());
    QSignalSpy elsewhere(&devices, &CSitegear::sigRemoetLogin);
    QSignalSpy tokens(&devices, &CSitegear::sig_UpdateToken);
    QTRY_COMPARE_WITH_TIMEOUT(devices.deviceCount(), kDeviceChannels, 30000);

    // After session/kick, the request sent by ModuleShowFunc is refused as a takeover. The page
    // reports this through sigRemoetLogin with the user-facing text, neither asking its host for a
    // token nor refreshing the session.
    m_cloud.control(QStringLiteral("session/kick"));
    devices.ModuleShowFunc();
    QVERIFY(elsewhere.wait(30000));
    QCOMPARE(elsewhere.first().first().toString(), QStringLiteral("您的账号已在其他设备登录"));
    QCOMPARE(tokens.size(), 0);
    QCOMPARE(m_cloud.requests(QStringLiteral("/api/user/app/refresh/token")).size(), 0);
}

// A connection that ends before the answer fails the alarm list at once and
// tells the user; the list is not sent a second time.
void TestModulesDevCloud::droppedAlarmListFailsOnce_data()
{
    QTest::addColumn<bool>("abrupt");
    QTest::newRow("TLS close, line left open") << false;
    QTest::newRow("line cut") << true;
}

void TestModulesDevCloud::droppedAlarmListFailsOnce()
{
    QFETCH(bool, abrupt);
    const QString path = QStringLiteral("/api/msg/list");
    // Makes the cloud close the connection on the next request to the path, once. The abrupt flag
    // chooses between the two rows: a TLS close that leaves the line open, or a cut line.
    QVERIFY(m_cloud.failNext(path, QStringLiteral("close"), 1, QJsonObject{{"abrupt", abrupt}}));

    Alarmdesk alarms(params());
    QTRY_VERIFY_WITH_TIMEOUT(alarms.statusText().startsWith(QStringLiteral("报警消息获取失败：")), 30000);
    // The module's own time-out would say the transfer was cancelled.
    QVERIFY2(alarms.statusText().contains(QStringLiteral("not sent again")), qPrintable(alarms.statusText()));
    QCOMPARE(alarms.rowCount(), 0);

    // Asked again, the list comes; a copy of the first request would have
    // reached the cloud before this one.
    QTRY_VERIFY(!alarms.isFetching());
    // The page is asked again only after the failed fetch is over.
    alarms.GetAlarmMsg();
    QTRY_COMPARE_WITH_TIMEOUT(alarms.rowCount(), kAlarms, 30000);
    const QJsonArray asked = m_cloud.requests(path);
    // Exactly two requests arrived, the dropped one and the repeat, and the second was answered
    // with 200; a resent copy of the first would have made three.
    QCOMPARE(asked.size(), 2);
    QCOMPARE(asked.at(1).toObject().value(QStringLiteral("status")).toInt(), 200);
}

QTEST_MAIN(TestModulesDevCloud)
#include "tst_modules_devcloud.moc"
