// The live-stream helper runs once per user: a second start asks the running
// one to come forward and says so only when it did. Another user who makes
// the helper's old activation name in the shared temporary folder first
// reaches nothing: the helper listens in the user's private runtime folder.
// The helpers run as a second user (nobody), the squatter is the test's own.
#include "AnotherUser.h"
#include "FileText.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

class TstHardeningLiveStream : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to start the helper as a second user");
        // The shared temporary folder of the helpers: open to all, sticky.
        QByteArray base = "/tmp/velorn-livestream-test-XXXXXX";
        QVERIFY(::mkdtemp(base.data()));
        m_strBase = QString::fromLocal8Bit(base);
        QVERIFY(::chmod(base.constData(), 01777) == 0);
    }

    void cleanup()
    {
        for (QProcess *p : qAsConst(m_running)) {
            // A stopped helper ends only once it runs again.
            if (p->processId() > 0)
                ::kill(pid_t(p->processId()), SIGCONT);
            p->kill();
            p->waitForFinished(5000);
        }
        qDeleteAll(m_running);
        m_running.clear();
    }

    void cleanupTestCase()
    {
        if (!m_strBase.isEmpty())
            QDir(m_strBase).removeRecursively();
    }

    void secondStartBringsTheRunningHelperForward_data()
    {
        QTest::addColumn<bool>("squatted");
        QTest::addColumn<bool>("firstAnswers");
        QTest::newRow("nothing in the way") << false << true;
        QTest::newRow("another user made the shared activation name first") << true << true;
        QTest::newRow("the running helper does not answer") << false << false;
    }
    void secondStartBringsTheRunningHelperForward()
    {
        QFETCH(bool, squatted);
        QFETCH(bool, firstAnswers);
        // Short: a socket's path has room for about a hundred bytes.
        const QString strTmp = m_strBase + QStringLiteral("/%1").arg(++m_nRun);
        QVERIFY(QDir().mkpath(strTmp));
        QVERIFY(::chmod(QFile::encodeName(strTmp).constData(), 01777) == 0);

        // The name the helper used to listen on, taken first by another user
        // (the test's), open to everyone: a connection counts as an answer.
        QLocalServer squatter;
        int nSquatterAsked = 0;
        if (squatted) {
            squatter.setSocketOptions(QLocalServer::WorldAccessOption);
            QVERIFY(squatter.listen(strTmp + QStringLiteral("/corvel-activate-%1").arg(AnotherUser::kUid)));
            connect(&squatter, &QLocalServer::newConnection, this, [&] {
                while (QLocalSocket *pSocket = squatter.nextPendingConnection()) {
                    ++nSquatterAsked;
                    pSocket->deleteLater();
                }
            });
        }

        QProcess *pFirst = start(strTmp, QStringLiteral("first"));
        const QString strFirstLog = strTmp + QStringLiteral("/first/Corvel.log");
        QTRY_VERIFY2_WITH_TIMEOUT(FileText(strFirstLog).contains(QStringLiteral("listening for a second start")),
                                  qPrintable(FileText(strFirstLog)), 30000);
        if (!firstAnswers)
            ::kill(pid_t(pFirst->processId()), SIGSTOP);

        QProcess *pSecond = start(strTmp, QStringLiteral("second"));
        QVERIFY(pSecond->waitForFinished(30000));
        QCOMPARE(pSecond->exitStatus(), QProcess::NormalExit);
        QCOMPARE(pSecond->exitCode(), 0);
        const QString strSecondLog = FileText(strTmp + QStringLiteral("/second/Corvel.log"));
        QCOMPARE(strSecondLog.contains(QStringLiteral("already running: brought forward")), firstAnswers);
        QCOMPARE(strSecondLog.contains(QStringLiteral("nothing brought forward")), !firstAnswers);
        if (firstAnswers)
            QTRY_VERIFY(FileText(strFirstLog).contains(QStringLiteral("a second start asked: brought forward")));
        QCOMPARE(pFirst->state(), QProcess::Running);
        // The second start has ended: a connection it made to the squatter
        // waits at the squatter's socket, whether or not the event loop ran
        // since. Taken up here, it is counted.
        if (squatted) {
            while (squatter.waitForNewConnection(0)) {
                while (QLocalSocket *pSocket = squatter.nextPendingConnection()) {
                    ++nSquatterAsked;
                    pSocket->deleteLater();
                }
            }
        }
        QCOMPARE(nSquatterAsked, 0);
    }

private:
    // The built helper as the other user, offscreen, its temporary folder
    // strTmp and its log in a folder of that user's.
    QProcess *start(const QString &strTmp, const QString &name)
    {
        const QString strLog = strTmp + QLatin1Char('/') + name;
        QDir().mkpath(strLog);
        ::chown(QFile::encodeName(strLog).constData(), AnotherUser::kUid, AnotherUser::kGid);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), strTmp);
        env.insert(QStringLiteral("HOME"), strLog);
        env.insert(QStringLiteral("SCRIBO_DIR"), strLog);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.remove(QStringLiteral("VELORN_WIN32_RUNTIME_DIR"));
        // Each run's helpers meet only each other.
        env.insert(QStringLiteral("VELORN_MUTEX_TEST_SCOPE"), strTmp);
        auto *p = new QProcess;
        m_running.append(p);
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedChannels);
        AnotherUser::start(*p, qEnvironmentVariable("VELORN_DIST_DIR") + QStringLiteral("/module/Corvel/Corvel.exe"));
        if (!p->waitForStarted(10000))
            qWarning("%s did not start", qPrintable(name));
        return p;
    }

    QString m_strBase;
    int m_nRun = 0;
    QList<QProcess *> m_running;
};

QTEST_GUILESS_MAIN(TstHardeningLiveStream)
#include "tst_hardening_livestream.moc"
