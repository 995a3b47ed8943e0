// Secret values and personal data of a module's command line travel in its
// environment: what is left on the argument vector holds neither, and the
// module gets back exactly the command line it was meant to get.
#include <QProcess>
#include <QtTest>

#include <cstdlib>

#include "ModuleSecrets.h"

namespace {

const QStringList kModuleArgs{
    "Token=tok.en-1", "RefreshToken=ref/resh+2", "Appkey=app-key", "AccessToken=acc=ess&3",
    "TrustAccessToken=trust%4", "SecretKey=秘密key", "ServerUrl=https://127.0.0.1:8443", "Hwnd=123",
    "Phone=13800000001", "UserId=4242", "CmDclogUrl=Ver=1&uid=4242&MacId=00:11:22:33:44:55", "Token=", "AdmRgt=1",
    "AppId=1003", "AgentId=1001003", "AuthAppKey=app-huddlex"};
const QString kHelperParams = QStringLiteral(
    "ParentWnd:77;Token:tok;en;RefreshToken:ref:resh;ServerUrl:https://h:1;Appkey:ak;AccessToken:;"
    "AesKey:aes-key;CfgPath:\"/x y/z\";NewWnd:0;Phone:13800000001;UserId:4242");

bool anyContains(const QStringList &args, const QString &text)
{
    for (const QString &arg : args) {
        if (arg.contains(text))
            return true;
    }
    return false;
}

}

class TstModuleSecrets : public QObject
{
    Q_OBJECT

private slots:
    // Runs first: the channel this process was started with is taken out of
    // its environment on first use, so nothing it starts inherits it.
    void ownChannelIsTakenOutOfTheEnvironment()
    {
        QVERIFY(qEnvironmentVariableIsSet(ModuleSecrets::kVariable));
        // The bytes the environment holds, which /proc/<pid>/environ would
        // show for the process's whole life: overwritten, not only unlinked.
        const char *pszHeld = ::getenv(ModuleSecrets::kVariable);
        const QByteArray held(pszHeld);
        const QStringList joined = ModuleSecrets::JoinArgs({"Token=", "Phone=1", "Code="});
        QCOMPARE(joined, (QStringList{"Token=from-parent", "Phone=1", "Code=c0de"}));
        QVERIFY(!qEnvironmentVariableIsSet(ModuleSecrets::kVariable));
        QCOMPARE(QByteArray(pszHeld, held.size()), QByteArray(held.size(), '\0'));
        QCOMPARE(ModuleSecrets::JoinArgs({"Token="}), QStringList{"Token=from-parent"});
    }

    void argumentVectorKeepsKeysAndOrderButNoSecret()
    {
        QByteArray channel;
        const QStringList shown = ModuleSecrets::SplitArgs(kModuleArgs, &channel);
        QCOMPARE(shown, (QStringList{"Token=", "RefreshToken=", "Appkey=", "AccessToken=", "TrustAccessToken=",
                                     "SecretKey=", "ServerUrl=https://127.0.0.1:8443", "Hwnd=123", "Phone=", "UserId=",
                                     "CmDclogUrl=", "Token=", "AdmRgt=1", "AppId=1003", "AgentId=", "AuthAppKey="}));
        for (const QString &secret : {"tok.en-1", "ref/resh+2", "acc=ess&3", "trust%4", "秘密key", "13800000001",
                                      "4242", "MacId", "app-key", "1001003", "app-huddlex"})
            QVERIFY2(!anyContains(shown, secret), qPrintable(secret));
        // Only the channel's own characters: it cannot be mistaken for more pairs.
        QCOMPARE(ModuleSecrets::DecodeChannel(channel).size(), 12);
        QCOMPARE(ModuleSecrets::JoinArgs(shown, channel), kModuleArgs);
    }

    void parameterTextKeepsItsShapeButNoSecret()
    {
        QByteArray channel;
        const QString shown = ModuleSecrets::SplitParams(kHelperParams, &channel);
        QCOMPARE(shown, QStringLiteral("ParentWnd:77;Token:;en;RefreshToken:;ServerUrl:https://h:1;Appkey:;"
                                       "AccessToken:;AesKey:;CfgPath:\"/x y/z\";NewWnd:0;Phone:;UserId:"));
        QVERIFY(!shown.contains("aes-key") && !shown.contains("ref:resh") && !shown.contains("13800000001")
                && !shown.contains("Appkey:ak"));
        QCOMPARE(ModuleSecrets::JoinParams(shown, channel), kHelperParams);
    }

    // A module started by hand, or given a damaged channel, keeps its command
    // line as it is; nothing but a secret key can be filled in.
    void missingOrForeignChannelChangesNothingElse_data()
    {
        QTest::addColumn<QByteArray>("channel");
        QTest::addColumn<QStringList>("expected");
        const QStringList args{"Token=", "Hwnd=", "Phone=1", "Token=", "Code="};
        QTest::newRow("none") << QByteArray() << args;
        QTest::newRow("garbage") << QByteArray("&&=%%%&Token") << args;
        QTest::newRow("key that is no secret") << QByteArray("Hwnd=42&AppVer=9") << args;
        QTest::newRow("more values than places")
            << QByteArray("Token=a&Token=b&Token=c") << QStringList{"Token=a", "Hwnd=", "Phone=1", "Token=b", "Code="};
        QTest::newRow("a value already there is kept")
            << QByteArray("Phone=2&Code=x%26y") << QStringList{"Token=", "Hwnd=", "Phone=1", "Token=", "Code=x&y"};
    }
    void missingOrForeignChannelChangesNothingElse()
    {
        QFETCH(QByteArray, channel);
        QFETCH(QStringList, expected);
        QCOMPARE(ModuleSecrets::JoinArgs({"Token=", "Hwnd=", "Phone=1", "Token=", "Code="}, channel), expected);
    }

    // What a started program really sees: its argument vector without the
    // secret, its environment with it, and our own environment untouched.
    void startedChildGetsTheChannelOnlyThroughItsEnvironment()
    {
        QByteArray channel;
        const QStringList shown = ModuleSecrets::SplitArgs({"Code=one-time", "Show=false"}, &channel);
        {
            QProcess child;
            child.setProcessEnvironment(ModuleSecrets::Environment(channel));
            child.start(QStringLiteral("/bin/sh"),
                        {"-c", QStringLiteral("printf '%s|%s' \"$*\" \"$%1\"").arg(ModuleSecrets::kVariable), "sh",
                         shown.at(0), shown.at(1)});
            QVERIFY(child.waitForFinished(10000));
            const QList<QByteArray> seen = child.readAllStandardOutput().split('|');
            QCOMPARE(seen.value(0), QByteArray("Code= Show=false"));
            QCOMPARE(ModuleSecrets::JoinArgs(shown, seen.value(1)), (QStringList{"Code=one-time", "Show=false"}));
        }
        QVERIFY(!qEnvironmentVariableIsSet(ModuleSecrets::kVariable));
        QVERIFY(!ModuleSecrets::Environment(QByteArray()).contains(ModuleSecrets::kVariable));
        QCOMPARE(ModuleSecrets::Environment(channel).value(ModuleSecrets::kVariable).toLatin1(), channel);
    }
};

int main(int argc, char **argv)
{
    // As the parent would have started this process.
    qputenv(ModuleSecrets::kVariable, "Token=from-parent&Code=c0de");
    QCoreApplication app(argc, argv);
    TstModuleSecrets t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_ModuleSecrets.moc"
