// The parameter string as the modules read it, and the form in which their
// call record writes it (credentials reduced to their length).
#include "CModuleParams.h"

#include <QtTest>

using Pairs = QList<QPair<QString, QString>>;
Q_DECLARE_METATYPE(Pairs)

class TestModuleParams : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void masked_data();
    void masked();
};

void TestModuleParams::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Pairs>("pairs");       // as given, in order
    QTest::addColumn<QStringList>("lookup"); // key=value as value() returns it; "!key" = missing

    QTest::newRow("live-view string")
        << "ParentWnd:81788929;Token:t0k;RefreshToken:r1;ServerUrl:https://127.0.0.1:8443;Appkey:ak;"
           "AccessToken:a2;TrustAccessToken:tr3;AesKey:k4;CfgPath:/opt/v/module/Monitor/CSC/default/global_cfg.cfg;"
           "NewWnd:0;PushedMsgId:-1;DcLogUrl:https://127.0.0.1:8443/dc?a=1&b=2;CmDclogUrl:os=linux|v=1;Phone:13800000000;"
           "UserId:42;CompanyId:7"
        << Pairs{{"ParentWnd", "81788929"}, {"Token", "t0k"}, {"RefreshToken", "r1"},
                 {"ServerUrl", "https://127.0.0.1:8443"}, {"Appkey", "ak"}, {"AccessToken", "a2"},
                 {"TrustAccessToken", "tr3"}, {"AesKey", "k4"},
                 {"CfgPath", "/opt/v/module/Monitor/CSC/default/global_cfg.cfg"}, {"NewWnd", "0"},
                 {"PushedMsgId", "-1"}, {"DcLogUrl", "https://127.0.0.1:8443/dc?a=1&b=2"},
                 {"CmDclogUrl", "os=linux|v=1"}, {"Phone", "13800000000"}, {"UserId", "42"}, {"CompanyId", "7"}}
        << QStringList{"ServerUrl=https://127.0.0.1:8443", "PushedMsgId=-1", "DcLogUrl=https://127.0.0.1:8443/dc?a=1&b=2",
                       "!LocOrCld"};
    QTest::newRow("helper text, quoted folder with blanks")
        << "ParentWnd:5;CfgPath:\"/home/a b/CSC/default/global_cfg.cfg\";NewWnd:1"
        << Pairs{{"ParentWnd", "5"}, {"CfgPath", "\"/home/a b/CSC/default/global_cfg.cfg\""}, {"NewWnd", "1"}}
        << QStringList{"CfgPath=/home/a b/CSC/default/global_cfg.cfg", "NewWnd=1"};
    QTest::newRow("empty values and a value of colons")
        << "Token:;RefreshToken:;Appkey:::;LocOrCld:2;CldSavePath:"
        << Pairs{{"Token", ""}, {"RefreshToken", ""}, {"Appkey", "::"}, {"LocOrCld", "2"}, {"CldSavePath", ""}}
        << QStringList{"Token=", "Appkey=::", "LocOrCld=2", "CldSavePath="};
    QTest::newRow("a key given twice: the later wins")
        << "PushedMsgId:3;PushedMsgId:9" << Pairs{{"PushedMsgId", "3"}, {"PushedMsgId", "9"}}
        << QStringList{"PushedMsgId=9"};
    QTest::newRow("piece without colon, empty pieces, case of keys")
        << ";reopenWnd;;token:x;" << Pairs{{"reopenWnd", ""}, {"token", "x"}}
        << QStringList{"!Token", "token=x"};
    QTest::newRow("nothing") << "" << Pairs{} << QStringList{"!ParentWnd"};
}

void TestModuleParams::parse()
{
    QFETCH(QString, text);
    QFETCH(Pairs, pairs);
    QFETCH(QStringList, lookup);

    const CModuleParams p(text);
    QCOMPARE(p.pairs(), pairs);
    QCOMPARE(p.raw(), text);
    for (const QString &l : lookup) {
        if (l.startsWith(QLatin1Char('!'))) {
            QVERIFY2(!p.contains(l.mid(1)), qPrintable(l));
            QCOMPARE(p.value(l.mid(1)), QString());
            continue;
        }
        const int eq = l.indexOf(QLatin1Char('='));
        QVERIFY(p.contains(l.left(eq)));
        QCOMPARE(p.value(l.left(eq)), l.mid(eq + 1));
    }
}

void TestModuleParams::masked_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("every credential, nothing else")
        << "ParentWnd:12;Token:abc;RefreshToken:;ServerUrl:https://h:1;Appkey:ak;AccessToken:xyz12;"
           "TrustAccessToken:t;AesKey:0123456789abcdef;CfgPath:/c;PushedMsgId:-1"
        << "ParentWnd:12;Token:<len 3>;RefreshToken:<len 0>;ServerUrl:https://h:1;Appkey:ak;AccessToken:<len 5>;"
           "TrustAccessToken:<len 1>;AesKey:<len 16>;CfgPath:/c;PushedMsgId:-1";
    QTest::newRow("a token holding colons and non-ASCII") << "Token:a:b;RefreshToken:令牌"
                                                         << "Token:<len 3>;RefreshToken:<len 6>";
    QTest::newRow("only exact key names") << "TokenX:abc;token:abc;Token" << "TokenX:abc;token:abc;Token";
    QTest::newRow("empty pieces kept") << "Token:s;;NewWnd:0;" << "Token:<len 1>;;NewWnd:0;";
}

void TestModuleParams::masked()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(CModuleParams::maskedText(text), expected);
}

QTEST_GUILESS_MAIN(TestModuleParams)
#include "tst_moduleparams.moc"
