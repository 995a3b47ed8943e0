// Web tabs and banners of the signed-in main window against the development
// cloud: a route that is not https never opens, the web engine arrives with
// the first web tab, pages get the session token and the current one after a
// refresh (and only on the site they were opened on), keys stay unique, a
// click in a web page closes the update centre, and the banner pops up once
// per run.
#include "CAppItemWnd.h"
#include "CBannerWnd.h"
#include "CBigBannerWnd.h"
#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "CTipMsg.h"
#include "DevCloud.h"
#include "GlobalApplication.h"
#include "Scribo.h"
#include "SignedInVelorn.h"
#include "Velorn.h"
#include "WorkbenchTile.h"
#include "Xdotool.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QPushButton>
#include <QLabel>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QUrlQuery>
#include <QtTest>

namespace {
bool webEngineLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt5WebEngineCore");
}

bool clickAt(const QPoint &ptGlobal)
{
    return xdotoolHandlingEvents(
               {QStringLiteral("mousemove"), QString::number(ptGlobal.x()), QString::number(ptGlobal.y())})
           && xdotoolHandlingEvents({QStringLiteral("click"), QStringLiteral("1")});
}
}

class TestWebTabsCloud : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void plainHttpRouteNeverOpens();
    void webEngineComesWithTheFirstWebTab();
    void refreshButtonOnlyOnTheWorkbenchTab();
    void systemMenuOpensBesideThePointer();
    void reloadButtonReloadsWithARefreshedToken();
    void administrationEntryOpensItsPage();
    void refreshReloadsOnlyTheCurrentWebTab();
    void refreshOnAnotherSiteSendsItNoToken();
    void clickInAWebPageClosesTheUpdateCentre();
    void webTabKeysNeverCollide();
    void closedWebTabOpensAgainFromItsTile();
    void bannerPopsUpOncePerRun();
    void cleanupTestCase();

private:
    CAppItemWnd *tile(int nAppId);
    QTabWidget *tabs() { return m_pWnd->findChild<QTabWidget *>(QStringLiteral("appTabWidget")); }
    // Tokens the cloud saw in the address of each page load of strPath.
    QStringList pageTokens(const QString &strPath);
    bool pageShown(QWidget *pPage);
    // What the cloud's second site (another origin) received.
    QJsonArray otherSiteRequests();
    void saveArtefact(const QString &strName);

    DevCloud m_cloud;
    Velorn *m_pWnd = nullptr;
};

CAppItemWnd *TestWebTabsCloud::tile(int nAppId)
{
    return WorkbenchTile(m_pWnd, nAppId);
}

QStringList TestWebTabsCloud::pageTokens(const QString &strPath)
{
    QStringList tokens;
    for (const QJsonValue &req : m_cloud.requests(strPath)) {
        const QUrlQuery query(req.toObject().value(QStringLiteral("query")).toString());
        tokens << query.queryItemValue(QStringLiteral("token"));
        if (query.queryItemValue(QStringLiteral("from")) != QLatin1String("pc"))
            tokens.last() += QStringLiteral(" (no from=pc)");
    }
    return tokens;
}

QJsonArray TestWebTabsCloud::otherSiteRequests()
{
    QJsonArray out;
    for (const QJsonValue &req : m_cloud.requests()) {
        if (req.toObject().value(QStringLiteral("site")).toString() == QLatin1String("other"))
            out.append(req);
    }
    return out;
}

bool TestWebTabsCloud::pageShown(QWidget *pPage)
{
    auto *pStack = pPage ? pPage->findChild<QStackedWidget *>(QStringLiteral("stckWgt")) : nullptr;
    return pStack && pStack->currentWidget() && pStack->currentWidget()->objectName() == QLatin1String("webEngineView");
}

void TestWebTabsCloud::saveArtefact(const QString &strName)
{
    const QString strDir = qEnvironmentVariable("VELORN_ARTIFACT_DIR", QDir::tempPath());
    QDir().mkpath(strDir);
    const QString strPath = strDir + QLatin1Char('/') + strName;
    QVERIFY(m_pWnd->grab().save(strPath));
    qInfo("screenshot: %s", qPrintable(strPath));
}

void TestWebTabsCloud::initTestCase()
{
    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
    QVERIFY(UseCloudConfig(m_cloud));
    QVERIFY((m_pWnd = OpenSignedInVelorn(m_cloud)));
    // As the program's start does: presses reach the window's pop-ups.
    qobject_cast<GlobalApplication *>(qApp)->setMainWnd(m_pWnd);
    QTRY_VERIFY_WITH_TIMEOUT(tile(2001) && tile(-1), 20000);
}

// The session token would travel in the clear: nothing is sent to a plain
// http address, and the tile tells the user the application did not open.
void TestWebTabsCloud::plainHttpRouteNeverOpens()
{
    QTcpServer plain;
    QVERIFY(plain.listen(QHostAddress::LocalHost));
    QSignalSpy connections(&plain, &QTcpServer::newConnection);
    CAppItemWnd *pTile = tile(2001);
    const AppInfo saved = pTile->GetAppInfo();
    AppInfo http = saved;
    http.routeUrl = QStringLiteral("http://127.0.0.1:%1/web/app/2001").arg(plain.serverPort());
    pTile->SetAppInfo(http);
    const int nTabs = tabs()->count();

    pTile->OnCheckBtnClicked();
    QTest::qWait(1000);
    QCOMPARE(connections.count(), 0);
    QCOMPARE(tabs()->count(), nTabs);
    QVERIFY(!pTile->IsOpened());
    CTipMsg *pTip = m_pWnd->findChild<CTipMsg *>();
    QVERIFY(pTip && pTip->isVisible());
    QCOMPARE(pTip->findChild<QLabel *>(QStringLiteral("msgtext"))->text(), QStringLiteral("企业公告打开失败，稍后重试"));
    // The log names the application, not its address.
    scribo::flush();
    QFile log(QString::fromStdString(scribo::logDirectory()) + QStringLiteral("/Velorn.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    QVERIFY(text.contains(QStringLiteral("web application \"企业公告\" (appId:2001) not opened").toUtf8()));
    QVERIFY(!text.contains("127.0.0.1:" + QByteArray::number(plain.serverPort())));
    pTile->SetAppInfo(saved);
    pTip->close();
}

void TestWebTabsCloud::webEngineComesWithTheFirstWebTab()
{
    // Signed in, workbench shown: no web engine in the process yet.
    QVERIFY(!webEngineLoaded());
    m_cloud.control(QStringLiteral("requests/clear"));
    tile(2001)->OnCheckBtnClicked();
    QVERIFY(webEngineLoaded());
    QCOMPARE(tabs()->count(), 2);
    QCOMPARE(tabs()->currentIndex(), 1);
    QWidget *pPage = tabs()->currentWidget();
    QCOMPARE(pPage->objectName(), QStringLiteral("AppId:2001-tabIdx:1-Page"));
    QCOMPARE(tabs()->tabBar()->tabData(1).toString(), QStringLiteral("2001-0"));
    QVERIFY(m_pWnd->webPages().contains(QStringLiteral("2001-0")));
    QTRY_VERIFY_WITH_TIMEOUT(pageShown(pPage), 30000);
    QCOMPARE(tabs()->tabText(1), QStringLiteral("企业公告"));
    // The page received the session token.
    QCOMPARE(pageTokens(QStringLiteral("/web/app/2001")), QStringList{CGlobalParam::g_TokenInfo.strToken});
    saveArtefact(QStringLiteral("webtab.png"));
}

void TestWebTabsCloud::refreshButtonOnlyOnTheWorkbenchTab()
{
    QWidget *pRefresh = m_pWnd->findChild<QPushButton *>(QStringLiteral("workRefBut"));
    QVERIFY(pRefresh);
    QCOMPARE(tabs()->currentIndex(), 1);
    QVERIFY(!pRefresh->isVisible());
    tabs()->setCurrentIndex(0);
    QVERIFY(pRefresh->isVisible());
    QVERIFY(!tabs()->tabBar()->tabButton(1, QTabBar::RightSide)->isVisible());
    tabs()->setCurrentIndex(1);
    QVERIFY(!pRefresh->isVisible());
    QVERIFY(tabs()->tabBar()->tabButton(1, QTabBar::RightSide)->isVisible());
}

void TestWebTabsCloud::systemMenuOpensBesideThePointer()
{
    const QPoint ptCursor = m_pWnd->mapToGlobal(QPoint(900, 20));
    QCursor::setPos(ptCursor);
    QTRY_COMPARE(QCursor::pos(), ptCursor);
    m_pWnd->findChild<QPushButton *>(QStringLiteral("sysBtn"))->click();
    QWidget *pMenu = m_pWnd->findChild<QWidget *>(QStringLiteral("SysCenWnd"));
    QVERIFY(pMenu && pMenu->isVisible());
    // 60 px to the left of the pointer and 20 px below it.
    QCOMPARE(pMenu->pos(), ptCursor + QPoint(-60, 20));
    pMenu->close();
}

void TestWebTabsCloud::reloadButtonReloadsWithARefreshedToken()
{
    QWidget *pPage = m_pWnd->webPages().value(QStringLiteral("2001-0")).pTabWgt;
    QVERIFY(pPage);
    const QString strOld = CGlobalParam::g_TokenInfo.strToken;
    m_cloud.control(QStringLiteral("requests/clear"));
    pPage->findChild<QPushButton *>(QStringLiteral("reloadBtn"))->click();
    // A refresh first; its new token then reloads the page.
    QTRY_COMPARE_WITH_TIMEOUT(pageTokens(QStringLiteral("/web/app/2001")).size(), 1, 20000);
    QVERIFY(CGlobalParam::g_TokenInfo.strToken != strOld);
    QCOMPARE(pageTokens(QStringLiteral("/web/app/2001")), QStringList{CGlobalParam::g_TokenInfo.strToken});
    QCOMPARE(m_cloud.requests(QStringLiteral("/api/user/app/refresh/token")).size(), 1);
}

void TestWebTabsCloud::administrationEntryOpensItsPage()
{
    tabs()->setCurrentIndex(0);
    m_cloud.control(QStringLiteral("requests/clear"));
    tile(-1)->OnCheckBtnClicked();
    QCOMPARE(tabs()->count(), 3);
    QWidget *pPage = tabs()->currentWidget();
    QCOMPARE(pPage->objectName(), QStringLiteral("AppId:-1-tabIdx:2-Page"));
    QTRY_VERIFY_WITH_TIMEOUT(pageShown(pPage), 30000);
    QCOMPARE(pageTokens(QStringLiteral("/velorn")), QStringList{CGlobalParam::g_TokenInfo.strToken});
    QCOMPARE(tabs()->tabText(2), QStringLiteral("应用管理"));
}

void TestWebTabsCloud::refreshReloadsOnlyTheCurrentWebTab()
{
    // The administration page is in front; the notice page is not.
    m_cloud.control(QStringLiteral("requests/clear"));
    QVERIFY(CHttpClient::GetInstance()->HttpRefreshToken());
    QTRY_COMPARE_WITH_TIMEOUT(pageTokens(QStringLiteral("/velorn")).size(), 1, 20000);
    QCOMPARE(pageTokens(QStringLiteral("/velorn")), QStringList{CGlobalParam::g_TokenInfo.strToken});
    QTest::qWait(1000);
    QCOMPARE(pageTokens(QStringLiteral("/web/app/2001")).size(), 0);
    // A failed refresh leaves the page as it is.
    m_cloud.failNext(QStringLiteral("/api/user/app/refresh/token"), QStringLiteral("garbage"));
    m_cloud.control(QStringLiteral("requests/clear"));
    QSignalSpy updates(CHttpClient::GetInstance(), &CHttpClient::sigUpdateToken);
    QVERIFY(CHttpClient::GetInstance()->HttpRefreshToken());
    QTRY_COMPARE_WITH_TIMEOUT(updates.count(), 1, 20000);
    QTest::qWait(1000);
    QCOMPARE(pageTokens(QStringLiteral("/velorn")).size(), 0);
}

// The notice page sends the browser on to another site; the next token
// refresh reloads it there, without the token, and neither request names the
// service's address (which holds the token) as its Referer. The test links no
// web engine (the first web tab brings it): the view is driven through its
// slots and properties.
void TestWebTabsCloud::refreshOnAnotherSiteSendsItNoToken()
{
    QWidget *pPage = m_pWnd->webPages().value(QStringLiteral("2001-0")).pTabWgt;
    QVERIFY(pPage);
    tabs()->setCurrentWidget(pPage);
    QWidget *pView = pPage->findChild<QWidget *>(QStringLiteral("webEngineView"));
    QVERIFY(pView);
    const QString strOther = m_cloud.control(QStringLiteral("info")).value(QStringLiteral("urls")).toObject()
                                 .value(QStringLiteral("otherSiteUrl")).toString();
    QVERIFY(strOther.startsWith(QLatin1String("https://")));
    const QString strHtml = QStringLiteral("<html><head><title>企业公告</title></head><body>"
                                           "<script>location.href='%1/landing';</script></body></html>").arg(strOther);
    QVERIFY(m_cloud.failNext(QStringLiteral("/web/app/2001"), QStringLiteral("status"), 1,
                             {{QStringLiteral("status"), 200}, {QStringLiteral("body"), strHtml},
                              {QStringLiteral("headers"),
                               QJsonObject{{QStringLiteral("Content-Type"), QStringLiteral("text/html")}}}}));
    m_cloud.control(QStringLiteral("requests/clear"));
    QVERIFY(QMetaObject::invokeMethod(pView, "reload"));
    const auto url = [pView]() { return pView->property("url").toUrl(); };
    QTRY_COMPARE_WITH_TIMEOUT(url().path(), QStringLiteral("/landing"), 20000);
    const QUrl away = url();
    const auto landings = [this]() {
        int n = 0;
        for (const QJsonValue &req : otherSiteRequests())
            n += req.toObject().value(QStringLiteral("path")).toString() == QLatin1String("/landing");
        return n;
    };
    QTRY_COMPARE_WITH_TIMEOUT(landings(), 1, 20000);
    QVERIFY(CHttpClient::GetInstance()->HttpRefreshToken());
    QTRY_COMPARE_WITH_TIMEOUT(landings(), 2, 20000);
    QCOMPARE(url(), away);
    const QString strToken = CGlobalParam::g_TokenInfo.strToken;
    for (const QJsonValue &value : otherSiteRequests()) {
        const QJsonObject req = value.toObject();
        const QString strSeen = req.value(QStringLiteral("path")).toString() + QLatin1Char('?')
                                + req.value(QStringLiteral("query")).toString() + QStringLiteral(" Referer: ")
                                + req.value(QStringLiteral("headers")).toObject().value(QStringLiteral("Referer")).toString();
        QVERIFY2(!strSeen.contains(QLatin1String("token")) && !strSeen.contains(strToken), qPrintable(strSeen));
    }
    // Back on its own site, the page gets the token again.
    QVERIFY(QMetaObject::invokeMethod(pView, "back"));
    QTRY_COMPARE_WITH_TIMEOUT(url().path(), QStringLiteral("/web/app/2001"), 20000);
    m_cloud.control(QStringLiteral("requests/clear"));
    QVERIFY(CHttpClient::GetInstance()->HttpRefreshToken());
    QTRY_COMPARE_WITH_TIMEOUT(pageTokens(QStringLiteral("/web/app/2001")), QStringList{CGlobalParam::g_TokenInfo.strToken},
                              20000);
}

// The update centre closes on a press anywhere in the program, also inside a
// web page, where the browser's own widget takes the press.
void TestWebTabsCloud::clickInAWebPageClosesTheUpdateCentre()
{
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(), "needs xdotool");
    QWidget *pPage = m_pWnd->webPages().value(QStringLiteral("2001-0")).pTabWgt;
    QVERIFY(pPage);
    tabs()->setCurrentWidget(pPage);
    QTRY_VERIFY_WITH_TIMEOUT(pageShown(pPage), 30000);
    m_pWnd->activateWindow();
    auto *pCentre = m_pWnd->findChild<QDialog *>(QStringLiteral("UpCtrlWnd"));
    QVERIFY(pCentre);
    QWidget *pIcon = m_pWnd->findChild<QWidget *>(QStringLiteral("upManagShwLbl"));
    QVERIFY(pIcon && pIcon->isVisible());
    QVERIFY(clickAt(pIcon->mapToGlobal(pIcon->rect().center())));
    QTRY_VERIFY_WITH_TIMEOUT(pCentre->isVisible(), 10000);
    QTest::qWait(300);
    QVERIFY(pCentre->isVisible());
    // Left of the centre, in an empty part of the page.
    QWidget *pView = pPage->findChild<QWidget *>(QStringLiteral("webEngineView"));
    QVERIFY(pView);
    const QPoint ptInPage = pView->mapToGlobal(QPoint(pView->width() / 4, pView->height() * 3 / 4));
    QVERIFY(!pCentre->frameGeometry().contains(ptInPage));
    QVERIFY(clickAt(ptInPage));
    QTRY_VERIFY_WITH_TIMEOUT(!pCentre->isVisible(), 10000);
}

void TestWebTabsCloud::webTabKeysNeverCollide()
{
    // Banner tabs all carry -4: open A and B, close A, open C, close C.
    const QString strUrl = m_cloud.baseUrl() + QStringLiteral("/web/banner/2");
    const int nBase = tabs()->count();
    m_pWnd->OpenBannerBrowseTab(strUrl);
    QWidget *pA = tabs()->currentWidget();
    const QString strKeyA = tabs()->tabBar()->tabData(tabs()->currentIndex()).toString();
    m_pWnd->OpenBannerBrowseTab(strUrl);
    QWidget *pB = tabs()->currentWidget();
    const QString strKeyB = tabs()->tabBar()->tabData(tabs()->currentIndex()).toString();
    QVERIFY(strKeyA.startsWith(QLatin1String("-4-")) && strKeyB.startsWith(QLatin1String("-4-")));
    QVERIFY(strKeyA != strKeyB);
    m_pWnd->OnTabCloseRequestedSlot(tabs()->indexOf(pA));
    m_pWnd->OpenBannerBrowseTab(strUrl);
    QWidget *pC = tabs()->currentWidget();
    const QString strKeyC = tabs()->tabBar()->tabData(tabs()->currentIndex()).toString();
    QVERIFY(strKeyC != strKeyB);
    m_pWnd->OnTabCloseRequestedSlot(tabs()->indexOf(pC));
    // B is untouched: still listed under its key, still its tab.
    QCOMPARE(m_pWnd->webPages().value(strKeyB).pTabWgt, pB);
    QCOMPARE(tabs()->count(), nBase + 1);
    QCOMPARE(tabs()->tabBar()->tabData(tabs()->indexOf(pB)).toString(), strKeyB);
    // The banner page's title becomes its tab's text.
    QTRY_COMPARE_WITH_TIMEOUT(tabs()->tabText(tabs()->indexOf(pB)), QStringLiteral("安防课堂"), 30000);
    m_pWnd->OnTabCloseRequestedSlot(tabs()->indexOf(pB));
    QVERIFY(!m_pWnd->webPages().contains(strKeyB));
    QCOMPARE(tabs()->count(), nBase);
}

void TestWebTabsCloud::closedWebTabOpensAgainFromItsTile()
{
    QWidget *pPage = m_pWnd->webPages().value(QStringLiteral("2001-0")).pTabWgt;
    QVERIFY(pPage);
    // An opened tile brings its tab to the front.
    tabs()->setCurrentIndex(0);
    tile(2001)->OnCheckBtnClicked();
    QCOMPARE(tabs()->currentWidget(), pPage);
    const int nTabs = tabs()->count();
    QPointer<QWidget> guard(pPage);
    m_pWnd->OnTabCloseRequestedSlot(tabs()->indexOf(pPage));
    QCOMPARE(tabs()->count(), nTabs - 1);
    QTRY_VERIFY(guard.isNull());
    // Closed, its tile opens it again.
    tile(2001)->OnCheckBtnClicked();
    QCOMPARE(tabs()->count(), nTabs);
    QVERIFY(m_pWnd->webPages().size() == 2);
}

void TestWebTabsCloud::bannerPopsUpOncePerRun()
{
    m_cloud.control(QStringLiteral("requests/clear"));
    QVERIFY(!m_pWnd->bigBannerWnd());
    // Answers about the main program: the first brings the banners, later
    // ones do not; answers about modules never do.
    m_pWnd->slot_getVer(QByteArray("{}"), 1, 0);
    QVERIFY(!m_pWnd->bannerListRequested());
    m_pWnd->slot_getVer(QByteArray("{}"), 0, 0);
    m_pWnd->slot_getVer(QByteArray("{}"), 0, 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->bigBannerWnd(), 20000);
    QCOMPARE(m_cloud.requests(QStringLiteral("/api/user/banner/list")).size(), 1);
    CBigBannerWnd *pBig = m_pWnd->bigBannerWnd();
    QCOMPARE(pBig->geometry(), m_pWnd->rect());
    QTRY_VERIFY_WITH_TIMEOUT(!pBig->picture().isNull(), 20000);
    // It keeps covering the window when the window is resized.
    m_pWnd->resize(1500, 850);
    QTRY_COMPARE(pBig->geometry(), m_pWnd->rect());
    saveArtefact(QStringLiteral("banner.png"));

    // Its picture opens the banner's page and leaves the small banner.
    const int nTabs = tabs()->count();
    pBig->bannerBtn()->click();
    QCOMPARE(tabs()->count(), nTabs + 1);
    QTRY_COMPARE_WITH_TIMEOUT(tabs()->tabText(tabs()->currentIndex()), QStringLiteral("新版工作台"), 30000);
    QVERIFY(!m_pWnd->bigBannerWnd());
    CBannerWnd *pSmall = m_pWnd->bannerWnd();
    QVERIFY(pSmall);
    QVERIFY(pSmall->hasPicture());
    QWidget *pWorkTab = pSmall->parentWidget();
    QCOMPARE(pWorkTab->objectName(), QStringLiteral("workTab"));
    QCOMPARE(pSmall->geometry().bottomRight() + QPoint(1, 1),
             QPoint(pWorkTab->width() - 30, pWorkTab->height() - 30));
    m_pWnd->resize(1366, 768);
    QTRY_COMPARE(pSmall->geometry().bottomRight() + QPoint(1, 1),
                 QPoint(pWorkTab->width() - 30, pWorkTab->height() - 30));
    tabs()->setCurrentIndex(0);
    saveArtefact(QStringLiteral("banner-small.png"));
    // The small banner opens the page again, and closes for the run.
    pSmall->bannerBtn()->click();
    QCOMPARE(tabs()->count(), nTabs + 2);
    QPointer<CBannerWnd> guard(pSmall);
    pSmall->closeBtn()->click();
    QVERIFY(!m_pWnd->bannerWnd());
    QTRY_VERIFY(guard.isNull());
    m_pWnd->slot_getVer(QByteArray("{}"), 0, 0);
    QTest::qWait(500);
    QCOMPARE(m_cloud.requests(QStringLiteral("/api/user/banner/list")).size(), 1);
    QVERIFY(!m_pWnd->bigBannerWnd());
}

void TestWebTabsCloud::cleanupTestCase()
{
    if (m_pWnd) {
        m_pWnd->CloseAllOpenProcess(1);
        // Pages and views go while the engine is still there.
        delete m_pWnd;
        m_pWnd = nullptr;
    }
}

int main(int argc, char *argv[])
{
    // The program's application object: it announces every press.
    GlobalApplication app(argc, argv);
    TestWebTabsCloud test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_webtabs_cloud.moc"
