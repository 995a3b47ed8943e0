// The main window signed in against the development cloud.
#include "CAppItemWnd.h"
#include "CCorpWnd.h"
#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "CTipMsg.h"
#include "AppListAnswer.h"
#include "DevCloud.h"
#include "SignInByScan.h"
#include "Scribo.h"
#include "SignedInVelorn.h"
#include "Velorn.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QScreen>
#include <QDir>
#include <QGridLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>
#include <QtTest>

namespace {
const char *const kAppListPath = "/api/user/company/app/list";
const char *const kPermPath = "/api/user/member/app/menu/info";
const QString kStar = QStringLiteral("星河安防科技有限公司");
const QString kDawn = QStringLiteral("晨光连锁超市");
const int kStarId = 101;
const int kDawnId = 102;

QTabWidget *resTabWgt(Velorn &wnd)
{
    return wnd.findChild<QTabWidget *>(QStringLiteral("resTabWgt"));
}

// Ids of the tiles per category title, in workbench order.
QList<QPair<QString, QList<int>>> tilesByCategory(Velorn &wnd)
{
    QList<QPair<QString, QList<int>>> blocks;
    const QList<QGridLayout *> &grids = wnd.appGridLayouts();
    for (int i = 0; i < grids.size(); ++i) {
        QList<int> ids;
        for (CAppItemWnd *pTile : wnd.appItemWnds()) {
            if (grids[i]->indexOf(pTile) >= 0)
                ids.append(pTile->GetAppInfo().appId);
        }
        blocks.append({wnd.categoryLabels().value(i)->text(), ids});
    }
    return blocks;
}

QJsonObject app(int nId, const QString &strCategory, const QString &strClients)
{
    QJsonObject obj;
    obj.insert(QStringLiteral("appId"), nId);
    obj.insert(QStringLiteral("appName"), QStringLiteral("应用%1").arg(nId));
    obj.insert(QStringLiteral("categoryId"), 9);
    obj.insert(QStringLiteral("categoryName"), strCategory);
    obj.insert(QStringLiteral("appType"), 1);
    obj.insert(QStringLiteral("devType"), 0);
    obj.insert(QStringLiteral("routeUrl"), QString());
    obj.insert(QStringLiteral("supportClientType"), strClients);
    obj.insert(QStringLiteral("appBrief"), QStringLiteral("说明"));
    obj.insert(QStringLiteral("appLogo"), QString());
    return obj;
}
}

class TestWorkbenchCloud : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void signInLeavesGlToTheMainWindow();
    void signInShowsTheWorkbench();
    void refreshRebuildsAndReflows();
    void titleBarAndFrame();
    void failedListShowsTheErrorPage_data();
    void failedListShowsTheErrorPage();
    void switchesKeepTheEnterpriseName();
    void secondSwitchWhileTheListWaitsForRights();
    void quickSwitchesUseTheLaterEnterprise_data();
    void quickSwitchesUseTheLaterEnterprise();
    void cleanupTestCase();

private:
    bool signIn();
    void saveArtefact(const QString &strName);
    // Application-list and permission requests the cloud received so far.
    QPair<int, int> requestCounts();
    QList<int> tileIds();
    // Switches to the other demo enterprise as an alarm of it does, and waits
    // for its workbench.
    void switchTo(int nCompanyId);

    DevCloud m_cloud;
    Velorn *m_pWnd = nullptr;
    // Seen during the first sign-in: the login window's kind of surface, and
    // whether the main window had a native window when the login window
    // first had one.
    int m_nLoginSurface = -1;
    bool m_bMainNativeAtLogin = true;
};

void TestWorkbenchCloud::initTestCase()
{
    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
    // This test has a program folder of its own; its Config.ini points at the cloud.
    QVERIFY(UseCloudConfig(m_cloud));
    // Monitor's settings say "True": only the exact text "true" keeps the alarm sound on.
    const QString strCfgDir = QCoreApplication::applicationDirPath() + QStringLiteral("/module/Monitor/CSC/default");
    QVERIFY(QDir().mkpath(strCfgDir));
    QFile cfg(strCfgDir + QStringLiteral("/global_cfg.cfg"));
    QVERIFY(cfg.open(QIODevice::WriteOnly | QIODevice::Truncate));
    cfg.write("<?xml version=\"1.0\"?>\n<config><alarm_msic_on>True</alarm_msic_on></config>\n");
    cfg.close();
    m_pWnd = new Velorn;
    m_pWnd->readLocaVerInfo();
    QTimer probe;
    connect(&probe, &QTimer::timeout, this, [this]() {
        QWidget *pModal = QApplication::activeModalWidget();
        if (m_nLoginSurface < 0 && pModal && pModal->windowHandle() && pModal->windowHandle()->handle()) {
            m_nLoginSurface = pModal->windowHandle()->surfaceType();
            m_bMainNativeAtLogin = m_pWnd->windowHandle() != nullptr;
        }
    });
    probe.start(5);
    QVERIFY(signIn());
}

void TestWorkbenchCloud::signInLeavesGlToTheMainWindow()
{
    // The login window is raster-only and came up while the main window had
    // no native window yet: nothing on the way to it loaded the GL driver.
    QCOMPARE(m_nLoginSurface, int(QSurface::RasterSurface));
    QVERIFY(!m_bMainNativeAtLogin);
    // The main window can hold web pages.
    m_pWnd->prepareNativeWindow();
    QVERIFY(m_pWnd->windowHandle());
    QCOMPARE(m_pWnd->windowHandle()->surfaceType(), QSurface::RasterGLSurface);

    // A main window whose native window was made while sign-in's windows
    // were raster-only is made again, able to hold web pages.
    Velorn other;
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets, true);
    const WId rasterId = other.winId();
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets, false);
    QCOMPARE(other.windowHandle()->surfaceType(), QSurface::RasterSurface);
    other.prepareNativeWindow();
    QCOMPARE(other.windowHandle()->surfaceType(), QSurface::RasterGLSurface);
    QVERIFY(other.winId() != rasterId);
}

bool TestWorkbenchCloud::signIn()
{
    m_cloud.control(QStringLiteral("requests/clear"));
    return SignInByScan(m_cloud, m_pWnd);
}

QPair<int, int> TestWorkbenchCloud::requestCounts()
{
    QPair<int, int> counts(0, 0);
    for (const QJsonValue &req : m_cloud.requests()) {
        const QString strPath = req.toObject().value(QStringLiteral("path")).toString();
        if (strPath == QLatin1String(kAppListPath))
            ++counts.first;
        else if (strPath == QLatin1String(kPermPath))
            ++counts.second;
    }
    return counts;
}

void TestWorkbenchCloud::saveArtefact(const QString &strName)
{
    const QString strDir = qEnvironmentVariable("VELORN_ARTIFACT_DIR", QDir::tempPath());
    QDir().mkpath(strDir);
    const QString strPath = strDir + QLatin1Char('/') + strName;
    QVERIFY(m_pWnd->grab().save(strPath));
    qInfo("workbench screenshot: %s", qPrintable(strPath));
}

void TestWorkbenchCloud::signInShowsTheWorkbench()
{
    m_pWnd->InitCtrl();
    m_pWnd->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_pWnd));
    QVERIFY(!m_pWnd->alarmSoundOn());
    QTRY_COMPARE_WITH_TIMEOUT(resTabWgt(*m_pWnd)->currentIndex(), 2, 20000);

    // Demo enterprise 101: administration entries first, then the categories
    // in server order; the mobile-only application has no tile.
    const auto blocks = tilesByCategory(*m_pWnd);
    QCOMPARE(blocks.size(), 3);
    QCOMPARE(blocks[0].first, QStringLiteral("企业管理"));
    QCOMPARE(blocks[0].second, (QList<int>{-1, -2, -3}));
    QCOMPARE(blocks[1].first, QStringLiteral("视频应用"));
    QCOMPARE(blocks[1].second, (QList<int>{1, 1003, 1008}));
    QCOMPARE(blocks[2].first, QStringLiteral("办公应用"));
    QCOMPARE(blocks[2].second, (QList<int>{2001}));
    QCOMPARE(m_pWnd->ifHasAdmRgt(), 1);

    // Every tile shows a logo: the built-in ones at once, the others once
    // their picture arrived from the cloud.
    for (CAppItemWnd *pTile : m_pWnd->appItemWnds()) {
        QLabel *pLogo = pTile->findChild<QLabel *>(QStringLiteral("appLogo"));
        QTRY_VERIFY2_WITH_TIMEOUT(pLogo->pixmap() && !pLogo->pixmap()->isNull(),
                                  qPrintable(pTile->GetAppInfo().appName), 15000);
    }
    // Pictures were asked for the listed applications only, not for the built-in entries.
    int nPictures = 0;
    for (const QJsonValue &req : m_cloud.requests()) {
        if (req.toObject().value(QStringLiteral("path")).toString().startsWith(QLatin1String("/media/app")))
            ++nPictures;
    }
    QCOMPARE(nPictures, 4);

    // After sign-in: the monitoring permissions and the application list. The
    // list's own permission request finds the first one still out and is not
    // sent twice. (The cloud sees the requests as they arrive over parallel
    // connections, so its log cannot show the order they were sent in.)
    QCOMPARE(requestCounts(), qMakePair(1, 1));

    // Well-known applications get their programs inside the program folder;
    // the web application on the server gets none.
    const QString strAppDir = QCoreApplication::applicationDirPath();
    const QMap<int, QString> paths = m_pWnd->appPathList();
    QCOMPARE(paths.value(1), strAppDir + QStringLiteral("/module/Monitor/Monitor.exe"));
    QCOMPARE(paths.value(1003), strAppDir + QStringLiteral("/module/Huddlex/Huddlex.exe"));
    QVERIFY(paths.value(1008).startsWith(strAppDir + QLatin1Char('/')));
    QVERIFY(!paths.contains(2001));

    // Badges follow the update states.
    m_pWnd->setAppItemState(1003, 1);
    CAppItemWnd *pMeeting = nullptr;
    for (CAppItemWnd *pTile : m_pWnd->appItemWnds())
        if (pTile->GetAppInfo().appId == 1003)
            pMeeting = pTile;
    QVERIFY(pMeeting);
    QLabel *pBadge = pMeeting->findChild<QLabel *>(QStringLiteral("newLab"));
    QVERIFY(pBadge->isVisible());
    QCOMPARE(pBadge->text(), QStringLiteral("有更新"));

    QTest::qWait(200);
    saveArtefact(QStringLiteral("workbench.png"));
    m_pWnd->setAppItemState(1003, 0);
    QVERIFY(!pBadge->isVisible());
}

void TestWorkbenchCloud::refreshRebuildsAndReflows()
{
    // Eleven desktop applications of one category, one mobile-only among them.
    QJsonArray apps;
    for (int i = 0; i < 11; ++i)
        apps.append(app(3000 + i, QStringLiteral("测试应用"), QStringLiteral("4,1")));
    apps.insert(5, app(3999, QStringLiteral("测试应用"), QStringLiteral("2")));
    QVERIFY(m_cloud.failNext(QString::fromLatin1(kAppListPath), QStringLiteral("body"), 1, appListAnswer(apps)));

    m_pWnd->resize(1366, 768);
    QTRY_COMPARE(m_pWnd->size(), QSize(1366, 768));
    QPointer<CAppItemWnd> pOldTile = m_pWnd->appItemWnds().value(0);
    QPushButton *pRefresh = m_pWnd->findChild<QPushButton *>(QStringLiteral("workRefBut"));
    QVERIFY(pRefresh);
    pRefresh->click();
    // No tile of the old list stays listed while the new one is on its way.
    QVERIFY(m_pWnd->appItemWnds().isEmpty());
    QTRY_VERIFY(pOldTile.isNull());
    QTRY_COMPARE_WITH_TIMEOUT(resTabWgt(*m_pWnd)->currentIndex(), 2, 20000);

    const auto blocks = tilesByCategory(*m_pWnd);
    QCOMPARE(blocks.size(), 2);
    QCOMPARE(blocks[1].second.size(), 11);
    QVERIFY(!blocks[1].second.contains(3999));

    auto rowsOf = [this](int nGrid) {
        QGridLayout *pGrid = m_pWnd->appGridLayouts().value(nGrid);
        QMap<int, int> rows;   // row -> tiles in it
        for (int i = 0; i < pGrid->count(); ++i) {
            int r, c, rs, cs;
            pGrid->getItemPosition(i, &r, &c, &rs, &cs);
            rows[r] += 1;
        }
        return rows.values();
    };
    const int nTile = m_pWnd->appItemWnds().first()->width();
    QWidget *pPage = m_pWnd->findChild<QTabWidget *>(QStringLiteral("appTabWidget"))->currentWidget();
    QCOMPARE(m_pWnd->columnCount(), (pPage->width() - 40) / nTile);
    QCOMPARE(m_pWnd->columnCount(), 4);
    QCOMPARE(rowsOf(1), (QList<int>{4, 4, 3}));

    // Wider: five per row.
    m_pWnd->resize(1366 + 320, 800);
    QTRY_COMPARE(m_pWnd->columnCount(), 5);
    QCOMPARE(rowsOf(1), (QList<int>{5, 5, 1}));
    QCOMPARE(rowsOf(0), (QList<int>{3}));
    QTest::qWait(200);
    saveArtefact(QStringLiteral("workbench-wide.png"));

    // Narrower than the minimum is refused by the window; back to four.
    m_pWnd->resize(1366, 768);
    QTRY_COMPARE(m_pWnd->columnCount(), 4);
    QCOMPARE(rowsOf(1), (QList<int>{4, 4, 3}));

    // The refresh asked for the list and the permissions once each.
    QCOMPARE(requestCounts(), qMakePair(2, 2));
}

void TestWorkbenchCloud::titleBarAndFrame()
{
    Velorn &wnd = *m_pWnd;
    // The installed version was asked for at sign-in, and the banners came
    // after its answer: the big one covers the window until it is closed.
    QTRY_VERIFY_WITH_TIMEOUT(wnd.bigBannerWnd(), 20000);
    QMetaObject::invokeMethod(reinterpret_cast<QObject *>(wnd.bigBannerWnd()), "slot_closeBtnClicked");
    QTRY_VERIFY(!wnd.bigBannerWnd());
    // The enterprise name, one too long for the title bar and a short one in
    // turn, ten times: each shows the same text with the drop-down arrow at
    // the same place every time.
    QPushButton *pCorpName = wnd.findChild<QPushButton *>(QStringLiteral("corpNameLabel"));
    QWidget *pArrow = wnd.findChild<QWidget *>(QStringLiteral("corpBtn"));
    const QString strLong = QString(60, QChar(0x661f));
    const QString strShort = QStringLiteral("晨光");
    QMap<QString, QPair<QString, int>> shown;
    for (int i = 0; i < 10; ++i) {
        const QString strName = i % 2 ? strShort : strLong;
        wnd.SetCorpName(strName);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QPair<QString, int> now(pCorpName->text(), pArrow->mapTo(&wnd, QPoint(0, 0)).x());
        if (!shown.contains(strName))
            shown.insert(strName, now);
        QCOMPARE(now, shown.value(strName));
        QCOMPARE(pCorpName->toolTip(), strName == strLong ? strLong : QString());
    }
    QVERIFY(shown.value(strLong).first.endsWith(QChar(0x2026)));
    QVERIFY(shown.value(strLong).first.size() > 10);
    QCOMPARE(shown.value(strShort).first, strShort);

    // A second toast reuses the first.
    wnd.ShowTipMsg(QStringLiteral("第一条"));
    wnd.ShowTipMsg(QStringLiteral("第二条"));
    QCOMPARE(wnd.findChildren<CTipMsg *>().size(), 1);
    QVERIFY(wnd.findChildren<CTipMsg *>().first()->isVisible());

    // Dragging by the title bar moves the window; a press on the enterprise
    // drop-down does not start a drag.
    wnd.move(100, 100);
    QTRY_COMPARE(wnd.pos(), QPoint(100, 100));
    QWidget *pCorpBtn = wnd.findChild<QWidget *>(QStringLiteral("corpBtn"));
    const QPoint ptBtn = pCorpBtn->mapTo(&wnd, pCorpBtn->rect().center());
    QTest::mousePress(&wnd, Qt::LeftButton, Qt::NoModifier, ptBtn);
    QTest::mouseMove(&wnd, ptBtn + QPoint(60, 40));
    QTest::mouseRelease(&wnd, Qt::LeftButton, Qt::NoModifier, ptBtn + QPoint(60, 40));
    QCOMPARE(wnd.pos(), QPoint(100, 100));
    const QPoint ptTitle(30, 20);
    QTest::mousePress(&wnd, Qt::LeftButton, Qt::NoModifier, ptTitle);
    QTest::mouseMove(&wnd, ptTitle + QPoint(60, 40));
    // The move warps the X pointer; its motion event arrives when the server
    // sends it, so the window is watched before the button goes up.
    QTRY_COMPARE_WITH_TIMEOUT(wnd.pos(), QPoint(160, 140), 15000);
    QTest::mouseRelease(&wnd, Qt::LeftButton, Qt::NoModifier, ptTitle + QPoint(60, 40));
    QCOMPARE(wnd.pos(), QPoint(160, 140));

    // Maximise covers the work area; restore goes back to the minimum size at
    // the saved place.
    QCheckBox *pMax = wnd.findChild<QCheckBox *>(QStringLiteral("maxbtn"));
    const QRect rectAvail = wnd.screen()->availableGeometry();
    pMax->click();
    QVERIFY(pMax->isChecked());
    QTRY_COMPARE(wnd.geometry(), rectAvail);
    pMax->click();
    QVERIFY(!pMax->isChecked());
    QTRY_COMPARE(wnd.size(), QSize(1366, 768));
    QTRY_COMPARE(wnd.pos(), QPoint(160, 140));
}

void TestWorkbenchCloud::failedListShowsTheErrorPage_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QJsonObject>("extra");
    QJsonObject late;
    late.insert(QStringLiteral("seconds"), 3);
    QJsonObject refused;
    refused.insert(QStringLiteral("body"), QJsonObject{{QStringLiteral("code"), QStringLiteral("500")},
                                                       {QStringLiteral("msg"), QStringLiteral("err")}});
    QTest::newRow("time-out, then a late reply") << QStringLiteral("delay") << late;
    QTest::newRow("not JSON") << QStringLiteral("garbage") << QJsonObject();
    QTest::newRow("refused") << QStringLiteral("body") << refused;
}

void TestWorkbenchCloud::failedListShowsTheErrorPage()
{
    QFETCH(QString, mode);
    QFETCH(QJsonObject, extra);
    CHttpClient::GetInstance()->setInterfaceTimeOut(1000);
    QVERIFY(m_cloud.failNext(QString::fromLatin1(kAppListPath), mode, 1, extra));
    m_pWnd->findChild<QPushButton *>(QStringLiteral("workRefBut"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(resTabWgt(*m_pWnd)->currentIndex(), 1, 15000);
    QCOMPARE(m_pWnd->findChild<QLabel *>(QStringLiteral("label_3"))->text(), QStringLiteral("服务器开小差了~"));
    QVERIFY(m_pWnd->appItemWnds().isEmpty());
    if (mode == QLatin1String("delay")) {
        // The reply that comes after the time-out finds nobody listening.
        auto lateReplyDropped = []() {
            QFile log(QString::fromStdString(scribo::logDirectory()) + QStringLiteral("/Velorn.log"));
            return log.open(QIODevice::ReadOnly) && log.readAll().contains("late reply dropped:GetAppList");
        };
        QTRY_VERIFY_WITH_TIMEOUT(lateReplyDropped(), 15000);
        QCOMPARE(resTabWgt(*m_pWnd)->currentIndex(), 1);
        QVERIFY(m_pWnd->appItemWnds().isEmpty());
    }
    CHttpClient::GetInstance()->setInterfaceTimeOut(10000);

    // Reloading brings the list back.
    m_pWnd->findChild<QPushButton *>(QStringLiteral("reloadBtn"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(resTabWgt(*m_pWnd)->currentIndex(), 2, 20000);
    QCOMPARE(m_pWnd->appItemWnds().size(), 7);
}

QList<int> TestWorkbenchCloud::tileIds()
{
    QList<int> ids;
    for (CAppItemWnd *pTile : m_pWnd->appItemWnds())
        ids << pTile->GetAppInfo().appId;
    return ids;
}

void TestWorkbenchCloud::switchTo(int nCompanyId)
{
    m_pWnd->SwitchCorp(nCompanyId == kStarId ? kStar : kDawn);
    QTRY_COMPARE_WITH_TIMEOUT(CGlobalParam::g_TokenInfo.nCompanyId, nCompanyId, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(resTabWgt(*m_pWnd)->currentIndex(), 2, 20000);
}

// The title bar's enterprise name and its drop-down arrow look the same for
// the same enterprise, however often the enterprise changes.
void TestWorkbenchCloud::switchesKeepTheEnterpriseName()
{
    QTRY_COMPARE_WITH_TIMEOUT(m_pWnd->corpWnd()->listWidget()->count(), 2, 20000);
    auto *pName = m_pWnd->findChild<QPushButton *>(QStringLiteral("corpNameLabel"));
    QWidget *pArrow = m_pWnd->findChild<QWidget *>(QStringLiteral("corpBtn"));
    QMap<int, QPair<QString, int>> seen;
    for (int i = 0; i < 10; ++i) {
        const int nTo = CGlobalParam::g_TokenInfo.nCompanyId == kStarId ? kDawnId : kStarId;
        switchTo(nTo);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QPair<QString, int> shown(pName->text(), pArrow->mapTo(m_pWnd, QPoint(0, 0)).x());
        if (!seen.contains(nTo))
            seen.insert(nTo, shown);
        QCOMPARE(shown, seen.value(nTo));
    }
    // Both names fit the title bar: shown whole, without a tool tip.
    QCOMPARE(seen.value(kStarId).first, kStar);
    QCOMPARE(seen.value(kDawnId).first, kDawn);
    QVERIFY(pName->toolTip().isEmpty());
    saveArtefact(QStringLiteral("corp-name-after-switches.png"));
}

// The rights of the enterprise switched to come late: its list is built
// while they are out, and an alarm of the enterprise left switches back right
// then. The second switch's workbench stands on its own, and the monitoring
// module is pre-started once, for it, when the rights are in.
void TestWorkbenchCloud::secondSwitchWhileTheListWaitsForRights()
{
    QTRY_COMPARE_WITH_TIMEOUT(m_pWnd->corpWnd()->listWidget()->count(), 2, 20000);
    if (CGlobalParam::g_TokenInfo.nCompanyId != kStarId)
        switchTo(kStarId);
    QTRY_VERIFY_WITH_TIMEOUT(!CHttpClient::GetInstance()->IsRequestPending(QStringLiteral("GetMonitorPermittion")),
                             20000);
    CHttpClient *pClient = CHttpClient::GetInstance();
    // Rights answers that reached the client (it has read each one by the
    // time this watch hears of it): one asked with the session of the
    // enterprise switched back to, and one with another session.
    auto *pManager = pClient->findChild<QNetworkAccessManager *>();
    QVERIFY(pManager);
    bool bCurrentRightsIn = false;
    bool bOtherRightsIn = false;
    QMetaObject::Connection counter = connect(pManager, &QNetworkAccessManager::finished, this,
                                              [&](QNetworkReply *pReply) {
        if (pReply->request().attribute(QNetworkRequest::User).toString() != QLatin1String("GetMonitorPermittion"))
            return;
        const bool bCurrent = CGlobalParam::g_TokenInfo.nCompanyId == kStarId
                              && pReply->request().rawHeader("authorization")
                                     == "Bearer " + CGlobalParam::g_TokenInfo.strToken.toUtf8();
        (bCurrent ? bCurrentRightsIn : bOtherRightsIn) = true;
    });
    bool bSwitchedBack = false;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&]() {
        if (!bSwitchedBack && CGlobalParam::g_TokenInfo.nCompanyId == kDawnId
            && !pClient->IsRequestPending(QStringLiteral("GetAppList"))
            && pClient->IsRequestPending(QStringLiteral("GetMonitorPermittion"))) {
            bSwitchedBack = true;
            m_pWnd->SwitchCorp(kStar);
        }
    });
    watch.start(5);
    QVERIFY(m_cloud.failNext(QString::fromLatin1(kPermPath), QStringLiteral("delay"), 1, QJsonObject{{"seconds", 4}}));
    m_pWnd->SwitchCorp(kDawn);
    QTRY_VERIFY_WITH_TIMEOUT(bSwitchedBack, 20000);
    watch.stop();

    QTRY_COMPARE_WITH_TIMEOUT(CGlobalParam::g_TokenInfo.nCompanyId, kStarId, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(tileIds(), (QList<int>{-1, -2, -3, 1, 1003, 1008, 2001}), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->startedProcMap().contains(1), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!pClient->IsRequestPending(QStringLiteral("GetMonitorPermittion")), 20000);
    // Both rights answers are in, the held-back one of the enterprise left
    // and the one of the enterprise switched back to: nothing is left that
    // could start the module again.
    QTRY_VERIFY_WITH_TIMEOUT(bCurrentRightsIn && bOtherRightsIn, 20000);
    disconnect(counter);
    QCOMPARE(m_pWnd->startedProcMap().keys(), QList<int>{1});
    QVERIFY(m_pWnd->startedProcMap().value(1).pProcess->arguments().contains(QStringLiteral("CompanyId=101")));
    QCOMPARE(CGlobalParam::g_mapMonitorPermittion.keys(), (QList<int>{1, 8, 9, 24}));
    // Every tile sits in a grid of the workbench.
    int nInGrids = 0;
    for (QGridLayout *pGrid : m_pWnd->appGridLayouts())
        nInGrids += pGrid->count();
    QCOMPARE(nInGrids, 7);
    QCOMPARE(m_pWnd->categoryLabels().size(), 3);
    QCOMPARE(resTabWgt(*m_pWnd)->currentIndex(), 2);
}

// The demo enterprises hold different monitoring rights.
const QList<int> kStarRights{1, 8, 9, 24};

// Two switches in quick succession, the first enterprise's answer of one kind
// held back by the cloud until after the second: the enterprise switched to
// last gets a request of its own, and only its own answer counts.
void TestWorkbenchCloud::quickSwitchesUseTheLaterEnterprise_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("type");
    QTest::newRow("rights") << QString::fromLatin1(kPermPath) << QStringLiteral("GetMonitorPermittion");
    QTest::newRow("application list") << QString::fromLatin1(kAppListPath) << QStringLiteral("GetAppList");
}

void TestWorkbenchCloud::quickSwitchesUseTheLaterEnterprise()
{
    QFETCH(QString, path);
    QFETCH(QString, type);
    CHttpClient *pClient = CHttpClient::GetInstance();
    QTRY_COMPARE_WITH_TIMEOUT(m_pWnd->corpWnd()->listWidget()->count(), 2, 20000);
    if (CGlobalParam::g_TokenInfo.nCompanyId != kStarId)
        switchTo(kStarId);
    QTRY_VERIFY_WITH_TIMEOUT(!pClient->IsRequestPending(QStringLiteral("GetMonitorPermittion"))
                                 && !pClient->IsRequestPending(QStringLiteral("GetAppList")),
                             20000);
    QCOMPARE(CGlobalParam::g_mapMonitorPermittion.keys(), kStarRights);

    // Answers of this kind that reached the client (it has read each one by
    // the time this counter hears of it).
    auto *pManager = pClient->findChild<QNetworkAccessManager *>();
    QVERIFY(pManager);
    int nAnswers = 0;
    QMetaObject::Connection counter = connect(pManager, &QNetworkAccessManager::finished, this,
                                              [&](QNetworkReply *pReply) {
        if (pReply->request().attribute(QNetworkRequest::User).toString() == type)
            ++nAnswers;
    });
    const int nSentBefore = m_cloud.requests(path).size();

    bool bSwitchedBack = false;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&]() {
        if (!bSwitchedBack && CGlobalParam::g_TokenInfo.nCompanyId == kDawnId && pClient->IsRequestPending(type)) {
            bSwitchedBack = true;
            m_pWnd->SwitchCorp(kStar);
        }
    });
    watch.start(5);
    QVERIFY(m_cloud.failNext(path, QStringLiteral("delay"), 1, QJsonObject{{"seconds", 3}}));
    m_pWnd->SwitchCorp(kDawn);
    QTRY_VERIFY_WITH_TIMEOUT(bSwitchedBack, 20000);
    watch.stop();
    QTRY_COMPARE_WITH_TIMEOUT(CGlobalParam::g_TokenInfo.nCompanyId, kStarId, 20000);

    // Both answers are in: the held-back one of the enterprise left, and the
    // one asked for the enterprise switched back to.
    QTRY_VERIFY_WITH_TIMEOUT(nAnswers >= 2, 20000);
    disconnect(counter);
    // The enterprise switched back to was asked with its own session.
    bool bAskedForStar = false;
    const QJsonArray sent = m_cloud.requests(path);
    for (int i = nSentBefore; i < sent.size(); ++i) {
        for (const QJsonValue &pair : sent.at(i).toObject().value(QStringLiteral("rawHeaders")).toArray()) {
            if (pair.toArray().at(0).toString() == QLatin1String("authorization")
                && pair.toArray().at(1).toString() == QStringLiteral("Bearer ") + CGlobalParam::g_TokenInfo.strToken)
                bAskedForStar = true;
        }
    }
    QVERIFY(bAskedForStar);
    QTRY_VERIFY_WITH_TIMEOUT(!pClient->IsRequestPending(type), 20000);
    QCOMPARE(CGlobalParam::g_mapMonitorPermittion.keys(), kStarRights);
    QTRY_COMPARE_WITH_TIMEOUT(tileIds(), (QList<int>{-1, -2, -3, 1, 1003, 1008, 2001}), 20000);
    QCOMPARE(resTabWgt(*m_pWnd)->currentIndex(), 2);
}

void TestWorkbenchCloud::cleanupTestCase()
{
    delete m_pWnd;
    m_pWnd = nullptr;
}

QTEST_MAIN(TestWorkbenchCloud)
#include "tst_workbench_cloud.moc"
