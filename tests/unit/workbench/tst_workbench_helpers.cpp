// Helpers of the main window's workbench that need no window: which
// applications count as desktop ones, which program a route may name, where
// the live-stream helper lives, and what the crash callback does.
#include "CGlobalParam.h"
#include "Velorn.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

// Qt Test runs each private slot as a test, in declaration order, and feeds every slot whose name
// ends in _data to the slot of the same name without it, one row at a time.
class TestWorkbenchHelpers : public QObject
{
    Q_OBJECT

private slots:
    void supportPc_data();
    void supportPc();
    void routeProgramPath_data();
    void routeProgramPath();
    void liveStreamHelperPath();
    void programFolder_data();
    void programFolder();
    void crashRecordIsSentAtTheNextStart();
    void environmentIsSetBeforeThreads();
};

// Rows mix absolute paths built from the running test's folder with relative paths. The relative
// paths are expected to be judged as if they sat below that folder.
void TestWorkbenchHelpers::programFolder_data()
{
    // What a restart or a test may start: programs below the program folder.
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("inside");
    const QString strDir = QCoreApplication::applicationDirPath();
    QTest::newRow("module") << strDir + "/module/Huddlex/Huddlex.exe" << true;
    QTest::newRow("relative to the folder") << QStringLiteral("module/Corvel/Corvel.exe") << true;
    // The ".." segments count after resolution. This path ends one level above the program folder,
    // so it is outside even though its text starts with the folder.
    QTest::newRow("climbs out") << strDir + "/module/../../evil" << false;
    QTest::newRow("relative, climbs out") << QStringLiteral("../evil") << false;
    // Appending "x" gives a different folder whose name merely begins with the same text. A check
    // that compared text prefixes alone would wrongly accept it.
    QTest::newRow("sibling with the same prefix") << strDir + "x/evil" << false;
    QTest::newRow("system program") << QStringLiteral("/bin/sh") << false;
    // Only entries strictly below the folder count, so the folder itself is rejected.
    QTest::newRow("the folder itself") << strDir << false;
    QTest::newRow("empty") << QString() << false;
}

void TestWorkbenchHelpers::programFolder()
{
    QFETCH(QString, path);
    QFETCH(bool, inside);
    QCOMPARE(Velorn::isInProgramFolder(path), inside);
}

void TestWorkbenchHelpers::supportPc_data()
{
    // The clients value is a comma-separated list.
    QTest::addColumn<QString>("clients");
    QTest::addColumn<bool>("pc");
    // Per these rows, an empty list counts as desktop, and the values are compared as numbers, so
    // "04" matches "4". Spaces after commas are tolerated, and text that is not a number yields
    // false.
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("desktop") << QStringLiteral("1,4") << true;
    QTest::newRow("number form") << QStringLiteral("2,04") << true;
    QTest::newRow("mobile and web") << QStringLiteral("2,1") << false;
    QTest::newRow("no number") << QStringLiteral("pc") << false;
    QTest::newRow("spaces") << QStringLiteral("1, 4") << true;
}

void TestWorkbenchHelpers::supportPc()
{
    QFETCH(QString, clients);
    QFETCH(bool, pc);
    QCOMPARE(Velorn::ifAppSupportPc(clients), pc);
}

void TestWorkbenchHelpers::routeProgramPath_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("expected");   // relative to the program folder; "-" = none
    QTest::newRow("relative inside") << QStringLiteral("module/Tool/Tool.exe") << QStringLiteral("module/Tool/Tool.exe");
    QTest::newRow("backslashes") << QStringLiteral("module\\Tool\\Tool.exe") << QStringLiteral("module/Tool/Tool.exe");
    QTest::newRow("absolute inside") << QStringLiteral("@/module/A.exe") << QStringLiteral("module/A.exe");
    QTest::newRow("climbs out") << QStringLiteral("../../bin/sh") << QStringLiteral("-");
    QTest::newRow("climbs out inside") << QStringLiteral("module/../../x.exe") << QStringLiteral("-");
    QTest::newRow("absolute outside") << QStringLiteral("/usr/bin/xterm") << QStringLiteral("-");
    QTest::newRow("sibling folder") << QStringLiteral("@-evil/x.exe") << QStringLiteral("-");
    QTest::newRow("web address") << QStringLiteral("https://apps.example.com/a") << QStringLiteral("-");
    QTest::newRow("file address") << QStringLiteral("file:///usr/bin/xterm") << QStringLiteral("-");
    QTest::newRow("windows drive") << QStringLiteral("C:\\Program Files\\x.exe") << QStringLiteral("-");
    QTest::newRow("the folder itself") << QStringLiteral(".") << QStringLiteral("-");
    QTest::newRow("empty") << QString() << QStringLiteral("-");
}

void TestWorkbenchHelpers::routeProgramPath()
{
    QFETCH(QString, route);
    QFETCH(QString, expected);
    // A fixed folder makes the results independent of where the test binary runs.
    const QString strAppDir = QStringLiteral("/opt/velorn");
    // '@' stands for that folder. After replacement, "@/module/A.exe" becomes an absolute path
    // inside the folder, and "@-evil/x.exe" becomes /opt/velorn-evil/x.exe, a sibling whose name
    // shares the prefix.
    route.replace(QLatin1Char('@'), strAppDir);
    const QString strPath = Velorn::programPathOfRoute(route, strAppDir);
    // An empty string means the route names no allowed program. Accepted routes come back
    // absolute, joined to the folder, with backslashes turned into slashes.
    if (expected == QLatin1String("-"))
        QCOMPARE(strPath, QString());
    else
        QCOMPARE(strPath, strAppDir + QLatin1Char('/') + expected);
}

void TestWorkbenchHelpers::liveStreamHelperPath()
{
    const QString strAppDir = QCoreApplication::applicationDirPath();
    const QString strIni = strAppDir + QStringLiteral("/Config.ini");
    // Without Config.ini the built-in default under module/Corvel is expected.
    QFile::remove(strIni);
    QCOMPARE(Velorn::liveStreamHelperPath(strAppDir), strAppDir + QStringLiteral("/module/Corvel/Corvel.exe"));
    {
        QSettings settings(strIni, QSettings::IniFormat);
        settings.setValue(QStringLiteral("Module/LiveStreamHelper"), QStringLiteral("module\\Live\\Helper.exe"));
    }
    QCOMPARE(Velorn::liveStreamHelperPath(strAppDir), strAppDir + QStringLiteral("/module/Live/Helper.exe"));
    // The file is removed again so later tests and runs see the default.
    QFile::remove(strIni);
}

// A crash leaves its record beside the report and sends nothing from the
// failing process; the next start sends the record once and removes it.
void TestWorkbenchHelpers::crashRecordIsSentAtTheNextStart()
{
    QTemporaryDir logDir;
    QVERIFY(logDir.isValid());
    const QString strCrasher = QCoreApplication::applicationDirPath() + QStringLiteral("/workbench_crasher");
    QProcess crasher;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // SCRIBO_DIR points the crasher's logs at the temporary folder, where GlobalApplication.log
    // and Velorn.log are read below.
    env.insert(QStringLiteral("SCRIBO_DIR"), logDir.path());
    crasher.setProcessEnvironment(env);
    crasher.start(strCrasher, QStringList());
    QVERIFY(crasher.waitForStarted(30000));
    // The pid is read while the process is known, because the dump file name embeds it.
    const qint64 nPid = crasher.processId();
    QVERIFY(crasher.waitForFinished(30000));
    QCOMPARE(crasher.exitStatus(), QProcess::CrashExit);

    // The crash report and its record lie in the program folder.
    QDir appDir(QCoreApplication::applicationDirPath());
    const QStringList dumps =
        appDir.entryList(QStringList{QStringLiteral("workbench_crasher_%1_*.dmp").arg(nPid)}, QDir::Files);
    QCOMPARE(dumps.size(), 1);
    const QString strDump = appDir.absoluteFilePath(dumps.first());
    QFile record(strDump + QStringLiteral(".rec"));
    QVERIFY(record.open(QIODevice::ReadOnly));
    QCOMPARE(record.readAll(), QByteArray("module=Velorn\n"));
    record.close();
    // Nothing was logged or sent from the failing process.
    QFile stats(logDir.filePath(QStringLiteral("GlobalApplication.log")));
    // The log may not exist at all. If it does exist, it must not mention the crash event.
    if (stats.open(QIODevice::ReadOnly))
        QVERIFY(!stats.readAll().contains("saas_pcclient_dmpinfo"));
    stats.close();

    // A second run with "take", using the same environment, plays the part of the next start.
    crasher.start(strCrasher, {QStringLiteral("take")});
    QVERIFY(crasher.waitForFinished(30000));
    QCOMPARE(crasher.exitStatus(), QProcess::NormalExit);
    // exists() checks the path on disk again, so this confirms the record was removed.
    QVERIFY(!record.exists());
    QVERIFY(stats.open(QIODevice::ReadOnly));
    // A count of exactly one shows the record was sent once, with the module line carried over
    // from the record.
    QCOMPARE(stats.readAll().count("Buried Type:saas_pcclient_dmpinfo content:Ver=1&PlatAddr=x&uid=1&OS=l&MacId=m"
                                   "&module=Velorn"),
             1);
    QFile log(logDir.filePath(QStringLiteral("Velorn.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString strLog = QString::fromUtf8(log.readAll());
    QVERIFY(strLog.contains(QLatin1String("Velorn Crash,Report Dump File")));
    // The log must name the full dump path that was found above.
    QVERIFY(strLog.contains(QLatin1String("Get Dump File:") + strDump));

    // The pattern needs an underscore after the name, so the crasher binary itself is kept while
    // dumps and records are removed.
    for (const QString &strName : appDir.entryList(QStringList{QStringLiteral("workbench_crasher_*")}, QDir::Files))
        appDir.remove(strName);
}

// Other threads read the C library's environment without a lock, and adding
// a variable can move the table they read. Once the program has prepared its
// environment (before its first thread), making the main window adds nothing.
void TestWorkbenchHelpers::environmentIsSetBeforeThreads()
{
    // Unsetting the variable first makes the first prepareEnvironment call responsible for setting
    // it.
    qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    Velorn::prepareEnvironment();
    QVERIFY(qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"));
    // Counts the entries in the C library's environment table up to its terminating null.
    const auto entries = [] {
        int n = 0;
        for (char **pp = environ; pp && *pp; ++pp)
            ++n;
        return n;
    };
    // Adding a variable can reallocate the table, which changes environ. Keeping the old pointer
    // detects that.
    char **const ppBefore = environ;
    const int nBefore = entries();
    const QByteArray baBefore = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    {
        // Both building the window and repeating the preparation must leave the environment
        // untouched once it is prepared.
        Velorn wnd;
        Velorn::prepareEnvironment();
    }
    // The unchanged count, table address and value together show that nothing was added, moved or
    // overwritten.
    QCOMPARE(entries(), nBefore);
    QVERIFY(environ == ppBefore);
    QCOMPARE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), baBefore);
}

// QTEST_MAIN creates the application object that applicationDirPath relies on, then runs every
// slot.
QTEST_MAIN(TestWorkbenchHelpers)
#include "tst_workbench_helpers.moc"
