#pragma once
// Programs run as another local user of the machine (nobody): what a second
// user could do to or see of ours. Only root may switch users; the tests
// skip those cases, or take the plain path, otherwise.
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <sys/types.h>
#include <unistd.h>

namespace AnotherUser {

// nobody's user and group.
constexpr uid_t kUid = 65534;
constexpr gid_t kGid = 65534;

// The words that, put before a command line, run it as that user. setpriv
// becomes the program: the process started is the program's own.
inline QStringList prefix()
{
    return {QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
            QStringLiteral("--clear-groups")};
}

// Starts program with args as that user.
inline void start(QProcess &process, const QString &program, const QStringList &args = QStringList())
{
    const QStringList words = prefix();
    process.start(words.first(), words.mid(1) + QStringList(program) + args);
}

// Runs command (program and arguments) as that user to its end; its exit code,
// or negative as QProcess::execute tells a failed start or a crash.
inline int execute(const QStringList &command)
{
    const QStringList words = prefix() + command;
    return QProcess::execute(words.first(), words.mid(1));
}

// A process's command line as another user reads it (every local user may;
// run as root, it is read as nobody); empty when it cannot be read.
inline QStringList commandLineOf(qint64 nPid)
{
    QStringList reader{QStringLiteral("cat"), QStringLiteral("/proc/%1/cmdline").arg(nPid)};
    if (::geteuid() == 0)
        reader = prefix() + reader;
    QProcess cat;
    cat.start(reader.first(), reader.mid(1));
    if (!cat.waitForFinished(10000) || cat.exitCode() != 0)
        return {};
    QStringList args;
    for (const QByteArray &arg : cat.readAllStandardOutput().split('\0'))
        args << QString::fromUtf8(arg);
    if (!args.isEmpty() && args.last().isEmpty())
        args.removeLast();
    return args;
}

// How a run of this test program as that user ended.
struct Run {
    bool finished = false;
    // Ended by itself with exit code 0.
    bool passed = false;
    // Standard output and error together (or why it could not start).
    QByteArray output;
};

// Whether that run's HOME is its own log folder or the caller's.
enum class Home { Inherited, LogFolder };

// This test program again, as that user, with the given arguments (the test
// functions to run): its logs (SCRIBO_DIR) go to a fresh folder of that user,
// removed afterwards, and its temporary files to /tmp, where it may write.
inline Run runThisProgramAgain(const QStringList &args, Home home = Home::Inherited)
{
    Run run;
    QByteArray logs = "/tmp/another-user-test-XXXXXX";
    if (!::mkdtemp(logs.data())) {
        run.output = "cannot make a log folder for the other user";
        return run;
    }
    if (::chown(logs.constData(), kUid, kGid) != 0) {
        QDir(QString::fromLocal8Bit(logs)).removeRecursively();
        run.output = "cannot give the log folder to the other user";
        return run;
    }
    QProcess other;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SCRIBO_DIR"), QString::fromLocal8Bit(logs));
    env.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
    if (home == Home::LogFolder)
        env.insert(QStringLiteral("HOME"), QString::fromLocal8Bit(logs));
    other.setProcessEnvironment(env);
    other.setProcessChannelMode(QProcess::MergedChannels);
    start(other, QCoreApplication::applicationFilePath(), args);
    run.finished = other.waitForFinished(60000);
    run.output = other.readAll();
    QDir(QString::fromLocal8Bit(logs)).removeRecursively();
    run.passed = run.finished && other.exitStatus() == QProcess::NormalExit && other.exitCode() == 0;
    return run;
}

} // namespace AnotherUser
