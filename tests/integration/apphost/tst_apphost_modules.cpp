// The main window hosting real module processes under X11: the window report
// and embedding, messages only from the modules it started, token updates in
// both directions, tab switches, closing, failing modules and the session end.
#include "AnotherUser.h"
#include "CGlobalParam.h"
#include "CTipMsg.h"
#include "EventCounter.h"
#include "InstallDialogAcceptor.h"
#include "ModulePage.h"
#include "ModuleWindowLoan.h"
#include "Scribo.h"
#include "Tabs.h"
#include "UpCtrlWnd.h"
#include "Velorn.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <QtTest>

#include <Win32Port.h>

// After Qt's headers: Xlib's macros clash with names Qt uses.
#include "MapWatch.h"
#include "XWindows.h"

#include <atomic>
#include <future>
#include <csignal>
#include <memory>
#include <poll.h>
#include <thread>
#include <sys/types.h>
#include <unistd.h>

namespace {
QString modulePath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/apphost_test_module");
}

AppInfo appInfo(int nAppId)
{
    AppInfo info;
    info.appId = nAppId;
    info.appName = QStringLiteral("应用%1").arg(nAppId);
    info.agentId = QStringLiteral("agent-7");
    info.appKey = QStringLiteral("appkey-9");
    return info;
}

bool processAlive(qint64 nPid)
{
    return nPid > 0 && ::kill(pid_t(nPid), 0) == 0;
}

QString readLog(const char *pszName)
{
    scribo::flush();
    QFile log(QString::fromStdString(scribo::logDirectory()) + QLatin1Char('/') + QLatin1String(pszName));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

// The window manager kept from running, as a busy machine keeps it, until it
// is resumed, at the latest at the end of the scope.
class StoppedManager
{
public:
    explicit StoppedManager(qint64 nPid) : m_nPid(nPid) { ::kill(pid_t(m_nPid), SIGSTOP); }
    ~StoppedManager()
    {
        resume();
        if (m_watch.joinable())
            m_watch.join();
    }
    StoppedManager(const StoppedManager &) = delete;
    StoppedManager &operator=(const StoppedManager &) = delete;

    void resume()
    {
        if (!m_bResumed.exchange(true))
            ::kill(pid_t(m_nPid), SIGCONT);
    }

    // Resumed once anything is done to the window (unmapped, or taken out
    // of its frame), so that the manager comes to that only afterwards. A
    // thread of its own hears of it: the program may wait for the manager
    // on its GUI thread.
    // Returns once the thread listens: a change made before that would go
    // unheard, and the manager would stay stopped far longer than a busy
    // machine keeps it.
    void resumeOnChangeOf(Window w)
    {
        std::promise<void> listening;
        std::future<void> isListening = listening.get_future();
        m_watch = std::thread([this, w, &listening]() {
            Display *pDisplay = XOpenDisplay(nullptr);
            if (pDisplay) {
                XSelectInput(pDisplay, w, StructureNotifyMask);
                XSync(pDisplay, False);
            }
            listening.set_value();
            if (pDisplay) {
                XEvent ev;
                pollfd fd{ConnectionNumber(pDisplay), POLLIN, 0};
                bool bChanged = false;
                while (!bChanged && !m_bResumed) {
                    while (!bChanged && XPending(pDisplay)) {
                        XNextEvent(pDisplay, &ev);
                        bChanged = ev.type == UnmapNotify || ev.type == ReparentNotify || ev.type == DestroyNotify;
                    }
                    if (!bChanged && ::poll(&fd, 1, 30000) <= 0)
                        break;
                }
                XCloseDisplay(pDisplay);
            }
            resume();
        });
        isListening.wait();
    }

private:
    qint64 m_nPid;
    std::atomic<bool> m_bResumed{false};
    std::thread m_watch;
};
}

class TestApphostModules : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void reportedWindowIsEmbedded();
    void messagesFromOtherProcessesAreIgnored();
    void tokenRefreshReachesEveryModule();
    void tabSwitchTellsTheModules();
    void closingTheTabEndsTheModule();
    void moduleFailingBeforeReport_data();
    void moduleFailingBeforeReport();
    void closingTheTabEndsTheWait();
    void conferenceModuleIsEmbedded();
    void moduleShownOnTheDesktopOpensInItsTab_data();
    void moduleShownOnTheDesktopOpensInItsTab();
    void onlyTheLastOpeningBecomesCurrent();
    void moduleReportsAlarmSoundAndExpiredLogin();
    void updateCentreFollowsAModulesFullScreen_data();
    void updateCentreFollowsAModulesFullScreen();
    void reportOfAnotherProgramsWindowFailsTheOpening_data();
    void reportOfAnotherProgramsWindowFailsTheOpening();
    void latestReportedWindowIsEmbedded_data();
    void latestReportedWindowIsEmbedded();
    void preStartedModuleWhoseWindowIsGoneStartsAnew();
    void restartedModuleWithoutItsWindowFailsTheOpening();
    void preStartedMonitorOpensAtOnce();
    void pageDeletedWithAModuleWindowInItLetsTheWindowLive();
    void closingTheTabInFrontKeepsTheReadyPageHidden_data();
    void closingTheTabInFrontKeepsTheReadyPageHidden();
    void readyTabIsOutOfSightUntilOpened();
    void forcedLogOutEndsTheSessionOnce();

private:
    QStringList traceLines(const QString &strName, const QString &strPrefix = QString());
    QString tracePath(const QString &strName) const { return m_dir.path() + QLatin1Char('/') + strName; }
    void setModuleEnv(const QString &strTrace, const QString &strMode = QString(),
                      const QString &strTokenBack = QString(), int nAppId = 0,
                      const QString &strAfter = QString());
    QTabWidget *tabs() const { return m_pWnd->findChild<QTabWidget *>(QStringLiteral("tabWidget")); }
    // The colour the screen shows at the centre of an application's page.
    QColor pageCentre(int nAppId) const;
    // Closes what is open of an application (its tab, or its pre-started
    // process) and waits until its process has ended.
    void closeApp(int nAppId);
    // The window container inside an application's page.
    QWidget *containerOf(int nAppId) const;
    // Application 1 pre-started (shown only inside its host, as Monitor),
    // its page made ready, and then its window destroyed while its process
    // runs on (as it went with a deleted page before).
    void preStartWithWindowGone(const QString &strTrace);
    // Opens the application and sees the opening end as a failed one does:
    // no tab, no entry, the workbench in front and strTip shown over it.
    void openAndExpectFailure(const AppInfo &appinfo, const QString &strTip);

    QTemporaryDir m_dir;
    Velorn *m_pWnd = nullptr;
};

void TestApphostModules::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Nothing here talks to a server: the addresses lead nowhere.
    // This test has a program folder of its own, with its own Config.ini.
    const QString strIni = QCoreApplication::applicationDirPath() + QStringLiteral("/Config.ini");
    QFile ini(strIni);
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Login]\nServUrl=https://127.0.0.1:9\n");
    ini.close();
    CGlobalParam::g_strConfigPath = strIni;

    CGlobalParam::g_TokenInfo.strToken = QStringLiteral("tok");
    CGlobalParam::g_TokenInfo.strRefreshToken = QStringLiteral("ref");
    CGlobalParam::g_TokenInfo.strAccessToken = QStringLiteral("acc");
    CGlobalParam::g_TokenInfo.strTrustAccessToken = QStringLiteral("tru");
    CGlobalParam::g_TokenInfo.nCompanyId = 101;
    CGlobalParam::g_UserInfo.nId = 55;
    CGlobalParam::g_UserInfo.strNickName = QStringLiteral("小王");
    CGlobalParam::g_UserInfo.nSaasUserId = 808;

    m_pWnd = new Velorn;
    m_pWnd->buildForm();
    qApp->installNativeEventFilter(m_pWnd);
    // As the main window's set-up wires its tab bar.
    connect(tabs()->tabBar(), &QTabBar::currentChanged, m_pWnd, &Velorn::OmCurTabBarChangedSlot);
    m_pWnd->resize(900, 600);
    m_pWnd->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_pWnd));
}

QColor TestApphostModules::pageCentre(int nAppId) const
{
    const QWidget *pPage = m_pWnd->startedProcMap().value(nAppId).pTabWgt;
    if (!pPage)
        return QColor();
    // The page may still move while the tab settles: look where it is now.
    const QPoint centre = pPage->mapToGlobal(pPage->rect().center());
    return QGuiApplication::primaryScreen()->grabWindow(0, centre.x(), centre.y(), 1, 1).toImage().pixelColor(0, 0);
}

void TestApphostModules::closeApp(int nAppId)
{
    const processInfo info = m_pWnd->startedProcMap().value(nAppId);
    const qint64 nPid = info.pProcess ? info.pProcess->processId() : 0;
    if (info.pTabWgt)
        m_pWnd->OnTabCloseRequestedSlot(tabs()->indexOf(info.pTabWgt));
    else
        m_pWnd->clsOneTabBefInstall(nAppId, -1);
    QVERIFY(!m_pWnd->startedProcMap().contains(nAppId));
    QTRY_VERIFY_WITH_TIMEOUT(!processAlive(nPid), 10000);
}

QWidget *TestApphostModules::containerOf(int nAppId) const
{
    return moduleContainerIn(m_pWnd->startedProcMap().value(nAppId).pTabWgt);
}

QStringList TestApphostModules::traceLines(const QString &strName, const QString &strPrefix)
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

void TestApphostModules::setModuleEnv(const QString &strTrace, const QString &strMode, const QString &strTokenBack,
                                      int nAppId, const QString &strAfter)
{
    // The module processes inherit the test's environment.
    qputenv("APPHOST_TRACE", tracePath(strTrace).toUtf8());
    qputenv("APPHOST_MODE", strMode.toUtf8());
    qputenv("APPHOST_TOKEN_BACK", strTokenBack.toUtf8());
    qputenv("APPHOST_APPID", QByteArray::number(nAppId));
    qputenv("APPHOST_AFTER", strAfter.toUtf8());
}

void TestApphostModules::reportedWindowIsEmbedded()
{
    setModuleEnv(QStringLiteral("1003.trace"), QString(), QStringLiteral("back"));
    m_pWnd->setAppPath(1003, modulePath());
    m_pWnd->OnOpenAppSlot(appInfo(1003), 0);

    const processInfo info = m_pWnd->startedProcMap().value(1003);
    QVERIFY(info.wid > 0);
    QVERIFY(info.pProcess && info.pProcess->state() == QProcess::Running);
    QVERIFY(info.pTabWgt);
    QCOMPARE(info.pTabWgt->objectName(), QStringLiteral("AppId1003Page"));
    QCOMPARE(tabs()->currentWidget(), info.pTabWgt);
    QCOMPARE(tabs()->tabBar()->tabData(tabs()->currentIndex()).toInt(), 1003);

    // The command line: every key in its order, the conference keys last.
    QStringList keys;
    QMap<QString, QString> values;
    for (const QString &line : traceLines(QStringLiteral("1003.trace"), QStringLiteral("arg "))) {
        const QString arg = line.mid(4);
        keys.append(arg.left(arg.indexOf(QLatin1Char('='))));
        values.insert(keys.last(), arg.mid(arg.indexOf(QLatin1Char('=')) + 1));
    }
    QCOMPARE(keys, (QStringList{"Token", "RefreshToken", "Appkey", "AccessToken", "TrustAccessToken", "SecretKey",
                                "ServerUrl", "Phone", "UserId", "CompanyId", "AppVer", "Hwnd", "DcLogUrl",
                                "CmDclogUrl", "AdmRgt", "AppId", "AgentId", "AuthAppKey", "LogNm", "SaasUsId"}));
    QCOMPARE(values.value("Hwnd"), QString::number(m_pWnd->winId()));
    QCOMPARE(values.value("Token"), QStringLiteral("tok"));
    QCOMPARE(values.value("ServerUrl"), QStringLiteral("https://127.0.0.1:9"));
    QCOMPARE(values.value("CompanyId"), QStringLiteral("101"));
    QCOMPARE(values.value("AppId"), QStringLiteral("1003"));
    QCOMPARE(values.value("AgentId"), QStringLiteral("agent-7"));
    QCOMPARE(values.value("AuthAppKey"), QStringLiteral("appkey-9"));
    QCOMPARE(values.value("LogNm"), QStringLiteral("小王"));
    QCOMPARE(values.value("SaasUsId"), QStringLiteral("808"));
    // The login name and the service user id are personal data: another user
    // reading the command line finds their keys, empty, and the log only
    // their lengths.
    const QStringList cmdline = AnotherUser::commandLineOf(info.pProcess->processId());
    QVERIFY(cmdline.size() > 1);
    QCOMPARE(cmdline.mid(cmdline.size() - 2), (QStringList{"LogNm=", "SaasUsId="}));
    for (const QString &arg : cmdline)
        QVERIFY2(!arg.contains(QStringLiteral("小王")) && !arg.contains(QStringLiteral("808")), qPrintable(arg));
    const QString strLog = readLog("Velorn.log");
    const int nCmdLine = strLog.lastIndexOf(QStringLiteral("strCmdLst:"));
    QVERIFY(nCmdLine >= 0);
    const QString strCmdLine = strLog.mid(nCmdLine, strLog.indexOf(QLatin1Char('\n'), nCmdLine) - nCmdLine);
    // The application keys from the cloud's list are logged by their length.
    QVERIFY2(strCmdLine.contains(QStringLiteral("AgentId=<len 7>;AuthAppKey=<len 8>;LogNm=<len ")),
             qPrintable(strCmdLine));
    QVERIFY(!strCmdLine.contains(QStringLiteral("agent-7")) && !strCmdLine.contains(QStringLiteral("appkey-9")));
    QVERIFY(!strCmdLine.contains(QStringLiteral("小王")) && !strCmdLine.contains(QStringLiteral("SaasUsId=808")));

    // The module became current and was told so.
    QTRY_VERIFY_WITH_TIMEOUT(traceLines(QStringLiteral("1003.trace"), QStringLiteral("msg ")).contains("msg 2068 0"),
                             10000);

    // Its window sits inside the tab: the module paints green.
    QWidget *pPage = info.pTabWgt;
    QTRY_VERIFY_WITH_TIMEOUT(pPage->findChildren<QWidget *>().size() >= 1, 5000);
    // The page may still move while the tab settles: look where it is now.
    const auto centerPixel = [pPage] {
        const QPoint center = pPage->mapToGlobal(pPage->rect().center());
        return QGuiApplication::primaryScreen()->grabWindow(0, center.x(), center.y(), 1, 1).toImage().pixelColor(0, 0);
    };
    QTRY_COMPARE_WITH_TIMEOUT(centerPixel(), QColor(0x00, 0xa0, 0x00), 30000);

    // The module's token updates reach the session.
    QTRY_COMPARE_WITH_TIMEOUT(CGlobalParam::g_TokenInfo.strTrustAccessToken, QStringLiteral("back-3"), 10000);
    QCOMPARE(CGlobalParam::g_TokenInfo.strToken, QStringLiteral("back-0"));
    QCOMPARE(CGlobalParam::g_TokenInfo.strRefreshToken, QStringLiteral("back-1"));
    QCOMPARE(CGlobalParam::g_TokenInfo.strAccessToken, QStringLiteral("back-2"));
}

void TestApphostModules::messagesFromOtherProcessesAreIgnored()
{
    const int nWid = m_pWnd->startedProcMap().value(1003).wid;
    QVERIFY(nWid > 0);
    // A process the main window did not start reports a window for 1003 and
    // sends tokens: neither is taken.
    QProcess foreign;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("APPHOST_TRACE"), tracePath(QStringLiteral("foreign.trace")));
    env.insert(QStringLiteral("APPHOST_MODE"), QString());
    env.insert(QStringLiteral("APPHOST_TOKEN_BACK"), QStringLiteral("foreign"));
    foreign.setProcessEnvironment(env);
    foreign.start(modulePath(), {QStringLiteral("Hwnd=%1").arg(m_pWnd->winId()), QStringLiteral("AppId=1003")});
    QVERIFY(foreign.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(traceLines(QStringLiteral("foreign.trace")).contains("sent"), 20000);
    QTest::qWait(200);
    QCOMPARE(m_pWnd->startedProcMap().value(1003).wid, nWid);
    QCOMPARE(CGlobalParam::g_TokenInfo.strToken, QStringLiteral("back-0"));
    foreign.kill();
    foreign.waitForFinished(5000);
}

void TestApphostModules::tokenRefreshReachesEveryModule()
{
    // A second module: a program of its own without the conference keys
    // reports as application 1.
    setModuleEnv(QStringLiteral("1.trace"));
    m_pWnd->setAppPath(1, modulePath());
    m_pWnd->OnOpenAppSlot(appInfo(1), 0);
    QVERIFY(m_pWnd->startedProcMap().value(1).wid > 0);
    QCOMPARE(tabs()->count(), 3);

    // Another program of the user makes the runtime folder's entry of the
    // conference module's window name itself: the tokens still go to the
    // module that reported that window, none to it.
    QProcess forger;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("APPHOST_TRACE"), tracePath(QStringLiteral("forger.trace")));
    forger.setProcessEnvironment(env);
    forger.start(modulePath(), QStringList());
    QVERIFY(forger.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!traceLines(QStringLiteral("forger.trace"), QStringLiteral("start")).isEmpty(), 20000);
    // The entry of this display's window (ids repeat between the displays of
    // tests running beside this one): the one that names the module.
    const QDir runtime(Win32RuntimeFolder());
    QStringList entries;
    for (const QString &strName : runtime.entryList(
             {QStringLiteral("win-*-%1").arg(m_pWnd->startedProcMap().value(1003).wid)}, QDir::Files)) {
        QFile named(runtime.filePath(strName));
        if (named.open(QIODevice::ReadOnly)
            && named.readAll().trimmed().toLongLong() == m_pWnd->startedProcMap().value(1003).pProcess->processId())
            entries << strName;
    }
    QCOMPARE(entries.size(), 1);
    QFile entry(runtime.filePath(entries.first()));
    QVERIFY(entry.open(QIODevice::WriteOnly | QIODevice::Truncate));
    entry.write(QByteArray::number(forger.processId()));
    entry.close();

    CGlobalParam::g_TokenInfo.strToken = QStringLiteral("R0");
    CGlobalParam::g_TokenInfo.strRefreshToken = QStringLiteral("R1");
    CGlobalParam::g_TokenInfo.strAccessToken = QStringLiteral("R2");
    CGlobalParam::g_TokenInfo.strTrustAccessToken = QStringLiteral("R3");
    m_pWnd->slot_UpdateOpenedModuleToken(0, QString());
    const QStringList expected{"token 0 R0", "token 1 R1", "token 2 R2", "token 3 R3"};
    // Sent synchronously: both modules have them when the call returns.
    QCOMPARE(traceLines(QStringLiteral("1003.trace"), QStringLiteral("token ")), expected);
    QCOMPARE(traceLines(QStringLiteral("1.trace"), QStringLiteral("token ")), expected);

    // A failed refresh while no workbench refresh waits hands the same tokens on.
    m_pWnd->slot_UpdateOpenedModuleToken(1, QStringLiteral("网络异常"));
    QCOMPARE(traceLines(QStringLiteral("1.trace"), QStringLiteral("token ")), expected + expected);
    QCOMPARE(traceLines(QStringLiteral("1003.trace"), QStringLiteral("token ")), expected + expected);
    forger.kill();
    forger.waitForFinished(5000);
}

void TestApphostModules::tabSwitchTellsTheModules()
{
    const QWidget *pMonitorPage = m_pWnd->startedProcMap().value(1).pTabWgt;
    const QWidget *pMeetingPage = m_pWnd->startedProcMap().value(1003).pTabWgt;
    QCOMPARE(tabs()->currentWidget(), pMonitorPage);
    QFile::resize(tracePath(QStringLiteral("1.trace")), 0);
    QFile::resize(tracePath(QStringLiteral("1003.trace")), 0);

    tabs()->setCurrentIndex(0);
    QCOMPARE(traceLines(QStringLiteral("1.trace"), QStringLiteral("msg ")), QStringList{"msg 2063 0"});
    QCOMPARE(traceLines(QStringLiteral("1003.trace"), QStringLiteral("msg ")), QStringList());

    tabs()->setCurrentWidget(const_cast<QWidget *>(pMeetingPage));
    QCOMPARE(traceLines(QStringLiteral("1003.trace"), QStringLiteral("msg ")),
             (QStringList{"msg 2064 0", "msg 2061 0"}));
    QCOMPARE(traceLines(QStringLiteral("1.trace"), QStringLiteral("msg ")), QStringList{"msg 2063 0"});

    tabs()->setCurrentWidget(const_cast<QWidget *>(pMonitorPage));
    QCOMPARE(traceLines(QStringLiteral("1003.trace"), QStringLiteral("msg ")),
             (QStringList{"msg 2064 0", "msg 2061 0", "msg 2063 0"}));
    QCOMPARE(traceLines(QStringLiteral("1.trace"), QStringLiteral("msg ")),
             (QStringList{"msg 2063 0", "msg 2064 0", "msg 2061 0"}));
}

void TestApphostModules::closingTheTabEndsTheModule()
{
    const processInfo info = m_pWnd->startedProcMap().value(1003);
    QVERIFY(info.pProcess);
    const qint64 nPid = info.pProcess->processId();
    QVERIFY(processAlive(nPid));
    const int nIndex = tabs()->indexOf(info.pTabWgt);
    QVERIFY(nIndex > 0);

    m_pWnd->OnTabCloseRequestedSlot(nIndex);
    QVERIFY(!m_pWnd->startedProcMap().contains(1003));
    // Told before it is ended: the module itself has written it down.
    QTRY_VERIFY_WITH_TIMEOUT(!processAlive(nPid), 10000);
    QVERIFY(traceLines(QStringLiteral("1003.trace"), QStringLiteral("msg ")).contains("msg 2025 0"));
    QTRY_COMPARE_WITH_TIMEOUT(tabs()->count(), 2, 5000);
}

void TestApphostModules::moduleFailingBeforeReport_data()
{
    QTest::addColumn<int>("appId");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("tip");
    // Every failed opening ends alike: its tab closed, the user told; the
    // conference module's failure is a failed sign-in of its own.
    QTest::newRow("conference crashes") << 1003 << modulePath() << QStringLiteral("登录失败退出，请重试");
    QTest::newRow("other module crashes") << 2002 << modulePath() << QStringLiteral("应用2002打开失败，稍后重试");
    QTest::newRow("program cannot start") << 2004
                                          << (QCoreApplication::applicationDirPath() + QStringLiteral("/no-such-module"))
                                          << QStringLiteral("应用2004打开失败，稍后重试");
}

void TestApphostModules::moduleFailingBeforeReport()
{
    QFETCH(int, appId);
    QFETCH(QString, program);
    QFETCH(QString, tip);
    setModuleEnv(QStringLiteral("crash.trace"), QStringLiteral("crash"));
    m_pWnd->setAppPath(appId, program);
    const int nTabs = tabs()->count();
    openAndExpectFailure(appInfo(appId), tip);
    QCOMPARE(tabs()->count(), nTabs);
}

void TestApphostModules::openAndExpectFailure(const AppInfo &appinfo, const QString &strTip)
{
    // Should the wait not end, the guard closes the tab and the test fails.
    bool bGuardFired = false;
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, this, [&]() {
        bGuardFired = true;
        const QWidget *pPage = m_pWnd->startedProcMap().value(appinfo.appId).pTabWgt;
        m_pWnd->OnTabCloseRequestedSlot(tabs()->indexOf(const_cast<QWidget *>(pPage)));
    });
    guard.start(60000);
    m_pWnd->OnOpenAppSlot(appinfo, 0);
    guard.stop();
    QVERIFY(!bGuardFired);
    QVERIFY(!m_pWnd->startedProcMap().contains(appinfo.appId));
    for (int i = 0; i < tabs()->count(); ++i)
        QVERIFY(tabs()->tabBar()->tabData(i).toInt() != appinfo.appId);
    QCOMPARE(tabs()->currentIndex(), 0);
    // The tip over the workbench says so.
    CTipMsg *pTip = m_pWnd->findChild<CTipMsg *>();
    QVERIFY(pTip && pTip->isVisible());
    QCOMPARE(pTip->findChild<QLabel *>(QStringLiteral("msgtext"))->text(), strTip);
    pTip->close();
}

void TestApphostModules::closingTheTabEndsTheWait()
{
    setModuleEnv(QStringLiteral("silent.trace"), QStringLiteral("silent"));
    m_pWnd->setAppPath(2003, modulePath());
    qint64 nPid = 0;
    // The module never reports; the user closes its tab while the opening waits.
    QTimer::singleShot(0, m_pWnd, [this, &nPid]() {
        QTimer::singleShot(1000, m_pWnd, [this, &nPid]() {
            const processInfo info = m_pWnd->startedProcMap().value(2003);
            nPid = info.pProcess ? info.pProcess->processId() : 0;
            m_pWnd->OnTabCloseRequestedSlot(tabs()->indexOf(info.pTabWgt));
        });
    });
    bool bReturned = false;
    QTimer::singleShot(0, m_pWnd, [this, &bReturned]() {
        m_pWnd->OnOpenAppSlot(appInfo(2003), 0);
        bReturned = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(bReturned, 30000);
    QVERIFY(nPid > 0);
    QVERIFY(!m_pWnd->startedProcMap().contains(2003));
    QTRY_VERIFY_WITH_TIMEOUT(!processAlive(nPid), 10000);
}

void TestApphostModules::conferenceModuleIsEmbedded()
{
    // The conference program of the installation speaks the same protocol.
    // Installed beside the test: programs outside the program folder are never started.
    const QString strHuddlex = QCoreApplication::applicationDirPath() + QStringLiteral("/module/Huddlex/Huddlex.exe");
    QVERIFY(QFile::exists(strHuddlex));
    m_pWnd->setAppPath(1003, strHuddlex);
    AppInfo info = appInfo(1003);
    info.mainProcessName = QStringLiteral("Huddlex.exe");
    m_pWnd->OnOpenAppSlot(info, 0);
    const processInfo started = m_pWnd->startedProcMap().value(1003);
    QVERIFY(started.wid > 0);
    QCOMPARE(tabs()->currentWidget(), started.pTabWgt);
    const qint64 nPid = started.pProcess->processId();
    // It got the application's agent and key, the login name and the service
    // user id, through its environment: its command line, which every local
    // user can read, has their keys only.
    QTRY_VERIFY_WITH_TIMEOUT(readLog("Huddlex.log").contains(QStringLiteral(
                                 "AgentId length:7 AuthAppKey length:8 LogNm length:2 SaasUsId length:3")),
                             10000);
    const QStringList cmdline = AnotherUser::commandLineOf(nPid);
    for (const char *pszArg : {"Appkey=", "AgentId=", "AuthAppKey=", "LogNm=", "SaasUsId="})
        QVERIFY2(cmdline.contains(QLatin1String(pszArg)), pszArg);
    for (const QString &arg : cmdline)
        QVERIFY2(!arg.contains(QStringLiteral("agent-7")) && !arg.contains(QStringLiteral("appkey-9")), qPrintable(arg));
    m_pWnd->OnTabCloseRequestedSlot(tabs()->indexOf(started.pTabWgt));
    QTRY_VERIFY_WITH_TIMEOUT(!processAlive(nPid), 10000);
}

void TestApphostModules::moduleShownOnTheDesktopOpensInItsTab_data()
{
    QTest::addColumn<int>("appId");
    QTest::addColumn<bool>("framed");
    QTest::newRow("its showing not yet taken up by the manager") << 2019 << false;
    QTest::newRow("framed by the manager") << 2020 << true;
}

// A module shows its window on the desktop as it starts (the conference
// module does) and the window manager comes to that late, as on a busy
// machine: it does not run until the window is in its tab, or it has framed
// the window and does not run again until the window is taken from there.
// The tab shows the window all the same, the module started once, and the
// manager has let the window be.
void TestApphostModules::moduleShownOnTheDesktopOpensInItsTab()
{
    QFETCH(int, appId);
    QFETCH(bool, framed);
    XWindows x;
    QVERIFY(x.isOpen());
    const qint64 nManager = Win32WindowCreatorProcessId(reinterpret_cast<HWND>(quintptr(x.manager())));
    QVERIFY(nManager > 0);
    const QString strTrace = QStringLiteral("desktop-%1.trace").arg(appId);
    setModuleEnv(strTrace, framed ? QStringLiteral("told") : QString(), QString(), appId);
    m_pWnd->setAppPath(appId, modulePath());

    std::unique_ptr<StoppedManager> pStopped;
    if (!framed) {
        pStopped = std::make_unique<StoppedManager>(nManager);
        m_pWnd->OnOpenAppSlot(appInfo(appId), 0);
    } else {
        // Told to report its window once the manager shows it in a frame;
        // from then on the manager waits. (A module started anew is told as
        // well, once framed: the opening then ends, and the count of starts
        // below fails the test.)
        int nTold = 0;
        QTimer framedYet;
        connect(&framedYet, &QTimer::timeout, this, [&]() {
            const QStringList starts = traceLines(strTrace, QStringLiteral("start "));
            const QStringList own = traceLines(strTrace, QStringLiteral("own "));
            if (own.size() <= nTold || starts.size() <= nTold)
                return;
            const Window window = Window(own.at(nTold).mid(4).toULong());
            if (!x.isManaged(window) || x.mapState(window) != IsViewable)
                return;
            if (!pStopped) {
                pStopped = std::make_unique<StoppedManager>(nManager);
                pStopped->resumeOnChangeOf(window);
            }
            ::kill(pid_t(starts.at(nTold).mid(6).toLongLong()), SIGUSR1);
            ++nTold;
        });
        framedYet.start(10);
        // It waits for the report meanwhile.
        m_pWnd->OnOpenAppSlot(appInfo(appId), 0);
    }
    QVERIFY(pStopped);
    pStopped->resume();
    // What the manager was going to do with the window is done.
    QVERIFY(x.managerCaughtUp());
    pStopped.reset();

    const processInfo info = m_pWnd->startedProcMap().value(appId);
    QVERIFY(info.wid > 0);
    QCOMPARE(tabs()->currentWidget(), info.pTabWgt);
    const Window module = Window(info.wid);
    QVERIFY(containerOf(appId));
    QCOMPARE(x.parent(module), Window(containerOf(appId)->internalWinId()));
    QCOMPARE(x.mapState(module), int(IsViewable));
    QVERIFY(!x.isManaged(module));
    QCOMPARE(traceLines(strTrace, QStringLiteral("start")).size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(pageCentre(appId), QColor(0x00, 0xa0, 0x00), 30000);
    closeApp(appId);
}

void TestApphostModules::onlyTheLastOpeningBecomesCurrent()
{
    // The first module reports late; the second is opened and reports while
    // the first opening still waits.
    bool bFirstDone = false;
    bool bSecondDone = false;
    QTimer::singleShot(0, m_pWnd, [&]() {
        QTimer::singleShot(300, m_pWnd, [&]() {
            setModuleEnv(QStringLiteral("second.trace"), QString(), QString(), 2006);
            m_pWnd->setAppPath(2006, modulePath());
            m_pWnd->OnOpenAppSlot(appInfo(2006), 0);
            bSecondDone = true;
        });
        setModuleEnv(QStringLiteral("first.trace"), QStringLiteral("slow"), QString(), 2005);
        m_pWnd->setAppPath(2005, modulePath());
        m_pWnd->OnOpenAppSlot(appInfo(2005), 0);
        bFirstDone = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(bFirstDone && bSecondDone, 30000);
    QVERIFY(m_pWnd->startedProcMap().value(2005).wid > 0);
    QVERIFY(m_pWnd->startedProcMap().value(2006).wid > 0);
    QCOMPARE(tabs()->currentWidget(), m_pWnd->startedProcMap().value(2006).pTabWgt);
    QVERIFY(traceLines(QStringLiteral("second.trace"), QStringLiteral("msg ")).contains("msg 2068 0"));
    QVERIFY(!traceLines(QStringLiteral("first.trace"), QStringLiteral("msg ")).contains("msg 2068 0"));
    for (int nAppId : {2005, 2006})
        m_pWnd->OnTabCloseRequestedSlot(tabs()->indexOf(m_pWnd->startedProcMap().value(nAppId).pTabWgt));
    QVERIFY(!m_pWnd->startedProcMap().contains(2005) && !m_pWnd->startedProcMap().contains(2006));
}

void TestApphostModules::moduleReportsAlarmSoundAndExpiredLogin()
{
    QVERIFY(m_pWnd->alarmSoundOn());
    // Sound off, then the module's login expired: its tab closes.
    setModuleEnv(QStringLiteral("overdue.trace"), QString(), QString(), 2007, QStringLiteral("2070:0,2076:2007"));
    m_pWnd->setAppPath(2007, modulePath());
    const int nTabs = tabs()->count();
    m_pWnd->OnOpenAppSlot(appInfo(2007), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!m_pWnd->startedProcMap().contains(2007), 10000);
    QVERIFY(!m_pWnd->alarmSoundOn());
    QCOMPARE(tabs()->currentIndex(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(tabs()->count(), nTabs, 5000);
    // The module is told to close, on its own time.
    QTRY_VERIFY_WITH_TIMEOUT(traceLines(QStringLiteral("overdue.trace")).contains("msg 2025 0"), 10000);
}

void TestApphostModules::updateCentreFollowsAModulesFullScreen_data()
{
    QTest::addColumn<int>("wParam");
    QTest::newRow("full screen") << 1;
    QTest::newRow("back") << 0;
}

// The update centre is open at the window's right edge; a module asks for
// full screen and back: the centre keeps its place at the edge of the
// window as it is now.
void TestApphostModules::updateCentreFollowsAModulesFullScreen()
{
    QFETCH(int, wParam);
    m_pWnd->initUpdateWnds();
    QWidget *pCentre = m_pWnd->upCtrlWnd();
    QVERIFY(pCentre);
    m_pWnd->slot_showUpCtrlWnd();
    QVERIFY(pCentre->isVisible());
    const QRect rectBefore = m_pWnd->frameGeometry();

    const int nAppId = 2010 + wParam;
    setModuleEnv(QStringLiteral("full.trace"), QString(), QString(), nAppId, QStringLiteral("2072:%1").arg(wParam));
    m_pWnd->setAppPath(nAppId, modulePath());
    m_pWnd->OnOpenAppSlot(appInfo(nAppId), 0);
    QVERIFY(m_pWnd->startedProcMap().value(nAppId).wid > 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->frameGeometry() != rectBefore, 10000);
    if (wParam == 1)
        QTRY_COMPARE(m_pWnd->frameGeometry(), m_pWnd->screen()->geometry());

    auto expected = [this]() {
        const QRect rectFrame = m_pWnd->frameGeometry();
        const int nTop = m_pWnd->findChild<QWidget *>(QStringLiteral("titleFrame"))->height()
            + tabs()->tabBar()->height();
        return QRect(rectFrame.x() + rectFrame.width() - 392, rectFrame.y() + nTop - 8, 400,
                     rectFrame.height() - nTop + 16);
    };
    QTRY_COMPARE(pCentre->geometry(), expected());
    m_pWnd->OnTabCloseRequestedSlot(tabs()->indexOf(m_pWnd->startedProcMap().value(nAppId).pTabWgt));
    pCentre->hide();
}

void TestApphostModules::reportOfAnotherProgramsWindowFailsTheOpening_data()
{
    QTest::addColumn<bool>("mainWindow");
    QTest::newRow("the main window's own") << true;
    QTest::newRow("a window of a third program") << false;
}

void TestApphostModules::reportOfAnotherProgramsWindowFailsTheOpening()
{
    // The module names a window that is not its own: nothing is taken in,
    // that window stays where it is, and the opening ends as a failed one.
    QFETCH(bool, mainWindow);
    QProcess bystander;
    Window other = Window(m_pWnd->winId());
    if (!mainWindow) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("APPHOST_TRACE"), tracePath(QStringLiteral("bystander.trace")));
        bystander.setProcessEnvironment(env);
        bystander.start(modulePath(), QStringList());
        QTRY_VERIFY_WITH_TIMEOUT(!traceLines(QStringLiteral("bystander.trace"), QStringLiteral("own ")).isEmpty(), 20000);
        other = Window(traceLines(QStringLiteral("bystander.trace"), QStringLiteral("own ")).first().mid(4).toULong());
    }
    setModuleEnv(QStringLiteral("foreign.trace"), mainWindow ? QStringLiteral("foreign") : QStringLiteral("named"),
                 QString(), 2011);
    qputenv("APPHOST_REPORT_WINDOW", QByteArray::number(qulonglong(other)));
    m_pWnd->setAppPath(2011, modulePath());
    XWindows x;
    QVERIFY(x.isOpen());
    QTRY_COMPARE_WITH_TIMEOUT(x.mapState(other), int(IsViewable), 10000);
    const Window otherParent = x.parent(other);
    const QString strIgnored = QStringLiteral("nAppId:2011 reported window %1 that is gone or not its own: ignored")
                                   .arg(quintptr(other));
    // Only what this test makes the program log counts.
    const int nLogFrom = readLog("Velorn.log").size();
    openAndExpectFailure(appInfo(2011), QStringLiteral("应用2011打开失败，稍后重试"));
    QVERIFY2(readLog("Velorn.log").indexOf(strIgnored, nLogFrom) >= 0, "no log line says the report was ignored");
    QCOMPARE(x.parent(other), otherParent);
    QCOMPARE(x.mapState(other), int(IsViewable));
    const QStringList starts = traceLines(QStringLiteral("foreign.trace"), QStringLiteral("start "));
    QVERIFY(!starts.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!processAlive(starts.last().mid(6).toLongLong()), 10000);
    qunsetenv("APPHOST_REPORT_WINDOW");
    bystander.kill();
    bystander.waitForFinished(5000);
}

void TestApphostModules::latestReportedWindowIsEmbedded_data()
{
    QTest::addColumn<int>("appId");
    QTest::addColumn<QString>("second");
    QTest::newRow("pre-started, reported again before it opens") << 1 << QStringLiteral("now");
    QTest::newRow("in its tab, reported again once shown") << 2012 << QStringLiteral("shown");
}

void TestApphostModules::latestReportedWindowIsEmbedded()
{
    QFETCH(int, appId);
    QFETCH(QString, second);
    const QString strTrace = QStringLiteral("second-%1.trace").arg(appId);
    closeApp(appId);
    setModuleEnv(strTrace, QString(), QString(), appId);
    qputenv("APPHOST_SECOND", second.toUtf8());
    m_pWnd->setAppPath(appId, modulePath());
    if (appId == 1) {
        CGlobalParam::g_mapMonitorPermittion.insert(1, QStringLiteral("live"));
        m_pWnd->PreLoadModuleFunc(appInfo(1));
        QTRY_COMPARE_WITH_TIMEOUT(traceLines(strTrace, QStringLiteral("window ")).size(), 2, 20000);
        const int nSecond = traceLines(strTrace, QStringLiteral("window ")).last().mid(7).toInt();
        QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->startedProcMap().value(1).wid == nSecond
                                     && m_pWnd->startedProcMap().value(1).pReadyPage,
                                 10000);
    }
    m_pWnd->OnOpenAppSlot(appInfo(appId), 0);
    QTRY_COMPARE_WITH_TIMEOUT(traceLines(strTrace, QStringLiteral("window ")).size(), 2, 20000);
    const QStringList windows = traceLines(strTrace, QStringLiteral("window "));
    const Window first = Window(windows.first().mid(7).toULong());
    const Window latest = Window(windows.last().mid(7).toULong());

    // The tab shows the window reported last (the blue one), taken in and
    // told so; the first is the module's still.
    XWindows x;
    QVERIFY(x.isOpen());
    QTRY_COMPARE_WITH_TIMEOUT(m_pWnd->startedProcMap().value(appId).wid, int(latest), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(containerOf(appId) && containerOf(appId)->internalWinId()
                                 && x.isDescendant(latest, Window(containerOf(appId)->internalWinId()))
                                 && x.mapState(latest) == IsViewable,
                             10000);
    QTRY_COMPARE_WITH_TIMEOUT(pageCentre(appId), QColor(0x00, 0x00, 0xa0), 30000);
    QVERIFY2(x.mapState(first) >= 0, "the window reported first was destroyed with its container");
    QVERIFY(!x.isDescendant(first, Window(m_pWnd->winId())));

    closeApp(appId);
    qunsetenv("APPHOST_SECOND");
}

void TestApphostModules::preStartWithWindowGone(const QString &strTrace)
{
    if (m_pWnd->startedProcMap().contains(1))
        closeApp(1);
    setModuleEnv(strTrace, QString(), QString(), 1);
    // As Monitor: shown only inside its host.
    qputenv("APPHOST_SHOW", "embedded");
    CGlobalParam::g_mapMonitorPermittion.insert(1, QStringLiteral("live"));
    m_pWnd->setAppPath(1, modulePath());
    m_pWnd->PreLoadModuleFunc(appInfo(1));
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->startedProcMap().value(1).wid > 0 && m_pWnd->startedProcMap().value(1).pReadyPage,
                             20000);
    Display *pDisplay = XOpenDisplay(nullptr);
    QVERIFY(pDisplay);
    XDestroyWindow(pDisplay, Window(m_pWnd->startedProcMap().value(1).wid));
    XSync(pDisplay, False);
    XCloseDisplay(pDisplay);
}

void TestApphostModules::preStartedModuleWhoseWindowIsGoneStartsAnew()
{
    const int nLogFrom = readLog("Velorn.log").size();
    preStartWithWindowGone(QStringLiteral("gone.trace"));
    if (QTest::currentTestFailed())
        return;
    const qint64 nOldPid = m_pWnd->startedProcMap().value(1).pProcess->processId();

    m_pWnd->OnOpenAppSlot(appInfo(1), 0);
    // Started anew and its new window shown, not an empty page.
    QCOMPARE(traceLines(QStringLiteral("gone.trace"), QStringLiteral("start")).size(), 2);
    const processInfo now = m_pWnd->startedProcMap().value(1);
    QVERIFY(now.pProcess && now.pProcess->processId() != nOldPid);
    QCOMPARE(tabs()->currentWidget(), now.pTabWgt);
    XWindows x;
    QVERIFY(now.wid > 0 && x.mapState(Window(now.wid)) == IsViewable);
    QTRY_COMPARE_WITH_TIMEOUT(pageCentre(1), QColor(0x00, 0xa0, 0x00), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!processAlive(nOldPid), 10000);
    const QString strLog = readLog("Velorn.log").mid(nLogFrom);
    const int nAnew = strLog.indexOf(QStringLiteral("of the pre-started module is gone or not its own: it is started anew"));
    QVERIFY(nAnew >= 0);
    // Shown once: the new window (the X server may give it the old one's id).
    QVERIFY(strLog.indexOf(QStringLiteral("module window %1 shown in its tab").arg(now.wid), nAnew) > nAnew);
    QCOMPARE(strLog.mid(nAnew).count(QStringLiteral("shown in its tab")), 1);

    closeApp(1);
    qunsetenv("APPHOST_SHOW");
}

// The pre-started module's window is gone; the module started anew has no
// window of its own either (it names the main window's): the opening ends as
// every failed one does, not in a tab that waits for ever.
void TestApphostModules::restartedModuleWithoutItsWindowFailsTheOpening()
{
    preStartWithWindowGone(QStringLiteral("again.trace"));
    if (QTest::currentTestFailed())
        return;
    const int nTabs = shownTabs(tabs());
    // Every module started from now on reports a window that is not its own.
    setModuleEnv(QStringLiteral("again.trace"), QStringLiteral("foreign"), QString(), 1);

    openAndExpectFailure(appInfo(1), QStringLiteral("应用1打开失败，稍后重试"));
    QCOMPARE(shownTabs(tabs()), nTabs);
    const QStringList starts = traceLines(QStringLiteral("again.trace"), QStringLiteral("start "));
    QVERIFY2(starts.size() >= 2, qPrintable(starts.join(QLatin1Char(','))));
    for (const QString &start : starts)
        QTRY_VERIFY_WITH_TIMEOUT(!processAlive(start.mid(6).toLongLong()), 10000);
    qunsetenv("APPHOST_SHOW");
}

void TestApphostModules::preStartedMonitorOpensAtOnce()
{
    if (m_pWnd->startedProcMap().contains(1))
        m_pWnd->OnTabCloseRequestedSlot(tabs()->indexOf(m_pWnd->startedProcMap().value(1).pTabWgt));
    QVERIFY(!m_pWnd->startedProcMap().contains(1));
    const int nTabs = shownTabs(tabs());

    // Without monitoring rights nothing is started.
    CGlobalParam::g_mapMonitorPermittion.clear();
    m_pWnd->PreLoadModuleFunc(appInfo(1));
    QVERIFY(!m_pWnd->startedProcMap().contains(1));

    CGlobalParam::g_mapMonitorPermittion.insert(1, QStringLiteral("live"));
    setModuleEnv(QStringLiteral("pre.trace"));
    m_pWnd->PreLoadModuleFunc(appInfo(1));
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->startedProcMap().value(1).wid > 0, 20000);
    QVERIFY(!m_pWnd->startedProcMap().value(1).pTabWgt);
    QCOMPARE(shownTabs(tabs()), nTabs);
    QVERIFY(traceLines(QStringLiteral("pre.trace"), QStringLiteral("arg ")).contains("arg Show=false"));

    m_pWnd->OnOpenAppSlot(appInfo(1), 0);
    QCOMPARE(shownTabs(tabs()), nTabs + 1);
    QCOMPARE(tabs()->currentWidget(), m_pWnd->startedProcMap().value(1).pTabWgt);
    QCOMPARE(traceLines(QStringLiteral("pre.trace"), QStringLiteral("start")).size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(traceLines(QStringLiteral("pre.trace"), QStringLiteral("msg ")).contains("msg 2068 0"),
                             10000);
}

// The pre-started module's tab waits in the strip, hidden, and once opened
// its tab is the last one.
void TestApphostModules::readyTabIsOutOfSightUntilOpened()
{
    for (int nAppId : {1, 2002})
        if (m_pWnd->startedProcMap().contains(nAppId))
            closeApp(nAppId);
    const int nShown = shownTabs(tabs());
    CGlobalParam::g_mapMonitorPermittion.insert(1, QStringLiteral("live"));
    m_pWnd->setAppPath(1, modulePath());
    m_pWnd->setAppPath(2002, modulePath());

    // A module in front, then the monitoring module pre-started.
    setModuleEnv(QStringLiteral("other.trace"), QString(), QString(), 2002);
    m_pWnd->OnOpenAppSlot(appInfo(2002), 0);
    QVERIFY(m_pWnd->startedProcMap().value(2002).wid > 0);
    QWidget *pOther = m_pWnd->startedProcMap().value(2002).pTabWgt;
    QCOMPARE(tabs()->currentWidget(), pOther);
    setModuleEnv(QStringLiteral("ready.trace"));
    m_pWnd->PreLoadModuleFunc(appInfo(1));
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->startedProcMap().value(1).pReadyPage, 20000);
    QPointer<QWidget> pReady = m_pWnd->startedProcMap().value(1).pReadyPage;
    QVERIFY(tabs()->indexOf(pReady) > tabs()->indexOf(pOther));
    QVERIFY(!tabs()->isTabVisible(tabs()->indexOf(pReady)));
    QVERIFY(tabs()->tabBar()->tabRect(tabs()->indexOf(pReady)).isNull());
    QCOMPARE(shownTabs(tabs()), nShown + 1);
    // The page's own window has the page's size while hidden: what the X
    // server says of that window's size is taken for the page's (and then
    // the module's window in it) when its stacking changes.
    XWindows x;
    QVERIFY(pReady->internalWinId());
    QCOMPARE(x.rect(Window(pReady->internalWinId())).size(), pReady->size());
    // The module's window is in its container already, the container's
    // window mapped inside the page's, which alone is left for the click.
    const Window module = Window(m_pWnd->startedProcMap().value(1).wid);
    QPointer<QWidget> pReadyContainer = moduleContainerIn(pReady);
    QVERIFY(pReadyContainer);
    QCOMPARE(x.parent(module), Window(pReadyContainer->internalWinId()));
    QCOMPARE(x.mapState(Window(pReadyContainer->internalWinId())), IsUnviewable);
    QCOMPARE(x.mapState(Window(pReady->internalWinId())), IsUnmapped);

    // What the user's keys and clicks bring forward is tried on the running
    // program (tst_ready_page); closing the tab in front below.
    closeApp(2002);

    // A module opened after the pre-start goes before the hidden tab; then
    // the monitoring module: its tab last, in front, named, with its page
    // and the module's window.
    setModuleEnv(QStringLiteral("other.trace"), QString(), QString(), 2002);
    m_pWnd->OnOpenAppSlot(appInfo(2002), 0);
    QVERIFY(m_pWnd->startedProcMap().value(2002).wid > 0);
    pOther = m_pWnd->startedProcMap().value(2002).pTabWgt;
    QCOMPARE(tabs()->indexOf(pReady), tabs()->count() - 1);
    m_pWnd->OnOpenAppSlot(appInfo(1), 0);
    QCOMPARE(m_pWnd->startedProcMap().value(1).pTabWgt, pReady.data());
    const int nIndex = tabs()->indexOf(pReady);
    QCOMPARE(nIndex, tabs()->count() - 1);
    QVERIFY(tabs()->indexOf(pOther) < nIndex);
    QCOMPARE(tabs()->currentIndex(), nIndex);
    QVERIFY(tabs()->isTabVisible(nIndex));
    QVERIFY(tabs()->isTabEnabled(nIndex));
    QCOMPARE(tabs()->tabText(nIndex), appInfo(1).appName);
    QVERIFY(!tabs()->tabBar()->tabRect(nIndex).isNull());
    QCOMPARE(shownTabs(tabs()), nShown + 2);
    QVERIFY(pReady->isVisible());
    QWidget *pContainer = containerOf(1);
    QVERIFY(pContainer && pContainer->isVisible());
    QCOMPARE(pContainer, pReadyContainer.data());
    QTRY_COMPARE_WITH_TIMEOUT(x.mapState(module), IsViewable, 5000);
    QCOMPARE(x.parent(module), Window(pContainer->internalWinId()));

    // The monitoring module stays open for the session's end below.
    closeApp(2002);
    QCOMPARE(shownTabs(tabs()), nShown + 1);
}

void TestApphostModules::closingTheTabInFrontKeepsTheReadyPageHidden_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<int>("appId");
    QTest::newRow("its close button") << "close" << 2013;
    QTest::newRow("its module's login expired") << "expired" << 2014;
    QTest::newRow("its module ended by itself") << "ended" << 2015;
    // The conference program of the installation: an installation ends the
    // programs of the application by their program file.
    QTest::newRow("its update installed") << "install" << 1003;
    QTest::newRow("the conference module failed") << "failed" << 1003;
    // Ends the pre-started module too: last.
    QTest::newRow("an enterprise switch") << "switch" << 2017;
}

// A tab opened after the monitoring module was pre-started lies just before
// the hidden tab of the page made ready for it. Whatever closes that tab
// while it is in front, the ready page is never shown on the way (Qt's tab
// widget shows the page after the one that goes before its strip picks a
// tab the user sees), its window and the module's are never mapped, and the
// page stays ready: the module's window inside its container, mapped, the
// page's own window alone unmapped.
void TestApphostModules::closingTheTabInFrontKeepsTheReadyPageHidden()
{
    QFETCH(QString, road);
    QFETCH(int, appId);
    CGlobalParam::g_mapMonitorPermittion.insert(1, QStringLiteral("live"));
    m_pWnd->setAppPath(1, modulePath());
    if (!m_pWnd->startedProcMap().value(1).pReadyPage) {
        if (m_pWnd->startedProcMap().contains(1))
            closeApp(1);
        setModuleEnv(QStringLiteral("ready.trace"));
        qputenv("APPHOST_SHOW", "embedded");
        m_pWnd->PreLoadModuleFunc(appInfo(1));
        QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->startedProcMap().value(1).pReadyPage, 20000);
        qunsetenv("APPHOST_SHOW");
    }
    QPointer<QWidget> pReady = m_pWnd->startedProcMap().value(1).pReadyPage;
    const QPointer<QWidget> pContainer = moduleContainerIn(pReady);
    QVERIFY(pContainer && pContainer->internalWinId() && pReady->internalWinId());
    const Window module = Window(m_pWnd->startedProcMap().value(1).wid);
    const Window page = Window(pReady->internalWinId());

    const QString strTrace = QStringLiteral("front-%1.trace").arg(appId);
    setModuleEnv(strTrace, road == QLatin1String("failed") ? QStringLiteral("crash") : QString(), QString(), appId);
    if (road == QLatin1String("expired"))
        qputenv("APPHOST_REPLY", QStringLiteral("2068:1:2076:%1").arg(appId).toUtf8());
    m_pWnd->setAppPath(appId, road == QLatin1String("install")
                                  ? QCoreApplication::applicationDirPath() + QStringLiteral("/module/Huddlex/Huddlex.exe")
                                  : modulePath());
    InstallDialogAcceptor acceptor(50);
    EventCounter shows(QEvent::Show);
    pReady->installEventFilter(&shows);
    auto watch = std::make_unique<MapWatch>(QList<Window>{page, module}, module);
    QVERIFY(watch->isOpen());

    QPointer<QWidget> pFront;
    if (road != QLatin1String("failed")) {
        m_pWnd->OnOpenAppSlot(appInfo(appId), 0);
        pFront = m_pWnd->startedProcMap().value(appId).pTabWgt;
        QVERIFY(pFront && m_pWnd->startedProcMap().value(appId).wid > 0);
        QCOMPARE(tabs()->currentWidget(), pFront.data());
        QCOMPARE(tabs()->indexOf(pFront) + 1, tabs()->indexOf(pReady));
    }
    const qint64 nPid = pFront ? m_pWnd->startedProcMap().value(appId).pProcess->processId() : 0;
    if (road == QLatin1String("close")) {
        m_pWnd->OnTabCloseRequestedSlot(tabs()->indexOf(pFront));
    } else if (road == QLatin1String("ended")) {
        ::kill(pid_t(nPid), SIGKILL);
    } else if (road == QLatin1String("install")) {
        acceptor.start();
        m_pWnd->slot_instRgtNw(appId, appInfo(appId).appName, QStringLiteral("1.0.1"), 0);
    } else if (road == QLatin1String("failed")) {
        // It waits in front for its window, which never comes.
        m_pWnd->OnOpenAppSlot(appInfo(appId), 0);
    } else if (road == QLatin1String("switch")) {
        m_pWnd->CorpChangedSlot(QStringLiteral("晨光连锁超市"));
    }
    // (The expired login comes by itself once the module is told it is shown.)
    QTRY_VERIFY_WITH_TIMEOUT(!m_pWnd->startedProcMap().contains(appId) && (!pFront || tabs()->indexOf(pFront) < 0),
                             20000);
    qunsetenv("APPHOST_REPLY");
    QVERIFY(tabs()->isTabVisible(tabs()->currentIndex()));
    if (road != QLatin1String("close"))
        QCOMPARE(tabs()->currentIndex(), 0);
    // Whatever X still had to tell of that time.
    QTest::qWait(100);
    watch->stop();
    QVERIFY2(watch->seen().isEmpty(), qPrintable(watch->seen().join(QStringLiteral(", "))));
    QCOMPARE(shows.count, 0);
    if (road == QLatin1String("switch")) {
        // The module of the enterprise left ends with it.
        QVERIFY(!m_pWnd->startedProcMap().contains(1));
        return;
    }
    QCOMPARE(m_pWnd->startedProcMap().value(1).pReadyPage, pReady.data());
    QVERIFY(pContainer);
    XWindows x;
    QCOMPARE(x.parent(module), Window(pContainer->internalWinId()));
    QCOMPARE(x.mapState(Window(pContainer->internalWinId())), IsUnviewable);
    QCOMPARE(x.mapState(page), IsUnmapped);
    if (nPid)
        QTRY_VERIFY_WITH_TIMEOUT(!processAlive(nPid), 10000);
}

// The loan's backstop: a page deleted with a module's window still in its
// container, without giving it back first, lets the window live (back where
// it came from) instead of taking it down with the container's window.
void TestApphostModules::pageDeletedWithAModuleWindowInItLetsTheWindowLive()
{
    // A module the main window does not track: its report is traced and dropped.
    setModuleEnv(QStringLiteral("backstop.trace"), QString(), QString(), 2018);
    QProcess module;
    module.start(modulePath(), {QStringLiteral("Hwnd=%1").arg(m_pWnd->winId())});
    QVERIFY(module.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!traceLines(QStringLiteral("backstop.trace"), QStringLiteral("window ")).isEmpty(),
                             20000);
    const Window window =
        Window(traceLines(QStringLiteral("backstop.trace"), QStringLiteral("window ")).first().mid(7).toULong());

    // Lent to a page of ours as the host lends a module's window.
    auto *pPage = new QWidget;
    auto *pLayout = new QVBoxLayout(pPage);
    pLayout->setContentsMargins(0, 0, 0, 0);
    QWidget *pContainer = embedModuleWindow(pPage, int(window));
    QVERIFY(pContainer);
    pPage->resize(320, 240);
    pPage->show();
    XWindows x;
    QTRY_VERIFY_WITH_TIMEOUT(x.parent(window) == Window(pContainer->internalWinId()), 10000);
    const Window pageWindow = Window(pPage->winId());

    delete pPage;
    QTRY_VERIFY_WITH_TIMEOUT(x.mapState(pageWindow) < 0, 10000);
    QVERIFY2(x.mapState(window) >= 0, "the module's window went with the page");
    module.kill();
    module.waitForFinished(10000);
}

void TestApphostModules::forcedLogOutEndsTheSessionOnce()
{
    const processInfo monitor = m_pWnd->startedProcMap().value(1);
    QVERIFY(monitor.pProcess);
    const qint64 nMonitorPid = monitor.pProcess->processId();
    // A module reports that the account signed in elsewhere. The restart
    // starts the test module (without a window to report to) in place of a
    // new main program; both write into the same trace.
    setModuleEnv(QStringLiteral("forced.trace"), QString(), QString(), 2009, QStringLiteral("2074:0"));
    m_pWnd->setAppPath(2009, modulePath());
    m_pWnd->setRestartProgram(modulePath());
    m_pWnd->setNoticeWaitMs(1000);

    // A second report arrives while the notice is up, a third after it.
    bool bSecondSent = false;
    QTimer during;
    connect(&during, &QTimer::timeout, this, [&]() {
        if (!bSecondSent && m_pWnd->sessionEnding()) {
            bSecondSent = true;
            m_pWnd->slot_anotherLogin(QStringLiteral("second"));
        }
    });
    during.start(50);
    m_pWnd->OnOpenAppSlot(appInfo(2009), 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->sessionEnding(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(bSecondSent, 10000);
    m_pWnd->slot_anotherLogin(QStringLiteral("third"));

    QVERIFY(!m_pWnd->isVisible());
    QVERIFY(m_pWnd->startedProcMap().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!processAlive(nMonitorPid), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(traceLines(QStringLiteral("forced.trace"), QStringLiteral("start")).size(), 2, 10000);
    QTest::qWait(500);
    const QStringList starts = traceLines(QStringLiteral("forced.trace"), QStringLiteral("start"));
    QCOMPARE(starts.size(), 2);
    // The restarted program got no arguments; it is ended here.
    const qint64 nRestartPid = starts.last().mid(6).toLongLong();
    QVERIFY(processAlive(nRestartPid));
    ::kill(pid_t(nRestartPid), SIGKILL);
    // The module that reported went with the others.
    QTRY_VERIFY_WITH_TIMEOUT(!processAlive(starts.first().mid(6).toLongLong()), 10000);
}

QTEST_MAIN(TestApphostModules)
#include "tst_apphost_modules.moc"
