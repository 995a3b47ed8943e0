// The update core's files in the program folder: the installed versions, the
// pending-install files, and what start-up does with a pending main-program
// download.
#include "AnotherUser.h"
#include "CPendingInstallFile.h"
#include "PatchApply.h"
#include "ProcessTable.h"
#include "SafeWrite.h"
#include "VersionRecord.h"
#include "GlobalApplication.h"
#include "Velorn.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString appDir()
{
    return QCoreApplication::applicationDirPath();
}

QString cfgFile(const QString &strName)
{
    return appDir() + QStringLiteral("/dependConfig/") + strName;
}

void put(const QString &strPath, const QByteArray &baData)
{
    QDir().mkpath(QFileInfo(strPath).absolutePath());
    QFile::remove(strPath);
    QFile f(strPath);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(baData);
}

QByteArray read(const QString &strPath)
{
    QFile f(strPath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QDomElement rootOf(const QString &strPath, QDomDocument *pDoc)
{
    QFile f(strPath);
    if (!f.open(QIODevice::ReadOnly) || !pDoc->setContent(&f))
        return QDomElement();
    return pDoc->documentElement();
}

// "app_id=ver" of every appver element, in file order.
QStringList appVers()
{
    QDomDocument doc;
    QStringList out;
    const QDomElement root = rootOf(cfgFile(QStringLiteral("Version.xml")), &doc);
    for (QDomElement el = root.firstChildElement(QStringLiteral("appver")); !el.isNull();
         el = el.nextSiblingElement(QStringLiteral("appver")))
        out << el.attribute(QStringLiteral("app_id")) + QLatin1Char('=') + el.attribute(QStringLiteral("ver"));
    return out;
}

// "app_id:task_type:[ver=path ...]" of every entry of a pending file.
QStringList pendingEntries(const QString &strFile)
{
    QDomDocument doc;
    QStringList out;
    const QDomElement root = rootOf(strFile, &doc);
    if (root.tagName() != QLatin1String("next_update"))
        return {QStringLiteral("<no next_update>")};
    for (QDomElement el = root.firstChildElement(); !el.isNull(); el = el.nextSiblingElement()) {
        QStringList vers;
        for (QDomElement v = el.firstChildElement(); !v.isNull(); v = v.nextSiblingElement())
            vers << v.attribute(QStringLiteral("verintvalue")) + QLatin1Char('/') + v.attribute(QStringLiteral("vertype"))
                        + QLatin1Char('=') + v.attribute(QStringLiteral("verpath"));
        out << el.attribute(QStringLiteral("app_id")) + QLatin1Char(':') + el.attribute(QStringLiteral("task_type"))
                   + QLatin1Char(':') + vers.join(QLatin1Char(' '));
    }
    return out;
}

QString logFile()
{
    return qEnvironmentVariable("SCRIBO_DIR", appDir() + QStringLiteral("/log")) + QStringLiteral("/Velorn.log");
}

// What the files an apply changes hold, relative to its target: "name=contents"
// in the order given, "<missing>" for those not there.
QStringList contentsOf(const QString &strTarget, const QStringList &lstNames)
{
    QStringList out;
    for (const QString &strName : lstNames)
        out << strName + QLatin1Char('=') + QString::fromUtf8(read(strTarget + QLatin1Char('/') + strName));
    return out;
}

} // namespace

class TestUpdateFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void versionWriter();
    void versionWriterLeavesWhatItCannotRead();
    void pendingEntries();
    void pendingFileStartedAfresh();
    void pendingRemoval();
    void pendingMainProgramAtStart_data();
    void pendingMainProgramAtStart();
    void pendingMainProgramStarts();
    void sweepKeepsWhatIsBeingApplied();
    void sweepNeverLeavesItsFolder();
    void sweepLeavesFoldersOthersCanWrite();
    void interruptedInstallIsFinishedOrUndoneAtStart_data();
    void interruptedInstallIsFinishedOrUndoneAtStart();
    void handOverKeepsABackupNotYetPutBack();
    void pendingInstallerThatEndedWithoutTakingOverFailed();
    void plantedPendingInstallIsNotRun_data();
    void plantedPendingInstallIsNotRun();
};

void TestUpdateFiles::init()
{
    QDir(appDir() + QStringLiteral("/dependConfig")).removeRecursively();
    QDir(appDir() + QStringLiteral("/UpDownload")).removeRecursively();
    QDir(appDir() + QStringLiteral("/VelornTmpUp")).removeRecursively();
}

void TestUpdateFiles::versionWriter()
{
    Velorn wnd;
    wnd.readLocaVerInfo();
    // No file yet: it is made, with the application's version.
    wnd.chgVerXmlFile(1003, QStringLiteral("1.0.1"));
    QCOMPARE(appVers(), QStringList{QStringLiteral("1003=1.0.1")});
    QCOMPARE(wnd.appIdLocVer().value(1003), QStringLiteral("1.0.1"));

    // The file decides: its element is updated even though this process read
    // nothing at start, and a new application is appended.
    put(cfgFile(QStringLiteral("Version.xml")),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<versions>\n    <velorn ver=\"2.3.0\"/>\n"
        "    <appver app_id=\"1\" ver=\"1.0.0\"/>\n    <appver app_id=\"1008\" ver=\"1.0.0\"/>\n</versions>\n");
    wnd.chgVerXmlFile(1, QStringLiteral("1.2.0"));
    wnd.chgVerXmlFile(1003, QStringLiteral("1.0.1"));
    QCOMPARE(appVers(), (QStringList{QStringLiteral("1=1.2.0"), QStringLiteral("1008=1.0.0"),
                                     QStringLiteral("1003=1.0.1")}));
    QVERIFY(read(cfgFile(QStringLiteral("Version.xml"))).contains("<velorn ver=\"2.3.0\"/>"));
    QVERIFY(read(cfgFile(QStringLiteral("Version.xml"))).startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));

    // Read back by the next start.
    Velorn next;
    next.readLocaVerInfo();
    QCOMPARE(next.curVelornVer(), QStringLiteral("2.3.0"));
    QCOMPARE(next.appIdLocVer().value(1), QStringLiteral("1.2.0"));
    QCOMPARE(next.appIdLocVer().value(1003), QStringLiteral("1.0.1"));

    // An empty file is started afresh; ids of 0 and below are never recorded.
    put(cfgFile(QStringLiteral("Version.xml")), "");
    next.chgVerXmlFile(0, QStringLiteral("9.9.9"));
    next.chgVerXmlFile(1, QStringLiteral("1.3.0"));
    QCOMPARE(appVers(), QStringList{QStringLiteral("1=1.3.0")});
}

void TestUpdateFiles::versionWriterLeavesWhatItCannotRead()
{
    Velorn wnd;
    wnd.readLocaVerInfo();
    const QString strBefore = wnd.appIdLocVer().value(1);
    put(cfgFile(QStringLiteral("Version.xml")), "<versions><appver app_id=\"1\" ver=\"1.0.0\"/>");
    wnd.chgVerXmlFile(1, QStringLiteral("1.1.0"));
    QCOMPARE(read(cfgFile(QStringLiteral("Version.xml"))), QByteArray("<versions><appver app_id=\"1\" ver=\"1.0.0\"/>"));
    // Nothing is taken from a file that could not be read, in memory neither.
    QCOMPARE(wnd.appIdLocVer().value(1), strBefore);

    // A link in place of the file is not followed.
    QTemporaryDir other;
    const QString strVictim = other.filePath(QStringLiteral("victim.xml"));
    put(strVictim, "<versions/>");
    QFile::remove(cfgFile(QStringLiteral("Version.xml")));
    QVERIFY(QFile::link(strVictim, cfgFile(QStringLiteral("Version.xml"))));
    QVERIFY(!wnd.chgVerXmlFile(1, QStringLiteral("1.2.0")));
    QCOMPARE(read(strVictim), QByteArray("<versions/>"));
    // Read, not written: not recorded, not known as installed either, so that
    // it is offered again rather than counted as done.
    QCOMPARE(wnd.appIdLocVer().value(1), strBefore);

    // A read-only file refuses the record, as it refuses every other writer.
    QFile::remove(cfgFile(QStringLiteral("Version.xml")));
    const QByteArray baReadOnly("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<versions>\n"
                                "    <appver app_id=\"1\" ver=\"1.0.0\"/>\n</versions>\n");
    put(cfgFile(QStringLiteral("Version.xml")), baReadOnly);
    QVERIFY(QFile::setPermissions(cfgFile(QStringLiteral("Version.xml")), QFileDevice::ReadOwner | QFileDevice::ReadUser));
    QVERIFY(!wnd.chgVerXmlFile(1, QStringLiteral("1.3.0")));
    QCOMPARE(read(cfgFile(QStringLiteral("Version.xml"))), baReadOnly);
    QCOMPARE(wnd.appIdLocVer().value(1), strBefore);
    QFile::setPermissions(cfgFile(QStringLiteral("Version.xml")), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void TestUpdateFiles::pendingEntries()
{
    const QString strSub = CPendingInstallFile::filePath(appDir(), 2);
    QCOMPARE(strSub, cfgFile(QStringLiteral("SubAppLstVerInfo.xml")));
    QCOMPARE(CPendingInstallFile::filePath(appDir(), 1), cfgFile(QStringLiteral("VelornLstVerInfo.xml")));
    QVERIFY(CPendingInstallFile::filePath(appDir(), 3).isEmpty());

    QVERIFY(CPendingInstallFile::saveEntry(appDir(), 2, 1, QStringLiteral("/p/module/Monitor/Monitor.exe"),
                                           {{10002, QStringLiteral("/d/2")}, {10001, QStringLiteral("/d/1")}}, 0));
    QVERIFY(CPendingInstallFile::saveEntry(appDir(), 2, 1003, QStringLiteral("/p/module/Huddlex/Huddlex.exe"),
                                           {{10100, QStringLiteral("/d/setup")}}, 1));
    QCOMPARE(::pendingEntries(strSub), (QStringList{QStringLiteral("1:2:10001/0=/d/1 10002/0=/d/2"),
                                                    QStringLiteral("1003:2:10100/1=/d/setup")}));
    QVERIFY(read(strSub).startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<next_update>"));

    // A second record of an application replaces the first and goes last.
    QVERIFY(CPendingInstallFile::saveEntry(appDir(), 2, 1, QStringLiteral("/p/module/Monitor/Monitor.exe"),
                                           {{10003, QStringLiteral("/d/3")}}, 0));
    QCOMPARE(::pendingEntries(strSub), (QStringList{QStringLiteral("1003:2:10100/1=/d/setup"),
                                                    QStringLiteral("1:2:10003/0=/d/3")}));

    // New-application installs are not kept.
    QVERIFY(!CPendingInstallFile::saveEntry(appDir(), 3, 7, QStringLiteral("/p/x.exe"), {{1, QStringLiteral("/d")}}, 1));
}

void TestUpdateFiles::pendingFileStartedAfresh()
{
    const QString strMain = CPendingInstallFile::filePath(appDir(), 1);
    // Shorter than 40 bytes: started afresh.
    put(strMain, "<next_update>\n</next_update>");
    QVERIFY(CPendingInstallFile::saveEntry(appDir(), 1, 0, appDir() + QStringLiteral("/Velorn.exe"),
                                           {{10001, QStringLiteral("/d/1")}}, 0));
    QCOMPARE(::pendingEntries(strMain), QStringList{QStringLiteral("0:1:10001/0=/d/1")});

    // Longer and unreadable: left alone, nothing written.
    const QByteArray baBroken = "<next_update><main_exe_path app_id=\"0\" path=\"x\"><broken";
    put(strMain, baBroken);
    QVERIFY(!CPendingInstallFile::saveEntry(appDir(), 1, 0, appDir() + QStringLiteral("/Velorn.exe"),
                                            {{10001, QStringLiteral("/d/1")}}, 0));
    QCOMPARE(read(strMain), baBroken);
}

void TestUpdateFiles::pendingRemoval()
{
    const QString strSub = CPendingInstallFile::filePath(appDir(), 2);
    put(strSub, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<next_update>\n"
                "    <main_exe_path app_id=\"1\" path=\"/a\" task_type=\"2\"/>\n"
                "    <main_exe_path app_id=\"1003\" path=\"/b\" task_type=\"2\"/>\n"
                "    <main_exe_path app_id=\"1\" path=\"/c\" task_type=\"2\"/>\n</next_update>\n");
    QVERIFY(CPendingInstallFile::removeSubAppEntry(appDir(), 1));
    QCOMPARE(::pendingEntries(strSub), (QStringList{QStringLiteral("1003:2:"), QStringLiteral("1:2:")}));
    QVERIFY(read(strSub).contains("path=\"/c\""));
}

void TestUpdateFiles::pendingMainProgramAtStart_data()
{
    QTest::addColumn<QString>("exe");         // path of the entry; "own" is this program
    QTest::addColumn<QString>("folder");      // where the version lies; "download" below the root
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("verType");
    QTest::addColumn<bool>("failedBefore");   // marked as an installation that failed
    QTest::addColumn<bool>("fileKept");
    QTest::addColumn<QString>("why");         // what the log says of the entry, if anything
    QTest::addColumn<bool>("markedFailed");   // the entry marked as a failed installation afterwards
    QTest::newRow("another program") << "/tmp/elsewhere/Velorn.exe" << "download" << 10001 << 0 << false << true
                                     << "does not belong to this program folder" << false;
    QTest::newRow("folder outside the downloads") << "own" << "outside" << 10001 << 0 << false << true
                                                  << "version 10001 lies outside the downloads" << false;
    QTest::newRow("relative folder") << "own" << "relative" << 10001 << 0 << false << true
                                     << "version 10001 names no full path" << false;
    QTest::newRow("folder that does not exist") << "own" << "missing" << 10001 << 0 << false << true
                                                << "version 10001 does not exist in the downloads" << false;
    QTest::newRow("not newer than installed") << "own" << "download" << 10000 << 0 << false << false << "" << false;
    QTest::newRow("installed, its folder gone") << "own" << "gone" << 10000 << 0 << false << false
                                                << "version 10000 does not exist in the downloads" << false;
    QTest::newRow("full package without installer") << "own" << "download" << 10001 << 1 << false << true
                                                    << "version 10001 does not exist in the downloads" << false;
    QTest::newRow("hand-over cannot start") << "own" << "download" << 10001 << 0 << false << true << "" << true;
    // Handed over once and failed with everything put back: kept for the
    // user's retry, never handed over again by itself.
    QTest::newRow("failed before") << "own" << "download" << 10001 << 0 << true << true
                                   << "offered for a retry" << true;
}

void TestUpdateFiles::pendingMainProgramAtStart()
{
    QFETCH(QString, exe);
    QFETCH(QString, folder);
    QFETCH(int, version);
    QFETCH(int, verType);
    QFETCH(bool, failedBefore);
    QFETCH(bool, fileKept);
    QFETCH(QString, why);
    QFETCH(bool, markedFailed);
    put(cfgFile(QStringLiteral("Version.xml")), "<versions><velorn ver=\"1.0.0\"/></versions>\n");
    QTemporaryDir outside;
    QString strFolder = appDir() + QStringLiteral("/UpDownload/0/10001-x-1/files");
    if (folder == QLatin1String("outside"))
        strFolder = outside.path();
    else if (folder == QLatin1String("relative"))
        strFolder = QStringLiteral("UpDownload/0/10001-x-1/files");
    else if (folder == QLatin1String("gone"))
        strFolder = appDir() + QStringLiteral("/UpDownload/0/10000-gone-1/files");
    else if (folder == QLatin1String("missing"))
        strFolder = appDir() + QStringLiteral("/UpDownload/0/10001-missing-1/files");
    QDir().mkpath(appDir() + QStringLiteral("/UpDownload/0/10001-x-1/files"));
    const QString strExe = exe == QLatin1String("own") ? appDir() + QStringLiteral("/Velorn.exe") : exe;
    const QString strEntry = verType == 1 ? strFolder + QStringLiteral("/Setup.exe") : strFolder;
    QVERIFY(CPendingInstallFile::saveEntry(appDir(), 1, 0, strExe, {{version, strEntry}}, verType, nullptr,
                                           failedBefore));
    const QString strLog = qEnvironmentVariable("SCRIBO_DIR", appDir() + QStringLiteral("/log")) + QStringLiteral("/Velorn.log");
    const int nLogBefore = read(strLog).size();

    Velorn wnd;
    wnd.readLocaVerInfo();
    wnd.setRepInstWaitMs(0);
    // Nothing is started in any of these cases, so sign-in follows.
    QCOMPARE(wnd.CheckIfNeedToInsatll(1), 0);
    QCOMPARE(QFileInfo::exists(CPendingInstallFile::filePath(appDir(), 1)), fileKept);
    QVERIFY(!QFileInfo::exists(appDir() + QStringLiteral("/VelornTmpUp/Patchswap.exe")));
    // A hand-over that did not start is a failed installation: told and
    // offered for a retry, not tried again by itself at every start.
    QCOMPARE(read(CPendingInstallFile::filePath(appDir(), 1)).contains("install_failed=\"1\""), markedFailed);
    // The entry's true reason, and no other.
    const QByteArray baLog = read(strLog).mid(nLogBefore);
    if (!why.isEmpty())
        QVERIFY2(baLog.contains(why.toUtf8()), baLog.constData());
    for (const char *pszOther : {"lies outside", "does not belong", "does not exist", "no full path"}) {
        if (!why.contains(QLatin1String(pszOther)))
            QVERIFY2(!baLog.contains(pszOther), baLog.constData());
    }
    QFile::remove(CPendingInstallFile::filePath(appDir(), 1));
}

void TestUpdateFiles::pendingMainProgramStarts()
{
    // Programs that note how they were started, in place of the
    // self-replacement program and of two installers.
    const QString strNotes = appDir() + QStringLiteral("/started.txt");
    const QByteArray baNote = "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> " + strNotes.toUtf8() + "; done\n";
    auto program = [&](const QString &strPath, const QByteArray &baScript) {
        put(strPath, baScript);
        QFile::setPermissions(strPath, QFile::permissions(strPath) | QFileDevice::ExeOwner);
    };
    program(appDir() + QStringLiteral("/Patchswap/Patchswap.exe"), baNote);
    put(appDir() + QStringLiteral("/Patchpilot.dll"), "library");
    put(cfgFile(QStringLiteral("Version.xml")), "<versions><velorn ver=\"1.1.0\"/></versions>\n");
    const QString strRoot = appDir() + QStringLiteral("/UpDownload/0/");
    QMap<int, QString> mapDirs;
    for (int nVer : {10400, 10200, 10300}) {
        mapDirs.insert(nVer, strRoot + QString::number(nVer) + QStringLiteral("-x-1/files"));
        QDir().mkpath(mapDirs.value(nVer));
    }
    QVERIFY(CPendingInstallFile::saveEntry(appDir(), 1, 0, appDir() + QStringLiteral("/Velorn.exe"), mapDirs, 0));
    // Left over by an interrupted download or hand-over: named by no entry.
    const QString strLeftOver = strRoot + QStringLiteral("10100-left-1/files");
    QDir().mkpath(strLeftOver);
    // A module's download waiting for its next start, and an installation's backup.
    const QString strModuleDownload = appDir() + QStringLiteral("/UpDownload/1/10002-m-1/files");
    QDir().mkpath(strModuleDownload);
    QVERIFY(CPendingInstallFile::saveEntry(appDir(), 2, 1, appDir() + QStringLiteral("/module/Monitor/Monitor.exe"),
                                           {{10002, strModuleDownload}}, 0));
    QDir().mkpath(strRoot + QStringLiteral("backup-1/files"));

    // Three incremental versions go to the self-replacement program, oldest
    // first, naming no further program of its own.
    QFile::remove(strNotes);
    {
        Velorn wnd;
        wnd.readLocaVerInfo();
        wnd.setRepInstWaitMs(0);
        QCOMPARE(wnd.CheckIfNeedToInsatll(1), 1);
    }
    // The entry is the self-replacement program's to remove once the job is
    // its own for good: ended before, it is handed over again at the next
    // start, with its downloads. What no entry names is gone.
    QVERIFY(QFileInfo::exists(CPendingInstallFile::filePath(appDir(), 1)));
    for (const QString &strDir : qAsConst(mapDirs))
        QVERIFY(QFileInfo(strDir).isDir());
    QVERIFY(!QFileInfo::exists(QFileInfo(strLeftOver).absolutePath()));
    QVERIFY(QFileInfo(strModuleDownload).isDir());
    QVERIFY(QFileInfo(strRoot + QStringLiteral("backup-1/files")).isDir());
    QTRY_COMPARE(QString::fromUtf8(read(strNotes)).split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), 8);
    QCOMPARE(QString::fromUtf8(read(strNotes)).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             (QStringList{QStringLiteral("mainexe:") + appDir() + QStringLiteral("/Velorn.exe"),
                          QStringLiteral("subexeNms:"), QStringLiteral("allVerNums:3"), QStringLiteral("uptsktype:1"),
                          QStringLiteral("appid:0"), QStringLiteral("version:10200decpDir:") + mapDirs.value(10200),
                          QStringLiteral("version:10300decpDir:") + mapDirs.value(10300),
                          QStringLiteral("version:10400decpDir:") + mapDirs.value(10400)}));

    // Full packages: the installer of the oldest recorded version starts.
    QFile::remove(strNotes);
    const QMap<int, QString> mapSetups{{10201, strRoot + QStringLiteral("a/files/Setup.exe")},
                                       {10202, strRoot + QStringLiteral("b/files/Setup.exe")}};
    program(mapSetups.value(10201), "#!/bin/sh\necho a >> " + strNotes.toUtf8() + "\n");
    program(mapSetups.value(10202), "#!/bin/sh\necho b >> " + strNotes.toUtf8() + "\n");
    QVERIFY(CPendingInstallFile::saveEntry(appDir(), 1, 0, appDir() + QStringLiteral("/Velorn.exe"), mapSetups, 1));
    {
        Velorn wnd;
        wnd.readLocaVerInfo();
        QCOMPARE(wnd.CheckIfNeedToInsatll(1), 1);
    }
    QVERIFY(QFileInfo::exists(CPendingInstallFile::filePath(appDir(), 1)));
    QTRY_COMPARE(read(strNotes), QByteArray("a\n"));

    QDir(appDir() + QStringLiteral("/Patchswap")).removeRecursively();
    QDir(appDir() + QStringLiteral("/VelornTmpUp")).removeRecursively();
    QDir(appDir() + QStringLiteral("/UpDownload")).removeRecursively();
    QFile::remove(appDir() + QStringLiteral("/Patchpilot.dll"));
    QFile::remove(CPendingInstallFile::filePath(appDir(), 1));
    QFile::remove(CPendingInstallFile::filePath(appDir(), 2));
    QFile::remove(strNotes);
}

// The start-up sweep removes downloads no pending entry names. A
// self-replacement program of this folder that applies one has released its
// entry (or there was none: a hand-over while the program ran): it holds the
// download, and a program started meanwhile leaves it alone; once it has
// ended, the sweep removes the download as before.
void TestUpdateFiles::sweepKeepsWhatIsBeingApplied()
{
    put(cfgFile(QStringLiteral("Version.xml")), "<versions><velorn ver=\"1.0.0\"/></versions>\n");
    QFile::remove(CPendingInstallFile::filePath(appDir(), 1));
    // The old program, still running, keeps the self-replacement program
    // waiting with its versions checked and held.
    const QString strProgram = appDir() + QStringLiteral("/Velorn.exe");
    QFile::remove(strProgram);
    QVERIFY(QFile::copy(QStringLiteral(FAKE_PROGRAM), strProgram));
    QProcess old;
    old.start(strProgram, {QStringLiteral("wait")});
    QVERIFY(old.waitForStarted());
    const QString strVer = appDir() + QStringLiteral("/UpDownload/0/10009-apply-1");
    put(strVer + QStringLiteral("/files/applied.txt"), "1.0.9");
    QTemporaryDir logs;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SCRIBO_DIR"), logs.path());
    QProcess swap;
    swap.setProcessEnvironment(env);
    swap.start(QStringLiteral(PATCHSWAP_EXE),
               {QStringLiteral("mainexe:") + strProgram, QStringLiteral("subexeNms:"), QStringLiteral("allVerNums:1"),
                QStringLiteral("uptsktype:1"), QStringLiteral("appid:0"),
                QStringLiteral("version:10009decpDir:") + strVer + QStringLiteral("/files")});
    QVERIFY(swap.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(read(logs.filePath(QStringLiteral("Patchswap.log"))).contains("replace app:0"), 10000);

    {
        Velorn wnd;
        wnd.readLocaVerInfo();
        QCOMPARE(wnd.CheckIfNeedToInsatll(1), 0);
    }
    QVERIFY(QFileInfo(strVer + QStringLiteral("/files/applied.txt")).isFile());
    QCOMPARE(swap.state(), QProcess::Running);

    // Ended before it took anything over: the download is nobody's now.
    ::kill(pid_t(swap.processId()), SIGKILL);
    QVERIFY(swap.waitForFinished());
    old.kill();
    QVERIFY(old.waitForFinished());
    QVERIFY(!QFileInfo::exists(appDir() + QStringLiteral("/applied.txt")));
    {
        Velorn wnd;
        wnd.readLocaVerInfo();
        QCOMPARE(wnd.CheckIfNeedToInsatll(1), 0);
    }
    QVERIFY(!QFileInfo::exists(strVer));
    QFile::remove(strProgram);
    QDir(appDir() + QStringLiteral("/UpDownload")).removeRecursively();
}

// Someone who can rename inside a download no pending entry names swaps its
// folders with links to a folder outside, as fast as it goes, while the
// start-up sweep removes it: the folder outside keeps every file, and the
// download is gone all the same.
void TestUpdateFiles::sweepNeverLeavesItsFolder()
{
    put(cfgFile(QStringLiteral("Version.xml")), "<versions><velorn ver=\"1.0.0\"/></versions>\n");
    QFile::remove(CPendingInstallFile::filePath(appDir(), 1));
    QFile::remove(CPendingInstallFile::filePath(appDir(), 2));
    QTemporaryDir outsideDir;
    const QString strOutside = outsideDir.filePath(QStringLiteral("precious"));
    constexpr int kFiles = 20;
    for (int i = 0; i < kFiles; ++i)
        put(strOutside + QStringLiteral("/f%1.txt").arg(i), "precious");
    const QString strRoot = appDir() + QStringLiteral("/UpDownload");
    const QString strVer = strRoot + QStringLiteral("/5/777");
    constexpr int kPairs = 200;
    QList<QPair<QByteArray, QByteArray>> lstPairs;
    for (int i = 0; i < kPairs; ++i) {
        for (int j = 0; j < 4; ++j)
            put(strVer + QStringLiteral("/d%1/f%2.txt").arg(i).arg(j), "download");
        const QString strLink = strVer + QStringLiteral("/l%1").arg(i);
        QVERIFY(QFile::link(strOutside, strLink));
        lstPairs << qMakePair(QFile::encodeName(strVer + QStringLiteral("/d%1").arg(i)), QFile::encodeName(strLink));
    }
    for (const QString &strDir : {strRoot, strRoot + QStringLiteral("/5"), strVer})
        QVERIFY(::chmod(QFile::encodeName(strDir).constData(), 0755) == 0);

    std::atomic<bool> bStop{false};
    std::atomic<int> nSwaps{0};
    std::thread swapper([&]() {
        while (!bStop) {
            for (const auto &pair : qAsConst(lstPairs)) {
                if (::renameat2(AT_FDCWD, pair.first.constData(), AT_FDCWD, pair.second.constData(), RENAME_EXCHANGE)
                    == 0)
                    ++nSwaps;
            }
        }
    });
    QTRY_VERIFY(nSwaps > kPairs);
    const int nLogBefore = read(logFile()).size();
    {
        Velorn wnd;
        wnd.readLocaVerInfo();
        QCOMPARE(wnd.CheckIfNeedToInsatll(1), 0);
    }
    bStop = true;
    swapper.join();
    const QByteArray baLog = read(logFile()).mid(nLogBefore);
    for (int i = 0; i < kFiles; ++i)
        QVERIFY2(read(strOutside + QStringLiteral("/f%1.txt").arg(i)) == "precious",
                 qPrintable(QStringLiteral("f%1.txt lost after %2 swaps").arg(i).arg(int(nSwaps))));
    QVERIFY2(!QFileInfo::exists(strVer), baLog.constData());
    QVERIFY2(baLog.contains("download no pending entry names removed"), baLog.constData());
}

// The downloads' folders open to others are not swept at all: the log says
// why and the unnamed download stays as it is.
void TestUpdateFiles::sweepLeavesFoldersOthersCanWrite()
{
    put(cfgFile(QStringLiteral("Version.xml")), "<versions><velorn ver=\"1.0.0\"/></versions>\n");
    QFile::remove(CPendingInstallFile::filePath(appDir(), 1));
    QFile::remove(CPendingInstallFile::filePath(appDir(), 2));
    const QString strRoot = appDir() + QStringLiteral("/UpDownload");
    const QString strVer = strRoot + QStringLiteral("/5/778");
    put(strVer + QStringLiteral("/files/a.txt"), "download");
    for (const QString &strDir : {strRoot, strRoot + QStringLiteral("/5")}) {
        QVERIFY(::chmod(QFile::encodeName(strRoot).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(strRoot + QStringLiteral("/5")).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(strDir).constData(), 0757) == 0);
        const int nLogBefore = read(logFile()).size();
        {
            Velorn wnd;
            wnd.readLocaVerInfo();
            QCOMPARE(wnd.CheckIfNeedToInsatll(1), 0);
        }
        const QByteArray baLog = read(logFile()).mid(nLogBefore);
        QVERIFY2(baLog.contains("left-over downloads not swept") && baLog.contains("can be written by others"),
                 baLog.constData());
        QVERIFY(QFileInfo(strVer + QStringLiteral("/files/a.txt")).isFile());
    }
    QVERIFY(::chmod(QFile::encodeName(strRoot + QStringLiteral("/5")).constData(), 0755) == 0);
}

void TestUpdateFiles::interruptedInstallIsFinishedOrUndoneAtStart_data()
{
    // "swap": the self-replacement program applying the main program's
    // version; "library": the update library installing a module's.
    QTest::addColumn<QString>("who");
    QTest::addColumn<QString>("step");          // where the process is ended
    QTest::addColumn<bool>("recordRefused");    // the versions file is read-only: the apply is being undone
    QTest::addColumn<bool>("finished");         // the next start finishes it (else it undoes it)
    for (const char *pszWho : {"swap", "library"}) {
        QTest::addRow("%s between the first and second file", pszWho) << pszWho << "file:1" << false << false;
        QTest::addRow("%s after the second file", pszWho) << pszWho << "file:2" << false << false;
        QTest::addRow("%s before the record", pszWho) << pszWho << "commit" << false << false;
        QTest::addRow("%s after the record", pszWho) << pszWho << "recorded" << false << true;
        QTest::addRow("%s during the undo", pszWho) << pszWho << "undo:2" << true << false;
    }
}

// An apply ended part of the way (a crash, a kill, a power cut): the next
// start of the program finishes it when its version had been recorded, else
// puts every file back from the backup; files and record agree, and the log
// says which.
void TestUpdateFiles::interruptedInstallIsFinishedOrUndoneAtStart()
{
    QFETCH(QString, who);
    QFETCH(QString, step);
    QFETCH(bool, recordRefused);
    QFETCH(bool, finished);
    const bool bSwap = who == QLatin1String("swap");
    const QString strVersionXml = cfgFile(QStringLiteral("Version.xml"));
    put(strVersionXml, "<versions>\n    <velorn ver=\"1.0.0\"/>\n    <appver app_id=\"1\" ver=\"1.0.0\"/>\n</versions>\n");
    put(appDir() + QStringLiteral("/Velorn.exe"), read(QStringLiteral(FAKE_PROGRAM)));
    QFile::setPermissions(appDir() + QStringLiteral("/Velorn.exe"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString strTarget = bSwap ? appDir() : appDir() + QStringLiteral("/module/Monitor");
    const int nAppId = bSwap ? 0 : 1;
    put(strTarget + QStringLiteral("/b.txt"), "old b");
    put(strTarget + QStringLiteral("/data.txt"), "old data");
    if (!bSwap)
        put(strTarget + QStringLiteral("/Monitor.exe"), "old monitor");
    const QString strVer = appDir() + QStringLiteral("/UpDownload/%1/10001-k-1/files").arg(nAppId);
    put(strVer + QStringLiteral("/b.txt"), "new b");
    put(strVer + QStringLiteral("/data.txt"), "new data");
    put(strVer + QStringLiteral("/lib/new.so"), "new library");
    const QStringList lstNames{QStringLiteral("b.txt"), QStringLiteral("data.txt"), QStringLiteral("lib/new.so")};
    const QStringList lstOld{QStringLiteral("b.txt=old b"), QStringLiteral("data.txt=old data"),
                             QStringLiteral("lib/new.so=<missing>")};
    const QStringList lstNew{QStringLiteral("b.txt=new b"), QStringLiteral("data.txt=new data"),
                             QStringLiteral("lib/new.so=new library")};
    if (recordRefused)
        QVERIFY(QFile::setPermissions(strVersionXml, QFileDevice::ReadOwner));
    const QByteArray baVersionsBefore = read(strVersionXml);

    const QString strTmpUp = appDir() + QStringLiteral("/VelornTmpUp");
    if (bSwap)
        QVERIFY(SafeMakeFolder(strTmpUp));
    // Run with a desktop's umask that leaves new folders open to the user's
    // group: the backup the installation makes for itself is closed to
    // others all the same, so the next start can trust it.
    struct Umask
    {
        mode_t old = ::umask(002);
        ~Umask() { ::umask(old); }
    } umaskOfADesktop;
    QProcess apply;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELORN_TEST_APPLY_KILL_AT"), step);
    apply.setProcessEnvironment(env);
    if (bSwap) {
        // Run as the program hands over: from a copy in VelornTmpUp.
        QVERIFY(QFile::copy(QStringLiteral(PATCHSWAP_EXE), strTmpUp + QStringLiteral("/Patchswap.exe")));
        QVERIFY(QFile::copy(QStringLiteral(PATCHPILOT_DLL), strTmpUp + QStringLiteral("/Patchpilot.dll")));
        apply.start(strTmpUp + QStringLiteral("/Patchswap.exe"),
                    {QStringLiteral("mainexe:") + appDir() + QStringLiteral("/Velorn.exe"), QStringLiteral("subexeNms:"),
                     QStringLiteral("allVerNums:1"), QStringLiteral("uptsktype:1"), QStringLiteral("appid:0"),
                     QStringLiteral("version:10001decpDir:") + strVer});
    } else {
        apply.start(QStringLiteral(APPLY_RUNNER),
                    {appDir(), QStringLiteral("1"), strTarget + QStringLiteral("/Monitor.exe"), QStringLiteral("10001=") + strVer});
    }
    QVERIFY(apply.waitForFinished(60000));
    // Ended at that step, part of the way.
    QCOMPARE(apply.exitStatus(), QProcess::CrashExit);
    if (step.startsWith(QLatin1String("file")) || step == QLatin1String("undo:2")) {
        const QStringList lstNow = contentsOf(strTarget, lstNames);
        QVERIFY2(lstNow != lstOld && lstNow != lstNew, qPrintable(lstNow.join(QLatin1Char(' '))));
    }
    QFile::setPermissions(strVersionXml, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (finished)
        QCOMPARE(VersionRecord::read(appDir(), nAppId), QStringLiteral("1.0.1"));
    else
        QCOMPARE(read(strVersionXml), baVersionsBefore);

    // The next start, before anything else.
    const int nLogBefore = read(logFile()).size();
    {
        Velorn wnd;
        wnd.recoverInterruptedInstalls();
        wnd.readLocaVerInfo();
        QCOMPARE(bSwap ? wnd.curVelornVer() : wnd.appIdLocVer().value(1),
                 finished ? QStringLiteral("1.0.1") : QStringLiteral("1.0.0"));
    }
    QCOMPARE(contentsOf(strTarget, lstNames), finished ? lstNew : lstOld);
    QCOMPARE(VersionRecord::read(appDir(), bSwap ? 1 : 0), QStringLiteral("1.0.0"));
    if (!bSwap)
        QCOMPARE(read(strTarget + QStringLiteral("/Monitor.exe")), QByteArray("old monitor"));
    QCOMPARE(QFileInfo::exists(strTarget + QStringLiteral("/lib")), finished);
    const QString strBackups = bSwap ? strTmpUp : appDir() + QStringLiteral("/UpDownload/1");
    QVERIFY(!PatchApply::hasJournal(strBackups));
    QCOMPARE(QDir(strBackups).entryList({QStringLiteral("backup-*")}, QDir::AllEntries | QDir::Hidden), QStringList());
    const QByteArray baLog = read(logFile()).mid(nLogBefore);
    QVERIFY2(baLog.contains(finished ? "had been recorded: finished" : "undone from its backup"), baLog.constData());

    QDir(strTmpUp).removeRecursively();
    QDir(appDir() + QStringLiteral("/module")).removeRecursively();
    QDir(appDir() + QStringLiteral("/lib")).removeRecursively();
    for (const QString &strName : {QStringLiteral("b.txt"), QStringLiteral("data.txt"), QStringLiteral("Velorn.exe")})
        QFile::remove(appDir() + QLatin1Char('/') + strName);
}

// A backup whose apply could not be finished or undone (here its journal is
// open to others, so it is not acted on) is all that can still undo it: the
// next hand-over does not clear VelornTmpUp over it, it is refused.
void TestUpdateFiles::handOverKeepsABackupNotYetPutBack()
{
    put(cfgFile(QStringLiteral("Version.xml")), "<versions><velorn ver=\"1.0.0\"/></versions>\n");
    put(appDir() + QStringLiteral("/Patchswap/Patchswap.exe"), "#!/bin/sh\n");
    QFile::setPermissions(appDir() + QStringLiteral("/Patchswap/Patchswap.exe"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    put(appDir() + QStringLiteral("/Patchpilot.dll"), "library");
    const QString strVer = appDir() + QStringLiteral("/UpDownload/0/10001-h-1/files");
    QDir().mkpath(strVer);
    QVERIFY(CPendingInstallFile::saveEntry(appDir(), 1, 0, appDir() + QStringLiteral("/Velorn.exe"), {{10001, strVer}}, 0));
    const QString strBackup = appDir() + QStringLiteral("/VelornTmpUp/backup-1");
    put(strBackup + QStringLiteral("/data.txt"), "old data");
    put(strBackup + QStringLiteral(".journal"), "target " + appDir().toUtf8() + "\nreplace data.txt\n");
    QVERIFY(QFile::setPermissions(strBackup + QStringLiteral(".journal"), QFile::permissions(strBackup + QStringLiteral(".journal"))
                                                                           | QFileDevice::WriteOther));
    const int nLogBefore = read(logFile()).size();
    {
        Velorn wnd;
        wnd.recoverInterruptedInstalls();
        wnd.readLocaVerInfo();
        wnd.setRepInstWaitMs(0);
        QCOMPARE(wnd.CheckIfNeedToInsatll(1), 0);
    }
    const QByteArray baLog = read(logFile()).mid(nLogBefore);
    QVERIFY2(baLog.contains("left alone") && baLog.contains("hand-over refused: an earlier installation"),
             baLog.constData());
    QCOMPARE(read(strBackup + QStringLiteral("/data.txt")), QByteArray("old data"));
    QVERIFY(QFileInfo::exists(strBackup + QStringLiteral(".journal")));
    QDir(appDir() + QStringLiteral("/VelornTmpUp")).removeRecursively();
    QDir(appDir() + QStringLiteral("/Patchswap")).removeRecursively();
    QFile::remove(appDir() + QStringLiteral("/Patchpilot.dll"));
    QFile::remove(CPendingInstallFile::filePath(appDir(), 1));
}

// A pending installer of the program that ends without taking its entry over
// (it crashed, its loader failed, it was killed) never locks the user out:
// the next start finds it ended, marks the entry as failed and goes on to
// sign-in with the download offered for a retry; later starts do not start
// it again either.
void TestUpdateFiles::pendingInstallerThatEndedWithoutTakingOverFailed()
{
    put(cfgFile(QStringLiteral("Version.xml")), "<versions><velorn ver=\"1.0.0\"/></versions>\n");
    const QString strNotes = appDir() + QStringLiteral("/installer-runs.txt");
    QFile::remove(strNotes);
    const QString strSetup = appDir() + QStringLiteral("/UpDownload/0/10001-d-1/files/Setup.exe");
    // Notes its run, waits to be let go, and dies as a crash would.
    const QString strGo = appDir() + QStringLiteral("/installer-go");
    QFile::remove(strGo);
    put(strSetup, "#!/bin/sh\necho run >> " + strNotes.toUtf8() + "\nwhile [ ! -e " + strGo.toUtf8()
                      + " ]; do sleep 0.1; done\nkill -9 $$\n");
    QFile::setPermissions(strSetup, QFile::permissions(strSetup) | QFileDevice::ExeOwner);
    QVERIFY(CPendingInstallFile::saveEntry(appDir(), 1, 0, appDir() + QStringLiteral("/Velorn.exe"), {{10001, strSetup}}, 1));
    const int nLogBefore = read(logFile()).size();
    {
        Velorn wnd;
        wnd.readLocaVerInfo();
        QCOMPARE(wnd.CheckIfNeedToInsatll(1), 1);
    }
    QTRY_COMPARE(read(strNotes), QByteArray("run\n"));
    // While it runs, a start neither starts it again nor takes it for failed.
    {
        Velorn wnd;
        wnd.readLocaVerInfo();
        QCOMPARE(wnd.CheckIfNeedToInsatll(1), 0);
    }
    QVERIFY(!read(CPendingInstallFile::filePath(appDir(), 1)).contains("install_failed"));
    const qint64 nPid = QString::fromUtf8(read(CPendingInstallFile::filePath(appDir(), 1)))
                            .section(QStringLiteral("installer_pid=\""), 1)
                            .section(QLatin1Char('"'), 0, 0)
                            .toLongLong();
    QVERIFY(nPid > 0);
    ProcessEntry ended;
    put(strGo, "go");
    // Ended; whether its parent has reaped it yet does not matter.
    QTRY_VERIFY(!ProcessTable::read(nPid, &ended) || ended.hasEnded());
    for (int nStart = 0; nStart < 2; ++nStart) {
        Velorn wnd;
        wnd.readLocaVerInfo();
        QCOMPARE(wnd.CheckIfNeedToInsatll(1), 0);
    }
    QCOMPARE(read(strNotes), QByteArray("run\n"));
    QVERIFY(read(CPendingInstallFile::filePath(appDir(), 1)).contains("install_failed=\"1\""));
    QVERIFY(QFileInfo(strSetup).isFile());
    const QByteArray baLog = read(logFile()).mid(nLogBefore);
    QVERIFY2(baLog.contains("ended without taking its entry over: it failed") && baLog.contains("offered for a retry"),
             baLog.constData());
    QFile::remove(strNotes);
    QFile::remove(strGo);
    QFile::remove(CPendingInstallFile::filePath(appDir(), 1));
}

void TestUpdateFiles::plantedPendingInstallIsNotRun_data()
{
    // What another user of the group put there: the entry, the download.
    QTest::addColumn<bool>("entryTheirs");
    QTest::addColumn<bool>("downloadTheirs");
    QTest::addColumn<QString>("why");
    QTest::newRow("their entry and installer") << true << true << "pending-install file not used";
    QTest::newRow("our entry, their installer") << false << true << "could have been placed by another user";
    QTest::newRow("our entry, an installer in a folder open to the group") << false << false
                                                                          << "can be written by others";
}

// The program folder is root's (0755) but dependConfig/ and UpDownload/ are
// open to a group: a member's pending entry for a full installer, or an
// installer placed in the downloads, is never run by root's program; the log
// says why.
void TestUpdateFiles::plantedPendingInstallIsNotRun()
{
    QFETCH(bool, entryTheirs);
    QFETCH(bool, downloadTheirs);
    QFETCH(QString, why);
    if (::geteuid() != 0)
        QSKIP("only root can give files to another user");
    put(cfgFile(QStringLiteral("Version.xml")), "<versions><velorn ver=\"1.0.0\"/></versions>\n");
    const QString strRoot = appDir() + QStringLiteral("/UpDownload");
    const QString strSetup = strRoot + QStringLiteral("/0/90909/files/Setup.exe");
    const QString strRan = appDir() + QStringLiteral("/planted-ran.txt");
    QFile::remove(strRan);
    put(strSetup, "#!/bin/sh\nid -u > " + strRan.toUtf8() + "\n");
    QVERIFY(CPendingInstallFile::saveEntry(appDir(), 1, 0, appDir() + QStringLiteral("/Velorn.exe"), {{90909, strSetup}}, 1));
    const auto giveAway = [](const QString &strPath, bool bTheirs, mode_t mode) {
        QVERIFY(::chown(QFile::encodeName(strPath).constData(), bTheirs ? AnotherUser::kUid : 0, AnotherUser::kGid) == 0);
        QVERIFY(::chmod(QFile::encodeName(strPath).constData(), mode) == 0);
    };
    // A group member can write the entry only where dependConfig/ is open to the group.
    giveAway(appDir() + QStringLiteral("/dependConfig"), false, entryTheirs ? 0775 : 0755);
    giveAway(CPendingInstallFile::filePath(appDir(), 1), entryTheirs, entryTheirs ? 0664 : 0644);
    for (const QString &strDir : {strRoot, strRoot + QStringLiteral("/0")})
        giveAway(strDir, false, 0775);
    for (const QString &strPath : {strRoot + QStringLiteral("/0/90909"), strRoot + QStringLiteral("/0/90909/files"), strSetup})
        giveAway(strPath, downloadTheirs, 0755);
    if (entryTheirs && downloadTheirs) {
        // Planted as the issue found it: by the group member itself, into
        // the folders open to the group.
        const QByteArray baEntry = read(CPendingInstallFile::filePath(appDir(), 1));
        QVERIFY(QFile::remove(CPendingInstallFile::filePath(appDir(), 1)));
        QVERIFY(QDir(strRoot + QStringLiteral("/0/90909")).removeRecursively());
        QTemporaryFile entry(QDir::tempPath() + QStringLiteral("/planted-XXXXXX.xml"));
        QVERIFY(entry.open());
        entry.write(baEntry);
        entry.close();
        QVERIFY(entry.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        const QString strScript = QStringLiteral("mkdir -p '%1' && printf '#!/bin/sh\\nid -u > %2\\n' > '%3' && chmod 755 '%3' "
                                                 "&& cp '%4' '%5'")
                                      .arg(QFileInfo(strSetup).absolutePath(), strRan, strSetup, entry.fileName(),
                                           CPendingInstallFile::filePath(appDir(), 1));
        QCOMPARE(AnotherUser::execute({QStringLiteral("sh"), QStringLiteral("-c"), strScript}), 0);
        struct stat st;
        QVERIFY(::stat(QFile::encodeName(strSetup).constData(), &st) == 0 && st.st_uid == AnotherUser::kUid);
        QVERIFY(read(strSetup).startsWith("#!/bin/sh\nid -u > ") && QFileInfo(strSetup).isExecutable());
    }
    const int nLogBefore = read(logFile()).size();
    {
        Velorn wnd;
        wnd.readLocaVerInfo();
        QCOMPARE(wnd.CheckIfNeedToInsatll(1), 0);
    }
    const QByteArray baLog = read(logFile()).mid(nLogBefore);
    QVERIFY2(baLog.contains(why.toUtf8()) && !baLog.contains("pending full install started"), baLog.constData());
    QVERIFY(!QFileInfo::exists(strRan));
    ::chmod(QFile::encodeName(appDir() + QStringLiteral("/dependConfig")).constData(), 0755);
    QFile::remove(CPendingInstallFile::filePath(appDir(), 1));
}

int main(int argc, char *argv[])
{
    GlobalApplication app(argc, argv);
    TestUpdateFiles test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_update_files.moc"
