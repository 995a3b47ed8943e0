// Started programs keep only their standard channels: a descriptor this
// process holds without close-on-exec (as libraries such as the web engine
// open theirs) never reaches them, whether started attached or detached.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Win32Port.h>

namespace {

// What a shell sees as its own descriptors, and its pid, its folder and a
// variable of its environment, one per line.
const char *kReport = "{ echo pid $$; echo dir $(pwd); echo var $PROBE; "
                      "for f in /proc/$$/fd/*; do echo fd $(readlink $f); done; echo end; }";

// readlink does not add a NUL, so the string is built from the returned length; on failure (-1)
// the result is empty, and targets longer than 64 bytes are cut short.
QString socketOf(int fd)
{
    char buf[64];
    const ssize_t n = ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), buf, sizeof buf);
    return QString::fromLatin1(buf, n > 0 ? int(n) : 0);
}

}

class TstWin32Process : public QObject
{
    Q_OBJECT

private slots:
    void startedProgramsInheritNothing_data()
    {
        QTest::addColumn<bool>("detached");
        QTest::newRow("attached") << false;
        QTest::newRow("detached") << true;
    }
    void startedProgramsInheritNothing()
    {
        QFETCH(bool, detached);
        int pair[2];
        // The pair is created without close-on-exec, so by default a started program would inherit
        // both ends.
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        const QString strSocket = socketOf(pair[0]);
        // The link target of a socket descriptor reads "socket:[inode]", which identifies this
        // socket in the child's list.
        QVERIFY(strSocket.startsWith(QLatin1String("socket:[")));
        QTemporaryDir dir;
        const QString strOut = dir.filePath(QStringLiteral("report"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PROBE"), QStringLiteral("given"));
        // The shell itself redirects its report into the file, so one descriptor of the child's
        // list is that file.
        const QStringList args{QStringLiteral("-c"), QString::fromLatin1(kReport) + QStringLiteral(" > ") + strOut};
        qint64 nPid = 0;
        if (detached) {
            QVERIFY(Win32StartDetached(QStringLiteral("/bin/sh"), args, dir.path(), env, &nPid));
            // A detached program cannot be waited for, so completion is judged by the report's
            // final "end" line.
            auto finished = [&strOut]() {
                QFile f(strOut);
                return f.open(QIODevice::ReadOnly) && f.readAll().endsWith("end\n");
            };
            QTRY_VERIFY(finished());
        } else {
            Win32ChildProcess process;
            process.setProcessEnvironment(env);
            process.setWorkingDirectory(dir.path());
            process.start(QStringLiteral("/bin/sh"), args);
            QVERIFY(process.waitForFinished(10000));
            QCOMPARE(process.exitCode(), 0);
            nPid = process.processId();
        }
        ::close(pair[0]);
        ::close(pair[1]);
        QFile out(strOut);
        QVERIFY(out.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromLocal8Bit(out.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The report's folder is compared in canonical form, since the temporary path may pass
        // through a symbolic link.
        QVERIFY(lines.contains(QStringLiteral("dir ") + QDir(dir.path()).canonicalPath()));
        QVERIFY(lines.contains(QStringLiteral("var given")));
        // Only the detached start is checked against the pid the shell reports.
        if (detached)
            QVERIFY(lines.contains(QStringLiteral("pid %1").arg(nPid)));
        QStringList fds = lines.filter(QRegularExpression(QStringLiteral("^fd ")));
        QVERIFY2(!fds.contains(QStringLiteral("fd ") + strSocket), qPrintable(fds.join(QLatin1Char(','))));
        // The standard channels and the shell's own redirection, nothing of ours.
        for (const QString &fd : fds)
            QVERIFY2(!fd.contains(QLatin1String("socket:")), qPrintable(fd));
    }

    void detachedStartThatFailsSaysSo()
    {
        // Starting at 1 shows that a failed start resets the pid to 0.
        qint64 nPid = 1;
        QVERIFY(!Win32StartDetached(QStringLiteral("/no/such/program"), {}, QString(), QProcessEnvironment(), &nPid));
        QCOMPARE(nPid, qint64(0));
        QTemporaryDir dir;
        // A missing working folder must also make the start fail, here with the remaining
        // parameters left at their defaults.
        QVERIFY(!Win32StartDetached(QStringLiteral("/bin/true"), {}, dir.filePath(QStringLiteral("missing"))));
    }
};

QTEST_GUILESS_MAIN(TstWin32Process)
#include "tst_Win32Process.moc"
