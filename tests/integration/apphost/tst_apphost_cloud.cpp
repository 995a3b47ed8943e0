// Signed in against the development cloud: tiles open the conference module
// and the live-stream helper, a token refresh reaches the module, and closing
// everything ends the helper that was started on its own.
#include "CAppItemWnd.h"
#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "DevCloud.h"
#include "ProcessTable.h"
#include "Scribo.h"
#include "SignedInVelorn.h"
#include "Velorn.h"
#include "WorkbenchTile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

// Slots run in declaration order against one signed-in window, one temporary folder and one cloud,
// and later slots depend on earlier ones: the token refresh reads the trace of the conference
// module the first slot opened, and the live-stream slot also ends the modules listed in that
// trace.
class TestApphostCloud : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void conferenceTileOpensTheModule();
    void tokenRefreshReachesTheModule();
    void monitoringTileEmbedsMonitor();
    void killedMonitorClosesItsTabAndOpensAnew();
    void liveStreamTileStartsTheHelperWithACode();
    void expiredLoginWithSeveralAppsClosesOnlyThatTab();
    void logOutRestartsAfterReleasingTheInstance();
    void cleanupTestCase();

private:
    QStringList traceLines(const QString &strName, const QString &strPrefix = QString());
    // Every trace file lives in the temporary folder, so a test reads back only what was written
    // during this run, and the folder is removed with the test object.
    QString tracePath(const QString &strName) const { return m_dir.path() + QLatin1Char('/') + strName; }
    CAppItemWnd *tile(int nAppId);
    QList<qint64> tracedPids(const QString &strName);
    // The helper as shipped in the program folder; it is the source of the copy made in
    // initTestCase and the "leftover" started later.
    QString insideHelper() const
    {
        return QCoreApplication::applicationDirPath() + QStringLiteral("/module/Corvel/Corvel.exe");
    }
    // The copy outside the program folder that the LiveStreamHelper setting points to.
    QString outsideHelper() const { return m_dir.filePath(QStringLiteral("Zephlo/Corvel.exe")); }

    DevCloud m_cloud;
    QTemporaryDir m_dir;
    // Stays null until initTestCase opens the window; cleanupTestCase checks for that.
    Velorn *m_pWnd = nullptr;
};

// Reads the whole file on each call, so QTRY loops see lines as soon as the module appends and
// flushes them. A missing file, which is normal before the module starts, gives an empty list. The
// empty piece after the final newline is dropped, and the default empty prefix keeps every line
// because any string starts with "".
QStringList TestApphostCloud::traceLines(const QString &strName, const QString &strPrefix)
{
    QFile file(tracePath(strName));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QString str = QString::fromUtf8(line);
        if (!str.isEmpty() && str.startsWith(strPrefix))
            lines.append(str);
    }
    return lines;
}

// The module appends one "start <pid>" line per launch, so "start 4242" gives 4242, and the list's
// size counts how many times the program was started with this trace file.
QList<qint64> TestApphostCloud::tracedPids(const QString &strName)
{
    QList<qint64> pids;
    for (const QString &line : traceLines(strName, QStringLiteral("start ")))
        pids.append(line.mid(6).toLongLong());
    return pids;
}

// May return null until the application list has arrived; initTestCase's wait for both tiles
// relies on that.
CAppItemWnd *TestApphostCloud::tile(int nAppId)
{
    return WorkbenchTile(m_pWnd, nAppId);
}

void TestApphostCloud::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
    QVERIFY(UseCloudConfig(m_cloud));
    // The live-stream helper is installed outside the program folder, as its
    // setting allows.
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("Zephlo"))));
    QVERIFY(QFile::copy(insideHelper(), outsideHelper()));
    {
        QSettings ini(CGlobalParam::g_strConfigPath, QSettings::IniFormat);
        ini.setValue(QStringLiteral("Module/LiveStreamHelper"), outsideHelper());
    }
    // The extra parentheses make the assignment's result the checked value, so a null window fails
    // here.
    QVERIFY((m_pWnd = OpenSignedInVelorn(m_cloud)));
    // Waits for the tiles of applications 1003 and 1008, which the later slots click without
    // checking for null.
    QTRY_VERIFY_WITH_TIMEOUT(tile(1003) && tile(1008), 20000);
}

void TestApphostCloud::conferenceTileOpensTheModule()
{
    // Set before the click, so it is in the environment when the module is started.
    qputenv("APPHOST_TRACE", tracePath(QStringLiteral("huddlex.trace")).toUtf8());
    tile(1003)->OnCheckBtnClicked();
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->startedProcMap().value(1003).wid > 0, 20000);
    QTabWidget *pTabs = m_pWnd->findChild<QTabWidget *>(QStringLiteral("appTabWidget"));
    QVERIFY(pTabs);
    QTRY_COMPARE_WITH_TIMEOUT(pTabs->currentWidget(), m_pWnd->startedProcMap().value(1003).pTabWgt, 10000);
    // 2068 is WM_USER (1024) + 1044, the message the module traces once it is told it is shown.
    QTRY_VERIFY_WITH_TIMEOUT(traceLines(QStringLiteral("huddlex.trace")).contains("msg 2068 0"), 10000);

    // The session of the signed-in member and the application's own keys.
    const QStringList args = traceLines(QStringLiteral("huddlex.trace"), QStringLiteral("arg "));
    QVERIFY(args.contains(QStringLiteral("arg Token=") + CGlobalParam::g_TokenInfo.strToken));
    QVERIFY(args.contains(QStringLiteral("arg ServerUrl=") + m_cloud.baseUrl()));
    QVERIFY(args.contains(QStringLiteral("arg AppId=1003")));
    QVERIFY(args.contains(QStringLiteral("arg AgentId=1001003")));
    QVERIFY(args.contains(QStringLiteral("arg AuthAppKey=app-huddlex-2c9d")));
    QVERIFY(!args.contains(QStringLiteral("arg Show=false")));
}

void TestApphostCloud::tokenRefreshReachesTheModule()
{
    const QString strOld = CGlobalParam::g_TokenInfo.strToken;
    // The refresh must send the four new tokens to the running module as WM_COPYDATA with dwData
    // 12, the only dwData the module traces.
    QVERIFY(CHttpClient::GetInstance()->HttpRefreshToken());
    // Waits for at least four lines and then compares the exact list, so a fifth update, a wrong
    // order of kinds 0 to 3 or an old token fails.
    QTRY_VERIFY_WITH_TIMEOUT(traceLines(QStringLiteral("huddlex.trace"), QStringLiteral("token ")).size() >= 4, 20000);
    const TokenInfo &token = CGlobalParam::g_TokenInfo;
    QVERIFY(token.strToken != strOld);
    QCOMPARE(traceLines(QStringLiteral("huddlex.trace"), QStringLiteral("token ")),
             (QStringList{QStringLiteral("token 0 ") + token.strToken,
                          QStringLiteral("token 1 ") + token.strRefreshToken,
                          QStringLiteral("token 2 ") + token.strAccessToken,
                          QStringLiteral("token 3 ") + token.strTrustAccessToken}));
}

void TestApphostCloud::monitoringTileEmbedsMonitor()
{
    if (!QFile::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/module/Monitor/Monitor.exe")))
        QSKIP("no monitoring module in this build");
    // Monitor permissions arrive from the cloud after sign-in; the tile is clicked only once they
    // are there.
    QTRY_VERIFY_WITH_TIMEOUT(!CGlobalParam::g_mapMonitorPermittion.isEmpty(), 20000);
    tile(1)->OnCheckBtnClicked();
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->startedProcMap().value(1).wid > 0, 30000);
    const processInfo info = m_pWnd->startedProcMap().value(1);
    QTabWidget *pTabs = m_pWnd->findChild<QTabWidget *>(QStringLiteral("appTabWidget"));
    QTRY_COMPARE_WITH_TIMEOUT(pTabs->currentWidget(), info.pTabWgt, 10000);
    QVERIFY(info.pProcess && info.pProcess->state() == QProcess::Running);
    // Monitor's window sits in a container inside the tab.
    QWidget *pPage = info.pTabWgt;
    // Any child widget in the page counts as the container that holds Monitor's window.
    QTRY_VERIFY_WITH_TIMEOUT(pPage->findChild<QWidget *>() != nullptr, 10000);
    const qint64 nPid = info.pProcess->processId();
    // Emitting the signal directly acts as a press of the tab's close button.
    pTabs->tabCloseRequested(pTabs->indexOf(pPage));
    // kill with signal 0 sends nothing and fails once no process has that pid, so this waits for
    // the module to end.
    QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(nPid), 0) != 0, 10000);
}

// An embedded monitoring module that dies on its own (here by SIGKILL) is
// noticed: its tab closes with a log line, its entry goes (so nothing is
// sent to its dead window), and its tile starts and embeds a new one.
void TestApphostCloud::killedMonitorClosesItsTabAndOpensAnew()
{
    if (!QFile::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/module/Monitor/Monitor.exe")))
        QSKIP("no monitoring module in this build");
    QTabWidget *pTabs = m_pWnd->findChild<QTabWidget *>(QStringLiteral("appTabWidget"));
    tile(1)->OnCheckBtnClicked();
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->startedProcMap().value(1).wid > 0, 30000);
    // A QPointer turns null if the page is deleted, so the later check accepts either deletion or
    // removal from the tabs.
    QPointer<QWidget> pPage = m_pWnd->startedProcMap().value(1).pTabWgt;
    QTRY_COMPARE_WITH_TIMEOUT(pTabs->currentWidget(), pPage.data(), 10000);
    const qint64 nPid = m_pWnd->startedProcMap().value(1).pProcess->processId();
    const int nTabs = pTabs->count();

    // SIGKILL gives the module no chance to say it is leaving, so only the host noticing the
    // process end can close the tab.
    QCOMPARE(::kill(pid_t(nPid), SIGKILL), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!m_pWnd->startedProcMap().contains(1), 10000);
    QCOMPARE(pTabs->count(), nTabs - 1);
    QVERIFY(!pPage || pTabs->indexOf(pPage) < 0);
    QCOMPARE(pTabs->currentIndex(), 0);
    QVERIFY(!tile(1)->IsOpened());
    // Flushed first so the log file holds the line the next lines look for.
    scribo::flush();
    QFile log(QString::fromStdString(scribo::logDirectory()) + QStringLiteral("/Velorn.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("nAppId:1 module process ended by itself (crashed or killed): its tab closes"));

    tile(1)->OnCheckBtnClicked();
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->startedProcMap().value(1).wid > 0, 30000);
    const processInfo info = m_pWnd->startedProcMap().value(1);
    QVERIFY(info.pProcess && info.pProcess->state() == QProcess::Running);
    // A different pid shows a new process was started rather than the old entry being reused.
    QVERIFY(info.pProcess->processId() != nPid);
    QTRY_COMPARE_WITH_TIMEOUT(pTabs->currentWidget(), info.pTabWgt, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(info.pTabWgt->findChild<QWidget *>() != nullptr, 10000);
    const qint64 nNewPid = info.pProcess->processId();
    pTabs->tabCloseRequested(pTabs->indexOf(info.pTabWgt));
    QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(nNewPid), 0) != 0, 10000);
}

void TestApphostCloud::liveStreamTileStartsTheHelperWithACode()
{
    qputenv("APPHOST_TRACE", tracePath(QStringLiteral("corvel.trace")).toUtf8());
    tile(1008)->OnCheckBtnClicked();
    QTRY_COMPARE_WITH_TIMEOUT(tracedPids(QStringLiteral("corvel.trace")).size(), 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!traceLines(QStringLiteral("corvel.trace"), QStringLiteral("arg ")).isEmpty(), 5000);
    const QStringList args = traceLines(QStringLiteral("corvel.trace"), QStringLiteral("arg "));
    // Exactly one argument: the helper gets only its code, none of the session values the
    // conference module gets.
    QCOMPARE(args.size(), 1);
    // The code must be exactly 24 lowercase hexadecimal characters.
    QVERIFY2(QRegularExpression(QStringLiteral("^arg Code=[0-9a-f]{24}$")).match(args.first()).hasMatch(),
             qPrintable(args.first()));
    // Helpers are never embedded.
    QVERIFY(!m_pWnd->startedProcMap().contains(1008));
    ProcessEntry helper;
    // The process's program path shows that the copy named by the setting was started, not the one
    // in the program folder.
    QVERIFY(ProcessTable::read(tracedPids(QStringLiteral("corvel.trace")).first(), &helper));
    QCOMPARE(helper.program, outsideHelper());

    // Two programs of the helper's name this program did not start: a
    // leftover inside the program folder, and one elsewhere.
    qint64 nLeftover = 0;
    qint64 nStranger = 0;
    // startDetached reports each pid, so the test can check afterwards which of the two processes
    // survived.
    QVERIFY(QProcess::startDetached(insideHelper(), {}, QString(), &nLeftover));
    QVERIFY(QProcess::startDetached(outsideHelper(), {}, QString(), &nStranger));

    // Everything closed: the helper started on its own ends with the modules,
    // wherever it lies, and so does the leftover inside the program folder.
    const QList<qint64> pids = tracedPids(QStringLiteral("corvel.trace")) + tracedPids(QStringLiteral("huddlex.trace"))
        + QList<qint64>{nLeftover};
    m_pWnd->CloseAllOpenProcess(1);
    // The map is expected to be empty as soon as the call returns, without waiting.
    QVERIFY(m_pWnd->startedProcMap().isEmpty());
    for (qint64 nPid : pids)
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(nPid), 0) != 0, 10000);
    // A program elsewhere that this one did not start is none of its business.
    QVERIFY(::kill(pid_t(nStranger), 0) == 0);
    ::kill(pid_t(nStranger), SIGKILL);
}

void TestApphostCloud::expiredLoginWithSeveralAppsClosesOnlyThatTab()
{
    // A fresh trace file, so the first pid in it belongs to this start only.
    qputenv("APPHOST_TRACE", tracePath(QStringLiteral("expired.trace")).toUtf8());
    tile(1003)->OnCheckBtnClicked();
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->startedProcMap().value(1003).wid > 0, 20000);
    // value(0) gives 0 when no start line exists, which the next check rejects.
    const qint64 nPid = tracedPids(QStringLiteral("expired.trace")).value(0);
    QVERIFY(nPid > 0);

    // Four real applications: the notice, then only that application ends.
    m_pWnd->setNoticeWaitMs(500);
    m_pWnd->ExitToLoginWnd(QString(), 1003);
    // The entry must be gone as soon as the call returns; the process may take longer to end.
    QVERIFY(!m_pWnd->startedProcMap().contains(1003));
    QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(nPid), 0) != 0, 10000);
    QVERIFY(m_pWnd->isVisible());
    QVERIFY(!m_pWnd->sessionEnding());
}

void TestApphostCloud::logOutRestartsAfterReleasingTheInstance()
{
    // Precondition: no other instance holds the single-instance lock.
    QVERIFY(!m_pWnd->CheckIfAlreadyOpened());
    // The live-stream helper runs (installed outside the program folder).
    qputenv("APPHOST_TRACE", tracePath(QStringLiteral("corvel-logout.trace")).toUtf8());
    tile(1008)->OnCheckBtnClicked();
    QTRY_COMPARE_WITH_TIMEOUT(tracedPids(QStringLiteral("corvel-logout.trace")).size(), 1, 20000);
    const qint64 nHelper = tracedPids(QStringLiteral("corvel-logout.trace")).first();

    qputenv("APPHOST_TRACE", tracePath(QStringLiteral("restart.trace")).toUtf8());
    // Any test module started from now on traces its start and arguments, then aborts, so it
    // cannot report a window.
    qputenv("APPHOST_MODE", "crash");
    m_pWnd->setRestartProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/module/Huddlex/Huddlex.exe"));
    // A program outside the program folder is never what a restart starts.
    const QString strOutside = m_dir.path() + QStringLiteral("/outside.sh");
    const QString strMarker = m_dir.path() + QStringLiteral("/outside-started");
    QFile script(strOutside);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // Any run of the script leaves the marker file behind, which the end of the slot checks for.
    script.write(QStringLiteral("#!/bin/sh\ntouch '%1'\n").arg(strMarker).toUtf8());
    script.close();
    QVERIFY(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
    // The test expects this path outside the program folder never to run, while one start still
    // appears in restart.trace.
    m_pWnd->setRestartProgram(strOutside);

    // Cancelled first: nothing changes.
    QTimer::singleShot(500, this, []() {
        if (QWidget *pModal = QApplication::activeModalWidget())
            pModal->findChild<QPushButton *>(QStringLiteral("cancelbtn"))->click();
    });
    m_pWnd->OnLogOutSlot();
    QVERIFY(!m_pWnd->sessionEnding());
    QVERIFY(m_pWnd->isVisible());

    QTimer::singleShot(500, this, []() {
        if (QWidget *pModal = QApplication::activeModalWidget())
            pModal->findChild<QPushButton *>(QStringLiteral("okbtn"))->click();
    });
    m_pWnd->OnLogOutSlot();
    QVERIFY(m_pWnd->sessionEnding());
    QVERIFY(!m_pWnd->isVisible());
    // The instance is free for the new program before it starts.
    HANDLE hMutex = CreateMutexW(nullptr, TRUE, L"Global\\QvClientVelorn");
    QVERIFY(GetLastError() != ERROR_ALREADY_EXISTS);
    CloseHandle(hMutex);
    QTRY_COMPARE_WITH_TIMEOUT(tracedPids(QStringLiteral("restart.trace")).size(), 1, 10000);
    // The restarted program gets no arguments, so its trace has no "arg" lines.
    QVERIFY(traceLines(QStringLiteral("restart.trace"), QStringLiteral("arg ")).isEmpty());
    QVERIFY(!QFile::exists(strMarker));
    // The helper ended with the session.
    QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(nHelper), 0) != 0, 10000);
}

void TestApphostCloud::cleanupTestCase()
{
    // Ends any module still running if the window was opened.
    if (m_pWnd)
        m_pWnd->CloseAllOpenProcess(1);
}

// With QtWidgets included, QTEST_MAIN creates a QApplication, which the widgets and modal dialogs
// need.
QTEST_MAIN(TestApphostCloud)
#include "tst_apphost_cloud.moc"
