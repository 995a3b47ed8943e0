// Reply parsers of the main program: one table per family of replies. Each
// row feeds a small reply to a parser whose outputs were filled with stale
// values first, and compares a one-line summary of every output, so a row
// shows both what a parser writes and what it must leave alone.

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>
#include <QtTest>

#include "CGlobalParam.h"
#include "CJsonParse.h"
#include "Scribo.h"

namespace {

// Renders a flag as one letter so it fits the pipe-joined summary: true gives "T" and false gives
// "F".
QString b(bool v) { return v ? QStringLiteral("T") : QStringLiteral("F"); }

// Runs the parser named by kind on reply; returns its result and a summary of its outputs.
QString summarize(const QString &kind, const QByteArray &reply, bool &ok)
{
    // Collects one entry per output. The entries are joined with '|' at the end, so two map
    // entries "a" and "b" come back as "a|b".
    QStringList out;
    if (kind == "corp") {
        QMap<int, CorpInfo> map;
        // Seeds key 99 with a default record. No corp row expects a "99:" entry, so every row
        // shows the parser empties the map, even when it fails.
        map.insert(99, CorpInfo());
        ok = CJsonParse::ParseCorpList(reply, map);
        // One entry per map element in key order: key:corpId:businessEntity:isDefaultEnv:userType.
        // The two-string arg() call fills two placeholders at once.
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            out << QStringLiteral("%1:%2:%3:%4:%5").arg(it.key()).arg(it->corpId, it->businessEntity)
                       .arg(it->isDefaultEnv).arg(it->userType);
    } else if (kind == "app") {
        // Starts with one default app and code 7. The failure row expects "code=0" and no apps, so
        // both outputs are overwritten even when the parser refuses.
        QVector<AppInfo> apps(1);
        int code = 7;
        ok = CJsonParse::ParseAppList(reply, apps, code);
        out << QStringLiteral("code=%1").arg(code);
        for (const AppInfo &a : apps)
            out << QStringLiteral("%1:%2:%3:%4:%5").arg(a.appId).arg(a.appName).arg(a.categoryId)
                       .arg(a.agentId).arg(a.msgCount);
    } else if (kind == "banner") {
        QList<BannerInfo> banners;
        // The stale banner (id 5, "old") is the one the rejected row expects to still see as
        // "5:old:".
        BannerInfo old;
        old.id = 5;
        old.bannerName = "old";
        banners << old;
        ok = CJsonParse::ParseBannerList(reply, banners);
        for (const BannerInfo &x : banners)
            out << QStringLiteral("%1:%2:%3").arg(x.id).arg(x.bannerName, x.redirectUrl);
    } else if (kind == "perm") {
        // The stale entry 5:"old" tells a replaced map from a kept one.
        QMap<int, QString> map{{5, "old"}};
        ok = CJsonParse::ParseMonitorPermittion(reply, map);
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            out << QStringLiteral("%1:%2").arg(it.key()).arg(*it);
    } else if (kind == "ver") {
        // Each list starts with one default element, whose appId is -1. A summary of "inc=|full="
        // therefore proves the parser removed it, because a kept default would print "/-1/".
        QVector<versionInfo> inc(1), full(1);
        ok = CJsonParse::ParseVerInfo(reply, inc, full);
        QStringList i, f;
        for (const versionInfo &v : inc)
            i << QStringLiteral("%1/%2/%3/%4").arg(v.ver).arg(v.appId).arg(v.fileSize).arg(v.isForceUpdate);
        for (const versionInfo &v : full)
            f << QStringLiteral("%1/%2/%3/%4").arg(v.ver).arg(v.appId).arg(v.fileSize).arg(v.isForceUpdate);
        // Versions in each list are joined with ',', then the two lists with '|'.
        out << "inc=" + i.join(',') << "full=" + f.join(',');
    } else if (kind == "webconfig") {
        const QString url = CJsonParse::ParseWebConfigResult(reply);
        // This parser returns only a string, so an empty result counts as refusal.
        ok = !url.isEmpty();
        out << url;
    } else if (kind == "qrcode") {
        const QString code = CJsonParse::ParseQRCodeResult(reply);
        // Same rule as the web-config kind: an empty login code counts as refusal.
        ok = !code.isEmpty();
        out << code;
    } else if (kind == "user") {
        UserInfo user;
        // Stale id 42 and login "old" let the refused row show the record is kept, while msg "m0"
        // shows the message is replaced.
        user.nId = 42;
        user.strLoginName = "old";
        QString msg = "m0";
        ok = CJsonParse::ParseUserInfo(reply, user, msg);
        out << msg << QString::number(user.nId) << user.strLoginName << user.strNickName
            << QString::number(user.nSaasUserId) << b(user.bCleanCache);
    } else if (kind == "signadd") {
        QString msg = "m0";
        // Starts at -9. The row without a retcode expects 0, so the parser writes the field even
        // when it refuses.
        int retcode = -9;
        ok = CJsonParse::ParseSignAddResult(reply, msg, retcode);
        out << msg << QString::number(retcode);
    } else if (kind == "chksub") {
        bool sub = false;
        QString msg = "m0";
        ok = CJsonParse::ParseChkSubCountResult(reply, sub, msg);
        out << b(sub) << msg;
    } else if (kind == "opencount") {
        // Starts true, so a row expecting "F" proves the parser wrote false, and a failing row
        // expecting "T" proves it left the flag alone.
        bool registered = true;
        ok = CJsonParse::ParseOpenCountChkResult(reply, registered);
        out << b(registered);
    } else if (kind == "resetsms" || kind == "resetchk" || kind == "resetsubmit") {
        QString code = "c0", msg = "m0";
        // The three reset parsers share one signature and one summary layout, so a single branch
        // serves all three kinds.
        ok = kind == "resetsms"   ? CJsonParse::ParseResetPaswdSmsResult(reply, code, msg)
           : kind == "resetchk"   ? CJsonParse::ParseChkResetPaswdSmsResult(reply, code, msg)
                                  : CJsonParse::ParseResetPaswdSubmitResult(reply, code, msg);
        out << code << msg;
    } else if (kind == "http401") {
        // -1 only survives when the parser leaves the code untouched, as in the not-JSON row.
        int code = -1;
        QString msg = "m0";
        ok = CJsonParse::ParseHttp401Result(reply, code, msg);
        out << QString::number(code) << msg;
    } else if (kind == "authcode") {
        QString code = "c0", msg = "m0";
        ok = CJsonParse::ParseAuthCodeResult(reply, code, msg);
        out << code << msg;
    } else if (kind == "openauth") {
        // Distinct stale values show which of the three outputs the parser writes.
        QString retcode = "r0", code = "c0", phone = "p0";
        ok = CJsonParse::ParseOpenAuthLoginResult(reply, retcode, code, phone);
        out << retcode << code << phone;
    } else if (kind == "pushed") {
        PushedMsgInfo msg;
        // Preset message type 20002. Every pushed row expects 20002 back, so the parser never
        // touches nMsgType.
        msg.nMsgType = 20002;
        // The push and alarm parsers take a QString, so the raw reply is decoded as UTF-8 first.
        ok = CJsonParse::ParsePushedMsg(QString::fromUtf8(reply), msg);
        out << QString::number(msg.companyId) << msg.pushContent << msg.pushTitle
            << QString::number(msg.nMsgType);
    } else if (kind == "alarm") {
        AlarmInfo a;
        // A stale device name makes the not-JSON row's "old" distinguishable from a field the
        // parser emptied.
        a.deviceName = "old";
        ok = CJsonParse::ParseAlarmMsg(QString::fromUtf8(reply), a);
        out << QString::number(a.id) << QString::number(a.userId) << QString::number(a.companyId)
            << a.alarmType << b(a.bEncrypt) << a.deviceName << QString::number(a.channelNo)
            << a.strValidateCode << a.alarmTime;
    } else {
        // Aborts the whole run on an unknown kind rather than letting a misspelled row compare an
        // empty summary.
        qFatal("unknown parser kind");
    }
    return out.join('|');
}

// Four columns shared by the lists, codeAndMessage, pagesAndMembers and pushBodies tables. The
// other tables declare their own columns.
void addColumns()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("summary");
}

void checkRow()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, reply);
    QFETCH(bool, ok);
    QFETCH(QString, summary);
    // Starts as the opposite of the expected result, so a path that never assigned ok could not
    // pass by accident.
    bool got = !ok;
    const QString gotSummary = summarize(kind, reply, got);
    // The summary is compared before the result, so a mismatch reports the differing outputs
    // first.
    QCOMPARE(gotSummary, summary);
    QCOMPARE(got, ok);
}

// Formats epoch milliseconds in the machine's local time zone, so expected alarm times match
// whatever zone the test runs in. For example, 0 gives the local rendering of the epoch.
QString localTime(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString("yyyy-MM-dd hh:mm:ss");
}

// Flushes scribo before reading, so lines the parsers just logged are in Velorn.log. Returns an
// empty array if the file cannot be opened.
QByteArray logText()
{
    scribo::flush();
    QFile f(QString::fromStdString(scribo::logDirectory()) + "/Velorn.log");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Each *_data slot fills a row table and its partner slot runs once per row. Four partners
// delegate to checkRow and summarize, while the token, QR-frame, garbage, log and record slots do
// their own checks.
class TestJsonParse : public QObject
{
    Q_OBJECT

private slots:
    void lists_data();
    void lists() { checkRow(); }
    void codeAndMessage_data();
    void codeAndMessage() { checkRow(); }
    void pagesAndMembers_data();
    void pagesAndMembers() { checkRow(); }
    void pushBodies_data();
    void pushBodies() { checkRow(); }
    void tokenReplies_data();
    // Has its own body because each token row checks two parsers against one reply.
    void tokenReplies();
    void qrLoginFrames_data();
    void qrLoginFrames();
    void anyBytesAreRejectedQuietly_data();
    void anyBytesAreRejectedQuietly();
    // Takes no rows: it reads the log file before and after a fixed batch of parser calls.
    void secretsNeverReachTheLog();
    void recordsDefaultsAndVariants();
};

void TestJsonParse::lists_data()
{
    addColumns();
    // Company 3 appears twice and the later record wins ("3:b:B:0:0"). The bare 7 is skipped.
    // Company 4's numeric corpId reads as empty, and missing flags read 0.
    QTest::newRow("corp: later duplicate wins, non-objects skipped") << "corp"
        << QByteArray(R"({"code":"200","data":[{"companyId":3,"corpId":"a","businessEntity":"A","isDefaultEnv":1,"userType":2},
                       7,{"companyId":3,"corpId":"b","businessEntity":"B"},{"companyId":4,"corpId":9}]})")
        << true << "3:b:B:0:0|4:::0:0";
    // Only the string "200" is accepted. A numeric 200 fails, yet the seeded map still ends up
    // empty.
    QTest::newRow("corp: numeric 200 empties the map anyway") << "corp"
        << QByteArray(R"({"code":200,"data":[{"companyId":3}]})") << false << "";
    QTest::newRow("corp: not json empties the map") << "corp" << QByteArray("<html>") << false << "";

    // Apps are flattened across categories in order. Each app's own categoryId is used, not the
    // outer 9. The numeric agentId 17 reads empty, and the fractional appId 1008.5 reads 0.
    QTest::newRow("app: categories in order, missing numbers read 0") << "app"
        << QByteArray(R"({"code":"200","data":[{"categoryId":9,"appDataList":[{"appId":1,"appName":"监控","categoryId":2,"agentId":"ag","msgCount":3},
                       {"appId":1003,"appName":"会议","agentId":17}]},{"appDataList":[{"appId":1008.5,"appName":"直播"}]}]})")
        << true << "code=200|1:监控:2:ag:3|1003:会议:0::0|0:直播:0::0";
    QTest::newRow("app: failure clears list and code") << "app"
        << QByteArray(R"({"code":"401","data":[{"appDataList":[{"appId":1}]}]})") << false << "code=0";
    // Data that is an object instead of an array yields no apps but still counts as success with
    // code 200.
    QTest::newRow("app: data not an array is an empty success") << "app"
        << QByteArray(R"({"code":"200","data":{"appDataList":[{"appId":1}]}})") << true << "code=200";

    // The string id "2" reads 0 and the missing redirectUrl reads empty, while the stale id-5
    // banner is gone.
    QTest::newRow("banner: replaces after acceptance") << "banner"
        << QByteArray(R"({"code":"200","data":[{"id":1,"bannerName":"n1","redirectUrl":"https://x/1"},{"id":"2","bannerName":"n2"}]})")
        << true << "1:n1:https://x/1|0:n2:";
    QTest::newRow("banner: rejected keeps the old list") << "banner"
        << QByteArray(R"({"code":"500","data":[{"id":1}]})") << false << "5:old:";

    QTest::newRow("permission: replaced") << "perm"
        << QByteArray(R"({"code":"200","data":[{"permission":1,"name":"live"},{"permission":2,"name":"playback"},null]})")
        << true << "1:live|2:playback";
    QTest::newRow("permission: rejected keeps the old map") << "perm"
        << QByteArray(R"({"code":"200 ","data":[]})") << false << "5:old";

    QTest::newRow("version: split by package kind, kind 2 dropped") << "ver"
        << QByteArray(R"({"code":"200","data":[{"ver":"1.0.1","appId":0,"fileSize":2048,"isFullPackage":0,"isForceUpdate":1},
                       {"ver":"1.1.0","appId":0,"isFullPackage":1},{"ver":"9","isFullPackage":2},"x",{"ver":"1.0.2","isFullPackage":0}]})")
        << true << "inc=1.0.1/0/2048/1,1.0.2/0/0/0|full=1.1.0/0/0/0";
    QTest::newRow("version: 92000 is success with nothing") << "ver"
        << QByteArray(R"({"code":"92000","msg":"no newer version"})") << true << "inc=|full=";
    QTest::newRow("version: data not an array fails") << "ver"
        << QByteArray(R"({"code":"200","data":{"ver":"1"}})") << false << "inc=|full=";
    QTest::newRow("version: numeric 92000 fails") << "ver"
        << QByteArray(R"({"code":92000})") << false << "inc=|full=";
    QTest::newRow("version: array document fails") << "ver" << QByteArray("[]") << false << "inc=|full=";
}

void TestJsonParse::codeAndMessage_data()
{
    addColumns();
    QTest::newRow("reset sms: success") << "resetsms" << QByteArray(R"({"code":"200","msg":"sent"})") << true << "200|sent";
    // Even on refusal both code and message come from the reply, so neither stale value survives.
    QTest::newRow("reset sms: refused keeps nothing stale") << "resetsms" << QByteArray(R"({"code":"6001","msg":"busy"})") << false << "6001|busy";
    // A numeric code and a numeric msg both read as empty strings, and the reply is refused.
    QTest::newRow("reset check: numeric code") << "resetchk" << QByteArray(R"({"code":200,"msg":1})") << false << "|";
    // A bare number is valid JSON but not an object, so both outputs keep their stale values.
    QTest::newRow("reset submit: not json leaves outputs") << "resetsubmit" << QByteArray("200") << false << "c0|m0";

    QTest::newRow("401: kicked-out body") << "http401" << QByteArray(R"({"code":401,"msg":"another login"})") << true << "401|another login";
    // Only an integer code is read. A string, a fraction or 1e300 all give 0 but still return
    // true, and only non-JSON returns false.
    QTest::newRow("401: string code reads 0") << "http401" << QByteArray(R"({"code":"401"})") << true << "0|";
    QTest::newRow("401: fraction reads 0") << "http401" << QByteArray(R"({"code":401.5})") << true << "0|";
    QTest::newRow("401: huge number reads 0") << "http401" << QByteArray(R"({"code":1e300})") << true << "0|";
    QTest::newRow("401: not json") << "http401" << QByteArray("Unauthorized") << false << "-1|m0";

    QTest::newRow("auth code: success") << "authcode" << QByteArray(R"({"code":"200","msg":"ok","data":{"code":"AC1"}})") << true << "AC1|ok";
    QTest::newRow("auth code: refused keeps code") << "authcode" << QByteArray(R"({"code":"500","msg":"no"})") << false << "c0|no";
    QTest::newRow("auth code: empty") << "authcode" << QByteArray() << false << "c0|m0";

    // Success requires a numeric retcode of 0. A missing retcode writes 0 but still fails, and the
    // string "0" fails.
    QTest::newRow("sign add: retcode 0") << "signadd" << QByteArray(R"({"retcode":0,"msg":"bound"})") << true << "bound|0";
    QTest::newRow("sign add: refused") << "signadd" << QByteArray(R"({"retcode":3,"msg":"bad sms"})") << false << "bad sms|3";
    QTest::newRow("sign add: no retcode is no binding") << "signadd" << QByteArray(R"({"msg":"??"})") << false << "??|0";
    QTest::newRow("sign add: string retcode") << "signadd" << QByteArray(R"({"retcode":"0"})") << false << "|0";

    // Number 1 and JSON true both give "T", while the string "1" gives "F". A refused reply writes
    // false and keeps the message.
    QTest::newRow("sub account: number 1") << "chksub" << QByteArray(R"({"code":"200","msg":"m","data":{"saasSubAccount":1}})") << true << "T|m";
    QTest::newRow("sub account: true tolerated") << "chksub" << QByteArray(R"({"code":"200","data":{"saasSubAccount":true}})") << true << "T|";
    QTest::newRow("sub account: 0") << "chksub" << QByteArray(R"({"code":"200","data":{"saasSubAccount":0}})") << true << "F|";
    QTest::newRow("sub account: string 1") << "chksub" << QByteArray(R"({"code":"200","data":{"saasSubAccount":"1"}})") << true << "F|";
    QTest::newRow("sub account: refused, message kept") << "chksub" << QByteArray(R"({"code":"400","msg":"no such"})") << false << "F|no such";

    // Missing or empty-string values count as not registered and succeed, while other text is
    // refused and leaves the flag alone.
    QTest::newRow("registered: true") << "opencount" << QByteArray(R"({"registered":true})") << true << "T";
    QTest::newRow("registered: missing is false") << "opencount" << QByteArray(R"({})") << true << "F";
    QTest::newRow("registered: empty string is false") << "opencount" << QByteArray(R"({"registered":""})") << true << "F";
    QTest::newRow("registered: text fails") << "opencount" << QByteArray(R"({"registered":"error"})") << false << "T";

    // The code is the first '=' value up to the next '&': "code=XYZ&state=1" gives XYZ. With no
    // '=' the whole URL is returned, and in "code=a=b" the value after the first '=' runs to the
    // end, giving "a=b".
    QTest::newRow("open auth: first parameter only") << "openauth"
        << QByteArray(R"({"retcode":"0","phone":"138","redirectUrl":"https://h/cb?code=XYZ&state=1&x=2"})") << true << "0|XYZ|138";
    QTest::newRow("open auth: no '=' gives the whole url") << "openauth"
        << QByteArray(R"({"retcode":"0","redirectUrl":"https://h/cb"})") << true << "0|https://h/cb|";
    QTest::newRow("open auth: value runs to the end") << "openauth"
        << QByteArray(R"({"redirectUrl":"https://h/cb?code=a=b"})") << true << "|a=b|";
    // A numeric retcode reads as empty text, yet the call still succeeds.
    QTest::newRow("open auth: numeric retcode reads empty") << "openauth"
        << QByteArray(R"({"retcode":1001})") << true << "||";
}

void TestJsonParse::pagesAndMembers_data()
{
    addColumns();
    QTest::newRow("web config: nested json text") << "webconfig"
        << QByteArray(R"({"code":"200","data":"{\"web_downloadpage_url\":\"https://d/x\"}"})") << true << "https://d/x";
    QTest::newRow("web config: data as object") << "webconfig"
        << QByteArray(R"({"code":"200","data":{"web_downloadpage_url":"https://d/x"}})") << false << "";
    QTest::newRow("web config: inner not json") << "webconfig" << QByteArray(R"({"code":"200","data":"{"})") << false << "";

    QTest::newRow("qr code: login code") << "qrcode" << QByteArray(R"({"code":"200","data":{"loginCode":"L123"}})") << true << "L123";
    // Both the numeric code and the numeric loginCode make the parser return an empty string.
    QTest::newRow("qr code: numeric 200") << "qrcode" << QByteArray(R"({"code":200,"data":{"loginCode":"L123"}})") << false << "";
    QTest::newRow("qr code: numeric login code") << "qrcode" << QByteArray(R"({"code":"200","data":{"loginCode":123}})") << false << "";
    QTest::newRow("qr code: array document") << "qrcode" << QByteArray(R"([{"code":"200"}])") << false << "";

    QTest::newRow("user: every field from data") << "user"
        << QByteArray(R"({"code":"200","msg":"ok","data":{"id":7,"loginName":"ln","nickName":"nick","saasUserId":70,"cleanCache":1}})")
        << true << "ok|7|ln|nick|70|T";
    QTest::newRow("user: missing keys empty the record") << "user"
        << QByteArray(R"({"code":"200","data":{"cleanCache":true}})") << true << "|0|||0|F";
    QTest::newRow("user: cleanCache 2 is true, 0.5 is not a whole number") << "user"
        << QByteArray(R"({"code":"200","data":{"cleanCache":2,"id":0.5}})") << true << "|0|||0|T";
    QTest::newRow("user: refused keeps record, takes message") << "user"
        << QByteArray(R"({"code":"10001","msg":"expired","data":{"id":1}})") << false << "expired|42|old||0|F";
}

void TestJsonParse::pushBodies_data()
{
    addColumns();
    // Milliseconds matching the first row's alarmTime. Its expected text is built at run time
    // through localTime.
    const qint64 t = 1700000000123LL;
    QTest::newRow("alarm: encrypted flag after '&'") << "alarm"
        << QByteArray(R"({"id":11,"userId":3,"companyId":8,"alarmType":"motion","picUrl":"https://p/a.jpg?x=1&isEncrypted=1",
                       "alarmTime":1700000000123,"deviceName":"cam","channelNo":2,"ipcValidateCode":"abc=="})")
        << true << "11|3|8|motion|T|cam|2|abc==|" + localTime(t);
    QTest::newRow("alarm: the last flag wins") << "alarm"
        << QByteArray(R"({"picUrl":"u?a=1&isEncrypted=1&isEncrypted=0","alarmTime":0})")
        << true << "0|0|0||F||0||" + localTime(0);
    QTest::newRow("alarm: flag right after '?' is not seen") << "alarm"
        << QByteArray(R"({"picUrl":"u?isEncrypted=1","alarmTime":"12"})")
        << true << "0|0|0||F||0||" + localTime(0);
    QTest::newRow("alarm: absurd time reads as the epoch") << "alarm"
        << QByteArray(R"({"alarmTime":1e300,"channelNo":-4})")
        << true << "0|0|0||F||-4||" + localTime(0);
    // Truncated JSON is refused, the stale device name is kept and alarmTime stays empty.
    QTest::newRow("alarm: not json keeps the record") << "alarm" << QByteArray("{\"id\":") << false << "0|0|0||F|old|0||";

    QTest::newRow("pushed: notice") << "pushed"
        << QByteArray(R"({"companyId":8,"pushContent":"c","pushTitle":"t"})") << true << "8|c|t|20002";
    // A string companyId, a numeric pushContent and a null pushTitle all read as empty or 0, and
    // the call still succeeds.
    QTest::newRow("pushed: wrong types") << "pushed"
        << QByteArray(R"({"companyId":"8","pushContent":1,"pushTitle":null})") << true << "0|||20002";
    QTest::newRow("pushed: not json") << "pushed" << QByteArray("x") << false << "0|||20002";
}

void TestJsonParse::tokenReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ok");
    // code|msg|token|refresh|access|trust|appKey|secretKey|companyId|userType|id
    QTest::addColumn<QString>("summary");

    QTest::newRow("full reply") << QByteArray(R"({"code":"200","msg":"ok","data":{"token":"T1","refreshToken":"R1",
        "accessToken":"A1","trustAccessToken":"TA1","appKey":"K1","secretKey":"S1","companyId":12,"userType":2,"id":5}})")
        << true << "200|ok|T1|R1|A1|TA1|K1|S1|12|2|5";
    // Missing keys are emptied, including secretKey and refreshToken. Null values keep their stale
    // a0, ta0 and k0, and the missing numbers read 0.
    QTest::newRow("missing secretKey empties it, null keeps the others") << QByteArray(R"({"code":"200","data":{"token":"T1",
        "accessToken":null,"trustAccessToken":null,"appKey":null}})")
        << true << "200||T1||a0|ta0|k0||0|0|0";
    // A null secretKey keeps "s0", while every absent field is emptied.
    QTest::newRow("null secretKey keeps it") << QByteArray(R"({"code":"200","data":{"secretKey":null}})")
        << true << "200|||||||s0|0|0|0";
    // Text "12", fraction 2.5 and 4294967296, one past the 32-bit unsigned range, all read 0.
    QTest::newRow("companyId as text reads 0") << QByteArray(R"({"code":"200","data":{"companyId":"12","userType":2.5,"id":4294967296}})")
        << true << "200||||||||0|0|0";
    QTest::newRow("refused: only code and msg change") << QByteArray(R"({"code":"10003","msg":"refresh expired","data":{"token":"X"}})")
        << false << "10003|refresh expired|t0|r0|a0|ta0|k0|s0|9|1|3";
    // A numeric 200 empties code and msg but refuses the reply and leaves every token field stale.
    QTest::newRow("numeric 200 is refused") << QByteArray(R"({"code":200,"data":{"token":"X"}})")
        << false << "||t0|r0|a0|ta0|k0|s0|9|1|3";
    QTest::newRow("not json changes nothing") << QByteArray("<html>502</html>")
        << false << "c0|m0|t0|r0|a0|ta0|k0|s0|9|1|3";
}

void TestJsonParse::tokenReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, ok);
    QFETCH(QString, summary);

    // Each field gets its own stale value, so the summary shows exactly which fields the parser
    // wrote.
    TokenInfo t;
    t.strCode = "c0"; t.strMsg = "m0"; t.strToken = "t0"; t.strRefreshToken = "r0";
    t.strAccessToken = "a0"; t.strTrustAccessToken = "ta0"; t.strAppKey = "k0"; t.strSecretKey = "s0";
    t.nCompanyId = 9; t.nUserType = 1; t.nId = 3;
    QCOMPARE(CJsonParse::ParseTokenInfo(reply, t), ok);
    const QString got = QStringList{t.strCode, t.strMsg, t.strToken, t.strRefreshToken, t.strAccessToken,
        t.strTrustAccessToken, t.strAppKey, t.strSecretKey, QString::number(t.nCompanyId),
        QString::number(t.nUserType), QString::number(t.nId)}.join('|');
    QCOMPARE(got, summary);

    // The trust-token reply shares the rules: only "data"."accessToken" of an accepted reply.
    TokenInfo trust;
    trust.strTrustAccessToken = "old";
    QByteArray trustReply = reply;
    // Renames accessToken away first, then renames trustAccessToken to accessToken. In the reverse
    // order the second replace would rename the new key away. For the full reply, the trust parser
    // then reads TA1.
    trustReply.replace("\"accessToken\"", "\"unused\"").replace("\"trustAccessToken\"", "\"accessToken\"");
    QCOMPARE(CJsonParse::ParseTrustToken(trustReply, trust), ok);
    // An accepted row expects summary field 5, with the stale "ta0" turned into empty. So where
    // ParseTokenInfo kept ta0 on a null, the trust parser is expected to write an empty string. A
    // refused row keeps "old".
    QCOMPARE(trust.strTrustAccessToken, ok ? summary.section('|', 5, 5).replace("ta0", "") : QString("old"));
}

void TestJsonParse::qrLoginFrames_data()
{
    QTest::addColumn<QString>("frame");
    QTest::addColumn<bool>("ok");
    // code|msg|status|msgType|token|secretKey|companyId  (outputs start as c0|m0|-1|-1, token record t0|s0|9)
    QTest::addColumn<QString>("summary");

    // Wraps a body as a JSON string value, not a nested object, inside a compact frame with
    // msgType.
    auto frame = [](int type, const QByteArray &body) {
        return QString::fromUtf8(QJsonDocument(QJsonObject{{"msgType", type}, {"body", QString::fromUtf8(body)}})
                                     .toJson(QJsonDocument::Compact));
    };
    QTest::newRow("scanned, waiting") << frame(1, R"({"code":"200","status":1})") << true << "c0|m0|1|1|t0|s0|9";
    // Only status 2 copies tokenObj into the token record. Status 3 writes status and type but
    // leaves t0, s0 and 9.
    QTest::newRow("status 3 leaves the tokens") << frame(2, R"({"code":"200","status":3,"tokenObj":{"token":"X"}})")
        << true << "c0|m0|3|2|t0|s0|9";
    QTest::newRow("signed in") << frame(3, R"({"code":"200","status":2,"tokenObj":{"token":"T9","secretKey":"S9","companyId":4}})")
        << true << "c0|m0|2|3|T9|S9|4";
    QTest::newRow("signed in, empty tokenObj") << frame(3, R"({"code":"200","status":2,"tokenObj":{}})")
        << true << "c0|m0|2|3|t0|s0|9";
    // A refused body writes code, msg and type, but status stays -1.
    QTest::newRow("failed body") << frame(4, R"({"code":"401","msg":"expired","status":2})")
        << false << "401|expired|-1|4|t0|s0|9";
    // A body given as an object is refused, yet msgType 5 is still written.
    QTest::newRow("body as object, not text") << QString(R"({"msgType":5,"body":{"code":"200"}})")
        << false << "c0|m0|-1|5|t0|s0|9";
    QTest::newRow("frame not json") << QString("Beat") << false << "c0|m0|-1|-1|t0|s0|9";
}

void TestJsonParse::qrLoginFrames()
{
    QFETCH(QString, frame);
    QFETCH(bool, ok);
    QFETCH(QString, summary);

    // The parser stores login tokens in the global CGlobalParam::g_TokenInfo, so each row resets
    // it and any values left from earlier rows cannot leak in.
    TokenInfo &t = CGlobalParam::g_TokenInfo;
    t = TokenInfo();
    t.strToken = "t0"; t.strSecretKey = "s0"; t.nCompanyId = 9;
    QString code = "c0", msg = "m0";
    int status = -1, type = -1;
    QCOMPARE(CJsonParse::ParseWebSocketRecvMsg(frame, code, msg, status, type), ok);
    const QString got = QStringList{code, msg, QString::number(status), QString::number(type), t.strToken,
                                    t.strSecretKey, QString::number(t.nCompanyId)}.join('|');
    QCOMPARE(got, summary);
}

void TestJsonParse::anyBytesAreRejectedQuietly_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("empty") << QByteArray();
    // The explicit length keeps the embedded zero byte and everything after it in the array.
    QTest::newRow("binary") << QByteArray("\x00\xff\xfe{\"code\"", 10);
    QTest::newRow("truncated") << QByteArray(R"({"code":"200","data":[{"appId":)");
    // 100000 unclosed brackets exercise deep nesting.
    QTest::newRow("deep nesting") << QByteArray(100000, '[');
    QTest::newRow("trailing garbage") << QByteArray(R"({"code":"200","data":{}} x)");
    QTest::newRow("single quotes") << QByteArray("{'code':'200'}");
    QTest::newRow("bare number") << QByteArray("200");
}

// None of these is usable by any parser: every one must refuse without crashing.
void TestJsonParse::anyBytesAreRejectedQuietly()
{
    QFETCH(QByteArray, reply);
    // Decoded once for the parsers that take QString.
    const QString text = QString::fromUtf8(reply);
    QMap<int, CorpInfo> corps;
    QVector<AppInfo> apps;
    QList<BannerInfo> banners;
    QMap<int, QString> perms;
    QVector<versionInfo> inc, full;
    UserInfo user;
    TokenInfo token;
    AlarmInfo alarm;
    PushedMsgInfo pushed;
    QString s1, s2, s3;
    int n1 = 0, n2 = 0;
    bool f = false;
    // These two parsers signal refusal only through an empty result.
    QVERIFY(CJsonParse::ParseWebConfigResult(reply).isEmpty());
    QVERIFY(CJsonParse::ParseQRCodeResult(reply).isEmpty());
    QVERIFY(!CJsonParse::ParseWebSocketRecvMsg(text, s1, s2, n1, n2));
    QVERIFY(!CJsonParse::ParseUserInfo(reply, user, s1));
    QVERIFY(!CJsonParse::ParseCorpList(reply, corps));
    QVERIFY(!CJsonParse::ParseAppList(reply, apps, n1));
    QVERIFY(!CJsonParse::ParseTokenInfo(reply, token));
    QVERIFY(!CJsonParse::ParseTrustToken(reply, token));
    QVERIFY(!CJsonParse::ParseVerInfo(reply, inc, full));
    QVERIFY(!CJsonParse::ParseMonitorPermittion(reply, perms));
    QVERIFY(!CJsonParse::ParseSignAddResult(reply, s1, n1));
    QVERIFY(!CJsonParse::ParseChkSubCountResult(reply, f, s1));
    QVERIFY(!CJsonParse::ParseResetPaswdSmsResult(reply, s1, s2));
    QVERIFY(!CJsonParse::ParseChkResetPaswdSmsResult(reply, s1, s2));
    QVERIFY(!CJsonParse::ParseResetPaswdSubmitResult(reply, s1, s2));
    QVERIFY(!CJsonParse::ParseAuthCodeResult(reply, s1, s2));
    QVERIFY(!CJsonParse::ParseBannerList(reply, banners));
    QVERIFY(!CJsonParse::ParseOpenCountChkResult(reply, f));
    QVERIFY(!CJsonParse::ParseOpenAuthLoginResult(reply, s1, s2, s3));
    QVERIFY(!CJsonParse::ParseHttp401Result(reply, n1, s1));
    QVERIFY(!CJsonParse::ParseAlarmMsg(text, alarm));
    QVERIFY(!CJsonParse::ParsePushedMsg(text, pushed));
    // None of the token parsers wrote a code for any garbage input.
    QCOMPARE(token.strCode, QString());
}

void TestJsonParse::secretsNeverReachTheLog()
{
    // Records the log size first, so only the lines these calls add are inspected.
    const QByteArray before = logText();
    TokenInfo t;
    QString s1, s2, s3;
    int n1 = 0, n2 = 0;
    PushedMsgInfo pushed;

    // Refused and malformed replies that carry secrets, then accepted ones.
    const QByteArray refusedToken = R"({"code":"10003","msg":"m","data":{"token":"SEKRIT-TOKEN-1","secretKey":"SEKRIT-KEY-2"}})";
    const QByteArray cutToken = R"({"code":"200","data":{"refreshToken":"SEKRIT-REFRESH-3")";
    const QByteArray refusedTrust = R"({"code":"500","data":{"accessToken":"SEKRIT-TRUST-4"}})";
    const QString cutFrame = R"({"msgType":1,"body":"{\"tokenObj\":{\"token\":\"SEKRIT-QR-5\"})";
    const QByteArray cutRedirect = R"({"redirectUrl":"https://h/cb?code=SEKRIT-CODE-6")";
    const QByteArray refusedAuthCode = R"({"code":"500","data":{"code":"SEKRIT-AUTH-7"}})";
    const QString cutNotice = R"({"pushContent":"SEKRIT-PUSH-8")";
    const QByteArray goodToken = R"({"code":"200","data":{"token":"SEKRIT-TOKEN-9","refreshToken":"SEKRIT-REFRESH-10","secretKey":"SEKRIT-KEY-11"}})";
    const QByteArray goodRedirect = R"({"redirectUrl":"https://h/cb?code=SEKRIT-CODE-12"})";

    // With ||, evaluation stops at the first parser that accepts, so the false result needed here
    // requires every call to run and refuse.
    const bool refused = CJsonParse::ParseTokenInfo(refusedToken, t) || CJsonParse::ParseTokenInfo(cutToken, t)
        || CJsonParse::ParseTrustToken(refusedTrust, t) || CJsonParse::ParseWebSocketRecvMsg(cutFrame, s1, s2, n1, n2)
        || CJsonParse::ParseOpenAuthLoginResult(cutRedirect, s1, s2, s3)
        || CJsonParse::ParseAuthCodeResult(refusedAuthCode, s1, s2) || CJsonParse::ParsePushedMsg(cutNotice, pushed);
    QVERIFY(!refused);
    // With &&, both accepted calls must succeed for the check to pass.
    const bool accepted = CJsonParse::ParseTokenInfo(goodToken, t) && CJsonParse::ParseOpenAuthLoginResult(goodRedirect, s1, s2, s3);
    QVERIFY(accepted);
    // Proves the redirect was really parsed, so the marker's absence from the log is not due to a
    // failed parse.
    QCOMPARE(s2, QString("SEKRIT-CODE-12"));

    // Keeps only the bytes appended after the first snapshot.
    const QByteArray added = logText().mid(before.size());
    // On failure the appended log text is printed, showing where a marker leaked.
    QVERIFY2(!added.contains("SEKRIT"), added.constData());
    // ... while the failure is still reported with its size and code.
    QVERIFY(added.contains("Parse TokenInfo Err,result=("));
    // Refusals must still be logged with their quoted code, without the values.
    QVERIFY(added.contains("code \"10003\""));
    QVERIFY(added.contains("Parse TrustToken Err"));
    QVERIFY(added.contains("Parse WebSocketRecvMsg Err"));
    QVERIFY(added.contains("Parse TokenInfo Success"));
    // The refused auth-code reply must produce no line at all.
    QVERIFY(!added.contains("AuthCode"));
}

void TestJsonParse::recordsDefaultsAndVariants()
{
    const AppInfo app;
    // Unset app fields default to -1, while versionInfo defaults only appId to -1 and the rest to
    // 0.
    QCOMPARE(QList<int>({app.categoryId, app.appId, app.appType, app.devType, app.msgCount}), QList<int>({-1, -1, -1, -1, -1}));
    const versionInfo ver;
    QCOMPARE(QList<int>({ver.appId, ver.isForceUpdate, ver.fileSize, ver.isFullPackage}), QList<int>({-1, 0, 0, 0}));

    AppInfo withVersions;
    withVersions.vecIncVerInfo.append(ver);
    // Editing the copy's nested version must leave the original's empty, so copying an AppInfo
    // duplicates its version list.
    AppInfo copy = withVersions;
    copy.vecIncVerInfo[0].ver = "2.0";
    QCOMPARE(withVersions.vecIncVerInfo.at(0).ver, QString());

    AlarmInfo alarm;
    alarm.deviceName = "cam";
    PushedMsgInfo notice;
    notice.nMsgType = 20001;
    CorpInfo corp;
    corp.corpId = "c";
    // Round trips through QVariant prove these records are usable as variant values, and the type
    // name check proves CorpInfo is registered under that exact name.
    QCOMPARE(QVariant::fromValue(alarm).value<AlarmInfo>().deviceName, QString("cam"));
    QCOMPARE(QVariant::fromValue(notice).value<PushedMsgInfo>().nMsgType, 20001);
    QCOMPARE(QVariant::fromValue(corp).value<CorpInfo>().corpId, QString("c"));
    QCOMPARE(QMetaType::typeName(qMetaTypeId<CorpInfo>()), "CorpInfo");
}

// Builds a main that runs TestJsonParse without a GUI application object.
QTEST_GUILESS_MAIN(TestJsonParse)
#include "tst_velorn_jsonparse.moc"
