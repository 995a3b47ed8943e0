// Installing what the signed-in main window downloaded, through the real
// update library against the development cloud, in a program folder of its
// own: module updates whose installer ends well, fails or never ends; the
// install poll of a missing application whose installer leaves no program;
// the live-stream helper, asked about while it runs whatever name the list
// gives it; the client's installer that cannot start; and the task a missing
// application's install is made from.
#include "CAppItemWnd.h"
#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "DevCloud.h"
#include "Processes.h"
#include "GlobalApplication.h"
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
#include <QDomDocument>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTextCodec>
#include <QTimer>
#include <QtTest>

namespace {

const char *const kAppListPath = "/api/user/company/app/list";
const int kHelper = 1008;
const int kInstallsWell = 3201;
const int kInstallFails = 3202;
const int kInstallHangs = 3203;
const int kRecordRefused = 3204;
const int kMissingLeavesNothing = 3301;
const int kTwoTiles = 3401;
const QString kHelperName = QStringLiteral("LiveHelper9.exe");

QString appDir()
{
    return QCoreApplication::applicationDirPath();
}

QString helperPath()
{
    return appDir() + QStringLiteral("/module/LiveHelper9/") + kHelperName;
}

QString moduleExe(int nAppId)
{
    return appDir() + QStringLiteral("/module/App%1/App%1.exe").arg(nAppId);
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

// This user's processes working in an application's downloads: its
// installer and whatever the installer started.
QList<qint64> installerProcesses(int nAppId)
{
    const QString strRoot =
        QFileInfo(appDir() + QStringLiteral("/UpDownload/%1").arg(nAppId)).canonicalFilePath() + QLatin1Char('/');
    return pidsOf(livingProcesses([&](const ProcessEntry &entry) {
        return strRoot.size() > 1 && entry.workingFolder.startsWith(strRoot);
    }));
}

QJsonObject listed(int nAppId, const QString &strVer, const QString &strCategory = QStringLiteral("测试应用"))
{
    return QJsonObject{{"appId", nAppId}, {"appName", QStringLiteral("应用%1").arg(nAppId)},
                       {"categoryId", strCategory.size()}, {"categoryName", strCategory}, {"appType", 1},
                       {"devType", 0}, {"routeUrl", QStringLiteral("module/App%1/App%1.exe").arg(nAppId)},
                       {"msgCount", 0}, {"mainProcessName", QStringLiteral("App%1.exe").arg(nAppId)},
                       {"ver", strVer}, {"supportClientType", QStringLiteral("4")},
                       {"appBrief", QStringLiteral("说明")}, {"appLogo", QString()}, {"downLoadUrl", QString()}};
}

// A full package whose installer is the given script.
QJsonObject installerPackage(const QString &strVer, const QByteArray &baScript)
{
    const QByteArray baZip = makeZip({ZipEntry{QStringLiteral("Setup.exe"), baScript, ZipEntry::File, 0755}});
    return QJsonObject{{"ver", strVer}, {"isFullPackage", 1}, {"isForceUpdate", 0},
                       {"updateContent", QStringLiteral("安装 ") + strVer},
                       {"packageBase64", QString::fromLatin1(baZip.toBase64())}};
}

} // namespace

class TestUpdateInstall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void updateJudgedByItsInstaller_data();
    void updateJudgedByItsInstaller();
    void updateThatCannotBeRecordedFails();
    void missingApplicationPollTimesOut();
    void liveStreamHelperInstalledAfterAsking();
    void liveStreamHelperAskedWhateverItsName_data();
    void liveStreamHelperAskedWhateverItsName();
    void clientInstallerThatCannotStartFailsItsRow();
    void missingApplicationTaskFromTheLastTile();
    void cleanupTestCase();

private:
    QJsonObject setVersions(int nAppId, const QJsonArray &versions);
    CAppItemWnd *tile(int nAppId) const;
    UpCtrlUILst *list() const { return m_pWnd->upCtrlWnd()->findChild<UpCtrlUILst *>(); }
    // Answers every before-install dialog and every client install prompt that
    // comes up, and counts them.
    void watchDialogs();
    // Downloads a module row's offer and waits until its installation began.
    void downloadRow(int nAppId);

    DevCloud m_cloud;
    Velorn *m_pWnd = nullptr;
    QTimer m_watcher;
    bool m_bAccept = true;
    int m_nAsked = 0;
    int m_nPrompted = 0;
    QProcess m_helper;
};

void TestUpdateInstall::initTestCase()
{
    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
    const QString strIni = appDir() + QStringLiteral("/Config.ini");
    QFile::remove(strIni);
    QVERIFY(QFile::copy(m_cloud.configIniPath(), strIni));
    QFile::setPermissions(strIni, QFile::permissions(strIni) | QFileDevice::WriteOwner);
    {
        QSettings ini(strIni, QSettings::IniFormat);
        ini.setValue(QStringLiteral("Module/LiveStreamHelper"), QStringLiteral("module/LiveHelper9/") + kHelperName);
    }
    CGlobalParam::g_strConfigPath = strIni;
    CHttpClient::GetInstance();

    // Installed: the build's client (nothing newer on offer), the helper and
    // the module applications at 1.0.0, each with its program; the one of
    // kMissingLeavesNothing is missing.
    for (const char *pszDir : {"dependConfig", "module", "UpDownload", "VelornTmpUp", "log"})
        QDir(appDir() + QLatin1Char('/') + QLatin1String(pszDir)).removeRecursively();
    QString strVersion = QString::fromUtf8(read(qEnvironmentVariable("VELORN_DIST_DIR")
                                                + QStringLiteral("/dependConfig/Version.xml")));
    QVERIFY(!strVersion.isEmpty());
    QString strApps;
    for (int nAppId : {kHelper, kInstallsWell, kInstallFails, kInstallHangs, kRecordRefused, kTwoTiles})
        strApps += QStringLiteral("    <appver app_id=\"%1\" ver=\"1.0.0\"/>\n").arg(nAppId);
    strVersion.insert(strVersion.lastIndexOf(QLatin1String("</")), strApps);
    QVERIFY(write(appDir() + QStringLiteral("/dependConfig/Version.xml"), strVersion.toUtf8()));
    for (int nAppId : {kInstallsWell, kInstallFails, kInstallHangs, kRecordRefused, kTwoTiles})
        QVERIFY(write(moduleExe(nAppId), "1.0.0\n"));
    QVERIFY(QDir().mkpath(QFileInfo(helperPath()).absolutePath()));
    QVERIFY(QFile::copy(QStringLiteral(FAKE_PROGRAM), helperPath()));

    // On offer: 1.0.1 of each, the modules' as installers that end well, fail,
    // and outlast the install poll; the helper's as files; and the missing
    // application's installer, which leaves no program behind.
    setVersions(kInstallsWell, {installerPackage(QStringLiteral("1.0.1"), "#!/bin/sh\nexit 0\n")});
    setVersions(kInstallFails, {installerPackage(QStringLiteral("1.0.1"), "#!/bin/sh\nexit 3\n")});
    // Outlasts the poll by far; what it started ends with it.
    setVersions(kInstallHangs, {installerPackage(QStringLiteral("1.0.1"),
                                                 "#!/bin/sh\nsleep 60\necho late > \"$(dirname \"$0\")/late.txt\"\n"
                                                 "exit 0\n")});
    setVersions(kRecordRefused, {QJsonObject{{"ver", "1.0.1"}, {"isFullPackage", 0}, {"isForceUpdate", 0},
                                             {"updateContent", QStringLiteral("应用 1.0.1")},
                                             {"payload", QJsonObject{{"App3204.exe", "1.0.1\n"}}}}});
    setVersions(kHelper, {QJsonObject{{"ver", "1.0.1"}, {"isFullPackage", 0}, {"isForceUpdate", 0},
                                      {"updateContent", QStringLiteral("直播助手 1.0.1")},
                                      {"payload", QJsonObject{{kHelperName, "helper 1.0.1\n"}}}}});
    const QJsonObject missing =
        setVersions(kMissingLeavesNothing, {installerPackage(QStringLiteral("1.0.0"), "#!/bin/sh\nexit 0\n")});
    const QString strMissingUrl =
        missing.value(QStringLiteral("versions")).toArray().first().toObject().value(QStringLiteral("packageUrl")).toString();
    QVERIFY(!strMissingUrl.isEmpty());

    QJsonObject helper = listed(kHelper, QStringLiteral("1.0.1"));
    helper.insert("appName", QStringLiteral("云直播助手"));
    helper.insert("routeUrl", QString());
    helper.insert("mainProcessName", kHelperName);
    QJsonObject missingApp = listed(kMissingLeavesNothing, QStringLiteral("1.0.0"));
    missingApp.insert("downLoadUrl", strMissingUrl);
    // One application in two categories: its two tiles differ in what a
    // missing application's install is made from.
    QJsonObject first = listed(kTwoTiles, QStringLiteral("1.0.0"));
    first.insert("downLoadUrl", m_cloud.baseUrl() + QStringLiteral("/packages/3401/first.zip"));
    QJsonObject second = listed(kTwoTiles, QStringLiteral("1.0.0"), QStringLiteral("另一类"));
    second.insert("downLoadUrl", m_cloud.baseUrl() + QStringLiteral("/packages/3401/second.zip"));
    second.insert("appBrief", QStringLiteral("第二个说明"));
    second.insert("mainProcessName", QStringLiteral("App3401b.exe"));
    QJsonArray tests{helper, listed(kInstallsWell, QStringLiteral("1.0.1")), listed(kInstallFails, QStringLiteral("1.0.1")),
                     listed(kInstallHangs, QStringLiteral("1.0.1")), listed(kRecordRefused, QStringLiteral("1.0.1")),
                     missingApp, first};
    const QJsonObject body{{"code", "200"}, {"msg", "ok"},
                           {"data", QJsonArray{QJsonObject{{"categoryId", 9}, {"categoryName", QStringLiteral("测试应用")},
                                                           {"appDataList", tests}},
                                               QJsonObject{{"categoryId", 10}, {"categoryName", QStringLiteral("另一类")},
                                                           {"appDataList", QJsonArray{second}}}}}};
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
    watchDialogs();
    // The workbench asks for the versions of the five older ones.
    QTRY_COMPARE_WITH_TIMEOUT(list()->count(), 5, 30000);
}

QJsonObject TestUpdateInstall::setVersions(int nAppId, const QJsonArray &versions)
{
    const QJsonObject answer = m_cloud.control(QStringLiteral("versions"), {{"appId", nAppId}, {"versions", versions}});
    if (answer.contains(QStringLiteral("error")))
        qWarning("versions of %d: %s", nAppId, qPrintable(answer.value(QStringLiteral("error")).toString()));
    return answer;
}

CAppItemWnd *TestUpdateInstall::tile(int nAppId) const
{
    return WorkbenchTile(m_pWnd, nAppId);
}

void TestUpdateInstall::watchDialogs()
{
    connect(&m_watcher, &QTimer::timeout, this, [this]() {
        for (QWidget *pTop : QApplication::topLevelWidgets()) {
            if (!pTop->isVisible())
                continue;
            const char *pszName = m_bAccept ? "instRgtnwPshBut" : "instLterPshBut";
            if (qstrcmp(pTop->metaObject()->className(), "BefInsTipWnd") == 0) {
                ++m_nAsked;
                pTop->findChild<QPushButton *>(QLatin1String(pszName))->click();
            } else if (qstrcmp(pTop->metaObject()->className(), "CModalTipWnd") == 0) {
                ++m_nPrompted;
                pTop->findChild<QPushButton *>(QLatin1String(m_bAccept ? "okbtn" : "cancelbtn"))->click();
            }
        }
    });
    m_watcher.start(100);
}

void TestUpdateInstall::downloadRow(int nAppId)
{
    UpInfoItem *pRow = list()->itemOfApp(nAppId);
    QVERIFY(pRow);
    pRow->findChild<QPushButton *>(QStringLiteral("upPshBut"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(list()->getItemState(nAppId) == 4 || list()->getItemState(nAppId) < 0, 30000);
}

void TestUpdateInstall::updateJudgedByItsInstaller_data()
{
    QTest::addColumn<int>("appId");
    QTest::addColumn<bool>("installed");
    QTest::newRow("exit status 0") << kInstallsWell << true;
    QTest::newRow("exit status 3") << kInstallFails << false;
    QTest::newRow("still running when the poll gives up") << kInstallHangs << false;
}

// The application's program is there before the update as after it: only
// the installer's own end says whether the update went in.
void TestUpdateInstall::updateJudgedByItsInstaller()
{
    QFETCH(int, appId);
    QFETCH(bool, installed);
    downloadRow(appId);
    if (installed) {
        QTRY_COMPARE_WITH_TIMEOUT(tile(appId)->GetAppState(), 0, 10000);
        QCOMPARE(list()->getItemState(appId), -1);
        QCOMPARE(recordedVersion(appId), QStringLiteral("1.0.1"));
        QCOMPARE(m_pWnd->appIdLocVer().value(appId), QStringLiteral("1.0.1"));
        return;
    }
    if (appId == kInstallHangs)
        QTRY_VERIFY_WITH_TIMEOUT(!installerProcesses(appId).isEmpty(), 10000);
    // The row shows the failed installation with its retry; nothing is recorded.
    QTRY_COMPARE_WITH_TIMEOUT(list()->getItemState(appId), 5, 10000);
    QCOMPARE(tile(appId)->GetAppState(), 4);
    UpInfoItem *pRow = list()->itemOfApp(appId);
    QPushButton *pRetry = pRow->findChild<QPushButton *>(QStringLiteral("instPshBut"));
    QVERIFY(pRetry->isEnabled());
    QCOMPARE(pRetry->text(), QStringLiteral("重试"));
    if (appId == kInstallHangs) {
        // The installer that outlasted its poll was ended with what it
        // started, before its row offered the retry: no second installer can
        // run beside it, and no late end of it can count.
        QVERIFY2(installerProcesses(appId).isEmpty(), "the timed-out installer runs on");
        QCoreApplication::processEvents();
    } else {
        // Not even once the poll's time is over.
        QTest::qWait(3500);
    }
    QCOMPARE(list()->getItemState(appId), 5);
    QCOMPARE(tile(appId)->GetAppState(), 4);
    QCOMPARE(recordedVersion(appId), QStringLiteral("1.0.0"));
    QCOMPARE(m_pWnd->appIdLocVer().value(appId), QStringLiteral("1.0.0"));
}

// Files replaced but the version refused by a read-only Version.xml: the
// installation has failed, with its retry, and the log says why; nothing
// tells the user that everything is up to date.
void TestUpdateInstall::updateThatCannotBeRecordedFails()
{
    const QString strVersionXml = appDir() + QStringLiteral("/dependConfig/Version.xml");
    const QFileDevice::Permissions perms = QFile::permissions(strVersionXml);
    const QString strLog = qEnvironmentVariable("SCRIBO_DIR", appDir() + QStringLiteral("/log")) + QStringLiteral("/Velorn.log");
    const int nLogBefore = read(strLog).size();
    QVERIFY(QFile::setPermissions(strVersionXml, QFileDevice::ReadOwner | QFileDevice::ReadUser));
    UpInfoItem *pRow = list()->itemOfApp(kRecordRefused);
    QVERIFY(pRow);
    pRow->findChild<QPushButton *>(QStringLiteral("upPshBut"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(list()->getItemState(kRecordRefused), 5, 30000);
    QFile::setPermissions(strVersionXml, perms);
    QCOMPARE(tile(kRecordRefused)->GetAppState(), 4);
    QPushButton *pRetry = pRow->findChild<QPushButton *>(QStringLiteral("instPshBut"));
    QVERIFY(pRetry->isEnabled());
    QCOMPARE(pRetry->text(), QStringLiteral("重试"));
    QCOMPARE(recordedVersion(kRecordRefused), QStringLiteral("1.0.0"));
    QCOMPARE(m_pWnd->appIdLocVer().value(kRecordRefused), QStringLiteral("1.0.0"));
    QStackedWidget *pPages = m_pWnd->upCtrlWnd()->findChild<QStackedWidget *>(QStringLiteral("stackWgt"));
    QVERIFY(pPages->currentWidget()->objectName() != QLatin1String("withoutUpPage"));
    const QByteArray baLog = read(strLog).mid(nLogBefore);
    QVERIFY2(baLog.contains("the destination is read-only"), baLog.right(2000).constData());
    QVERIFY(baLog.contains(QStringLiteral("appId:%1 done with (failed:1)").arg(kRecordRefused).toUtf8()));
    QVERIFY(!baLog.contains(QStringLiteral("appId:%1 done with (failed:0)").arg(kRecordRefused).toUtf8()));
}

// A missing application installed by its own installer counts as installed
// once its program appears; one that never appears fails after 31 ticks.
void TestUpdateInstall::missingApplicationPollTimesOut()
{
    QVERIFY(tile(kMissingLeavesNothing));
    QTRY_COMPARE_WITH_TIMEOUT(tile(kMissingLeavesNothing)->GetAppState(), 4, 30000);
    QVERIFY(!QFileInfo::exists(moduleExe(kMissingLeavesNothing)));
    QCOMPARE(recordedVersion(kMissingLeavesNothing), QString());
    QVERIFY(m_pWnd->newAppInsing().isEmpty());
}

void TestUpdateInstall::liveStreamHelperInstalledAfterAsking()
{
    m_helper.start(helperPath(), {QStringLiteral("wait")});
    QVERIFY(m_helper.waitForStarted());
    m_bAccept = true;
    const int nAsked = m_nAsked;
    downloadRow(kHelper);
    // Asked before the running helper is ended; then its files are replaced
    // and its version recorded.
    QCOMPARE(m_nAsked, nAsked + 1);
    // Ended while the window went on: this test has already seen its end.
    QTRY_COMPARE_WITH_TIMEOUT(m_helper.state(), QProcess::NotRunning, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(tile(kHelper)->GetAppState(), 0, 20000);
    QCOMPARE(read(helperPath()), QByteArray("helper 1.0.1\n"));
    QCOMPARE(recordedVersion(kHelper), QStringLiteral("1.0.1"));
    QTRY_COMPARE(list()->getItemState(kHelper), -1);
}

void TestUpdateInstall::liveStreamHelperAskedWhateverItsName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<bool>("ended");
    QTest::newRow("plain name, declined") << kHelperName << false << false;
    QTest::newRow("plain name, accepted") << kHelperName << true << true;
    // Accepted, it is ended by its program file whatever name the list gives it.
    QTest::newRow("name with a blank, accepted") << QStringLiteral("LiveHelper9.exe /f") << true << true;
    QTest::newRow("name with a path, accepted") << QStringLiteral("../LiveHelper9.exe") << true << true;
    QTest::newRow("no name, accepted") << QString() << true << true;
}

void TestUpdateInstall::liveStreamHelperAskedWhateverItsName()
{
    QFETCH(QString, name);
    QFETCH(bool, accept);
    QFETCH(bool, ended);
    QFile::remove(helperPath());
    QVERIFY(QFile::copy(QStringLiteral(FAKE_PROGRAM), helperPath()));
    AppInfo info = tile(kHelper)->GetAppInfo();
    info.mainProcessName = name;
    tile(kHelper)->SetAppInfo(info);
    QProcess helper;
    helper.start(helperPath(), {QStringLiteral("wait")});
    QVERIFY(helper.waitForStarted());

    m_bAccept = accept;
    const int nAsked = m_nAsked;
    m_pWnd->slot_instRgtNw(kHelper, QStringLiteral("云直播助手"), QStringLiteral("1.0.2"), 0);
    QCOMPARE(m_nAsked, nAsked + 1);
    QCOMPARE(helper.waitForFinished(ended ? 10000 : 1000), ended);
    if (!ended) {
        helper.kill();
        helper.waitForFinished();
    }
}

// The client's full installer that cannot be started: its row shows the
// failed installation, and its retry asks and tries again.
void TestUpdateInstall::clientInstallerThatCannotStartFailsItsRow()
{
    UpCtrlWnd *pCentre = m_pWnd->upCtrlWnd();
    QString strVer;
    versionInfo full;
    full.ver = QStringLiteral("99.0.0");
    full.isFullPackage = 1;
    full.fileSize = 100;
    pCentre->initMainUpItem({}, {full}, strVer);
    // Downloaded, but its installer is gone.
    const QString strSetup = appDir() + QStringLiteral("/UpDownload/0/990000-gone-1/files/Setup.exe");
    pCentre->setItemVerDcpFleDir(0, {{990000, strSetup}}, 1);
    pCentre->setItemState(0, 3);
    UpInfoItem *pMain = pCentre->findChild<UpInfoItem *>(QStringLiteral("velornUpItWgt"));
    QPushButton *pInstall = pMain->findChild<QPushButton *>(QStringLiteral("instPshBut"));

    m_bAccept = true;
    const int nPrompted = m_nPrompted;
    pInstall->click();
    QTRY_COMPARE(m_nPrompted, nPrompted + 1);
    QTRY_COMPARE(pMain->getCurStat(), 5);
    QVERIFY(pInstall->isEnabled());
    QCOMPARE(pInstall->text(), QStringLiteral("重试"));
    QVERIFY(m_pWnd->isVisible());

    // The retry asks again; declined, the download is offered for installing.
    m_bAccept = false;
    QTest::qWait(3100);
    pInstall->click();
    QTRY_COMPARE(m_nPrompted, nPrompted + 2);
    QTRY_COMPARE(pMain->getCurStat(), 3);
    m_bAccept = true;
}

// The install of a missing application is made from the last of its tiles,
// with the list's version, notes and package address, as a forced full
// package of that application with no size.
void TestUpdateInstall::missingApplicationTaskFromTheLastTile()
{
    int nTiles = 0;
    for (CAppItemWnd *pTile : m_pWnd->appItemWnds())
        nTiles += pTile->GetAppInfo().appId == kTwoTiles ? 1 : 0;
    QCOMPARE(nTiles, 2);
    taskInfo task;
    QString strExe;
    m_pWnd->getNewAppTskInfo(kTwoTiles, task, strExe);
    QCOMPARE(strExe, QStringLiteral("App3401b.exe"));
    QCOMPARE(task.nTaskType, 3);
    QCOMPARE(task.nAppId, kTwoTiles);
    QCOMPARE(task.strMainExeDir, moduleExe(kTwoTiles));
    QCOMPARE(task.mapVerAndInfo.keys(), QList<int>{10000});
    const versionInfo ver = task.mapVerAndInfo.first();
    QCOMPARE(ver.ver, QStringLiteral("1.0.0"));
    QCOMPARE(ver.updateContent, QStringLiteral("第二个说明"));
    QCOMPARE(ver.packageUrl, m_cloud.baseUrl() + QStringLiteral("/packages/3401/second.zip"));
    QCOMPARE(ver.isFullPackage, 1);
    QCOMPARE(ver.isForceUpdate, 1);
    QCOMPARE(ver.appId, kTwoTiles);
    QCOMPARE(ver.fileSize, 0);
}

void TestUpdateInstall::cleanupTestCase()
{
    m_watcher.stop();
    if (m_helper.state() != QProcess::NotRunning) {
        m_helper.kill();
        m_helper.waitForFinished();
    }
    if (m_pWnd) {
        m_pWnd->CloseAllOpenProcess(0);
        m_pWnd->hide();
        delete m_pWnd;
    }
}

int main(int argc, char *argv[])
{
    GlobalApplication app(argc, argv);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    TestUpdateInstall test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_update_install.moc"
