// One instance for the whole machine, with two users: whoever holds the
// instance lock, or left its lock file behind, a second start of the built
// program by the other user ends with its log line, and the lock file is
// never open to other users.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const uid_t kOther = 65534; // nobody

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
        // A machine-wide lock folder as the program makes it, and a folder
        // per run that the other user may write its log and home to.
        QByteArray base = "/tmp/velorn-lock-test-XXXXXX";
        QVERIFY(::mkdtemp(base.data()));
        m_strBase = QString::fromLocal8Bit(base);
        QVERIFY(::chmod(base.constData(), 0755) == 0);
        m_strLocks = m_strBase + QStringLiteral("/locks");
        QVERIFY(QDir().mkdir(m_strLocks));
        QVERIFY(::chmod(QFile::encodeName(m_strLocks).constData(), 01777) == 0);
    }

    void cleanupTestCase()
    {
        for (QProcess *p : qAsConst(m_running)) {
            p->kill();
            p->waitForFinished(5000);
        }
        qDeleteAll(m_running);
        if (!m_strBase.isEmpty())
            QDir(m_strBase).removeRecursively();
    }

    void secondStartOfAnotherUserEnds_data()
    {
        QTest::addColumn<bool>("holderIsOther");
        QTest::addColumn<bool>("holderDies");
        QTest::addColumn<QString>("why");
        QTest::newRow("another user's instance runs") << true << false << "";
        QTest::newRow("this user's instance runs, another user starts") << false << false << "held by a running instance";
        QTest::newRow("this user's lock file left behind, another user starts") << false << true << "left behind";
    }
    void secondStartOfAnotherUserEnds()
    {
        QFETCH(bool, holderIsOther);
        QFETCH(bool, holderDies);
        QFETCH(QString, why);
        QFile::remove(lockFile());

        QProcess *pHolder = start(QStringLiteral("holder"), holderIsOther);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lockFile()), 30000);
        struct stat st;
        QVERIFY(::stat(QFile::encodeName(lockFile()).constData(), &st) == 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);
        QCOMPARE(st.st_uid, holderIsOther ? kOther : uid_t(0));
        if (holderDies) {
            ::kill(pid_t(pHolder->processId()), SIGKILL);
            QVERIFY(pHolder->waitForFinished(10000));
            QVERIFY(QFile::exists(lockFile()));
        }

        QProcess *pSecond = start(QStringLiteral("second"), !holderIsOther);
        QVERIFY(pSecond->waitForFinished(30000));
        QCOMPARE(pSecond->exitStatus(), QProcess::NormalExit);
        QCOMPARE(pSecond->exitCode(), 0);
        const QString strLog = readFile(logDir(QStringLiteral("second")) + QStringLiteral("/Velorn.log"));
        QVERIFY2(strLog.contains(QStringLiteral("QvClientVelorn Has Already Opened")), qPrintable(strLog));
        if (!why.isEmpty()) {
            QVERIFY(strLog.contains(QStringLiteral("instance lock not available")));
            const QString strWin32 = readFile(logDir(QStringLiteral("second")) + QStringLiteral("/Win32.log"));
            QVERIFY2(strWin32.contains(why), qPrintable(strWin32));
        }
        if (!holderDies) {
            QCOMPARE(pHolder->state(), QProcess::Running);
            pHolder->kill();
            pHolder->waitForFinished(10000);
        }
        QFile::remove(lockFile());
    }

    // Nothing in the way: the other user's start runs, its lock file is its own.
    void freeLockIsTaken()
    {
        QFile::remove(lockFile());
        QProcess *pOther = start(QStringLiteral("free"), true);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lockFile()), 30000);
        QTest::qWait(2000);
        QCOMPARE(pOther->state(), QProcess::Running);
        QVERIFY(!readFile(logDir(QStringLiteral("free")) + QStringLiteral("/Velorn.log")).contains(
            QStringLiteral("Has Already Opened")));
        pOther->kill();
        pOther->waitForFinished(10000);
    }

private:
    QString lockFile() const { return m_strLocks + QStringLiteral("/Global%5CQvClientVelorn.lock"); }

    QString logDir(const QString &name) const { return m_strBase + QLatin1Char('/') + name + QStringLiteral("/log"); }

    // The built program as this user or as the other one, with a log folder
    // and home of that user's own.
    QProcess *start(const QString &name, bool asOther)
    {
        const QString strHome = m_strBase + QLatin1Char('/') + name;
        QDir(strHome).removeRecursively();
        QDir().mkpath(strHome + QStringLiteral("/log"));
        if (asOther) {
            for (const QString &dir : {strHome, strHome + QStringLiteral("/log")})
                ::chown(QFile::encodeName(dir).constData(), kOther, kOther);
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELORN_MUTEX_DIR"), m_strLocks);
        env.insert(QStringLiteral("SCRIBO_DIR"), strHome + QStringLiteral("/log"));
        env.insert(QStringLiteral("HOME"), strHome);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.remove(QStringLiteral("VELORN_WIN32_RUNTIME_DIR"));
        auto *p = new QProcess;
        m_running.append(p);
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString strExe = qEnvironmentVariable("VELORN_DIST_DIR") + QStringLiteral("/Velorn.exe");
        if (asOther)
            p->start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                 QStringLiteral("--clear-groups"), strExe});
        else
            p->start(strExe, QStringList());
        if (!p->waitForStarted(10000))
            qWarning("%s did not start", qPrintable(name));
        return p;
    }

    QString m_strBase;
    QString m_strLocks;
    QList<QProcess *> m_running;
};

QTEST_GUILESS_MAIN(TstHardeningLock)
#include "tst_hardening_lock.moc"
