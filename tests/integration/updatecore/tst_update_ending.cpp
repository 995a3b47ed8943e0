// What the signed-in main window ends on the update roads, in a program
// folder of its own against the development cloud: run as root beside
// another user who runs programs of the same installation, an installation
// and the closing of everything end only root's; a program that takes its
// time to end is waited for while the window goes on painting, and the
// installation follows its end; a missing application's installer that
// outlasts its install poll is ended, with what it started, before its tile
// shows the failure; of what it started, only root's processes, not one it
// ran as another user.
#include "CAppItemWnd.h"
#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "AnotherUser.h"
#include "DevCloud.h"
#include "GlobalApplication.h"
#include "InstallDialogAcceptor.h"
#include "Processes.h"
#include "RecordedVersion.h"
#include "SignInByScan.h"
#include "UpCtrlUILst.h"
#include "UpCtrlWnd.h"
#include "UpInfoItem.h"
#include "Velorn.h"
#include "WorkbenchTile.h"
#include "ZipMaker.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTextCodec>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const kAppListPath = "/api/user/company/app/list";
const int kHelper = 1008;
const int kMonitorCopy = 3501;
const int kSlowToEnd = 3502;
const int kInstallerHangs = 3503;
const int kInstallerRunsAsAnother = 3504;
const QString kHelperName = QStringLiteral("LiveHelper9.exe");

QString appDir()
{
    return QCoreApplication::applicationDirPath();
}

QString programOf(int nAppId)
{
    switch (nAppId) {
    case kHelper:
        return appDir() + QStringLiteral("/module/LiveHelper9/") + kHelperName;
    case kMonitorCopy:
        return appDir() + QStringLiteral("/module/Monitor/Monitor.exe");
    default:
        return appDir() + QStringLiteral("/module/App%1/App%1.exe").arg(nAppId);
    }
}

QString relativeRoute(int nAppId)
{
    return QDir(appDir()).relativeFilePath(programOf(nAppId));
}

QByteArray read(const QString &strPath)
{
    QFile f(strPath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool write(const QString &strPath, const QByteArray &baData)
{
    QDir().mkpath(QFileInfo(strPath).absolutePath());
    QFile f(strPath);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(baData) == baData.size();
}

// A copy of the waiting program at strPath, with the mode given, in folders
// every user may pass.
bool placeProgram(const QString &strPath, mode_t mode)
{
    QDir().mkpath(QFileInfo(strPath).absolutePath());
    for (QString strDir = QFileInfo(strPath).absolutePath(); strDir.startsWith(appDir() + QLatin1Char('/'));
         strDir = QFileInfo(strDir).absolutePath())
        QFile::setPermissions(strDir, QFile::permissions(strDir) | QFile::ExeOther);
    QFile::remove(strPath);
    return QFile::copy(QStringLiteral(FAKE_PROGRAM), strPath)
           && ::chmod(QFile::encodeName(strPath).constData(), mode) == 0;
}

// This user's or any user's processes working in an application's
// downloads: its installer and whatever the installer started.
QList<qint64> installerProcesses(int nAppId)
{
    const QString strRoot =
        QFileInfo(appDir() + QStringLiteral("/UpDownload/%1").arg(nAppId)).canonicalFilePath() + QLatin1Char('/');
    return pidsOf(livingProcesses([&](const ProcessEntry &entry) {
        return strRoot.size() > 1 && entry.workingFolder.startsWith(strRoot);
    }));
}

QJsonObject listed(int nAppId, const QString &strVer)
{
    return QJsonObject{{"appId", nAppId}, {"appName", QStringLiteral("应用%1").arg(nAppId)},
                       {"categoryId", 9}, {"categoryName", QStringLiteral("测试应用")}, {"appType", 1},
                       {"devType", 0}, {"routeUrl", relativeRoute(nAppId)},
                       {"msgCount", 0}, {"mainProcessName", QFileInfo(programOf(nAppId)).fileName()},
                       {"ver", strVer}, {"supportClientType", QStringLiteral("4")},
                       {"appBrief", QStringLiteral("说明")}, {"appLogo", QString()}, {"downLoadUrl", QString()}};
}

// An incremental version that adds a notes file beside the program.
QJsonObject filesVersion(const QString &strVer)
{
    return QJsonObject{{"ver", strVer}, {"isFullPackage", 0}, {"isForceUpdate", 0},
                       {"updateContent", QStringLiteral("更新 ") + strVer},
                       {"payload", QJsonObject{{"notes.txt", strVer + QLatin1Char('\n')}}}};
}

bool notesInstalled(int nAppId)
{
    return QFileInfo::exists(QFileInfo(programOf(nAppId)).absolutePath() + QStringLiteral("/notes.txt"));
}

// Asks a window to paint every 20 ms and keeps the longest time it went
// without painting: a window that is waiting on something instead of its
// events paints nothing until the wait is over.
class PaintGaps : public QObject
{
public:
    explicit PaintGaps(QWidget *pWindow) : m_pWindow(pWindow)
    {
        pWindow->installEventFilter(this);
        connect(&m_ask, &QTimer::timeout, pWindow, [pWindow]() { pWindow->update(); });
        m_ask.start(20);
        m_clock.start();
    }
    ~PaintGaps() override { m_pWindow->removeEventFilter(this); }

    int count = 0;
    qint64 longestMs() const { return qMax(m_nLongest, m_clock.elapsed() - m_nLast); }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++count;
            const qint64 now = m_clock.elapsed();
            m_nLongest = qMax(m_nLongest, now - m_nLast);
            m_nLast = now;
        }
        return false;
    }

private:
    QWidget *m_pWindow;
    QTimer m_ask;
    QElapsedTimer m_clock;
    qint64 m_nLast = 0;
    qint64 m_nLongest = 0;
};

} // namespace

class TestUpdateEnding : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void missingApplicationInstallerEndedBeforeItsTileFails();
    void installerEndsOnlyThisUsersProcesses();
    void installEndsOnlyThisUsersPrograms_data();
    void installEndsOnlyThisUsersPrograms();
    void windowPaintsWhileAProgramTakesItsTimeToEnd();
    void closingEverythingEndsOnlyThisUsersPrograms();
    void cleanupTestCase();

private:
    CAppItemWnd *tile(int nAppId) const { return WorkbenchTile(m_pWnd, nAppId); }
    UpCtrlUILst *list() const { return m_pWnd->upCtrlWnd()->findChild<UpCtrlUILst *>(); }
    // Answers every before-install dialog with its install button.
    QProcess *start(const QString &strProgram, bool bOtherUser, const QStringList &args = {QStringLiteral("wait")});
    void installRow(int nAppId);
    // Offers version 1.0.0 of the application as a full package whose
    // installer is the script; its package address.
    QString offerInstaller(int nAppId, const QByteArray &baScript);

    DevCloud m_cloud;
    Velorn *m_pWnd = nullptr;
    InstallDialogAcceptor m_acceptor{100};
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

void TestUpdateEnding::initTestCase()
{
    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
    const QString strIni = appDir() + QStringLiteral("/Config.ini");
    QFile::remove(strIni);
    QVERIFY(QFile::copy(m_cloud.configIniPath(), strIni));
    QFile::setPermissions(strIni, QFile::permissions(strIni) | QFileDevice::WriteOwner);
    {
        QSettings ini(strIni, QSettings::IniFormat);
        ini.setValue(QStringLiteral("Module/LiveStreamHelper"), relativeRoute(kHelper));
    }
    CGlobalParam::g_strConfigPath = strIni;
    CHttpClient::GetInstance();

    endProcessesWorkingIn(appDir() + QStringLiteral("/UpDownload"));
    for (const char *pszDir : {"dependConfig", "module", "UpDownload", "VelornTmpUp", "log"})
        QDir(appDir() + QLatin1Char('/') + QLatin1String(pszDir)).removeRecursively();
    QString strVersion = QString::fromUtf8(read(qEnvironmentVariable("VELORN_DIST_DIR")
                                                + QStringLiteral("/dependConfig/Version.xml")));
    QVERIFY(!strVersion.isEmpty());
    QString strApps;
    for (int nAppId : {kHelper, kMonitorCopy, kSlowToEnd})
        strApps += QStringLiteral("    <appver app_id=\"%1\" ver=\"1.0.0\"/>\n").arg(nAppId);
    strVersion.insert(strVersion.lastIndexOf(QLatin1String("</")), strApps);
    QVERIFY(write(appDir() + QStringLiteral("/dependConfig/Version.xml"), strVersion.toUtf8()));
    // The installed programs: set-user-id root, so that another user's
    // process of them has root for its effective user, and /proc shows it
    // as root's.
    for (int nAppId : {kHelper, kMonitorCopy, kSlowToEnd})
        QVERIFY(placeProgram(programOf(nAppId), 04755));

    for (int nAppId : {kHelper, kMonitorCopy, kSlowToEnd})
        m_cloud.control(QStringLiteral("versions"), {{"appId", nAppId}, {"versions", QJsonArray{filesVersion("1.0.1")}}});
    // The missing application's installer outlasts the poll by far, and what
    // it starts with it.
    const QString strMissingUrl =
        offerInstaller(kInstallerHangs, "#!/bin/sh\nsleep 60\necho late > \"$(dirname \"$0\")/late.txt\"\n");
    QVERIFY(!strMissingUrl.isEmpty());
    // Another one's installer outlasts the poll too, with a process of its
    // own and (run as root) one it runs as another user, as installers do to
    // set up a service account's files.
    const QByteArray baAsAnother = ::geteuid() == 0 ? "runuser -u nobody -- /bin/sleep 601 &\n" : "";
    const QString strAnotherUrl =
        offerInstaller(kInstallerRunsAsAnother, "#!/bin/sh\n" + baAsAnother + "/bin/sleep 602 &\nwait\n");
    QVERIFY(!strAnotherUrl.isEmpty());

    QJsonObject helper = listed(kHelper, QStringLiteral("1.0.1"));
    helper.insert("appName", QStringLiteral("云直播助手"));
    helper.insert("routeUrl", QString());
    QJsonObject missingApp = listed(kInstallerHangs, QStringLiteral("1.0.0"));
    missingApp.insert("downLoadUrl", strMissingUrl);
    QJsonObject anotherApp = listed(kInstallerRunsAsAnother, QStringLiteral("1.0.0"));
    anotherApp.insert("downLoadUrl", strAnotherUrl);
    const QJsonArray apps{helper, listed(kMonitorCopy, QStringLiteral("1.0.1")), listed(kSlowToEnd, QStringLiteral("1.0.1")),
                          missingApp, anotherApp};
    const QJsonObject body{{"code", "200"}, {"msg", "ok"},
                           {"data", QJsonArray{QJsonObject{{"categoryId", 9}, {"categoryName", QStringLiteral("测试应用")},
                                                           {"appDataList", apps}}}}};
    QVERIFY(m_cloud.failNext(QString::fromLatin1(kAppListPath), QStringLiteral("body"), 1, {{"body", body}}));

    m_pWnd = new Velorn;
    qApp->installNativeEventFilter(m_pWnd);
    m_pWnd->readLocaVerInfo();
    // Ticks of 100 ms: the poll gives up after 3.1 s.
    m_pWnd->setInstallPollMs(100);
    QVERIFY(SignInByScan(m_cloud, m_pWnd));
    m_pWnd->InitCtrl();
    m_pWnd->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_pWnd));
    m_acceptor.start();
    // The workbench asks for the versions of the three older ones.
    QTRY_COMPARE_WITH_TIMEOUT(list()->count(), 3, 30000);
}

QString TestUpdateEnding::offerInstaller(int nAppId, const QByteArray &baScript)
{
    const QByteArray baZip = makeZip({ZipEntry{QStringLiteral("Setup.exe"), baScript, ZipEntry::File, 0755}});
    const QJsonObject answer = m_cloud.control(
        QStringLiteral("versions"),
        {{"appId", nAppId},
         {"versions", QJsonArray{QJsonObject{{"ver", "1.0.0"}, {"isFullPackage", 1}, {"isForceUpdate", 0},
                                             {"updateContent", QStringLiteral("安装")},
                                             {"packageBase64", QString::fromLatin1(baZip.toBase64())}}}}});
    return answer.value(QStringLiteral("versions")).toArray().first().toObject().value(QStringLiteral("packageUrl")).toString();
}

QProcess *TestUpdateEnding::start(const QString &strProgram, bool bOtherUser, const QStringList &args)
{
    auto *pProcess = new QProcess;
    m_processes.emplace_back(pProcess);
    if (bOtherUser)
        AnotherUser::start(*pProcess, strProgram, args);
    else
        pProcess->start(strProgram, args);
    if (!pProcess->waitForStarted(10000))
        return nullptr;
    // Running the program itself (another user's start switches user first).
    const QString strWanted = QFileInfo(strProgram).canonicalFilePath();
    QElapsedTimer clk;
    clk.start();
    ProcessEntry entry;
    while (!(ProcessTable::read(pProcess->processId(), &entry) && entry.program == strWanted) && clk.elapsed() < 10000)
        QTest::qWait(20);
    return entry.program == strWanted ? pProcess : nullptr;
}

void TestUpdateEnding::installRow(int nAppId)
{
    UpInfoItem *pRow = list()->itemOfApp(nAppId);
    QVERIFY(pRow);
    pRow->findChild<QPushButton *>(QStringLiteral("upPshBut"))->click();
}

void TestUpdateEnding::installEndsOnlyThisUsersPrograms_data()
{
    QTest::addColumn<int>("appId");
    QTest::newRow("a module's update") << kMonitorCopy;
    QTest::newRow("the live-stream helper, also by its name") << kHelper;
}

// Root installs while another user runs the same program of the installation
// (whose /proc folder shows root) and, as a process that is not dumpable, a
// copy of its name beside it: root's program is ended, the other user's run
// on.
void TestUpdateEnding::installEndsOnlyThisUsersPrograms()
{
    QFETCH(int, appId);
    if (::geteuid() != 0)
        QSKIP("only root runs programs as another user");
    const QString strProgram = programOf(appId);
    const QString strCopy = QFileInfo(strProgram).absolutePath() + QStringLiteral("/other/") + QFileInfo(strProgram).fileName();
    QVERIFY(placeProgram(strCopy, 0755));
    QProcess *pMine = start(strProgram, false);
    QProcess *pTheirs = start(strProgram, true);
    QProcess *pTheirCopy = start(strCopy, true, {QStringLiteral("wait"), QStringLiteral("undumpable")});
    QVERIFY(pMine && pTheirs && pTheirCopy);
    struct stat st;
    QVERIFY(::stat(QFile::encodeName(QStringLiteral("/proc/%1").arg(pTheirs->processId())).constData(), &st) == 0);
    QCOMPARE(st.st_uid, uid_t(0));

    const int nAccepted = m_acceptor.accepted();
    installRow(appId);
    QTRY_VERIFY_WITH_TIMEOUT(m_acceptor.accepted() > nAccepted, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(pMine->state(), QProcess::NotRunning, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(recordedVersion(appId), QStringLiteral("1.0.1"), 30000);
    QVERIFY(notesInstalled(appId));
    // Whatever ends them was sent before the installation went on.
    QVERIFY2(pTheirs->state() == QProcess::Running && alive(pTheirs->processId()), "another user's program was ended");
    QVERIFY2(pTheirCopy->state() == QProcess::Running && alive(pTheirCopy->processId()),
             "another user's program of the same name was ended");
}

// A program that takes its time to end (the first process of a process
// namespace ends only once everything in its namespace has been waited for):
// the window paints meanwhile, and the files are replaced only after it has
// ended.
void TestUpdateEnding::windowPaintsWhileAProgramTakesItsTimeToEnd()
{
    if (::geteuid() != 0)
        QSKIP("only root makes a process namespace");
    QProcess *pOuter = start(QStringLiteral("/usr/bin/unshare"), false,
                             {QStringLiteral("--pid"), QStringLiteral("--fork"), programOf(kSlowToEnd), QStringLiteral("wait")});
    QVERIFY(pOuter);
    QList<ProcessEntry> lstInit;
    QTRY_VERIFY((lstInit = livingProcesses([&](const ProcessEntry &entry) {
                     return entry.parentPid == pOuter->processId()
                            && entry.program == QFileInfo(programOf(kSlowToEnd)).canonicalFilePath();
                 })).size() == 1);
    const qint64 nInit = lstInit.first().pid;
    // A process in the namespace whose parent stays outside and does not
    // wait for it while it is stopped.
    QProcess *pEnter = start(QStringLiteral("/usr/bin/nsenter"), false,
                             {QStringLiteral("--target"), QString::number(nInit), QStringLiteral("--pid"),
                              QStringLiteral("--"), QStringLiteral("/bin/sleep"), QStringLiteral("600")});
    QVERIFY(pEnter);
    QTRY_VERIFY(!livingProcesses([&](const ProcessEntry &entry) { return entry.parentPid == pEnter->processId(); })
                     .isEmpty());
    QVERIFY(::kill(pid_t(pEnter->processId()), SIGSTOP) == 0);

    // From the click on, while the program is being ended and waited for.
    auto paints = std::make_unique<PaintGaps>(m_pWnd);
    const int nAccepted = m_acceptor.accepted();
    installRow(kSlowToEnd);
    QTRY_VERIFY_WITH_TIMEOUT(m_acceptor.accepted() > nAccepted, 30000);
    // Ended: its memory is gone, and it waits for its namespace.
    ProcessEntry init;
    QTRY_VERIFY_WITH_TIMEOUT(ProcessTable::read(nInit, &init) && init.program.isEmpty(), 10000);
    // Painting on, well past the moment it was ended, as long as it is waited for.
    const int nPaints = paints->count;
    QTRY_VERIFY_WITH_TIMEOUT(paints->count >= nPaints + 25, 20000);
    QVERIFY(ProcessTable::read(nInit, &init) && !init.hasEnded());
    // A window that waits for a program instead of its events goes seconds
    // without painting (the wait's own limit is five); its user sees it
    // frozen. Asked every 20 ms, it paints well within one second.
    QVERIFY2(paints->longestMs() < 1000,
             qPrintable(QStringLiteral("the main window did not paint for %1 ms while a program was being ended")
                            .arg(paints->longestMs())));
    paints.reset();
    QVERIFY2(m_pWnd->taskIdAppId().keys(kSlowToEnd).isEmpty(), "installing while its program had not ended");
    QVERIFY(!notesInstalled(kSlowToEnd));
    QCOMPARE(recordedVersion(kSlowToEnd), QStringLiteral("1.0.0"));

    QVERIFY(::kill(pid_t(pEnter->processId()), SIGCONT) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(!alive(nInit), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(recordedVersion(kSlowToEnd), QStringLiteral("1.0.1"), 30000);
    QVERIFY(notesInstalled(kSlowToEnd));
}

// Found missing at sign-in and installed by its own installer, which never
// leaves a program behind: when the poll gives up, the installer and what it
// started have ended before the tile offers its retry.
void TestUpdateEnding::missingApplicationInstallerEndedBeforeItsTileFails()
{
    QVERIFY(tile(kInstallerHangs));
    QTRY_VERIFY_WITH_TIMEOUT(!installerProcesses(kInstallerHangs).isEmpty(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(tile(kInstallerHangs)->GetAppState(), 4, 30000);
    QVERIFY2(installerProcesses(kInstallerHangs).isEmpty(), "the installer runs on beside the retry");
    QVERIFY(!QFileInfo::exists(programOf(kInstallerHangs)));
}

// Found missing at sign-in, its installer outlasts the poll: what it
// started as root ends with it before the tile offers its retry, while the
// process it runs as another user (in the installer's process group) runs
// on: only this user's processes are ever ended.
void TestUpdateEnding::installerEndsOnlyThisUsersProcesses()
{
    const bool bRoot = ::geteuid() == 0;
    auto started = [](bool bOurs) {
        QList<ProcessEntry> lst;
        for (qint64 nPid : installerProcesses(kInstallerRunsAsAnother)) {
            ProcessEntry entry;
            if (ProcessTable::read(nPid, &entry) && (entry.realUid == ::getuid()) == bOurs)
                lst.append(entry);
        }
        return lst;
    };
    QVERIFY(tile(kInstallerRunsAsAnother));
    QTRY_COMPARE_WITH_TIMEOUT(tile(kInstallerRunsAsAnother)->GetAppState(), 4, 30000);
    QVERIFY2(started(true).isEmpty(), "a process the installer started runs on beside the retry");
    if (bRoot) {
        const QList<qint64> lstTheirs = pidsOf(started(false));
        QVERIFY2(lstTheirs.size() == 1, "the process the installer ran as another user was ended");
        for (qint64 nPid : lstTheirs)
            ::kill(pid_t(nPid), SIGKILL);
    }
}

// Closing everything (the session's end, an installation of the client)
// ends only root's programs of the installation.
void TestUpdateEnding::closingEverythingEndsOnlyThisUsersPrograms()
{
    if (::geteuid() != 0)
        QSKIP("only root runs programs as another user");
    QProcess *pMine = start(programOf(kMonitorCopy), false);
    QProcess *pTheirs = start(programOf(kMonitorCopy), true);
    QVERIFY(pMine && pTheirs);
    m_pWnd->CloseAllOpenProcess(0);
    QTRY_COMPARE_WITH_TIMEOUT(pMine->state(), QProcess::NotRunning, 10000);
    QVERIFY2(pTheirs->state() == QProcess::Running && alive(pTheirs->processId()), "another user's program was ended");
}

void TestUpdateEnding::cleanupTestCase()
{
    m_acceptor.stop();
    endProcessesWorkingIn(appDir() + QStringLiteral("/UpDownload"));
    for (auto &process : m_processes) {
        if (process->state() == QProcess::NotRunning)
            continue;
        ::kill(pid_t(process->processId()), SIGCONT);
        process->kill();
        process->waitForFinished(5000);
    }
    delete m_pWnd;
    m_cloud.stop();
}

int main(int argc, char **argv)
{
    GlobalApplication app(argc, argv);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    TestUpdateEnding test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_update_ending.moc"
