// The built program as a real process in a copy of the program folder: its
// first web tab renders in the web engine's helper processes, not in the
// program's own (which holds the session's tokens), sandboxed unless the
// program says why not, and those helpers end with the program, whether it
// closes or is killed.
#include "DevCloud.h"
#include "Xdotool.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// After Qt's headers: Xlib's macros clash with names Qt uses.
#include "ProcessWindows.h"
#include "ProgramFolder.h"

#include <algorithm>
#include <csignal>
#include <unistd.h>

namespace {

QByteArray read(const QString &strPath)
{
    QFile f(strPath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every living process below nRoot, with its command line (arguments joined
// by spaces).
QMap<qint64, QByteArray> descendants(qint64 nRoot)
{
    QMap<qint64, qint64> parents;
    for (const ProcessEntry &entry : livingProcesses())
        parents.insert(entry.pid, entry.parentPid);
    QMap<qint64, QByteArray> out;
    QList<qint64> todo{nRoot};
    while (!todo.isEmpty()) {
        const qint64 nParent = todo.takeFirst();
        for (auto it = parents.cbegin(); it != parents.cend(); ++it) {
            if (it.value() == nParent && !out.contains(it.key())) {
                out.insert(it.key(), read(QStringLiteral("/proc/%1/cmdline").arg(it.key())).replace('\0', ' '));
                todo.append(it.key());
            }
        }
    }
    return out;
}

} // namespace

class TestWebTabProcesses : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pagesRenderApartAndEndWithTheProgram_data();
    void pagesRenderApartAndEndWithTheProgram();
    void cleanup();

private:
    DevCloud m_cloud;
    QTemporaryDir m_tmp;
    QString m_strDir;
    QList<qint64> m_started;
};

void TestWebTabProcesses::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X server");
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(), "needs xdotool");
    QVERIFY(m_tmp.isValid());
    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
}

void TestWebTabProcesses::pagesRenderApartAndEndWithTheProgram_data()
{
    QTest::addColumn<int>("nSignal");
    // The ordinary end, and a program that dies without tidying up.
    QTest::newRow("closed") << int(SIGTERM);
    QTest::newRow("killed") << int(SIGKILL);
}

void TestWebTabProcesses::pagesRenderApartAndEndWithTheProgram()
{
    QFETCH(int, nSignal);
    QVERIFY(m_cloud.reset());
    m_strDir = m_tmp.filePath(QString::number(nSignal));
    QVERIFY(programfolder::make(m_strDir, {QStringLiteral("Config.ini")}));
    QVERIFY(QFile::copy(m_cloud.configIniPath(), m_strDir + QStringLiteral("/Config.ini")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELORN_MUTEX_TEST_SCOPE"), m_strDir + QStringLiteral("/mutex"));
    env.insert(QStringLiteral("SCRIBO_DIR"), m_strDir + QStringLiteral("/log"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    QProcess proc;
    proc.setProcessEnvironment(env);
    proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc.start(m_strDir + QStringLiteral("/Velorn.exe"), QStringList());
    QVERIFY(proc.waitForStarted(10000));
    m_started << proc.processId();

    // No banner over the workbench: the tile is to be clicked.
    QVERIFY(m_cloud.failNext(QStringLiteral("/api/user/banner/list"), QStringLiteral("body"), 1,
                             QJsonObject{{QStringLiteral("body"),
                                          QJsonObject{{QStringLiteral("code"), QStringLiteral("200")},
                                                      {QStringLiteral("msg"), QStringLiteral("ok")},
                                                      {QStringLiteral("data"), QJsonArray()}}}}));
    QVERIFY2(m_cloud.scanQrWhileRunning(proc.processId()), whyNotListening(proc).constData());
    const QString strLog = m_strDir + QStringLiteral("/log/Velorn.log");
    QTRY_VERIFY_WITH_TIMEOUT(read(strLog).contains("nAppId:1 reported wid"), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!ownerlessWindows(visibleWindows(proc.processId())).isEmpty(), 10000);
    QTest::qWait(500);
    // The notice application is the first tile of the third category.
    const QPoint ptWnd = windowOrigin(ownerlessWindows(visibleWindows(proc.processId())).first());
    m_cloud.control(QStringLiteral("requests/clear"));
    QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(ptWnd.x() + 87), QString::number(ptWnd.y() + 509)}));
    QTest::qWait(200);
    QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
    QTRY_VERIFY_WITH_TIMEOUT(!m_cloud.requests(QStringLiteral("/web/app/2001")).isEmpty(), 30000);

    // The page renders in a process of its own below the program: one that
    // another helper (the engine's zygote) forked, keeping its command line.
    QMap<qint64, QByteArray> helpers;
    const auto isHelper = [&helpers](qint64 nPid) { return helpers.value(nPid).contains("QtWebEngineProcess"); };
    const auto forkedHelpers = [&helpers, &isHelper]() {
        QList<qint64> out;
        for (auto it = helpers.cbegin(); it != helpers.cend(); ++it)
            if (isHelper(it.key()) && isHelper(parentOf(it.key())))
                out << it.key();
        return out;
    };
    for (int i = 0; i < 60 && (helpers = descendants(proc.processId()), forkedHelpers().isEmpty()); ++i)
        QTest::qWait(500);
    QStringList shown;
    for (auto it = helpers.cbegin(); it != helpers.cend(); ++it)
        shown << QString::number(it.key()) + QLatin1Char(' ') + QString::fromLocal8Bit(it.value().left(100));
    QVERIFY2(!forkedHelpers().isEmpty(), qPrintable(shown.join(QLatin1Char('\n'))));
    // Sandboxed (the pages' processes run under a system-call filter) unless
    // the program said why not: the superuser gets no sandbox.
    const auto filtered = [&]() {
        int n = 0;
        for (qint64 nPid : forkedHelpers())
            n += read(QStringLiteral("/proc/%1/status").arg(nPid)).contains("Seccomp:\t2");
        return n;
    };
    const bool bUnsandboxed = read(strLog).contains("without a sandbox");
    if (::geteuid() == 0)
        QVERIFY(read(strLog).contains("without a sandbox (run as the superuser)"));
    if (bUnsandboxed)
        QCOMPARE(filtered(), 0);
    else
        QTRY_VERIFY_WITH_TIMEOUT((helpers = descendants(proc.processId()), filtered() > 0), 10000);
    QList<qint64> pids;
    for (auto it = helpers.cbegin(); it != helpers.cend(); ++it)
        if (it.value().contains("QtWebEngineProcess"))
            pids << it.key();
    m_started << pids;

    ::kill(pid_t(proc.processId()), nSignal);
    QVERIFY2(proc.waitForFinished(10000), "the program did not end");
    // Not one of the web engine's helpers outlives it.
    const auto living = [&pids, &helpers]() {
        QStringList out;
        for (qint64 nPid : pids)
            if (alive(nPid))
                out << QString::number(nPid) + QLatin1Char(' ') + QString::fromLocal8Bit(helpers.value(nPid).left(160));
        return out;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(living().isEmpty(), qPrintable(living().join(QLatin1Char('\n'))), 10000);
}

void TestWebTabProcesses::cleanup()
{
    if (QTest::currentTestFailed() && !m_strDir.isEmpty())
        programfolder::printFailureTrail(m_strDir);
    // Whatever a failed case left running goes before the next case starts.
    if (!m_strDir.isEmpty()) {
        for (const QString &strExe : {QStringLiteral("/Velorn.exe"), QStringLiteral("/module/Monitor/Monitor.exe")})
            m_started << processesOf(m_strDir + strExe);
    }
    for (qint64 nPid : qAsConst(m_started))
        if (alive(nPid))
            ::kill(pid_t(nPid), SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(std::none_of(m_started.cbegin(), m_started.cend(), alive), 10000);
    m_started.clear();
}

QTEST_GUILESS_MAIN(TestWebTabProcesses)
#include "tst_webtab_processes.moc"
