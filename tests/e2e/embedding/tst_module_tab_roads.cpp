// Every road by which the monitoring module comes into its tab, driven as a
// user drives it (real pointer events under a window manager, the real
// Monitor, the development cloud): pre-started, its tab closed and opened
// again, its tile showing an update that is not forced, a forced update
// installed and the module opened again, a log-out and the next sign-in, an
// enterprise switch. Each road ends where the user looks: Monitor's window
// exists, lies viewable inside its tab, and the screen there shows
// Monitor's live view. On the way the first screen that shows Monitor's page
// shows its tab in the tab strip as well. The same program runs without and
// with a compositing manager (with-display --wm, --compositor).
#include "Artifacts.h"
#include "CAppItemWnd.h"
#include "CCorpWnd.h"
#include "CGlobalParam.h"
#include "CModalTipWnd.h"
#include "CNewVersionWnd.h"
#include "CSysCenWnd.h"
#include "Compositor.h"
#include "DevCloud.h"
#include "GlobalApplication.h"
#include "LogTails.h"
#include "ModulePage.h"
#include "SignedInVelorn.h"
#include "Velorn.h"
#include "WorkbenchTile.h"
#include "XWindows.h"
#include "Xdotool.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QListWidget>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTextCodec>
#include <QThread>
#include <QTimer>
#include <QtTest>

// After Qt's headers: Xlib's macros clash with names Qt uses.
#include "MonitorOnScreen.h"

#include <csignal>
#include <sys/types.h>

namespace {

const int kMonitor = 1;
const char *const kOtherCorp = "晨光连锁超市";

QPoint centreOf(QWidget *pWidget)
{
    return pWidget->mapToGlobal(pWidget->rect().center());
}

QRect globalRect(QWidget *pWidget)
{
    return pWidget ? QRect(pWidget->mapToGlobal(QPoint(0, 0)), pWidget->size()) : QRect();
}

// A click where the pointer is moved first, as a user clicks; this process
// handles its events meanwhile (a question it opens is answered by the
// test's answerer).
bool clickAt(const QPoint &at)
{
    return xdotoolHandlingEvents({"mousemove", QString::number(at.x()), QString::number(at.y()), "click",
                                  "1"});
}

// That part of the screen as the X server shows it, on a connection of its
// own (a thread may grab while the program's thread is busy).
QImage grabScreen(Display *pDisplay, const QRect &rect)
{
    XImage *pImage = XGetImage(pDisplay, DefaultRootWindow(pDisplay), rect.x(), rect.y(), unsigned(rect.width()),
                               unsigned(rect.height()), AllPlanes, ZPixmap);
    if (!pImage)
        return QImage();
    QImage image(rect.size(), QImage::Format_RGB32);
    const bool bPlain = pImage->bits_per_pixel == 32 && pImage->byte_order == LSBFirst;
    for (int y = 0; y < rect.height(); ++y) {
        auto *pLine = reinterpret_cast<QRgb *>(image.scanLine(y));
        if (bPlain) {
            const auto *pFrom = reinterpret_cast<const quint32 *>(pImage->data + y * pImage->bytes_per_line);
            for (int x = 0; x < rect.width(); ++x)
                pLine[x] = pFrom[x] | 0xff000000u;
        } else {
            for (int x = 0; x < rect.width(); ++x)
                pLine[x] = QRgb(XGetPixel(pImage, x, y)) | 0xff000000u;
        }
    }
    XDestroyImage(pImage);
    return image;
}

// The share of points of two images of one size that differ visibly.
double differingShare(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.isNull())
        return 1;
    int nDiffer = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            if (qAbs(qRed(p) - qRed(q)) > 8 || qAbs(qGreen(p) - qGreen(q)) > 8 || qAbs(qBlue(p) - qBlue(q)) > 8)
                ++nDiffer;
        }
    }
    return double(nDiffer) / (a.width() * a.height());
}

// Grabs the tab strip and the top of the page again and again, as a viewer
// sees the screen, until a grab shows Monitor's page: that grab is kept. The
// strip is watched a second longer, each change of it kept with its time,
// for the figure of how far the strip came after the page (or before).
class ScreenWatch : public QThread
{
public:
    ScreenWatch(const QRect &rectStrip, const QRect &rectPageTop)
        : m_rectAll(rectStrip.united(rectPageTop)),
          m_rectStrip(rectStrip.translated(-m_rectAll.topLeft())),
          m_rectPageTop(rectPageTop.translated(-m_rectAll.topLeft()))
    {
    }
    ~ScreenWatch() override
    {
        m_stop.storeRelaxed(1);
        wait();
    }

    // The first grab that showed Monitor's page, cut to the tab strip (null
    // when none did before the watch ended).
    QImage stripWithPage() const { return m_stripWithPage; }
    // Milliseconds from that grab to the first of the strips that showed
    // stripNow from then on (negative: the strip came first); 0 when none.
    qint64 stripAfterPageMs(const QImage &stripNow) const
    {
        qint64 nSince = 0;
        for (int i = m_strips.size() - 1; i >= 0 && differingShare(m_strips.at(i).second, stripNow) <= 0.01; --i)
            nSince = m_strips.at(i).first;
        return nSince - m_nPageMs;
    }

protected:
    void run() override
    {
        Display *pDisplay = XOpenDisplay(nullptr);
        if (!pDisplay)
            return;
        // Monitor's header lies above its tiles: what lies below it counts.
        const QRect rectTiles = m_rectPageTop.adjusted(0, m_rectPageTop.height() / 3, 0, 0);
        QElapsedTimer clock;
        clock.start();
        while (!m_stop.loadRelaxed() && clock.elapsed() < 60000
               && (m_stripWithPage.isNull() || clock.elapsed() < m_nPageMs + 1000)) {
            const QImage grab = grabScreen(pDisplay, m_rectAll);
            const QImage strip = grab.copy(m_rectStrip);
            if (m_strips.isEmpty() || strip != m_strips.last().second)
                m_strips.append(qMakePair(clock.elapsed(), strip));
            if (m_stripWithPage.isNull() && liveTileShare(grab, rectTiles) > 0.5) {
                m_stripWithPage = strip;
                m_nPageMs = clock.elapsed();
            }
        }
        XCloseDisplay(pDisplay);
    }

private:
    const QRect m_rectAll;
    const QRect m_rectStrip;
    const QRect m_rectPageTop;
    QAtomicInt m_stop{0};
    QImage m_stripWithPage;
    qint64 m_nPageMs = 0;
    QList<QPair<qint64, QImage>> m_strips;
};

// A log-out ends the program: it asks its application object to leave the
// event loop (a queued call). Here the next sign-in follows in the same
// process, as in the restarted program: that call is left out while the
// session ends.
class KeepRunning : public QObject
{
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        return watched == QCoreApplication::instance() && event->type() == QEvent::MetaCall;
    }
};

} // namespace

class TestModuleTabRoads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void monitorComesIntoItsTab_data();
    void monitorComesIntoItsTab();
    void cleanup();
    void cleanupTestCase();

private:
    QTabWidget *tabs() const { return m_pWnd->findChild<QTabWidget *>(QStringLiteral("appTabWidget")); }
    CAppItemWnd *tile() const { return WorkbenchTile(m_pWnd, kMonitor); }
    processInfo monitor() const { return m_pWnd->startedProcMap().value(kMonitor); }
    // Whether the screen shows the widget's window at that point, where the
    // program thinks it lies (a window manager may still be placing a new
    // top-level window).
    bool showsAt(QWidget *pWidget, const QPoint &at) const;
    // A click on the widget (at a point of it, its centre unless given) once
    // the screen shows it there.
    void clickOn(QWidget *pWidget, const QPoint &at = QPoint());
    // The tab strip across the whole width of the tabs, however many there are.
    QRect stripRect() const
    {
        const QRect rectBar = globalRect(tabs()->tabBar());
        return QRect(globalRect(tabs()).left(), rectBar.top(), tabs()->width(), rectBar.height());
    }
    bool showNoBanner();
    // Why the screen does not show Monitor in its tab; empty when it does:
    // its window exists, lies inside its page's container, viewable, filling
    // the page, never the window manager's, and the screen there shows its
    // live view.
    QString whyMonitorIsNotShown() const;
    // Monitor pre-started (its window reported and taken into a page made
    // ahead), no tab of it open, the workbench in front.
    bool waitForPreStartedMonitor();
    // Back at the workbench without a tab of Monitor's: its tab's close button.
    void closeMonitorTab();
    void refreshWorkbench();
    void offerUpdate(const QString &strVer, bool bForce);
    // The last click of a road (on the tile): watches the screen meanwhile.
    void openByTileAndCheck(const QString &strRoad);
    void startAnswerer();
    void saveScreen(const QString &strName) const;
    void writeMonitorSettings() const;

    DevCloud m_cloud;
    XWindows m_x;
    Velorn *m_pWnd = nullptr;
    QTimer m_answerer;
    QList<QPointer<QWidget>> m_answered;
};

void TestModuleTabRoads::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("VELORN_TEST_WM"), "runs under a window manager (with-display --wm)");
    QVERIFY(m_x.isOpen());
    const bool bCompositor = qEnvironmentVariableIntValue("VELORN_TEST_COMPOSITOR") == 1;
    QTRY_COMPARE_WITH_TIMEOUT(IsCompositingManagerRunning(), bCompositor, 10000);

    // Installed: Monitor 1.0.0 (its files copied into this folder by the
    // build, so that an installation replaces this folder's files only).
    const QString strAppDir = QCoreApplication::applicationDirPath();
    QVERIFY(QFileInfo(strAppDir + QStringLiteral("/module/Monitor/Monitor.exe")).isExecutable());
    QDir(strAppDir + QStringLiteral("/UpDownload")).removeRecursively();
    QVERIFY(QDir().mkpath(strAppDir + QStringLiteral("/dependConfig")));
    QFile ver(strAppDir + QStringLiteral("/dependConfig/Version.xml"));
    QVERIFY(ver.open(QIODevice::WriteOnly));
    ver.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<versions>\n    <velorn ver=\"1.0.0\"/>\n"
              "    <appver app_id=\"1\" ver=\"1.0.0\"/>\n    <appver app_id=\"1003\" ver=\"1.0.0\"/>\n"
              "    <appver app_id=\"1008\" ver=\"1.0.0\"/>\n</versions>\n");
    ver.close();
    writeMonitorSettings();
    // What a log-out restarts: a program of this folder that ends at once.
    QFile probe(strAppDir + QStringLiteral("/restart-probe"));
    QVERIFY(probe.open(QIODevice::WriteOnly));
    probe.write("#!/bin/sh\nexit 0\n");
    probe.close();
    QVERIFY(probe.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
    QVERIFY(UseCloudConfig(m_cloud));
    startAnswerer();
    QVERIFY(showNoBanner());
    QVERIFY((m_pWnd = OpenSignedInVelorn(m_cloud)));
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
    // The novice guide acknowledged: Monitor shows its live view at once.
    const QString strDir = QCoreApplication::applicationDirPath() + QStringLiteral("/module/Monitor/CSC/default");
    QDir().mkpath(strDir);
    QFile cfg(strDir + QStringLiteral("/global_cfg.cfg"));
    if (cfg.open(QIODevice::WriteOnly))
        cfg.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Configure>\n"
                  "    <greenhand_guid>0</greenhand_guid>\n</Configure>\n");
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

bool TestModuleTabRoads::showsAt(QWidget *pWidget, const QPoint &at) const
{
    QWidget *pTop = pWidget ? pWidget->window() : nullptr;
    if (!pTop || !pTop->isVisible() || !pTop->internalWinId())
        return false;
    const Window top = Window(pTop->internalWinId());
    return m_x.rect(top) == globalRect(pTop) && m_x.isDescendant(m_x.windowAt(at), top);
}

void TestModuleTabRoads::clickOn(QWidget *pWidget, const QPoint &at)
{
    QVERIFY(pWidget);
    const QPoint point = at.isNull() ? centreOf(pWidget) : at;
    QTRY_VERIFY2_WITH_TIMEOUT(showsAt(pWidget, point),
                              qPrintable(QStringLiteral("%1 is not on the screen at %2,%3")
                                             .arg(pWidget->objectName())
                                             .arg(point.x())
                                             .arg(point.y())),
                              20000);
    QVERIFY(clickAt(point));
}

QString TestModuleTabRoads::whyMonitorIsNotShown() const
{
    return whyMonitorIsNotInItsTab(m_x, tabs(), monitor().wid, monitor().pTabWgt);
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

void TestModuleTabRoads::openByTileAndCheck(const QString &strRoad)
{
    QVERIFY(tile());
    QCOMPARE(tabs()->currentIndex(), 0);
    QWidget *pWorkbench = tabs()->widget(0);
    const QRect rectPage = globalRect(pWorkbench);
    ScreenWatch watch(stripRect(), QRect(rectPage.topLeft(), QSize(rectPage.width(), 150)));
    watch.start();
    clickOn(tile());
    QTRY_VERIFY2_WITH_TIMEOUT(whyMonitorIsNotShown().isEmpty(), qPrintable(whyMonitorIsNotShown()), 60000);
    // Still so once the window manager has done what it was going to do.
    QVERIFY(m_x.managerCaughtUp());
    QVERIFY2(whyMonitorIsNotShown().isEmpty(), qPrintable(whyMonitorIsNotShown()));
    saveScreen(QStringLiteral("module-road-%1.png").arg(QString(strRoad).replace(QLatin1Char(' '), QLatin1Char('-'))));

    // The first screen that showed Monitor's page showed its tab, in front,
    // as the strip shows it now.
    watch.wait();
    QVERIFY2(!watch.stripWithPage().isNull(), "no grab showed Monitor's page");
    Display *pDisplay = XOpenDisplay(nullptr);
    QVERIFY(pDisplay);
    const QImage stripNow = grabScreen(pDisplay, stripRect());
    XCloseDisplay(pDisplay);
    const double dDiffer = differingShare(watch.stripWithPage(), stripNow);
    qInfo("%s: the tab strip showed Monitor's tab %lld ms after the first screen with Monitor's page",
          qPrintable(strRoad), watch.stripAfterPageMs(stripNow));
    if (dDiffer > 0.01) {
        const QString strDir = qEnvironmentVariable("VELORN_ARTIFACT_DIR", QDir::tempPath());
        watch.stripWithPage().save(strDir + QStringLiteral("/module-road-strip-with-page.png"));
        stripNow.save(strDir + QStringLiteral("/module-road-strip-now.png"));
    }
    QVERIFY2(dDiffer <= 0.01, qPrintable(QStringLiteral("with Monitor's page on the screen the tab strip differed "
                                                        "on %1% of its points from the strip with Monitor's tab")
                                             .arg(dDiffer * 100, 0, 'f', 1)));
}

void TestModuleTabRoads::monitorComesIntoItsTab_data()
{
    QTest::addColumn<QString>("strRoad");
    // In this order: each road starts where the one before left the session.
    for (const char *pszRoad : {"pre-started", "tab closed and reopened", "tile with an update not forced",
                                "forced update installed, then opened", "log-out and sign-in", "enterprise switch"})
        QTest::newRow(pszRoad) << QString::fromLatin1(pszRoad);
}

void TestModuleTabRoads::monitorComesIntoItsTab()
{
    QFETCH(QString, strRoad);
    QVERIFY2(m_pWnd, "no signed-in main window left by the road before");
    m_answered.clear();
    closeMonitorTab();
    if (strRoad == QLatin1String("pre-started")) {
        QVERIFY(waitForPreStartedMonitor());
        // Hidden until it is opened, and never the window manager's.
        QVERIFY(m_x.mapState(Window(monitor().wid)) != IsViewable);
        QVERIFY(!m_x.isManaged(Window(monitor().wid)));
    } else if (strRoad == QLatin1String("tab closed and reopened")) {
        QVERIFY(waitForPreStartedMonitor());
        clickOn(tile());
        QTRY_VERIFY2_WITH_TIMEOUT(whyMonitorIsNotShown().isEmpty(), qPrintable(whyMonitorIsNotShown()), 60000);
        const qint64 nBefore = monitor().pProcess->processId();
        closeMonitorTab();
        // Ended, and pre-started anew for the next opening.
        QVERIFY(waitForPreStartedMonitor());
        QVERIFY(monitor().pProcess->processId() != nBefore);
    } else if (strRoad == QLatin1String("tile with an update not forced")) {
        QVERIFY(waitForPreStartedMonitor());
        offerUpdate(QStringLiteral("1.0.1"), false);
    } else if (strRoad == QLatin1String("forced update installed, then opened")) {
        QVERIFY(waitForPreStartedMonitor());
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
    } else if (strRoad == QLatin1String("log-out and sign-in")) {
        QVERIFY(waitForPreStartedMonitor());
        const qint64 nBefore = monitor().pProcess->processId();
        m_pWnd->setRestartProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/restart-probe"));
        KeepRunning keep;
        qApp->installEventFilter(&keep);
        // The menu's log-out entry, and yes.
        clickOn(m_pWnd->findChild<QPushButton *>(QStringLiteral("sysBtn")));
        CSysCenWnd *pMenu = m_pWnd->findChild<CSysCenWnd *>();
        QTRY_VERIFY(pMenu && pMenu->isVisible() && m_x.mapState(Window(pMenu->internalWinId())) == IsViewable);
        clickOn(pMenu->findChild<QPushButton *>(QStringLiteral("logoutBtn")));
        QTRY_VERIFY_WITH_TIMEOUT(!m_pWnd->isVisible() && m_pWnd->startedProcMap().isEmpty(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(nBefore), 0) != 0, 10000);
        // The next start of the program: signed in anew.
        delete m_pWnd;
        m_pWnd = nullptr;
        QCoreApplication::sendPostedEvents(qApp, QEvent::MetaCall);
        qApp->removeEventFilter(&keep);
        QVERIFY(showNoBanner());
        QVERIFY((m_pWnd = OpenSignedInVelorn(m_cloud)));
        QVERIFY(waitForPreStartedMonitor());
    } else if (strRoad == QLatin1String("enterprise switch")) {
        QVERIFY(waitForPreStartedMonitor());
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
    openByTileAndCheck(strRoad);
}

void TestModuleTabRoads::saveScreen(const QString &strName) const
{
    saveScreenArtifact(strName);
}

void TestModuleTabRoads::cleanup()
{
    if (QTest::currentTestFailed()) {
        saveScreen(QStringLiteral("module-road-failed-%1.png").arg(QLatin1String(QTest::currentDataTag())));
        // Both programs log into the test's log folder.
        printLogTails(qEnvironmentVariable("SCRIBO_DIR"), 40);
    }
}

void TestModuleTabRoads::cleanupTestCase()
{
    m_answerer.stop();
    if (m_pWnd) {
        m_pWnd->CloseAllOpenProcess(1);
        delete m_pWnd;
        m_pWnd = nullptr;
    }
}

int main(int argc, char *argv[])
{
    // As the program starts (its window layer, started with the application
    // object, keeps Qt's idea of the main window's place in step with the
    // window manager's frame).
    QCoreApplication::setAttribute(Qt::AA_UseOpenGLES, true);
    GlobalApplication app(argc, argv);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    // A log-out hides the main window and closes its menu, and the program
    // leaves its event loop when no window is left; here the test goes on
    // with the next sign-in, as the restarted program would.
    QApplication::setQuitOnLastWindowClosed(false);
    TestModuleTabRoads test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_module_tab_roads.moc"
