// One instance for the whole machine, with two users: whoever holds the
// instance lock, a start of the built program by the other user ends with its
// log line; a killed holder leaves nothing behind, so the other user's next
// start runs; and files another user lays out where a lock folder used to be
// change nothing. A lock held by anything but the program is named in the
// log and to the user in a message box; a lock that cannot be made at all
// does not stop the start.
#include "AnotherUser.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

// After Qt's headers: Xlib's macros clash with names Qt uses.
#include "ProcessWindows.h"

#ifndef LOCK_BIND_REFUSED_LIB
#define LOCK_BIND_REFUSED_LIB ""
#endif

namespace {

QString readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}

class TstHardeningLock : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to start the program as a second user");
        // A folder per run that the other user may write its log and home to;
        // its name is also the lock scope of this run's programs.
        QByteArray base = "/tmp/velorn-lock-test-XXXXXX";
        QVERIFY(::mkdtemp(base.data()));
        m_strBase = QString::fromLocal8Bit(base);
        QVERIFY(::chmod(base.constData(), 0755) == 0);
        // Where a lock folder used to be given: the other user's, open to
        // everyone with the sticky bit, holding the other user's lock file.
        m_strPlanted = m_strBase + QStringLiteral("/planted");
        QVERIFY(QDir().mkdir(m_strPlanted));
        QFile planted(m_strPlanted + QStringLiteral("/Global%5CQvClientVelorn.lock"));
        QVERIFY(planted.open(QIODevice::WriteOnly));
        planted.close();
        for (const QString &path : {m_strPlanted, planted.fileName()})
            QVERIFY(::chown(QFile::encodeName(path).constData(), AnotherUser::kUid, AnotherUser::kGid) == 0);
        QVERIFY(::chmod(QFile::encodeName(m_strPlanted).constData(), 01777) == 0);
        QVERIFY(::chmod(QFile::encodeName(planted.fileName()).constData(), 0600) == 0);
        // The X server resets when its last client leaves, and refuses
        // connections meanwhile: one client stays for the whole test.
        if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
            m_xClient.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("-spy")});
            QVERIFY(m_xClient.waitForStarted(10000));
            QVERIFY(m_xClient.waitForReadyRead(10000));
        }
    }

    void cleanup()
    {
        for (QProcess *p : qAsConst(m_running)) {
            p->kill();
            p->waitForFinished(5000);
        }
        qDeleteAll(m_running);
        m_running.clear();
    }

    void cleanupTestCase()
    {
        m_xClient.kill();
        m_xClient.waitForFinished(5000);
        if (!m_strBase.isEmpty())
            QDir(m_strBase).removeRecursively();
    }

    void oneInstanceAcrossUsers_data()
    {
        QTest::addColumn<bool>("holderIsOther");
        QTest::addColumn<bool>("planted");
        QTest::newRow("another user's instance runs, this user starts") << true << false;
        QTest::newRow("this user's instance runs, another user starts") << false << false;
        QTest::newRow("another user's folder and lock file in the old place") << false << true;
    }
    void oneInstanceAcrossUsers()
    {
        QFETCH(bool, holderIsOther);
        QFETCH(bool, planted);

        QProcess *pHolder = start(QStringLiteral("holder"), holderIsOther, planted);
        QVERIFY(waitRunning(pHolder, QStringLiteral("holder")));
        QProcess *pSecond = start(QStringLiteral("second"), !holderIsOther, planted);
        QVERIFY(pSecond->waitForFinished(30000));
        QCOMPARE(pSecond->exitStatus(), QProcess::NormalExit);
        QCOMPARE(pSecond->exitCode(), 0);
        const QString strLog = readFile(logDir(QStringLiteral("second")) + QStringLiteral("/Velorn.log"));
        QVERIFY2(strLog.contains(QStringLiteral("QvClientVelorn Has Already Opened")), qPrintable(strLog));
        QCOMPARE(pHolder->state(), QProcess::Running);
    }

    // The holder killed: the kernel frees the lock with it, and the other
    // user's next start runs and holds it in turn.
    void killedHolderLeavesNothingBehind()
    {
        QProcess *pHolder = start(QStringLiteral("killed"), false, false);
        QVERIFY(waitRunning(pHolder, QStringLiteral("killed")));
        ::kill(pid_t(pHolder->processId()), SIGKILL);
        QVERIFY(pHolder->waitForFinished(10000));
        QVERIFY(!lockHeld());

        QProcess *pOther = start(QStringLiteral("after-kill"), true, false);
        QVERIFY(waitRunning(pOther, QStringLiteral("after-kill")));
        QProcess *pThird = start(QStringLiteral("third"), false, false);
        QVERIFY(pThird->waitForFinished(30000));
        QVERIFY(readFile(logDir(QStringLiteral("third")) + QStringLiteral("/Velorn.log"))
                    .contains(QStringLiteral("QvClientVelorn Has Already Opened")));
        QCOMPARE(pOther->state(), QProcess::Running);
    }

    // Anything but the program holding the lock's name, whoever runs it: the
    // start names the holder in its log, tells the user in a message box and
    // ends when the box is closed.
    void otherProgramHoldsTheLock_data()
    {
        QTest::addColumn<bool>("holderIsOther");
        QTest::addColumn<bool>("answers");
        QTest::newRow("another user's program") << true << true;
        QTest::newRow("this user's program") << false << true;
        QTest::newRow("another user's program that does not answer") << true << false;
    }
    void otherProgramHoldsTheLock()
    {
        QFETCH(bool, holderIsOther);
        QFETCH(bool, answers);
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs a display to see the message box");
        const QByteArray scope =
            QCryptographicHash::hash(QFile::encodeName(m_strBase), QCryptographicHash::Sha256).toHex().left(16);
        const QString script = QStringLiteral(
            "import socket, sys, time\n"
            "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
            "s.bind(b'\\0velorn-mutex/%1/Global%5CQvClientVelorn')\n"
            "%2\n"
            "print('bound', flush=True)\n"
            "time.sleep(600)\n")
                                   .arg(QString::fromLatin1(scope), answers ? QStringLiteral("s.listen(4)") : QString());
        auto *pHolder = new QProcess;
        m_running.append(pHolder);
        QStringList args{QStringLiteral("-c"), script};
        if (holderIsOther)
            AnotherUser::start(*pHolder, QStringLiteral("/usr/bin/python3"), args);
        else
            pHolder->start(QStringLiteral("/usr/bin/python3"), args);
        QVERIFY(pHolder->waitForReadyRead(10000));
        QVERIFY(lockHeld());

        const QString name = QLatin1String(holderIsOther ? "held-by-other" : "held-by-own") +
                             QLatin1String(answers ? "" : "-silent");
        QProcess *pVelorn = start(name, false, false, true);
        const QString strLog = logDir(name) + QStringLiteral("/Velorn.log");
        const QString strHolder =
            answers ? QStringLiteral("instance lock is held by another program: pid %1 uid %2 name python3")
                          .arg(pHolder->processId())
                          .arg(holderIsOther ? AnotherUser::kUid : ::geteuid())
                    : QStringLiteral("instance lock is held by a program that does not answer");
        QTRY_VERIFY2_WITH_TIMEOUT(readFile(strLog).contains(strHolder), qPrintable(readFile(strLog)), 30000);
        QVERIFY(!readFile(strLog).contains(QStringLiteral("QvClientVelorn Has Already Opened")));
        // The message box, its confirm button pressed.
        QTRY_VERIFY_WITH_TIMEOUT(!visibleWindows(pVelorn->processId()).isEmpty(), 30000);
        const QStringList windows = visibleWindows(pVelorn->processId());
        QCOMPARE(windows.size(), 1);
        QCOMPARE(pVelorn->state(), QProcess::Running);
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"),
                                   {QStringLiteral("mousemove"), QStringLiteral("--window"), windows.first(),
                                    QStringLiteral("170"), QStringLiteral("168"), QStringLiteral("click"),
                                    QStringLiteral("1")}),
                 0);
        QVERIFY(pVelorn->waitForFinished(30000));
        QCOMPARE(pVelorn->exitStatus(), QProcess::NormalExit);
        QCOMPARE(pVelorn->exitCode(), 0);
        QCOMPARE(pHolder->state(), QProcess::Running);
    }

    // The lock cannot be made at all (its name cannot be bound, for a reason
    // other than another holder): the start goes on to the login window
    // without it, and says why in its log.
    void lockThatCannotBeMadeDoesNotStopTheStart()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs a display to see the login window");
        QProcess *pVelorn = start(QStringLiteral("unbindable"), false, false, true, QStringLiteral(LOCK_BIND_REFUSED_LIB));
        const QString strLog = logDir(QStringLiteral("unbindable")) + QStringLiteral("/Velorn.log");
        QTRY_VERIFY2_WITH_TIMEOUT(readFile(strLog).contains(QStringLiteral(
                                      "instance lock could not be made (cannot bind its name: Permission denied, "
                                      "error:5); starting without it")),
                                  qPrintable(readFile(strLog)), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!visibleWindows(pVelorn->processId()).isEmpty(), 30000);
        QCOMPARE(pVelorn->state(), QProcess::Running);
        QVERIFY(!lockHeld());
        QVERIFY(!readFile(strLog).contains(QStringLiteral("QvClientVelorn Has Already Opened")));
        ::kill(pid_t(pVelorn->processId()), SIGTERM);
        QVERIFY(pVelorn->waitForFinished(30000));
    }

private:
    QString logDir(const QString &name) const { return m_strBase + QLatin1Char('/') + name + QStringLiteral("/log"); }

    // The instance lock of this run's scope is held: the kernel lists the
    // bound name among the Unix sockets (readable by every user).
    bool lockHeld() const
    {
        const QByteArray scope =
            QCryptographicHash::hash(QFile::encodeName(m_strBase), QCryptographicHash::Sha256).toHex().left(16);
        QFile sockets(QStringLiteral("/proc/net/unix"));
        return sockets.open(QIODevice::ReadOnly)
            && sockets.readAll().contains(" @velorn-mutex/" + scope + "/Global%5CQvClientVelorn\n");
    }

    bool waitRunning(QProcess *p, const QString &name)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 30000 && p->state() == QProcess::Running && !lockHeld())
            QTest::qWait(100);
        if (p->state() != QProcess::Running || !lockHeld()) {
            qWarning("%s does not hold the lock: %s", qPrintable(name),
                     qPrintable(readFile(logDir(name) + QStringLiteral("/Velorn.log"))));
            return false;
        }
        return true;
    }

    // The built program as this user or as the other one, with a log folder
    // and home of that user's own; with planted, the variable that used to
    // name the lock folder points at the other user's folder.
    QProcess *start(const QString &name, bool asOther, bool planted, bool onDisplay = false,
                    const QString &strPreload = QString())
    {
        const QString strHome = m_strBase + QLatin1Char('/') + name;
        QDir(strHome).removeRecursively();
        QDir().mkpath(strHome + QStringLiteral("/log"));
        if (asOther) {
            for (const QString &dir : {strHome, strHome + QStringLiteral("/log")})
                ::chown(QFile::encodeName(dir).constData(), AnotherUser::kUid, AnotherUser::kGid);
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELORN_MUTEX_TEST_SCOPE"), m_strBase);
        if (planted)
            env.insert(QStringLiteral("VELORN_MUTEX_DIR"), m_strPlanted);
        else
            env.remove(QStringLiteral("VELORN_MUTEX_DIR"));
        env.insert(QStringLiteral("SCRIBO_DIR"), strHome + QStringLiteral("/log"));
        env.insert(QStringLiteral("HOME"), strHome);
        if (onDisplay)
            env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        else
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (!strPreload.isEmpty())
            env.insert(QStringLiteral("LD_PRELOAD"), strPreload);
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.remove(QStringLiteral("VELORN_WIN32_RUNTIME_DIR"));
        auto *p = new QProcess;
        m_running.append(p);
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString strExe = qEnvironmentVariable("VELORN_DIST_DIR") + QStringLiteral("/Velorn.exe");
        if (asOther)
            AnotherUser::start(*p, strExe);
        else
            p->start(strExe, QStringList());
        if (!p->waitForStarted(10000))
            qWarning("%s did not start", qPrintable(name));
        return p;
    }

    QString m_strBase;
    QString m_strPlanted;
    QList<QProcess *> m_running;
    QProcess m_xClient;
};

QTEST_GUILESS_MAIN(TstHardeningLock)
#include "tst_hardening_lock.moc"
