// Opening the monitoring tile with the real Monitor, signed in against the
// development cloud: from the release of a real pointer click on the tile to
// the first complete frame of Monitor's page on the X server, for the first
// opening of a pre-started (hidden) Monitor and for later openings of the
// same one (back to the workbench, the tile again). Each round closes the
// tab afterwards, so Velorn pre-starts the next Monitor.
// Targets: first opening <= 1.5 x a later one, and <= 200 ms.
// Run: tests/support/with-display [--wm openbox|xfwm4] [--compositor] \
//        build/bench/monitoropen/bench_monitor_open [rounds] [later openings per round] [--perf file] [--shot file.png]
// or on every desktop in turn: bench/monitoropen/run-desktops (see there).
// (--perf records the first opening of the first round with perf; its own
// cost slows that opening down). The last line, "SUMMARY ...", is for that
// script. What the run makes in the temporary folder is removed when it ends,
// also when it fails.
#include "BenchSupport.h"
#include "CAppItemWnd.h"
#include "CBigBannerWnd.h"
#include "CGlobalParam.h"
#include "DevCloud.h"
#include "GlobalApplication.h"
#include "SignedInVelorn.h"
#include "Velorn.h"
#include "Win32Port.h"
#include "Xdotool.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QProcess>
#include <QRegion>
#include <QSet>
#include <QTabWidget>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <dlfcn.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace bench;

namespace {

const qint64 kMsNs = 1000000;

// When Velorn (in this process, on the GUI thread) asked the X server to map
// a window: the tab's page or the module's container. Monitor's window can be
// on the screen only after such a request; the server's MapNotify, read on
// another thread, may be read after Monitor has already put its whole frame.
struct MapRequest {
    qint64 nAt;
    uint32_t window;
};
std::vector<MapRequest> g_mapRequests;

} // namespace

// Takes the place of libxcb's for Qt's platform plugin (exported from the
// executable, see CMakeLists.txt).
extern "C" xcb_void_cookie_t xcb_map_window(xcb_connection_t *c, xcb_window_t window)
{
    using Fn = xcb_void_cookie_t (*)(xcb_connection_t *, xcb_window_t);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "xcb_map_window"));
    if (!real)
        std::abort();
    g_mapRequests.push_back({nowNs(), window});
    return real(c, window);
}

namespace {

// The moment the pointer button goes up over the tile: the click.
class ReleaseClock : public QObject
{
public:
    bool eventFilter(QObject *pWatched, QEvent *pEvent) override
    {
        // The window hears of it first, then the button under the pointer.
        if (pEvent->type() == QEvent::MouseButtonRelease && m_nAt == 0)
            m_nAt = nowNs();
        Q_UNUSED(pWatched);
        return false;
    }
    qint64 m_nAt = 0;
};

// Maps of Monitor's window and of the container that holds it, seen through
// the X server (a thread waits for them): the "window mapped" figure.
class MapWatch
{
public:
    MapWatch() : m_pConn(xcb_connect(nullptr, nullptr)), m_pQuery(xcb_connect(nullptr, nullptr))
    {
        m_thread = std::thread([this]() {
            while (xcb_generic_event_t *ev = xcb_wait_for_event(m_pConn)) {
                if ((ev->response_type & 0x7f) == XCB_MAP_NOTIFY)
                    m_nMapped = nowNs();
                free(ev);
            }
        });
    }
    ~MapWatch()
    {
        // Shutting the connection down ends the thread's wait.
        ::shutdown(xcb_get_file_descriptor(m_pConn), SHUT_RDWR);
        m_thread.join();
        xcb_disconnect(m_pConn);
        xcb_disconnect(m_pQuery);
    }
    void watch(const QList<uint32_t> &windows)
    {
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        for (uint32_t window : windows)
            xcb_change_window_attributes(m_pConn, window, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_pConn);
        // Once the server answers a query on this connection, it has
        // handled the requests sent before it.
        free(xcb_get_input_focus_reply(m_pConn, xcb_get_input_focus(m_pConn), nullptr));
        m_nMapped = 0;
    }
    QSize size(uint32_t window)
    {
        xcb_get_geometry_reply_t *r = xcb_get_geometry_reply(m_pQuery, xcb_get_geometry(m_pQuery, window), nullptr);
        const QSize s = r ? QSize(r->width, r->height) : QSize();
        free(r);
        return s;
    }
    // The window is viewable: it and every window above it are mapped.
    bool viewable(uint32_t window)
    {
        xcb_get_window_attributes_reply_t *r =
            xcb_get_window_attributes_reply(m_pQuery, xcb_get_window_attributes(m_pQuery, window), nullptr);
        const bool b = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
        free(r);
        return b;
    }
    // The window and every window above it, up to the root window.
    QSet<uint32_t> windowAndHolders(uint32_t window)
    {
        QSet<uint32_t> windows;
        while (window != XCB_WINDOW_NONE && !windows.contains(window)) {
            windows.insert(window);
            xcb_query_tree_reply_t *r = xcb_query_tree_reply(m_pQuery, xcb_query_tree(m_pQuery, window), nullptr);
            window = r && r->parent != r->root ? r->parent : XCB_WINDOW_NONE;
            free(r);
        }
        return windows;
    }
    // Time of the last map seen since watch() (0 none).
    std::atomic<qint64> m_nMapped{0};

private:
    xcb_connection_t *m_pConn;
    xcb_connection_t *m_pQuery;
    std::thread m_thread;
};

// The map request after nClick that made the window viewable: the last one
// of the window or a window that holds it (its container may be mapped
// before the page that holds it) before nViewable, a moment at which it was
// seen viewable; nClick when none.
qint64 viewableRequest(qint64 nClick, qint64 nViewable, const QSet<uint32_t> &holders)
{
    qint64 nSince = nClick;
    for (const MapRequest &request : g_mapRequests)
        if (request.nAt <= nViewable && holders.contains(request.window))
            nSince = qMax(nSince, request.nAt);
    return nSince;
}

// First time at which the rectangles put into the window since nSince (the
// request that made it viewable: a picture put before it was not on the
// screen) cover all of it; 0 when they do not (yet).
qint64 completeFrame(const QString &strNotes, uint32_t window, const QSize &size, qint64 nSince)
{
    QFile file(strNotes);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QRegion whole(QRect(QPoint(0, 0), size));
    QRegion painted;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        const qint64 nAt = f.size() == 6 ? f.at(0).toLongLong() : 0;
        if (nAt < nSince || f.at(1).toUInt() != window)
            continue;
        painted += QRect(f.at(2).toInt(), f.at(3).toInt(), f.at(4).toInt(), f.at(5).toInt());
        if ((whole - painted).isEmpty())
            return nAt;
    }
    return 0;
}

// Monitor has done what it does after its start (its CPU time stands still).
bool settled(qint64 nPid, qint64 nDeadlineNs)
{
    double dLast = processCpuMs(nPid);
    int nQuiet = 0;
    while (nowNs() < nDeadlineNs && dLast >= 0) {
        QTest::qWait(100);
        const double d = processCpuMs(nPid);
        nQuiet = d - dLast < 1 ? nQuiet + 1 : 0;
        dLast = d;
        if (nQuiet >= 5)
            return true;
    }
    return false;
}

struct Opening {
    double frameMs = -1;
    // Velorn's map request that made Monitor's window viewable: the share of
    // the opening spent in Velorn; Monitor's share is what follows it.
    double requestMs = -1;
    double mappedMs = -1;
};

class Bench
{
public:
    Bench(Velorn *pWnd, const QString &strNotes) : m_pWnd(pWnd), m_strNotes(strNotes)
    {
        m_pTabs = pWnd->findChild<QTabWidget *>(QStringLiteral("appTabWidget"));
        qApp->installEventFilter(&m_clock);
    }

    CAppItemWnd *tile() const
    {
        for (CAppItemWnd *pTile : m_pWnd->appItemWnds())
            if (pTile->GetAppInfo().appId == 1)
                return pTile;
        return nullptr;
    }

    // The workbench in front, the pre-started or embedded Monitor quiet.
    bool ready()
    {
        if (!QTest::qWaitFor([this]() { return tile() && m_pWnd->startedProcMap().value(1).wid > 0; }, 60000))
            return false;
        // The banner over the workbench would take the click. It comes once
        // a run, after the answer about the program's version: waited for
        // before the first click. Once closed it is gone (the main window
        // keeps its address).
        if (!m_bBannerAwaited) {
            m_bBannerAwaited = true;
            QTest::qWaitFor([this]() { return m_pWnd->bigBannerWnd() && m_pWnd->bigBannerWnd()->isVisible(); },
                            20000);
        }
        CBigBannerWnd *pBanner = m_pWnd->bigBannerWnd();
        if (pBanner && QApplication::allWidgets().contains(pBanner))
            pBanner->close();
        m_pTabs->setCurrentIndex(0);
        const processInfo info = m_pWnd->startedProcMap().value(1);
        return info.pProcess && settled(info.pProcess->processId(), nowNs() + 30000 * kMsNs);
    }

    // With a file name, the opening is recorded by perf (call graphs of
    // Monitor from just before the click to its complete frame).
    Opening open(const QString &strPerf = QString())
    {
        Opening result;
        QProcess perf;
        if (!strPerf.isEmpty()) {
            perf.start(QStringLiteral("perf"), {QStringLiteral("record"), QStringLiteral("-F"), QStringLiteral("4000"),
                                                QStringLiteral("-g"), QStringLiteral("-o"), strPerf, QStringLiteral("-p"),
                                                QString::number(m_pWnd->startedProcMap().value(1).pProcess->processId())});
            perf.waitForStarted(5000);
            QTest::qWait(500);
        }
        const uint32_t window = uint32_t(m_pWnd->startedProcMap().value(1).wid);
        QList<uint32_t> watched{window};
        // The page, the tab's or the one made ready for the first opening.
        const processInfo info = m_pWnd->startedProcMap().value(1);
        if (QWidget *pPage = info.pTabWgt ? info.pTabWgt : info.pReadyPage) {
            const QList<QWidget *> widgets = pPage->findChildren<QWidget *>() << pPage;
            for (QWidget *pWidget : widgets)
                if (pWidget->internalWinId())
                    watched << uint32_t(pWidget->internalWinId());
        }
        m_watch.watch(watched);
        CAppItemWnd *pTile = tile();
        const QPoint at = pTile->mapToGlobal(pTile->rect().center());
        m_clock.m_nAt = 0;
        if (!xdotoolHandlingEvents({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                                    QStringLiteral("click"), QStringLiteral("1")})) {
            std::fprintf(stderr, "xdotool did not click\n");
            return result;
        }
        // xdotool may end before Velorn has read the release from the server.
        if (!QTest::qWaitFor([this]() { return m_clock.m_nAt != 0; }, 5000)) {
            std::fprintf(stderr, "the click never reached Velorn\n");
            return result;
        }
        const qint64 nClick = m_clock.m_nAt;
        qint64 nFrame = 0;
        qint64 nViewable = 0;
        QSet<uint32_t> holders;
        // A window that is viewable and has not had a whole picture 2 s
        // later will not get one: that opening has no figure.
        while (nowNs() - nClick < 20000 * kMsNs && (!nViewable || nowNs() - nViewable < 2000 * kMsNs)) {
            const QSize size = m_watch.size(window);
            if (!nViewable && m_watch.viewable(window)) {
                nViewable = nowNs();
                holders = m_watch.windowAndHolders(window);
            }
            if (size.isValid() && nViewable
                && (nFrame = completeFrame(m_strNotes, window, size, viewableRequest(nClick, nViewable, holders))))
                break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        if (perf.state() != QProcess::NotRunning) {
            ::kill(pid_t(perf.processId()), SIGINT);
            perf.waitForFinished(30000);
        }
        if (nFrame)
            result.frameMs = double(nFrame - nClick) / 1e6;
        const qint64 nRequest = viewableRequest(nClick, nViewable, holders);
        if (nViewable && nRequest > nClick)
            result.requestMs = double(nRequest - nClick) / 1e6;
        if (m_watch.m_nMapped)
            result.mappedMs = double(m_watch.m_nMapped.load() - nClick) / 1e6;
        return result;
    }

    // Closing the tab ends this Monitor; Velorn pre-starts the next one.
    bool closeMonitor()
    {
        const processInfo info = m_pWnd->startedProcMap().value(1);
        if (!info.pTabWgt || !info.pProcess)
            return false;
        const qint64 nPid = info.pProcess->processId();
        emit m_pTabs->tabCloseRequested(m_pTabs->indexOf(info.pTabWgt));
        return QTest::qWaitFor(
            [this, nPid]() {
                const processInfo next = m_pWnd->startedProcMap().value(1);
                return next.pProcess && next.pProcess->processId() != nPid && next.wid > 0;
            },
            60000);
    }

private:
    Velorn *m_pWnd;
    QString m_strNotes;
    QTabWidget *m_pTabs = nullptr;
    ReleaseClock m_clock;
    MapWatch m_watch;
    bool m_bBannerAwaited = false;
};

// What the run made in the temporary folder goes with it, whatever way it
// ends; the main window is left to the exit (its teardown with a module just
// closed is not what is measured).
struct Run {
    QTemporaryDir scratch{QDir::tempPath() + QStringLiteral("/bench_monitor_open-XXXXXX")};
    std::unique_ptr<DevCloud> pCloud;
    Velorn *pWnd = nullptr;

    [[noreturn]] void finish(int nCode)
    {
        if (pWnd)
            pWnd->CloseAllOpenProcess(1);
        pCloud.reset();
        scratch.remove();
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(nCode);
    }
};

QString desktopName()
{
    const QString strWm = qEnvironmentVariable("VELORN_TEST_WM");
    return strWm.isEmpty() ? QStringLiteral("none") : strWm;
}

// The desktop is what the run was asked for: a manager that frames the main
// window, a compositing manager exactly when one was asked for.
bool desktopAsAsked(Velorn *pWnd)
{
    const bool bWm = !qEnvironmentVariable("VELORN_TEST_WM").isEmpty();
    const bool bCompositor = qEnvironmentVariableIntValue("VELORN_TEST_COMPOSITOR") == 1;
    QPoint frame;
    const bool bFramed = QTest::qWaitFor([&]() { return Win32ManagerFramePosition(pWnd, &frame) == bWm; }, 10000);
    const bool bBlended = QTest::qWaitFor([&]() { return Win32TranslucencyBlended() == bCompositor; }, 10000);
    std::printf("desktop: window manager %s (main window %s), compositing manager %s\n", qPrintable(desktopName()),
                Win32ManagerFramePosition(pWnd, &frame) ? "in its frame" : "not framed",
                Win32TranslucencyBlended() ? "running" : "none");
    if (!bFramed)
        std::fprintf(stderr, "the main window is %s\n", bWm ? "not managed by the window manager" : "framed");
    if (!bBlended)
        std::fprintf(stderr, "a compositing manager %s\n", bCompositor ? "was asked for and does not run" : "runs");
    return bFramed && bBlended;
}

// "frame ms (Velorn's map request ms)", or "x" for an opening without a
// complete frame.
QString figure(const Opening &opening)
{
    if (opening.frameMs < 0)
        return QStringLiteral("x");
    return QStringLiteral("%1 (%2)").arg(opening.frameMs, 0, 'f', 1).arg(opening.requestMs, 0, 'f', 1);
}

QString list(const std::vector<double> &values)
{
    QStringList texts;
    for (double d : values)
        texts << QString::number(d, 'f', 1);
    return texts.join(QLatin1Char(','));
}

} // namespace

int main(int argc, char *argv[])
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Run run;
    // Velorn and its Monitor keep their message ports, mutexes, logs and
    // Qt's runtime folder apart from everything else running on the machine,
    // inside the run's own folder.
    const QString strScratch = run.scratch.path();
    QDir().mkpath(strScratch + QStringLiteral("/mutex"));
    QDir().mkpath(strScratch + QStringLiteral("/log"));
    QDir().mkpath(strScratch + QStringLiteral("/xdg"));
    QFile::setPermissions(strScratch + QStringLiteral("/xdg"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                   | QFileDevice::ExeOwner);
    qputenv("VELORN_WIN32_RUNTIME_DIR", (strScratch + QStringLiteral("/runtime")).toLocal8Bit());
    qputenv("VELORN_MUTEX_TEST_SCOPE", (strScratch + QStringLiteral("/mutex")).toLocal8Bit());
    qputenv("SCRIBO_DIR", (strScratch + QStringLiteral("/log")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", (strScratch + QStringLiteral("/xdg")).toLocal8Bit());
    // As the program starts: its window layer, started with the application
    // object, keeps Qt's idea of where the main window is in step with the
    // window manager's frame, which the clicks are aimed by.
    GlobalApplication app(argc, argv);
    int nRounds = 7;
    int nLater = 3;
    QString strPerf;
    QString strShot;
    for (int i = 1, nNumber = 0; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--perf" && i + 1 < argc)
            strPerf = QString::fromLocal8Bit(argv[++i]);
        else if (QByteArray(argv[i]) == "--shot" && i + 1 < argc)
            strShot = QString::fromLocal8Bit(argv[++i]);
        else if (atoi(argv[i]) > 0)
            (nNumber++ == 0 ? nRounds : nLater) = atoi(argv[i]);
    }

    // The cloud's own folder is made after the application object: it is
    // named after the program.
    run.pCloud.reset(new DevCloud);
    DevCloud &cloud = *run.pCloud;
    if (!cloud.start() || !UseCloudConfig(cloud)) {
        std::fprintf(stderr, "the development cloud did not start: %s\n", qPrintable(cloud.lastError()));
        run.finish(2);
    }
    // Only the programs started from here on (Monitor) carry the probe.
    const QString strNotes = run.scratch.filePath(QStringLiteral("frames"));
    qputenv("LD_PRELOAD", (QCoreApplication::applicationDirPath() + QStringLiteral("/libbench_frame_probe.so")).toLocal8Bit());
    qputenv("BENCH_FRAME_PROBE", strNotes.toLocal8Bit());

    Velorn *pWnd = OpenSignedInVelorn(cloud);
    if (!pWnd) {
        std::fprintf(stderr, "the sign-in failed\n");
        run.finish(2);
    }
    run.pWnd = pWnd;
    pWnd->resize(1280, 800);
    if (!desktopAsAsked(pWnd))
        run.finish(2);
    Bench bench(pWnd, strNotes);
    std::printf("monitoring tile click -> Monitor's page complete on the screen; in brackets Velorn's map request\n");
    std::vector<double> first, later, firstRequest, laterRequest, firstMapped, laterMapped;
    // Openings after which no complete picture was put into Monitor's window
    // itself once it was viewable: a window of Monitor's over part of it
    // (its novice guide over the page) takes that part of the picture. They have no figure and are left out of the medians.
    int nIncomplete = 0;
    for (int nRound = 0; nRound < nRounds; ++nRound) {
        if (!bench.ready()) {
            std::fprintf(stderr, "round %d: no pre-started Monitor came to rest\n", nRound + 1);
            run.finish(2);
        }
        const Opening one = bench.open(nRound == 0 ? strPerf : QString());
        // With --shot, the screen as the first opening left it, to be looked at.
        if (nRound == 0 && !strShot.isEmpty())
            QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), strShot});
        std::printf("  round %d: first opening %s, later:", nRound + 1, qPrintable(figure(one)));
        if (one.frameMs >= 0) {
            first.push_back(one.frameMs);
            firstRequest.push_back(one.requestMs);
            firstMapped.push_back(one.mappedMs);
        } else {
            ++nIncomplete;
        }
        for (int i = 0; i < nLater; ++i) {
            if (!bench.ready())
                run.finish(2);
            const Opening again = bench.open();
            std::printf(" %s", qPrintable(figure(again)));
            if (again.frameMs < 0) {
                ++nIncomplete;
                continue;
            }
            later.push_back(again.frameMs);
            laterRequest.push_back(again.requestMs);
            laterMapped.push_back(again.mappedMs);
        }
        std::printf(" ms\n");
        if (nRound + 1 < nRounds && !bench.closeMonitor()) {
            std::fprintf(stderr, "no new Monitor was pre-started after the tab closed\n");
            run.finish(2);
        }
    }
    if (nIncomplete)
        std::printf("openings left out, no whole picture put into Monitor's window itself: %d\n", nIncomplete);
    if (first.empty() || later.empty()) {
        std::fprintf(stderr, "no complete frame of Monitor after any first or any later opening\n");
        run.finish(2);
    }
    const double dFirst = median(first);
    const double dLater = median(later);
    // Monitor's share: from Velorn's map request to the complete frame.
    const auto after = [](const std::vector<double> &frames, const std::vector<double> &requests) {
        std::vector<double> out;
        for (size_t i = 0; i < frames.size(); ++i)
            out.push_back(frames[i] - requests[i]);
        return out;
    };
    std::printf("first opening %s\n  (Velorn's map request %s, then Monitor's frame %s; window mapped %s)\n",
                qPrintable(spread(first)), qPrintable(spread(firstRequest)),
                qPrintable(spread(after(first, firstRequest))), qPrintable(spread(firstMapped)));
    std::printf("later opening %s\n  (Velorn's map request %s, then Monitor's frame %s; window mapped %s)\n",
                qPrintable(spread(later)), qPrintable(spread(laterRequest)),
                qPrintable(spread(after(later, laterRequest))), qPrintable(spread(laterMapped)));
    const double dRatio = dLater > 0 ? dFirst / dLater : -1;
    const bool bRatio = dRatio > 0 && dRatio <= 1.5;
    const bool bAbsolute = dFirst <= 200;
    std::printf("first / later %.2f (target <= 1.50): %s\n", dRatio, bRatio ? "met" : "missed");
    std::printf("first opening %.1f ms (target <= 200 ms): %s\n", dFirst, bAbsolute ? "met" : "missed");
    std::printf("SUMMARY wm=%s compositor=%d first=%.1f later=%.1f ratio=%.2f firsts=%s laters=%s "
                "firstrequests=%s laterrequests=%s\n",
                qPrintable(desktopName()), Win32TranslucencyBlended() ? 1 : 0, dFirst, dLater, dRatio,
                qPrintable(list(first)), qPrintable(list(later)), qPrintable(list(firstRequest)),
                qPrintable(list(laterRequest)));
    run.finish(bRatio && bAbsolute ? 0 : 1);
}
