// Updates of module applications under faults, through the real update
// library of the signed-in main window against the development cloud: a
// forced update fetched from the update centre whose progress moves and after
// whose installation the module opens without an offer; and eight offers at
// once that succeed, fail at the start, half way and after the last byte, are
// cancelled, offered again newer and withdrawn while they download, with the
// download slots watched throughout.
#include "CAppItemWnd.h"
#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "CNewVersionWnd.h"
#include "DevCloud.h"
#include "ListedApp.h"
#include "SignInByScan.h"
#include "SignedInVelorn.h"
#include "UpCtrlUILst.h"
#include "UpCtrlWnd.h"
#include "UpInfoItem.h"
#include "Velorn.h"
#include "WorkbenchTile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

namespace {
const char *const kAppListPath = "/api/user/company/app/list";
// The forced update whose progress is watched.
const int kForcedApp = 9300;
// The eight offers at once.
const int kCancelled = 9301;
const int kReoffered = 9302;
const int kWithdrawn = 9303;
const int kHeldOk = 9304;
const int kFailsAtStart = 9305;
const int kFailsHalfWay = 9306;
const int kFailsAtEnd = 9307;
const int kLastOk = 9308;
const QList<int> kEight{kCancelled, kReoffered, kWithdrawn, kHeldOk, kFailsAtStart, kFailsHalfWay, kFailsAtEnd, kLastOk};

QString packagePath(int nAppId, const QString &strVer = QStringLiteral("1.1"))
{
    return QStringLiteral("/packages/%1/%2/inc.zip").arg(nAppId).arg(strVer);
}

QString programDir()
{
    return QCoreApplication::applicationDirPath();
}

QString moduleFile(int nAppId, const QString &strName)
{
    return programDir() + QStringLiteral("/module/App%1/").arg(nAppId) + strName;
}

QString programfolderVersionXml()
{
    return qEnvironmentVariable("VELORN_DIST_DIR") + QStringLiteral("/dependConfig/Version.xml");
}

QByteArray read(const QString &strPath)
{
    QFile f(strPath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A version whose package holds version.txt and, for a package worth
// watching, some kilobytes of noise.
QJsonObject offered(const QString &strVer, int nForce = 0, int nNoiseKb = 0)
{
    QJsonObject payload;
    payload.insert(QStringLiteral("version.txt"), strVer + QLatin1Char('\n'));
    if (nNoiseKb > 0) {
        QByteArray baNoise(nNoiseKb * 512, Qt::Uninitialized);
        for (char &ch : baNoise)
            ch = char(QRandomGenerator::global()->bounded(256));
        // Hex: half of it survives the archive's compression.
        payload.insert(QStringLiteral("noise.txt"), QString::fromLatin1(baNoise.toHex()));
    }
    QJsonObject ver;
    ver.insert(QStringLiteral("ver"), strVer);
    ver.insert(QStringLiteral("isFullPackage"), 0);
    ver.insert(QStringLiteral("isForceUpdate"), nForce);
    ver.insert(QStringLiteral("updateContent"), QStringLiteral("更新到 ") + strVer);
    ver.insert(QStringLiteral("payload"), payload);
    return ver;
}
} // namespace

class TestUpdateFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void forcedModuleUpdateFromTheCentre();
    void eightOffersWithFaults();
    void cleanupTestCase();

private:
    void setVersions(int nAppId, const QJsonArray &versions);
    UpCtrlUILst *list() const;
    CAppItemWnd *tile(int nAppId) const;
    int rowState(int nAppId) const { return list()->getItemState(nAppId); }
    QPushButton *rowButton(int nAppId, const char *name) const;
    // Most downloads the update library ran at once since the last call.
    int takePeak();

    DevCloud m_cloud;
    Velorn *m_pWnd = nullptr;
    QTimer m_sampler;
    int m_nPeak = 0;
};

void TestUpdateFaults::initTestCase()
{
    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
    const QString strDir = programDir();
    QVERIFY(UseCloudConfig(m_cloud));

    // The build's client (nothing newer offered for it) and the nine
    // applications installed at 1.0, each with its program, which notes each
    // start.
    const QList<int> lstApps = QList<int>{kForcedApp} + kEight;
    QDir(strDir + QStringLiteral("/dependConfig")).removeRecursively();
    QDir(strDir + QStringLiteral("/module")).removeRecursively();
    QDir(strDir + QStringLiteral("/UpDownload")).removeRecursively();
    QVERIFY(QDir().mkpath(strDir + QStringLiteral("/dependConfig")));
    QString strVersion = QString::fromUtf8(read(programfolderVersionXml()));
    QVERIFY(!strVersion.isEmpty());
    QString strApps;
    for (int nAppId : lstApps)
        strApps += QStringLiteral("    <appver app_id=\"%1\" ver=\"1.0\"/>\n").arg(nAppId);
    strVersion.insert(strVersion.lastIndexOf(QLatin1String("</")), strApps);
    QFile version(strDir + QStringLiteral("/dependConfig/Version.xml"));
    QVERIFY(version.open(QIODevice::WriteOnly | QIODevice::Truncate));
    version.write(strVersion.toUtf8());
    version.close();
    for (int nAppId : lstApps) {
        QVERIFY(QDir().mkpath(moduleFile(nAppId, QString())));
        QFile exe(moduleFile(nAppId, QStringLiteral("App%1.exe").arg(nAppId)));
        QVERIFY(exe.open(QIODevice::WriteOnly));
        exe.write("#!/bin/sh\necho started >> \"$(dirname \"$0\")/starts.txt\"\n");
        exe.close();
        QVERIFY(exe.setPermissions(exe.permissions() | QFileDevice::ExeOwner));
    }

    // The forced one has a package big enough to be watched arriving.
    setVersions(kForcedApp, {offered(QStringLiteral("1.1"), 1, 600)});
    for (int nAppId : kEight)
        setVersions(nAppId, {offered(QStringLiteral("1.1"), 0, nAppId == kFailsHalfWay ? 200 : 0)});
    // Not an archive: it arrives whole and fails its unpacking.
    QJsonObject broken = offered(QStringLiteral("1.1"));
    broken.insert(QStringLiteral("packageBase64"), QString::fromLatin1(QByteArray(4000, 'x').toBase64()));
    setVersions(kFailsAtEnd, {broken});

    QVERIFY(m_cloud.failNext(QString::fromLatin1(kAppListPath), QStringLiteral("body"), 1, listAnswer(lstApps)));

    m_pWnd = new Velorn;
    m_pWnd->readLocaVerInfo();
    QVERIFY(SignInByScan(m_cloud, m_pWnd));
    m_pWnd->InitCtrl();
    m_pWnd->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_pWnd));
    // The workbench asks for every application's version; the answers fill the centre.
    QTRY_COMPARE_WITH_TIMEOUT(list()->count(), lstApps.size(), 30000);

    // The library's count of running downloads, watched all the time.
    connect(&m_sampler, &QTimer::timeout, this, [this]() { m_nPeak = qMax(m_nPeak, m_pWnd->runningDownloadCnt()); });
    connect(&m_pWnd->patchpilot(), &Patchpilot::sigTskStt, this,
            [this]() { m_nPeak = qMax(m_nPeak, m_pWnd->runningDownloadCnt()); });
    m_sampler.start(2);
}

void TestUpdateFaults::setVersions(int nAppId, const QJsonArray &versions)
{
    QJsonObject body;
    body.insert(QStringLiteral("appId"), nAppId);
    body.insert(QStringLiteral("versions"), versions);
    const QJsonObject answer = m_cloud.control(QStringLiteral("versions"), body);
    QVERIFY2(!answer.contains(QStringLiteral("error")), qPrintable(answer.value(QStringLiteral("error")).toString()));
}

UpCtrlUILst *TestUpdateFaults::list() const
{
    return m_pWnd->upCtrlWnd()->findChild<UpCtrlUILst *>(QStringLiteral("listWidget"));
}

CAppItemWnd *TestUpdateFaults::tile(int nAppId) const
{
    return WorkbenchTile(m_pWnd, nAppId);
}

QPushButton *TestUpdateFaults::rowButton(int nAppId, const char *name) const
{
    UpInfoItem *pRow = list()->itemOfApp(nAppId);
    return pRow ? pRow->findChild<QPushButton *>(QLatin1String(name)) : nullptr;
}

int TestUpdateFaults::takePeak()
{
    const int nPeak = qMax(m_nPeak, m_pWnd->runningDownloadCnt());
    m_nPeak = m_pWnd->runningDownloadCnt();
    return nPeak;
}

void TestUpdateFaults::forcedModuleUpdateFromTheCentre()
{
    CAppItemWnd *pTile = tile(kForcedApp);
    QVERIFY(pTile);
    QCOMPARE(pTile->GetAppState(), 1);
    QVERIFY(!pTile->GetAppInfo().vecIncVerInfo.isEmpty());
    m_pWnd->slot_showUpCtrlWnd();

    // The reports of the download, and what the row's bar shows meanwhile.
    QList<taskState> reports;
    QSignalSpy spy(&m_pWnd->patchpilot(), &Patchpilot::sigTskStt);
    QList<int> bar;
    QProgressBar *pBar = list()->itemOfApp(kForcedApp)->findChild<QProgressBar *>(QStringLiteral("progressBar"));
    connect(pBar, &QProgressBar::valueChanged, this, [&bar](int nValue) { bar << nValue; });
    QVERIFY(m_cloud.failNext(packagePath(kForcedApp), QStringLiteral("slow"), 1,
                             QJsonObject{{QStringLiteral("seconds"), 3}}));
    QTest::mouseClick(rowButton(kForcedApp, "upPshBut"), Qt::LeftButton);
    QCOMPARE(rowState(kForcedApp), 1);

    // Installed and gone from the centre; its new version is in place.
    QTRY_VERIFY_WITH_TIMEOUT(rowState(kForcedApp) == -1, 30000);
    QCOMPARE(read(moduleFile(kForcedApp, QStringLiteral("version.txt"))), QByteArray("1.1\n"));
    for (const QList<QVariant> &args : spy)
        reports << args.at(1).value<taskState>();
    // While bytes arrived, both the bar and the overall percentage that the
    // reports' weights give moved between 0 and 100.
    int nMoving = 0;
    for (const taskState &st : reports) {
        if (st.nVerWeight * st.nVerCnt <= 0 || st.nProcState != 0)
            continue;
        const int nOverall =
            ((st.nCurVerIdx - 1) * st.nVerWeight + st.nVerProg) * 100 / (st.nVerWeight * st.nVerCnt);
        if (nOverall > 0 && nOverall < 100 && st.nDownProg > 0 && st.nDownProg < 100)
            ++nMoving;
    }
    QVERIFY2(nMoving >= 3, qPrintable(QString::number(nMoving)));
    int nBarSteps = 0;
    for (int nValue : bar)
        nBarSteps += nValue > 0 && nValue < 100 ? 1 : 0;
    QVERIFY2(nBarSteps >= 3, qPrintable(QString::number(nBarSteps)));

    // The tile offers nothing any more and opens its module, with no
    // new-version window for the version just installed.
    QTRY_COMPARE(pTile->GetAppState(), 0);
    QVERIFY(pTile->GetAppInfo().vecIncVerInfo.isEmpty() && pTile->GetAppInfo().vecFullVerInfo.isEmpty());
    QCOMPARE(m_pWnd->appIdLocVer().value(kForcedApp), QStringLiteral("1.1"));
    QVERIFY(!m_pWnd->taskIdAppId().values().contains(kForcedApp));
    pTile->OnCheckBtnClicked();
    QTRY_VERIFY_WITH_TIMEOUT(read(moduleFile(kForcedApp, QStringLiteral("starts.txt"))).contains("started"), 10000);
    for (CNewVersionWnd *pOffer : m_pWnd->findChildren<CNewVersionWnd *>())
        QVERIFY(!pOffer->isVisible() || pOffer->getAppId() != kForcedApp);
    QCOMPARE(m_pWnd->runningDownloadCnt(), 0);
    m_pWnd->clsOneTabBefInstall(kForcedApp, -1);
}

void TestUpdateFaults::eightOffersWithFaults()
{
    UpCtrlWnd *pCentre = m_pWnd->upCtrlWnd();
    m_pWnd->slot_showUpCtrlWnd();
    QTRY_VERIFY(pCentre->isVisible());
    takePeak();

    // Three downloads are held open long enough to act on them while they
    // run; the others fail or end as they come.
    const QJsonObject hold{{QStringLiteral("seconds"), 8}};
    for (int nAppId : {kCancelled, kReoffered, kWithdrawn})
        QVERIFY(m_cloud.failNext(packagePath(nAppId), QStringLiteral("delay"), 1, hold));
    QVERIFY(m_cloud.failNext(packagePath(kHeldOk), QStringLiteral("slow"), 1, QJsonObject{{QStringLiteral("seconds"), 3}}));
    QVERIFY(m_cloud.failNext(packagePath(kFailsAtStart), QStringLiteral("5xx"), 1));
    QVERIFY(m_cloud.failNext(packagePath(kFailsHalfWay), QStringLiteral("cut"), 1,
                             QJsonObject{{QStringLiteral("fraction"), 0.5}}));

    QTest::mouseClick(pCentre->findChild<QPushButton *>(QStringLiteral("allUpPshButSec")), Qt::LeftButton);
    QCOMPARE(pCentre->getDwningCnt(), 5);
    QCOMPARE(pCentre->getWaitCnt(), 3);

    // The user cancels one that runs: idle again, nothing left of it.
    QCOMPARE(rowState(kCancelled), 1);
    QTest::mouseClick(rowButton(kCancelled, "canclPshBut"), Qt::LeftButton);
    QCOMPARE(rowState(kCancelled), 0);
    QVERIFY(!m_pWnd->appDownloading(kCancelled));

    // A newer version is offered while the first one downloads: the older
    // download ends and the newer one is fetched in its place.
    QCOMPARE(rowState(kReoffered), 1);
    setVersions(kReoffered, {offered(QStringLiteral("1.1")), offered(QStringLiteral("1.2"))});
    CHttpClient::GetInstance()->HttpGetVersion(QStringLiteral("1.0"), kReoffered);
    QTRY_COMPARE_WITH_TIMEOUT(pCentre->getItemTask(kReoffered).mapVerAndInfo.size(), 2, 10000);

    // An offer withdrawn while it downloads: the row goes with its download.
    QCOMPARE(rowState(kWithdrawn), 1);
    setVersions(kWithdrawn, {});
    CHttpClient::GetInstance()->HttpGetVersion(QStringLiteral("1.0"), kWithdrawn);
    QTRY_COMPARE_WITH_TIMEOUT(rowState(kWithdrawn), -1, 10000);
    QVERIFY(!m_pWnd->appDownloading(kWithdrawn));

    // Everything settles: the successes installed and gone, the failures
    // shown as such on row and tile, nothing running, waiting or held.
    QTRY_VERIFY_WITH_TIMEOUT(rowState(kHeldOk) == -1 && rowState(kLastOk) == -1 && rowState(kReoffered) == -1
                                 && pCentre->getWaitCnt() == 0 && m_pWnd->runningDownloadCnt() == 0,
                             60000);
    // The tile names the step that failed, as the row does: the download.
    for (int nAppId : {kFailsAtStart, kFailsHalfWay, kFailsAtEnd}) {
        QCOMPARE(rowState(nAppId), 2);
        QCOMPARE(tile(nAppId)->GetAppState(), 6);
        QCOMPARE(tile(nAppId)->findChild<QLabel *>(QStringLiteral("newLab"))->text(), QStringLiteral("下载失败"));
        QVERIFY(!QFile::exists(moduleFile(nAppId, QStringLiteral("version.txt"))));
    }
    QCOMPARE(rowState(kCancelled), 0);
    QVERIFY(!QFile::exists(moduleFile(kCancelled, QStringLiteral("version.txt"))));
    QVERIFY(!QFile::exists(moduleFile(kWithdrawn, QStringLiteral("version.txt"))));
    QCOMPARE(read(moduleFile(kHeldOk, QStringLiteral("version.txt"))), QByteArray("1.1\n"));
    QCOMPARE(read(moduleFile(kLastOk, QStringLiteral("version.txt"))), QByteArray("1.1\n"));
    QCOMPARE(read(moduleFile(kReoffered, QStringLiteral("version.txt"))), QByteArray("1.2\n"));
    QVERIFY(m_pWnd->taskIdAppId().isEmpty());
    QCOMPARE(pCentre->getDwningCnt(), 0);
    QVERIFY2(takePeak() <= 5, "more than five downloads ran at once");
    // The failed packages left nothing half unpacked behind.
    for (int nAppId : {kFailsAtStart, kFailsHalfWay, kFailsAtEnd, kCancelled, kWithdrawn})
        QVERIFY(QDir(m_pWnd->patchpilot().downloadRoot() + QStringLiteral("/%1").arg(nAppId))
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                    .isEmpty());

    // The tile of a failed download retries it: downloaded again within the
    // slots (the cut came once) and installed.
    tile(kFailsHalfWay)->OnCheckBtnClicked();
    QTRY_VERIFY_WITH_TIMEOUT(rowState(kFailsHalfWay) == -1, 30000);
    QCOMPARE(read(moduleFile(kFailsHalfWay, QStringLiteral("version.txt"))), QByteArray("1.1\n"));
    QTRY_COMPARE(tile(kFailsHalfWay)->GetAppState(), 0);
    QCOMPARE(m_pWnd->runningDownloadCnt(), 0);
    QVERIFY(m_pWnd->taskIdAppId().isEmpty());
    QVERIFY2(takePeak() <= 5, "more than five downloads ran at once");
}

void TestUpdateFaults::cleanupTestCase()
{
    m_sampler.stop();
    delete m_pWnd;
    m_pWnd = nullptr;
    const QString strDir = programDir();
    QDir(strDir + QStringLiteral("/dependConfig")).removeRecursively();
    QDir(strDir + QStringLiteral("/module")).removeRecursively();
    QDir(strDir + QStringLiteral("/UpDownload")).removeRecursively();
}

QTEST_MAIN(TestUpdateFaults)
#include "tst_update_faults.moc"
