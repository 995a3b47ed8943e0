/*
 * Runs reply texts through the CJsonParse parsers and checks both the boolean result and every
 * output the parser may write. Each output starts from a known non-empty value, so a row can tell
 * which outputs were overwritten, cleared or left alone. Every test is table-driven: its _data
 * slot builds rows of reply and expected state, and the slot seeds the state, calls the parser and
 * compares. LoginRes records are compared through Fields, and permission maps are flattened to
 * "id:name:permission" strings in ascending id order.
 */
#include "CJsonParse.h"
#include "LoginRes.h"
#include "PermissionInfo.h"

#include <QtTest>

// Reply texts as the cloud sends them, and the states the parsers leave.
class TestJsonParse : public QObject
{
    Q_OBJECT

private slots:
    void refreshToken_data();
    void refreshToken();
    void permission_data();
    void permission();
    void msgFree_data();
    void msgFree();
    void codeAndData_data();
    void codeAndData();
};

namespace {

// Every field gets a distinct value, so a row can show exactly which fields a parse changed.
LoginRes OldSession()
{
    LoginRes res;
    res.strMsg = "old msg";
    res.strCode = "old code";
    res.strErrMsg = "old err";
    res.nId = 7;
    res.nUserType = 3;
    res.strToken = "old-token";
    res.strRefreshToken = "old-refresh";
    res.strAccessToken = "old-access";
    res.strTrustAccessToken = "old-trust";
    res.strAppKey = "old-appkey";
    res.strSecretKey = "old-secret";
    return res;
}

// The whole record as one comparable list.
QStringList Fields(const LoginRes &r)
{
    // The order matches the column comment in refreshToken_data. Numbers become text, so the whole
    // record compares as one list and a mismatch shows its position.
    return {QString::fromStdString(r.strMsg), QString::fromStdString(r.strCode), QString::fromStdString(r.strErrMsg),
            QString::number(r.nId), QString::number(r.nUserType), QString::fromStdString(r.strToken),
            QString::fromStdString(r.strRefreshToken), QString::fromStdString(r.strAccessToken),
            QString::fromStdString(r.strTrustAccessToken), QString::fromStdString(r.strAppKey),
            QString::fromStdString(r.strSecretKey)};
}

// This is only a "data" member, not a whole object: rows splice it in after code and msg and close
// the brace themselves. Its values are the ones in fresh.
const char kFullData[] = R"("data":{"id":42,"token":"T1","refreshToken":"R1","accessToken":"A1",)"
                         R"("trustAccessToken":"TA1","appKey":"K1","userType":2,"secretKey":"S1"})";

} // namespace

void TestJsonParse::refreshToken_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ok");
    // msg, code, errMsg, id, userType, token, refresh, access, trust, appKey, secretKey
    QTest::addColumn<QStringList>("fields");

    // On success msg, code and every data field are replaced, while errMsg keeps "old err".
    const QStringList fresh{"ok", "200", "old err", "42", "2", "T1", "R1", "A1", "TA1", "K1", "S1"};
    QTest::newRow("200 full") << (QByteArray(R"({"code":"200","msg":"ok",)") + kFullData + "}") << true << fresh;
    QStringList f10013 = fresh;
    f10013[1] = "10013";
    // 10013 is accepted like 200, and the code is stored as the reply's text.
    QTest::newRow("10013 counts as success")
        << (QByteArray(R"({"code":"10013","msg":"ok",)") + kFullData + "}") << true << f10013;
    QStringList f50011 = fresh;
    f50011[1] = "50011";
    f50011[0] = "old msg"; // no "msg" in the reply: the old one stays
    // A numeric code is stored as text, here "50011", and is accepted.
    QTest::newRow("50011 as number") << (QByteArray(R"({"code":50011,)") + kFullData + "}") << true << f50011;
    QTest::newRow("comments allowed")
        << (QByteArray("/* refresh */ {\"code\":\"200\",\"msg\":\"ok\", // tokens\n") + kFullData + "}") << true
        << fresh;

    // On a failing code errMsg takes the msg as it stands after parsing. Here that is "y"; in the
    // next row msg is not a string, so msg stays "old msg" and errMsg copies that. Tokens are
    // never touched.
    QTest::newRow("20027 logs out")
        << QByteArray(R"({"code":"20027","msg":"y"})") << false
        << QStringList{"y", "20027", "y", "7", "3", "old-token", "old-refresh", "old-access", "old-trust",
                       "old-appkey", "old-secret"};
    QTest::newRow("other code, msg not a string")
        << QByteArray(R"({"code":"500","msg":5})") << false
        << QStringList{"old msg", "500", "old msg", "7", "3", "old-token", "old-refresh", "old-access", "old-trust",
                       "old-appkey", "old-secret"};

    // Accepted code but no usable token pair: the session keeps its tokens.
    const QStringList keep200{"ok", "200", "old err", "7", "3", "old-token", "old-refresh", "old-access",
                              "old-trust", "old-appkey", "old-secret"};
    // When the code is accepted but data is missing, not an object, or lacks a non-empty string
    // token, the result is false. Msg and code are still updated, and the session keeps its
    // tokens.
    QTest::newRow("200 without data") << QByteArray(R"({"code":"200","msg":"ok"})") << false << keep200;
    QTest::newRow("200 data is text") << QByteArray(R"({"code":"200","msg":"ok","data":"x"})") << false << keep200;
    QTest::newRow("200 data is array") << QByteArray(R"({"code":"200","msg":"ok","data":[1]})") << false << keep200;
    QTest::newRow("200 token missing")
        << QByteArray(R"({"code":"200","msg":"ok","data":{"refreshToken":"R1"}})") << false << keep200;
    QTest::newRow("200 token empty")
        << QByteArray(R"({"code":"200","msg":"ok","data":{"token":"","refreshToken":"R1"}})") << false << keep200;
    QTest::newRow("200 token a number")
        << QByteArray(R"({"code":"200","msg":"ok","data":{"token":5,"refreshToken":"R1"}})") << false << keep200;

    // Token pair present, the rest absent or of another type: those fields stay.
    QTest::newRow("200 only the pair")
        << QByteArray(R"({"code":"200","msg":"ok","data":{"token":"T2","refreshToken":"R2","id":"x","userType":[]}})")
        << true
        << QStringList{"ok", "200", "old err", "7", "3", "T2", "R2", "old-access", "old-trust", "old-appkey",
                       "old-secret"};

    const QStringList untouched = Fields(OldSession());
    // Text that does not parse, or no text at all, leaves every field untouched.
    QTest::newRow("not json") << QByteArray("<html>502</html>") << false << untouched;
    QTest::newRow("empty") << QByteArray() << false << untouched;
    QStringList arrayRoot = untouched;
    arrayRoot[1] = "";
    arrayRoot[2] = "old msg";
    // An array root parses but has no code: the code becomes "" and the failure path copies msg
    // into errMsg.
    QTest::newRow("array root") << QByteArray(R"([{"code":"200"}])") << false << arrayRoot;
}

void TestJsonParse::refreshToken()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, ok);
    QFETCH(QStringList, fields);

    LoginRes res = OldSession();
    CJsonParse parser;
    QCOMPARE(parser.ParseRefreshTokenResult(reply.toStdString(), &res), ok);
    QCOMPARE(Fields(res), fields);
}

void TestJsonParse::permission_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ok");
    // std::map iterates in ascending key order, so expected entries are listed by ascending id.
    QTest::addColumn<QStringList>("entries"); // "id:name:permission", in key order

    const QStringList before{"1:old:1"};
    // On success the map is replaced, so the seeded entry 1 is gone, and id 8 sorts before 9.
    QTest::newRow("two items") << QByteArray(R"({"code":"200","data":[{"id":9,"name":"告警消息","permission":1},)"
                                             R"({"id":8,"name":"回放","permission":0}]})")
                               << true << QStringList{"8:回放:0", "9:告警消息:1"};
    // For a repeated id the first element wins.
    QTest::newRow("duplicate id keeps the first")
        << QByteArray(R"({"code":200,"data":[{"id":8,"name":"a","permission":1},{"id":8,"name":"b","permission":2}]})")
        << true << QStringList{"8:a:1"};
    QTest::newRow("empty list empties the map") << QByteArray(R"({"code":"200","data":[]})") << true << QStringList();
    // Elements that are not objects are skipped. A string id reads as 0 and a numeric name becomes
    // the text "7"; missing fields give an empty name and 0.
    QTest::newRow("odd elements") << QByteArray(R"({"code":"200","data":[5,"x",{"id":"24","name":7},{"id":24}]})")
                                  << true << QStringList{"0:7:0", "24::0"};
    // Every failure leaves the seeded map as it was.
    QTest::newRow("code 500") << QByteArray(R"({"code":"500","data":[{"id":3}]})") << false << before;
    QTest::newRow("no data") << QByteArray(R"({"code":"200"})") << false << before;
    QTest::newRow("data an object") << QByteArray(R"({"code":"200","data":{"id":3}})") << false << before;
    QTest::newRow("not json") << QByteArray("{") << false << before;
}

void TestJsonParse::permission()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, ok);
    QFETCH(QStringList, entries);

    std::map<int, PermissionInfo> map;
    map[1] = PermissionInfo{1, "old", 1};
    CJsonParse parser;
    QCOMPARE(parser.ParseUserPermission(reply.toStdString(), &map), ok);
    QStringList got;
    for (const auto &kv : map) {
        // Each key must equal the id stored in its entry.
        QCOMPARE(kv.first, kv.second.id);
        got << QStringLiteral("%1:%2:%3").arg(kv.first).arg(QString::fromStdString(kv.second.name)).arg(kv.second.permission);
    }
    QCOMPARE(got, entries);
}

void TestJsonParse::msgFree_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("getOk");
    // Rows show that on an accepted code with no data, or with text data, 5 is kept. Once data is
    // an object, isFree is written even when the key is missing or is text, giving 0.
    QTest::addColumn<int>("isFree"); // starts at 5
    QTest::addColumn<bool>("setOk");

    QTest::newRow("free 1") << QByteArray(R"({"code":"200","data":{"isFree":1}})") << true << 1 << true;
    QTest::newRow("number code") << QByteArray(R"({"code":200,"data":{"isFree":0}})") << true << 0 << true;
    QTest::newRow("no data keeps value") << QByteArray(R"({"code":"200"})") << true << 5 << true;
    QTest::newRow("data without isFree") << QByteArray(R"({"code":"200","data":{}})") << true << 0 << true;
    QTest::newRow("isFree a text") << QByteArray(R"({"code":"200","data":{"isFree":"1"}})") << true << 0 << true;
    QTest::newRow("data a text") << QByteArray(R"({"code":"200","data":"1"})") << true << 5 << true;
    // A failing code or a code that is an object fails both calls and keeps 5.
    QTest::newRow("code 401") << QByteArray(R"({"code":"401","data":{"isFree":1}})") << false << 5 << false;
    QTest::newRow("code object") << QByteArray(R"({"code":{"v":200}})") << false << 5 << false;
    QTest::newRow("not json") << QByteArray("true false") << false << 5 << false;
}

void TestJsonParse::msgFree()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, getOk);
    QFETCH(int, isFree);
    QFETCH(bool, setOk);

    CJsonParse parser;
    int nFree = 5;
    QCOMPARE(parser.ParseGetMsgFreeResult(reply.toStdString(), &nFree), getOk);
    QCOMPARE(nFree, isFree);
    // The same reply goes to the set parser, and in every row its result equals the get parser's.
    QCOMPARE(parser.ParseSetMsgFreeResult(reply.toStdString()), setOk);
}

void TestJsonParse::codeAndData_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("codeOk");
    QTest::addColumn<QString>("msg"); // starts "-"
    QTest::addColumn<bool>("dataOk");
    QTest::addColumn<QString>("data"); // starts "-"

    // On success msg stays "-" even though the reply has "m". Text data is copied, while object
    // data is accepted but leaves "-".
    QTest::newRow("200 text data") << QByteArray(R"({"code":"200","msg":"m","data":"d"})") << true << "-" << true << "d";
    QTest::newRow("200 object data") << QByteArray(R"({"code":"200","data":{}})") << true << "-" << true << "-";
    QTest::newRow("other code") << QByteArray(R"({"code":"1","msg":"bad"})") << false << "bad" << false << "-";
    // On a failing code msg is written: a number becomes its text, and a missing msg becomes "".
    QTest::newRow("other code, msg number") << QByteArray(R"({"code":"1","msg":12})") << false << "12" << false << "-";
    QTest::newRow("other code, no msg") << QByteArray(R"({"code":"1"})") << false << "" << false << "-";
    // When the reply is not JSON, neither output is written.
    QTest::newRow("not json") << QByteArray("nope") << false << "-" << false << "-";
}

void TestJsonParse::codeAndData()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, codeOk);
    QFETCH(QString, msg);
    QFETCH(bool, dataOk);
    QFETCH(QString, data);

    CJsonParse parser;
    std::string strMsg = "-";
    std::string strData = "-";
    QCOMPARE(parser.ParseCodeResult(reply.toStdString(), &strMsg), codeOk);
    QCOMPARE(QString::fromStdString(strMsg), msg);
    QCOMPARE(parser.ParseDataResult(reply.toStdString(), &strData), dataOk);
    QCOMPARE(QString::fromStdString(strData), data);

    // The reserved parse function accepts nothing and fills nothing.
    std::string strFirst = "-", strSecond = "-";
    QVERIFY(!parser.ParseReservedResult(reply.toStdString(), &strFirst, &strSecond));
    QCOMPARE(strFirst, std::string("-"));
    QCOMPARE(strSecond, std::string("-"));
}

// No QCoreApplication is created, since these tests use no application paths.
QTEST_APPLESS_MAIN(TestJsonParse)
#include "tst_jsonparse.moc"
