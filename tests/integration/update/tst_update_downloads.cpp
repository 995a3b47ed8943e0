// Downloads of the update centre end to end: six applications with newer
// versions on the development cloud, five downloads at once and one waiting,
// a failed download freeing its slot, cancel and retry, a download onto a
// full disk, through the real update library of the signed-in main window.
#include "CCurVerWnd.h"
#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "CNewVersionWnd.h"
#include "CSysCenWnd.h"
#include "DevCloud.h"
#include "MainForceUpWnd.h"
#include "ListedApp.h"
#include "SignInByScan.h"
#include "SignedInVelorn.h"
#include "SmallDisk.h"
#include "UpCtrlUILst.h"
#include "UpCtrlWnd.h"
#include "UpInfoItem.h"
#include "Velorn.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>

namespace {
const char *const kAppListPath = "/api/user/company/app/list";
const int kFirstId = 9001;
const int kApps = 6;

QString packagePath(int nAppId)
{
    return QStringLiteral("/packages/%1/1.1/inc.zip").arg(nAppId);
}
}

class TestUpdateDownloads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fiveAtOnceFailureCancelRetry();
    void aboutLeadsToTheUpdate();
    void downloadOntoAFullDisk();
    // Last: the forced window stays in the main window's place.
    void forcedDownloadFailureShowsTheFailurePage();
    void cleanupTestCase();

public:
    bool m_bOwnMounts = false;


private:
    bool signIn();
    // Offers the client version strVer (forced or not) on the cloud, with
    // the given files besides its version note.
    void offerClient(const QString &strVer, int nForce, const QJsonObject &files = QJsonObject());
    // Opens About from the system menu and, once it shows a newer version,
    // follows its update link; true when a new-version dialog opened, which
    // fnLook looks at from inside that dialog's own loop.
    bool aboutToNewVersion(const std::function<void(CNewVersionWnd *)> &fnLook);
    // The main window with the update centre, or the given windows, drawn over it.
    void saveArtefact(const QString &strName, QList<QWidget *> overlays = {});
    int packageRequests(int nAppId);

    DevCloud m_cloud;
    Velorn *m_pWnd = nullptr;
};

void TestUpdateDownloads::initTestCase()
{
    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
    const QString strDir = QCoreApplication::applicationDirPath();
    QVERIFY(UseCloudConfig(m_cloud));

    // Installed: the build's own client, whose version the cloud offers
    // nothing newer for, and the six applications at 1.0.
    QDir(strDir + QStringLiteral("/dependConfig")).removeRecursively();
    QDir(strDir + QStringLiteral("/module")).removeRecursively();
    QVERIFY(QDir().mkpath(strDir + QStringLiteral("/dependConfig")));
    QFile build(qEnvironmentVariable("VELORN_DIST_DIR") + QStringLiteral("/dependConfig/Version.xml"));
    QVERIFY(build.open(QIODevice::ReadOnly));
    QString strVersion = QString::fromUtf8(build.readAll());
    QString strApps;
    for (int i = 0; i < kApps; ++i)
        strApps += QStringLiteral("    <appver app_id=\"%1\" ver=\"1.0\"/>\n").arg(kFirstId + i);
    const int nEnd = strVersion.lastIndexOf(QLatin1String("</"));
    QVERIFY(nEnd > 0);
    strVersion.insert(nEnd, strApps);
    QFile version(strDir + QStringLiteral("/dependConfig/Version.xml"));
    QVERIFY(version.open(QIODevice::WriteOnly | QIODevice::Truncate));
    version.write(strVersion.toUtf8());
    version.close();

    // The six programs are there (an application without its program would
    // be installed afresh instead of updated).
    for (int i = 0; i < kApps; ++i) {
        const QString strAppDir = strDir + QStringLiteral("/module/App%1").arg(kFirstId + i);
        QVERIFY(QDir().mkpath(strAppDir));
        QFile exe(strAppDir + QStringLiteral("/App%1.exe").arg(kFirstId + i));
        QVERIFY(exe.open(QIODevice::WriteOnly));
        exe.write("#!/bin/sh\n");
        exe.close();
    }

    // Each application has 1.1 waiting on the cloud, a small real package.
    for (int i = 0; i < kApps; ++i) {
        QJsonObject payload;
        payload.insert(QStringLiteral("version.txt"), QStringLiteral("1.1\n"));
        QJsonObject ver;
        ver.insert(QStringLiteral("ver"), QStringLiteral("1.1"));
        ver.insert(QStringLiteral("isFullPackage"), 0);
        ver.insert(QStringLiteral("updateContent"), QStringLiteral("应用%1 的更新").arg(kFirstId + i));
        ver.insert(QStringLiteral("payload"), payload);
        QJsonObject body;
        body.insert(QStringLiteral("appId"), kFirstId + i);
        body.insert(QStringLiteral("versions"), QJsonArray{ver});
        const QJsonObject answer = m_cloud.control(QStringLiteral("versions"), body);
        QVERIFY2(!answer.contains(QStringLiteral("error")), qPrintable(answer.value("error").toString()));
    }
    // The enterprise lists the six.
    QList<int> lstApps;
    for (int i = 0; i < kApps; ++i)
        lstApps.append(kFirstId + i);
    QVERIFY(m_cloud.failNext(QString::fromLatin1(kAppListPath), QStringLiteral("body"), 1, listAnswer(lstApps)));

    m_pWnd = new Velorn;
    m_pWnd->readLocaVerInfo();
    QVERIFY(signIn());
    m_pWnd->InitCtrl();
    m_pWnd->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_pWnd));
    m_pWnd->move(60, 40);
}

bool TestUpdateDownloads::signIn()
{
    return SignInByScan(m_cloud, m_pWnd);
}

int TestUpdateDownloads::packageRequests(int nAppId)
{
    return m_cloud.requests(packagePath(nAppId)).size();
}

void TestUpdateDownloads::saveArtefact(const QString &strName, QList<QWidget *> overlays)
{
    QPixmap canvas = m_pWnd->grab();
    if (overlays.isEmpty())
        overlays << m_pWnd->upCtrlWnd();
    QPainter painter(&canvas);
    for (QWidget *pOverlay : overlays) {
        if (pOverlay->isVisible())
            painter.drawPixmap(pOverlay->mapToGlobal(QPoint(0, 0)) - m_pWnd->mapToGlobal(QPoint(0, 0)),
                               pOverlay->grab());
    }
    painter.end();
    const QString strDir = qEnvironmentVariable("VELORN_ARTIFACT_DIR", QDir::tempPath());
    QDir().mkpath(strDir);
    QVERIFY(canvas.save(strDir + QLatin1Char('/') + strName));
}

void TestUpdateDownloads::fiveAtOnceFailureCancelRetry()
{
    UpCtrlWnd *pCentre = m_pWnd->upCtrlWnd();
    UpCtrlUILst *pList = pCentre->findChild<UpCtrlUILst *>(QStringLiteral("listWidget"));
    auto state = [pList](int nAppId) { return pList->getItemState(nAppId); };
    auto button = [pList](int nAppId, const char *name) {
        return pList->itemOfApp(nAppId)->findChild<QPushButton *>(QLatin1String(name));
    };

    // The workbench pass asks for every application's version; the answers fill the centre.
    QTRY_COMPARE_WITH_TIMEOUT(pList->count(), kApps, 30000);
    QVERIFY(m_pWnd->findChild<QLabel *>(QStringLiteral("ntRedLbl"))->isVisible());

    // The first download fails after a while; the others are held long enough
    // to be seen running.
    QJsonObject failAfter;
    failAfter.insert(QStringLiteral("seconds"), 3);
    QVERIFY(m_cloud.failNext(packagePath(kFirstId), QStringLiteral("timeout"), 1, failAfter));
    QJsonObject hold;
    hold.insert(QStringLiteral("seconds"), 12);
    for (int i = 1; i < kApps; ++i)
        QVERIFY(m_cloud.failNext(packagePath(kFirstId + i), QStringLiteral("delay"), 1, hold));

    m_pWnd->slot_showUpCtrlWnd();
    QTRY_VERIFY(pCentre->isVisible());
    QPushButton *pAllSec = pCentre->findChild<QPushButton *>(QStringLiteral("allUpPshButSec"));
    QVERIFY(pAllSec->isVisible());
    QTest::mouseClick(pAllSec, Qt::LeftButton);

    // Five run, the sixth waits; only five packages are asked for.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(state(kFirstId + i), 1);
    QCOMPARE(state(kFirstId + 5), 6);
    QCOMPARE(pCentre->getDwningCnt(), 5);
    QCOMPARE(pCentre->getWaitCnt(), 1);
    for (int i = 0; i < 5; ++i)
        QTRY_COMPARE_WITH_TIMEOUT(packageRequests(kFirstId + i), 1, 10000);
    QCOMPARE(packageRequests(kFirstId + 5), 0);
    saveArtefact(QStringLiteral("update-downloads-five-and-waiting.png"));

    // The failure shows on its row and its slot goes to the waiting one.
    QTRY_COMPARE_WITH_TIMEOUT(state(kFirstId), 2, 15000);
    QCOMPARE(pList->itemOfApp(kFirstId)->findChild<QLabel *>(QStringLiteral("dwnSpdLbl"))->text(),
             QStringLiteral("下载失败"));
    QTRY_COMPARE(state(kFirstId + 5), 1);
    QTRY_COMPARE_WITH_TIMEOUT(packageRequests(kFirstId + 5), 1, 10000);
    QCOMPARE(pCentre->getDwningCnt(), 5);
    saveArtefact(QStringLiteral("update-downloads-failed.png"));

    // Cancel one that runs: its row is idle again and its slot free.
    QTest::mouseClick(button(kFirstId + 1, "canclPshBut"), Qt::LeftButton);
    QCOMPARE(state(kFirstId + 1), 0);
    QCOMPARE(pCentre->getDwningCnt(), 4);

    // Retry the failed one: it takes the free slot, and this time it arrives,
    // is installed into its folder and leaves the centre.
    QTest::mouseClick(button(kFirstId, "canclPshBut"), Qt::LeftButton);
    QCOMPARE(state(kFirstId), 1);
    QTRY_COMPARE_WITH_TIMEOUT(packageRequests(kFirstId), 2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(state(kFirstId) == -1, 20000);
    const QString strDir = QCoreApplication::applicationDirPath();
    QTRY_VERIFY_WITH_TIMEOUT(
        QFile::exists(strDir + QStringLiteral("/module/App%1/version.txt").arg(kFirstId)), 10000);

    // The held ones finish and install; the cancelled one stays on offer.
    for (int i = 2; i < kApps; ++i)
        QTRY_VERIFY_WITH_TIMEOUT(state(kFirstId + i) == -1, 30000);
    QCOMPARE(state(kFirstId + 1), 0);
    QCOMPARE(pCentre->getDwningCnt(), 0);
    QCOMPARE(pCentre->getWaitCnt(), 0);
    // The cancelled download was stopped, not finished behind the user's back.
    QTest::qWait(500);
    QVERIFY(!QFile::exists(strDir + QStringLiteral("/module/App%1/version.txt").arg(kFirstId + 1)));
    saveArtefact(QStringLiteral("update-downloads-done.png"));
}

void TestUpdateDownloads::offerClient(const QString &strVer, int nForce, const QJsonObject &files)
{
    QJsonObject payload = files;
    payload.insert(QStringLiteral("version.txt"), strVer + QLatin1Char('\n'));
    QJsonObject ver;
    ver.insert(QStringLiteral("ver"), strVer);
    ver.insert(QStringLiteral("isFullPackage"), 0);
    ver.insert(QStringLiteral("isForceUpdate"), nForce);
    ver.insert(QStringLiteral("updateContent"), QStringLiteral("客户端 %1").arg(strVer));
    ver.insert(QStringLiteral("payload"), payload);
    QJsonObject body;
    body.insert(QStringLiteral("appId"), 0);
    body.insert(QStringLiteral("versions"), QJsonArray{ver});
    const QJsonObject answer = m_cloud.control(QStringLiteral("versions"), body);
    QVERIFY2(!answer.contains(QStringLiteral("error")), qPrintable(answer.value("error").toString()));
}

bool TestUpdateDownloads::aboutToNewVersion(const std::function<void(CNewVersionWnd *)> &fnLook)
{
    CCurVerWnd *pAbout = m_pWnd->curVerWnd();
    bool bLooked = false;
    QTimer::singleShot(0, this, [&]() {
        QStackedWidget *pStack = pAbout->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
        if (!QTest::qWaitFor([&]() { return pStack->currentWidget()->objectName() == QLatin1String("getNewVerPage"); },
                             15000)) {
            pAbout->close();
            return;
        }
        // The new-version dialog runs its own loop; it is looked at from there.
        QTimer::singleShot(0, this, [&]() {
            CNewVersionWnd *pOffer = nullptr;
            QTest::qWaitFor([&]() {
                for (CNewVersionWnd *p : m_pWnd->findChildren<CNewVersionWnd *>())
                    if (p->isVisible())
                        pOffer = p;
                return pOffer != nullptr;
            }, 5000);
            if (pOffer) {
                bLooked = true;
                fnLook(pOffer);
                pOffer->close();
            }
        });
        QTest::mouseClick(pAbout->findChild<QPushButton *>(QStringLiteral("newVerBtn")), Qt::LeftButton);
    });
    m_pWnd->findChild<QPushButton *>(QStringLiteral("sysBtn"))->click();
    m_pWnd->findChild<CSysCenWnd *>()->findChild<QPushButton *>(QStringLiteral("tipBtn"))->click();
    return bLooked;
}

void TestUpdateDownloads::aboutLeadsToTheUpdate()
{
    // About asks the cloud, shows the newer version and its link leads to
    // the new-version dialog.
    offerClient(QStringLiteral("99.0.0"), 0);
    bool bCloseShown = false;
    QString strShown;
    QVERIFY(aboutToNewVersion([&](CNewVersionWnd *pOffer) {
        bCloseShown = pOffer->findChild<QPushButton *>(QStringLiteral("closeBtn"))->isVisible();
        strShown = pOffer->findChild<QLabel *>(QStringLiteral("versionLab"))->text();
    }));
    QVERIFY(bCloseShown);
    QCOMPARE(strShown, QStringLiteral("V99.0.0"));
    QVERIFY(m_pWnd->curVerWnd()->findChild<QLabel *>(QStringLiteral("curVerLab"))->text()
                == QStringLiteral("V") + m_pWnd->curVelornVer());

    // A forced newer version: the dialog has no close button.
    offerClient(QStringLiteral("99.0.1"), 1);
    QVERIFY(aboutToNewVersion([&](CNewVersionWnd *pOffer) {
        bCloseShown = pOffer->findChild<QPushButton *>(QStringLiteral("closeBtn"))->isVisible();
        strShown = pOffer->findChild<QLabel *>(QStringLiteral("versionLab"))->text();
        QTest::qWait(100);
        saveArtefact(QStringLiteral("update-downloads-forced-offer.png"), {pOffer});
    }));
    QVERIFY(!bCloseShown);
    QCOMPARE(strShown, QStringLiteral("V99.0.1"));
}

void TestUpdateDownloads::forcedDownloadFailureShowsTheFailurePage()
{
    // A forced client update whose package the cloud does not deliver, twice.
    offerClient(QStringLiteral("99.0.3"), 1);
    const QString strPackage = QStringLiteral("/packages/0/99.0.3/inc.zip");
    QVERIFY(m_cloud.failNext(strPackage, QStringLiteral("status"), 2, {{QStringLiteral("status"), 503}}));
    m_cloud.control(QStringLiteral("requests/clear"));
    QVERIFY(aboutToNewVersion([](CNewVersionWnd *pOffer) {
        QTest::mouseClick(pOffer->findChild<QPushButton *>(QStringLiteral("updateBtn")), Qt::LeftButton);
    }));
    QCOMPARE(m_pWnd->mainForceUpFlag(), 1);

    // The forced window stands in for the main window; the failed download
    // reaches it through the task's progress and it shows its failure page.
    MainForceUpWnd *pForced = m_pWnd->findChild<MainForceUpWnd *>();
    QVERIFY(pForced);
    QTRY_VERIFY(pForced->isVisible());
    QVERIFY(!m_pWnd->isVisible());
    QStackedWidget *pStates = pForced->findChild<QStackedWidget *>(QStringLiteral("stateStkWgt"));
    QTRY_COMPARE_WITH_TIMEOUT(pStates->currentWidget()->objectName(), QStringLiteral("dwnErrPage"), 30000);
    QCOMPARE(pForced->findChild<QLabel *>(QStringLiteral("appUpNtLbl"))->text(),
             QStringLiteral("下载失败请检查网络后重试，"));
    QCOMPARE(m_cloud.requests(strPackage).size(), 1);
    saveArtefact(QStringLiteral("update-downloads-forced-failed.png"), {pForced});

    // "重新下载" fetches it again from the start; it fails again and the page
    // comes back, the window still standing in for the main window.
    QPushButton *pAgain = pForced->findChild<QPushButton *>(QStringLiteral("redwnBtn"));
    QTest::mouseClick(pAgain, Qt::LeftButton);
    QCOMPARE(pStates->currentWidget()->objectName(), QStringLiteral("dwingPage"));
    QCOMPARE(pForced->findChild<QProgressBar *>(QStringLiteral("progressBar"))->value(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_cloud.requests(strPackage).size(), 2, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(pStates->currentWidget()->objectName(), QStringLiteral("dwnErrPage"), 30000);
    QVERIFY(pForced->isVisible());
    QVERIFY(!m_pWnd->isVisible());
    QCOMPARE(m_pWnd->runningDownloadCnt(), 0);
}

// The client's download onto a disk that fills up: the log names the file
// and the system's reason, and the new-version window and the client's row
// say that the disk is full, not that the network failed.
void TestUpdateDownloads::downloadOntoAFullDisk()
{
    if (!m_bOwnMounts)
        QSKIP("a small disk needs a mount namespace of the test's own (root)");
    const QString strDir = QCoreApplication::applicationDirPath();
    const QString strDisk = strDir + QStringLiteral("/small-disk");
    QVERIFY(SmallDisk::mount(strDisk, 256));
    const QString strRoot = m_pWnd->patchpilot().downloadRoot();
    m_pWnd->patchpilot().setDownloadRoot(strDisk);
    offerClient(QStringLiteral("99.0.2"), 0, {{QStringLiteral("noise.txt"), SmallDisk::incompressibleText(600 * 1024)}});
    const QString strLog = qEnvironmentVariable("SCRIBO_DIR", strDir + QStringLiteral("/log")) + QStringLiteral("/Velorn.log");
    QFile log(strLog);
    const qint64 nLogBefore = log.size();

    QString strHint;
    const bool bShown = aboutToNewVersion([&](CNewVersionWnd *pOffer) {
        QPushButton *pUpdate = pOffer->findChild<QPushButton *>(QStringLiteral("updateBtn"));
        QTest::mouseClick(pUpdate, Qt::LeftButton);
        // Offered again once the download has failed, with the reason.
        QTest::qWaitFor([&]() { return pUpdate->isEnabled(); }, 30000);
        strHint = pOffer->findChild<QLabel *>(QStringLiteral("appUpNtLbl"))->text();
        saveArtefact(QStringLiteral("update-downloads-disk-full.png"), {pOffer});
    });
    UpInfoItem *pMain = m_pWnd->upCtrlWnd()->findChild<UpInfoItem *>(QStringLiteral("velornUpItWgt"));
    const QString strRow = pMain->findChild<QLabel *>(QStringLiteral("dwnSpdLbl"))->text();
    const int nRowState = pMain->getCurStat();
    m_pWnd->patchpilot().setDownloadRoot(strRoot);
    SmallDisk::unmount(strDisk);
    QVERIFY(bShown);
    QCOMPARE(strHint, QStringLiteral("磁盘空间不足，请清理磁盘后重试"));
    QCOMPARE(nRowState, 2);
    QCOMPARE(strRow, QStringLiteral("磁盘已满"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    log.seek(nLogBefore);
    const QByteArray baLog = log.readAll();
    const int nLine = baLog.indexOf("download of appId:0 failed:");
    QVERIFY2(nLine >= 0, baLog.right(2000).constData());
    const QByteArray baLine = baLog.mid(nLine, baLog.indexOf('\n', nLine) - nLine);
    QVERIFY2(baLine.contains("cannot write " + QFile::encodeName(strDisk) + "/0/")
                 && baLine.contains("/package.zip.part: No space left on device"),
             baLine.constData());
}

void TestUpdateDownloads::cleanupTestCase()
{
    delete m_pWnd;
    m_pWnd = nullptr;
    const QString strDir = QCoreApplication::applicationDirPath();
    QDir(strDir + QStringLiteral("/dependConfig")).removeRecursively();
    QDir(strDir + QStringLiteral("/module")).removeRecursively();
}

int main(int argc, char **argv)
{
    // Before any thread starts.
    const bool bOwnMounts = SmallDisk::enterOwnMounts();
    QApplication app(argc, argv);
    TestUpdateDownloads test;
    test.m_bOwnMounts = bOwnMounts;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_update_downloads.moc"
