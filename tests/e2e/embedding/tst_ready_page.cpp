// The page made ready for the pre-started Monitor stays out of sight until
// Monitor is opened, on the running program as the user drives it (real
// pointer and keys under a window manager, the real Monitor, a web tab and a
// module tab from the development cloud): closing the tab in front of its
// hidden tab never maps Monitor's page or window, the page stays ready for
// the next opening, the statistics name the tabs the user has, and nothing
// the user's keys and clicks do on the strip brings it forward. The same
// program runs without and with a compositing manager.
#include "Artifacts.h"
#include "AsTheProgram.h"
#include "CAppItemWnd.h"
#include "CGlobalParam.h"
#include "Compositor.h"
#include "DevCloud.h"
#include "LogTails.h"
#include "ModulePage.h"
#include "ProgramFolder.h"
#include "SignedInVelorn.h"
#include "Tabs.h"
#include "Velorn.h"
#include "WorkbenchTile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>

#include <memory>

// After Qt's headers: Xlib's macros clash with names Qt uses.
#include "MapWatch.h"
#include "ScreenPointer.h"
#include "XWindows.h"

namespace {
const int kMonitor = 1;
const int kConference = 1003;
const int kNotices = 2001;

QString hex(Window w)
{
    return QStringLiteral("0x%1").arg(w, 0, 16);
}
}

class TestReadyPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void closingTheTabInFront_data();
    void closingTheTabInFront();
    void keysAndClicksBringOnlyShownTabsForward();
    void cleanup();
    void cleanupTestCase();

private:
    QTabWidget *tabs() const { return m_pWnd->findChild<QTabWidget *>(QStringLiteral("appTabWidget")); }
    processInfo monitor() const { return m_pWnd->startedProcMap().value(kMonitor); }
    // Monitor pre-started, its page made ready, the workbench in front.
    bool waitForReadyMonitor();
    // A click where the screen shows the widget (its centre unless given).
    void clickOn(QWidget *pWidget, const QPoint &at = QPoint());
    // A tile's click: its application's tab comes to the front.
    QWidget *openByTile(int nAppId);
    void clickTab(int nIndex);
    // The page records the statistics server got from the nFrom-th on:
    // "<page object name> <kind>".
    QStringList pageRecords(int nFrom);
    int statisticsCount() { return m_cloud.requests(QStringLiteral("/dclog/statistics.do")).size(); }

    DevCloud m_cloud;
    XWindows m_x;
    Velorn *m_pWnd = nullptr;
};

void TestReadyPage::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("VELORN_TEST_WM"), "runs under a window manager (with-display --wm)");
    QVERIFY(m_x.isOpen());
    const bool bCompositor = qEnvironmentVariableIntValue("VELORN_TEST_COMPOSITOR") == 1;
    QTRY_COMPARE_WITH_TIMEOUT(IsCompositingManagerRunning(), bCompositor, 10000);

    // Monitor from a folder of this test's own, its novice guide acknowledged.
    const QString strMonitorDir = QCoreApplication::applicationDirPath() + QStringLiteral("/module/Monitor");
    QVERIFY(programfolder::monitorWithGuideAcknowledged(strMonitorDir));
    // The conference module (a test module in its place) shows its window
    // only inside its tab, as Monitor does.
    qputenv("APPHOST_SHOW", "embedded");

    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
    // No banner over the workbench: its tiles are to be clicked.
    m_cloud.control(QStringLiteral("fail"),
                    {{"path", "/api/user/banner/list"}, {"mode", "body"}, {"count", 1},
                     {"body", QJsonObject{{"code", "200"}, {"msg", "ok"}, {"data", QJsonArray()}}}});
    QVERIFY(UseCloudConfig(m_cloud));
    QVERIFY((m_pWnd = OpenSignedInVelorn(m_cloud)));
    QVERIFY(waitForReadyMonitor());
}

bool TestReadyPage::waitForReadyMonitor()
{
    return QTest::qWaitFor(
        [this]() {
            const processInfo info = monitor();
            return WorkbenchTile(m_pWnd, kMonitor) && info.pProcess && info.wid > 0 && !info.pTabWgt
                && info.pReadyPage && moduleContainerIn(info.pReadyPage) && tabs()->currentIndex() == 0;
        },
        60000);
}

void TestReadyPage::clickOn(QWidget *pWidget, const QPoint &at)
{
    clickOnScreen(m_x, pWidget, at);
}

QWidget *TestReadyPage::openByTile(int nAppId)
{
    CAppItemWnd *pTile = WorkbenchTile(m_pWnd, nAppId);
    if (!pTile)
        return nullptr;
    const int nTabs = shownTabs(tabs());
    clickOn(pTile);
    if (!QTest::qWaitFor([&]() { return shownTabs(tabs()) == nTabs + 1 && tabs()->currentIndex() > 0; }, 30000))
        return nullptr;
    return tabs()->currentWidget();
}

void TestReadyPage::clickTab(int nIndex)
{
    QTabBar *pBar = tabs()->tabBar();
    clickOn(pBar, pBar->mapToGlobal(pBar->tabRect(nIndex).center()));
}

QStringList TestReadyPage::pageRecords(int nFrom)
{
    QStringList records;
    const QJsonArray posted = m_cloud.requests(QStringLiteral("/dclog/statistics.do"));
    for (int i = nFrom; i < posted.size(); ++i) {
        const QJsonObject record = posted.at(i).toObject();
        if (record.value(QStringLiteral("systemName")).toString() != QLatin1String("saas_pcclient_pagflow"))
            continue;
        QString strPage;
        QString strKind;
        for (const QJsonValue &field : record.value(QStringLiteral("fields")).toArray()) {
            const QString strKey = field.toArray().at(0).toString();
            if (strKey == QLatin1String("page"))
                strPage = field.toArray().at(1).toString();
            else if (strKey == QLatin1String("type"))
                strKind = field.toArray().at(1).toString();
        }
        // The main window's name, then the page's.
        records << strPage.mid(strPage.indexOf(QLatin1Char('_')) + 1) + QLatin1Char(' ') + strKind;
    }
    return records;
}

void TestReadyPage::closingTheTabInFront_data()
{
    QTest::addColumn<int>("appId");
    QTest::addColumn<QString>("page");
    // Opened with the workbench alone in the strip: the first tab the user has.
    QTest::newRow("a web tab") << kNotices << QStringLiteral("AppId:2001-tabIdx:1-Page");
    QTest::newRow("a module's tab") << kConference << QStringLiteral("AppId1003Page");
}

// A tab opened after Monitor was pre-started sits just before the hidden tab
// of Monitor's ready page. Closed by its close button while in front: Monitor's
// page and window are never mapped on the way, the page stays ready (only its
// own window is left for the next opening to map), and the statistics record
// the tab that closed and the workbench, never Monitor's page.
void TestReadyPage::closingTheTabInFront()
{
    QFETCH(int, appId);
    QFETCH(QString, page);
    QVERIFY(waitForReadyMonitor());
    QPointer<QWidget> pReady = monitor().pReadyPage;
    QWidget *pContainer = moduleContainerIn(pReady);
    QVERIFY(pContainer && pContainer->internalWinId() && pReady->internalWinId());
    const Window monitorWindow = Window(monitor().wid);
    const Window readyWindow = Window(pReady->internalWinId());
    const Window containerWindow = Window(pContainer->internalWinId());
    const QString strWorkbench = tabs()->widget(0)->objectName();
    const int nRecordsFrom = statisticsCount();

    QPointer<QWidget> pPage = openByTile(appId);
    QVERIFY(pPage);
    const QString strOpened = pPage->objectName();
    QCOMPARE(tabs()->indexOf(pPage) + 1, tabs()->indexOf(pReady));
    QTRY_VERIFY_WITH_TIMEOUT(pageRecords(nRecordsFrom).contains(strOpened + QStringLiteral(" 1")), 20000);

    auto watch = std::make_unique<MapWatch>(QList<Window>{readyWindow, monitorWindow}, monitorWindow);
    QVERIFY(watch->isOpen());
    QTabBar *pBar = tabs()->tabBar();
    QWidget *pClose = pBar->tabButton(tabs()->indexOf(pPage), QTabBar::RightSide);
    QVERIFY(pClose && pClose->isVisible());
    clickOn(pClose);
    QTRY_VERIFY_WITH_TIMEOUT(!pPage || tabs()->indexOf(pPage) < 0, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(tabs()->currentIndex(), 0, 10000);
    // What the X server still had to report of that time.
    QVERIFY(m_x.managerCaughtUp());
    watch->stop();
    QVERIFY2(watch->seen().isEmpty(), qPrintable(QStringLiteral("Monitor's page %1 and window %2: %3")
                                                     .arg(hex(readyWindow), hex(monitorWindow),
                                                          watch->seen().join(QStringLiteral(", ")))));
    // Ready as before: Monitor's window in its container, the container's
    // window mapped inside the page's, which alone is unmapped.
    QCOMPARE(monitor().pReadyPage, pReady.data());
    QCOMPARE(m_x.parent(monitorWindow), containerWindow);
    QCOMPARE(m_x.mapState(containerWindow), IsUnviewable);
    QCOMPARE(m_x.mapState(readyWindow), IsUnmapped);

    // The page that closed left the front once; the workbench came back;
    // Monitor's page, never opened, has no record.
    const QString strWorkbenchBack = strWorkbench + QStringLiteral(" 1");
    QTRY_VERIFY_WITH_TIMEOUT(pageRecords(nRecordsFrom).contains(strWorkbenchBack), 20000);
    // Records go out one request each: those of the close are in once the
    // workbench's has come (sent last or just before).
    QTest::qWait(500);
    const QStringList records = pageRecords(nRecordsFrom);
    QCOMPARE(records.count(strOpened + QStringLiteral(" 2")), 1);
    for (const QString &record : records)
        QVERIFY2(!record.startsWith(QStringLiteral("AppId1Page")), qPrintable(records.join(QStringLiteral(", "))));
    // A web page is named by the tabs the user had when it opened.
    QCOMPARE(strOpened, page);

    // The next opening finds the page ready: it maps the page alone.
    auto opening = std::make_unique<MapWatch>(QList<Window>{containerWindow, monitorWindow}, Window(0));
    QVERIFY(openByTile(kMonitor) == pReady.data());
    QTRY_VERIFY_WITH_TIMEOUT(m_x.mapState(monitorWindow) == IsViewable, 20000);
    QVERIFY(m_x.managerCaughtUp());
    opening->stop();
    for (const Window w : {containerWindow, monitorWindow})
        QVERIFY2(!opening->seen().contains(QStringLiteral("mapped ") + hex(w)),
                 qPrintable(opening->seen().join(QStringLiteral(", "))));

    // Closed again: Monitor is pre-started anew for the next case (once its
    // page, opened this time, has its record).
    const int nMonitorFrom = statisticsCount();
    QWidget *pMonitorClose = pBar->tabButton(tabs()->indexOf(pReady), QTabBar::RightSide);
    QVERIFY(pMonitorClose);
    clickOn(pMonitorClose);
    QTRY_VERIFY_WITH_TIMEOUT(!monitor().pTabWgt, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(pageRecords(nMonitorFrom).count(QStringLiteral("AppId1Page 2")), 1, 20000);
}

// What the user's clicks and keys can bring forward: the tabs the user sees,
// never Monitor's ready page. A click on a tab, the wheel over the strip and
// Ctrl+Shift+Tab do change the tab in front (so the check can fail); a
// click where the hidden tab would lie, the wheel past the last tab, and
// Ctrl+Shift+Tab round from the workbench never reach the hidden tab.
void TestReadyPage::keysAndClicksBringOnlyShownTabsForward()
{
    QVERIFY(waitForReadyMonitor());
    QPointer<QWidget> pReady = monitor().pReadyPage;
    const Window monitorWindow = Window(monitor().wid);
    const Window readyWindow = Window(pReady->internalWinId());
    QPointer<QWidget> pWeb = openByTile(kNotices);
    QVERIFY(pWeb);
    const int nWeb = tabs()->indexOf(pWeb);
    QCOMPARE(nWeb + 1, tabs()->indexOf(pReady));
    auto watch = std::make_unique<MapWatch>(QList<Window>{readyWindow, monitorWindow}, monitorWindow);
    QVERIFY(watch->isOpen());
    QTabBar *pBar = tabs()->tabBar();

    // Clicks on the tabs bring them forward.
    clickTab(0);
    QTRY_COMPARE(tabs()->currentIndex(), 0);
    clickTab(nWeb);
    QTRY_COMPARE(tabs()->currentIndex(), nWeb);
    // Where the hidden tab would lie, right of the last one the user sees.
    const QRect rectLast = pBar->tabRect(nWeb);
    QVERIFY(pBar->tabRect(tabs()->indexOf(pReady)).isEmpty());
    const QPoint beyond = pBar->mapToGlobal(QPoint(rectLast.right() + rectLast.width() / 2, rectLast.center().y()));
    clickOn(tabs(), beyond);
    QVERIFY(m_x.managerCaughtUp());
    QCOMPARE(tabs()->currentIndex(), nWeb);

    // The wheel over the strip goes from tab to tab the user sees: up to the
    // workbench, down back to the web tab, and no further.
    const QPoint onStrip = pBar->mapToGlobal(pBar->tabRect(nWeb).center());
    QVERIFY(pointerClickAt(onStrip, 4));
    QTRY_COMPARE(tabs()->currentIndex(), 0);
    QVERIFY(pointerClickAt(onStrip, 5));
    QTRY_COMPARE(tabs()->currentIndex(), nWeb);
    for (int i = 0; i < 2; ++i) {
        QVERIFY(pointerClickAt(onStrip, 5));
        QVERIFY(m_x.managerCaughtUp());
        QCOMPARE(tabs()->currentIndex(), nWeb);
    }

    // Keys typed into the page in front. Ctrl+Shift+Tab reaches the tab
    // widget (the application object takes Tab itself from named widgets,
    // not Shift+Tab) and goes to the tab before, from the workbench round to
    // the last tab the user sees, past the hidden one; the others bring
    // nothing else forward.
    const auto key = [](const char *pszKeys) {
        return xdotoolHandlingEvents({QStringLiteral("key"), QStringLiteral("--clearmodifiers"),
                                      QString::fromLatin1(pszKeys)});
    };
    QTRY_VERIFY_WITH_TIMEOUT(m_x.isDescendant(m_x.focus(), Window(m_pWnd->winId()))
                                 || m_x.focus() == Window(m_pWnd->winId()),
                             10000);
    QVERIFY(key("ctrl+shift+Tab"));
    QTRY_COMPARE(tabs()->currentIndex(), 0);
    // The workbench shows its tiles, and goes on showing them.
    auto *pInner = m_pWnd->findChild<QTabWidget *>(QStringLiteral("resTabWgt"));
    QVERIFY(pInner);
    const int nTiles = pInner->currentIndex();
    QVERIFY(key("ctrl+shift+Tab"));
    QTRY_COMPARE(tabs()->currentIndex(), nWeb);
    QCOMPARE(pInner->currentIndex(), nTiles);
    for (const char *pszKeys : {"ctrl+Tab", "ctrl+Tab", "ctrl+Next", "ctrl+Prior", "Right", "Left", "ctrl+shift+Tab",
                                "ctrl+Tab", "ctrl+Next", "Right"}) {
        QVERIFY(key(pszKeys));
        QVERIFY(m_x.managerCaughtUp());
        QVERIFY2(tabs()->isTabVisible(tabs()->currentIndex()) && tabs()->currentWidget() != pReady, pszKeys);
    }
    watch->stop();
    QVERIFY2(watch->seen().isEmpty(), qPrintable(watch->seen().join(QStringLiteral(", "))));
    QVERIFY(!pReady->isVisible());

    clickOn(pBar->tabButton(tabs()->indexOf(pWeb), QTabBar::RightSide));
    QTRY_VERIFY_WITH_TIMEOUT(!pWeb || tabs()->indexOf(pWeb) < 0, 20000);
}

void TestReadyPage::cleanup()
{
    if (QTest::currentTestFailed()) {
        // The next case starts from the workbench with Monitor ready.
        for (int i = tabs()->count() - 1; i > 0; --i)
            if (tabs()->isTabVisible(i))
                m_pWnd->OnTabCloseRequestedSlot(i);
        saveScreenArtifact(QStringLiteral("ready-page-failed-%1.png")
                               .arg(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'))));
        // Both programs log into the test's log folder.
        printLogTails(qEnvironmentVariable("SCRIBO_DIR"), 40);
    }
}

void TestReadyPage::cleanupTestCase()
{
    CloseSignedInVelorn(m_pWnd);
}

int main(int argc, char *argv[])
{
    return RunAsTheProgram<TestReadyPage>(argc, argv);
}

#include "tst_ready_page.moc"
