// The taskkill and tasklist stand-ins against real processes: exact image
// names, only this user's processes, by process id, and no name a shell or a
// wildcard could read.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "AnotherUser.h"
#include "Processes.h"
#include "PeerProcess.h"
#include <windows.h>

namespace {

struct Run {
    int exitCode;
    QByteArray output;
};

// Starts the program that Win32SystemProgram resolves for the name and waits up to 30 seconds.
// Merged channels put stdout and stderr in one buffer, so checks such as contains("SUCCESS") see
// text from either stream. A timeout gives -1 with no output; a crash gives -1 with whatever
// output was read.
Run runSystemProgram(const QString &name, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(Win32SystemProgram(name), args);
    if (!p.waitForFinished(30000))
        return Run{-1, QByteArray()};
    return Run{p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAll()};
}


}

class tst_Win32TaskKill : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // This user's running copies, keyed by image name; operator[] in restartAll creates an empty
    // slot the first time a name is used.
    std::map<QString, std::unique_ptr<QProcess>> m_mine;
    // Set only when the test runs as root (see initTestCase), otherwise null, which is why every
    // loop over the other user's processes skips null pointers.
    std::unique_ptr<QProcess> m_othersAlpha;
    // Another user's Alpha.exe whose effective user is root.
    std::unique_ptr<QProcess> m_othersRootAlpha;

    // Copies the peer program under the image name once and makes the copy readable and executable
    // by others, so another user can run it. With a prefix, its first entry is the program and the
    // rest come before the path: a prefix {a, b} runs a with the arguments b, path, sleep. The
    // caller owns the returned QProcess.
    QProcess *startCopy(const QString &image, const QStringList &prefix = QStringList())
    {
        const QString path = m_dir.filePath(image);
        if (!QFile::exists(path))
            QFile::copy(PeerProcess::program(), path);
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOther | QFile::ReadOther);
        auto *p = new QProcess;
        if (prefix.isEmpty())
            p->start(path, {"sleep"});
        else
            p->start(prefix.first(), prefix.mid(1) + QStringList{path, "sleep"});
        p->waitForStarted(10000);
        return p;
    }

    // The four names differ from Alpha.exe only by case, a suffix or a prefix, so tests can check
    // that an exact-name match ends none of the others. Only processes that are missing or stopped
    // are restarted, because earlier tests kill some of them.
    void restartAll()
    {
        for (const QString &image : {"Alpha.exe", "Alphabet.exe", "alpha.exe", "xAlpha.exe"}) {
            auto &slot = m_mine[image];
            if (!slot || slot->state() == QProcess::NotRunning)
                slot.reset(startCopy(image));
        }
    }

    void allMineAlive()
    {
        for (auto &entry : m_mine)
            QVERIFY2(alive(entry.second->processId()), qPrintable(entry.first));
    }

private slots:
    void initTestCase()
    {
        // Another user needs search permission on the folder to reach the copies that startCopy
        // puts in it.
        QVERIFY(QFile::setPermissions(m_dir.path(), QFile::permissions(m_dir.path()) | QFile::ExeOther));
        QVERIFY(QFileInfo(Win32SystemProgram("taskkill")).isAbsolute());
        QVERIFY(QFileInfo(Win32SystemProgram("tasklist")).isAbsolute());
        // Only root can start a process as another user and create a set-user-id root program;
        // without root both pointers stay null and the other-user checks are skipped.
        if (::geteuid() == 0) {
            m_othersAlpha.reset(startCopy("Alpha.exe", AnotherUser::prefix()));
            // A set-user-id program of root by the name, run by the other
            // user: its /proc folder shows root, its real user is the other.
            const QString setuid = m_dir.filePath("setuid/Alpha.exe");
            QVERIFY(QDir().mkpath(QFileInfo(setuid).absolutePath()));
            QVERIFY(QFile::copy(QStringLiteral(FAKE_PROGRAM), setuid));
            // 0711 lets the other user pass through the folder, and 04755 sets the set-user-id bit
            // on the copy, which root owns because root copied it.
            QVERIFY(::chmod(QFile::encodeName(QFileInfo(setuid).absolutePath()).constData(), 0711) == 0);
            QVERIFY(::chmod(QFile::encodeName(setuid).constData(), 04755) == 0);
            m_othersRootAlpha.reset(new QProcess);
            AnotherUser::start(*m_othersRootAlpha, setuid, {"wait"});
            QVERIFY(m_othersRootAlpha->waitForStarted(10000));
            ProcessEntry entry;
            struct stat st;
            // Retried until the process table shows the program, since the new process may still
            // be starting when waitForStarted returns.
            QTRY_VERIFY(ProcessTable::read(m_othersRootAlpha->processId(), &entry)
                        && entry.program == QFileInfo(setuid).canonicalFilePath());
            // The /proc folder of the process belongs to uid 0, which proves this is a process
            // whose effective user is root while its real user is the other user.
            QVERIFY(::stat(QFile::encodeName(QStringLiteral("/proc/%1").arg(entry.pid)).constData(), &st) == 0);
            QCOMPARE(st.st_uid, uid_t(0));
        }
    }

    void cleanupTestCase()
    {
        for (auto &entry : m_mine) {
            entry.second->kill();
            entry.second->waitForFinished(5000);
        }
        for (auto *other : {m_othersAlpha.get(), m_othersRootAlpha.get()}) {
            if (other) {
                other->kill();
                other->waitForFinished(5000);
            }
        }
    }

    void refusesNamesAShellOrWildcardCouldRead_data()
    {
        QTest::addColumn<QString>("name");
        // Wildcards, shell metacharacters, a path, an embedded option, and the empty name.
        for (const char *name : {"Alpha*", "Alpha.exe;id", "$(id)", "Alpha.exe /f", "../Alpha.exe", "Al?ha.exe",
                                 "`id`", "Alpha.exe|x", ""})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void refusesNamesAShellOrWildcardCouldRead()
    {
        QFETCH(QString, name);
        restartAll();
        const Run kill = runSystemProgram("taskkill", {"/im", name, "/f"});
        // A refused name gives 1, unlike 128, which the later tests get when no process matches.
        QCOMPARE(kill.exitCode, 1);
        const Run list = runSystemProgram("tasklist", {"-NH", "-FI", "imagename eq " + name});
        // tasklist may either refuse the name or list nothing that matches it.
        QVERIFY(list.exitCode != 0 || !list.output.contains("Alpha"));
        QVERIFY(!Win32IsSafeImageName(name));
        allMineAlive();
    }

    // The forms callers write: three arguments, option case, a filter split
    // into words, a filter by process id with the header.
    void tasklistFindsTheImageInEveryForm_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("header");
        QTest::newRow("three arguments") << QStringList{"-NH", "-FI", "imagename eq Alpha.exe"} << false;
        QTest::newRow("slashes, any case") << QStringList{"/nh", "/fi", "IMAGENAME EQ Alpha.exe"} << false;
        QTest::newRow("filter split into words") << QStringList{"-NH", "-FI", "imagename", "eq", "Alpha.exe"} << false;
        // %1 becomes the pid of this user's Alpha.exe in the test body.
        QTest::newRow("by pid, with header") << QStringList{"/FI", "pid eq %1"} << true;
    }
    void tasklistFindsTheImageInEveryForm()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, header);
        restartAll();
        const qint64 pid = m_mine["Alpha.exe"]->processId();
        for (QString &arg : args)
            arg.replace(QLatin1String("%1"), QString::number(pid));
        const Run list = runSystemProgram("tasklist", args);
        QCOMPARE(list.exitCode, 0);
        // The newline before and the space after anchor the exact name as one entry, so
        // xAlpha.exe, alpha.exe and Alphabet.exe cannot match.
        QVERIFY2(list.output.contains("\nAlpha.exe "), list.output.constData());
        QVERIFY(list.output.contains(" " + QByteArray::number(pid) + " "));
        QVERIFY(!list.output.contains("Alphabet.exe"));
        // The header appears only in the form that omits -NH.
        QCOMPARE(list.output.contains("Image Name"), header);
        // The single command line callers hand to QProcess reads the same.
        const QStringList line = QProcess::splitCommand(Win32SystemProgram("taskkill") + QStringLiteral(" /im NoSuch.exe /f"));
        QProcess p;
        p.start(line.first(), line.mid(1));
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 128);
    }

    void endsOnlyTheNamedImageOfThisUser()
    {
        restartAll();
        const qint64 target = m_mine["Alpha.exe"]->processId();
        // Before the kill, the list holds this user's pid but no pid of the other user's processes
        // with the same name.
        const Run before = runSystemProgram("tasklist", {"-NH", "-FI", "imagename eq Alpha.exe"});
        QCOMPARE(before.exitCode, 0);
        QVERIFY(before.output.contains(" " + QByteArray::number(target) + " "));
        for (auto *other : {m_othersAlpha.get(), m_othersRootAlpha.get()}) {
            if (other)
                QVERIFY(!before.output.contains(" " + QByteArray::number(other->processId()) + " "));
        }

        const Run kill = runSystemProgram("taskkill", {"/im", "Alpha.exe", "/f"});
        QCOMPARE(kill.exitCode, 0);
        QVERIFY(kill.output.contains("SUCCESS"));
        // Waiting for the process to finish confirms that taskkill really ended it, beyond its
        // exit code.
        QVERIFY(m_mine["Alpha.exe"]->waitForFinished(10000));
        for (const char *other : {"Alphabet.exe", "alpha.exe", "xAlpha.exe"})
            QVERIFY2(alive(m_mine[other]->processId()), other);
        for (auto *other : {m_othersAlpha.get(), m_othersRootAlpha.get()}) {
            if (other)
                QVERIFY(alive(other->processId()));
        }

        const Run after = runSystemProgram("tasklist", {"-NH", "-FI", "imagename eq Alpha.exe"});
        QVERIFY(!after.output.contains("Alpha.exe"));
        // With no Alpha.exe of this user left, a second kill matches nothing and returns 128.
        QCOMPARE(runSystemProgram("taskkill", {"/im", "Alpha.exe", "/f"}).exitCode, 128);
    }

    void endsByProcessIdOnlyOwnProcesses()
    {
        restartAll();
        const qint64 target = m_mine["Alphabet.exe"]->processId();
        const Run kill = runSystemProgram("taskkill", {"/pid", QString::number(target), "/f"});
        QCOMPARE(kill.exitCode, 0);
        QVERIFY(m_mine["Alphabet.exe"]->waitForFinished(10000));
        for (const char *other : {"Alpha.exe", "alpha.exe", "xAlpha.exe"})
            QVERIFY2(alive(m_mine[other]->processId()), other);
        for (auto *other : {m_othersAlpha.get(), m_othersRootAlpha.get()}) {
            if (!other)
                continue;
            // Upper-case options; another user's pid gives the same 128 as no match, and the
            // process stays alive.
            const Run refused = runSystemProgram("taskkill", {"/PID", QString::number(other->processId()), "/F"});
            QCOMPARE(refused.exitCode, 128);
            QVERIFY(alive(other->processId()));
        }
    }
};

WIN32_TEST_MAIN(tst_Win32TaskKill)
#include "tst_Win32TaskKill.moc"
