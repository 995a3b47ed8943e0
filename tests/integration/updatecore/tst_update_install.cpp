// Installing what the signed-in main window downloaded, through the real
// update library against the development cloud, in a program folder of its
// own: module updates whose installer ends well, fails or never ends; the
// install poll of a missing application whose installer leaves no program;
// the live-stream helper, asked about while it runs whatever name the list
// gives it; the client's installer that cannot start; the task a missing
// application's install is made from; and missing applications whose
// installers run on, fail, and meet a refresh of the workbench.
#include "CAppItemWnd.h"
#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "CNewVersionWnd.h"
#include "CPendingInstallFile.h"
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
#include <QDateTime>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QJsonArray>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTextCodec>
#include <QTimer>
#include <QUrl>
#include <QtTest>

namespace {

const char *const kAppListPath = "/api/user/company/app/list";
const int kHelper = 1008;
const int kInstallsWell = 3201;
const int kInstallFails = 3202;
const int kInstallHangs = 3203;
const int kRecordRefused = 3204;
const int kInstallerRecordRefused = 3205;
const int kMissingLeavesNothing = 3301;
const int kNewWaits = 3302;
const int kNewFailsAfterProgram = 3303;
const int kTwoTiles = 3401;
const int kPackageIntoItsFolder = 3501;
const int kPackageIntoAnotherFolder = 3502;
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

// A full package as the build makes one: the self-replacement program as its
// installer, with its library, its setup and the program below "files".
QJsonObject builtPackage(int nAppId, const QString &strVer, const QString &strTarget)
{
    const QByteArray baSetup = QStringLiteral("[Setup]\nAppId=%1\nTarget=%2\nMainExe=App%1.exe\nVersion=%3\n")
                                   .arg(nAppId)
                                   .arg(strTarget, strVer)
                                   .toUtf8();
    const QByteArray baZip = makeZip({ZipEntry{QStringLiteral("Setup.exe"), read(QStringLiteral(PATCHSWAP_EXE)), ZipEntry::File, 0755},
                                      ZipEntry{QStringLiteral("Patchpilot.dll"), read(QStringLiteral(PATCHPILOT_DLL)), ZipEntry::File, 0755},
                                      ZipEntry{QStringLiteral("setup.ini"), baSetup, ZipEntry::File, 0644},
                                      ZipEntry{QStringLiteral("files/App%1.exe").arg(nAppId), strVer.toUtf8() + '\n',
                                               ZipEntry::File, 0755}});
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
    void packageInstallsOnlyWhereItsTileStartsIt_data();
    void packageInstallsOnlyWhereItsTileStartsIt();
    void updateThatCannotBeRecordedFails();
    void installerWhoseVersionCannotBeRecordedDoesNotRun();
    void missingApplicationPollTimesOut();
    void missingApplicationWhoseVersionCannotBeRecorded();
    void liveStreamHelperInstalledAfterAsking();
    void liveStreamHelperAskedWhateverItsName_data();
    void liveStreamHelperAskedWhateverItsName();
    void clientInstallerThatCannotStartFailsItsRow();
    void clientInstallThatFailedBeforeIsOfferedForARetry_data();
    void clientInstallThatFailedBeforeIsOfferedForARetry();
    void missingApplicationTaskFromTheLastTile();
    void newApplicationInstallingUntilItsInstallerEnds();
    void cleanupTestCase();

private:
    QJsonObject setVersions(int nAppId, const QJsonArray &versions);
    CAppItemWnd *tile(int nAppId) const;
    UpCtrlUILst *list() const { return m_pWnd->upCtrlWnd()->findChild<UpCtrlUILst *>(); }
    // Answers every before-install dialog and every client install prompt that
    // comes up, and counts them.
    void watchDialogs();
    // Downloads a module row's offer and waits until its installation began (or has ended).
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
    endProcessesWorkingIn(appDir() + QStringLiteral("/UpDownload"));
    for (const char *pszDir : {"dependConfig", "module", "UpDownload", "VelornTmpUp", "log"})
        QDir(appDir() + QLatin1Char('/') + QLatin1String(pszDir)).removeRecursively();
    QString strVersion = QString::fromUtf8(read(qEnvironmentVariable("VELORN_DIST_DIR")
                                                + QStringLiteral("/dependConfig/Version.xml")));
    QVERIFY(!strVersion.isEmpty());
    QString strApps;
    for (int nAppId : {kHelper, kInstallsWell, kInstallFails, kInstallHangs, kRecordRefused, kInstallerRecordRefused,
                       kTwoTiles, kPackageIntoItsFolder, kPackageIntoAnotherFolder})
        strApps += QStringLiteral("    <appver app_id=\"%1\" ver=\"1.0.0\"/>\n").arg(nAppId);
    strVersion.insert(strVersion.lastIndexOf(QLatin1String("</")), strApps);
    QVERIFY(write(appDir() + QStringLiteral("/dependConfig/Version.xml"), strVersion.toUtf8()));
    for (int nAppId : {kInstallsWell, kInstallFails, kInstallHangs, kRecordRefused, kInstallerRecordRefused, kTwoTiles,
                       kPackageIntoItsFolder, kPackageIntoAnotherFolder})
        QVERIFY(write(moduleExe(nAppId), "1.0.0\n"));
    // The program a package's installer finds its program folder by.
    QVERIFY(write(appDir() + QStringLiteral("/Velorn.exe"), read(QStringLiteral(FAKE_PROGRAM))));
    QVERIFY(QDir().mkpath(QFileInfo(helperPath()).absolutePath()));
    QVERIFY(QFile::copy(QStringLiteral(FAKE_PROGRAM), helperPath()));

    // On offer: 1.0.1 of each, the modules' as installers that end well, fail,
    // and outlast the install poll; the helper's as files; and the missing
    // application's installer, which leaves no program behind.
    setVersions(kInstallsWell, {installerPackage(QStringLiteral("1.0.1"), "#!/bin/sh\nexit 0\n")});
    setVersions(kInstallFails, {installerPackage(QStringLiteral("1.0.1"), "#!/bin/sh\nexit 3\n")});
    // Outlasts the poll: it ends well, late, only once the test releases it;
    // what it started ends with it.
    setVersions(kInstallHangs, {installerPackage(QStringLiteral("1.0.1"),
                                                 "#!/bin/sh\nd=\"$(dirname \"$0\")\"\n"
                                                 "while [ ! -e \"$d/release\" ]; do sleep 0.1; done\n"
                                                 "echo late > \"$d/late.txt\"\nexit 0\n")});
    // An installer that notes that it ran; its package is 1.0.1 while the
    // list names 1.0.2 already.
    setVersions(kInstallerRecordRefused,
                {installerPackage(QStringLiteral("1.0.1"),
                                  "#!/bin/sh\necho 1.0.1 > " + moduleExe(kInstallerRecordRefused).toUtf8() + "\nexit 0\n")});
    setVersions(kRecordRefused, {QJsonObject{{"ver", "1.0.1"}, {"isFullPackage", 0}, {"isForceUpdate", 0},
                                             {"updateContent", QStringLiteral("应用 1.0.1")},
                                             {"payload", QJsonObject{{"App3204.exe", "1.0.1\n"}}}}});
    setVersions(kPackageIntoItsFolder, {builtPackage(kPackageIntoItsFolder, QStringLiteral("1.0.1"),
                                                     QStringLiteral("module/App%1").arg(kPackageIntoItsFolder))});
    setVersions(kPackageIntoAnotherFolder,
                {builtPackage(kPackageIntoAnotherFolder, QStringLiteral("1.0.1"), QStringLiteral("module/NoSuchDir"))});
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
    // The list names 1.0.2 of the two whose record is refused at first,
    // while the version offered (and installed) is 1.0.1.
    QJsonArray tests{helper, listed(kInstallsWell, QStringLiteral("1.0.1")), listed(kInstallFails, QStringLiteral("1.0.1")),
                     listed(kInstallHangs, QStringLiteral("1.0.1")), listed(kRecordRefused, QStringLiteral("1.0.2")),
                     listed(kInstallerRecordRefused, QStringLiteral("1.0.2")), missingApp, first,
                     listed(kPackageIntoItsFolder, QStringLiteral("1.0.1")),
                     listed(kPackageIntoAnotherFolder, QStringLiteral("1.0.1"))};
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
    // The workbench asks for the versions of the eight older ones.
    QTRY_COMPARE_WITH_TIMEOUT(list()->count(), 8, 30000);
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
    // Downloaded and installing, done, or (an installer that fails at once)
    // already failed.
    QTRY_VERIFY_WITH_TIMEOUT(list()->getItemState(nAppId) == 4 || list()->getItemState(nAppId) == 5
                                 || list()->getItemState(nAppId) < 0,
                             30000);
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
    // Nothing waits for that installation any more: no later tick of its
    // poll and no later end of its installer can change what it shows.
    QVERIFY(!m_pWnd->installAwaited(appId));
    if (appId == kInstallHangs) {
        // The installer that outlasted its poll was ended with what it
        // started, before its row offered the retry: no second installer can
        // run beside it. Released now, it would end well at once; ended, it
        // cannot, and no late end of it counts.
        QVERIFY2(installerProcesses(appId).isEmpty(), "the timed-out installer runs on");
        const QString strSetup = list()->itemOfApp(appId)->verDcpFleDir(appId).value(10001);
        QVERIFY(QFileInfo(strSetup).isFile());
        const QString strFolder = QFileInfo(strSetup).absolutePath();
        QVERIFY(write(strFolder + QStringLiteral("/release"), "now\n"));
        QVERIFY(installerProcesses(appId).isEmpty());
        QVERIFY(!QFileInfo::exists(strFolder + QStringLiteral("/late.txt")));
    }
    QCOMPARE(list()->getItemState(appId), 5);
    QCOMPARE(tile(appId)->GetAppState(), 4);
    QCOMPARE(recordedVersion(appId), QStringLiteral("1.0.0"));
    QCOMPARE(m_pWnd->appIdLocVer().value(appId), QStringLiteral("1.0.0"));
}

void TestUpdateInstall::packageInstallsOnlyWhereItsTileStartsIt_data()
{
    QTest::addColumn<int>("appId");
    QTest::addColumn<bool>("installed");
    QTest::newRow("into the folder its tile starts it from") << kPackageIntoItsFolder << true;
    QTest::newRow("into a folder of its own choosing") << kPackageIntoAnotherFolder << false;
}

// A full package made as the build makes them installs into the folder the
// application's tile starts it from and nowhere else: one whose setup names
// another folder is refused with the reason in the installer's log, the
// user sees the failed installation with its retry, and nothing is recorded
// or written elsewhere.
void TestUpdateInstall::packageInstallsOnlyWhereItsTileStartsIt()
{
    QFETCH(int, appId);
    QFETCH(bool, installed);
    const QString strSwapLog = qEnvironmentVariable("SCRIBO_DIR", appDir() + QStringLiteral("/log"))
                               + QStringLiteral("/Patchswap.log");
    const int nSwapLogBefore = read(strSwapLog).size();
    downloadRow(appId);
    if (installed) {
        QTRY_COMPARE_WITH_TIMEOUT(tile(appId)->GetAppState(), 0, 20000);
        QCOMPARE(read(moduleExe(appId)), QByteArray("1.0.1\n"));
        QCOMPARE(recordedVersion(appId), QStringLiteral("1.0.1"));
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(list()->getItemState(appId), 5, 20000);
    QCOMPARE(tile(appId)->GetAppState(), 4);
    QCOMPARE(list()->itemOfApp(appId)->findChild<QPushButton *>(QStringLiteral("instPshBut"))->text(),
             QStringLiteral("重试"));
    QCOMPARE(recordedVersion(appId), QStringLiteral("1.0.0"));
    QCOMPARE(m_pWnd->appIdLocVer().value(appId), QStringLiteral("1.0.0"));
    QCOMPARE(read(moduleExe(appId)), QByteArray("1.0.0\n"));
    QVERIFY(!QFileInfo::exists(appDir() + QStringLiteral("/module/NoSuchDir")));
    const QByteArray baLog = read(strSwapLog).mid(nSwapLogBefore);
    QVERIFY2(baLog.contains(QStringLiteral("runs as %1, not from install folder module/NoSuchDir").arg(moduleExe(appId)).toUtf8()),
             baLog.constData());
}

// The version refused by a read-only Version.xml (refused also to the
// superuser): the installation has failed and says why, with its retry;
// nothing tells the user that everything is up to date; the files are as
// they were, agreeing with the record, and the download stays. Writable
// again, the row's retry installs it in one click, and the version recorded
// is the one installed, not the newer one the list names.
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
    QCOMPARE(read(moduleExe(kRecordRefused)), QByteArray("1.0.0\n"));
    const QMap<int, QString> mapKept = list()->itemOfApp(kRecordRefused)->verDcpFleDir(kRecordRefused);
    QCOMPARE(mapKept.keys(), QList<int>{10001});
    QCOMPARE(read(mapKept.value(10001) + QStringLiteral("/App3204.exe")), QByteArray("1.0.1\n"));
    QStackedWidget *pPages = m_pWnd->upCtrlWnd()->findChild<QStackedWidget *>(QStringLiteral("stackWgt"));
    QVERIFY(pPages->currentWidget()->objectName() != QLatin1String("withoutUpPage"));
    const QByteArray baLog = read(strLog).mid(nLogBefore);
    QVERIFY2(baLog.contains("the destination is read-only"), baLog.right(2000).constData());
    QVERIFY(baLog.contains(QStringLiteral("appId:%1 done with (failed:1)").arg(kRecordRefused).toUtf8()));
    QVERIFY(!baLog.contains(QStringLiteral("appId:%1 done with (failed:0)").arg(kRecordRefused).toUtf8()));

    // One click of the retry, once the button's guard against a double click
    // has passed.
    const int nRetryLog = read(strLog).size();
    pRow->setClock([]() { return QDateTime::currentDateTime().addSecs(10); });
    pRetry->click();
    QTRY_COMPARE_WITH_TIMEOUT(list()->getItemState(kRecordRefused), -1, 30000);
    QTRY_COMPARE(tile(kRecordRefused)->GetAppState(), 0);
    QCOMPARE(read(moduleExe(kRecordRefused)), QByteArray("1.0.1\n"));
    QCOMPARE(recordedVersion(kRecordRefused), QStringLiteral("1.0.1"));
    QCOMPARE(m_pWnd->appIdLocVer().value(kRecordRefused), QStringLiteral("1.0.1"));
    const QByteArray baRetryLog = read(strLog).mid(nRetryLog);
    QVERIFY2(!baRetryLog.contains("no unpacked download"), baRetryLog.constData());
}

// An installer of its own cannot be taken back: with the version refused it
// does not run at all, so that files and record agree; its download stays
// for the retry, which runs it once the record can be written and records
// the version it installed.
void TestUpdateInstall::installerWhoseVersionCannotBeRecordedDoesNotRun()
{
    const QString strVersionXml = appDir() + QStringLiteral("/dependConfig/Version.xml");
    const QFileDevice::Permissions perms = QFile::permissions(strVersionXml);
    QVERIFY(QFile::setPermissions(strVersionXml, QFileDevice::ReadOwner | QFileDevice::ReadUser));
    UpInfoItem *pRow = list()->itemOfApp(kInstallerRecordRefused);
    QVERIFY(pRow);
    pRow->findChild<QPushButton *>(QStringLiteral("upPshBut"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(list()->getItemState(kInstallerRecordRefused), 5, 30000);
    QVERIFY(!m_pWnd->installAwaited(kInstallerRecordRefused));
    QFile::setPermissions(strVersionXml, perms);
    QCOMPARE(tile(kInstallerRecordRefused)->GetAppState(), 4);
    QCOMPARE(read(moduleExe(kInstallerRecordRefused)), QByteArray("1.0.0\n"));
    QCOMPARE(recordedVersion(kInstallerRecordRefused), QStringLiteral("1.0.0"));
    QVERIFY(installerProcesses(kInstallerRecordRefused).isEmpty());

    pRow->setClock([]() { return QDateTime::currentDateTime().addSecs(10); });
    pRow->findChild<QPushButton *>(QStringLiteral("instPshBut"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(list()->getItemState(kInstallerRecordRefused), -1, 30000);
    QCOMPARE(read(moduleExe(kInstallerRecordRefused)), QByteArray("1.0.1\n"));
    QCOMPARE(recordedVersion(kInstallerRecordRefused), QStringLiteral("1.0.1"));
    QCOMPARE(m_pWnd->appIdLocVer().value(kInstallerRecordRefused), QStringLiteral("1.0.1"));
    QCOMPARE(tile(kInstallerRecordRefused)->GetAppState(), 0);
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

// The install poll of an application installed by its own installer finds
// the program but cannot record its version: the installation has failed,
// on the tile and on a row of the application as on every other road, with
// the retry.
void TestUpdateInstall::missingApplicationWhoseVersionCannotBeRecorded()
{
    QCOMPARE(tile(kMissingLeavesNothing)->GetAppState(), 4);
    // Now its installer leaves the program, once the test lets it.
    const QString strExe = moduleExe(kMissingLeavesNothing);
    const QString strRelease = appDir() + QStringLiteral("/release-3301");
    setVersions(kMissingLeavesNothing,
                {installerPackage(QStringLiteral("1.0.0"),
                                  "#!/bin/sh\nwhile [ ! -e " + strRelease.toUtf8() + " ]; do sleep 0.1; done\n"
                                  "mkdir -p " + QFileInfo(strExe).absolutePath().toUtf8() + "\necho 1.0.0 > "
                                      + strExe.toUtf8() + "\nexit 0\n")});
    const QString strVersionXml = appDir() + QStringLiteral("/dependConfig/Version.xml");
    const QFileDevice::Permissions perms = QFile::permissions(strVersionXml);
    // Ticks long enough for the steps below.
    m_pWnd->setInstallPollMs(1000);
    tile(kMissingLeavesNothing)->OnCheckBtnClicked();
    QTRY_VERIFY_WITH_TIMEOUT(!installerProcesses(kMissingLeavesNothing).isEmpty(), 30000);
    m_pWnd->setInstallPollMs(100);
    // A row of the application that shows the installation.
    UpCtrlWnd *pCentre = m_pWnd->upCtrlWnd();
    pCentre->appOneAppItem(tile(kMissingLeavesNothing)->GetAppInfo(), 0);
    pCentre->setItemState(kMissingLeavesNothing, 4);
    QVERIFY(QFile::setPermissions(strVersionXml, QFileDevice::ReadOwner | QFileDevice::ReadUser));
    QVERIFY(write(strRelease, "now\n"));
    QTRY_VERIFY_WITH_TIMEOUT(!m_pWnd->installAwaited(kMissingLeavesNothing), 40000);
    QFile::setPermissions(strVersionXml, perms);
    QFile::remove(strRelease);
    QVERIFY(QFileInfo::exists(strExe));
    QCOMPARE(tile(kMissingLeavesNothing)->GetAppState(), 4);
    QCOMPARE(recordedVersion(kMissingLeavesNothing), QString());
    QCOMPARE(list()->getItemState(kMissingLeavesNothing), 5);
    QPushButton *pRetry = list()->itemOfApp(kMissingLeavesNothing)->findChild<QPushButton *>(QStringLiteral("instPshBut"));
    QVERIFY(pRetry->isEnabled());
    QCOMPARE(pRetry->text(), QStringLiteral("重试"));
    QDir(QFileInfo(strExe).absolutePath()).removeRecursively();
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
    if (ended) {
        QVERIFY(helper.waitForFinished(10000));
        return;
    }
    // Declined: whatever the answer set going has run once the main
    // window's events queued behind it have; the helper still runs then.
    bool bSettled = false;
    QMetaObject::invokeMethod(m_pWnd, [&bSettled]() { bSettled = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(bSettled);
    QVERIFY2(!QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(helper.processId())).isEmpty(),
             "the declined helper was ended");
    QCOMPARE(helper.state(), QProcess::Running);
    helper.kill();
    helper.waitForFinished();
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

// The client's installation that failed at the self-replacement before this
// start (its version could not be recorded, everything was put back) left
// its download, named by an entry marked as failed: the start does not hand
// it over again, and once the version check offers that version the row
// shows the failed installation whose retry installs the kept download in
// one click, asking first, without downloading again; so does the update
// button of a new-version window offering that version.
void TestUpdateInstall::clientInstallThatFailedBeforeIsOfferedForARetry_data()
{
    // How it failed: its installer said so in the entry, or the installer
    // started for it at an earlier start ended without taking the entry over.
    QTest::addColumn<bool>("installerDied");
    QTest::newRow("marked failed") << false;
    QTest::newRow("its installer ended without taking it over") << true;
}

void TestUpdateInstall::clientInstallThatFailedBeforeIsOfferedForARetry()
{
    QFETCH(bool, installerDied);
    // The client's row as at a new start: nothing downloaded yet.
    m_pWnd->upCtrlWnd()->setItemState(0, 0);
    const QString strSetup = appDir() + QStringLiteral("/UpDownload/0/990001-kept-1/files/Setup.exe");
    QVERIFY(write(strSetup, "#!/bin/sh\nexit 0\n"));
    const QMap<int, QString> mapKept{{990001, strSetup}};
    QVERIFY(CPendingInstallFile::saveEntry(appDir(), 1, 0, appDir() + QStringLiteral("/Velorn.exe"), mapKept, 1,
                                           nullptr, !installerDied));
    if (installerDied) {
        QProcess ended;
        ended.start(QStringLiteral("true"), QStringList());
        QVERIFY(ended.waitForStarted(10000));
        const qint64 nPid = ended.processId();
        const quint64 nStart = ProcessTable::startTime(nPid);
        QVERIFY(ended.waitForFinished(10000));
        QVERIFY(CPendingInstallFile::markInstallerStarted(appDir(), nPid, nStart));
    }
    QCOMPARE(m_pWnd->CheckIfNeedToInsatll(1), 0);
    QVERIFY(read(CPendingInstallFile::filePath(appDir(), 1)).contains("install_failed=\"1\""));
    QVERIFY(QFileInfo::exists(strSetup));
    QVERIFY(QFileInfo::exists(CPendingInstallFile::filePath(appDir(), 1)));

    const QByteArray baOffer = R"({"code":"200","msg":"ok","data":[{"ver":"99.0.1","packageUrl":"https://127.0.0.1/p.zip",)"
                               R"("updateContent":"x","isForceUpdate":0,"fileSize":100,"isFullPackage":1,"appId":0}]})";
    m_pWnd->slot_getVer(baOffer, 0, 0);
    UpInfoItem *pMain = m_pWnd->upCtrlWnd()->findChild<UpInfoItem *>(QStringLiteral("velornUpItWgt"));
    QCOMPARE(pMain->getCurStat(), 5);
    QPushButton *pInstall = pMain->findChild<QPushButton *>(QStringLiteral("instPshBut"));
    QVERIFY(pInstall->isEnabled());
    QCOMPARE(pInstall->text(), QStringLiteral("重试"));

    const qint64 nLater = installerDied ? 20 : 10; // past the row's guard against a second click
    m_bAccept = false;
    const int nPrompted = m_nPrompted;
    pMain->setClock([nLater]() { return QDateTime::currentDateTime().addSecs(nLater); });
    pInstall->click();
    QTRY_COMPARE(m_nPrompted, nPrompted + 1);
    // Declined at the prompt: the kept download stays, ready to install.
    QTRY_COMPARE(pMain->getCurStat(), 3);
    QCOMPARE(m_pWnd->upCtrlWnd()->getItemVerDcpFleDir(0), mapKept);
    QVERIFY(!m_pWnd->appDownloading(0));

    // The new-version window offering that very version: its update button
    // installs the kept download, asking first, and fetches nothing.
    const int nAsked = m_nAsked;
    const int nTasks = m_pWnd->taskIdAppId().size();
    QVector<versionInfo> vecFull(1);
    vecFull[0].ver = QStringLiteral("99.0.1");
    vecFull[0].isFullPackage = 1;
    vecFull[0].fileSize = 100;
    vecFull[0].packageUrl = QStringLiteral("https://127.0.0.1/p.zip");
    QTimer::singleShot(0, m_pWnd, [this, nAsked]() {
        for (CNewVersionWnd *pOffer : m_pWnd->findChildren<CNewVersionWnd *>()) {
            if (!pOffer->isVisible())
                continue;
            pOffer->findChild<QPushButton *>(QStringLiteral("updateBtn"))->click();
            // Asked (which closes the window), or left open by a download.
            QTest::qWaitFor([&]() { return m_nAsked > nAsked; }, 10000);
            if (pOffer->isVisible())
                pOffer->close();
        }
    });
    int nForce = 0;
    m_pWnd->ShowNewVersionWnd({}, vecFull, m_pWnd, &nForce, QString(), 0);
    QTRY_COMPARE(m_nAsked, nAsked + 1);
    QCOMPARE(m_pWnd->taskIdAppId().size(), nTasks);
    QVERIFY(!m_pWnd->appDownloading(0));
    QCOMPARE(m_pWnd->upCtrlWnd()->getItemVerDcpFleDir(0), mapKept);
    m_bAccept = true;
    QFile::remove(CPendingInstallFile::filePath(appDir(), 1));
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

// Two applications missing from the workbench, listed by a refresh: one
// whose installer runs on after the update library's part is done, one whose
// program is there from before and whose installer fails after making it.
// The tile says installing until the installer ends; the failing one shows
// its failure at once, long before the install poll would give up, and
// records nothing; a refresh while the other's installer runs neither
// downloads it again nor starts a second installer; its good end, with the
// program left, records the version downloaded.
void TestUpdateInstall::newApplicationInstallingUntilItsInstallerEnds()
{
    // The poll would give up only after half an hour.
    m_pWnd->setInstallPollMs(60000);
    const QString strRelease = appDir() + QStringLiteral("/release-3302");
    const QString strRuns = appDir() + QStringLiteral("/runs-3302");
    QFile::remove(strRelease);
    QFile::remove(strRuns);
    const QString strWaits = moduleExe(kNewWaits);
    const QJsonObject waits = setVersions(
        kNewWaits, {installerPackage(QStringLiteral("1.0.0"),
                                     "#!/bin/sh\necho run >> " + strRuns.toUtf8() + "\nwhile [ ! -e "
                                         + strRelease.toUtf8() + " ]; do sleep 0.1; done\nmkdir -p "
                                         + QFileInfo(strWaits).absolutePath().toUtf8() + "\necho 1.0.0 > "
                                         + strWaits.toUtf8() + "\nexit 0\n")});
    const QString strFails = moduleExe(kNewFailsAfterProgram);
    QVERIFY(write(strFails, "old\n"));
    const QJsonObject fails = setVersions(
        kNewFailsAfterProgram,
        {installerPackage(QStringLiteral("1.0.0"), "#!/bin/sh\necho new > " + strFails.toUtf8() + "\nexit 3\n")});
    auto packageOf = [](const QJsonObject &answer) {
        return answer.value(QStringLiteral("versions")).toArray().first().toObject().value(QStringLiteral("packageUrl")).toString();
    };
    QJsonObject waitsApp = listed(kNewWaits, QStringLiteral("1.0.0"));
    waitsApp.insert("downLoadUrl", packageOf(waits));
    QJsonObject failsApp = listed(kNewFailsAfterProgram, QStringLiteral("1.0.0"));
    failsApp.insert("downLoadUrl", packageOf(fails));
    const QJsonObject body{{"code", "200"}, {"msg", "ok"},
                           {"data", QJsonArray{QJsonObject{{"categoryId", 9}, {"categoryName", QStringLiteral("测试应用")},
                                                           {"appDataList", QJsonArray{waitsApp, failsApp}}}}}};
    QPushButton *pRefresh = m_pWnd->findChild<QPushButton *>(QStringLiteral("workRefBut"));
    QVERIFY(pRefresh);
    QVERIFY(m_cloud.failNext(QString::fromLatin1(kAppListPath), QStringLiteral("body"), 1, {{"body", body}}));
    pRefresh->click();

    // The failing installer: its failure at once, nothing recorded.
    QTRY_VERIFY_WITH_TIMEOUT(tile(kNewFailsAfterProgram) && tile(kNewFailsAfterProgram)->GetAppState() == 4, 30000);
    QCOMPARE(read(strFails), QByteArray("new\n"));
    QCOMPARE(recordedVersion(kNewFailsAfterProgram), QString());
    QVERIFY(!m_pWnd->appIdLocVer().contains(kNewFailsAfterProgram));
    QVERIFY(!m_pWnd->installAwaited(kNewFailsAfterProgram));

    // The waiting one: the library's part done, its installer runs on.
    QTRY_VERIFY_WITH_TIMEOUT(!installerProcesses(kNewWaits).isEmpty(), 30000);
    QTRY_VERIFY(!m_pWnd->newAppInsing().contains(kNewWaits));
    QVERIFY(m_pWnd->installAwaited(kNewWaits));
    QCOMPARE(tile(kNewWaits)->GetAppState(), 3);
    QCOMPARE(recordedVersion(kNewWaits), QString());
    QVERIFY(!m_pWnd->appIdLocVer().contains(kNewWaits));
    const QString strPackage = QUrl(packageOf(waits)).path();
    QCOMPARE(m_cloud.requests(strPackage).size(), 1);

    // A refresh meanwhile: the new tile says installing, and nothing of the
    // application starts again.
    QPointer<CAppItemWnd> pOld = tile(kNewWaits);
    QVERIFY(m_cloud.failNext(QString::fromLatin1(kAppListPath), QStringLiteral("body"), 1, {{"body", body}}));
    pRefresh->click();
    QTRY_VERIFY_WITH_TIMEOUT(pOld.isNull() && tile(kNewWaits), 30000);
    QCOMPARE(tile(kNewWaits)->GetAppState(), 3);
    QVERIFY(m_pWnd->taskIdAppId().keys(kNewWaits).isEmpty());

    // Its good end, with the program left: installed and recorded.
    QVERIFY(write(strRelease, "now\n"));
    QTRY_COMPARE_WITH_TIMEOUT(tile(kNewWaits)->GetAppState(), 0, 30000);
    QCOMPARE(recordedVersion(kNewWaits), QStringLiteral("1.0.0"));
    QCOMPARE(m_pWnd->appIdLocVer().value(kNewWaits), QStringLiteral("1.0.0"));
    QCOMPARE(read(strWaits), QByteArray("1.0.0\n"));
    QCOMPARE(m_cloud.requests(strPackage).size(), 1);
    QCOMPARE(read(strRuns), QByteArray("run\n"));
    m_pWnd->setInstallPollMs(100);
}

void TestUpdateInstall::cleanupTestCase()
{
    m_watcher.stop();
    endProcessesWorkingIn(appDir() + QStringLiteral("/UpDownload"));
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
