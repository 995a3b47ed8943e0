// Every road by which the monitoring module comes into its tab, driven as a
// user drives it (real pointer events under a window manager, the real
// Monitor, the development cloud), each from its own start (a fresh cloud and
// a freshly signed-in main window with Monitor pre-started): pre-started, its
// tab closed and opened again, its tile showing an update that is not
// forced, a forced update installed and the module opened again, an
// enterprise switch, and a log-out, after which the restarted program (the
// built Velorn.exe, started by the one that logged out) is signed in and
// driven in turn. Each road ends where the user looks: Monitor's window lies
// viewable inside its tab, and the screen there shows Monitor's live view.
// Each opening is watched on the screen from the click on, every picture the
// server shows: the tab strip, the page and Monitor's own widgets come in one
// picture (never Monitor's page with the strip as before, nor with a part of
// it still the workbench's or still as Monitor last showed it; see
// OpeningWatch). Then the later openings: back to the workbench and the tile
// again, and a click on Monitor's tab, watched the same way. The same
// program runs without and with a compositing manager (with-display --wm,
// --compositor).
#include "Artifacts.h"
#include "AsTheProgram.h"
#include "CAppItemWnd.h"
#include "CCorpWnd.h"
#include "CGlobalParam.h"
#include "CModalTipWnd.h"
#include "CNewVersionWnd.h"
#include "CSysCenWnd.h"
#include "Compositor.h"
#include "DevCloud.h"
#include "LogTails.h"
#include "ModulePage.h"
#include "Processes.h"
#include "ProgramFolder.h"
#include "SignedInVelorn.h"
#include "Velorn.h"
#include "WorkbenchTile.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QListWidget>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegion>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>

// Xlib's names after Qt's headers.
#include "MonitorOnScreen.h"
#include "ScreenFrames.h"
#include "ScreenPointer.h"
#include "XWindows.h"

#include <csignal>
#include <functional>
#include <sys/types.h>

namespace {

const int kMonitor = 1;
const char *const kOtherCorp = "晨光连锁超市";
const QRgb kLiveTile = kMonitorLiveTile;

QString text(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QPoint centreOf(QWidget *pWidget)
{
    return pWidget->mapToGlobal(pWidget->rect().center());
}

// Monitor's live tiles in a part of an image: each area of the tiles' colour
// larger than a small label, as the rectangle around it. What a tile shows
// inside (its clock ticks every second) lies within.
QRegion liveTiles(const QImage &image, const QRect &part)
{
    const QRect inside = part & image.rect();
    QVector<bool> seen(image.width() * image.height(), false);
    QRegion tiles;
    const auto isTile = [&](int x, int y) { return (image.pixel(x, y) & 0xffffff) == (kLiveTile & 0xffffff); };
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (seen[y * image.width() + x] || !isTile(x, y))
                continue;
            QRect box(x, y, 1, 1);
            int nArea = 0;
            QVector<QPoint> todo{QPoint(x, y)};
            seen[y * image.width() + x] = true;
            while (!todo.isEmpty()) {
                const QPoint p = todo.takeLast();
                ++nArea;
                box |= QRect(p, QSize(1, 1));
                for (const QPoint &n : {QPoint(p.x() + 1, p.y()), QPoint(p.x() - 1, p.y()), QPoint(p.x(), p.y() + 1),
                                        QPoint(p.x(), p.y() - 1)}) {
                    if (!inside.contains(n) || seen[n.y() * image.width() + n.x()] || !isTile(n.x(), n.y()))
                        continue;
                    seen[n.y() * image.width() + n.x()] = true;
                    todo.append(n);
                }
            }
            if (nArea >= 4000)
                tiles += box;
        }
    }
    return tiles;
}

// Whether two points of two pictures look alike.
bool samePoint(QRgb p, QRgb q)
{
    return qAbs(qRed(p) - qRed(q)) <= 8 && qAbs(qGreen(p) - qGreen(q)) <= 8 && qAbs(qBlue(p) - qBlue(q)) <= 8;
}

// The box around the points of a part where two pictures of one size differ,
// the points of left out not counted; null when none do.
QRect differingBox(const QImage &a, const QImage &b, const QRect &part, const QRegion &leftOut = QRegion())
{
    QRect box;
    const QRect inside = part & a.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        const auto *pA = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *pB = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (!samePoint(pA[x], pB[x]) && (leftOut.isEmpty() || !leftOut.contains(QPoint(x, y))))
                box |= QRect(x, y, 1, 1);
    }
    return box;
}

// How many points of a part show what after shows there and not what before
// showed, the plain white of a page aside (Velorn's loading view is white
// too): the part of Monitor's page already on the screen. Monitor's tiles
// (whose clocks tick) count by their colour.
int pointsOfAfter(const QImage &image, const QImage &before, const QImage &after, const QRect &part,
                  const QRegion &tiles, const QRegion &leftOut)
{
    int n = 0;
    const QRect inside = part & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        const auto *pI = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        const auto *pB = reinterpret_cast<const QRgb *>(before.constScanLine(y));
        const auto *pA = reinterpret_cast<const QRgb *>(after.constScanLine(y));
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (samePoint(pI[x], pB[x]) || (pA[x] & 0xffffff) == 0xffffff || leftOut.contains(QPoint(x, y)))
                continue;
            if (tiles.contains(QPoint(x, y)) ? (pI[x] & 0xffffff) == (kLiveTile & 0xffffff) : samePoint(pI[x], pA[x]))
                ++n;
        }
    }
    return n;
}

// Where the user clicks and looks, in the main window (from its top-left
// corner): the same in the program that logged out and in the one it
// restarted, the same size.
struct Layout {
    QSize window;
    QRect strip;        // the tab strip across the whole width of the tabs
    QRect page;         // the page of the tab in front
    QRect tile;         // Monitor's workbench tile
    QRect workbenchTab; // the workbench's tab (工作台)
    QRect monitorTab;   // Monitor's tab, once open
};

// The screen watched from the moment a click goes out: every picture of the
// strip and the page. Monitor's page comes whole, with its tab in front in
// the strip and its own widgets as they are once it is in front: a picture
// shows the page as before the click or Monitor's page as it ends up, and
// with the latter the strip as it ends up. The strip may show the new tab
// in front while the page is still as before: the tab answers the click at
// once, the page of another program follows (the two cannot be put on the
// screen by one request), never the other way round.
class OpeningWatch
{
public:
    OpeningWatch(const QRect &rectStrip, const QRect &rectPage)
        : m_rectPart(rectStrip.united(rectPage)),
          m_rectStrip(rectStrip.translated(-m_rectPart.topLeft())),
          m_rectPage(rectPage.translated(-m_rectPart.topLeft())),
          m_frames(m_rectPart)
    {
        m_frames.start();
    }

    // Once the screen has shown the same for a while: the look of whatever
    // the pointer rests on is painted. False when it kept changing.
    bool waitUntilStill(int nStillMs = 300, int nTimeoutMs = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < nTimeoutMs) {
            const QList<ScreenFrames::Frame> frames = m_frames.frames();
            if (!frames.isEmpty() && m_frames.elapsedMs() - frames.last().nMs >= nStillMs)
                return true;
            QTest::qWait(20);
        }
        return false;
    }
    // The click goes out now: pictures from here on are judged.
    void clickGoesOut() { m_nClickMs = m_frames.elapsedMs(); }
    // The screen as it is now, once Monitor is in front: the picture after
    // (the reading in progress ends before the watch does).
    void takeAfter()
    {
        m_frames.stop();
        m_after = m_frames.latest();
    }

    // Why some picture after the click was torn; empty when none was.
    // rectClicked: the clicked widget (on the screen), whose own look
    // changes. bReady: Monitor was up before the click, its page is what the
    // click shows. Otherwise Monitor starts with the click: Velorn shows a
    // loading view until it comes, and its page goes on filling in after it
    // first comes (its device list arrives); only the strip is held to the
    // end picture then, once any of Monitor's page shows.
    QString whyTorn(const QRect &rectClicked, const QString &strRoad, bool bReady) const
    {
        if (!m_frames.worked())
            return QStringLiteral("the screen could not be read through shared memory");
        const QList<ScreenFrames::Frame> frames = m_frames.frames();
        QImage before;
        for (const ScreenFrames::Frame &frame : frames)
            if (frame.nMs < m_nClickMs)
                before = frame.image;
        if (before.isNull() || m_after.isNull())
            return QStringLiteral("no picture before the click or after it");
        if (liveTileShare(m_after, m_rectPage) < 0.3)
            return QStringLiteral("the picture after the click does not show Monitor's live view");
        const QRegion clicked(rectClicked.translated(-m_rectPart.topLeft()).adjusted(-4, -4, 4, 4));
        // Monitor's tiles, whose clocks tick; the page around them does not.
        const QRegion tiles = liveTiles(m_after, m_rectPage);
        for (const ScreenFrames::Frame &frame : frames) {
            if (frame.nMs < m_nClickMs)
                continue;
            const bool bStripBefore = differingBox(frame.image, before, m_rectStrip, clicked).isNull();
            const bool bStripAfter = differingBox(frame.image, m_after, m_rectStrip).isNull();
            const QRect pageNotBefore = differingBox(frame.image, before, m_rectPage, clicked);
            const QRect pageNotAfter = differingBox(frame.image, m_after, m_rectPage, tiles);
            // A few points of a loading view may match Monitor's by chance:
            // Monitor's page shows in more.
            const bool bMonitorShown = pointsOfAfter(frame.image, before, m_after, m_rectPage, tiles, clicked) > 200;
            const bool bRight = bReady ? (pageNotBefore.isNull() && (bStripBefore || bStripAfter))
                                             || (pageNotAfter.isNull() && bStripAfter)
                                       : (bMonitorShown ? bStripAfter : bStripBefore || bStripAfter);
            if (bRight)
                continue;
            const QString strStrip = bStripAfter ? QStringLiteral("the tab strip with Monitor's tab in front")
                : bStripBefore                   ? QStringLiteral("the tab strip as before the click")
                                                 : QStringLiteral("a tab strip neither as before the click nor as after");
            const QString strPage = pageNotBefore.isNull() ? QStringLiteral("the page as before the click")
                : pageNotAfter.isNull()                    ? QStringLiteral("Monitor's page whole")
                : bMonitorShown
                    ? QStringLiteral("Monitor's page, differing from what it shows once in front at %1 of the page")
                          .arg(text(pageNotAfter.translated(-m_rectPage.topLeft())))
                    : QStringLiteral("a page neither as before nor Monitor's, differing from before at %1 of the page")
                          .arg(text(pageNotBefore.translated(-m_rectPage.topLeft())));
            const QString strStem = artifactDir() + QStringLiteral("/torn-")
                + QString(strRoad).replace(QLatin1Char(' '), QLatin1Char('-')).replace(QLatin1Char(','), QString());
            frame.image.save(strStem + QStringLiteral("-torn.png"));
            before.save(strStem + QStringLiteral("-before.png"));
            m_after.save(strStem + QStringLiteral("-after.png"));
            return QStringLiteral("%1 ms after the click the screen showed %2 and %3 (pictures in %4-*.png)")
                .arg(frame.nMs - m_nClickMs)
                .arg(strStrip, strPage, strStem);
        }
        return QString();
    }

    // How many pictures the watch saw after the click.
    int picturesAfterClick() const
    {
        int n = 0;
        for (const ScreenFrames::Frame &frame : m_frames.frames())
            n += frame.nMs >= m_nClickMs ? 1 : 0;
        return n;
    }

private:
    const QRect m_rectPart;
    const QRect m_rectStrip;
    const QRect m_rectPage;
    ScreenFrames m_frames;
    qint64 m_nClickMs = 0;
    QImage m_after;
};

// The program that the log-out restarted, as the test sees it from outside:
// its process, its main window and its Monitor.
struct Restarted {
    qint64 nPid = 0;
    Window top = 0;
    QPoint origin; // the main window's top-left corner on the screen
    qint64 nMonitorPid = 0;
    Window monitor = 0;
};

void endProcess(qint64 nPid)
{
    if (nPid <= 0 || !alive(nPid))
        return;
    // It ends on the signal the way its close does, its modules with it.
    ::kill(pid_t(nPid), SIGTERM);
    if (!QTest::qWaitFor([nPid]() { return !alive(nPid); }, 15000))
        ::kill(pid_t(nPid), SIGKILL);
}

} // namespace

class TestModuleTabRoads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void monitorComesIntoItsTab_data();
    void monitorComesIntoItsTab();
    void logOutRestartsTheProgram();
    void cleanup();
    void cleanupTestCase();

private:
    QTabWidget *tabs() const { return m_pWnd->findChild<QTabWidget *>(QStringLiteral("appTabWidget")); }
    CAppItemWnd *tile() const { return WorkbenchTile(m_pWnd, kMonitor); }
    processInfo monitor() const { return m_pWnd->startedProcMap().value(kMonitor); }
    QWidget *container() const;
    // A click on the widget (at a point of it, its centre unless given) once
    // the screen shows it there.
    void clickOn(QWidget *pWidget, const QPoint &at = QPoint());
    Layout layout() const;
    bool showNoBanner();
    // Why the screen does not show Monitor in its tab; empty when it does:
    // its window exists, lies inside its page's container, viewable, filling
    // the page, never the window manager's, and the screen there shows its
    // live view.
    QString whyMonitorIsNotShown() const;
    // The same seen from outside the program: its main window at origin, of
    // that layout, and Monitor's window.
    QString whyMonitorIsNotShownIn(Window top, const QPoint &origin, const Layout &lay, Window monitor) const;
    // Monitor pre-started (its window reported and taken into a page made
    // ahead), no tab of it open, the workbench in front.
    bool waitForPreStartedMonitor();
    // Back at the workbench without a tab of Monitor's: its tab's close button.
    void closeMonitorTab();
    void refreshWorkbench();
    void offerUpdate(const QString &strVer, bool bForce);
    // A click at a point of the screen, watched from the moment it goes
    // out until fnShown says Monitor is shown (empty) and window (Monitor's)
    // has handled what came before: no torn picture on the way.
    void watchedClick(const QString &strRoad, const QPoint &at, const QRect &rectClicked, const QRect &rectStrip,
                      const QRect &rectPage, const std::function<QString()> &fnShown, const std::function<Window()> &fnMonitor,
                      bool bReady = true);
    // The opening by the tile (watched), then the later ones: the workbench's
    // tab, the tile again; the workbench's tab, Monitor's tab.
    void openAndReopen(const QString &strRoad);
    void startAnswerer();
    void saveScreen(const QString &strName) const;
    bool writeInstalledVersions() const;
    void writeMonitorSettings() const;
    bool findRestarted(Restarted *pRestarted, const QSize &size) const;

    DevCloud m_cloud;
    XWindows m_x;
    Velorn *m_pWnd = nullptr;
    QTimer m_answerer;
    QList<QPointer<QWidget>> m_answered;
    // The program the log-out restarted (ended when the test ends).
    qint64 m_nRestartedPid = 0;
};

void TestModuleTabRoads::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("VELORN_TEST_WM"), "runs under a window manager (with-display --wm)");
    QVERIFY(m_x.isOpen());
    // A road's main window goes and the next road's comes: the test goes on
    // without a window between them.
    QApplication::setQuitOnLastWindowClosed(false);
    const bool bCompositor = qEnvironmentVariableIntValue("VELORN_TEST_COMPOSITOR") == 1;
    QTRY_COMPARE_WITH_TIMEOUT(IsCompositingManagerRunning(), bCompositor, 10000);

    // This folder is a program folder: the built program (which the log-out
    // restarts) and what it loads, with a copy of the build's Monitor of its
    // own (an installation replaces this folder's files only), its own
    // settings and installed versions.
    const QString strAppDir = QCoreApplication::applicationDirPath();
    QVERIFY(programfolder::mirror(programfolder::dist(), strAppDir,
                                  {QStringLiteral("Config.ini"), QStringLiteral("dependConfig"), QStringLiteral("module"),
                                   QStringLiteral("UpDownload")}));
    QVERIFY(programfolder::copyTree(programfolder::dist() + QStringLiteral("/module/Monitor"),
                                    strAppDir + QStringLiteral("/module/Monitor")));
    QVERIFY(QFileInfo(strAppDir + QStringLiteral("/Velorn.exe")).isExecutable());
    QVERIFY(QFileInfo(strAppDir + QStringLiteral("/module/Monitor/Monitor.exe")).isExecutable());

    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
    QVERIFY(UseCloudConfig(m_cloud));
    startAnswerer();
}

void TestModuleTabRoads::init()
{
    // The road's own start: the cloud as it starts (no update offered, the
    // first enterprise), Monitor 1.0.0 installed, and a main window signed in
    // anew, with Monitor pre-started.
    QVERIFY(m_cloud.reset());
    QVERIFY(writeInstalledVersions());
    writeMonitorSettings();
    m_answered.clear();
    QVERIFY(showNoBanner());
    QVERIFY((m_pWnd = OpenSignedInVelorn(m_cloud)));
    QVERIFY(waitForPreStartedMonitor());
}

bool TestModuleTabRoads::writeInstalledVersions() const
{
    const QString strAppDir = QCoreApplication::applicationDirPath();
    // Nothing downloaded or waiting for installation from a road before.
    QDir(strAppDir + QStringLiteral("/UpDownload")).removeRecursively();
    QDir(strAppDir + QStringLiteral("/dependConfig")).removeRecursively();
    if (!QDir().mkpath(strAppDir + QStringLiteral("/dependConfig")))
        return false;
    QFile ver(strAppDir + QStringLiteral("/dependConfig/Version.xml"));
    if (!ver.open(QIODevice::WriteOnly))
        return false;
    ver.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<versions>\n    <velorn ver=\"1.0.0\"/>\n"
              "    <appver app_id=\"1\" ver=\"1.0.0\"/>\n    <appver app_id=\"1003\" ver=\"1.0.0\"/>\n"
              "    <appver app_id=\"1008\" ver=\"1.0.0\"/>\n</versions>\n");
    return true;
}

bool TestModuleTabRoads::showNoBanner()
{
    // No banner over the workbench: its tiles are to be clicked.
    const QJsonObject answer =
        m_cloud.control(QStringLiteral("fail"),
                        {{"path", "/api/user/banner/list"}, {"mode", "body"}, {"count", 1},
                         {"body", QJsonObject{{"code", "200"}, {"msg", "ok"}, {"data", QJsonArray()}}}});
    if (answer.contains(QStringLiteral("error")))
        qWarning("the cloud refused to leave the banners out: %s",
                 qPrintable(answer.value(QStringLiteral("error")).toString()));
    return !answer.contains(QStringLiteral("error"));
}

void TestModuleTabRoads::writeMonitorSettings() const
{
    programfolder::acknowledgeMonitorGuide(QCoreApplication::applicationDirPath() + QStringLiteral("/module/Monitor"));
}

void TestModuleTabRoads::startAnswerer()
{
    // The questions on the way (log out? switch the enterprise? close the
    // module for its installation?) are answered with their confirm button,
    // by the pointer, once they are on the screen. They run their own event
    // loops, so a timer answers them.
    connect(&m_answerer, &QTimer::timeout, this, [this]() {
        for (QWidget *pTop : QApplication::topLevelWidgets()) {
            if (!pTop->isVisible() || !pTop->internalWinId())
                continue;
            QPushButton *pButton = qobject_cast<CModalTipWnd *>(pTop)
                ? pTop->findChild<QPushButton *>(QStringLiteral("okbtn"))
                : pTop->findChild<QPushButton *>(QStringLiteral("instRgtnwPshBut"));
            const Window top = Window(pTop->internalWinId());
            if (!pButton || !pButton->isVisible() || m_x.mapState(top) != IsViewable
                || m_x.rect(top) != globalRect(pTop))
                continue;
            bool bDone = false;
            for (const QPointer<QWidget> &pAnswered : qAsConst(m_answered))
                bDone = bDone || pAnswered == pTop;
            if (bDone)
                continue;
            m_answered.append(pTop);
            const QPoint at = centreOf(pButton);
            QProcess::startDetached(QStringLiteral("xdotool"),
                                    {"mousemove", QString::number(at.x()), QString::number(at.y()), "click",
                                     "1"});
        }
    });
    m_answerer.start(100);
}

void TestModuleTabRoads::clickOn(QWidget *pWidget, const QPoint &at)
{
    clickOnScreen(m_x, pWidget, at);
}

Layout TestModuleTabRoads::layout() const
{
    Layout lay;
    const QPoint origin = m_pWnd->mapToGlobal(QPoint(0, 0));
    lay.window = m_pWnd->size();
    const QRect rectBar = globalRect(tabs()->tabBar());
    lay.strip = QRect(globalRect(tabs()).left(), rectBar.top(), tabs()->width(), rectBar.height()).translated(-origin);
    lay.page = globalRect(tabs()->widget(0)).translated(-origin);
    lay.tile = globalRect(tile()).translated(-origin);
    QTabBar *pBar = tabs()->tabBar();
    const QPoint barOrigin = pBar->mapToGlobal(QPoint(0, 0)) - origin;
    lay.workbenchTab = pBar->tabRect(0).translated(barOrigin);
    if (monitor().pTabWgt && tabs()->indexOf(monitor().pTabWgt) > 0)
        lay.monitorTab = pBar->tabRect(tabs()->indexOf(monitor().pTabWgt)).translated(barOrigin);
    return lay;
}

QWidget *TestModuleTabRoads::container() const
{
    return moduleContainerIn(monitor().pTabWgt);
}

QString TestModuleTabRoads::whyMonitorIsNotShown() const
{
    const Window window = Window(monitor().wid > 0 ? monitor().wid : 0);
    QWidget *pPage = monitor().pTabWgt;
    if (!window || !pPage)
        return QStringLiteral("no window reported or no tab");
    if (tabs()->currentWidget() != pPage)
        return QStringLiteral("Monitor's tab is not in front");
    QWidget *pContainer = container();
    if (!pContainer || !pContainer->internalWinId())
        return QStringLiteral("no window container in the tab");
    if (m_x.mapState(window) >= 0 && !m_x.isDescendant(window, Window(pContainer->internalWinId())))
        return QStringLiteral("Monitor's window is not inside its tab (its parent: 0x%1)")
            .arg(m_x.parent(window), 0, 16);
    return whyMonitorIsNotShownIn(Window(m_pWnd->internalWinId()), m_pWnd->mapToGlobal(QPoint(0, 0)), layout(), window);
}

QString TestModuleTabRoads::whyMonitorIsNotShownIn(Window top, const QPoint &origin, const Layout &lay,
                                                  Window window) const
{
    if (m_x.mapState(window) < 0)
        return QStringLiteral("Monitor's window 0x%1 does not exist").arg(window, 0, 16);
    if (!m_x.isDescendant(window, top))
        return QStringLiteral("Monitor's window is not inside the main window (its parent: 0x%1)")
            .arg(m_x.parent(window), 0, 16);
    if (m_x.isManaged(window))
        return QStringLiteral("the window manager took Monitor's window over");
    if (m_x.mapState(window) != IsViewable)
        return QStringLiteral("Monitor's window is not viewable (map state %1)").arg(m_x.mapState(window));
    const QRect rectPage = lay.page.translated(origin);
    if (m_x.rect(window) != rectPage)
        return QStringLiteral("Monitor's window lies at %1, its page at %2").arg(text(m_x.rect(window)), text(rectPage));
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    const double dShare = liveTileShare(screen, rectPage);
    if (dShare < 0.6)
        return QStringLiteral("the screen shows Monitor's live view on %1% of the page").arg(int(dShare * 100));
    return QString();
}

bool TestModuleTabRoads::waitForPreStartedMonitor()
{
    return QTest::qWaitFor(
        [this]() {
            const processInfo info = monitor();
            return tile() && info.pProcess && info.wid > 0 && !info.pTabWgt && info.pReadyPage
                && tabs()->currentIndex() == 0;
        },
        60000);
}

void TestModuleTabRoads::closeMonitorTab()
{
    QWidget *pPage = monitor().pTabWgt;
    if (!pPage)
        return;
    const int nIndex = tabs()->indexOf(pPage);
    QVERIFY(nIndex > 0);
    QTabBar *pBar = tabs()->tabBar();
    if (tabs()->currentIndex() != nIndex) {
        clickOn(pBar, pBar->mapToGlobal(pBar->tabRect(nIndex).center()));
        QTRY_COMPARE(tabs()->currentIndex(), nIndex);
    }
    QWidget *pClose = pBar->tabButton(nIndex, QTabBar::RightSide);
    QVERIFY(pClose && pClose->isVisible());
    clickOn(pClose);
    QTRY_VERIFY_WITH_TIMEOUT(!monitor().pTabWgt, 20000);
    QTRY_COMPARE(tabs()->currentIndex(), 0);
}

void TestModuleTabRoads::refreshWorkbench()
{
    // The workbench tab's refresh button, beside its title.
    QTabBar *pBar = tabs()->tabBar();
    auto *pRefresh = qobject_cast<QPushButton *>(pBar->tabButton(0, QTabBar::RightSide));
    QVERIFY(pRefresh && pRefresh->isVisible());
    // Its style sheet's margins are no part of the button: the icon is.
    QStyleOptionButton option;
    option.initFrom(pRefresh);
    const QRect rectIcon = pRefresh->style()->subElementRect(QStyle::SE_PushButtonBevel, &option, pRefresh);
    clickOn(pRefresh, pRefresh->mapToGlobal(rectIcon.center()));
}

void TestModuleTabRoads::offerUpdate(const QString &strVer, bool bForce)
{
    const QJsonObject offer = m_cloud.control(
        QStringLiteral("updates"),
        {{"appId", kMonitor}, {"ver", strVer}, {"force", bForce}, {"dist", qEnvironmentVariable("VELORN_DIST_DIR")}},
        nullptr, 120000);
    QVERIFY2(!offer.contains(QStringLiteral("error")), qPrintable(offer.value(QStringLiteral("error")).toString()));
    refreshWorkbench();
    // The tile of the new list says so (有更新), and Monitor is pre-started again.
    const auto offered = [&]() {
        if (!tile() || tile()->GetAppState() != 1)
            return false;
        const AppInfo app = tile()->GetAppInfo();
        for (const versionInfo &v : app.vecIncVerInfo + app.vecFullVerInfo)
            if (v.ver == strVer && (v.isForceUpdate == 1) == bForce)
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(offered(), 30000);
    QVERIFY(waitForPreStartedMonitor());
}

void TestModuleTabRoads::watchedClick(const QString &strRoad, const QPoint &at, const QRect &rectClicked,
                                      const QRect &rectStrip, const QRect &rectPage,
                                      const std::function<QString()> &fnShown, const std::function<Window()> &fnMonitor,
                                      bool bReady)
{
    OpeningWatch watch(rectStrip, rectPage);
    // The pointer on the widget first, and its look under the pointer painted.
    QVERIFY(xdotoolHandlingEvents({"mousemove", QString::number(at.x()), QString::number(at.y())}));
    QVERIFY2(watch.waitUntilStill(), "the screen did not come to rest with the pointer on the widget");
    watch.clickGoesOut();
    QVERIFY(xdotoolHandlingEvents({"click", "1"}));
    QTRY_VERIFY2_WITH_TIMEOUT(fnShown().isEmpty(), qPrintable(strRoad + QStringLiteral(": ") + fnShown()), 60000);
    // Still so once the window manager has done what it was going to do and
    // Monitor has handled what came before.
    QVERIFY(m_x.managerCaughtUp());
    QVERIFY2(m_x.answersPings(fnMonitor()), "Monitor does not answer");
    QVERIFY2(fnShown().isEmpty(), qPrintable(strRoad + QStringLiteral(": ") + fnShown()));
    watch.takeAfter();
    saveScreen(QStringLiteral("module-road-%1.png").arg(QString(strRoad).replace(QLatin1Char(' '), QLatin1Char('-'))));
    const QString strTorn = watch.whyTorn(rectClicked, strRoad, bReady);
    qInfo("%s: %d pictures on the screen after the click", qPrintable(strRoad), watch.picturesAfterClick());
    QVERIFY2(strTorn.isEmpty(), qPrintable(strRoad + QStringLiteral(": ") + strTorn));
}

void TestModuleTabRoads::openAndReopen(const QString &strRoad)
{
    QVERIFY(tile());
    QCOMPARE(tabs()->currentIndex(), 0);
    const auto shown = [this]() { return whyMonitorIsNotShown(); };
    const auto window = [this]() { return Window(monitor().wid); };
    const QPoint origin = m_pWnd->mapToGlobal(QPoint(0, 0));
    Layout lay = layout();
    // Pre-started, or started by the click (after an installation).
    const bool bReady = monitor().wid > 0;
    QTRY_VERIFY2_WITH_TIMEOUT(showsAt(m_x, tile(), centreOf(tile())), "the tile is not on the screen", 20000);
    watchedClick(strRoad, centreOf(tile()), globalRect(tile()), lay.strip.translated(origin),
                 lay.page.translated(origin), shown, window, bReady);
    if (QTest::currentTestFailed())
        return;
    lay = layout();
    const auto workbenchInFront = [this]() {
        return tabs()->currentIndex() == 0 && m_x.mapState(Window(monitor().wid)) != IsViewable;
    };
    // Later openings of the same Monitor: from its tile, and by its tab.
    clickOn(tabs()->tabBar(), lay.workbenchTab.translated(origin).center());
    QTRY_VERIFY_WITH_TIMEOUT(workbenchInFront(), 20000);
    watchedClick(strRoad + QStringLiteral(", later by its tile"), centreOf(tile()), globalRect(tile()),
                 lay.strip.translated(origin), lay.page.translated(origin), shown, window);
    if (QTest::currentTestFailed())
        return;
    clickOn(tabs()->tabBar(), lay.workbenchTab.translated(origin).center());
    QTRY_VERIFY_WITH_TIMEOUT(workbenchInFront(), 20000);
    watchedClick(strRoad + QStringLiteral(", later by its tab"), lay.monitorTab.translated(origin).center(),
                 lay.monitorTab.translated(origin), lay.strip.translated(origin), lay.page.translated(origin), shown,
                 window);
}

void TestModuleTabRoads::monitorComesIntoItsTab_data()
{
    QTest::addColumn<QString>("strRoad");
    for (const char *pszRoad : {"pre-started", "tab closed and reopened", "tile with an update not forced",
                                "forced update installed, then opened", "enterprise switch"})
        QTest::newRow(pszRoad) << QString::fromLatin1(pszRoad);
}

void TestModuleTabRoads::monitorComesIntoItsTab()
{
    QFETCH(QString, strRoad);
    if (strRoad == QLatin1String("pre-started")) {
        // Hidden until it is opened, and never the window manager's.
        QVERIFY(m_x.mapState(Window(monitor().wid)) != IsViewable);
        QVERIFY(!m_x.isManaged(Window(monitor().wid)));
    } else if (strRoad == QLatin1String("tab closed and reopened")) {
        clickOn(tile());
        QTRY_VERIFY2_WITH_TIMEOUT(whyMonitorIsNotShown().isEmpty(), qPrintable(whyMonitorIsNotShown()), 60000);
        const qint64 nBefore = monitor().pProcess->processId();
        closeMonitorTab();
        // Ended, and pre-started anew for the next opening.
        QVERIFY(waitForPreStartedMonitor());
        QVERIFY(monitor().pProcess->processId() != nBefore);
    } else if (strRoad == QLatin1String("tile with an update not forced")) {
        offerUpdate(QStringLiteral("1.0.1"), false);
    } else if (strRoad == QLatin1String("forced update installed, then opened")) {
        offerUpdate(QStringLiteral("1.0.2"), true);
        const processInfo pre = monitor();
        // The tile opens the forced-update window in a tab; the pre-started
        // Monitor stays, its window hidden and whole.
        clickOn(tile());
        CNewVersionWnd *pOffer = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(([&]() {
            for (CNewVersionWnd *pWnd : m_pWnd->findChildren<CNewVersionWnd *>())
                if (pWnd->isVisible() && pWnd->getAppId() == kMonitor)
                    pOffer = pWnd;
            return pOffer != nullptr;
        }()), 20000);
        QCOMPARE(monitor().pProcess, pre.pProcess);
        QVERIFY2(m_x.mapState(Window(pre.wid)) >= 0, "the pre-started Monitor's window was destroyed");
        QVERIFY(m_x.mapState(Window(pre.wid)) != IsViewable);
        saveScreen(QStringLiteral("module-road-forced-offer.png"));
        // Its update button, then the question before the installation.
        QPushButton *pUpdate = pOffer->findChild<QPushButton *>(QStringLiteral("updateBtn"));
        QVERIFY(pUpdate);
        QTRY_VERIFY(m_x.mapState(Window(pOffer->window()->winId())) == IsViewable);
        clickOn(pUpdate);
        QTRY_VERIFY_WITH_TIMEOUT(tile()->GetAppState() == 0 && !monitor().pTabWgt
                                     && (!monitor().pProcess || monitor().pProcess != pre.pProcess),
                                 120000);
        QTRY_COMPARE(tabs()->currentIndex(), 0);
    } else if (strRoad == QLatin1String("enterprise switch")) {
        const qint64 nBefore = monitor().pProcess->processId();
        clickOn(m_pWnd->findChild<QPushButton *>(QStringLiteral("corpBtn")));
        CCorpWnd *pCorp = m_pWnd->corpWnd();
        QVERIFY(pCorp);
        auto *pList = pCorp->findChild<QListWidget *>();
        QVERIFY(pList);
        QTRY_VERIFY_WITH_TIMEOUT(pCorp->isVisible() && !pList->findItems(QString::fromUtf8(kOtherCorp),
                                                                           Qt::MatchExactly).isEmpty(),
                                 20000);
        QTRY_VERIFY(m_x.mapState(Window(pCorp->internalWinId())) == IsViewable);
        QListWidgetItem *pItem = pList->findItems(QString::fromUtf8(kOtherCorp), Qt::MatchExactly).first();
        clickOn(pList->viewport(), pList->viewport()->mapToGlobal(pList->visualItemRect(pItem).center()));
        QTRY_COMPARE_WITH_TIMEOUT(CGlobalParam::g_TokenInfo.nCompanyId, 102, 30000);
        QVERIFY(waitForPreStartedMonitor());
        QVERIFY(monitor().pProcess->processId() != nBefore);
    } else {
        QFAIL("unknown road");
    }
    openAndReopen(strRoad);
}

bool TestModuleTabRoads::findRestarted(Restarted *pRestarted, const QSize &size) const
{
    const QString strAppDir = QCoreApplication::applicationDirPath();
    const QList<qint64> pids = processesOf(strAppDir + QStringLiteral("/Velorn.exe"));
    if (pids.size() != 1)
        return false;
    Restarted found;
    found.nPid = pids.first();
    // Its main window: the one of its size that the window manager manages.
    for (Window w : m_x.managed())
        if (qint64(m_x.pid(w)) == found.nPid && m_x.mapState(w) == IsViewable && m_x.rect(w).size() == size)
            found.top = w;
    if (!found.top)
        return false;
    found.origin = m_x.rect(found.top).topLeft();
    // Its Monitor, and Monitor's window taken into the main window.
    for (qint64 nPid : processesOf(strAppDir + QStringLiteral("/module/Monitor/Monitor.exe")))
        if (parentOf(nPid) == found.nPid)
            found.nMonitorPid = nPid;
    if (!found.nMonitorPid)
        return false;
    for (Window w : m_x.tree(found.top))
        if (qint64(m_x.pid(w)) == found.nMonitorPid
            && (!found.monitor || m_x.rect(w).width() * m_x.rect(w).height()
                                      > m_x.rect(found.monitor).width() * m_x.rect(found.monitor).height()))
            found.monitor = w;
    if (!found.monitor)
        return false;
    *pRestarted = found;
    return true;
}

void TestModuleTabRoads::logOutRestartsTheProgram()
{
    const QString strRoad = QStringLiteral("log-out, the restarted program");
    // Monitor open when the user logs out; where its tile and tab lie.
    clickOn(tile());
    QTRY_VERIFY2_WITH_TIMEOUT(whyMonitorIsNotShown().isEmpty(), qPrintable(whyMonitorIsNotShown()), 60000);
    const Layout lay = layout();
    QVERIFY(!lay.monitorTab.isEmpty());
    const qint64 nBefore = monitor().pProcess->processId();
    // The restart starts the built program, from this folder.
    m_pWnd->setRestartProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/Velorn.exe"));
    // The next program's workbench without its banner, as this one's.
    QVERIFY(showNoBanner());
    // The menu's log-out entry, and yes: the program ends as it does when
    // run, its event loop (run here as main() runs it) left once the
    // session has ended and the next program is started.
    QTimer::singleShot(0, this, [this]() {
        clickOn(m_pWnd->findChild<QPushButton *>(QStringLiteral("sysBtn")));
        CSysCenWnd *pMenu = m_pWnd->findChild<CSysCenWnd *>();
        QTRY_VERIFY(pMenu && pMenu->isVisible() && m_x.mapState(Window(pMenu->internalWinId())) == IsViewable);
        clickOn(pMenu->findChild<QPushButton *>(QStringLiteral("logoutBtn")));
    });
    QTimer never;
    never.setSingleShot(true);
    connect(&never, &QTimer::timeout, qApp, []() { QCoreApplication::exit(1); });
    never.start(60000);
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(!m_pWnd->isVisible() && m_pWnd->startedProcMap().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!alive(nBefore), 10000);
    m_answerer.stop();

    // The restarted program at its login window, signed in by a scan.
    qint64 nPid = 0;
    QTRY_VERIFY_WITH_TIMEOUT((nPid = [&]() {
        const QList<qint64> pids = processesOf(QCoreApplication::applicationDirPath() + QStringLiteral("/Velorn.exe"));
        return pids.size() == 1 ? pids.first() : 0;
    }()) != 0, 30000);
    m_nRestartedPid = nPid;
    QVERIFY2(m_cloud.scanQrWhileRunning(nPid), "the restarted program's login window never listened on a QR code");
    // Its workbench, Monitor pre-started and taken into a page made ahead.
    Restarted next;
    QTRY_VERIFY_WITH_TIMEOUT(findRestarted(&next, lay.window), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(m_x.mapState(next.monitor) == IsUnviewable, 30000);
    QVERIFY(m_x.managerCaughtUp());
    QVERIFY(findRestarted(&next, lay.window));
    QVERIFY(!m_x.isManaged(next.monitor));
    const auto shown = [&]() { return whyMonitorIsNotShownIn(next.top, next.origin, lay, next.monitor); };
    const auto window = [&]() { return next.monitor; };
    const auto onTop = [&](const QRect &rect) { return m_x.isDescendant(m_x.windowAt(rect.center()), next.top); };
    const QRect rectTile = lay.tile.translated(next.origin);
    QTRY_VERIFY2_WITH_TIMEOUT(onTop(rectTile), "the restarted program's workbench is not on the screen", 20000);
    watchedClick(strRoad, rectTile.center(), rectTile, lay.strip.translated(next.origin),
                 lay.page.translated(next.origin), shown, window);
    if (QTest::currentTestFailed())
        return;
    // Its later openings, as in every other road.
    const auto workbenchInFront = [&]() {
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        return m_x.mapState(next.monitor) != IsViewable && liveTileShare(screen, lay.page.translated(next.origin)) < 0.1;
    };
    QVERIFY(pointerClickAt(lay.workbenchTab.translated(next.origin).center()));
    QTRY_VERIFY_WITH_TIMEOUT(workbenchInFront(), 20000);
    watchedClick(strRoad + QStringLiteral(", later by its tile"), rectTile.center(), rectTile,
                 lay.strip.translated(next.origin), lay.page.translated(next.origin), shown, window);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(pointerClickAt(lay.workbenchTab.translated(next.origin).center()));
    QTRY_VERIFY_WITH_TIMEOUT(workbenchInFront(), 20000);
    const QRect rectTab = lay.monitorTab.translated(next.origin);
    watchedClick(strRoad + QStringLiteral(", later by its tab"), rectTab.center(), rectTab,
                 lay.strip.translated(next.origin), lay.page.translated(next.origin), shown, window);
}

void TestModuleTabRoads::saveScreen(const QString &strName) const
{
    saveScreenArtifact(strName);
}

void TestModuleTabRoads::cleanup()
{
    if (QTest::currentTestFailed()) {
        saveScreen(QStringLiteral("module-road-failed-%1.png")
                       .arg(QLatin1String(QTest::currentDataTag() ? QTest::currentDataTag() : QTest::currentTestFunction())));
        // Both programs log into the test's log folder.
        printLogTails(qEnvironmentVariable("SCRIBO_DIR"), 40);
    }
    endProcess(m_nRestartedPid);
    m_nRestartedPid = 0;
    CloseSignedInVelorn(m_pWnd);
}

void TestModuleTabRoads::cleanupTestCase()
{
    m_answerer.stop();
}

int main(int argc, char *argv[])
{
    return RunAsTheProgram<TestModuleTabRoads>(argc, argv);
}

#include "tst_module_tab_roads.moc"
