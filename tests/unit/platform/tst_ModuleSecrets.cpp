// Secret values and personal data of a module's command line travel in a
// pipe the module alone is handed: what is left on the argument vector holds
// neither, no environment holds them, nothing the module starts inherits
// them, and the module gets back exactly the command line it was meant to get.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ModuleSecrets.h"
#include "Win32Port.h"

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

// This program started again as a module would be: it reports, one line
// each, what a program it starts at the very beginning of its main() sees
// (as a session bus launcher forked by a library while the module starts),
// whether the variable and the descriptor are still there, and the command
// line it joins.
const char kChildMode[] = "--module-child";

int runAsModule(int argc, char **argv)
{
    // argv: program, kChildMode, report file, descriptor number, arguments...
    const QString strReport = QString::fromLocal8Bit(argv[2]);
    const int nFd = std::atoi(argv[3]);
    // Closed before main() ran.
    const bool bClosed = ::fcntl(nFd, F_GETFD) < 0;
    const QString strGrandchild = strReport + QStringLiteral(".grandchild");
    // A program started before anything of ours ran, as a library forks
    // one: what it inherits.
    const QByteArray script = "{ tr '\\0' '\\n' < /proc/$$/environ; for f in /proc/$$/fd/*; do "
                              "echo fd $(readlink $f); done; echo end; } > "
                              + QFile::encodeName(strGrandchild);
    const pid_t nGrandchild = ::fork();
    if (nGrandchild == 0) {
        const int nNull = ::open("/dev/null", O_RDWR);
        ::dup2(nNull, 0);
        ::dup2(nNull, 1);
        ::dup2(nNull, 2);
        ::execl("/bin/sh", "sh", "-c", script.constData(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    int nStatus = 0;
    ::waitpid(nGrandchild, &nStatus, 0);
    QCoreApplication app(argc, argv);
    QStringList args;
    for (int i = 4; i < argc; ++i)
        args << QString::fromUtf8(argv[i]);
    QFile report(strReport);
    if (!report.open(QIODevice::WriteOnly))
        return 1;
    report.write("variable " + QByteArray(qEnvironmentVariableIsSet(ModuleSecrets::kDescriptorVariable) ? "set" : "unset")
                 + '\n');
    report.write("descriptor " + QByteArray(bClosed ? "closed" : "open") + '\n');
    for (const QString &arg : ModuleSecrets::JoinArgs(args))
        report.write("arg " + arg.toUtf8() + '\n');
    return 0;
}

// What /proc shows a descriptor of this process as ("pipe:[<inode>]").
QString descriptorTarget(int nFd)
{
    char buf[64];
    const ssize_t n = ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(nFd)).constData(), buf, sizeof buf);
    return QString::fromLatin1(buf, n > 0 ? int(n) : 0);
}

QStringList readLines(const QString &strPath)
{
    QFile f(strPath);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TstModuleSecrets : public QObject
{
    Q_OBJECT

private slots:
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
    // secrets, the secrets from its pipe, read and closed before its main()
    // ran; a program it starts at once inherits neither the pipe nor any
    // secret in its environment; our own environment never held them.
    void startedModuleGetsTheSecretsAndPassesNoneOn_data()
    {
        QTest::addColumn<bool>("detached");
        QTest::addColumn<QString>("secret");
        QTest::newRow("attached") << false << QStringLiteral("one-time");
        QTest::newRow("detached") << true << QStringLiteral("one-time");
        // More than a pipe holds unless asked for more.
        QTest::newRow("larger than a pipe") << false << QString(100000, QLatin1Char('k'));
    }
    void startedModuleGetsTheSecretsAndPassesNoneOn()
    {
        QFETCH(bool, detached);
        QFETCH(QString, secret);
        QTemporaryDir dir;
        const QString strReport = dir.filePath(QStringLiteral("report"));
        QByteArray channel;
        const QStringList full{QStringLiteral("Code=") + secret, "Show=false", "Phone=13800000001"};
        const QStringList shown = ModuleSecrets::SplitArgs(full, &channel);
        qint64 nPid = 0;
        int nFd = -1;
        QString strPipe;
        {
            const ModuleSecrets::Handover handover(channel);
            QVERIFY(!handover.failed());
            nFd = handover.descriptor();
            QVERIFY(nFd > 2);
            strPipe = descriptorTarget(nFd);
            QVERIFY(strPipe.startsWith(QLatin1String("pipe:[")));
            QCOMPARE(handover.environment().value(ModuleSecrets::kDescriptorVariable), QString::number(nFd));
            const QStringList args = QStringList{kChildMode, strReport, QString::number(nFd)} + shown;
            if (detached) {
                QVERIFY(Win32StartDetached(QCoreApplication::applicationFilePath(), args, QString(),
                                           handover.environment(), &nPid, nFd));
            } else {
                Win32ChildProcess child;
                child.setProcessEnvironment(handover.environment());
                child.setInheritedDescriptor(nFd);
                child.start(QCoreApplication::applicationFilePath(), args);
                child.setInheritedDescriptor(-1);
                QVERIFY(child.waitForFinished(20000));
                QCOMPARE(child.exitCode(), 0);
            }
        }
        // This process's copy is closed once the start is done.
        QVERIFY(::fcntl(nFd, F_GETFD) < 0);
        QTRY_VERIFY_WITH_TIMEOUT(readLines(strReport).filter(QStringLiteral("arg ")).size() == 3, 20000);
        const QStringList report = readLines(strReport);
        QCOMPARE(report.filter(QStringLiteral("arg ")),
                 (QStringList{QStringLiteral("arg Code=") + secret, "arg Show=false", "arg Phone=13800000001"}));
        QVERIFY(report.contains(QStringLiteral("variable unset")));
        QVERIFY(report.contains(QStringLiteral("descriptor closed")));

        QTRY_VERIFY_WITH_TIMEOUT(readLines(strReport + QStringLiteral(".grandchild")).contains(QStringLiteral("end")),
                                 20000);
        const QStringList grandchild = readLines(strReport + QStringLiteral(".grandchild"));
        for (const QString &line : grandchild) {
            QVERIFY2(!line.contains(secret.left(20)) && !line.contains(QStringLiteral("13800000001"))
                         && !line.startsWith(QLatin1String(ModuleSecrets::kDescriptorVariable)),
                     qPrintable(line.left(80)));
            QVERIFY2(!line.contains(strPipe), qPrintable(line));
        }
        QVERIFY(!qEnvironmentVariableIsSet(ModuleSecrets::kDescriptorVariable));
    }

    void nothingToHandOverHandsNothing()
    {
        const ModuleSecrets::Handover handover{QByteArray()};
        QCOMPARE(handover.descriptor(), -1);
        QVERIFY(!handover.failed());
        QVERIFY(!handover.environment().contains(ModuleSecrets::kDescriptorVariable));
        // This process was started without a channel.
        QCOMPARE(ModuleSecrets::JoinArgs({"Token=", "Code="}), (QStringList{"Token=", "Code="}));
    }
};

int main(int argc, char **argv)
{
    if (argc >= 4 && std::strcmp(argv[1], kChildMode) == 0)
        return runAsModule(argc, argv);
    QCoreApplication app(argc, argv);
    TstModuleSecrets t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_ModuleSecrets.moc"
