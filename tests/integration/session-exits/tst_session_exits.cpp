// The built program as real processes, signed in by QR scan against the
// development cloud, with the test module pre-started as its monitoring module:
// a module's report of a sign-in elsewhere ends the old process and its module
// and leaves one fresh process at the login window that holds the instance;
// closing the main window ends the module and the program, and nothing restarts.
#include "DevCloud.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "ProcessWindows.h"
#include "ProgramFolder.h"

#include <csignal>
#include <sys/types.h>

namespace {

// What a window manager sends when the user closes a window.
bool sendDeleteWindow(unsigned long wid)
{
    Display *pDisplay = XOpenDisplay(nullptr);
    if (!pDisplay)
        return false;
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = wid;
    event.xclient.message_type = XInternAtom(pDisplay, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(pDisplay, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status status = XSendEvent(pDisplay, wid, False, NoEventMask, &event);
    XSync(pDisplay, False);
    XCloseDisplay(pDisplay);
    return status != 0;
}

void stop(qint64 nPid)
{
    if (nPid <= 0)
        return;
    ::kill(pid_t(nPid), SIGKILL);
}

} // namespace

class TstSessionExits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void forcedLogOutLeavesOneFreshLoginWindow();
    void closingTheMainWindowEndsModulesAndProgram();
    void logOutNoticeWhileTheListWaitsForRights();
    void cleanup();

private:
    QString makeProgramFolder(const QString &strName);
    QProcessEnvironment environment(const QString &strFolder, const QString &strAfter) const;
    void signIn(QProcess &proc);
    QList<qint64> modulePids(const QString &strTrace) const;

    DevCloud m_cloud;
    QTemporaryDir m_dir;
    QList<qint64> m_leftovers;
    QList<QString> m_programs;
};

void TstSessionExits::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X server");
    QVERIFY(QFile::exists(qEnvironmentVariable("VELORN_DIST_DIR") + QStringLiteral("/Velorn.exe")));
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
}

QString TstSessionExits::makeProgramFolder(const QString &strName)
{
    // The build's folder with the cloud's Config.ini, the test module as the
    // monitoring module and installed versions the program may rewrite.
    const QString strDir = m_dir.filePath(strName);
    const QString strVersions = QStringLiteral("dependConfig/Version.xml");
    if (!programfolder::make(strDir, {QStringLiteral("Config.ini"), QStringLiteral("module/Monitor/Monitor.exe"),
                                      strVersions})
        || !QFile::copy(m_cloud.configIniPath(), strDir + QStringLiteral("/Config.ini"))
        || !QFile::copy(QStringLiteral(SESSION_EXITS_MODULE), strDir + QStringLiteral("/module/Monitor/Monitor.exe"))
        || !QFile::copy(programfolder::dist() + QLatin1Char('/') + strVersions, strDir + QLatin1Char('/') + strVersions))
        return QString();
    m_programs << strDir + QStringLiteral("/Velorn.exe") << strDir + QStringLiteral("/module/Monitor/Monitor.exe");
    return strDir;
}

QProcessEnvironment TstSessionExits::environment(const QString &strFolder, const QString &strAfter) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELORN_MUTEX_TEST_SCOPE"), strFolder + QStringLiteral("/mutex"));
    env.insert(QStringLiteral("SCRIBO_DIR"), strFolder + QStringLiteral("/log"));
    env.insert(QStringLiteral("APPHOST_TRACE"), strFolder + QStringLiteral("/module.trace"));
    env.remove(QStringLiteral("APPHOST_MODE"));
    if (strAfter.isEmpty())
        env.remove(QStringLiteral("APPHOST_AFTER"));
    else
        env.insert(QStringLiteral("APPHOST_AFTER"), strAfter);
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return env;
}

void TstSessionExits::signIn(QProcess &proc)
{
    QVERIFY2(m_cloud.scanQrWhileRunning(proc.processId()), whyNotListening(proc).constData());
}

QList<qint64> TstSessionExits::modulePids(const QString &strTrace) const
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

void TstSessionExits::forcedLogOutLeavesOneFreshLoginWindow()
{
    const QString strDir = makeProgramFolder(QStringLiteral("forced"));
    QVERIFY(!strDir.isEmpty());
    const QString strExe = strDir + QStringLiteral("/Velorn.exe");
    const QString strTrace = strDir + QStringLiteral("/module.trace");

    QProcess old;
    // The module reports a sign-in elsewhere right after its window report.
    // The cloud's own answer for a session taken over cannot stand in here:
    // the program drops refusals that come within a minute of its start.
    old.setProcessEnvironment(environment(strDir, QStringLiteral("2074:0")));
    old.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    old.start(strExe, QStringList());
    QVERIFY(old.waitForStarted(10000));
    m_leftovers.append(old.processId());
    signIn(old);

    QTRY_VERIFY_WITH_TIMEOUT(!modulePids(strTrace).isEmpty(), 60000);
    const qint64 nModule = modulePids(strTrace).first();

    // The old process ends on its own with 0, its module with it.
    QVERIFY2(old.waitForFinished(60000), "the signed-out process did not end");
    QCOMPARE(old.exitStatus(), QProcess::NormalExit);
    QCOMPARE(old.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!alive(nModule), 15000);

    // Exactly one new process of the program, at a visible login window.
    QTRY_COMPARE_WITH_TIMEOUT(processesOf(strExe).size(), 1, 30000);
    const qint64 nFresh = processesOf(strExe).first();
    m_leftovers.append(nFresh);
    QVERIFY(nFresh != old.processId());
    QTRY_VERIFY_WITH_TIMEOUT(!visibleWindows(nFresh).isEmpty(), 30000);
    // The fresh process starts no module before a sign-in.
    QCOMPARE(modulePids(strTrace).size(), 1);

    // The fresh process holds the instance: a further start steps aside.
    QProcess second;
    QProcessEnvironment env = environment(strDir, QString());
    env.insert(QStringLiteral("SCRIBO_DIR"), strDir + QStringLiteral("/log-second"));
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second.start(strExe, QStringList());
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitCode(), 0);
    QFile log(strDir + QStringLiteral("/log-second/Velorn.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("QvClientVelorn Has Already Opened"));
    QVERIFY(alive(nFresh));
}

void TstSessionExits::closingTheMainWindowEndsModulesAndProgram()
{
    const QString strDir = makeProgramFolder(QStringLiteral("close"));
    QVERIFY(!strDir.isEmpty());
    const QString strExe = strDir + QStringLiteral("/Velorn.exe");
    const QString strTrace = strDir + QStringLiteral("/module.trace");

    QProcess proc;
    proc.setProcessEnvironment(environment(strDir, QString()));
    proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc.start(strExe, QStringList());
    QVERIFY(proc.waitForStarted(10000));
    m_leftovers.append(proc.processId());
    signIn(proc);

    QTRY_VERIFY_WITH_TIMEOUT(!modulePids(strTrace).isEmpty(), 60000);
    const qint64 nModule = modulePids(strTrace).first();
    auto reported = [&strTrace]() {
        QFile f(strTrace);
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("reported");
    };
    QTRY_VERIFY_WITH_TIMEOUT(reported(), 30000);
    // Read once per try and kept: a search of the windows while the program
    // makes or drops windows of its own can miss one, so a second reading
    // may differ from the one that found the main window.
    QStringList windows;
    QVERIFY(QTest::qWaitFor(
        [&]() {
            windows = ownerlessWindows(visibleWindows(proc.processId(), QStringLiteral("Velorn")));
            return windows.size() == 1;
        },
        30000));

    QVERIFY(sendDeleteWindow(windows.first().toULong()));
    QVERIFY2(proc.waitForFinished(30000), "the program did not end");
    QCOMPARE(proc.exitStatus(), QProcess::NormalExit);
    QCOMPARE(proc.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!alive(nModule), 15000);
    // Closing is no log-out: nothing starts again.
    QTest::qWait(1000);
    QVERIFY(processesOf(strExe).isEmpty());
}

// The monitoring rights come late: the first list is built while they are
// out, and a pushed log-out notice arrives meanwhile. The session ends, and
// nothing of it (the monitoring module above all) starts once the rights
// answer comes.
void TstSessionExits::logOutNoticeWhileTheListWaitsForRights()
{
    const QString strDir = makeProgramFolder(QStringLiteral("logout-wait"));
    QVERIFY(!strDir.isEmpty());
    const QString strExe = strDir + QStringLiteral("/Velorn.exe");
    const QString strTrace = strDir + QStringLiteral("/module.trace");
    const QString strLog = strDir + QStringLiteral("/log/Velorn.log");
    auto logHas = [&strLog](const char *pszText) {
        QFile f(strLog);
        return f.open(QIODevice::ReadOnly) && f.readAll().contains(pszText);
    };

    QVERIFY(m_cloud.failNext(QStringLiteral("/api/user/member/app/menu/info"), QStringLiteral("delay"), 1,
                             QJsonObject{{"seconds", 8}}));
    QProcess old;
    old.setProcessEnvironment(environment(strDir, QString()));
    old.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    old.start(strExe, QStringList());
    QVERIFY(old.waitForStarted(10000));
    m_leftovers.append(old.processId());
    signIn(old);

    // The list is in while the rights are still out; the push socket is up.
    QTRY_VERIFY_WITH_TIMEOUT(logHas("ParseAppList rec:"), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(m_cloud.control(QStringLiteral("sockets")).value("push").toArray().size(), 1, 30000);
    QCOMPARE(m_cloud.push({{"msgType", 20001}, {"pushContent", QStringLiteral("账号已被移出企业")}})
                 .value("delivered").toInt(), 1);

    QVERIFY2(old.waitForFinished(60000), "the signed-out process did not end");
    QCOMPARE(old.exitStatus(), QProcess::NormalExit);
    QCOMPARE(old.exitCode(), 0);
    QVERIFY(!logHas("PreLoadMudleStartFunc"));
    QVERIFY(modulePids(strTrace).isEmpty());
    // One fresh process at the login window.
    QTRY_COMPARE_WITH_TIMEOUT(processesOf(strExe).size(), 1, 30000);
    m_leftovers.append(processesOf(strExe).first());
    QTest::qWait(500);
    QVERIFY(modulePids(strTrace).isEmpty());
}

void TstSessionExits::cleanup()
{
    // The folder of the case that ran last.
    if (QTest::currentTestFailed() && m_programs.size() >= 2)
        programfolder::printFailureTrail(QFileInfo(m_programs.at(m_programs.size() - 2)).absolutePath());
    for (qint64 nPid : m_leftovers)
        stop(nPid);
    for (const QString &strExe : m_programs)
        for (qint64 nPid : processesOf(strExe))
            stop(nPid);
    m_leftovers.clear();
}

QTEST_GUILESS_MAIN(TstSessionExits)
#include "tst_session_exits.moc"
