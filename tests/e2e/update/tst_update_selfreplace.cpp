// The whole self-replacement with real processes, in a temporary copy of the
// program folder: a forced update of the main program offered after sign-in,
// accepted in its window, downloaded, handed to the self-replacement program,
// which replaces the files and starts the program again; that start offers
// nothing. Screenshots are kept when a step fails.
#include "DevCloud.h"
#include "InstanceLock.h"

#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include "ProcessWindows.h"
#include "OwnGroups.h"
#include "ProgramFolder.h"
#include "ScreenColours.h"

#include <csignal>
#include <sys/stat.h>

namespace {

ino_t inodeOf(const QString &strPath)
{
    struct stat st;
    return ::stat(QFile::encodeName(strPath).constData(), &st) == 0 ? st.st_ino : 0;
}

QByteArray read(const QString &strPath)
{
    QFile f(strPath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Records a hand-over of the main program in strDir to version nVer, found
// at strVerPath, for the next start; returns the entry's file, empty when it
// could not be written.
QString writePendingHandOver(const QString &strDir, int nVer, const QString &strVerPath)
{
    const QString strFile = strDir + QStringLiteral("/dependConfig/VelornLstVerInfo.xml");
    QFile pending(strFile);
    if (!pending.open(QIODevice::WriteOnly))
        return QString();
    const QByteArray baEntry =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<next_update>\n"
                       "    <main_exe_path app_id=\"0\" path=\"%1/Velorn.exe\" task_type=\"1\">\n"
                       "        <update_ver_info verintvalue=\"%2\" vertype=\"0\" verpath=\"%3\"/>\n"
                       "    </main_exe_path>\n</next_update>\n")
            .arg(strDir, QString::number(nVer), strVerPath)
            .toUtf8();
    return pending.write(baEntry) == baEntry.size() && pending.flush() ? strFile : QString();
}

// Processes of this user whose program lies in the folder.
QList<ProcessEntry> processesIn(const QString &strDir)
{
    const QString strRoot = QFileInfo(strDir).canonicalFilePath() + QLatin1Char('/');
    QList<ProcessEntry> lstFound;
    for (const ProcessEntry &entry : ProcessTable::ofThisUser()) {
        if (!entry.hasEnded() && entry.program.startsWith(strRoot))
            lstFound.append(entry);
    }
    return lstFound;
}

qint64 programPid(const QString &strDir)
{
    const QString strExe = QFileInfo(strDir + QStringLiteral("/Velorn.exe")).canonicalFilePath();
    const QList<ProcessEntry> lstFound = processesIn(strDir);
    const QList<qint64> pids = pidsOf(lstFound);
    for (const ProcessEntry &entry : lstFound) {
        // A child forked by the program runs its file until it calls exec.
        if (!pids.contains(entry.parentPid) && entry.program == strExe)
            return entry.pid;
    }
    return 0;
}

QString xdotool(const QStringList &args)
{
    QProcess xdo;
    xdo.start(QStringLiteral("xdotool"), args);
    if (!xdo.waitForFinished(10000))
        return QString();
    return QString::fromLatin1(xdo.readAllStandardOutput());
}

// The visible windows of a process with their geometry.
QList<QPair<QString, QRect>> shownWindows(qint64 nPid)
{
    QList<QPair<QString, QRect>> out;
    const QStringList wins = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                      QString::number(nPid)})
                                 .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &strWin : wins) {
        QMap<QString, int> geo;
        for (const QString &line : xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), strWin})
                                       .split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const int nEq = line.indexOf(QLatin1Char('='));
            geo.insert(line.left(nEq), line.mid(nEq + 1).toInt());
        }
        out.append({strWin, QRect(geo.value(QStringLiteral("X")), geo.value(QStringLiteral("Y")),
                                  geo.value(QStringLiteral("WIDTH")), geo.value(QStringLiteral("HEIGHT")))});
    }
    return out;
}

// Where a window of that size of the process stands; empty when none shows.
QRect windowOfSize(qint64 nPid, const QSize &size)
{
    for (const auto &win : shownWindows(nPid)) {
        if (win.second.size() == size)
            return win.second;
    }
    return QRect();
}

// The largest visible window of a process: x, y, width, height.
QRect largestWindow(qint64 nPid)
{
    QRect best;
    for (const auto &win : shownWindows(nPid)) {
        if (win.second.width() * win.second.height() > best.width() * best.height())
            best = win.second;
    }
    return best;
}

QImage screen()
{
    QProcess import;
    import.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")});
    import.waitForFinished(20000);
    return QImage::fromData(import.readAllStandardOutput(), "PNG");
}

int whitePixels(const QImage &img, const QRect &within)
{
    int nCount = 0;
    const QRect area = within.intersected(img.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            nCount += img.pixel(x, y) == qRgb(255, 255, 255) ? 1 : 0;
    return nCount;
}

void clickAt(const QPoint &pt)
{
    xdotool({QStringLiteral("mousemove"), QString::number(pt.x()), QString::number(pt.y())});
    QTest::qWait(200);
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

QString velornVersion(const QString &strDir)
{
    QDomDocument doc;
    QFile f(strDir + QStringLiteral("/dependConfig/Version.xml"));
    if (!f.open(QIODevice::ReadOnly) || !doc.setContent(&f))
        return QString();
    return doc.documentElement().firstChildElement(QStringLiteral("velorn")).attribute(QStringLiteral("ver"));
}

} // namespace

class TestUpdateSelfReplace : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void forcedUpdateReplacesAndRestarts();
    void pendingDownloadIsInstalledBeforeSignIn();
    void cutDownloadOfferedAgainThenInstalled();
    void handOverThatCannotApplyIsTriedOnce();
    void refusedHandOverStartsTheProgramAgain();
    void unrecordedHandOverIsPutBackAndOfferedForARetry();
    void interruptedHandOverIsHandedOverAgain();
    void pendingInstallerThatDiesDoesNotLockTheUserOut();
    void forcedRetryAfterAnUnrecordedHandOverInstallsTheKeptDownload();
    void forcedUpdateFromAFolderInstalledUnderUmask002_data();
    void forcedUpdateFromAFolderInstalledUnderUmask002();
    void cleanup();
    void cleanupTestCase();

private:
    void signIn(qint64 nPid);
    // Waits for the forced offer of the program started as nPid (the
    // nOffersBefore+1st in its log) and presses its update button.
    void acceptForcedOffer(qint64 nPid, int nOffersBefore);
    void screenshot(const QString &strName);
    QProcessEnvironment environment() const;
    // The copy's program, with its log and instance lock in the copy.
    void startProgram(QProcess &proc) const;
    QString lockScope() const { return m_strDir + QStringLiteral("/mutex"); }

    DevCloud m_cloud;
    QTemporaryDir m_tmp;
    QString m_strDir;
};

void TestUpdateSelfReplace::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X server");
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(), "needs xdotool");
    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
    m_strDir = m_tmp.filePath(QStringLiteral("program"));
    QVERIFY(programfolder::copyTree(programfolder::dist(), m_strDir));
    QFile::remove(m_strDir + QStringLiteral("/Config.ini"));
    QVERIFY(QFile::copy(m_cloud.configIniPath(), m_strDir + QStringLiteral("/Config.ini")));
    for (const QString &strName : {QStringLiteral("log"), QStringLiteral("UpDownload"), QStringLiteral("VelornTmpUp")})
        QDir(m_strDir + QLatin1Char('/') + strName).removeRecursively();
    QCOMPARE(velornVersion(m_strDir), QStringLiteral("1.0.0"));
}

QProcessEnvironment TestUpdateSelfReplace::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELORN_MUTEX_TEST_SCOPE"), lockScope());
    env.insert(QStringLiteral("SCRIBO_DIR"), m_strDir + QStringLiteral("/log"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return env;
}

void TestUpdateSelfReplace::startProgram(QProcess &proc) const
{
    proc.setProcessEnvironment(environment());
    proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc.start(m_strDir + QStringLiteral("/Velorn.exe"), QStringList());
}

void TestUpdateSelfReplace::signIn(qint64 nPid)
{
    QVERIFY2(m_cloud.scanQrWhileRunning(nPid), "the login window never listened on a QR code");
}

void TestUpdateSelfReplace::screenshot(const QString &strName)
{
    const QString strDir = qEnvironmentVariable("VELORN_ARTIFACT_DIR", QDir::tempPath());
    QDir().mkpath(strDir);
    QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                 strDir + QLatin1Char('/') + strName});
}

void TestUpdateSelfReplace::forcedUpdateReplacesAndRestarts()
{
    const QJsonObject offer = m_cloud.control(
        QStringLiteral("updates"),
        {{"appId", 0}, {"ver", "1.0.1"}, {"force", true}, {"dist", qEnvironmentVariable("VELORN_DIST_DIR")}}, nullptr,
        120000);
    QVERIFY2(!offer.contains(QStringLiteral("error")), qPrintable(offer.value(QStringLiteral("error")).toString()));
    const QString strPackage = QUrl(offer.value(QStringLiteral("version")).toObject().value(QStringLiteral("packageUrl")).toString()).path();
    const ino_t nOldInode = inodeOf(m_strDir + QStringLiteral("/Velorn.exe"));
    // The first hand-over fails: the self-replacement program is missing.
    const QString strSwap = m_strDir + QStringLiteral("/Patchswap/Patchswap.exe");
    QVERIFY(QFile::rename(strSwap, strSwap + QStringLiteral(".away")));

    QProcess first;
    startProgram(first);
    QVERIFY(first.waitForStarted(10000));
    signIn(first.processId());

    // The forced offer comes up over the main window; its update button sits
    // in the middle of the card, 490 px below the card's top.
    const QString strLog = m_strDir + QStringLiteral("/log/Velorn.log");
    QTRY_VERIFY_WITH_TIMEOUT(read(strLog).contains("new version window of the main program, forced:1"), 60000);
    QTest::qWait(1000);
    const QRect wnd = largestWindow(first.processId());
    QVERIFY2(wnd.width() >= 400 && wnd.height() >= 540, "no window for the offer");
    screenshot(QStringLiteral("update-forced-offer.png"));
    clickAt(QPoint(wnd.x() + wnd.width() / 2, wnd.y() + (wnd.height() - 540) / 2 + 490));
    QTest::qWait(150);
    screenshot(QStringLiteral("update-forced-download.png"));

    // Downloaded, but nothing takes over: the forced window shows its failure
    // page (the installation failed, the old version stays, a link to try
    // again) and keeps it, the program waiting for the user.
    QTRY_VERIFY_WITH_TIMEOUT(read(strLog).contains("could not be installed"), 90000);
    QTest::qWait(500);
    const QRect forced = windowOfSize(first.processId(), QSize(384, 236));
    QVERIFY2(!forced.isEmpty(), "no forced-update window");
    // The state page, below the logo (which has the link's blue too).
    const QRect page(forced.x(), forced.y() + 150, forced.width(), 70);
    const QRect link = colourBox(screen(), page, qRgb(0x61, 0x86, 0xff));
    QVERIFY2(!link.isEmpty(), "the forced window shows no failure page");
    screenshot(QStringLiteral("update-forced-handover-failed.png"));
    QTest::qWait(3000);
    QCOMPARE(first.state(), QProcess::Running);
    QCOMPARE(colourBox(screen(), page, qRgb(0x61, 0x86, 0xff)), link);
    QCOMPARE(m_cloud.requests(strPackage).size(), 1);

    // Repaired, the link hands the download over again, as it is: the
    // package is not fetched a second time.
    QVERIFY(QFile::rename(strSwap + QStringLiteral(".away"), strSwap));
    QVERIFY(instanceLockHeld(lockScope()));
    clickAt(link.center());
    QTRY_COMPARE_WITH_TIMEOUT(read(strLog).count("startDetached strTmpUpExeDir"), 1, 90000);
    QElapsedTimer handedOver;
    handedOver.start();
    QCOMPARE(m_cloud.requests(strPackage).size(), 1);

    // The old program ends by itself, well before the self-replacement
    // program would end it, and takes its monitoring module with it; its
    // instance is released.
    QVERIFY2(first.waitForFinished(10000), "the old program did not end");
    QVERIFY2(handedOver.elapsed() < 4000, qPrintable(QString::number(handedOver.elapsed())));
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QTRY_VERIFY_WITH_TIMEOUT(processesIn(m_strDir + QStringLiteral("/module/Monitor")).isEmpty(), 3000);
    QVERIFY(read(strLog).contains("the client is being replaced: it closes"));

    // The files are replaced, the new version is recorded and the program
    // starts again at its login window.
    QTRY_VERIFY_WITH_TIMEOUT(programPid(m_strDir) != 0, 60000);
    QVERIFY(!read(m_strDir + QStringLiteral("/log/Patchswap.log")).contains("asking pid"));
    // The new process holds the instance the old one gave up.
    QTRY_VERIFY_WITH_TIMEOUT(instanceLockHeld(lockScope()), 30000);
    QCOMPARE(velornVersion(m_strDir), QStringLiteral("1.0.1"));
    QVERIFY(inodeOf(m_strDir + QStringLiteral("/Velorn.exe")) != nOldInode);
    QVERIFY(QFileInfo(m_strDir + QStringLiteral("/Velorn.exe")).isExecutable());
    QVERIFY(read(m_strDir + QStringLiteral("/log/Patchswap.log")).contains("applied; version 1.0.1"));
    QVERIFY(!QFileInfo::exists(m_strDir + QStringLiteral("/dependConfig/VelornLstVerInfo.xml")));

    // The restarted program asks with its new version and is offered nothing.
    const qint64 nNext = programPid(m_strDir);
    m_cloud.control(QStringLiteral("requests/clear"));
    signIn(nNext);
    QTRY_VERIFY_WITH_TIMEOUT(([this]() {
        for (const QJsonValue &req : m_cloud.requests(QStringLiteral("/api/operation/ver/upgrade/pc/get"))) {
            if (req.toObject().value(QStringLiteral("json")).toObject().value(QStringLiteral("ver")).toString()
                == QLatin1String("1.0.1"))
                return true;
        }
        return false;
    }()), 60000);
    QTest::qWait(2000);
    QCOMPARE(read(strLog).count("new version window of the main program"), 1);
    screenshot(QStringLiteral("update-restarted.png"));
}

void TestUpdateSelfReplace::pendingDownloadIsInstalledBeforeSignIn()
{
    // Whatever runs from the copy now (the restarted program) ends first.
    cleanupTestCase();
    QTRY_VERIFY(processesIn(m_strDir).isEmpty());
    // A download of 1.0.2 left by an earlier run, recorded for the next start.
    const QString strVerDir = m_strDir + QStringLiteral("/UpDownload/0/10002-e2e-1/files");
    QVERIFY(QDir().mkpath(strVerDir));
    QVERIFY(QFile::copy(qEnvironmentVariable("VELORN_DIST_DIR") + QStringLiteral("/Velorn.exe"),
                        strVerDir + QStringLiteral("/Velorn.exe")));
    QFile note(strVerDir + QStringLiteral("/release-1.0.2.txt"));
    QVERIFY(note.open(QIODevice::WriteOnly));
    note.write("1.0.2\n");
    note.close();
    QVERIFY(!writePendingHandOver(m_strDir, 10002, strVerDir).isEmpty());

    // The program hands over before any sign-in and ends by itself.
    QProcess first;
    startProgram(first);
    QVERIFY(first.waitForFinished(30000));
    QCOMPARE(first.exitCode(), 0);
    // The self-replacement program applies it and starts the program again,
    // which finds the download installed and signs in as usual.
    QTRY_VERIFY_WITH_TIMEOUT(programPid(m_strDir) != 0, 60000);
    QCOMPARE(velornVersion(m_strDir), QStringLiteral("1.0.2"));
    QCOMPARE(read(m_strDir + QStringLiteral("/release-1.0.2.txt")), QByteArray("1.0.2\n"));
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(m_strDir + QStringLiteral("/dependConfig/VelornLstVerInfo.xml")),
                             30000);
    QVERIFY(!QFileInfo::exists(strVerDir));
    signIn(programPid(m_strDir));
}

void TestUpdateSelfReplace::cutDownloadOfferedAgainThenInstalled()
{
    // Whatever runs from the copy ends first; it ends on SIGTERM by itself.
    cleanupTestCase();
    QTRY_VERIFY(processesIn(m_strDir).isEmpty());
    const QJsonObject offer = m_cloud.control(
        QStringLiteral("updates"), {{"appId", 0}, {"ver", "1.0.3"}, {"dist", qEnvironmentVariable("VELORN_DIST_DIR")}},
        nullptr, 120000);
    QVERIFY2(!offer.contains(QStringLiteral("error")), qPrintable(offer.value(QStringLiteral("error")).toString()));
    const QString strPackage =
        QUrl(offer.value(QStringLiteral("version")).toObject().value(QStringLiteral("packageUrl")).toString()).path();
    // The first download is cut half way by the server.
    QVERIFY(m_cloud.failNext(strPackage, QStringLiteral("cut"), 1, {{QStringLiteral("fraction"), 0.5}}));
    const QString strLog = m_strDir + QStringLiteral("/log/Velorn.log");
    const QString strSwapLog = m_strDir + QStringLiteral("/log/Patchswap.log");
    const int nOffersBefore = read(strLog).count("new version window of the main program, forced:0");
    const int nAskedBefore = read(strSwapLog).count("asking pid");

    QProcess first;
    startProgram(first);
    QVERIFY(first.waitForStarted(10000));
    signIn(first.processId());
    QTRY_VERIFY_WITH_TIMEOUT(read(strLog).count("new version window of the main program, forced:0") > nOffersBefore,
                             60000);
    QTest::qWait(1000);
    const QRect wnd = largestWindow(first.processId());
    const QRect card(wnd.x() + (wnd.width() - 400) / 2, wnd.y() + (wnd.height() - 540) / 2, 400, 540);
    const QRect button(card.x() + 40, card.y() + 470, 320, 40);
    clickAt(button.center());

    // The new-version window learns that its download failed: its button is
    // offered again, with its caption.
    QTRY_VERIFY_WITH_TIMEOUT(read(strLog).contains("download of appId:0 failed"), 60000);
    QTest::qWait(500);
    screenshot(QStringLiteral("update-new-version-download-failed.png"));
    const QImage shot = screen();
    // Its own colour, or the lighter one under the pointer.
    QRect blue = colourBox(shot, button.adjusted(-20, -10, 20, 10), qRgb(0x65, 0x8f, 0xff));
    if (blue.isEmpty())
        blue = colourBox(shot, button.adjusted(-20, -10, 20, 10), qRgb(127, 157, 255));
    QVERIFY2(!blue.isEmpty(), "no update button");
    // Its caption in plain white: enabled (a disabled one is pale).
    QVERIFY2(whitePixels(shot, blue.adjusted(5, 5, -5, -5)) > 20, "the update button is not offered again");
    QCOMPARE(first.state(), QProcess::Running);

    // Pressed again: downloaded whole, then asked before installing ("继续"),
    // and once more ("确定"), and handed over.
    clickAt(button.center());
    QRect ask;
    QTRY_VERIFY_WITH_TIMEOUT(!(ask = windowOfSize(first.processId(), QSize(380, 210))).isEmpty(), 60000);
    QTest::qWait(500);
    // The buttons are in the lower half of each dialog.
    const QRect goOn = colourBox(screen(), ask.adjusted(0, ask.height() / 2, 0, 0), qRgb(0x65, 0x8f, 0xff));
    QVERIFY2(!goOn.isEmpty(), "no button to continue");
    screenshot(QStringLiteral("update-before-install.png"));
    clickAt(goOn.center());
    QRect confirm;
    QTRY_VERIFY_WITH_TIMEOUT(!(confirm = windowOfSize(first.processId(), QSize(340, 220))).isEmpty(), 10000);
    QTest::qWait(500);
    const QRect ok = colourBox(screen(), confirm.adjusted(0, confirm.height() / 2, 0, 0), qRgb(0x61, 0x86, 0xff));
    QVERIFY2(!ok.isEmpty(), "no button to confirm");
    clickAt(ok.center());
    QCOMPARE(m_cloud.requests(strPackage).size(), 2);

    // The old program ends by itself and the new version starts at its login window.
    QVERIFY2(first.waitForFinished(10000), "the old program did not end");
    QTRY_VERIFY_WITH_TIMEOUT(programPid(m_strDir) != 0, 60000);
    QCOMPARE(read(strSwapLog).count("asking pid"), nAskedBefore);
    QCOMPARE(velornVersion(m_strDir), QStringLiteral("1.0.3"));
    QTRY_VERIFY_WITH_TIMEOUT(!largestWindow(programPid(m_strDir)).isEmpty(), 30000);
    signIn(programPid(m_strDir));
}

void TestUpdateSelfReplace::handOverThatCannotApplyIsTriedOnce()
{
    cleanupTestCase();
    QTRY_VERIFY(processesIn(m_strDir).isEmpty());
    const QString strInstalled = velornVersion(m_strDir);
    QVERIFY(!strInstalled.isEmpty());
    // A download of 1.0.4 left for the next start that cannot be applied: it
    // holds a file named "module" where the installation has a folder.
    const QString strVerDir = m_strDir + QStringLiteral("/UpDownload/0/10004-e2e-1/files");
    QVERIFY(QDir().mkpath(strVerDir));
    QVERIFY(QFile::copy(qEnvironmentVariable("VELORN_DIST_DIR") + QStringLiteral("/Velorn.exe"),
                        strVerDir + QStringLiteral("/Velorn.exe")));
    QFile blocker(strVerDir + QStringLiteral("/module"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.write("not a folder\n");
    blocker.close();
    QVERIFY(QFileInfo(m_strDir + QStringLiteral("/module")).isDir());
    const QString strPendingFile = writePendingHandOver(m_strDir, 10004, strVerDir);
    QVERIFY(!strPendingFile.isEmpty());
    // The cloud offers 1.0.4 to the program's ordinary version check.
    const QJsonObject offer = m_cloud.control(
        QStringLiteral("updates"), {{"appId", 0}, {"ver", "1.0.4"}, {"dist", qEnvironmentVariable("VELORN_DIST_DIR")}},
        nullptr, 120000);
    QVERIFY2(!offer.contains(QStringLiteral("error")), qPrintable(offer.value(QStringLiteral("error")).toString()));
    const QString strLog = m_strDir + QStringLiteral("/log/Velorn.log");
    const QString strSwapLog = m_strDir + QStringLiteral("/log/Patchswap.log");
    const int nHandOversBefore = read(strLog).count("startDetached strTmpUpExeDir");
    const int nSwapsBefore = read(strSwapLog).count("replace app:0");
    const int nOffersBefore = read(strLog).count("new version window of the main program, forced:0");

    // The program hands over before any sign-in; the self-replacement
    // program cannot apply the version and starts the program again.
    QProcess first;
    startProgram(first);
    QVERIFY(first.waitForFinished(30000));
    QCOMPARE(first.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(programPid(m_strDir) != 0, 60000);
    const qint64 nPid = programPid(m_strDir);
    // That start reaches its login window and stays there: handed over once.
    signIn(nPid);
    QCOMPARE(read(strLog).count("startDetached strTmpUpExeDir"), nHandOversBefore + 1);
    QCOMPARE(read(strSwapLog).count("replace app:0"), nSwapsBefore + 1);
    QCOMPARE(programPid(m_strDir), nPid);
    const QByteArray baSwapLog = read(strSwapLog);
    const QByteArray baFailure = baSwapLog.mid(baSwapLog.indexOf("hand-over of version 1.0.4 failed"));
    QVERIFY2(baFailure.left(baFailure.indexOf('\n')).contains("not a regular file"), baFailure.constData());
    QVERIFY(read(strSwapLog).contains("pending entry removed"));
    QCOMPARE(velornVersion(m_strDir), strInstalled);
    QVERIFY(!QFileInfo::exists(strPendingFile));
    QVERIFY(!QFileInfo::exists(strVerDir));
    QVERIFY(QFileInfo(m_strDir + QStringLiteral("/module/Monitor/Monitor.exe")).isExecutable());
    // Signed in, the version check offers 1.0.4 again.
    QTRY_VERIFY_WITH_TIMEOUT(read(strLog).count("new version window of the main program, forced:0") > nOffersBefore,
                             60000);
    QCOMPARE(programPid(m_strDir), nPid);
    screenshot(QStringLiteral("update-handover-failed-offered-again.png"));
}

// A pending entry whose version is a file where its unpacked folder belongs:
// the self-replacement program refuses it, says so, marks the entry as a
// failed installation, and the program that handed it over comes back by
// itself, once, at its login window, knowing the installation failed.
void TestUpdateSelfReplace::refusedHandOverStartsTheProgramAgain()
{
    cleanupTestCase();
    QTRY_VERIFY(processesIn(m_strDir).isEmpty());
    const QString strInstalled = velornVersion(m_strDir);
    const QString strVerPath = m_strDir + QStringLiteral("/UpDownload/0/10005-e2e-1/files");
    QVERIFY(QDir().mkpath(QFileInfo(strVerPath).absolutePath()));
    QFile file(strVerPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a folder\n");
    file.close();
    const QString strPendingFile = writePendingHandOver(m_strDir, 10005, strVerPath);
    QVERIFY(!strPendingFile.isEmpty());
    const QString strLog = m_strDir + QStringLiteral("/log/Velorn.log");
    const QString strSwapLog = m_strDir + QStringLiteral("/log/Patchswap.log");
    const int nHandOversBefore = read(strLog).count("startDetached strTmpUpExeDir");
    const int nRefusedBefore = read(strSwapLog).count("refused");

    QProcess first;
    startProgram(first);
    QVERIFY(first.waitForFinished(30000));
    QCOMPARE(first.exitCode(), 0);
    // Started again by the program that refused, not by anyone here.
    QTRY_VERIFY_WITH_TIMEOUT(programPid(m_strDir) != 0, 60000);
    const qint64 nPid = programPid(m_strDir);
    signIn(nPid);
    QCOMPARE(read(strLog).count("startDetached strTmpUpExeDir"), nHandOversBefore + 1);
    QCOMPARE(programPid(m_strDir), nPid);
    const QByteArray baSwapLog = read(strSwapLog);
    QCOMPARE(baSwapLog.count("refused"), nRefusedBefore + 1);
    const QByteArray baLine = baSwapLog.mid(baSwapLog.lastIndexOf("refused")).split('\n').first();
    QVERIFY2(baLine.contains("is not a folder") && !baLine.contains("outside"), baLine.constData());
    // The started program learnt of the failure from its entry.
    QVERIFY(read(strPendingFile).contains("install_failed=\"1\""));
    QVERIFY(read(strLog).contains("pending install of the client failed before: offered for a retry"));
    QCOMPARE(velornVersion(m_strDir), strInstalled);
    cleanupTestCase();
    QTRY_VERIFY(processesIn(m_strDir).isEmpty());
    QFile::remove(strPendingFile);
    QDir(QFileInfo(strVerPath).absolutePath()).removeRecursively();
}

// A pending hand-over whose version cannot be recorded (Version.xml
// read-only, refused also to the superuser): the self-replacement program
// applies it, cannot record it and puts the files back (the program's file
// is the old one again), says so in its log and exit status, keeps the
// download under an entry marked as failed and starts the program again. That
// start does not hand it over again (no loop): it signs in, and the version
// check's offer of that very version finds the kept download for the retry.
void TestUpdateSelfReplace::unrecordedHandOverIsPutBackAndOfferedForARetry()
{
    cleanupTestCase();
    QTRY_VERIFY(processesIn(m_strDir).isEmpty());
    const QString strInstalled = velornVersion(m_strDir);
    const QString strVersionXml = m_strDir + QStringLiteral("/dependConfig/Version.xml");
    const QByteArray baVersions = read(strVersionXml);
    const QString strVerDir = m_strDir + QStringLiteral("/UpDownload/0/10007-e2e-1/files");
    QVERIFY(QDir().mkpath(strVerDir));
    QVERIFY(QFile::copy(qEnvironmentVariable("VELORN_DIST_DIR") + QStringLiteral("/Velorn.exe"),
                        strVerDir + QStringLiteral("/Velorn.exe")));
    QFile note(strVerDir + QStringLiteral("/release-1.0.7.txt"));
    QVERIFY(note.open(QIODevice::WriteOnly));
    note.write("1.0.7\n");
    note.close();
    const QString strPendingFile = writePendingHandOver(m_strDir, 10007, strVerDir);
    QVERIFY(!strPendingFile.isEmpty());
    const QJsonObject offer = m_cloud.control(
        QStringLiteral("updates"), {{"appId", 0}, {"ver", "1.0.7"}, {"dist", qEnvironmentVariable("VELORN_DIST_DIR")}},
        nullptr, 120000);
    QVERIFY2(!offer.contains(QStringLiteral("error")), qPrintable(offer.value(QStringLiteral("error")).toString()));
    const ino_t nOldInode = inodeOf(m_strDir + QStringLiteral("/Velorn.exe"));
    QVERIFY(QFile::setPermissions(strVersionXml, QFileDevice::ReadOwner));
    const QString strLog = m_strDir + QStringLiteral("/log/Velorn.log");
    const QString strSwapLog = m_strDir + QStringLiteral("/log/Patchswap.log");
    const int nHandOversBefore = read(strLog).count("startDetached strTmpUpExeDir");
    const int nSwapLogBefore = read(strSwapLog).size();
    const int nRetriesBefore = read(strLog).count("whose installation failed is offered for a retry");

    QProcess first;
    startProgram(first);
    QVERIFY(first.waitForFinished(30000));
    QCOMPARE(first.exitCode(), 0);
    // Started again by the self-replacement program once it had failed.
    QTRY_VERIFY_WITH_TIMEOUT(programPid(m_strDir) != 0, 60000);
    const qint64 nPid = programPid(m_strDir);
    const QByteArray baSwapLog = read(strSwapLog).mid(nSwapLogBefore);
    const QByteArray baFailure = baSwapLog.mid(baSwapLog.indexOf("hand-over of version 1.0.7 failed"));
    QVERIFY2(baFailure.left(baFailure.indexOf('\n')).contains("new version not recorded: the destination is read-only"),
             baSwapLog.constData());
    QVERIFY(!baSwapLog.contains("applied; version"));
    QFile::setPermissions(strVersionXml, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Files and record agree: as they were.
    QCOMPARE(read(strVersionXml), baVersions);
    QCOMPARE(velornVersion(m_strDir), strInstalled);
    QCOMPARE(inodeOf(m_strDir + QStringLiteral("/Velorn.exe")), nOldInode);
    QVERIFY(!QFileInfo::exists(m_strDir + QStringLiteral("/release-1.0.7.txt")));
    // The download stays, under an entry that waits for the retry.
    QVERIFY(QFileInfo(strVerDir + QStringLiteral("/release-1.0.7.txt")).isFile());
    QVERIFY(read(strPendingFile).contains("install_failed=\"1\""));

    // Handed over once: the started program signs in, and the version check
    // offers 1.0.7, whose kept download its row takes for the retry.
    signIn(nPid);
    QTRY_VERIFY_WITH_TIMEOUT(read(strLog).count("whose installation failed is offered for a retry") > nRetriesBefore,
                             60000);
    QCOMPARE(read(strLog).count("startDetached strTmpUpExeDir"), nHandOversBefore + 1);
    QCOMPARE(programPid(m_strDir), nPid);
    QVERIFY(QFileInfo(strVerDir).isDir());
    screenshot(QStringLiteral("update-unrecorded-offered-for-retry.png"));
    cleanupTestCase();
    QTRY_VERIFY(processesIn(m_strDir).isEmpty());
    QFile::remove(strPendingFile);
    QDir(QFileInfo(strVerDir).absolutePath()).removeRecursively();
}

// The self-replacement program ended while it waits for the old program (a
// program of the folder that has not ended keeps it waiting): nothing was
// taken over, so the entry and its download stay, and the next start hands
// them over again; a download that no entry names is removed at that start.
void TestUpdateSelfReplace::interruptedHandOverIsHandedOverAgain()
{
    cleanupTestCase();
    QTRY_VERIFY(processesIn(m_strDir).isEmpty());
    const QString strInstalled = velornVersion(m_strDir);
    // Another instance of the program (an instance scope of its own) at its login window.
    QProcess other;
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("VELORN_MUTEX_TEST_SCOPE"), m_strDir + QStringLiteral("/mutex-other"));
    other.setProcessEnvironment(env);
    other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    other.start(m_strDir + QStringLiteral("/Velorn.exe"), QStringList());
    QVERIFY(other.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!largestWindow(other.processId()).isEmpty(), 30000);

    const QString strVerDir = m_strDir + QStringLiteral("/UpDownload/0/10006-e2e-1/files");
    QVERIFY(QDir().mkpath(strVerDir));
    QVERIFY(QFile::copy(qEnvironmentVariable("VELORN_DIST_DIR") + QStringLiteral("/Velorn.exe"),
                        strVerDir + QStringLiteral("/Velorn.exe")));
    const QString strPendingFile = writePendingHandOver(m_strDir, 10006, strVerDir);
    QVERIFY(!strPendingFile.isEmpty());
    const QByteArray baEntry = read(strPendingFile);
    const QString strSwapLog = m_strDir + QStringLiteral("/log/Patchswap.log");
    const int nSwapsBefore = read(strSwapLog).count("replace app:0");

    QProcess first;
    startProgram(first);
    QVERIFY(first.waitForFinished(30000));
    QCOMPARE(first.exitCode(), 0);
    // Waiting for the other instance: ended within its grace.
    QTRY_VERIFY_WITH_TIMEOUT(read(strSwapLog).count("replace app:0") > nSwapsBefore, 20000);
    const QString strSwapExe = QFileInfo(m_strDir + QStringLiteral("/VelornTmpUp/Patchswap.exe")).canonicalFilePath();
    qint64 nSwap = 0;
    for (const ProcessEntry &entry : processesIn(m_strDir)) {
        if (entry.program == strSwapExe)
            nSwap = entry.pid;
    }
    QVERIFY(nSwap != 0);
    ::kill(pid_t(nSwap), SIGKILL);
    QTRY_VERIFY(!alive(nSwap));
    QCOMPARE(other.state(), QProcess::Running);
    QCOMPARE(read(strPendingFile), baEntry);
    QVERIFY(QFileInfo(strVerDir).isDir());
    QCOMPARE(velornVersion(m_strDir), strInstalled);

    // The next start: the same entry is handed over and applied; a download
    // left by no entry is gone.
    other.terminate();
    QVERIFY(other.waitForFinished(30000));
    const QString strLeftOver = m_strDir + QStringLiteral("/UpDownload/0/10099-left-1/files");
    QVERIFY(QDir().mkpath(strLeftOver));
    QProcess again;
    startProgram(again);
    QVERIFY(again.waitForFinished(30000));
    QCOMPARE(again.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(programPid(m_strDir) != 0, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(velornVersion(m_strDir), QStringLiteral("1.0.6"), 30000);
    QVERIFY(!QFileInfo::exists(strPendingFile));
    QVERIFY(!QFileInfo::exists(strVerDir));
    QVERIFY(!QFileInfo::exists(QFileInfo(strLeftOver).absolutePath()));
}

// A pending full installer of the program that dies before it takes its
// entry over (here it kills itself at once, as a crash or a failed loader
// would end it): the start that ran it ends as it always does for an
// installer, and the next start does not run it again and end with no
// window. It marks the installation as failed, signs in, and once the
// version check offers that version again, the kept download waits in the
// update centre for the user's retry.
void TestUpdateSelfReplace::pendingInstallerThatDiesDoesNotLockTheUserOut()
{
    cleanupTestCase();
    QTRY_VERIFY(processesIn(m_strDir).isEmpty());
    const QString strInstalled = velornVersion(m_strDir);
    const QString strFiles = m_strDir + QStringLiteral("/UpDownload/0/10008-e2e-1/files");
    QVERIFY(QDir().mkpath(strFiles));
    const QString strSetup = strFiles + QStringLiteral("/Setup.exe");
    QFile setup(strSetup);
    QVERIFY(setup.open(QIODevice::WriteOnly));
    setup.write("#!/bin/sh\necho ran >> \"$(dirname \"$0\")/runs.txt\"\nkill -9 $$\n");
    setup.close();
    QVERIFY(setup.setPermissions(setup.permissions() | QFileDevice::ExeOwner));
    const QString strPendingFile = m_strDir + QStringLiteral("/dependConfig/VelornLstVerInfo.xml");
    QFile pending(strPendingFile);
    QVERIFY(pending.open(QIODevice::WriteOnly | QIODevice::Truncate));
    pending.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<next_update>\n"
                                 "    <main_exe_path app_id=\"0\" path=\"%1/Velorn.exe\" task_type=\"1\">\n"
                                 "        <update_ver_info verintvalue=\"10008\" vertype=\"1\" verpath=\"%2\"/>\n"
                                 "    </main_exe_path>\n</next_update>\n")
                      .arg(m_strDir, strSetup)
                      .toUtf8());
    pending.close();
    const QJsonObject offer = m_cloud.control(
        QStringLiteral("updates"),
        {{"appId", 0}, {"ver", "1.0.8"}, {"full", true}, {"dist", qEnvironmentVariable("VELORN_DIST_DIR")}}, nullptr,
        120000);
    QVERIFY2(!offer.contains(QStringLiteral("error")), qPrintable(offer.value(QStringLiteral("error")).toString()));
    const QString strLog = m_strDir + QStringLiteral("/log/Velorn.log");
    const int nLogBefore = read(strLog).size();

    // The start that runs the installer ends, as for any installer.
    QProcess first;
    startProgram(first);
    QVERIFY(first.waitForFinished(30000));
    QCOMPARE(first.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(read(strFiles + QStringLiteral("/runs.txt")), QByteArray("ran\n"), 30000);
    QTRY_VERIFY(processesIn(m_strDir).isEmpty());

    // The next one goes on to its window.
    QProcess second;
    startProgram(second);
    QVERIFY(second.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!largestWindow(second.processId()).isEmpty(), 30000);
    QCOMPARE(second.state(), QProcess::Running);
    signIn(second.processId());
    QTRY_VERIFY_WITH_TIMEOUT(read(strLog).mid(nLogBefore).contains("whose installation failed is offered for a retry"),
                             60000);
    const QByteArray baLog = read(strLog).mid(nLogBefore);
    QVERIFY2(baLog.contains("pending full install of version 1.0.8 ended without taking its entry over: it failed"),
             baLog.constData());
    QCOMPARE(baLog.count("pending full install started"), 1);
    QCOMPARE(read(strFiles + QStringLiteral("/runs.txt")), QByteArray("ran\n"));
    QVERIFY(read(strPendingFile).contains("install_failed=\"1\""));
    QCOMPARE(velornVersion(m_strDir), strInstalled);
    screenshot(QStringLiteral("update-dead-installer-offered-for-retry.png"));
    cleanupTestCase();
    QTRY_VERIFY(processesIn(m_strDir).isEmpty());
    QFile::remove(strPendingFile);
    QDir(QFileInfo(strFiles).absolutePath()).removeRecursively();
}

void TestUpdateSelfReplace::acceptForcedOffer(qint64 nPid, int nOffersBefore)
{
    const QString strLog = m_strDir + QStringLiteral("/log/Velorn.log");
    QTRY_VERIFY_WITH_TIMEOUT(read(strLog).count("new version window of the main program, forced:1") > nOffersBefore,
                             60000);
    QTest::qWait(1000);
    const QRect wnd = largestWindow(nPid);
    QVERIFY2(wnd.width() >= 400 && wnd.height() >= 540, "no window for the offer");
    clickAt(QPoint(wnd.x() + wnd.width() / 2, wnd.y() + (wnd.height() - 540) / 2 + 490));
}

// A forced update whose version the self-replacement program could not
// record (Version.xml read-only, refused also to the superuser): everything
// is put back, the download kept, and the program started again. Its forced
// offer of that version opens on the failure (the installation failed, the
// old version stays, 重试), not on the same offer as if nothing had
// happened; 重试, once the file can be written, hands the kept download over
// instead of fetching the package a second time.
void TestUpdateSelfReplace::forcedRetryAfterAnUnrecordedHandOverInstallsTheKeptDownload()
{
    cleanupTestCase();
    QTRY_VERIFY(processesIn(m_strDir).isEmpty());
    const QString strInstalled = velornVersion(m_strDir);
    const QString strVersionXml = m_strDir + QStringLiteral("/dependConfig/Version.xml");
    const QJsonObject offer = m_cloud.control(
        QStringLiteral("updates"),
        {{"appId", 0}, {"ver", "1.0.8"}, {"force", true}, {"dist", qEnvironmentVariable("VELORN_DIST_DIR")}}, nullptr,
        120000);
    QVERIFY2(!offer.contains(QStringLiteral("error")), qPrintable(offer.value(QStringLiteral("error")).toString()));
    const QString strPackage =
        QUrl(offer.value(QStringLiteral("version")).toObject().value(QStringLiteral("packageUrl")).toString()).path();
    m_cloud.control(QStringLiteral("requests/clear"));
    const QString strLog = m_strDir + QStringLiteral("/log/Velorn.log");
    const QString strSwapLog = m_strDir + QStringLiteral("/log/Patchswap.log");
    const int nOffersBefore = read(strLog).count("new version window of the main program, forced:1");
    const int nHandOversBefore = read(strLog).count("startDetached strTmpUpExeDir");
    const int nSwapLogBefore = read(strSwapLog).size();
    QVERIFY(QFile::setPermissions(strVersionXml, QFileDevice::ReadOwner));

    QProcess first;
    startProgram(first);
    QVERIFY(first.waitForStarted(10000));
    signIn(first.processId());
    acceptForcedOffer(first.processId(), nOffersBefore);
    // Downloaded once, handed over, not recorded, put back; the program
    // comes back by itself.
    QVERIFY2(first.waitForFinished(120000), "the old program did not end");
    QTRY_VERIFY_WITH_TIMEOUT(read(strSwapLog).mid(nSwapLogBefore).contains("hand-over of version 1.0.8 failed"), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(programPid(m_strDir) != 0, 60000);
    const qint64 nPid = programPid(m_strDir);
    QFile::setPermissions(strVersionXml, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QCOMPARE(velornVersion(m_strDir), strInstalled);
    QCOMPARE(m_cloud.requests(strPackage).size(), 1);

    // Its forced offer shows the failure with the retry; the retry hands the
    // kept download over, applied and recorded; the package is not asked for
    // again.
    signIn(nPid);
    QTRY_VERIFY_WITH_TIMEOUT(read(strLog).contains("its last installation failed, the retry is offered"), 60000);
    QRect link;
    QRect forced;
    QTRY_VERIFY_WITH_TIMEOUT(!(forced = windowOfSize(nPid, QSize(384, 236))).isEmpty()
                                 && !(link = colourBox(screen(), QRect(forced.x(), forced.y() + 150, forced.width(), 70),
                                                       qRgb(0x61, 0x86, 0xff)))
                                         .isEmpty(),
                             30000);
    screenshot(QStringLiteral("update-forced-failed-at-start.png"));
    clickAt(link.center());
    QTRY_COMPARE_WITH_TIMEOUT(read(strLog).count("startDetached strTmpUpExeDir"), nHandOversBefore + 2, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(velornVersion(m_strDir), QStringLiteral("1.0.8"), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(programPid(m_strDir) != 0 && programPid(m_strDir) != nPid, 60000);
    QCOMPARE(m_cloud.requests(strPackage).size(), 1);
    QVERIFY(read(strLog).contains("is kept: installed, not fetched again"));
    screenshot(QStringLiteral("update-forced-kept-download-installed.png"));
}

void TestUpdateSelfReplace::forcedUpdateFromAFolderInstalledUnderUmask002_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("version");
    QTest::newRow("775 of the user's private group: installed") << "private" << "1.0.9";
    QTest::newRow("775 of a group with another member: told as failed") << "shared" << "1.1.0";
}

// The program run under a umask of 002 from its folder installed so (every
// folder and file writable by the group too): with the group the user's own
// private group, a forced update installs, and nothing it wrote is open to
// the group; with a group another account is in, the forced window shows
// the failed installation with its retry, the log says which folder and
// why, and the program waits for the user, on its old version.
void TestUpdateSelfReplace::forcedUpdateFromAFolderInstalledUnderUmask002()
{
    QFETCH(QString, group);
    QFETCH(QString, version);
    const gid_t gid = group == QLatin1String("private") ? owngroups::privateGroup() : owngroups::sharedGroup();
    if (gid == owngroups::kNone)
        QSKIP("this user cannot hand the program folder to such a group here");
    cleanupTestCase();
    QTRY_VERIFY(processesIn(m_strDir).isEmpty());
    const QString strInstalled = velornVersion(m_strDir);
    struct stat top;
    QVERIFY(::stat(QFile::encodeName(m_strDir).constData(), &top) == 0);
    // Installed under 002: the group may write everything; undone at the end.
    const auto openToGroup = [this](bool bOpen, gid_t toGid) {
        QStringList lstPaths{m_strDir};
        QDirIterator it(m_strDir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            lstPaths << it.next();
        for (const QString &strPath : qAsConst(lstPaths)) {
            struct stat st;
            const QByteArray baPath = QFile::encodeName(strPath);
            if (::lstat(baPath.constData(), &st) != 0 || S_ISLNK(st.st_mode))
                continue;
            ::chmod(baPath.constData(), bOpen ? (st.st_mode | S_IWGRP) & 07777 : st.st_mode & 07757);
            if (strPath == m_strDir)
                ::chown(baPath.constData(), uid_t(-1), toGid);
        }
    };
    openToGroup(true, gid);
    const mode_t oldMask = ::umask(002);
    const QJsonObject offer = m_cloud.control(
        QStringLiteral("updates"),
        {{"appId", 0}, {"ver", version}, {"force", true}, {"dist", qEnvironmentVariable("VELORN_DIST_DIR")}}, nullptr,
        120000);
    const QString strLog = m_strDir + QStringLiteral("/log/Velorn.log");
    const int nOffersBefore = read(strLog).count("new version window of the main program, forced:1");
    const int nLogBefore = read(strLog).size();
    QProcess first;
    startProgram(first);
    ::umask(oldMask);
    QVERIFY2(!offer.contains(QStringLiteral("error")), qPrintable(offer.value(QStringLiteral("error")).toString()));
    QVERIFY(first.waitForStarted(10000));
    signIn(first.processId());
    acceptForcedOffer(first.processId(), nOffersBefore);

    if (group == QLatin1String("private")) {
        QVERIFY2(first.waitForFinished(120000), "the old program did not end");
        QTRY_COMPARE_WITH_TIMEOUT(velornVersion(m_strDir), version, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(programPid(m_strDir) != 0, 60000);
        // What the update wrote got its modes from the program.
        for (const QString &strPath : {m_strDir + QStringLiteral("/Velorn.exe"),
                                       m_strDir + QStringLiteral("/dependConfig/Version.xml"),
                                       m_strDir + QStringLiteral("/VelornTmpUp"),
                                       m_strDir + QStringLiteral("/VelornTmpUp/Patchswap.exe"),
                                       m_strDir + QStringLiteral("/VelornTmpUp/Patchpilot.dll")}) {
            struct stat st;
            QVERIFY2(::lstat(QFile::encodeName(strPath).constData(), &st) == 0, qPrintable(strPath));
            QVERIFY2(!(st.st_mode & (S_IWGRP | S_IWOTH)), qPrintable(strPath));
        }
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(read(strLog).mid(nLogBefore).contains("could not be installed"), 90000);
        const QByteArray baLog = read(strLog).mid(nLogBefore);
        QVERIFY2(baLog.contains("hand-over refused: version") && baLog.contains("could have been placed by another user: "
                                                                                 + QFile::encodeName(m_strDir)
                                                                                 + " can be written by others"),
                 baLog.constData());
        QRect forced;
        QTRY_VERIFY_WITH_TIMEOUT(!(forced = windowOfSize(first.processId(), QSize(384, 236))).isEmpty()
                                     && !colourBox(screen(), QRect(forced.x(), forced.y() + 150, forced.width(), 70),
                                                   qRgb(0x61, 0x86, 0xff))
                                             .isEmpty(),
                                 30000);
        screenshot(QStringLiteral("update-forced-refused-folder.png"));
        QCOMPARE(first.state(), QProcess::Running);
        QCOMPARE(velornVersion(m_strDir), strInstalled);
    }
    cleanupTestCase();
    QTRY_VERIFY(processesIn(m_strDir).isEmpty());
    openToGroup(false, top.st_gid);
    QFile::remove(m_strDir + QStringLiteral("/dependConfig/VelornLstVerInfo.xml"));
    QDir(m_strDir + QStringLiteral("/UpDownload")).removeRecursively();
}

void TestUpdateSelfReplace::cleanup()
{
    if (QTest::currentTestFailed()) {
        screenshot(QStringLiteral("update-selfreplace-failed.png"));
        // The programs' logs go with the picture; the copy goes with the test.
        const QString strArt = qEnvironmentVariable("VELORN_ARTIFACT_DIR", QDir::tempPath());
        for (const QFileInfo &fi : QDir(m_strDir + QStringLiteral("/log")).entryInfoList(QDir::Files)) {
            QFile::remove(strArt + QStringLiteral("/update-selfreplace-") + fi.fileName());
            QFile::copy(fi.absoluteFilePath(), strArt + QStringLiteral("/update-selfreplace-") + fi.fileName());
        }
    }
}

void TestUpdateSelfReplace::cleanupTestCase()
{
    // Ends what runs from the copy: the program and the modules it started.
    for (int i = 0; i < 3; ++i) {
        const QList<qint64> pids = pidsOf(processesIn(m_strDir));
        if (pids.isEmpty())
            break;
        for (qint64 nPid : pids)
            ::kill(pid_t(nPid), i == 2 ? SIGKILL : SIGTERM);
        QTest::qWait(1000);
    }
}

QTEST_GUILESS_MAIN(TestUpdateSelfReplace)
#include "tst_update_selfreplace.moc"
