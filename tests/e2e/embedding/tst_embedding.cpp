// The signed-in main window with the real monitoring module under a window
// manager, as on every desktop, driven by real pointer events: the hidden
// pre-started Monitor opens inside its tab, stays inside it through tab
// switches, maximise and restore, and after a fresh start; the title bar,
// the tabs and the window buttons take their clicks; the novice guide is
// drawn over Monitor's window, whole, at every size, and under every other
// window (the main window's pop-ups and dialogs, other programs); the
// backdrop is never framed, focused or clicked, stays directly under the main
// window and goes with its frame. The same program runs without and with a
// compositing manager (with-display --wm, --compositor).
#include "Artifacts.h"
#include "AsTheProgram.h"
#include "CAppItemWnd.h"
#include "CBgShadowWnd.h"
#include "CBigBannerWnd.h"
#include "CCorpWnd.h"
#include "CGlobalParam.h"
#include "CModalTipWnd.h"
#include "Compositor.h"
#include "DevCloud.h"
#include "LogTails.h"
#include "ModulePage.h"
#include "ProgramFolder.h"
#include "SignedInVelorn.h"
#include "UpCtrlWnd.h"
#include "Velorn.h"
#include "XWindows.h"
#include "Xdotool.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

namespace {

const int kMonitor = 1;

bool clickAt(const QPoint &at, int nClicks = 1)
{
    // One xdotool run: the X server moves the pointer before it presses the button.
    return xdotoolHandlingEvents({"mousemove", QString::number(at.x()), QString::number(at.y()), "click",
                                  "--repeat", QString::number(nClicks), "--delay", "80", "1"});
}

QString text(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QPoint centreOf(QWidget *pWidget)
{
    return pWidget->mapToGlobal(pWidget->rect().center());
}

} // namespace

class TestEmbedding : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void backdropStaysUnderTheMainWindow();
    void preStartedMonitorOpensInsideItsTab();
    void monitorStaysInsideThroughTabsAndSizes();
    void freshlyStartedMonitorOpensInsideItsTab();
    void cleanup();
    void cleanupTestCase();

private:
    QTabWidget *tabs() const { return m_pWnd->findChild<QTabWidget *>(QStringLiteral("appTabWidget")); }
    CAppItemWnd *tile(int nAppId) const;
    QWidget *monitorPage() const { return m_pWnd->startedProcMap().value(kMonitor).pTabWgt; }
    Window monitorWindow() const { return Window(m_pWnd->startedProcMap().value(kMonitor).wid); }
    // The window container inside Monitor's tab page.
    QWidget *container() const;
    QRect pageRect() const;
    // Why Monitor's window is not where it belongs, empty when it is: a
    // descendant of its page's container, viewable, filling the page, never
    // taken over by the window manager.
    QString whereMonitorIsWrong() const;
    QString whyBackdropIsWrong() const;
    // Points of the main window outside the page: the title bar, the tab
    // strip, the window buttons.
    QList<QPoint> chromePoints() const;
    // What share of Monitor's window shows the novice guide on the screen:
    // the picture at its own size from the window's top-left corner, the
    // picture's ground colour beyond it. Points inside exclude do not count.
    double guideShare(const QRect &exclude = QRect()) const;
    // Whether the screen shows the guide (nearly) whole over Monitor's window.
    QString whyGuideIsNotShown() const;
    // Why the guide on the screen guided (Monitor's window at rectMonitor)
    // does not dim the page of plain (the same page without the guide) by
    // its picture's ground, once and alike inside the picture and beyond it.
    QString whyDimmingIsUneven(const QImage &guided, const QImage &plain, const QRect &rectMonitor) const;
    // The managed window of another program, shown over the page.
    Window showOtherProgram(QProcess &other, const QRect &rect);
    void closeBanner();
    void saveScreen(const QString &strName);

    DevCloud m_cloud;
    XWindows m_x;
    QImage m_guide;
    QVector<QPoint> m_guideDrawn;
    QString m_strMonitorCfg;
    Velorn *m_pWnd = nullptr;
    bool m_bCompositor = false;
};

CAppItemWnd *TestEmbedding::tile(int nAppId) const
{
    for (CAppItemWnd *pTile : m_pWnd->appItemWnds())
        if (pTile->GetAppInfo().appId == nAppId)
            return pTile;
    return nullptr;
}

QWidget *TestEmbedding::container() const
{
    return moduleContainerIn(monitorPage());
}

QRect TestEmbedding::pageRect() const
{
    QWidget *pPage = monitorPage();
    return pPage ? QRect(pPage->mapToGlobal(QPoint(0, 0)), pPage->size()) : QRect();
}

QString TestEmbedding::whereMonitorIsWrong() const
{
    const Window monitor = monitorWindow();
    QWidget *pContainer = container();
    if (!monitor || !pContainer)
        return QStringLiteral("no window or no container");
    if (!pContainer->internalWinId() || !m_x.isDescendant(monitor, Window(pContainer->internalWinId())))
        return QStringLiteral("Monitor's window is not inside its page's container (its parent: 0x%1)")
            .arg(m_x.parent(monitor), 0, 16);
    if (m_x.isManaged(monitor))
        return QStringLiteral("the window manager took Monitor's window over");
    if (m_x.mapState(monitor) != IsViewable)
        return QStringLiteral("Monitor's window is not viewable (map state %1)").arg(m_x.mapState(monitor));
    if (m_x.rect(monitor) != pageRect())
        return QStringLiteral("Monitor's window lies at %1, its page at %2")
            .arg(text(m_x.rect(monitor)), text(pageRect()));
    return QString();
}

QString TestEmbedding::whyBackdropIsWrong() const
{
    auto *pBackdrop = m_pWnd->findChild<CBgShadowWnd *>();
    if (!pBackdrop)
        return QStringLiteral("no backdrop");
    const Window backdrop = Window(pBackdrop->internalWinId());
    // Without a compositing manager it would paint black: it never shows.
    if (!m_bCompositor)
        return backdrop && m_x.mapState(backdrop) == IsViewable ? QStringLiteral("backdrop shown") : QString();
    if (!backdrop || m_x.mapState(backdrop) != IsViewable)
        return QStringLiteral("backdrop not shown");
    if (m_x.parent(backdrop) != m_x.root() || m_x.isManaged(backdrop))
        return QStringLiteral("the window manager took the backdrop over (parent 0x%1)")
            .arg(m_x.parent(backdrop), 0, 16);
    const Window frame = m_x.topLevelOf(Window(m_pWnd->winId()));
    const QList<Window> stack = m_x.children(m_x.root());
    const int nFrame = stack.indexOf(frame);
    if (nFrame < 1 || stack.at(nFrame - 1) != backdrop)
        return QStringLiteral("backdrop at %1 of the stack, main window at %2")
            .arg(stack.indexOf(backdrop)).arg(nFrame);
    const QRect rectMain(m_pWnd->mapToGlobal(QPoint(0, 0)), m_pWnd->size());
    if (m_x.rect(backdrop) != rectMain.adjusted(-10, -10, 10, 10))
        return QStringLiteral("backdrop at %1 around a main window at %2")
            .arg(text(m_x.rect(backdrop)), text(rectMain));
    if (m_x.focus() == backdrop)
        return QStringLiteral("the backdrop has the focus");
    return QString();
}

QList<QPoint> TestEmbedding::chromePoints() const
{
    QList<QPoint> points;
    auto *pTitle = m_pWnd->findChild<QWidget *>(QStringLiteral("titleFrame"));
    points << pTitle->mapToGlobal(QPoint(200, pTitle->height() / 2)) << pTitle->mapToGlobal(QPoint(2, 2));
    for (const char *pszButton : {"minbtn", "maxbtn", "closebtn"})
        points << centreOf(m_pWnd->findChild<QWidget *>(QLatin1String(pszButton)));
    QTabBar *pBar = tabs()->tabBar();
    for (int i = 0; i < pBar->count(); ++i)
        points << pBar->mapToGlobal(pBar->tabRect(i).center());
    return points;
}

double TestEmbedding::guideShare(const QRect &exclude) const
{
    const QRect rectMonitor = m_x.rect(monitorWindow());
    if (m_guide.isNull() || rectMonitor.isEmpty())
        return 0;
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const QColor ground = m_guide.pixelColor(m_guide.width() - 1, m_guide.height() - 1);
    const double dAlpha = ground.alphaF();
    // A channel of the ground blended over anything lies between these.
    const auto blended = [dAlpha](int nGot, int nGround) {
        return nGot >= int(nGround * dAlpha) - 3 && nGot <= int(nGround * dAlpha + 255 * (1 - dAlpha)) + 3;
    };
    int nPoints = 0;
    int nShown = 0;
    // The picture's own drawing (its texts and marks) is opaque; elsewhere
    // it lets Monitor's window show through.
    for (const QPoint &pt : m_guideDrawn) {
        const QPoint at = rectMonitor.topLeft() + pt;
        if (exclude.contains(at) || !rectMonitor.contains(at) || !screen.rect().contains(at))
            continue;
        const QColor wanted = m_guide.pixelColor(pt);
        const QColor got = screen.pixelColor(at);
        ++nPoints;
        if (qAbs(got.red() - wanted.red()) <= 8 && qAbs(got.green() - wanted.green()) <= 8
            && qAbs(got.blue() - wanted.blue()) <= 8)
            ++nShown;
    }
    // Beyond the picture its ground covers the window.
    for (int y = 3; y < rectMonitor.height(); y += 11) {
        for (int x = 3; x < rectMonitor.width(); x += 11) {
            const QPoint at = rectMonitor.topLeft() + QPoint(x, y);
            if (m_guide.rect().contains(x, y) || exclude.contains(at) || !screen.rect().contains(at))
                continue;
            const QColor got = screen.pixelColor(at);
            ++nPoints;
            if (blended(got.red(), ground.red()) && blended(got.green(), ground.green())
                && blended(got.blue(), ground.blue()))
                ++nShown;
        }
    }
    return nPoints ? double(nShown) / nPoints : 0;
}

QString TestEmbedding::whyGuideIsNotShown() const
{
    const double dShare = guideShare();
    if (dShare < 0.98)
        return QStringLiteral("the guide shows on %1% of Monitor's window at %2")
            .arg(int(dShare * 100))
            .arg(text(m_x.rect(monitorWindow())));
    // It takes the pointer all over the window: under the pointer lies a
    // window as large as Monitor's, not Monitor's window or a page inside it.
    const Window monitor = monitorWindow();
    const QRect rectMonitor = m_x.rect(monitor);
    for (const QPoint &at : {rectMonitor.bottomRight() - QPoint(5, 5), rectMonitor.topLeft() + QPoint(900, 500)}) {
        const Window under = m_x.windowAt(at);
        Window w = under;
        while (w && w != m_x.root() && m_x.rect(w) != rectMonitor)
            w = m_x.parent(w);
        if (!w || w == m_x.root() || w == monitor)
            return QStringLiteral("at %1,%2 the pointer is over 0x%3, not over the guide")
                .arg(at.x())
                .arg(at.y())
                .arg(under, 0, 16);
    }
    return QString();
}

QString TestEmbedding::whyDimmingIsUneven(const QImage &guided, const QImage &plain, const QRect &rectMonitor) const
{
    const QColor ground = m_guide.pixelColor(m_guide.width() - 1, m_guide.height() - 1);
    const double dAlpha = ground.alphaF();
    const auto dimmed = [&](const QColor &page) {
        return QColor(qRound(ground.red() * dAlpha + page.red() * (1 - dAlpha)),
                      qRound(ground.green() * dAlpha + page.green() * (1 - dAlpha)),
                      qRound(ground.blue() * dAlpha + page.blue() * (1 - dAlpha)));
    };
    // Inside the picture (where it is its ground) and beyond it.
    int nPoints[2] = {0, 0};
    int nEven[2] = {0, 0};
    QString strFirstMiss[2];
    for (int y = 1; y < rectMonitor.height(); y += 4) {
        for (int x = 1; x < rectMonitor.width(); x += 4) {
            const QPoint at = rectMonitor.topLeft() + QPoint(x, y);
            const bool bInside = m_guide.rect().contains(x, y);
            if (bInside && m_guide.pixelColor(x, y) != ground)
                continue;
            if (!guided.rect().contains(at) || !plain.rect().contains(at))
                continue;
            const QColor want = dimmed(plain.pixelColor(at));
            // Only where dimming twice would show: over the page's lighter parts.
            const QColor twice = dimmed(want);
            if (qMax(qAbs(want.red() - twice.red()), qMax(qAbs(want.green() - twice.green()), qAbs(want.blue() - twice.blue())))
                < 12)
                continue;
            const QColor got = guided.pixelColor(at);
            ++nPoints[bInside];
            if (qAbs(got.red() - want.red()) <= 4 && qAbs(got.green() - want.green()) <= 4
                && qAbs(got.blue() - want.blue()) <= 4) {
                ++nEven[bInside];
            } else if (strFirstMiss[bInside].isEmpty()) {
                strFirstMiss[bInside] = QStringLiteral("at %1,%2 the page (%3) reads (%4), dimmed once it reads (%5)")
                                            .arg(x)
                                            .arg(y)
                                            .arg(QStringLiteral("%1,%2,%3").arg(plain.pixelColor(at).red())
                                                     .arg(plain.pixelColor(at).green()).arg(plain.pixelColor(at).blue()))
                                            .arg(QStringLiteral("%1,%2,%3").arg(got.red()).arg(got.green()).arg(got.blue()))
                                            .arg(QStringLiteral("%1,%2,%3").arg(want.red()).arg(want.green()).arg(want.blue()));
            }
        }
    }
    const char *const pszWhere[2] = {"beyond the picture", "inside the picture"};
    for (int i : {1, 0}) {
        if (nPoints[i] < 20)
            return QStringLiteral("%1 points %2 of Monitor's window at %3").arg(nPoints[i]).arg(QLatin1String(pszWhere[i]), text(rectMonitor));
        if (nEven[i] < nPoints[i] * 97 / 100)
            return QStringLiteral("%1: %2 of %3 points dimmed once; %4")
                .arg(QLatin1String(pszWhere[i]))
                .arg(nEven[i])
                .arg(nPoints[i])
                .arg(strFirstMiss[i]);
    }
    return QString();
}

Window TestEmbedding::showOtherProgram(QProcess &other, const QRect &rect)
{
    other.start(QStringLiteral("xmessage"),
                {QStringLiteral("-geometry"),
                 QStringLiteral("%1x%2+%3+%4").arg(rect.width()).arg(rect.height()).arg(rect.x()).arg(rect.y()),
                 QStringLiteral("another program")});
    if (!other.waitForStarted(5000))
        return 0;
    Window otherWindow = 0;
    const bool bShown = QTest::qWaitFor([&]() {
        for (Window w : m_x.managed())
            if (m_x.pid(w) == 0 && m_x.name(w) == "xmessage")
                otherWindow = w;
        return otherWindow && m_x.mapState(otherWindow) == IsViewable;
    }, 10000);
    return bShown ? otherWindow : 0;
}

void TestEmbedding::closeBanner()
{
    // By its close button, with the pointer, as the first click a user makes.
    CBigBannerWnd *pBanner = m_pWnd->bigBannerWnd();
    if (!pBanner || !pBanner->isVisible())
        return;
    QPushButton *pClose = nullptr;
    for (QPushButton *pButton : pBanner->findChildren<QPushButton *>())
        if (pButton->objectName() != QLatin1String("bannerBtn"))
            pClose = pButton;
    QVERIFY(pClose);
    // Once its window (the banner lies inside the main window) is on the
    // screen where the program thinks it is, and the window manager is done.
    const Window top = Window(pClose->window()->winId());
    QTRY_VERIFY2_WITH_TIMEOUT(m_x.isDescendant(m_x.windowAt(centreOf(pClose)), top),
                              qPrintable(QStringLiteral("under the close button at %1 lies 0x%2, not in 0x%3")
                                             .arg(text(QRect(centreOf(pClose), QSize(1, 1))))
                                             .arg(m_x.windowAt(centreOf(pClose)), 0, 16)
                                             .arg(top, 0, 16)),
                              10000);
    QVERIFY(m_x.managerCaughtUp());
    QVERIFY(clickAt(centreOf(pClose)));
    QTRY_VERIFY2(!m_pWnd->bigBannerWnd(), "the banner's close button did not take the click");
}

void TestEmbedding::saveScreen(const QString &strName)
{
    saveScreenArtifact(strName);
}

void TestEmbedding::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("VELORN_TEST_WM"), "runs under a window manager (with-display --wm)");
    QVERIFY(m_x.isOpen());
    m_bCompositor = qEnvironmentVariableIntValue("VELORN_TEST_COMPOSITOR") == 1;
    QTRY_COMPARE_WITH_TIMEOUT(IsCompositingManagerRunning(), m_bCompositor, 10000);

    // Monitor from a folder of this test's own, so that its settings (the
    // novice guide not yet acknowledged) are this test's.
    const QString strAppDir = QCoreApplication::applicationDirPath();
    const QString strMonitorDir = strAppDir + QStringLiteral("/module/Monitor");
    QDir(strMonitorDir).removeRecursively();
    QVERIFY(programfolder::mirror(programfolder::dist() + QStringLiteral("/module/Monitor"), strMonitorDir,
                                  {QStringLiteral("CSC")}));
    QVERIFY(QDir().mkpath(strMonitorDir + QStringLiteral("/CSC/default")));
    m_strMonitorCfg = strMonitorDir + QStringLiteral("/CSC/default/global_cfg.cfg");
    QVERIFY(m_guide.load(QStringLiteral(GUIDE_PICTURE)));
    m_guide = m_guide.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < m_guide.height(); ++y)
        for (int x = 0; x < m_guide.width(); ++x)
            if (m_guide.pixelColor(x, y).alpha() == 255)
                m_guideDrawn.append(QPoint(x, y));
    QFile cfg(m_strMonitorCfg);
    QVERIFY(cfg.open(QIODevice::WriteOnly));
    cfg.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Configure>\n"
              "    <greenhand_guid>1</greenhand_guid>\n</Configure>\n");
    cfg.close();

    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
    QVERIFY(UseCloudConfig(m_cloud));
    QVERIFY((m_pWnd = OpenSignedInVelorn(m_cloud)));
    // Monitor is started hidden as soon as the rights are known, and reports
    // its window.
    QTRY_VERIFY_WITH_TIMEOUT(tile(kMonitor), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->startedProcMap().value(kMonitor).wid > 0, 30000);
    QVERIFY(!monitorPage());
    // Where the program thinks its window is, is where it is.
    const Window main = Window(m_pWnd->winId());
    QTRY_VERIFY2(QRect(m_pWnd->mapToGlobal(QPoint(0, 0)), m_pWnd->size()) == m_x.rect(main),
                 qPrintable(QStringLiteral("Qt: %1, X: %2")
                                .arg(text(QRect(m_pWnd->mapToGlobal(QPoint(0, 0)), m_pWnd->size())),
                                     text(m_x.rect(main)))));
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->bigBannerWnd() && m_pWnd->bigBannerWnd()->isVisible(), 10000);
    closeBanner();
}

void TestEmbedding::backdropStaysUnderTheMainWindow()
{
    // Right after sign-in.
    QTRY_VERIFY2_WITH_TIMEOUT(whyBackdropIsWrong().isEmpty(), qPrintable(whyBackdropIsWrong()), 10000);

    // The pointer over the main window is over the main window, also along
    // its edges where the backdrop lies under it.
    const QRect rectMain(m_pWnd->mapToGlobal(QPoint(0, 0)), m_pWnd->size());
    const Window main = Window(m_pWnd->winId());
    for (const QPoint &at : {rectMain.topLeft() + QPoint(3, 3), rectMain.center(),
                             rectMain.bottomRight() - QPoint(3, 3), QPoint(rectMain.center().x(), rectMain.top() + 20)})
        QVERIFY2(m_x.isDescendant(m_x.windowAt(at), main),
                 qPrintable(QStringLiteral("at %1,%2 lies 0x%3").arg(at.x()).arg(at.y()).arg(m_x.windowAt(at), 0, 16)));

    // A click on the window and the activation that follows.
    QVERIFY(clickAt(m_pWnd->findChild<QWidget *>(QStringLiteral("titleFrame"))->mapToGlobal(QPoint(200, 20))));
    QTRY_VERIFY2(whyBackdropIsWrong().isEmpty(), qPrintable(whyBackdropIsWrong()));

    // Maximised it has none; restored it has it again, under the window.
    auto *pMax = m_pWnd->findChild<QCheckBox *>(QStringLiteral("maxbtn"));
    QVERIFY(clickAt(centreOf(pMax)));
    QTRY_VERIFY(pMax->isChecked());
    QTRY_COMPARE(m_pWnd->geometry(), m_pWnd->screen()->availableGeometry());
    QVERIFY(clickAt(centreOf(pMax)));
    QTRY_VERIFY(!pMax->isChecked());
    QTRY_COMPARE(m_pWnd->size(), QSize(1366, 768));
    QTRY_VERIFY2(whyBackdropIsWrong().isEmpty(), qPrintable(whyBackdropIsWrong()));

    // Another program's window comes over it, and the window manager alone
    // raises the main window again (no activation, nothing the main window
    // hears of).
    QProcess other;
    other.start(QStringLiteral("xmessage"), {QStringLiteral("-geometry"), QStringLiteral("300x100+300+300"),
                                             QStringLiteral("another program")});
    QVERIFY(other.waitForStarted(5000));
    Window otherWindow = 0;
    QTRY_VERIFY_WITH_TIMEOUT([&]() {
        for (Window w : m_x.managed())
            if (m_x.pid(w) == 0 && m_x.name(w) == "xmessage")
                otherWindow = w;
        return otherWindow && m_x.mapState(otherWindow) == IsViewable;
    }(), 10000);
    const QList<Window> stack = m_x.children(m_x.root());
    QVERIFY(stack.indexOf(m_x.topLevelOf(otherWindow)) > stack.indexOf(m_x.topLevelOf(main)));
    QVERIFY(xdotoolHandlingEvents({"windowraise", QString::number(main)}));
    QTRY_VERIFY(m_x.children(m_x.root()).indexOf(m_x.topLevelOf(main))
                > m_x.children(m_x.root()).indexOf(m_x.topLevelOf(otherWindow)));
    QTRY_VERIFY2(whyBackdropIsWrong().isEmpty(), qPrintable(whyBackdropIsWrong()));
    other.kill();
    other.waitForFinished(5000);

    // Another desktop: the window manager unmaps the main window's frame,
    // and the backdrop goes with it; back on the first, both are back.
    auto *pBackdrop = m_pWnd->findChild<CBgShadowWnd *>();
    QVERIFY(xdotoolHandlingEvents({"set_desktop", "1"}));
    QTRY_VERIFY(m_x.mapState(m_x.topLevelOf(main)) != IsViewable);
    QTRY_VERIFY2(m_x.mapState(Window(pBackdrop->internalWinId())) != IsViewable,
                 "the backdrop stays on the other desktop");
    QVERIFY(m_x.managerCaughtUp());
    QVERIFY(m_x.mapState(Window(pBackdrop->internalWinId())) != IsViewable);
    QVERIFY(xdotoolHandlingEvents({"set_desktop", "0"}));
    QTRY_VERIFY(m_x.mapState(m_x.topLevelOf(main)) == IsViewable);
    QTRY_VERIFY2(whyBackdropIsWrong().isEmpty(), qPrintable(whyBackdropIsWrong()));

    // "Show desktop" hides the frame the same way.
    m_x.showDesktop(true);
    QTRY_VERIFY(m_x.mapState(m_x.topLevelOf(main)) != IsViewable);
    QTRY_VERIFY2(m_x.mapState(Window(pBackdrop->internalWinId())) != IsViewable,
                 "the backdrop stays on the shown desktop");
    m_x.showDesktop(false);
    QTRY_VERIFY(m_x.mapState(m_x.topLevelOf(main)) == IsViewable);
    QTRY_VERIFY2(whyBackdropIsWrong().isEmpty(), qPrintable(whyBackdropIsWrong()));

    // Minimised and brought back by the window manager.
    QVERIFY(clickAt(centreOf(m_pWnd->findChild<QWidget *>(QStringLiteral("minbtn")))));
    QTRY_VERIFY(m_pWnd->isMinimized());
    QVERIFY(xdotoolHandlingEvents({"windowactivate", "--sync", QString::number(main)}));
    QTRY_VERIFY(!m_pWnd->isMinimized());
    QTRY_VERIFY2(whyBackdropIsWrong().isEmpty(), qPrintable(whyBackdropIsWrong()));
    QVERIFY(m_x.isDescendant(m_x.windowAt(rectMain.topLeft() + QPoint(3, 3)), main));
}

void TestEmbedding::preStartedMonitorOpensInsideItsTab()
{
    const processInfo before = m_pWnd->startedProcMap().value(kMonitor);
    QVERIFY(before.pProcess && before.wid > 0 && !before.pTabWgt);
    // Hidden until it is opened, and never the window manager's.
    QVERIFY(m_x.mapState(Window(before.wid)) != IsViewable);
    QVERIFY(!m_x.isManaged(Window(before.wid)));

    QVERIFY(clickAt(centreOf(tile(kMonitor))));
    QTRY_VERIFY_WITH_TIMEOUT(monitorPage() && tabs()->currentWidget() == monitorPage(), 20000);
    // No second process: the reported window is embedded.
    QCOMPARE(m_pWnd->startedProcMap().value(kMonitor).pProcess, before.pProcess);
    QCOMPARE(monitorWindow(), Window(before.wid));
    QTRY_VERIFY2_WITH_TIMEOUT(whereMonitorIsWrong().isEmpty(), qPrintable(whereMonitorIsWrong()), 10000);
    // Still so once the window manager has done what it was going to do.
    QVERIFY(m_x.managerCaughtUp());
    saveScreen(QStringLiteral("embedding-opened.png"));
    QVERIFY2(whereMonitorIsWrong().isEmpty(), qPrintable(whereMonitorIsWrong()));

    // The novice guide comes with the first showing, drawn over Monitor's
    // window (not over the main window's corner) and not a window of its own.
    const Window monitor = monitorWindow();
    QTRY_VERIFY2_WITH_TIMEOUT(whyGuideIsNotShown().isEmpty(), qPrintable(whyGuideIsNotShown()), 10000);
    saveScreen(QStringLiteral("embedding-guide.png"));
    const unsigned long nMonitorPid = m_x.pid(monitor);
    for (Window w : m_x.children(m_x.root()))
        QVERIFY2(!nMonitorPid || m_x.pid(w) != nMonitorPid || m_x.mapState(w) != IsViewable,
                 "Monitor shows a top-level window of its own");

    // It goes with Monitor's window when the workbench comes to the front,
    // and comes back with it.
    QTabBar *pBar = tabs()->tabBar();
    QVERIFY(clickAt(pBar->mapToGlobal(pBar->tabRect(0).center())));
    QTRY_COMPARE(tabs()->currentIndex(), 0);
    QTRY_VERIFY(m_x.mapState(monitor) != IsViewable);
    QVERIFY(m_x.managerCaughtUp());
    QVERIFY2(guideShare(pageRect()) < 0.5, "the guide stays on the workbench");
    QVERIFY(clickAt(pBar->mapToGlobal(pBar->tabRect(tabs()->indexOf(monitorPage())).center())));
    QTRY_VERIFY2(whereMonitorIsWrong().isEmpty(), qPrintable(whereMonitorIsWrong()));
    QTRY_VERIFY2(whyGuideIsNotShown().isEmpty(), qPrintable(whyGuideIsNotShown()));

    // The enterprise list opens over the page, whole, and takes the pointer.
    auto *pCorpBtn = m_pWnd->findChild<QPushButton *>(QStringLiteral("corpBtn"));
    QVERIFY(pCorpBtn);
    QVERIFY(clickAt(centreOf(pCorpBtn)));
    CCorpWnd *pCorp = m_pWnd->corpWnd();
    QVERIFY(pCorp);
    QTRY_VERIFY(pCorp->isVisible() && pCorp->internalWinId());
    auto *pList = pCorp->findChild<QListWidget *>();
    QTRY_VERIFY_WITH_TIMEOUT(pList->count() >= 1, 20000);
    const QRect rectList(pList->mapToGlobal(QPoint(0, 0)), pList->size());
    QVERIFY2(rectList.bottom() > pageRect().top() + 20, "the list does not reach over the page");
    const QPoint ptItem = pList->viewport()->mapToGlobal(pList->visualItemRect(pList->item(pList->count() - 1)).center());
    QVERIFY(pageRect().contains(ptItem));
    QTRY_VERIFY2(m_x.isDescendant(m_x.windowAt(ptItem), Window(pCorp->internalWinId())),
                 qPrintable(QStringLiteral("under the last enterprise lies 0x%1").arg(m_x.windowAt(ptItem), 0, 16)));
    QVERIFY2(guideShare(rectList) > 0.98, "the guide is not drawn around the list");
    saveScreen(QStringLiteral("embedding-guide-corplist.png"));
    pCorp->hide();
    QTRY_VERIFY(!pCorp->isVisible());

    // The update centre too.
    QVERIFY(QMetaObject::invokeMethod(m_pWnd, "slot_showUpCtrlWnd"));
    UpCtrlWnd *pUpCtrl = m_pWnd->upCtrlWnd();
    QVERIFY(pUpCtrl);
    QTRY_VERIFY(pUpCtrl->isVisible() && pUpCtrl->internalWinId());
    const QPoint ptUpCtrl = pUpCtrl->mapToGlobal(pUpCtrl->rect().center());
    QVERIFY(pageRect().contains(ptUpCtrl));
    QTRY_VERIFY2(m_x.isDescendant(m_x.windowAt(ptUpCtrl), m_x.topLevelOf(Window(pUpCtrl->internalWinId()))),
                 qPrintable(QStringLiteral("over the update centre lies 0x%1").arg(m_x.windowAt(ptUpCtrl), 0, 16)));
    saveScreen(QStringLiteral("embedding-guide-upctrl.png"));
    pUpCtrl->hide();
    QTRY_VERIFY(!pUpCtrl->isVisible());

    // A question of the main window's (as on an alarm from another
    // enterprise) opens over the guide and takes its answer from the pointer.
    auto *pAsk = new CModalTipWnd(QStringLiteral("是否切换到 其他企业 查看消息 ? "), 1, 0, QStringLiteral("changCorpWnd"),
                                  m_pWnd, QStringLiteral("切换企业"), QStringLiteral("放弃"));
    QPointer<CModalTipWnd> pAlive(pAsk);
    int nAnswer = -1;
    connect(pAsk, &QDialog::finished, this, [&nAnswer](int nResult) { nAnswer = nResult; });
    pAsk->open();
    auto *pOk = pAsk->findChild<QPushButton *>(QStringLiteral("okbtn"));
    QVERIFY(pOk);
    QTRY_VERIFY(pAsk->isVisible() && pAsk->internalWinId());
    QVERIFY(pageRect().contains(centreOf(pOk)));
    QTRY_VERIFY2(m_x.isDescendant(m_x.windowAt(centreOf(pOk)), m_x.topLevelOf(Window(pAsk->internalWinId()))),
                 qPrintable(QStringLiteral("over the question's button lies 0x%1").arg(m_x.windowAt(centreOf(pOk)), 0, 16)));
    QVERIFY(clickAt(centreOf(pOk)));
    QTRY_COMPARE(nAnswer, int(QDialog::Accepted));
    if (pAlive)
        delete pAlive.data();

    // Another program's window raised over the page is over the guide.
    QProcess other;
    const QRect rectOther(pageRect().center() - QPoint(150, 50), QSize(300, 100));
    const Window otherWindow = showOtherProgram(other, rectOther);
    QVERIFY(otherWindow);
    QVERIFY(xdotoolHandlingEvents({"windowraise", QString::number(otherWindow)}));
    QTRY_VERIFY2(m_x.isDescendant(m_x.windowAt(rectOther.center()), m_x.topLevelOf(otherWindow)),
                 qPrintable(QStringLiteral("over the other program lies 0x%1")
                                .arg(m_x.windowAt(rectOther.center()), 0, 16)));
    other.kill();
    other.waitForFinished(5000);

    // Maximised and restored, the guide covers the page whole.
    auto *pMax = m_pWnd->findChild<QCheckBox *>(QStringLiteral("maxbtn"));
    QVERIFY(clickAt(centreOf(pMax)));
    QTRY_VERIFY(pMax->isChecked());
    QTRY_COMPARE(m_pWnd->geometry(), m_pWnd->screen()->availableGeometry());
    QTRY_VERIFY2(whereMonitorIsWrong().isEmpty(), qPrintable(whereMonitorIsWrong()));
    QTRY_VERIFY2(whyGuideIsNotShown().isEmpty(), qPrintable(whyGuideIsNotShown()));
    saveScreen(QStringLiteral("embedding-guide-maximised.png"));
    // Clicks on the picture away from its button change nothing: once
    // Monitor has handled the click, the guide's window is still shown.
    const QList<Window> monitorChildren = m_x.children(monitor);
    Window guide = 0;
    for (Window w : monitorChildren)
        if (m_x.mapState(w) == IsViewable && m_x.rect(w) == m_x.rect(monitor))
            guide = w;
    QVERIFY2(guide, "no window of the guide over Monitor's window");
    QVERIFY(clickAt(m_x.rect(monitor).topLeft() + QPoint(900, 500)));
    QVERIFY2(m_x.answersPings(monitor), "Monitor does not answer");
    QCOMPARE(m_x.mapState(guide), int(IsViewable));
    QVERIFY2(whyGuideIsNotShown().isEmpty(), qPrintable(whyGuideIsNotShown()));
    // The maximised page under the guide, to be seen without it later.
    const QRect rectMaximised = m_x.rect(monitor);
    const QImage guidedMaximised = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    QVERIFY(clickAt(centreOf(pMax)));
    QTRY_VERIFY(!pMax->isChecked());
    QTRY_COMPARE(m_pWnd->size(), QSize(1366, 768));
    QTRY_VERIFY2(whereMonitorIsWrong().isEmpty(), qPrintable(whereMonitorIsWrong()));
    QTRY_VERIFY2(whyGuideIsNotShown().isEmpty(), qPrintable(whyGuideIsNotShown()));

    // Its button, under the pointer, puts it away for good.
    QVERIFY(clickAt(m_x.rect(monitor).topLeft() + QPoint(454 + 50, 156 + 18)));
    QTRY_VERIFY2(guideShare() < 0.5, qPrintable(whyGuideIsNotShown()));
    const auto acknowledged = [this]() {
        QFile cfg(m_strMonitorCfg);
        return cfg.open(QIODevice::ReadOnly) && cfg.readAll().contains("<greenhand_guid>0</greenhand_guid>");
    };
    QTRY_VERIFY(acknowledged());

    // The guide dimmed the maximised page evenly: the page as it is without
    // the guide, dimmed once by the picture's ground, inside the picture's
    // corner and beyond it.
    QVERIFY(clickAt(centreOf(pMax)));
    QTRY_VERIFY(pMax->isChecked());
    QTRY_COMPARE(m_pWnd->geometry(), m_pWnd->screen()->availableGeometry());
    QTRY_VERIFY2(whereMonitorIsWrong().isEmpty(), qPrintable(whereMonitorIsWrong()));
    QCOMPARE(m_x.rect(monitor), rectMaximised);
    QTRY_VERIFY2(whyDimmingIsUneven(guidedMaximised, QGuiApplication::primaryScreen()->grabWindow(0).toImage(),
                                    rectMaximised)
                     .isEmpty(),
                 qPrintable(whyDimmingIsUneven(guidedMaximised,
                                               QGuiApplication::primaryScreen()->grabWindow(0).toImage(),
                                               rectMaximised)));
    QVERIFY(clickAt(centreOf(pMax)));
    QTRY_VERIFY(!pMax->isChecked());
    QTRY_COMPARE(m_pWnd->size(), QSize(1366, 768));
    QTRY_VERIFY2(whereMonitorIsWrong().isEmpty(), qPrintable(whereMonitorIsWrong()));
}

void TestEmbedding::monitorStaysInsideThroughTabsAndSizes()
{
    QVERIFY(monitorPage());
    const Window main = Window(m_pWnd->winId());
    const Window monitor = monitorWindow();

    // The title bar, the tabs and the window buttons are the main window's.
    for (const QPoint &at : chromePoints()) {
        const Window under = m_x.windowAt(at);
        QVERIFY2(m_x.isDescendant(under, main) && !m_x.isDescendant(under, monitor),
                 qPrintable(QStringLiteral("at %1,%2 lies 0x%3").arg(at.x()).arg(at.y()).arg(under, 0, 16)));
    }
    QVERIFY(m_x.isDescendant(m_x.windowAt(pageRect().center()), monitor));

    // To the workbench and back, by the tabs.
    QTabBar *pBar = tabs()->tabBar();
    QVERIFY(clickAt(pBar->mapToGlobal(pBar->tabRect(0).center())));
    QTRY_COMPARE(tabs()->currentIndex(), 0);
    QTRY_VERIFY(m_x.mapState(monitor) != IsViewable);
    QVERIFY(m_x.managerCaughtUp());
    QVERIFY(m_x.mapState(monitor) != IsViewable);
    QVERIFY(!m_x.isManaged(monitor));
    saveScreen(QStringLiteral("embedding-workbench.png"));
    const int nMonitorTab = tabs()->indexOf(monitorPage());
    QVERIFY(clickAt(pBar->mapToGlobal(pBar->tabRect(nMonitorTab).center())));
    QTRY_COMPARE(tabs()->currentWidget(), monitorPage());
    QTRY_VERIFY2(whereMonitorIsWrong().isEmpty(), qPrintable(whereMonitorIsWrong()));

    // Maximised by the window button and restored by a double click on the title bar.
    auto *pMax = m_pWnd->findChild<QCheckBox *>(QStringLiteral("maxbtn"));
    QVERIFY(clickAt(centreOf(pMax)));
    QTRY_VERIFY(pMax->isChecked());
    QTRY_COMPARE(m_pWnd->geometry(), m_pWnd->screen()->availableGeometry());
    QTRY_VERIFY2(whereMonitorIsWrong().isEmpty(), qPrintable(whereMonitorIsWrong()));
    QVERIFY(clickAt(m_pWnd->findChild<QWidget *>(QStringLiteral("titleFrame"))->mapToGlobal(QPoint(200, 20)), 2));
    QTRY_VERIFY(!pMax->isChecked());
    QTRY_COMPARE(m_pWnd->size(), QSize(1366, 768));
    QTRY_VERIFY2(whereMonitorIsWrong().isEmpty(), qPrintable(whereMonitorIsWrong()));
    QTRY_VERIFY2(whyBackdropIsWrong().isEmpty(), qPrintable(whyBackdropIsWrong()));

    // Through the workbench once more, now at the restored size.
    QVERIFY(clickAt(pBar->mapToGlobal(pBar->tabRect(0).center())));
    QTRY_VERIFY(m_x.mapState(monitor) != IsViewable);
    QVERIFY(clickAt(pBar->mapToGlobal(pBar->tabRect(nMonitorTab).center())));
    QTRY_VERIFY2(whereMonitorIsWrong().isEmpty(), qPrintable(whereMonitorIsWrong()));
    for (const QPoint &at : chromePoints())
        QVERIFY(!m_x.isDescendant(m_x.windowAt(at), monitor));
}

void TestEmbedding::freshlyStartedMonitorOpensInsideItsTab()
{
    // A Monitor that ended (as after an update of the module) is started
    // anew by its tile, shown from the start.
    const qint64 nOld = m_pWnd->startedProcMap().value(kMonitor).pProcess->processId();
    QCOMPARE(::kill(pid_t(nOld), SIGKILL), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!m_pWnd->startedProcMap().contains(kMonitor), 10000);
    QTRY_COMPARE(tabs()->currentIndex(), 0);
    QVERIFY(clickAt(centreOf(tile(kMonitor))));
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->startedProcMap().value(kMonitor).wid > 0, 30000);
    QVERIFY(m_pWnd->startedProcMap().value(kMonitor).pProcess->processId() != nOld);
    QTRY_VERIFY_WITH_TIMEOUT(tabs()->currentWidget() == monitorPage(), 20000);
    QTRY_VERIFY2_WITH_TIMEOUT(whereMonitorIsWrong().isEmpty(), qPrintable(whereMonitorIsWrong()), 10000);
    QVERIFY(m_x.managerCaughtUp());
    QVERIFY2(whereMonitorIsWrong().isEmpty(), qPrintable(whereMonitorIsWrong()));
    for (const QPoint &at : chromePoints())
        QVERIFY(!m_x.isDescendant(m_x.windowAt(at), monitorWindow()));
    saveScreen(QStringLiteral("embedding-fresh.png"));
}

void TestEmbedding::cleanup()
{
    if (QTest::currentTestFailed()) {
        saveScreen(QStringLiteral("embedding-failed-%1.png").arg(QLatin1String(QTest::currentTestFunction())));
        // Both programs log into the test's log folder.
        printLogTails(qEnvironmentVariable("SCRIBO_DIR"), 30);
    }
}

void TestEmbedding::cleanupTestCase()
{
    CloseSignedInVelorn(m_pWnd);
}

int main(int argc, char *argv[])
{
    return RunAsTheProgram<TestEmbedding>(argc, argv);
}

#include "tst_embedding.moc"
