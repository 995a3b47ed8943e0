// The parameter string as the modules read it, and the form in which their
// call record writes it (credentials and personal data reduced to their
// length, by the same list that keeps them off a started module's command
// line).
#include "CModuleParams.h"
#include "ModuleSecrets.h"

#include <QtTest>

using Pairs = QList<QPair<QString, QString>>;
// Registers the list of key/value pairs as a metatype, so a QTest data column can hold it and
// QFETCH can copy it back out.
Q_DECLARE_METATYPE(Pairs)

class TestModuleParams : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void masked_data();
    void masked();
    void maskedAsTheCommandLineKeepsThem();
};

// Each row gives a raw parameter string and the pairs the parser must keep, in their given order.
// It also gives lookups: "key=value" expects value() to return that value, and "!key" expects the
// key to be absent.
void TestModuleParams::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Pairs>("pairs");       // as given, in order
    QTest::addColumn<QStringList>("lookup"); // key=value as value() returns it; "!key" = missing

    // A value runs from the first colon after its key to the next semicolon. So the URL scheme and
    // port, a query holding '=' and '&', and the '|' inside a value all come through unsplit.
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
    // The stored pair keeps the double quotes, but value() strips them. The lookup therefore
    // expects the folder without quotes and with its blank kept.
    QTest::newRow("helper text, quoted folder with blanks")
        << "ParentWnd:5;CfgPath:\"/home/a b/CSC/default/global_cfg.cfg\";NewWnd:1"
        << Pairs{{"ParentWnd", "5"}, {"CfgPath", "\"/home/a b/CSC/default/global_cfg.cfg\""}, {"NewWnd", "1"}}
        << QStringList{"CfgPath=/home/a b/CSC/default/global_cfg.cfg", "NewWnd=1"};
    // "Appkey:::" is split at its first colon only, so the value is "::". A key with nothing after
    // its colon is still present, with an empty value.
    QTest::newRow("empty values and a value of colons")
        << "Token:;RefreshToken:;Appkey:::;LocOrCld:2;CldSavePath:"
        << Pairs{{"Token", ""}, {"RefreshToken", ""}, {"Appkey", "::"}, {"LocOrCld", "2"}, {"CldSavePath", ""}}
        << QStringList{"Token=", "Appkey=::", "LocOrCld=2", "CldSavePath="};
    // pairs() keeps both entries for the repeated key in their order, while value() answers with
    // the later one, 9.
    QTest::newRow("a key given twice: the later wins")
        << "PushedMsgId:3;PushedMsgId:9" << Pairs{{"PushedMsgId", "3"}, {"PushedMsgId", "9"}}
        << QStringList{"PushedMsgId=9"};
    // Empty pieces from ";;" and from the leading and trailing semicolons are dropped. A piece
    // without a colon becomes a key with an empty value. Keys are case-sensitive, so "token" does
    // not answer for "Token".
    QTest::newRow("piece without colon, empty pieces, case of keys")
        << ";reopenWnd;;token:x;" << Pairs{{"reopenWnd", ""}, {"token", "x"}}
        << QStringList{"!Token", "token=x"};
    // An empty string gives no pairs, and a lookup of any key gives an empty QString.
    QTest::newRow("nothing") << "" << Pairs{} << QStringList{"!ParentWnd"};
}

// Checks pairs() against the expected order and checks that raw() returns the input unchanged,
// then runs each lookup entry of the row.
void TestModuleParams::parse()
{
    QFETCH(QString, text);
    QFETCH(Pairs, pairs);
    QFETCH(QStringList, lookup);

    const CModuleParams p(text);
    QCOMPARE(p.pairs(), pairs);
    QCOMPARE(p.raw(), text);
    for (const QString &l : lookup) {
        // A leading '!' marks a key that must be missing: contains() must be false and value()
        // must come back empty.
        if (l.startsWith(QLatin1Char('!'))) {
            QVERIFY2(!p.contains(l.mid(1)), qPrintable(l));
            QCOMPARE(p.value(l.mid(1)), QString());
            continue;
        }
        // The entry is split at its first '=' only, so an expected value may itself hold '=', as
        // the DcLogUrl query "a=1&b=2" does.
        const int eq = l.indexOf(QLatin1Char('='));
        QVERIFY(p.contains(l.left(eq)));
        QCOMPARE(p.value(l.left(eq)), l.mid(eq + 1));
    }
}

// Rows pair an input text with the output of maskedText(). There each listed sensitive value
// becomes "<len N>" and every other piece is copied as given.
void TestModuleParams::masked_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // Lengths are counted per value: "abc" gives 3, the empty RefreshToken gives 0 and the
    // 16-character AesKey gives 16. ServerUrl, CfgPath and PushedMsgId stay readable.
    QTest::newRow("every credential, nothing else")
        << "ParentWnd:12;Token:abc;RefreshToken:;ServerUrl:https://h:1;Appkey:ak;AccessToken:xyz12;"
           "TrustAccessToken:t;AesKey:0123456789abcdef;CfgPath:/c;PushedMsgId:-1"
        << "ParentWnd:12;Token:<len 3>;RefreshToken:<len 0>;ServerUrl:https://h:1;Appkey:<len 2>;AccessToken:<len 5>;"
           "TrustAccessToken:<len 1>;AesKey:<len 16>;CfgPath:/c;PushedMsgId:-1";
    // CmDclogUrl, Phone and UserId are masked, while DcLogUrl and CompanyId are kept. The
    // CmDclogUrl value counts 36 characters, its colons included.
    QTest::newRow("personal data")
        << "DcLogUrl:https://dc/log;CmDclogUrl:Ver=1&uid=42&MacId=00:11:22:33:44:55;Phone:13800000000;UserId:42;"
           "CompanyId:7"
        << "DcLogUrl:https://dc/log;CmDclogUrl:<len 36>;Phone:<len 11>;UserId:<len 2>;CompanyId:7";
    // The value is split at the first colon, so "a:b" counts 3. The length is in UTF-8 bytes, so
    // two CJK characters of three bytes each give 6.
    QTest::newRow("a token holding colons and non-ASCII") << "Token:a:b;RefreshToken:令牌"
                                                         << "Token:<len 3>;RefreshToken:<len 6>";
    // Matching is exact and case-sensitive, so "TokenX" and "token" are left alone. A bare "Token"
    // with no colon has no value to mask and is copied as it stands.
    QTest::newRow("only exact key names") << "TokenX:abc;token:abc;Token" << "TokenX:abc;token:abc;Token";
    // Empty pieces, the trailing one included, are kept, so the masked text has the same
    // semicolons as the input.
    QTest::newRow("empty pieces kept") << "Token:s;;NewWnd:0;" << "Token:<len 1>;;NewWnd:0;";
}

void TestModuleParams::masked()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(CModuleParams::maskedText(text), expected);
}

// One list: every value a started module's parameter text leaves out is one
// the call record shows by its length, and no other.
void TestModuleParams::maskedAsTheCommandLineKeepsThem()
{
    // Sensitive and ordinary keys are mixed here so that both outcomes appear. Every sensitive
    // value is one character long, so a masked piece always reads "<len 1>".
    const QString text = QStringLiteral(
        "ParentWnd:9;Token:t;RefreshToken:r;ServerUrl:https://h:1;Appkey:a;AccessToken:c;TrustAccessToken:u;"
        "AesKey:k;SecretKey:s;Code:o;AgentId:g;AuthAppKey:p;CfgPath:/c;NewWnd:0;PushedMsgId:-1;DcLogUrl:https://d;"
        "CmDclogUrl:m;Phone:1;UserId:2;CompanyId:3;LogNm:n;SaasUsId:4;AppId:1003;AppVer:1.0");
    // The pointer is handed to SplitParams, but only the returned text is examined afterwards.
    QByteArray channel;
    // Splitting both results on ';' lines up piece i of the cut text with piece i of the masked
    // text. That holds only while neither function drops or reorders pieces, which the size check
    // below guards.
    const QStringList cut = ModuleSecrets::SplitParams(text, &channel).split(QLatin1Char(';'));
    const QStringList masked = CModuleParams::maskedText(text).split(QLatin1Char(';'));
    QCOMPARE(masked.size(), cut.size());
    int nSecrets = 0;
    for (int i = 0; i < masked.size(); ++i) {
        // A piece ending in ':' is one whose value SplitParams removed. Exactly those pieces must
        // be masked, so a key that is on one list but not the other fails here.
        const bool bCut = cut.at(i).endsWith(QLatin1Char(':'));
        QCOMPARE(masked.at(i).endsWith(QLatin1String(":<len 1>")), bCut);
        nSecrets += bCut ? 1 : 0;
    }
    // 15 of the 24 keys are sensitive. The count also fails if a key is silently dropped from both
    // lists.
    QCOMPARE(nSecrets, 15);
}

QTEST_GUILESS_MAIN(TestModuleParams)
#include "tst_moduleparams.moc"
