/*
 * Table-driven tests of two static CHttpClient parsers. IsAnotherLoginBody decides whether a 401
 * reply body reports a login elsewhere and yields its message. ReadOpenAuthResult reads retcode
 * and redirectUrl from a login reply into either a code or an error text. Each _data method builds
 * rows of input and expected outputs, and the matching test fetches a row, calls the parser with
 * output pointers and compares every output.
 */
#include "CHttpClient.h"

#include <QtTest>

// How the client reads a 401 body and an open-authorisation login reply.
class TestReplyRules : public QObject
{
    Q_OBJECT

private slots:
    void unauthorizedBody_data();
    void unauthorizedBody();
    void openAuthResult_data();
    void openAuthResult();
};

void TestReplyRules::unauthorizedBody_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("anotherLogin");
    QTest::addColumn<QString>("msg");

    const QString dflt = QStringLiteral("您的账户在其他地方登陆客户端");
    // Only a JSON object whose code is the number 401 counts, and 401.0 counts too. A string
    // "401", other codes, a missing code, arrays, HTML and an empty body give false with no
    // message. A missing, empty or non-string msg falls back to dflt.
    QTest::newRow("code 401 without msg") << QByteArray(R"({"code":401})") << true << dflt;
    QTest::newRow("code 401 with msg") << QByteArray(R"({"code":401,"msg":"已在别处登录"})") << true << "已在别处登录";
    QTest::newRow("code 401 empty msg") << QByteArray(R"({"code":401,"msg":""})") << true << dflt;
    QTest::newRow("code 401 msg number") << QByteArray(R"({"code":401,"msg":3})") << true << dflt;
    QTest::newRow("code 401.0") << QByteArray(R"({"code":401.0})") << true << dflt;
    QTest::newRow("code text 401") << QByteArray(R"({"code":"401"})") << false << QString();
    QTest::newRow("code 402") << QByteArray(R"({"code":402})") << false << QString();
    QTest::newRow("no code") << QByteArray(R"({"msg":"x"})") << false << QString();
    QTest::newRow("no body") << QByteArray() << false << QString();
    QTest::newRow("array") << QByteArray(R"([401])") << false << QString();
    QTest::newRow("html") << QByteArray("<h1>401</h1>") << false << QString();
}

void TestReplyRules::unauthorizedBody()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, anotherLogin);
    QFETCH(QString, msg);

    QString strMsg;
    QCOMPARE(CHttpClient::IsAnotherLoginBody(body, &strMsg), anotherLogin);
    QCOMPARE(strMsg, msg);
}

void TestReplyRules::openAuthResult_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("error");

    const QString server = QStringLiteral("服务器异常");
    // The code is the text after the first '=' up to the next '&'. For example, "a=b=c&d=e" gives
    // "b=c", and a URL without '=' is taken whole. An empty code fails, and so do a missing or
    // numeric redirectUrl, a numeric or missing retcode, and a body that is not JSON.
    QTest::newRow("code with more params")
        << QByteArray(R"({"retcode":"0","redirectUrl":"default?code=AbC&state=123"})") << true << "AbC" << QString();
    QTest::newRow("code last") << QByteArray(R"({"retcode":"0","redirectUrl":"x?code=Z9"})") << true << "Z9" << QString();
    QTest::newRow("no = in url") << QByteArray(R"({"retcode":"0","redirectUrl":"plain"})") << true << "plain"
                                 << QString();
    QTest::newRow("later = stays in code") << QByteArray(R"({"retcode":"0","redirectUrl":"a=b=c&d=e"})") << true
                                           << "b=c" << QString();
    QTest::newRow("empty code") << QByteArray(R"({"retcode":"0","redirectUrl":"x?code=&state=1"})") << false
                                << QString() << server;
    QTest::newRow("no redirectUrl") << QByteArray(R"({"retcode":"0"})") << false << QString() << server;
    QTest::newRow("redirectUrl number") << QByteArray(R"({"retcode":"0","redirectUrl":5})") << false << QString()
                                        << server;
    QTest::newRow("retcode number") << QByteArray(R"({"retcode":0})") << false << QString() << server;
    QTest::newRow("no retcode") << QByteArray(R"({"code":"0"})") << false << QString() << server;
    QTest::newRow("not json") << QByteArray("Bad Gateway") << false << QString() << server;
    QTest::newRow("1002") << QByteArray(R"({"retcode":"1002"})") << false << QString() << "密码不正确";
    QTest::newRow("1006") << QByteArray(R"({"retcode":"1006"})") << false << QString()
                          << "请关闭终端绑定或将客户端进行终端绑定";
    QTest::newRow("1025") << QByteArray(R"({"retcode":"1025"})") << false << QString()
                          << "登录账号和开发者账号不符或无操作权限,请通过官方邮件申请权限";
    QTest::newRow("unknown retcode") << QByteArray(R"({"retcode":"1999"})") << false << QString() << "";
}

void TestReplyRules::openAuthResult()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(QString, code);
    QFETCH(QString, error);

    // Both outputs start as "-", and no row expects that value. So each row proves the parser
    // overwrites both: the side that does not apply must come back empty.
    std::string strCode = "-";
    QString strError = QStringLiteral("-");
    QCOMPARE(CHttpClient::ReadOpenAuthResult(body, &strCode, &strError), ok);
    QCOMPARE(QString::fromStdString(strCode), code);
    QCOMPARE(strError, error);
}

QTEST_APPLESS_MAIN(TestReplyRules)
#include "tst_replyrules.moc"
