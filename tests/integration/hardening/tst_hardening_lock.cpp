// One instance for the whole machine, with two users: a second start of the
// same user while the built program runs ends with its log line; a killed
// holder leaves nothing behind, so the other user's next start runs; and
// files another user lays out where a lock folder used to be change nothing.
// A lock held by anything but this user's program (another user's process,
// whatever its name, or a program of this user that is not the client) is
// named in the log, with every text of the holder's escaped, and to the user
// in a message box; a lock that cannot be made at all does not stop the start.
#include "AnotherUser.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

// After Qt's headers: Xlib's macros clash with names Qt uses.
#include "FileText.h"
#include "ProcessWindows.h"

#ifndef LOCK_BIND_REFUSED_LIB
#define LOCK_BIND_REFUSED_LIB ""
#endif
#ifndef LOCK_HOLDER_PROGRAM
#define LOCK_HOLDER_PROGRAM ""
#endif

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
        for (qint64 nPid : qAsConst(m_strayPids))
            ::kill(pid_t(nPid), SIGKILL);
        m_strayPids.clear();
    }

    void cleanupTestCase()
    {
        m_xClient.kill();
        m_xClient.waitForFinished(5000);
        if (!m_strBase.isEmpty())
            QDir(m_strBase).removeRecursively();
    }

    // The everyday case: this user's program holds the lock, and this user's
    // second start ends at once with its log line and shows nothing.
    void sameUsersInstanceEndsTheStartSilently_data()
    {
        QTest::addColumn<bool>("asOther");
        QTest::addColumn<bool>("planted");
        QTest::newRow("this user's instance runs, this user starts") << false << false;
        QTest::newRow("another user's instance runs, that user starts") << true << false;
        QTest::newRow("another user's folder and lock file in the old place") << false << true;
    }
    void sameUsersInstanceEndsTheStartSilently()
    {
        QFETCH(bool, asOther);
        QFETCH(bool, planted);

        QProcess *pHolder = start(QStringLiteral("holder"), asOther, planted);
        QVERIFY(waitRunning(pHolder, QStringLiteral("holder")));
        QProcess *pSecond = start(QStringLiteral("second"), asOther, planted);
        QVERIFY(pSecond->waitForFinished(30000));
        QCOMPARE(pSecond->exitStatus(), QProcess::NormalExit);
        QCOMPARE(pSecond->exitCode(), 0);
        const QString strLog = FileText(logDir(QStringLiteral("second")) + QStringLiteral("/Velorn.log"));
        QVERIFY2(strLog.contains(QStringLiteral("QvClientVelorn Has Already Opened")), qPrintable(strLog));
        QVERIFY(!strLog.contains(QStringLiteral("told the user")));
        QCOMPARE(pHolder->state(), QProcess::Running);
    }

    // The program of another user holds the lock: it cannot be told from
    // anything else that user runs, so the start names it in a message box.
    void anotherUsersInstanceIsNamedInABox_data()
    {
        QTest::addColumn<bool>("holderIsOther");
        QTest::newRow("another user's instance runs, this user starts") << true;
        QTest::newRow("this user's instance runs, another user starts") << false;
    }
    void anotherUsersInstanceIsNamedInABox()
    {
        QFETCH(bool, holderIsOther);
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs a display to see the message box");

        QProcess *pHolder = start(QStringLiteral("holder"), holderIsOther, false);
        QVERIFY(waitRunning(pHolder, QStringLiteral("holder")));
        const QString name = QStringLiteral("second");
        QProcess *pSecond = start(name, !holderIsOther, false, true);
        const QString strLog = logDir(name) + QStringLiteral("/Velorn.log");
        const QString strHolder =
            QStringLiteral("instance lock is held by another user's program: the process that took the lock, pid %1, "
                           "uid %2, name Velorn.exe, executable ")
                .arg(pHolder->processId())
                .arg(holderIsOther ? AnotherUser::kUid : ::geteuid());
        QTRY_VERIFY2_WITH_TIMEOUT(FileText(strLog).contains(strHolder), qPrintable(FileText(strLog)), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(FileText(strLog).contains(QStringLiteral("told the user")), 30000);
        QVERIFY2(FileText(strLog).contains(QStringLiteral("另一个用户的程序（Velorn.exe，进程号 %1）")
                                               .arg(pHolder->processId())),
                 qPrintable(FileText(strLog)));
        closeTheBox(pSecond);
        QVERIFY(!FileText(strLog).contains(QStringLiteral("QvClientVelorn Has Already Opened")));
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
        QProcess *pThird = start(QStringLiteral("third"), true, false);
        QVERIFY(pThird->waitForFinished(30000));
        QVERIFY(FileText(logDir(QStringLiteral("third")) + QStringLiteral("/Velorn.log"))
                    .contains(QStringLiteral("QvClientVelorn Has Already Opened")));
        QCOMPARE(pOther->state(), QProcess::Running);
    }

    // Anything but this user's program holding the lock's name: the start
    // names the holder in its log, tells the user in a message box and ends
    // when the box is closed. Another user's program is not taken for the
    // client by its name; what the holder chose (its name) reaches the log
    // escaped; a holder that handed the socket on and ended is not named by
    // its pid, which may by now be another process's.
    void otherProgramHoldsTheLock_data()
    {
        QTest::addColumn<bool>("holderIsOther");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("processName");
        QTest::addColumn<bool>("handOn");
        QTest::addColumn<QString>("expected");
        const QString python = QStringLiteral("python3");
        const QString velorn = QStringLiteral("Velorn.exe");
        const QString silent = QStringLiteral("silent");
        const QString other = QStringLiteral("instance lock is held by another user's program: ");
        const QString own = QStringLiteral("instance lock is held by another program: ");
        const QString took = QStringLiteral("the process that took the lock, pid %1, uid %2, name ");
        const QString ended = QStringLiteral("uid %2; the process that took the lock has ended");
        QTest::newRow("another user's program") << true << python << QString() << false << other + took + python;
        QTest::newRow("this user's program") << false << python << QString() << false << own + took + python;
        QTest::newRow("another user's program that does not answer") << true << silent << QString() << false
                                                                       << QString();
        QTest::newRow("another user's program named Velorn.exe")
            << true << velorn << QString() << false
            << other + took + QStringLiteral("Velorn.exe, executable " LOCK_HOLDER_PROGRAM);
        QTest::newRow("another user's program with a newline in its name")
            << true << velorn << QStringLiteral("Velorn\nforged") << false
            << other + took + QStringLiteral("Velorn\\nforged, executable " LOCK_HOLDER_PROGRAM);
        QTest::newRow("another user's program that handed the lock on and ended")
            << true << velorn << QString() << true << other + ended;
        QTest::newRow("this user's program named Velorn.exe that handed the lock on and ended")
            << false << velorn << QString() << true << own + ended;
    }
    void otherProgramHoldsTheLock()
    {
        QFETCH(bool, holderIsOther);
        QFETCH(QString, program);
        QFETCH(QString, processName);
        QFETCH(bool, handOn);
        QFETCH(QString, expected);
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs a display to see the message box");
        const bool answers = program != QLatin1String("silent");
        const QByteArray scope =
            QCryptographicHash::hash(QFile::encodeName(m_strBase), QCryptographicHash::Sha256).toHex().left(16);
        const QString strLockName = QStringLiteral("velorn-mutex/%1/Global%5CQvClientVelorn").arg(QString::fromLatin1(scope));
        auto *pHolder = new QProcess;
        m_running.append(pHolder);
        QString strProgram = QStringLiteral(LOCK_HOLDER_PROGRAM);
        QStringList args{strLockName, processName};
        if (handOn)
            args << QStringLiteral("--hand-on");
        if (program != QLatin1String("Velorn.exe")) {
            strProgram = QStringLiteral("/usr/bin/python3");
            args = QStringList{QStringLiteral("-c"),
                               QStringLiteral("import os, socket, sys, time\n"
                                              "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
                                              "s.bind(b'\\0%1')\n"
                                              "%2\n"
                                              "print('bound', os.getpid(), flush=True)\n"
                                              "time.sleep(600)\n")
                                   .arg(strLockName, answers ? QStringLiteral("s.listen(4)") : QString())};
        }
        if (holderIsOther)
            AnotherUser::start(*pHolder, strProgram, args);
        else
            pHolder->start(strProgram, args);
        while (!pHolder->canReadLine())
            QVERIFY(pHolder->waitForReadyRead(10000));
        const QByteArray bound = pHolder->readLine().trimmed();
        QVERIFY2(bound.startsWith("bound "), bound.constData());
        // The process that keeps the socket, when it is not the one started.
        const qint64 nKeeper = bound.mid(6).toLongLong();
        if (nKeeper != pHolder->processId())
            m_strayPids.append(nKeeper);
        const qint64 nTook = pHolder->processId();
        if (handOn) {
            QVERIFY(pHolder->waitForFinished(10000));
            QVERIFY(!alive(nTook));
        }
        QVERIFY(lockHeld());

        const QString name = QStringLiteral("held-%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        QProcess *pVelorn = start(name, false, false, true);
        const QString strLog = logDir(name) + QStringLiteral("/Velorn.log");
        const QString strHolder =
            answers ? QString(expected)
                          .replace(QStringLiteral("%1"), QString::number(nTook))
                          .replace(QStringLiteral("%2"), QString::number(holderIsOther ? AnotherUser::kUid : ::geteuid()))
                    : QStringLiteral("instance lock is held by a program that does not answer (pid and uid unknown)");
        QTRY_VERIFY2_WITH_TIMEOUT(FileText(strLog).contains(strHolder), qPrintable(FileText(strLog)), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(FileText(strLog).contains(QStringLiteral("told the user")), 30000);
        const QString strLogged = FileText(strLog);
        QVERIFY(!strLogged.contains(QStringLiteral("QvClientVelorn Has Already Opened")));
        // No line of the holder's making.
        QVERIFY2(!strLogged.contains(QRegularExpression(QStringLiteral("^forged"),
                                                        QRegularExpression::MultilineOption)),
                 qPrintable(strLogged));
        // The box names the process that took the lock while it runs, and
        // no process once it has ended.
        const bool bPidShown = answers && !handOn;
        QCOMPARE(strLogged.contains(QStringLiteral("进程号")), bPidShown);
        if (bPidShown)
            QVERIFY2(strLogged.contains(QStringLiteral("进程号 %1）").arg(nTook)), qPrintable(strLogged));
        QCOMPARE(strLogged.contains(QStringLiteral("另一个用户的程序")), holderIsOther && answers);
        closeTheBox(pVelorn);
        QVERIFY(alive(nKeeper));
    }

    // Another user's program whose file is named with markup holds the lock:
    // the box shows the name as the text it is (no big red text, no picture)
    // and the whole message, past the form's two lines and above its line
    // and button, which still takes the click.
    void holdersNameIsShownAsText()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs a display to see the message box");
        const QString strDir = m_strBase + QStringLiteral("/forged");
        QVERIFY(QDir().mkdir(strDir));
        const QString strProgram = strDir + QStringLiteral("/<font color=red size=7>FORGED BOX");
        QVERIFY(QFile::copy(QStringLiteral(LOCK_HOLDER_PROGRAM), strProgram));
        for (const QString &path : {strDir, strProgram})
            QVERIFY(::chown(QFile::encodeName(path).constData(), AnotherUser::kUid, AnotherUser::kGid) == 0);
        QVERIFY(::chmod(QFile::encodeName(strProgram).constData(), 0755) == 0);

        const QByteArray scope =
            QCryptographicHash::hash(QFile::encodeName(m_strBase), QCryptographicHash::Sha256).toHex().left(16);
        auto *pHolder = new QProcess;
        m_running.append(pHolder);
        AnotherUser::start(*pHolder, strProgram,
                           {QStringLiteral("velorn-mutex/%1/Global%5CQvClientVelorn").arg(QString::fromLatin1(scope))});
        while (!pHolder->canReadLine())
            QVERIFY(pHolder->waitForReadyRead(10000));
        QVERIFY(pHolder->readLine().startsWith("bound "));
        QVERIFY(lockHeld());

        const QString name = QStringLiteral("forged-name");
        QProcess *pVelorn = start(name, false, false, true);
        const QString strLog = logDir(name) + QStringLiteral("/Velorn.log");
        QTRY_VERIFY_WITH_TIMEOUT(FileText(strLog).contains(QStringLiteral("told the user")), 30000);
        QVERIFY2(FileText(strLog).contains(QStringLiteral("executable ") + strProgram), qPrintable(FileText(strLog)));
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindows(pVelorn->processId()).size() == 1, 30000);
        const QString strWindow = visibleWindows(pVelorn->processId()).first();

        // What the box shows, once its text is painted.
        const QString strShot = m_strBase + QStringLiteral("/forged-box.png");
        QImage box;
        int nLine = -1;
        const auto shoot = [&]() {
            QFile::remove(strShot);
            if (QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), strWindow, strShot}) != 0
                || !box.load(strShot))
                return false;
            box = box.convertToFormat(QImage::Format_RGB32);
            // The form's line under the text, across the frame.
            nLine = -1;
            for (int y = 0; y < box.height() && nLine < 0; ++y) {
                const QColor c = box.pixelColor(170, y);
                if (qAbs(c.red() - 0xcf) <= 3 && qAbs(c.green() - 0xd4) <= 3 && qAbs(c.blue() - 0xe5) <= 3
                    && box.pixelColor(60, y) == c && box.pixelColor(300, y) == c)
                    nLine = y;
            }
            return nLine > 0 && lastInkRow(box, nLine) > 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(shoot(), 10000);
        const QString strArtifacts = qEnvironmentVariable("VELORN_ARTIFACT_DIR");
        if (!strArtifacts.isEmpty() && QDir().mkpath(strArtifacts))
            box.save(strArtifacts + QStringLiteral("/lock-box-forged-name.png"));
        int nRed = 0;
        for (int y = 0; y < box.height(); ++y)
            for (int x = 0; x < box.width(); ++x) {
                const QColor c = box.pixelColor(x, y);
                if (c.red() >= 200 && c.green() <= 60 && c.blue() <= 60)
                    ++nRed;
            }
        QCOMPARE(nRed, 0);
        // The text runs past the form's two lines (its label ended at 10 +
        // 54 + 40 in the window) and stops above the line.
        const int nLastInk = lastInkRow(box, nLine);
        QVERIFY2(nLastInk > 10 + 54 + 40,
                 qPrintable(QStringLiteral("the text ends at %1, the line lies at %2").arg(nLastInk).arg(nLine)));
        QVERIFY(nLastInk < nLine);
        closeTheBox(pVelorn);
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
        QTRY_VERIFY2_WITH_TIMEOUT(FileText(strLog).contains(QStringLiteral(
                                      "instance lock could not be made (cannot bind its name: Permission denied, "
                                      "error:5); starting without it")),
                                  qPrintable(FileText(strLog)), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!visibleWindows(pVelorn->processId()).isEmpty(), 30000);
        QCOMPARE(pVelorn->state(), QProcess::Running);
        QVERIFY(!lockHeld());
        QVERIFY(!FileText(strLog).contains(QStringLiteral("QvClientVelorn Has Already Opened")));
        ::kill(pid_t(pVelorn->processId()), SIGTERM);
        QVERIFY(pVelorn->waitForFinished(30000));
    }

private:
    // The lowest row above nBelow with the box's text in it: dark pixels in
    // the text's column (right of the icon); -1 when there is none.
    static int lastInkRow(const QImage &box, int nBelow)
    {
        int nLast = -1;
        for (int y = 10 + 40; y < nBelow; ++y)
            for (int x = 10 + 58; x < 10 + 58 + 242 && x < box.width(); ++x) {
                const QColor c = box.pixelColor(x, y);
                if (c.red() < 160 && c.green() < 160 && c.blue() < 170) {
                    nLast = y;
                    break;
                }
            }
        return nLast;
    }

    // The message box of a start that found the lock held, its confirm
    // button pressed: the start ends then. The button lies at the bottom of
    // the box, which is as tall as its message needs.
    void closeTheBox(QProcess *pVelorn)
    {
        QTRY_VERIFY_WITH_TIMEOUT(!visibleWindows(pVelorn->processId()).isEmpty(), 30000);
        const QStringList windows = visibleWindows(pVelorn->processId());
        QCOMPARE(windows.size(), 1);
        QCOMPARE(pVelorn->state(), QProcess::Running);
        const int nHeight = XWindows().rect(Window(windows.first().toULong())).height();
        QVERIFY(nHeight >= 220);
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"),
                                   {QStringLiteral("mousemove"), QStringLiteral("--window"), windows.first(),
                                    QStringLiteral("170"), QString::number(nHeight - 52), QStringLiteral("click"),
                                    QStringLiteral("1")}),
                 0);
        QVERIFY(pVelorn->waitForFinished(30000));
        QCOMPARE(pVelorn->exitStatus(), QProcess::NormalExit);
        QCOMPARE(pVelorn->exitCode(), 0);
    }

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
                     qPrintable(FileText(logDir(name) + QStringLiteral("/Velorn.log"))));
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
    // Processes a holder left behind when it ended.
    QList<qint64> m_strayPids;
    QProcess m_xClient;
};

QTEST_GUILESS_MAIN(TstHardeningLock)
#include "tst_hardening_lock.moc"
