// The built program as real processes against the development cloud, the
// test module pre-started as its monitoring module: a pushed log-out notice
// (20001, 20004) shows the notice, ends the module, closes the old process's
// push socket before anything new starts, and leaves exactly one fresh
// process at the login window. The push socket is closed with code 1000 and
// no reason, also when the program ends on a signal.
#include "DevCloud.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "ProcessWindows.h"
#include "ProgramFolder.h"

#include <csignal>
#include <sys/types.h>

class TestPushSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void logOutNoticeRestartsIntoTheLoginWindow_data();
    void logOutNoticeRestartsIntoTheLoginWindow();
    void endSignalClosesThePushSocketNormally();
    void cleanup();

private:
    QString makeProgramFolder(const QString &strName);
    QProcessEnvironment environment(const QString &strDir) const;
    // Close codes and reasons the cloud saw on the push socket, oldest first.
    QList<QPair<int, QString>> pushCloses();
    int pushSockets();
    QList<qint64> modulePids(const QString &strTrace) const;

    DevCloud m_cloud;
    QTemporaryDir m_dir;
    QList<qint64> m_leftovers;
    QStringList m_programs;
};

void TestPushSession::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X server");
    QVERIFY(QFile::exists(qEnvironmentVariable("VELORN_DIST_DIR") + QStringLiteral("/Velorn.exe")));
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
}

QString TestPushSession::makeProgramFolder(const QString &strName)
{
    // The build's folder with the cloud's Config.ini, the test module as the
    // monitoring module and installed versions the program may rewrite.
    const QString strDir = m_dir.filePath(strName);
    const QString strVersions = QStringLiteral("dependConfig/Version.xml");
    if (!programfolder::make(strDir, {QStringLiteral("Config.ini"), QStringLiteral("module/Monitor/Monitor.exe"),
                                      strVersions})
        || !QFile::copy(m_cloud.configIniPath(), strDir + QStringLiteral("/Config.ini"))
        || !QFile::copy(QStringLiteral(PUSH_SESSION_MODULE), strDir + QStringLiteral("/module/Monitor/Monitor.exe"))
        || !QFile::copy(programfolder::dist() + QLatin1Char('/') + strVersions, strDir + QLatin1Char('/') + strVersions))
        return QString();
    m_programs << strDir + QStringLiteral("/Velorn.exe") << strDir + QStringLiteral("/module/Monitor/Monitor.exe");
    return strDir;
}

QProcessEnvironment TestPushSession::environment(const QString &strDir) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELORN_MUTEX_TEST_SCOPE"), strDir + QStringLiteral("/mutex"));
    env.insert(QStringLiteral("SCRIBO_DIR"), strDir + QStringLiteral("/log"));
    env.insert(QStringLiteral("APPHOST_TRACE"), strDir + QStringLiteral("/module.trace"));
    for (const char *pName : {"APPHOST_MODE", "APPHOST_AFTER", "APPHOST_REPLY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(pName));
    return env;
}

QList<QPair<int, QString>> TestPushSession::pushCloses()
{
    QList<QPair<int, QString>> out;
    for (const QJsonValue &v : m_cloud.requests(QStringLiteral("/ws/10003/close"))) {
        const QJsonObject o = v.toObject();
        out.append({o.value("code").toInt(-1), o.value("reason").toString(QStringLiteral("<none>"))});
    }
    return out;
}

int TestPushSession::pushSockets()
{
    return m_cloud.control(QStringLiteral("sockets")).value("push").toArray().size();
}

QList<qint64> TestPushSession::modulePids(const QString &strTrace) const
{
    QList<qint64> pids;
    QFile file(strTrace);
    if (!file.open(QIODevice::ReadOnly))
        return pids;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith("start "))
            pids.append(line.mid(6).toLongLong());
    return pids;
}

void TestPushSession::logOutNoticeRestartsIntoTheLoginWindow_data()
{
    QTest::addColumn<int>("msgType");
    QTest::newRow("20001") << 20001;
    QTest::newRow("20004") << 20004;
}

void TestPushSession::logOutNoticeRestartsIntoTheLoginWindow()
{
    QFETCH(int, msgType);
    QVERIFY(m_cloud.reset());
    const QString strDir = makeProgramFolder(QString::number(msgType));
    QVERIFY(!strDir.isEmpty());
    const QString strExe = strDir + QStringLiteral("/Velorn.exe");
    const QString strTrace = strDir + QStringLiteral("/module.trace");

    QProcess old;
    old.setProcessEnvironment(environment(strDir));
    old.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    old.start(strExe, QStringList());
    QVERIFY(old.waitForStarted(10000));
    m_leftovers.append(old.processId());

    QVERIFY2(m_cloud.scanQrWhileRunning(old.processId()), whyNotListening(old).constData());
    QTRY_COMPARE_WITH_TIMEOUT(pushSockets(), 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!modulePids(strTrace).isEmpty(), 60000);
    const qint64 nModule = modulePids(strTrace).first();

    // An alarm first: the session is really up.
    QCOMPARE(m_cloud.push({{"msgType", 10005}}).value("delivered").toInt(), 1);
    QCOMPARE(m_cloud.push({{"msgType", msgType}, {"pushContent", QStringLiteral("账号已被移出企业")}})
                 .value("delivered").toInt(), 1);

    // The main window goes and the notice shows; the push socket is closed
    // before any new process shows a window.
    QTRY_COMPARE_WITH_TIMEOUT(pushSockets(), 0, 3000);
    QTRY_COMPARE_WITH_TIMEOUT(pushCloses(), (QList<QPair<int, QString>>{{1000, QString()}}), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(ownerlessWindows(visibleWindows(old.processId())).isEmpty(), 5000);
    QVERIFY2(!visibleWindows(old.processId()).isEmpty(), "no notice on screen");
    for (qint64 nPid : processesOf(strExe))
        QVERIFY(nPid == old.processId() || visibleWindows(nPid).isEmpty());

    QVERIFY2(old.waitForFinished(30000), "the signed-out process did not end");
    QCOMPARE(old.exitStatus(), QProcess::NormalExit);
    QCOMPARE(old.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!alive(nModule), 15000);

    QTRY_COMPARE_WITH_TIMEOUT(processesOf(strExe).size(), 1, 30000);
    const qint64 nFresh = processesOf(strExe).first();
    m_leftovers.append(nFresh);
    QTRY_VERIFY_WITH_TIMEOUT(!visibleWindows(nFresh).isEmpty(), 30000);
    // At the login window: listening for a QR scan, no push socket.
    QTRY_VERIFY_WITH_TIMEOUT(m_cloud.control(QStringLiteral("sockets")).value("qr").toInt() >= 1, 30000);
    QCOMPARE(pushSockets(), 0);
    QCOMPARE(modulePids(strTrace).size(), 1);
}

// An end signal while signed in: the push socket closes as the link closes
// it on every other occasion, code 1000 and no reason.
void TestPushSession::endSignalClosesThePushSocketNormally()
{
    QVERIFY(m_cloud.reset());
    const QString strDir = makeProgramFolder(QStringLiteral("signal"));
    QVERIFY(!strDir.isEmpty());
    QProcess proc;
    proc.setProcessEnvironment(environment(strDir));
    proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc.start(strDir + QStringLiteral("/Velorn.exe"), QStringList());
    QVERIFY(proc.waitForStarted(10000));
    m_leftovers.append(proc.processId());
    QVERIFY2(m_cloud.scanQrWhileRunning(proc.processId()), whyNotListening(proc).constData());
    QTRY_COMPARE_WITH_TIMEOUT(pushSockets(), 1, 30000);
    // The session is settled: the workbench is built and the module pre-started.
    QTRY_VERIFY_WITH_TIMEOUT(!modulePids(strDir + QStringLiteral("/module.trace")).isEmpty(), 60000);

    QCOMPARE(::kill(pid_t(proc.processId()), SIGTERM), 0);
    QVERIFY2(proc.waitForFinished(30000), "the program did not end on SIGTERM");
    QCOMPARE(proc.exitStatus(), QProcess::NormalExit);
    QTRY_COMPARE_WITH_TIMEOUT(pushCloses(), (QList<QPair<int, QString>>{{1000, QString()}}), 10000);
}

void TestPushSession::cleanup()
{
    // The folder of the case that ran last.
    if (QTest::currentTestFailed() && m_programs.size() >= 2)
        programfolder::printFailureTrail(QFileInfo(m_programs.at(m_programs.size() - 2)).absolutePath());
    for (qint64 nPid : m_leftovers)
        if (nPid > 0)
            ::kill(pid_t(nPid), SIGKILL);
    for (const QString &strExe : m_programs)
        for (qint64 nPid : processesOf(strExe))
            ::kill(pid_t(nPid), SIGKILL);
    m_leftovers.clear();
}

QTEST_GUILESS_MAIN(TestPushSession)
#include "tst_push_session.moc"
