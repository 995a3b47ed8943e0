// The signed-in main window's update handling against the development cloud,
// in a program folder of its own (the build's Monitor copied into it): a
// module update installed after its open tab is closed, a missing application
// installed by its package's installer and recorded, five download slots for
// missing applications, and a pending-install entry that points outside.
#include "CAppItemWnd.h"
#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "CNewVersionWnd.h"
#include "CPendingInstallFile.h"
#include "DevCloud.h"
#include "Processes.h"
#include "SignInByScan.h"
#include "GlobalApplication.h"
#include "InstallDialogAcceptor.h"
#include "RecordedVersion.h"
#include "SignedInVelorn.h"
#include "Tabs.h"
#include "UpCtrlUILst.h"
#include "UpCtrlWnd.h"
#include "UpInfoItem.h"
#include "Velorn.h"
#include "WorkbenchTile.h"

#include <QApplication>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QPushButton>
#include <QTabWidget>
#include <QTextCodec>
#include <QTimer>
#include <QtTest>

// After Qt's headers: Xlib's macros clash with names Qt uses.
#include "XWindows.h"

#include <sys/stat.h>

namespace {

// The update offer of the application shown in the window, if any.
CNewVersionWnd *shownOffer(QWidget *pWnd, int nAppId)
{
    for (CNewVersionWnd *pOffer : pWnd->findChildren<CNewVersionWnd *>())
        if (pOffer->isVisible() && pOffer->getAppId() == nAppId)
            return pOffer;
    return nullptr;
}

const char *const kAppListPath = "/api/user/company/app/list";

QString appDir()
{
    return QCoreApplication::applicationDirPath();
}

ino_t inodeOf(const QString &strPath)
{
    struct stat st;
    return ::stat(QFile::encodeName(strPath).constData(), &st) == 0 ? st.st_ino : 0;
}

// The Monitor processes this program started (its children named so): a
// Monitor whose file was replaced or moved aside meanwhile counts too, a child
// that Monitor forks does not.
QList<qint64> monitorProcesses()
{
    // A zombie waiting to be reaped runs nothing.
    return pidsOf(livingProcesses([](const ProcessEntry &entry) {
        return entry.name == QLatin1String("Monitor.exe") && entry.parentPid == QCoreApplication::applicationPid();
    }));
}

QJsonObject desktopApp(int nId)
{
    return QJsonObject{{"appId", nId}, {"appName", QStringLiteral("应用%1").arg(nId)}, {"categoryId", 9},
                       {"categoryName", QStringLiteral("测试应用")}, {"appType", 1}, {"devType", 0},
                       {"routeUrl", QString()}, {"supportClientType", QStringLiteral("4")},
                       {"appBrief", QStringLiteral("说明")}, {"appLogo", QString()}, {"ver", QStringLiteral("1.0.0")},
                       {"mainProcessName", QStringLiteral("App%1.exe").arg(nId)}};
}

} // namespace

class TestUpdateCloud : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void moduleUpdateInstallsAfterItsTabCloses();
    void missingApplicationIsInstalledAndRecorded();
    void forcedUpdateOfAPreStartedModule();
    void forcedFullUpdateUnderUmask002();
    void wronglyTypedVersionReplies_data();
    void wronglyTypedVersionReplies();
    void fiveSlotsForMissingApplications();
    void cleanupTestCase();

private:
    bool signIn();
    CAppItemWnd *tile(int nAppId) const;
    // Presses "继续" of every before-install dialog that comes up.

    DevCloud m_cloud;
    Velorn *m_pWnd = nullptr;
    InstallDialogAcceptor m_acceptor{200};
    ino_t m_nMonitorInode = 0;
    QString m_strOutsideEntry;
};

void TestUpdateCloud::initTestCase()
{
    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
    QVERIFY(UseCloudConfig(m_cloud));
    const QString strDist = qEnvironmentVariable("VELORN_DIST_DIR");

    // Installed: the program and Monitor 1.0.0; the conference module is missing.
    QDir(appDir() + QStringLiteral("/UpDownload")).removeRecursively();
    QDir(appDir() + QStringLiteral("/module/Huddlex")).removeRecursively();
    QDir(appDir() + QStringLiteral("/dependConfig")).removeRecursively();
    QDir().mkpath(appDir() + QStringLiteral("/dependConfig"));
    QFile ver(appDir() + QStringLiteral("/dependConfig/Version.xml"));
    QVERIFY(ver.open(QIODevice::WriteOnly));
    ver.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<versions>\n    <velorn ver=\"1.0.0\"/>\n"
              "    <appver app_id=\"1\" ver=\"1.0.0\"/>\n    <appver app_id=\"1008\" ver=\"1.0.0\"/>\n</versions>\n");
    ver.close();
    QVERIFY(QFileInfo(appDir() + QStringLiteral("/module/Monitor/Monitor.exe")).isExecutable());
    m_nMonitorInode = inodeOf(appDir() + QStringLiteral("/module/Monitor/Monitor.exe"));

    // A pending install of Monitor left by someone else, pointing outside the
    // downloads: it must be ignored, and the workbench pass must still run.
    QTemporaryDir outside;
    outside.setAutoRemove(false);
    m_strOutsideEntry = outside.path();
    QFile evil(m_strOutsideEntry + QStringLiteral("/Monitor.exe"));
    QVERIFY(evil.open(QIODevice::WriteOnly));
    evil.write("not a program");
    evil.close();
    QVERIFY(CPendingInstallFile::saveEntry(appDir(), 2, 1, appDir() + QStringLiteral("/module/Monitor/Monitor.exe"),
                                           {{10009, m_strOutsideEntry}}, 0));

    // Newer Monitor (incremental) and the conference module (full package with
    // its installer), both made from the build.
    for (const QJsonObject &body :
         {QJsonObject{{"appId", 1}, {"ver", "1.0.1"}, {"dist", strDist}},
          QJsonObject{{"appId", 1003}, {"ver", "1.0.1"}, {"full", true}, {"dist", strDist}}}) {
        const QJsonObject answer = m_cloud.control(QStringLiteral("updates"), body, nullptr, 120000);
        QVERIFY2(!answer.contains(QStringLiteral("error")), qPrintable(answer.value(QStringLiteral("error")).toString()));
    }

    m_pWnd = new Velorn;
    qApp->installNativeEventFilter(m_pWnd);
    m_pWnd->readLocaVerInfo();
    m_pWnd->setInstallPollMs(300);
    QVERIFY(signIn());
    m_pWnd->InitCtrl();
    m_pWnd->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_pWnd));
    m_acceptor.start();
}

bool TestUpdateCloud::signIn()
{
    return SignInByScan(m_cloud, m_pWnd);
}

CAppItemWnd *TestUpdateCloud::tile(int nAppId) const
{
    return WorkbenchTile(m_pWnd, nAppId);
}

void TestUpdateCloud::moduleUpdateInstallsAfterItsTabCloses()
{
    // The workbench pass finds Monitor older than listed and asks; the answer
    // marks the tile and gives the update centre a row.
    QTRY_VERIFY_WITH_TIMEOUT(tile(1) && tile(1)->GetAppState() == 1 && !tile(1)->GetAppInfo().vecIncVerInfo.isEmpty(),
                             20000);
    UpCtrlUILst *pList = m_pWnd->upCtrlWnd()->findChild<UpCtrlUILst *>();
    QVERIFY(pList);
    QTRY_VERIFY(pList->itemOfApp(1));
    // The pending entry outside the downloads started nothing and is still there.
    QVERIFY(QFileInfo::exists(CPendingInstallFile::filePath(appDir(), 2)));
    QCOMPARE(m_pWnd->taskIdAppId().keys(1).size(), 0);

    // Monitor is open in a tab.
    QTRY_VERIFY_WITH_TIMEOUT(!CGlobalParam::g_mapMonitorPermittion.isEmpty(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->startedProcMap().value(1).wid > 0, 30000);
    const AppInfo monitor = tile(1)->GetAppInfo();
    m_pWnd->OnOpenAppSlot(monitor, 1);
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->startedProcMap().value(1).wid > 0, 30000);
    QTabWidget *pTabs = m_pWnd->findChild<QTabWidget *>(QStringLiteral("appTabWidget"));
    // The workbench and Monitor's tab: the tabs the user sees.
    QCOMPARE(shownTabs(pTabs), 2);
    // What the tab shows: Monitor's window, alive, inside the tab's page and
    // viewable there (the page made ahead for the pre-started Monitor is
    // used, not deleted with the window in it).
    XWindows x;
    QVERIFY(x.isOpen());
    const Window monitorWindow = Window(m_pWnd->startedProcMap().value(1).wid);
    QWidget *pPage = m_pWnd->startedProcMap().value(1).pTabWgt;
    QVERIFY(pPage && pTabs->currentWidget() == pPage);
    QTRY_VERIFY_WITH_TIMEOUT(x.mapState(monitorWindow) == IsViewable
                                 && x.isDescendant(monitorWindow, Window(pPage->internalWinId())),
                             20000);

    // The row's update button downloads; the finished download asks before it
    // closes the open module, then installs.
    UpInfoItem *pRow = pList->itemOfApp(1);
    QPushButton *pUpdate = pRow->findChild<QPushButton *>(QStringLiteral("upPshBut"));
    QVERIFY(pUpdate);
    pUpdate->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_acceptor.accepted() >= 1, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_pWnd->startedProcMap().contains(1), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(tile(1)->GetAppState(), 0, 60000);
    QCOMPARE(shownTabs(pTabs), 1);
    // The module's files were replaced (new files, same place) and its version recorded.
    QVERIFY(QFileInfo(appDir() + QStringLiteral("/module/Monitor/Monitor.exe")).isExecutable());
    QVERIFY(inodeOf(appDir() + QStringLiteral("/module/Monitor/Monitor.exe")) != m_nMonitorInode);
    QCOMPARE(recordedVersion(1), QStringLiteral("1.0.1"));
    QCOMPARE(m_pWnd->appIdLocVer().value(1), QStringLiteral("1.0.1"));
    QTRY_VERIFY(!pList->itemOfApp(1));
}

void TestUpdateCloud::missingApplicationIsInstalledAndRecorded()
{
    // Found missing at sign-in, fetched with the package of the list's
    // download address and installed by its own installer.
    QVERIFY(tile(1003));
    QTRY_COMPARE_WITH_TIMEOUT(tile(1003)->GetAppState(), 0, 90000);
    QVERIFY(QFileInfo(appDir() + QStringLiteral("/module/Huddlex/Huddlex.exe")).isExecutable());
    QCOMPARE(recordedVersion(1003), QStringLiteral("1.0.1"));
    QVERIFY(m_pWnd->newAppInsing().isEmpty());
    QVERIFY(m_pWnd->newAppWait().isEmpty());

    // The next start counts it installed: nothing is installed again.
    Velorn next;
    next.readLocaVerInfo();
    QCOMPARE(next.appIdLocVer().value(1003), QStringLiteral("1.0.1"));
    QCOMPARE(next.appIdLocVer().value(1), QStringLiteral("1.0.1"));
}

// Monitor pre-started hidden, then a forced update of it offered: its tile
// opens the forced-update window in a tab, the update is installed, and the
// module is opened again. The pre-started process is ended before the files
// are replaced, and from then on one Monitor runs, started after the install.
void TestUpdateCloud::forcedUpdateOfAPreStartedModule()
{
    const QJsonObject offer = m_cloud.control(
        QStringLiteral("updates"),
        {{"appId", 1}, {"ver", "1.0.2"}, {"force", true}, {"dist", qEnvironmentVariable("VELORN_DIST_DIR")}}, nullptr,
        120000);
    QVERIFY2(!offer.contains(QStringLiteral("error")), qPrintable(offer.value(QStringLiteral("error")).toString()));
    QVERIFY(!m_pWnd->startedProcMap().contains(1));
    m_pWnd->UpDateAppList(0);
    // The list pre-starts Monitor hidden; the version check marks its tile.
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->startedProcMap().value(1).wid > 0, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(tile(1) && tile(1)->GetAppState() == 1 && !tile(1)->GetAppInfo().vecIncVerInfo.isEmpty(),
                             30000);
    const QList<qint64> before = monitorProcesses();
    QCOMPARE(before.size(), 1);

    const int nAccepted = m_acceptor.accepted();
    m_pWnd->OnOpenAppSlot(tile(1)->GetAppInfo(), 1);
    CNewVersionWnd *pOffer = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((pOffer = shownOffer(m_pWnd, 1)) != nullptr, 10000);
    // The tab shows the forced-update window; the pre-started module is still
    // the entry's process, not forgotten.
    QVERIFY(m_pWnd->startedProcMap().value(1).pTabWgt);
    QVERIFY(m_pWnd->startedProcMap().value(1).pProcess);
    QCOMPARE(m_pWnd->startedProcMap().value(1).pProcess->processId(), before.first());

    // From the answer to install on, Monitor processes are counted all the time.
    int nMost = 0;
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, this, [&]() {
        if (m_acceptor.accepted() > nAccepted)
            nMost = qMax(nMost, monitorProcesses().size());
    });
    sampler.start(5);
    pOffer->findChild<QPushButton *>(QStringLiteral("updateBtn"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_acceptor.accepted() > nAccepted, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(tile(1)->GetAppState(), 0, 60000);
    QCOMPARE(recordedVersion(1), QStringLiteral("1.0.2"));
    QVERIFY(!m_pWnd->startedProcMap().contains(1));
    QVERIFY2(monitorProcesses().isEmpty(), "a Monitor outlived the installation of its files");

    // Opened again: one Monitor, a new one.
    m_pWnd->OnOpenAppSlot(tile(1)->GetAppInfo(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->startedProcMap().value(1).wid > 0, 30000);
    const QList<qint64> after = monitorProcesses();
    QCOMPARE(after.size(), 1);
    QVERIFY(!before.contains(after.first()));
    sampler.stop();
    // Never a second one beside the first, at any moment after the answer.
    QCOMPARE(nMost, 1);
}

// A forced full update of Monitor run under a umask of 002 (which systems
// with private groups set) from a program folder of mode 755: its installer
// takes the folders the unpacking made as the program's own, and the update
// is installed and recorded.
void TestUpdateCloud::forcedFullUpdateUnderUmask002()
{
    const QJsonObject offer = m_cloud.control(
        QStringLiteral("updates"),
        {{"appId", 1}, {"ver", "1.0.3"}, {"force", true}, {"full", true}, {"dist", qEnvironmentVariable("VELORN_DIST_DIR")}},
        nullptr, 120000);
    QVERIFY2(!offer.contains(QStringLiteral("error")), qPrintable(offer.value(QStringLiteral("error")).toString()));
    QVERIFY(::chmod(QFile::encodeName(appDir()).constData(), 0755) == 0);
    const mode_t oldMask = ::umask(002);
    m_pWnd->UpDateAppList(0);
    QTRY_VERIFY_WITH_TIMEOUT(tile(1) && tile(1)->GetAppState() == 1 && !tile(1)->GetAppInfo().vecFullVerInfo.isEmpty(),
                             30000);
    const int nAccepted = m_acceptor.accepted();
    m_pWnd->OnOpenAppSlot(tile(1)->GetAppInfo(), 1);
    CNewVersionWnd *pOffer = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((pOffer = shownOffer(m_pWnd, 1)) != nullptr, 10000);
    pOffer->findChild<QPushButton *>(QStringLiteral("updateBtn"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_acceptor.accepted() > nAccepted, 60000);
    // Installed (4 would be the failed installation) and recorded.
    QTRY_VERIFY_WITH_TIMEOUT(tile(1)->GetAppState() == 0 || tile(1)->GetAppState() == 4, 60000);
    ::umask(oldMask);
    QCOMPARE(tile(1)->GetAppState(), 0);
    QCOMPARE(recordedVersion(1), QStringLiteral("1.0.3"));
    struct stat st;
    QVERIFY(::lstat(QFile::encodeName(appDir() + QStringLiteral("/module/Monitor/Monitor.exe")).constData(), &st) == 0);
    QCOMPARE(int(st.st_mode & 07777), 0755);
}

void TestUpdateCloud::wronglyTypedVersionReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    const QByteArray good = R"({"ver":"1.0.1","packageUrl":"https://127.0.0.1/p.zip","updateContent":"x",)"
                            R"("isForceUpdate":0,"fileSize":1,"isFullPackage":0,"appId":1008})";
    auto with = [&](const QByteArray &from, const QByteArray &to) {
        QByteArray item = good;
        item.replace(from, to);
        return QByteArray(R"({"code":"200","msg":"ok","data":[)") + item + "]}";
    };
    QTest::newRow("version as a number") << with(R"("ver":"1.0.1")", R"("ver":101)");
    QTest::newRow("version no dotted number") << with(R"("ver":"1.0.1")", R"("ver":"1.0.1; rm")");
    QTest::newRow("package kind as text") << with(R"("isFullPackage":0)", R"("isFullPackage":"1")");
    QTest::newRow("size as text") << with(R"("fileSize":1)", R"("fileSize":"1")");
    QTest::newRow("negative size") << with(R"("fileSize":1)", R"("fileSize":-5)");
    QTest::newRow("no package address") << with(R"("packageUrl":"https://127.0.0.1/p.zip",)", "");
    QTest::newRow("another application's version") << with(R"("appId":1008)", R"("appId":1)");
    QTest::newRow("entry that is no object") << QByteArray(R"({"code":"200","msg":"ok","data":["1.0.1"]})");
    QTest::newRow("not JSON") << QByteArray("<html>gateway</html>");
}

void TestUpdateCloud::wronglyTypedVersionReplies()
{
    QFETCH(QByteArray, reply);
    CAppItemWnd *pTile = tile(1008);
    QVERIFY(pTile);
    const int nState = pTile->GetAppState();
    m_pWnd->slot_getVer(reply, 1008, 0);
    QCOMPARE(pTile->GetAppState(), nState);
    QVERIFY(pTile->GetAppInfo().vecIncVerInfo.isEmpty());
    QVERIFY(pTile->GetAppInfo().vecFullVerInfo.isEmpty());
    QVERIFY(!m_pWnd->upCtrlWnd()->findChild<UpCtrlUILst *>()->itemOfApp(1008));
}

void TestUpdateCloud::fiveSlotsForMissingApplications()
{
    // Six missing desktop applications; the cloud holds back the first five
    // package requests for a while and then has no package for them (a failure
    // at 0 %), so the sixth can start only once a slot is free.
    QJsonArray apps;
    const QString strServ = m_cloud.baseUrl();
    for (int i = 0; i < 6; ++i) {
        QJsonObject app = desktopApp(3001 + i);
        app.insert("downLoadUrl", strServ + QStringLiteral("/packages/%1/1.0.0/full.zip").arg(3001 + i));
        apps.append(app);
    }
    const QJsonObject category{{"categoryId", 9}, {"categoryName", QStringLiteral("测试应用")}, {"appDataList", apps}};
    const QJsonObject body{{"code", "200"}, {"msg", "ok"}, {"data", QJsonArray{category}}};
    QVERIFY(m_cloud.failNext(QString::fromLatin1(kAppListPath), QStringLiteral("body"), 1, {{"body", body}}));
    QVERIFY(m_cloud.failNext(QStringLiteral("/packages/*"), QStringLiteral("delay"), 5, {{"seconds", 3}}));
    m_cloud.control(QStringLiteral("requests/clear"));
    m_pWnd->UpDateAppList(0);

    QTRY_COMPARE_WITH_TIMEOUT(m_pWnd->newAppInsing().size(), 5, 20000);
    QCOMPARE(m_pWnd->newAppWait(), QList<int>{3006});
    QCOMPARE(tile(3006)->GetAppState(), 5);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(tile(3001 + i)->GetAppState(), 3);

    // The held downloads fail at 0 %: their slots free, the sixth starts.
    // Each tile names the step that failed: the download.
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->newAppWait().isEmpty(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(tile(3006)->GetAppState(), 6, 20000);
    for (int i = 0; i < 5; ++i)
        QTRY_COMPARE_WITH_TIMEOUT(tile(3001 + i)->GetAppState(), 6, 10000);
    QTRY_VERIFY(m_pWnd->newAppInsing().isEmpty());
    bool bAsked = false;
    for (const QJsonValue &req : m_cloud.requests(QStringLiteral("/packages/3006/1.0.0/full.zip")))
        bAsked = bAsked || !req.toObject().isEmpty();
    QVERIFY(bAsked);
}

void TestUpdateCloud::cleanupTestCase()
{
    m_acceptor.stop();
    if (m_pWnd) {
        m_pWnd->CloseAllOpenProcess(0);
        m_pWnd->hide();
        delete m_pWnd;
    }
    QDir(m_strOutsideEntry).removeRecursively();
}

int main(int argc, char *argv[])
{
    GlobalApplication app(argc, argv);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    TestUpdateCloud test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_update_cloud.moc"
