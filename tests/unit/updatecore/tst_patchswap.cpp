// The self-replacement program: its command line, a package installer's
// setup, the versions file it writes, and whole runs as a real process.
#include "Patchpilot.h"
#include "SwapJob.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// Creates every missing parent folder first, so one call can place a file deep inside the download
// tree. Truncate makes rewriting an existing file, such as the versions file, replace all of its
// bytes. A failed QVERIFY here leaves only this helper: the test is marked failed, but the caller
// goes on.
void put(const QString &strPath, const QByteArray &baData)
{
    QDir().mkpath(QFileInfo(strPath).absolutePath());
    QFile f(strPath);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(baData);
}

// Returns the marker "<missing>" instead of an empty array, so an absent file never equals
// expected contents and stays distinct from an empty one; QTRY_COMPARE can poll on it until a file
// appears.
QByteArray read(const QString &strPath)
{
    QFile f(strPath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A program folder: the fake program as Velorn.exe, versions 1.0.0 installed,
// and two unpacked versions in the download root.
struct Folder
{
    // Owns the whole tree and removes it when the Folder is destroyed, so every test slot starts
    // from a fresh layout.
    QTemporaryDir tmp;
    QString strProg;
    // Unpacked "files" folder of version 10001 below the download root; the leading number of its
    // folder name is the number the command line gives for it.
    QString strV1;
    QString strV2;

    // Builds the same starting state for each test: the fake program as the main executable, a
    // versions file at 1.0.0, one data file, and two unpacked versions under the download root's
    // "0" folder.
    Folder()
    {
        strProg = tmp.filePath(QStringLiteral("prog"));
        QDir().mkpath(strProg + QStringLiteral("/dependConfig"));
        // FAKE_PROGRAM is a path supplied by the build; the copy's result is not checked here, so
        // a failed copy only shows when a test starts the program.
        QFile::copy(QStringLiteral(FAKE_PROGRAM), strProg + QStringLiteral("/Velorn.exe"));
        // Besides the program's own entry, one module entry (app_id 1) is written so tests can
        // check that recording a new main version leaves module entries alone.
        put(strProg + QStringLiteral("/dependConfig/Version.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<versions>\n    <velorn ver=\"1.0.0\"/>\n"
            "    <appver app_id=\"1\" ver=\"1.0.0\"/>\n</versions>\n");
        // The file that each version overwrites; reading it later tells whether files were applied
        // ("data 1"/"data 2") or put back ("old data").
        put(strProg + QStringLiteral("/data.txt"), "old data");
        // The "0" folder holds downloads for the program itself, matching "appid:0" in args();
        // module packages use their own id folder, as 1003 below.
        const QString strRoot = Patchpilot::defaultDownloadRoot(strProg) + QStringLiteral("/0");
        strV1 = strRoot + QStringLiteral("/10001-a-1/files");
        strV2 = strRoot + QStringLiteral("/10002-a-1/files");
        // Version 1 changes data.txt and adds added.txt, version 2 changes only data.txt; applied
        // in order, data.txt ends as "data 2" and added.txt as "added 1".
        put(strV1 + QStringLiteral("/data.txt"), "data 1");
        put(strV1 + QStringLiteral("/added.txt"), "added 1");
        put(strV2 + QStringLiteral("/data.txt"), "data 2");
    }
    QString exe() const { return strProg + QStringLiteral("/Velorn.exe"); }
    // Fixed positions matter: 0 mainexe, 1 subexeNms, 2 allVerNums, 3 uptsktype, 4 appid, then the
    // version entries from 5 on; refusedArguments edits entries by these indexes. allVerNums is
    // the count of entries given, e.g. 2 for two versions.
    QStringList args(const QStringList &lstVers) const
    {
        QStringList out{QStringLiteral("mainexe:") + exe(), QStringLiteral("subexeNms:Velorn.exe"),
                        QStringLiteral("allVerNums:%1").arg(lstVers.size()), QStringLiteral("uptsktype:1"),
                        QStringLiteral("appid:0")};
        return out + lstVers;
    }
    // Number and folder are joined with no separator, e.g. version 10001 and folder /x/files give
    // "version:10001decpDir:/x/files".
    QString ver(int n, const QString &strDir) const
    {
        return QStringLiteral("version:%1decpDir:%2").arg(n).arg(strDir);
    }
};

// Reads the ver attribute of the first velorn element. Returns "<unreadable>" when the file cannot
// be opened or parsed, so a broken file is never mistaken for a version; an absent element gives
// an empty string.
QString velornVersion(const QString &strProg)
{
    QDomDocument doc;
    QFile f(strProg + QStringLiteral("/dependConfig/Version.xml"));
    if (!f.open(QIODevice::ReadOnly) || !doc.setContent(&f))
        return QStringLiteral("<unreadable>");
    return doc.documentElement().firstChildElement(QStringLiteral("velorn")).attribute(QStringLiteral("ver"));
}

// As the program starts a module's installer: logging into the program
// folder, told the program the application's tile starts.
QProcessEnvironment installerEnvironment(const QString &strProgram)
{
    // Starts from the whole environment of the test process, so anything set there, such as
    // FAKE_PROGRAM_MARKER, reaches the installer.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With this variable removed, the runs below expect the log in the program folder's
    // log/Patchswap.log.
    env.remove(QStringLiteral("SCRIBO_DIR"));
    // An empty argument inserts nothing; a value of the variable inherited from the test process
    // then stays as it was.
    if (!strProgram.isEmpty())
        env.insert(QString::fromLatin1(Patchpilot::installProgramVariable()), strProgram);
    return env;
}

} // namespace

// Each slot builds its own Folder, so files on disk are never shared; environment variables set
// with qputenv, such as FAKE_PROGRAM_MARKER, stay set for the later slots.
class TestPatchswap : public QObject
{
    Q_OBJECT

private slots:
    void arguments();
    void refusedArguments_data();
    void refusedArguments();
    void setupOfAPackage_data();
    void setupOfAPackage();
    void versionsFile();
    void replacesWaitsAndRestarts();
    void failedApplyLeavesTheProgram();
    void unrecordedVersionPutsTheFilesBack_data();
    void unrecordedVersionPutsTheFilesBack();
    void refusalStartsTheProgramAgain_data();
    void refusalStartsTheProgramAgain();
    void interruptedWaitKeepsTheEntry();
    void installerInstallsAModule();
    void failedInstallerCleansUp();
};

// Versions are given in descending order, yet mapVerDirs must list them ascending; the expected
// version 1.0.2 is that of the highest number, 10002. Paths are compared in canonical form, so
// links in the temporary path do not break the comparison.
void TestPatchswap::arguments()
{
    Folder f;
    SwapJob job;
    QString strWhy;
    QVERIFY2(Swap::parseArguments(f.args({f.ver(10002, f.strV2), f.ver(10001, f.strV1)}), &job, &strWhy),
             qPrintable(strWhy));
    QCOMPARE(job.strProgramDir, QFileInfo(f.strProg).canonicalFilePath());
    // For the program itself the target folder is the program folder.
    QCOMPARE(job.strTargetDir, job.strProgramDir);
    QCOMPARE(job.lstSubExeNms, QStringList{QStringLiteral("Velorn.exe")});
    QCOMPARE(job.mapVerDirs.keys(), (QList<int>{10001, 10002}));
    QCOMPARE(job.strVersion, QStringLiteral("1.0.2"));
}

// Each row names one edit to an otherwise valid command line; every edit must be refused with a
// reason.
void TestPatchswap::refusedArguments_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("relative program") << "relative";
    QTest::newRow("program missing") << "missing";
    QTest::newRow("unsafe executable name") << "name";
    QTest::newRow("folder outside the downloads") << "outside";
    QTest::newRow("count does not match") << "count";
    QTest::newRow("a module instead of the program") << "module";
    QTest::newRow("unknown argument") << "unknown";
    QTest::newRow("unreadable version") << "version";
}

void TestPatchswap::refusedArguments()
{
    QFETCH(QString, change);
    Folder f;
    // A valid single-version command line; index 5 is its only version entry.
    QStringList args = f.args({f.ver(10001, f.strV1)});
    // "outside" points the version at the program folder itself rather than below the download
    // root, "count" claims two versions where one is given, "module" asks for app 1 instead of the
    // program, "unknown" adds a stray argument, and the last case gives a non-numeric version
    // number.
    if (change == QLatin1String("relative"))
        args[0] = QStringLiteral("mainexe:prog/Velorn.exe");
    else if (change == QLatin1String("missing"))
        args[0] = QStringLiteral("mainexe:") + f.strProg + QStringLiteral("/Nothing.exe");
    else if (change == QLatin1String("name"))
        args[1] = QStringLiteral("subexeNms:Velorn.exe?a b;rm");
    else if (change == QLatin1String("outside"))
        args[5] = f.ver(10001, f.strProg);
    else if (change == QLatin1String("count"))
        args[2] = QStringLiteral("allVerNums:2");
    else if (change == QLatin1String("module"))
        args[4] = QStringLiteral("appid:1");
    else if (change == QLatin1String("unknown"))
        args << QStringLiteral("--exec=/bin/sh");
    else
        args[5] = QStringLiteral("version:tendecpDir:") + f.strV1;
    SwapJob job;
    QString strWhy;
    // Refusal alone is not enough: a non-empty reason is required too.
    QVERIFY(!Swap::parseArguments(args, &job, &strWhy));
    QVERIFY(!strWhy.isEmpty());
}

// Each row is one setup.ini and one value of the install-program variable; usable says whether
// reading the setup must succeed and fill the job.
void TestPatchswap::setupOfAPackage_data()
{
    QTest::addColumn<int>("appId");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("mainExe");
    QTest::addColumn<QString>("version");
    // The program the application's tile starts, below the program folder
    // (empty: none given).
    QTest::addColumn<QString>("runs");
    QTest::addColumn<bool>("usable");
    // Accepted: the target holds exactly the program the tile starts.
    QTest::newRow("module") << 1003 << "module/Huddlex" << "Huddlex.exe" << "1.2.0" << "module/Huddlex/Huddlex.exe" << true;
    // An empty target means the program folder itself; no tile program is needed for app 0.
    QTest::newRow("the program itself") << 0 << "" << "Velorn.exe" << "1.2.0" << "" << true;
    QTest::newRow("dot-dot") << 1003 << "module/../../x" << "Huddlex.exe" << "1.2.0" << "module/Huddlex/Huddlex.exe" << false;
    QTest::newRow("absolute") << 1003 << "/tmp/x" << "Huddlex.exe" << "1.2.0" << "module/Huddlex/Huddlex.exe" << false;
    // A version that is not numbers is refused.
    QTest::newRow("no version") << 1003 << "module/Huddlex" << "Huddlex.exe" << "latest" << "module/Huddlex/Huddlex.exe" << false;
    // Only where the application runs from: the program from the program
    // folder, a module from the folder of the program its tile starts.
    QTest::newRow("the program in a folder that does not exist") << 0 << "nosuchdir" << "Velorn.exe" << "1.0.1" << "" << false;
    QTest::newRow("the program in a module's folder") << 0 << "module/Huddlex" << "Velorn.exe" << "1.0.1" << "" << false;
    QTest::newRow("a module over the program") << 1003 << "" << "Huddlex.exe" << "1.2.0" << "module/Huddlex/Huddlex.exe" << false;
    QTest::newRow("a module beside the module tree") << 1003 << "nosuchdir" << "Huddlex.exe" << "1.2.0" << "module/Huddlex/Huddlex.exe" << false;
    QTest::newRow("a module as the module tree") << 1003 << "module" << "Huddlex.exe" << "1.2.0" << "module/Huddlex/Huddlex.exe" << false;
    // The tile runs the program in module/Monitor, but the target is a different folder, so it is
    // refused.
    QTest::newRow("monitoring into another module folder") << 1 << "module/NoSuchDir" << "Monitor.exe" << "1.0.3" << "module/Monitor/Monitor.exe" << false;
    QTest::newRow("monitoring where it runs") << 1 << "module/Monitor" << "Monitor.exe" << "1.0.3" << "module/Monitor/Monitor.exe" << true;
    QTest::newRow("another program than the tile's") << 1 << "module/Monitor" << "Other.exe" << "1.0.3" << "module/Monitor/Monitor.exe" << false;
    // Right folder and name, but with the variable unset no running place is known, so it is
    // refused.
    QTest::newRow("a module where no one said it runs") << 1 << "module/Monitor" << "Monitor.exe" << "1.0.3" << "" << false;
    // A target written with "Module" is accepted when the tile's program lies in that same folder.
    QTest::newRow("the live-stream helper's configured folder") << 1008 << "Module/LiveStreamHelper" << "Corvel.exe" << "2.0.0" << "Module/LiveStreamHelper/Corvel.exe" << true;
    QTest::newRow("a route program where it lies") << 2001 << "tools/route" << "Route.exe" << "1.0.0" << "tools/route/Route.exe" << true;
    // Even with a matching tile program, a module's target may not be the program folder itself.
    QTest::newRow("a module whose program lies in the program folder itself") << 2001 << "" << "Route.exe" << "1.0.0" << "Route.exe" << false;
    // A target below the download folder is refused although the tile program lies there.
    QTest::newRow("a module into the downloads") << 2001 << "UpDownload/x" << "Route.exe" << "1.0.0" << "UpDownload/x/Route.exe" << false;
}

// Writes one setup.ini from the row, sets or clears the install-program variable, reads the setup,
// and then checks that the same setup copied outside the downloads is refused; the variable is
// restored at the end.
void TestPatchswap::setupOfAPackage()
{
    QFETCH(int, appId);
    QFETCH(QString, target);
    QFETCH(QString, mainExe);
    QFETCH(QString, version);
    QFETCH(QString, runs);
    QFETCH(bool, usable);
    Folder f;
    // The package lies inside the program folder's download root, since only there can a setup be
    // accepted.
    const QString strSetup = Patchpilot::defaultDownloadRoot(f.strProg) + QStringLiteral("/1003/10200-b-2/files");
    // The multi-argument arg fills %2, %3 and %4 with target, main executable and version in one
    // pass.
    put(strSetup + QStringLiteral("/setup.ini"),
        QStringLiteral("[Setup]\nAppId=%1\nTarget=%2\nMainExe=%3\nVersion=%4\n").arg(appId).arg(target, mainExe, version).toUtf8());
    // The main executable sits in the package's own "files" subfolder.
    put(strSetup + QStringLiteral("/files/") + mainExe, "program");
    const QByteArray baVar(Patchpilot::installProgramVariable());
    // Saved so the test process's value can be put back at the end.
    const QByteArray baBefore = qgetenv(baVar.constData());
    // The variable holds an absolute path: the row's relative path joined to the program folder.
    if (runs.isEmpty())
        qunsetenv(baVar.constData());
    else
        qputenv(baVar.constData(), (f.strProg + QLatin1Char('/') + runs).toUtf8());
    SwapJob job;
    QString strWhy;
    const bool bRead = Swap::readSetup(strSetup, &job, &strWhy);
    QCOMPARE(bRead, usable);
    if (usable) {
        // An empty target expects the program folder, any other the program folder joined with the
        // target.
        QCOMPARE(job.strTargetDir, target.isEmpty() ? f.strProg : f.strProg + QLatin1Char('/') + target);
        QCOMPARE(job.strMainExe, job.strTargetDir + QLatin1Char('/') + mainExe);
        QCOMPARE(job.strVersion, version);
    } else {
        QVERIFY(!strWhy.isEmpty());
    }
    // The same installer outside any program folder's downloads installs nothing.
    QTemporaryDir elsewhere;
    // Only setup.ini is copied, so the elsewhere folder holds a setup outside every download root.
    QVERIFY(QFile::copy(strSetup + QStringLiteral("/setup.ini"), elsewhere.filePath(QStringLiteral("setup.ini"))));
    SwapJob other;
    QVERIFY(!Swap::readSetup(elsewhere.path(), &other, &strWhy));
    // An empty saved value is treated as "was unset" and the variable is removed again.
    qputenv(baVar.constData(), baBefore);
    if (baBefore.isEmpty())
        qunsetenv(baVar.constData());
}

// Records new main versions and checks what happens to module entries, to a missing file, to a
// damaged file and to a file that is a link.
void TestPatchswap::versionsFile()
{
    Folder f;
    QString strWhy;
    QVERIFY2(Swap::recordMainVersion(f.strProg, QStringLiteral("1.0.2"), &strWhy), qPrintable(strWhy));
    QCOMPARE(velornVersion(f.strProg), QStringLiteral("1.0.2"));
    // The modules' versions stay as they were.
    QDomDocument doc;
    QVERIFY(doc.setContent(read(f.strProg + QStringLiteral("/dependConfig/Version.xml"))));
    const QDomElement app = doc.documentElement().firstChildElement(QStringLiteral("appver"));
    QCOMPARE(app.attribute(QStringLiteral("app_id")) + QLatin1Char('=') + app.attribute(QStringLiteral("ver")),
             QStringLiteral("1=1.0.0"));

    // A missing file is written afresh.
    QFile::remove(f.strProg + QStringLiteral("/dependConfig/Version.xml"));
    QVERIFY(Swap::recordMainVersion(f.strProg, QStringLiteral("1.0.3"), &strWhy));
    QCOMPARE(velornVersion(f.strProg), QStringLiteral("1.0.3"));
    // A damaged one is refused and kept as it is: the modules' versions in it
    // must not be lost.
    const QByteArray baDamaged = "<versions>\n    <velorn ver=\"1.0.3\"/>\n    <appver app_id=\"1\" ver=\"1.0.2\"/>\n<vers";
    put(f.strProg + QStringLiteral("/dependConfig/Version.xml"), baDamaged);
    // The reason must say "unreadable", and the damaged bytes must stay exactly as written.
    QVERIFY(!Swap::recordMainVersion(f.strProg, QStringLiteral("1.0.4"), &strWhy));
    QVERIFY2(strWhy.contains(QStringLiteral("unreadable")), qPrintable(strWhy));
    QCOMPARE(read(f.strProg + QStringLiteral("/dependConfig/Version.xml")), baDamaged);

    // Never through a link.
    const QString strFile = f.strProg + QStringLiteral("/dependConfig/Version.xml");
    const QString strOther = f.tmp.filePath(QStringLiteral("other.xml"));
    put(strOther, "not yours");
    QFile::remove(strFile);
    // The versions file is replaced by a link to a file outside the program folder; recording must
    // be refused, and the linked file keeps its content.
    QVERIFY(QFile::link(strOther, strFile));
    QVERIFY(!Swap::recordMainVersion(f.strProg, QStringLiteral("1.0.5"), &strWhy));
    QCOMPARE(read(strOther), QByteArray("not yours"));
}

// Runs the real swap process against a running program: it must end it, apply both versions in
// order, record the highest, remove the downloads and start the program again.
void TestPatchswap::replacesWaitsAndRestarts()
{
    Folder f;
    const QString strMarker = f.tmp.filePath(QStringLiteral("marker"));
    // Set on the test process, so every child started with the default environment inherits it;
    // the fake program writes to this marker file when started.
    qputenv("FAKE_PROGRAM_MARKER", strMarker.toUtf8());
    // The program still runs; it is found by its path and ended after the wait.
    QProcess running;
    // "wait" keeps the fake program running until it is ended from outside.
    running.start(f.exe(), {QStringLiteral("wait")});
    QVERIFY(running.waitForStarted());

    QProcess swap;
    swap.start(QStringLiteral(PATCHSWAP_EXE), f.args({f.ver(10001, f.strV1), f.ver(10002, f.strV2)}));
    QVERIFY(swap.waitForStarted());
    // The program can only end because the swap process ends it.
    QVERIFY(running.waitForFinished(30000));
    QVERIFY(swap.waitForFinished(30000));
    QCOMPARE(swap.exitCode(), 0);
    // data.txt comes from the later version 2, added.txt from version 1, and the recorded version
    // belongs to 10002.
    QCOMPARE(read(f.strProg + QStringLiteral("/data.txt")), QByteArray("data 2"));
    QCOMPARE(read(f.strProg + QStringLiteral("/added.txt")), QByteArray("added 1"));
    QCOMPARE(velornVersion(f.strProg), QStringLiteral("1.0.2"));
    // The applied downloads are gone; the program was started again.
    QVERIFY(!QFileInfo::exists(f.strV1));
    QVERIFY(!QFileInfo::exists(f.strV2));
    // Polled, because the restarted program writes its marker on its own after the swap process
    // has exited.
    QTRY_COMPARE(read(strMarker), QByteArray("started\n"));
}

// A version that cannot be applied must leave the whole installation as it was, even the parts
// that an earlier version had already changed.
void TestPatchswap::failedApplyLeavesTheProgram()
{
    Folder f;
    const QString strMarker = f.tmp.filePath(QStringLiteral("marker"));
    qputenv("FAKE_PROGRAM_MARKER", strMarker.toUtf8());
    // The second version ships a file where the installation has a folder.
    put(f.strV2 + QStringLiteral("/plugins"), "file");
    QDir().mkpath(f.strProg + QStringLiteral("/plugins/inside"));
    // The entry that asked for them, as the program leaves it.
    const QString strPending = f.strProg + QStringLiteral("/dependConfig/VelornLstVerInfo.xml");
    // The pending entry the program leaves behind; after the failure it must be gone.
    put(strPending, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<next_update/>\n");
    const QString strLogDir = f.tmp.filePath(QStringLiteral("log"));
    // Saved before the log is redirected to the temporary folder, so the redirect can be undone.
    const QByteArray baLogDirBefore = qgetenv("SCRIBO_DIR");
    qputenv("SCRIBO_DIR", strLogDir.toUtf8());

    QProcess swap;
    swap.start(QStringLiteral(PATCHSWAP_EXE), f.args({f.ver(10001, f.strV1), f.ver(10002, f.strV2)}));
    QVERIFY(swap.waitForFinished(30000));
    // The test expects exit code 4 for a failed apply.
    QCOMPARE(swap.exitCode(), 4);
    // Version 1 applied cleanly, yet its change to data.txt and its added.txt are undone as well.
    QCOMPARE(read(f.strProg + QStringLiteral("/data.txt")), QByteArray("old data"));
    QVERIFY(!QFileInfo::exists(f.strProg + QStringLiteral("/added.txt")));
    QCOMPARE(velornVersion(f.strProg), QStringLiteral("1.0.0"));
    // Tried once: the old program runs again and finds neither the entry nor
    // the versions, so it does not hand them over again; the log says what
    // failed and why.
    qputenv("SCRIBO_DIR", baLogDirBefore);
    QTRY_COMPARE(read(strMarker), QByteArray("started\n"));
    QVERIFY(!QFileInfo::exists(strPending));
    QVERIFY(!QFileInfo::exists(f.strV1));
    QVERIFY(!QFileInfo::exists(f.strV2));
    // Read from the redirected folder; the failure line names the highest version, the path and
    // the reason.
    const QByteArray baLog = read(strLogDir + QStringLiteral("/Patchswap.log"));
    QVERIFY2(baLog.contains("hand-over of version 1.0.2 failed") && baLog.contains("plugins")
                 && baLog.contains("not a regular file"),
             baLog.constData());

    // Refused arguments change nothing at all.
    QProcess refused;
    // A relative mainexe alone is refused; the test expects exit code 1.
    refused.start(QStringLiteral(PATCHSWAP_EXE), {QStringLiteral("mainexe:relative.exe")});
    QVERIFY(refused.waitForFinished(10000));
    QCOMPARE(refused.exitCode(), 1);
}

// Rows cross hand-over versus installer of the program with read-only versus damaged versions
// file.
void TestPatchswap::unrecordedVersionPutsTheFilesBack_data()
{
    QTest::addColumn<bool>("installer");
    // The versions file is damaged rather than read-only: it is kept as it
    // is, with every module's version in it.
    QTest::addColumn<bool>("damaged");
    QTest::newRow("hand-over") << false << false;
    QTest::newRow("installer of the program") << true << false;
    QTest::newRow("hand-over with a damaged versions file") << false << true;
    QTest::newRow("installer of the program with a damaged versions file") << true << true;
}

// Applied, but the new version cannot be recorded (Version.xml read-only,
// refused also to the superuser): the files are put back from the backup, so
// that files and record agree; the log and the exit status say the job
// failed and why; the download stays, named by an entry marked as failed,
// for the user's retry; the program is started again.
void TestPatchswap::unrecordedVersionPutsTheFilesBack()
{
    QFETCH(bool, installer);
    QFETCH(bool, damaged);
    Folder f;
    const QString strMarker = f.tmp.filePath(QStringLiteral("marker"));
    qputenv("FAKE_PROGRAM_MARKER", strMarker.toUtf8());
    const QString strVersionXml = f.strProg + QStringLiteral("/dependConfig/Version.xml");
    // Truncated so it cannot be parsed; it is kept read-write, so only the damage blocks
    // recording.
    if (damaged)
        put(strVersionXml, "<versions>\n    <velorn ver=\"1.0.0\"/>\n    <appver app_id=\"1\" ver=\"1.0.0\"/>\n</vers");
    const QByteArray baVersions = read(strVersionXml);
    // Owner may only read, so recording fails while applying files still works.
    if (!damaged)
        QVERIFY(QFile::setPermissions(strVersionXml, QFileDevice::ReadOwner));
    const QString strVelorn = f.exe();
    // Kept to prove the main executable is put back byte for byte.
    const QByteArray baOldProgram = read(strVelorn);
    QStringList args;
    QString strSelf = QStringLiteral(PATCHSWAP_EXE);
    QString strNamed;
    QString strKept;
    // The installer is a copy of the swap program with its library in a package below "0", whose
    // setup.ini sets version 1.0.1 and ships the same files as version 1.
    if (installer) {
        const QString strPkg = Patchpilot::defaultDownloadRoot(f.strProg) + QStringLiteral("/0/10001-s-5/files");
        strSelf = strPkg + QStringLiteral("/Setup.exe");
        QVERIFY(QDir().mkpath(strPkg));
        QVERIFY(QFile::copy(QStringLiteral(PATCHSWAP_EXE), strSelf));
        QVERIFY(QFile::copy(QStringLiteral(PATCHPILOT_DLL), strPkg + QStringLiteral("/Patchpilot.dll")));
        put(strPkg + QStringLiteral("/setup.ini"), "[Setup]\nAppId=0\nTarget=\nMainExe=Velorn.exe\nVersion=1.0.1\n");
        put(strPkg + QStringLiteral("/files/data.txt"), "data 1");
        put(strPkg + QStringLiteral("/files/added.txt"), "added 1");
        // The entry must name the installer by its canonical path, and the package folder must
        // stay.
        strNamed = QFileInfo(strSelf).canonicalFilePath();
        strKept = strPkg;
    } else {
        // For the hand-over, the entry must name version 1's folder, and version 2's folder must
        // stay.
        args = f.args({f.ver(10001, f.strV1), f.ver(10002, f.strV2)});
        strNamed = QFileInfo(f.strV1).canonicalFilePath();
        strKept = f.strV2;
    }
    // The entry the job came from.
    const QString strPending = f.strProg + QStringLiteral("/dependConfig/VelornLstVerInfo.xml");
    // vertype is 1 for an installer and 0 for an unpacked folder.
    put(strPending, QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<next_update>\n"
                                   "    <main_exe_path app_id=\"0\" path=\"%1\" task_type=\"1\">\n"
                                   "        <update_ver_info verintvalue=\"10001\" vertype=\"%2\" verpath=\"%3\"/>\n"
                                   "    </main_exe_path>\n</next_update>\n")
                        .arg(f.exe())
                        .arg(installer ? 1 : 0)
                        .arg(installer ? strSelf : f.strV1)
                        .toUtf8());

    QProcess swap;
    // SCRIBO_DIR is removed only from the child's environment, so its log goes to the program
    // folder's log folder.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("SCRIBO_DIR"));
    swap.setProcessEnvironment(env);
    // The installer gets no arguments; the hand-over gets the usual command line.
    swap.start(strSelf, args);
    QVERIFY(swap.waitForFinished(30000));
    // Write permission comes back at once, before any check can return early and leave the file
    // read-only.
    QFile::setPermissions(strVersionXml, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QCOMPARE(swap.exitStatus(), QProcess::NormalExit);
    // The test expects exit code 5 when the new version cannot be recorded.
    QCOMPARE(swap.exitCode(), 5);

    // Files and record agree: both as they were.
    QCOMPARE(read(strVersionXml), baVersions);
    if (!damaged)
        QCOMPARE(velornVersion(f.strProg), QStringLiteral("1.0.0"));
    QCOMPARE(read(f.strProg + QStringLiteral("/data.txt")), QByteArray("old data"));
    QVERIFY(!QFileInfo::exists(f.strProg + QStringLiteral("/added.txt")));
    QCOMPARE(read(strVelorn), baOldProgram);
    const QByteArray baLog = read(f.strProg + QStringLiteral("/log/Patchswap.log"));
    // The failure line names version 1.0.1 from the installer's setup, or 1.0.2, the highest of
    // the handed-over versions.
    const QByteArray baFailure = baLog.mid(baLog.indexOf(installer ? "installation of version 1.0.1 failed"
                                                                   : "hand-over of version 1.0.2 failed"));
    // Only the first line from the failure on is searched, so the reason must be on that same
    // line.
    QVERIFY2(baFailure.left(baFailure.indexOf('\n'))
                 .contains(damaged ? "new version not recorded: unreadable" : "new version not recorded: the destination is read-only"),
             baLog.constData());
    QVERIFY2(baFailure.left(baFailure.indexOf('\n')).contains("the installation is as it was"), baLog.constData());
    // No line may report a version as applied.
    QVERIFY2(!baLog.contains("applied; version"), baLog.constData());
    // The download stays, named by an entry that waits for the user's retry.
    QVERIFY(QFileInfo(strKept).isDir());
    QVERIFY(QFileInfo(strNamed).exists());
    const QByteArray baEntry = read(strPending);
    // The entry is rewritten with install_failed="1" and still names the download, so the user can
    // retry it.
    QVERIFY2(baEntry.contains("install_failed=\"1\"") && baEntry.contains(strNamed.toUtf8()), baEntry.constData());
    QTRY_COMPARE(read(strMarker), QByteArray("started\n"));
}

// Rows are refused hand-overs and refused installer setups; reason is text that must be on the log
// line with "refused".
void TestPatchswap::refusalStartsTheProgramAgain_data()
{
    QTest::addColumn<bool>("installer");
    QTest::addColumn<bool>("running");
    // What the entry names: "file" where an unpacked folder belongs, "missing"
    // nothing at all; for an installer the setup's "Version" and "Target".
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("reason");
    QTest::newRow("hand-over of a file") << false << false << "file" << "is not a folder";
    QTest::newRow("hand-over while the program still ends") << false << true << "file" << "is not a folder";
    QTest::newRow("hand-over of a folder that does not exist") << false << false << "missing" << "does not exist";
    // The change text is appended to setup.ini and supplies Version and Target, here a non-numeric
    // version.
    QTest::newRow("installer with an unusable setup") << true << false << "Version=latest\nTarget=" << "setup.ini names no version";
    // The program given a target folder that does not exist.
    QTest::newRow("installer of the program for a folder that does not exist")
        << true << false << "Version=1.0.1\nTarget=nosuchdir" << "runs from the program folder";
}

// A refused command line or setup ends like every other failed installation:
// logged with its true reason in the program's log, the entry that led to it
// marked as failed, and the program started again once it has ended.
void TestPatchswap::refusalStartsTheProgramAgain()
{
    QFETCH(bool, installer);
    QFETCH(bool, running);
    QFETCH(QString, change);
    QFETCH(QString, reason);
    Folder f;
    const QString strMarker = f.tmp.filePath(QStringLiteral("marker"));
    qputenv("FAKE_PROGRAM_MARKER", strMarker.toUtf8());
    // Version folder 10003 below the program's "0" download folder.
    const QString strVerDir = Patchpilot::defaultDownloadRoot(f.strProg) + QStringLiteral("/0/10003-r-1");
    // Where the main program runs it from: its temporary copy, or the package.
    const QString strSelfDir = installer ? strVerDir + QStringLiteral("/files") : f.strProg + QStringLiteral("/VelornTmpUp");
    const QString strSelf = strSelfDir + (installer ? QStringLiteral("/Setup.exe") : QStringLiteral("/Patchswap.exe"));
    QDir().mkpath(strSelfDir);
    // The swap program and its library are copied, so it runs from the place named by the data
    // comment.
    QVERIFY(QFile::copy(QStringLiteral(PATCHSWAP_EXE), strSelf));
    QVERIFY(QFile::copy(QStringLiteral(PATCHPILOT_DLL), strSelfDir + QStringLiteral("/Patchpilot.dll")));
    QStringList args;
    QString strNamed;
    if (installer) {
        // The setup gives AppId and MainExe; the row's change lines add Version and Target.
        put(strSelfDir + QStringLiteral("/setup.ini"),
            QStringLiteral("[Setup]\nAppId=0\nMainExe=Velorn.exe\n%1\n").arg(change).toUtf8());
        put(strSelfDir + QStringLiteral("/files/Velorn.exe"), "new program");
        strNamed = strSelf;
    } else {
        // For "missing", nothing is created, so the named folder does not exist.
        if (change == QLatin1String("file"))
            put(strVerDir + QStringLiteral("/files"), "not a folder");
        strNamed = strVerDir + QStringLiteral("/files");
        args = f.args({f.ver(10003, strNamed)});
    }
    const QString strPending = f.strProg + QStringLiteral("/dependConfig/VelornLstVerInfo.xml");
    put(strPending, QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<next_update>\n"
                                   "    <main_exe_path app_id=\"0\" path=\"%1\" task_type=\"1\">\n"
                                   "        <update_ver_info verintvalue=\"10003\" vertype=\"%2\" verpath=\"%3\"/>\n"
                                   "    </main_exe_path>\n</next_update>\n")
                        .arg(f.exe())
                        .arg(installer ? 1 : 0)
                        .arg(strNamed)
                        .toUtf8());
    QProcess old;
    // With the old program still running, the swap process must wait for it before starting
    // anything.
    if (running) {
        old.start(f.exe(), {QStringLiteral("wait")});
        QVERIFY(old.waitForStarted());
    }

    QProcess swap;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("SCRIBO_DIR"));
    swap.setProcessEnvironment(env);
    swap.start(strSelf, args);
    QVERIFY(swap.waitForStarted());
    const QString strLog = f.strProg + QStringLiteral("/log/Patchswap.log");
    // The refusal is logged before the wait for the old program ends, so the log is polled for up
    // to ten seconds.
    QTRY_VERIFY_WITH_TIMEOUT(read(strLog).contains("refused"), 10000);
    if (running) {
        // Not started beside the program that still runs.
        QVERIFY(!QFileInfo::exists(strMarker));
        old.kill();
        QVERIFY(old.waitForFinished());
    }
    // It may have ended while the log was watched.
    QVERIFY(swap.state() == QProcess::NotRunning || swap.waitForFinished(30000));
    QCOMPARE(swap.exitStatus(), QProcess::NormalExit);
    // A refusal ends with exit code 1, the same as a refused command line.
    QCOMPARE(swap.exitCode(), 1);
    QTRY_COMPARE(read(strMarker), QByteArray("started\n"));
    const QByteArray baLog = read(strLog);
    // Only the first line from "refused" on is checked; it must name the row's reason and must not
    // blame a folder outside the downloads.
    const QByteArray baLine = baLog.mid(baLog.indexOf("refused")).split('\n').first();
    QVERIFY2(baLine.contains(reason.toUtf8()) && !baLine.contains("outside"), baLine.constData());
    // Never handed over again by itself: the started program finds the
    // entry marked as a failed installation, which it tells and offers for
    // the user's retry.
    QVERIFY2(read(strPending).contains("install_failed=\"1\""), read(strPending).constData());
    QVERIFY(read(strPending).contains(strNamed.toUtf8()));
    // Nothing was installed: version and data are those set up by Folder.
    QCOMPARE(velornVersion(f.strProg), QStringLiteral("1.0.0"));
    QCOMPARE(read(f.strProg + QStringLiteral("/data.txt")), QByteArray("old data"));
    // Nothing installed anywhere else either.
    QVERIFY(!QFileInfo::exists(f.strProg + QStringLiteral("/nosuchdir")));
}

// Ended while it waits for the old program, the hand-over has taken nothing
// over: the entry and its downloads stay for the next start, which completes it.
void TestPatchswap::interruptedWaitKeepsTheEntry()
{
    // Kills the swap process while it waits for the old program, then runs the same hand-over
    // again after the old program has ended.
    Folder f;
    const QString strMarker = f.tmp.filePath(QStringLiteral("marker"));
    qputenv("FAKE_PROGRAM_MARKER", strMarker.toUtf8());
    const QString strLogDir = f.tmp.filePath(QStringLiteral("log"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Inserted only into the child's environment; the test process keeps its own log setting.
    env.insert(QStringLiteral("SCRIBO_DIR"), strLogDir);
    const QString strPending = f.strProg + QStringLiteral("/dependConfig/VelornLstVerInfo.xml");
    // The entry's bytes are kept, so after the kill they can be compared exactly.
    const QByteArray baEntry = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<next_update>\n"
                                              "    <main_exe_path app_id=\"0\" path=\"%1\" task_type=\"1\">\n"
                                              "        <update_ver_info verintvalue=\"10001\" vertype=\"0\" verpath=\"%2\"/>\n"
                                              "    </main_exe_path>\n</next_update>\n")
                                   .arg(f.exe(), f.strV1)
                                   .toUtf8();
    put(strPending, baEntry);
    QProcess old;
    old.start(f.exe(), {QStringLiteral("wait")});
    QVERIFY(old.waitForStarted());

    QProcess swap;
    swap.setProcessEnvironment(env);
    swap.start(QStringLiteral(PATCHSWAP_EXE), f.args({f.ver(10001, f.strV1)}));
    QVERIFY(swap.waitForStarted());
    // Once the log shows "replace app:0", the swap process has reached the wait for the old
    // program.
    QTRY_VERIFY_WITH_TIMEOUT(read(strLogDir + QStringLiteral("/Patchswap.log")).contains("replace app:0"), 10000);
    ::kill(pid_t(swap.processId()), SIGKILL);
    QVERIFY(swap.state() == QProcess::NotRunning || swap.waitForFinished());
    // The old program still runs, so the swap process never ended it.
    QCOMPARE(old.state(), QProcess::Running);
    // Entry, download and version must be exactly as before the killed run.
    QCOMPARE(read(strPending), baEntry);
    QVERIFY(QFileInfo(f.strV1).isDir());
    QCOMPARE(velornVersion(f.strProg), QStringLiteral("1.0.0"));

    // The next hand-over of the same entry, once the old program has ended.
    old.kill();
    QVERIFY(old.waitForFinished());
    QProcess again;
    again.setProcessEnvironment(env);
    // Same command line as the killed run; the old program has ended, so this run has no wait.
    again.start(QStringLiteral(PATCHSWAP_EXE), f.args({f.ver(10001, f.strV1)}));
    QVERIFY(again.waitForFinished(30000));
    QCOMPARE(again.exitCode(), 0);
    // Version 1.0.1 belongs to 10001; the entry and the download are removed once applied.
    QCOMPARE(velornVersion(f.strProg), QStringLiteral("1.0.1"));
    QVERIFY(!QFileInfo::exists(strPending));
    QVERIFY(!QFileInfo::exists(f.strV1));
    QTRY_COMPARE(read(strMarker), QByteArray("started\n"));
}

// Runs a module's installer as a real process: the files land under its target, and the program's
// own version stays.
void TestPatchswap::installerInstallsAModule()
{
    Folder f;
    const QString strPkg = Patchpilot::defaultDownloadRoot(f.strProg) + QStringLiteral("/1003/10100-c-3/files");
    QDir().mkpath(strPkg);
    // The installer is a copy of the swap program with its library, placed in a package below the
    // module's id folder 1003.
    QVERIFY(QFile::copy(QStringLiteral(PATCHSWAP_EXE), strPkg + QStringLiteral("/Setup.exe")));
    QVERIFY(QFile::copy(QStringLiteral(PATCHPILOT_DLL), strPkg + QStringLiteral("/Patchpilot.dll")));
    put(strPkg + QStringLiteral("/setup.ini"),
        "[Setup]\nAppId=1003\nTarget=module/Huddlex\nMainExe=Huddlex.exe\nVersion=1.1.0\n");
    put(strPkg + QStringLiteral("/files/Huddlex.exe"), "conference");
    // A nested file, to check that subfolders are created in the target.
    put(strPkg + QStringLiteral("/files/res/a.png"), "picture");

    QProcess setup;
    // As the program would start it: the tile's program is the module's main executable under the
    // setup's target.
    setup.setProcessEnvironment(installerEnvironment(f.strProg + QStringLiteral("/module/Huddlex/Huddlex.exe")));
    setup.start(strPkg + QStringLiteral("/Setup.exe"), QStringList());
    QVERIFY(setup.waitForFinished(30000));
    QCOMPARE(setup.exitCode(), 0);
    QCOMPARE(read(f.strProg + QStringLiteral("/module/Huddlex/Huddlex.exe")), QByteArray("conference"));
    QCOMPARE(read(f.strProg + QStringLiteral("/module/Huddlex/res/a.png")), QByteArray("picture"));
    // A module's version is the main program's to record; the program's own stays.
    QCOMPARE(velornVersion(f.strProg), QStringLiteral("1.0.0"));
}

// An installer that cannot apply its files ends as a failed hand-over does:
// the reason in the program's log, its download removed, nothing installed.
void TestPatchswap::failedInstallerCleansUp()
{
    Folder f;
    const QString strVer = Patchpilot::defaultDownloadRoot(f.strProg) + QStringLiteral("/1003/10100-d-4");
    const QString strPkg = strVer + QStringLiteral("/files");
    QDir().mkpath(strPkg);
    QVERIFY(QFile::copy(QStringLiteral(PATCHSWAP_EXE), strPkg + QStringLiteral("/Setup.exe")));
    QVERIFY(QFile::copy(QStringLiteral(PATCHPILOT_DLL), strPkg + QStringLiteral("/Patchpilot.dll")));
    put(strPkg + QStringLiteral("/setup.ini"),
        "[Setup]\nAppId=1003\nTarget=module/Huddlex\nMainExe=Huddlex.exe\nVersion=1.1.0\n");
    // A file where the installation has a folder.
    put(strPkg + QStringLiteral("/files/res"), "not a folder");
    QDir().mkpath(f.strProg + QStringLiteral("/module/Huddlex/res/inside"));
    put(f.strProg + QStringLiteral("/module/Huddlex/Huddlex.exe"), "old conference");
    QProcess setup;
    setup.setProcessEnvironment(installerEnvironment(f.strProg + QStringLiteral("/module/Huddlex/Huddlex.exe")));
    setup.start(strPkg + QStringLiteral("/Setup.exe"), QStringList());
    QVERIFY(setup.waitForFinished(30000));
    // The test expects exit code 4, the same as a failed hand-over.
    QCOMPARE(setup.exitCode(), 4);
    QCOMPARE(read(f.strProg + QStringLiteral("/module/Huddlex/Huddlex.exe")), QByteArray("old conference"));
    // The whole version folder is removed, not only its "files" subfolder.
    QVERIFY(!QFileInfo::exists(strVer));
    // installerEnvironment removed SCRIBO_DIR, so the log is in the program folder's log folder.
    const QByteArray baLog = read(f.strProg + QStringLiteral("/log/Patchswap.log"));
    QVERIFY2(baLog.contains("installation of version 1.1.0 failed") && baLog.contains("not a regular file"),
             baLog.constData());
}

// Builds a main with a core application and no GUI; the moc include is needed because the Q_OBJECT
// class is declared in this source file.
QTEST_GUILESS_MAIN(TestPatchswap)
#include "tst_patchswap.moc"
