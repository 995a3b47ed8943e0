// SIGTERM, SIGINT and SIGHUP to the built programs as real processes in a
// copy of the program folder: at the login window, and signed in with the
// monitoring module embedded in its tab. Each program ends the way its close
// does, with a normal exit: its modules with it, the instance released, the
// reason in its log.
#include "DevCloud.h"
#include "Xdotool.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// After Qt's headers: Xlib's macros clash with names Qt uses.
#include "InstanceLock.h"
#include "ProcessWindows.h"
#include "ProgramFolder.h"

#include <csignal>

namespace {

QByteArray read(const QString &strPath)
{
    QFile f(strPath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestEndSignals : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void atTheLoginWindow_data();
    void atTheLoginWindow();
    void signedInWithMonitorEmbedded();
    void monitorOnItsOwn();
    void cleanup();

private:
    QString makeFolder(const QString &strName);
    QProcessEnvironment environment(const QString &strDir) const;
    static QString lockScope(const QString &strDir) { return strDir + QStringLiteral("/mutex"); }
    static QString runtimeDir(const QString &strDir) { return strDir + QStringLiteral("/runtime"); }
    // The message ports and window entries in the run's runtime folder.
    static QStringList processEntries(const QString &strDir);
    void start(QProcess &proc, const QString &strDir);
    void signIn(QProcess &proc);
    // Signed in, with the monitoring tab opened from its tile.
    void openMonitor(QProcess &proc, const QString &strDir);
    void screenshot(const QString &strName);

    DevCloud m_cloud;
    QTemporaryDir m_tmp;
    QList<QString> m_folders;
};

void TestEndSignals::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X server");
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(), "needs xdotool");
    QVERIFY(m_tmp.isValid());
    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
}

QString TestEndSignals::makeFolder(const QString &strName)
{
    const QString strDir = m_tmp.filePath(strName);
    if (!programfolder::make(strDir, {QStringLiteral("Config.ini")})
        || !QFile::copy(m_cloud.configIniPath(), strDir + QStringLiteral("/Config.ini")))
        return QString();
    m_folders << strDir;
    return strDir;
}

QProcessEnvironment TestEndSignals::environment(const QString &strDir) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELORN_MUTEX_TEST_SCOPE"), lockScope(strDir));
    env.insert(QStringLiteral("SCRIBO_DIR"), strDir + QStringLiteral("/log"));
    // A runtime folder per run, so that what the programs leave in it is theirs.
    env.insert(QStringLiteral("VELORN_WIN32_RUNTIME_DIR"), runtimeDir(strDir));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return env;
}

QStringList TestEndSignals::processEntries(const QString &strDir)
{
    return QDir(runtimeDir(strDir))
        .entryList({QStringLiteral("port-*"), QStringLiteral("win-*")}, QDir::Files | QDir::System | QDir::Hidden);
}

void TestEndSignals::start(QProcess &proc, const QString &strDir)
{
    proc.setProcessEnvironment(environment(strDir));
    proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc.start(strDir + QStringLiteral("/Velorn.exe"), QStringList());
    QVERIFY(proc.waitForStarted(10000));
}

void TestEndSignals::signIn(QProcess &proc)
{
    QVERIFY2(m_cloud.scanQrWhileRunning(proc.processId()), whyNotListening(proc).constData());
}

void TestEndSignals::openMonitor(QProcess &proc, const QString &strDir)
{
    // No banner over the workbench: the tile is to be clicked.
    QVERIFY(m_cloud.failNext(QStringLiteral("/api/user/banner/list"), QStringLiteral("body"), 1,
                             QJsonObject{{QStringLiteral("body"),
                                          QJsonObject{{QStringLiteral("code"), QStringLiteral("200")},
                                                      {QStringLiteral("msg"), QStringLiteral("ok")},
                                                      {QStringLiteral("data"), QJsonArray()}}}}));
    signIn(proc);
    const QString strLog = strDir + QStringLiteral("/log/Velorn.log");
    // Pre-started with the workbench, its window reported.
    QTRY_VERIFY_WITH_TIMEOUT(read(strLog).contains("nAppId:1 reported wid"), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!ownerlessWindows(visibleWindows(proc.processId())).isEmpty(), 10000);
    // Aimed once the window manager has placed the main window.
    XWindows x;
    QVERIFY(x.isOpen());
    QVERIFY(x.managerCaughtUp());
    // The monitoring tile is the first of the second category of the demo
    // enterprise's workbench; one xdotool run moves the pointer, then clicks.
    const QPoint ptWnd = windowOrigin(ownerlessWindows(visibleWindows(proc.processId())).first());
    QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(ptWnd.x() + 87),
                     QString::number(ptWnd.y() + 349), QStringLiteral("click"), QStringLiteral("1")}));
    // Both ways of opening (a page built ahead for the pre-started module, or
    // one built on the click) end by showing the module's window in its tab.
    const QRegularExpression shown(QStringLiteral("module window (\\d+) shown in its tab"));
    QRegularExpressionMatch match;
    QTRY_VERIFY_WITH_TIMEOUT((match = shown.match(QString::fromUtf8(read(strLog)))).hasMatch(), 20000);
    // On the screen once Monitor has handled its showing.
    const Window monitor = Window(match.captured(1).toULong());
    QTRY_COMPARE_WITH_TIMEOUT(x.mapState(monitor), int(IsViewable), 10000);
    QVERIFY(x.answersPings(monitor));
    screenshot(QStringLiteral("end-signals-monitor-embedded.png"));
}

void TestEndSignals::screenshot(const QString &strName)
{
    const QString strDir = qEnvironmentVariable("VELORN_ARTIFACT_DIR", QDir::tempPath());
    QDir().mkpath(strDir);
    QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                 strDir + QLatin1Char('/') + strName});
}

void TestEndSignals::atTheLoginWindow_data()
{
    QTest::addColumn<int>("nSignal");
    QTest::addColumn<QString>("strName");
    QTest::newRow("SIGINT") << int(SIGINT) << QStringLiteral("SIGINT");
    QTest::newRow("SIGHUP") << int(SIGHUP) << QStringLiteral("SIGHUP");
}

void TestEndSignals::atTheLoginWindow()
{
    QFETCH(int, nSignal);
    QFETCH(QString, strName);
    const QString strDir = makeFolder(QStringLiteral("login-") + strName);
    QVERIFY(!strDir.isEmpty());
    QProcess proc;
    start(proc, strDir);
    QTRY_VERIFY_WITH_TIMEOUT(!visibleWindows(proc.processId()).isEmpty(), 30000);
    QVERIFY(instanceLockHeld(lockScope(strDir)));

    ::kill(pid_t(proc.processId()), nSignal);
    QVERIFY2(proc.waitForFinished(5000), "the program did not end");
    QCOMPARE(proc.exitStatus(), QProcess::NormalExit);
    QCOMPARE(proc.exitCode(), 0);
    QVERIFY(!instanceLockHeld(lockScope(strDir)));
    QVERIFY(read(strDir + QStringLiteral("/log/Velorn.log")).contains(strName.toLatin1() + " received: the program closes"));
    QVERIFY2(processEntries(strDir).isEmpty(), qPrintable(processEntries(strDir).join(QLatin1Char(' '))));
}

void TestEndSignals::signedInWithMonitorEmbedded()
{
    const QString strDir = makeFolder(QStringLiteral("signed-in"));
    QVERIFY(!strDir.isEmpty());
    const QString strMonitor = strDir + QStringLiteral("/module/Monitor/Monitor.exe");
    QProcess proc;
    start(proc, strDir);
    openMonitor(proc, strDir);
    const QList<qint64> monitors = processesOf(strMonitor);
    QCOMPARE(monitors.size(), 1);
    QVERIFY(instanceLockHeld(lockScope(strDir)));

    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(proc.processId()), SIGTERM);
    QVERIFY2(proc.waitForFinished(5000), "the program did not end");
    QTRY_VERIFY_WITH_TIMEOUT(!alive(monitors.first()), 5000);
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(proc.exitStatus(), QProcess::NormalExit);
    QCOMPARE(proc.exitCode(), 0);
    QVERIFY(!instanceLockHeld(lockScope(strDir)));
    QVERIFY(read(strDir + QStringLiteral("/log/Velorn.log")).contains("SIGTERM received: the program closes"));
    // Monitor was ended by its program, not left to find out on its own.
    QVERIFY(processesOf(strMonitor).isEmpty());
    // Nor are their message ports and windows left for the next start.
    QVERIFY2(processEntries(strDir).isEmpty(), qPrintable(processEntries(strDir).join(QLatin1Char(' '))));
}

void TestEndSignals::monitorOnItsOwn()
{
    const QString strDir = makeFolder(QStringLiteral("monitor"));
    QVERIFY(!strDir.isEmpty());
    const QString strMonitor = strDir + QStringLiteral("/module/Monitor/Monitor.exe");
    QProcess proc;
    start(proc, strDir);
    openMonitor(proc, strDir);
    QCOMPARE(processesOf(strMonitor).size(), 1);
    const qint64 nMonitor = processesOf(strMonitor).first();

    ::kill(pid_t(nMonitor), SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(!alive(nMonitor), 5000);
    QVERIFY(read(strDir + QStringLiteral("/log/MainClient.log")).contains("SIGTERM received: Monitor closes"));
    ::kill(pid_t(proc.processId()), SIGTERM);
    QVERIFY2(proc.waitForFinished(5000), "the program did not end");
    QVERIFY(!instanceLockHeld(lockScope(strDir)));
    QVERIFY2(processEntries(strDir).isEmpty(), qPrintable(processEntries(strDir).join(QLatin1Char(' '))));
}

void TestEndSignals::cleanup()
{
    if (QTest::currentTestFailed()) {
        screenshot(QStringLiteral("end-signals-failed.png"));
        if (!m_folders.isEmpty())
            programfolder::printFailureTrail(m_folders.last());
    }
    // Whatever a failed case left running from its folder.
    for (const QString &strDir : qAsConst(m_folders)) {
        for (const QString &strExe : {QStringLiteral("/Velorn.exe"), QStringLiteral("/module/Monitor/Monitor.exe")}) {
            for (qint64 nPid : processesOf(strDir + strExe))
                ::kill(pid_t(nPid), SIGKILL);
        }
    }
}

QTEST_GUILESS_MAIN(TestEndSignals)
#include "tst_end_signals.moc"
