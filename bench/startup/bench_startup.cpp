// Start-up of both programs against bare Qt programs, alternated in one run:
//  1. Velorn.exe exec -> login window mapped (and first painted) against a bare
//     Qt widgets program showing one window. Target: ratio <= 1.3 (mapped).
//     Resident memory one second after the window mapped. Target: <= 1.5x.
//  2. Monitor.exe hidden pre-start (the arguments Velorn gives it, "Show=false")
//     -> message 2069 received by a stand-in of Velorn's window, against an
//     empty Qt program that reports its first window id. Target: <= 1.5x.
//  3. Where the time goes: libraries at the window, relocations at start, and
//     (with valgrind) instructions per start-up step and per kind of work,
//     which do not depend on the load of the machine.
// Run: xvfb-run -a -s "-screen 0 1600x1000x24" build/bench/startup/bench_startup [runs] [--no-breakdown]
//      (--breakdown-only skips the timed runs; --compare <other dist folder>
//      also times another build's programs, interleaved with this one's)
#include "BenchSupport.h"
#include "DevCloud.h"
#include "ModuleMessages.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace bench;

namespace {

// Nanoseconds per millisecond, for deadlines on the nowNs() clock: 30000 * kMsNs is 30 s.
const qint64 kMsNs = 1000000;

// Top-level windows the X server maps, seen through the root window.
class MapWatch
{
public:
    bool open()
    {
        // A null display name connects to the display named by DISPLAY; xcb_connect returns a
        // connection object even on failure, hence the error check instead of a null test.
        m_pConn = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_pConn))
            return false;
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_pConn)).data;
        // Substructure notify on the root reports the map events of the root's children, i.e. of
        // every top-level window of every client.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_pConn, screen->root, XCB_CW_EVENT_MASK, &mask);
        // Flushed so the request takes effect now and maps after open() are not missed.
        xcb_flush(m_pConn);
        return true;
    }
    ~MapWatch()
    {
        if (m_pConn)
            xcb_disconnect(m_pConn);
    }
    void drain()
    {
        // Throws away events queued so far, so the next waitMap sees only maps that happen after
        // this call.
        while (xcb_generic_event_t *ev = xcb_poll_for_event(m_pConn))
            free(ev);
    }
    // Time (CLOCK_MONOTONIC ns) and id of the next top-level window mapped.
    bool waitMap(qint64 nDeadlineNs, qint64 *pWhen, uint32_t *pWindow)
    {
        // Polls instead of blocking so the deadline is kept; an empty queue sleeps 100 µs, which
        // bounds the delay added to a map time.
        while (nowNs() < nDeadlineNs) {
            xcb_generic_event_t *ev = xcb_poll_for_event(m_pConn);
            if (!ev) {
                // A broken connection ends the wait at once instead of spinning until the
                // deadline.
                if (xcb_connection_has_error(m_pConn))
                    return false;
                QThread::usleep(100);
                continue;
            }
            // The high bit of response_type marks events sent by another client; masking it counts
            // those maps too.
            const bool bMapped = (ev->response_type & 0x7f) == XCB_MAP_NOTIFY;
            const uint32_t window = bMapped ? reinterpret_cast<xcb_map_notify_event_t *>(ev)->window : 0;
            free(ev);
            // Other events, such as creation or configuration, are skipped; the first map from any
            // client ends the wait.
            if (bMapped) {
                *pWhen = nowNs();
                *pWindow = window;
                return true;
            }
        }
        return false;
    }

private:
    xcb_connection_t *m_pConn = nullptr;
};

struct WindowRun {
    // Each field stays -1, or empty, when its measurement did not happen; the callers' > 0 checks
    // filter those out.
    double mapMs = -1;
    double paintMs = -1;
    double mainCpuMs = -1;  // main thread's CPU time until the window mapped
    double allCpuMs = -1;   // every thread's
    qint64 rssKb = -1;
    QStringList libs;
};

// First put of pixels into the mapped window, from the paint probe's notes.
qint64 firstPaint(const QString &strNotes, uint32_t window)
{
    QFile file(strNotes);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // Each note is "<ns> <drawable>"; the first one for the mapped window is its first paint, and
    // notes for other drawables, such as pixmaps, are passed over. The trailing empty line has a
    // single field and is skipped.
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 2 && fields.at(1).toUInt() == window)
            return fields.at(0).toLongLong();
    }
    // No note for the window, or no notes file at all, yields -1.
    return -1;
}

WindowRun runWindowProgram(MapWatch &watch, const QString &strProgram, const QString &strWorkDir,
                           QProcessEnvironment env, const QString &strProbe, bool bLibs)
{
    WindowRun result;
    // A fresh folder per run, so notes of an earlier run can never be read as this one's.
    QTemporaryDir notes;
    const QString strNotes = notes.filePath(QStringLiteral("paint"));
    // env is a copy, so preloading the probe stays local to this run.
    env.insert(QStringLiteral("LD_PRELOAD"), strProbe);
    env.insert(QStringLiteral("BENCH_PAINT_PROBE"), strNotes);

    // Events left from earlier runs are dropped before the start, so the map waited for follows
    // this program's start.
    watch.drain();
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(strWorkDir);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // The clock starts before start() so fork, exec and loading are counted.
    const qint64 nStart = nowNs();
    process.start(strProgram, QStringList());
    qint64 nMapped = 0;
    uint32_t window = 0;
    // Up to 30 s for the first top-level map after the start; on timeout or a failed start every
    // field stays -1.
    if (process.waitForStarted(10000) && watch.waitMap(nStart + 30000 * kMsNs, &nMapped, &window)) {
        // Example: started at 1000 ms and mapped at 1180 ms on the same clock give 180.0 ms.
        result.mapMs = double(nMapped - nStart) / 1e6;
        // Held still while it is looked at, so that what it does after
        // mapping is not counted.
        ::kill(pid_t(process.processId()), SIGSTOP);
        // Read while stopped, so the CPU times and the mapped libraries describe the process at
        // the moment its window was mapped, not after it went on working.
        result.mainCpuMs = mainThreadCpuMs(process.processId());
        result.allCpuMs = processCpuMs(process.processId());
        if (bLibs)
            result.libs = mappedLibraries(process.processId());
        ::kill(pid_t(process.processId()), SIGCONT);
        // Resident memory once the window has settled.
        QThread::msleep(1000);
        result.rssKb = rssKb(process.processId());
        // Read only after the one-second wait, which gives the probe time to note the window's
        // first put.
        const qint64 nPaint = firstPaint(strNotes, window);
        if (nPaint > 0)
            result.paintMs = double(nPaint - nStart) / 1e6;
    }
    // Killed in every case, failed runs included, so no program outlives its measurement.
    process.kill();
    process.waitForFinished(10000);
    return result;
}

// Catches 2069 from a module, as Velorn's native event filter does.
class ReportCatcher : public QAbstractNativeEventFilter
{
public:
    bool nativeEventFilter(const QByteArray &eventType, void *message, long *) override
    {
        // Only generic native messages carrying a MSG are examined; everything else passes
        // through.
        if (eventType != "windows_generic_MSG" || !message)
            return false;
        const MSG *pMsg = static_cast<const MSG *>(message);
        // Only the first report is timed; m_nReported keeps that time until runMonitor resets it
        // to 0 for the next run.
        if (pMsg->message == WM_SUBAPP_REPORT_HWND && m_nReported == 0)
            m_nReported = nowNs();
        // Returning false lets the message go on to the application's other handlers.
        return false;
    }
    // nowNs() time of the first report; 0 means none yet.
    qint64 m_nReported = 0;
};

struct ReportRun {
    double ms = -1;
    double mainCpuMs = -1;
};

ReportRun runMonitor(ReportCatcher &catcher, const QString &strMonitor, const QStringList &args,
                     const QProcessEnvironment &env)
{
    // Reset so a report from an earlier run is not taken for this one.
    catcher.m_nReported = 0;
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    const qint64 nStart = nowNs();
    process.start(strMonitor, args);
    ReportRun result;
    if (process.waitForStarted(10000)) {
        // The event loop must run for the filter to see the report: events are processed in waits
        // of at most 5 ms until the report arrives, 30 s pass or the process ends.
        while (catcher.m_nReported == 0 && nowNs() - nStart < 30000 * kMsNs
               && process.state() == QProcess::Running)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        if (catcher.m_nReported) {
            result.ms = double(catcher.m_nReported - nStart) / 1e6;
            // Only the main thread's CPU time is read, while the process still runs, so it may
            // include a little work after the report.
            result.mainCpuMs = mainThreadCpuMs(process.processId());
        }
    }
    process.kill();
    process.waitForFinished(10000);
    return result;
}

ReportRun runFirstWinId(const QString &strProgram, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    // Standard output stays connected because the program's first line on it is its report.
    process.setStandardErrorFile(QProcess::nullDevice());
    const qint64 nStart = nowNs();
    process.start(strProgram, QStringList());
    ReportRun result;
    if (process.waitForStarted(10000)) {
        // Waits in 5 ms steps for a whole line, at most 30 s and only while the process runs.
        while (!process.canReadLine() && nowNs() - nStart < 30000 * kMsNs && process.state() == QProcess::Running)
            process.waitForReadyRead(5);
        if (process.canReadLine()) {
            // Timed when the bench sees the line, on the same clock as the start.
            result.ms = double(nowNs() - nStart) / 1e6;
            result.mainCpuMs = mainThreadCpuMs(process.processId());
        }
    }
    process.kill();
    process.waitForFinished(10000);
    return result;
}

void printRatio(const char *pszWhat, double dMeasured, double dBase, double dTarget)
{
    // A ratio is formed only when both values are positive; otherwise it prints -1.00 and missed.
    // Example: 140 against 100 gives 1.40, missed for a target of 1.3; 120 against 100 gives 1.20,
    // met.
    const double dRatio = dBase > 0 && dMeasured > 0 ? dMeasured / dBase : -1;
    std::printf("  %-34s ratio %.2f (target <= %.2f): %s\n", pszWhat, dRatio, dTarget,
                dRatio > 0 && dRatio <= dTarget ? "met" : "missed");
}

// One line per start-up step: instructions on the main thread (the road to
// the window), then what other threads did beside it.
void printSteps(const CallgrindRun &run, const QStringList &names)
{
    // Part i is labelled names[i-1]; printing stops at the shorter of the two.
    for (int i = 1; i <= run.parts && i <= names.size(); ++i)
        std::printf("    %-50s %9s\n", qPrintable(names.at(i - 1)), qPrintable(millions(run.main(i))));
    // The total spans every counted part, from exec to the last cut point.
    std::printf("    %-50s %9s\n", "total on the main thread", qPrintable(millions(run.mainTotal())));
    std::printf("    %-50s %9s\n", "other threads, whole run", qPrintable(millions(run.besideTotal)));
}

struct Area {
    const char *label;
    const char *pattern;
};

void printAreas(const CallgrindRun &a, const char *pszA, const CallgrindRun *b, const char *pszB,
                const std::vector<Area> &areas)
{
    // The second column is blank when there is no second run.
    std::printf("    %-50s %10s %10s\n", "main thread, inclusive (areas overlap)", pszA, b ? pszB : "");
    for (const Area &area : areas) {
        // Counts come from the last part, which holds everything before the last cut point; with a
        // single cut point that is the whole road from exec to it.
        const qint64 nA = a.inclusive(a.parts, QString::fromLatin1(area.pattern));
        // -1 marks a missing second run.
        const qint64 nB = b ? b->inclusive(b->parts, QString::fromLatin1(area.pattern)) : -1;
        // Rows where neither run has a positive count are left out.
        if (nA <= 0 && nB <= 0)
            continue;
        std::printf("    %-50s %10s %10s\n", area.label, qPrintable(millions(nA)), b ? qPrintable(millions(nB)) : "");
    }
}

void printLibraries(const QStringList &velorn, const QStringList &bare)
{
    QStringList extra;
    // Libraries of the first list missing from the second, in the first list's sorted order.
    for (const QString &lib : velorn)
        if (!bare.contains(lib))
            extra << lib;
    std::printf("    shared objects mapped at the window: Velorn %d, bare window %d\n", int(velorn.size()),
                int(bare.size()));
    if (!extra.isEmpty())
        std::printf("    only in Velorn: %s\n", qPrintable(extra.join(QLatin1Char(' '))));
}

// Velorn against the bare window, alternated; one start of each first, so both
// read their libraries from the page cache.
void measureLoginWindow(MapWatch &watch, const ProgramFolder &folder, const QProcessEnvironment &env,
                        const QString &strBare, const QString &strProbe, int nRuns, QStringList *pBareLibs,
                        QStringList *pVelLibs)
{
    // The results of these two warm-up starts are thrown away.
    runWindowProgram(watch, strBare, folder.path(), env, strProbe, false);
    runWindowProgram(watch, folder.velorn(), folder.path(), env, strProbe, false);
    std::vector<double> bareMap, barePaint, bareRss, velMap, velPaint, velRss, bareCpu, velCpu, velAllCpu;
    for (int i = 0; i < nRuns; ++i) {
        // Library lists are read only on the first timed run.
        const WindowRun bare = runWindowProgram(watch, strBare, folder.path(), env, strProbe, i == 0);
        const WindowRun vel = runWindowProgram(watch, folder.velorn(), folder.path(), env, strProbe, i == 0);
        if (i == 0) {
            *pBareLibs = bare.libs;
            *pVelLibs = vel.libs;
        }
        // A pair is kept only when both programs mapped, so every median compares the same runs;
        // the CPU times go with the map pairs. Paint and memory pairs are filtered separately, so
        // their counts can differ from the number of good pairs printed.
        if (bare.mapMs > 0 && vel.mapMs > 0) {
            bareMap.push_back(bare.mapMs);
            velMap.push_back(vel.mapMs);
            bareCpu.push_back(bare.mainCpuMs);
            velCpu.push_back(vel.mainCpuMs);
            velAllCpu.push_back(vel.allCpuMs);
        }
        if (bare.paintMs > 0 && vel.paintMs > 0) {
            barePaint.push_back(bare.paintMs);
            velPaint.push_back(vel.paintMs);
        }
        if (bare.rssKb > 0 && vel.rssKb > 0) {
            // kB to MB: 51200 kB gives 50.0 MB.
            bareRss.push_back(double(bare.rssKb) / 1024);
            velRss.push_back(double(vel.rssKb) / 1024);
        }
    }
    std::printf("\nVelorn.exe exec -> login window (%d good pairs)\n", int(velMap.size()));
    std::printf("  mapped:  bare window %s, Velorn %s\n", qPrintable(spread(bareMap)), qPrintable(spread(velMap)));
    std::printf("  painted: bare window %s, Velorn %s\n", qPrintable(spread(barePaint)), qPrintable(spread(velPaint)));
    std::printf("  resident one second after mapping: bare window %.1f MB, Velorn %.1f MB\n", median(bareRss),
                median(velRss));
    std::printf("  main thread's CPU time until mapped: bare window %s, Velorn %s (all threads %.1f ms)\n",
                qPrintable(spread(bareCpu)), qPrintable(spread(velCpu)), median(velAllCpu));
    // Each ratio divides medians taken separately over the kept runs, not a median of per-run
    // ratios.
    printRatio("login window mapped", median(velMap), median(bareMap), 1.3);
    printRatio("main thread's CPU until mapped", median(velCpu), median(bareCpu), 1.3);
    // Printed against 1.3 like the others, but its label marks it as having no target.
    printRatio("login window painted (no target)", median(velPaint), median(barePaint), 1.3);
    printRatio("resident memory at the login window", median(velRss), median(bareRss), 1.5);
    std::fflush(stdout);
}

// Monitor's pre-start against the empty program, alternated, after one start
// of each.
void measureMonitor(ReportCatcher &catcher, const QString &strMonitor, const QStringList &monitorArgs,
                    const QString &strWinId, const QProcessEnvironment &env, int nRuns)
{
    // Warm-up starts of each, results thrown away.
    runFirstWinId(strWinId, env);
    runMonitor(catcher, strMonitor, monitorArgs, env);
    std::vector<double> winId, monitor, winIdCpu, monitorCpu;
    for (int i = 0; i < nRuns; ++i) {
        const ReportRun base = runFirstWinId(strWinId, env);
        const ReportRun mon = runMonitor(catcher, strMonitor, monitorArgs, env);
        // A pair counts only if both programs reported within their time limits.
        if (base.ms > 0 && mon.ms > 0) {
            winId.push_back(base.ms);
            monitor.push_back(mon.ms);
            winIdCpu.push_back(base.mainCpuMs);
            monitorCpu.push_back(mon.mainCpuMs);
        }
    }
    std::printf("\nMonitor.exe hidden pre-start -> 2069 received (%d good pairs)\n", int(monitor.size()));
    std::printf("  empty program's first window id %s, Monitor %s\n", qPrintable(spread(winId)),
                qPrintable(spread(monitor)));
    std::printf("  main thread's CPU time until then: empty program %s, Monitor %s\n", qPrintable(spread(winIdCpu)),
                qPrintable(spread(monitorCpu)));
    printRatio("Monitor pre-start to 2069", median(monitor), median(winId), 1.5);
    printRatio("main thread's CPU until 2069", median(monitorCpu), median(winIdCpu), 1.5);
    std::fflush(stdout);
}

// Two builds of the programs against the same baselines, every run of one
// followed by a run of the other, so that both meet the same load: how far a
// change moved the ratios.
void compareBuilds(MapWatch &watch, const ProgramFolder &folder, const ProgramFolder &other,
                   const QString &strOtherDist, const QProcessEnvironment &env, const QString &strBare,
                   const QString &strProbe, ReportCatcher &catcher, const QString &strMonitor,
                   const QStringList &monitorArgs, const QString &strWinId, int nRuns)
{
    // The other build's Monitor is run from its dist folder directly, not from a laid-out program
    // folder.
    const QString strOtherMonitor = strOtherDist + QStringLiteral("/module/Monitor/Monitor.exe");
    std::vector<double> bare, vel, velOther, winId, mon, monOther;
    for (int i = 0; i < nRuns; ++i) {
        // Each round starts the bare window, this build and the other build in turn, so all three
        // meet the same load.
        const WindowRun b = runWindowProgram(watch, strBare, folder.path(), env, strProbe, false);
        const WindowRun v = runWindowProgram(watch, folder.velorn(), folder.path(), env, strProbe, false);
        const WindowRun o = runWindowProgram(watch, other.velorn(), other.path(), env, strProbe, false);
        if (b.mapMs > 0 && v.mapMs > 0 && o.mapMs > 0) {
            bare.push_back(b.mapMs);
            // Each build is divided by the bare window of the same round before the median is
            // taken: 180 ms against 120 ms gives 1.50 for that round.
            vel.push_back(v.mapMs / b.mapMs);
            velOther.push_back(o.mapMs / b.mapMs);
        }
        const ReportRun e = runFirstWinId(strWinId, env);
        // Both Monitors share one catcher; runMonitor resets it before each, so the second run is
        // not credited with the first one's report.
        const ReportRun m = runMonitor(catcher, strMonitor, monitorArgs, env);
        const ReportRun n = runMonitor(catcher, strOtherMonitor, monitorArgs, env);
        if (e.ms > 0 && m.ms > 0 && n.ms > 0) {
            winId.push_back(e.ms);
            mon.push_back(m.ms / e.ms);
            monOther.push_back(n.ms / e.ms);
        }
    }
    // nRuns is the number of rounds tried; rounds with any failure are not in the medians.
    std::printf("\nthis build against %s, interleaved (%d runs); ratios to the baseline of the same run, median\n",
                qPrintable(strOtherDist), nRuns);
    std::printf("  login window mapped / bare window:     this %.2f, other %.2f (bare window %s)\n", median(vel),
                median(velOther), qPrintable(spread(bare)));
    std::printf("  Monitor 2069 / empty program's window: this %.2f, other %.2f (empty program %s)\n", median(mon),
                median(monOther), qPrintable(spread(winId)));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    // Kept until main returns: it holds the runtime port folder, the programs' mutex and log
    // folders and callgrind's output.
    QTemporaryDir scratch;
    // The port folder is shared with the measured Monitor, which reports to us.
    qputenv("VELORN_WIN32_RUNTIME_DIR", scratch.filePath(QStringLiteral("runtime")).toLocal8Bit());
    // The runtime folder was set before this object exists, so the bench itself and, through
    // isolatedEnvironment's copy of the system environment, every measured program use the same
    // folder.
    QApplication app(argc, argv);

    int nRuns = 15;
    bool bBreakdown = true;
    bool bTimed = true;
    QString strCompare;
    // --compare takes the next argument as a folder; --no-breakdown and --breakdown-only are
    // flags; any other argument that reads as a positive number sets the run count, the last one
    // winning, and anything else is ignored.
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--compare" && i + 1 < argc)
            strCompare = QString::fromLocal8Bit(argv[++i]);
        else if (QByteArray(argv[i]) == "--no-breakdown")
            bBreakdown = false;
        else if (QByteArray(argv[i]) == "--breakdown-only")
            bTimed = false;
        else if (atoi(argv[i]) > 0)
            nRuns = atoi(argv[i]);
    }

    // VELORN_DIST_DIR overrides the folder fixed at build time.
    const QString strDist = qEnvironmentVariable("VELORN_DIST_DIR", QStringLiteral(VELORN_DIST_DIR_DEFAULT));
    // The helper programs and the paint probe are expected next to this executable.
    const QString strHere = QCoreApplication::applicationDirPath();
    const QString strBare = strHere + QStringLiteral("/bench_startup_bare");
    const QString strWinId = strHere + QStringLiteral("/bench_startup_winid");
    const QString strProbe = strHere + QStringLiteral("/libbench_paint_probe.so");
    const QString strMonitor = strDist + QStringLiteral("/module/Monitor/Monitor.exe");

    MapWatch watch;
    // Without an X display nothing can be watched, so the bench exits with 2, as it does when no
    // folder can be laid out.
    if (!watch.open()) {
        std::fprintf(stderr, "no X display (run under xvfb-run -a)\n");
        return 2;
    }

    // The login window talks to a real cloud when one can be started.
    DevCloud cloud;
    // Without a cloud the folder gets no Config.ini and login requests fail, which the first
    // printed line says.
    const bool bCloud = cloud.start();
    ProgramFolder folder;
    if (!folder.create(strDist, bCloud ? cloud.configIniPath() : QString())) {
        std::fprintf(stderr, "could not lay out a program folder from %s\n", qPrintable(strDist));
        return 2;
    }
    // One environment for every measured program, under the scratch folder.
    const QProcessEnvironment env = isolatedEnvironment(scratch.filePath(QStringLiteral("programs")));
    std::printf("start-up benchmark, %s%s\n",
                bTimed ? qPrintable(QStringLiteral("%1 alternated runs each").arg(nRuns)) : "breakdown only",
                bCloud ? ", login window against the development cloud" : ", no development cloud (login requests fail)");
    std::fflush(stdout);

    // 1. Velorn against the bare window.
    QStringList bareLibs, velLibs;
    // With --breakdown-only, one start of each program is still made, only for its library list.
    if (bTimed) {
        measureLoginWindow(watch, folder, env, strBare, strProbe, nRuns, &bareLibs, &velLibs);
    } else {
        bareLibs = runWindowProgram(watch, strBare, folder.path(), env, strProbe, true).libs;
        velLibs = runWindowProgram(watch, folder.velorn(), folder.path(), env, strProbe, true).libs;
    }

    // 2. Monitor's hidden pre-start against an empty program's first window id.
    ReportCatcher catcher;
    // Installed before any Monitor run, since reports arrive as native messages to this process.
    app.installNativeEventFilter(&catcher);
    QWidget velornStandIn;
    velornStandIn.setWindowTitle(QStringLiteral("Velorn stand-in"));
    // winId() gives the widget a native window without showing it; its id is passed as Hwnd= so
    // Monitor has a window of this process to report to.
    const QString strHwnd = QString::number(quintptr(velornStandIn.winId()));
    // Without a cloud a fixed loopback address is passed instead.
    const QString strServUrl = bCloud ? cloud.baseUrl() : QStringLiteral("https://127.0.0.1:9");
    // What Velorn gives a pre-started module, without a session's secrets.
    const QStringList monitorArgs{QStringLiteral("ServerUrl=") + strServUrl, QStringLiteral("Phone=13800000001"),
                                  QStringLiteral("UserId=1"), QStringLiteral("CompanyId=101"),
                                  QStringLiteral("AppVer=1.0.0"), QStringLiteral("Hwnd=") + strHwnd,
                                  QStringLiteral("Show=false"), QStringLiteral("AdmRgt=1")};
    // Monitor's timed runs need timed mode; the comparison below runs whenever --compare was
    // given, even with --breakdown-only.
    if (bTimed)
        measureMonitor(catcher, strMonitor, monitorArgs, strWinId, env, nRuns);
    if (!strCompare.isEmpty()) {
        ProgramFolder other;
        // The other build gets its own folder with the same Config.ini; failing to lay it out only
        // skips the comparison.
        if (other.create(strCompare, bCloud ? cloud.configIniPath() : QString()))
            compareBuilds(watch, folder, other, strCompare, env, strBare, strProbe, catcher, strMonitor, monitorArgs,
                          strWinId, nRuns);
        else
            std::printf("\nno program folder could be laid out from %s\n", qPrintable(strCompare));
    }

    // 3. Where the time goes.
    std::printf("\nwhere the time goes\n");
    // The measured program's list goes first, so the extras printed are those the bare window does
    // not map.
    printLibraries(velLibs, bareLibs);
    // One start of each program with LD_DEBUG set; counts that were not found print as -1.
    const Relocations velRel = relocations(folder.velorn(), QStringList(), env);
    const Relocations bareRel = relocations(strBare, QStringList(), env);
    const Relocations monRel = relocations(strMonitor, monitorArgs, env);
    const Relocations idRel = relocations(strWinId, QStringList(), env);
    std::printf("    relocations at exec (symbol / relative): Velorn %lld / %lld, bare window %lld / %lld, "
                "Monitor %lld / %lld, empty program %lld / %lld\n",
                velRel.symbol, velRel.relative, bareRel.symbol, bareRel.relative, monRel.symbol, monRel.relative,
                idRel.symbol, idRel.relative);
    // Without valgrind, or with --no-breakdown, the bench ends here with success.
    if (!bBreakdown || !valgrindAvailable()) {
        std::printf("    instruction counts skipped (%s)\n", bBreakdown ? "no valgrind" : "--no-breakdown");
        return 0;
    }
    // Flushed before the long callgrind runs so everything printed so far shows at once.
    std::fflush(stdout);

    const QString strWork = scratch.filePath(QStringLiteral("callgrind"));
    // Velorn: the steps of its start-up, cut where each begins.
    const QStringList velornCuts{QStringLiteral("GlobalApplication::GlobalApplication*"),
                                 QStringLiteral("Velorn::Velorn*"),
                                 QStringLiteral("Velorn::CheckIfAlreadyOpened*"),
                                 QStringLiteral("CLoginWnd::CLoginWnd*"),
                                 QStringLiteral("CLoginWnd::InitCtrl*"),
                                 QStringLiteral("QDialog::exec*"),
                                 QStringLiteral("xcb_map_window")};
    const QStringList velornSteps{QStringLiteral("exec -> main (loading, relocation, static init)"),
                                  QStringLiteral("application object, search path"),
                                  QStringLiteral("main window constructed"),
                                  QStringLiteral("single instance, installed versions"),
                                  QStringLiteral("login window form"),
                                  QStringLiteral("login window InitCtrl"),
                                  QStringLiteral("exec -> window mapped (polish, layout, create)")};
    // Three runs: one cut per step for the per-step counts, then a single cut at the window's map
    // for both programs, whose one part covers everything from exec to the map and feeds the
    // inclusive areas.
    const CallgrindRun velSteps = callgrind(folder.velorn(), QStringList(), env, velornCuts, strWork);
    const CallgrindRun velAll =
        callgrind(folder.velorn(), QStringList(), env, {QStringLiteral("xcb_map_window")}, strWork);
    const CallgrindRun bareAll = callgrind(strBare, QStringList(), env, {QStringLiteral("xcb_map_window")}, strWork);
    std::printf("\n  Velorn.exe to the login window, instructions per step (callgrind)\n");
    if (velSteps.ok)
        printSteps(velSteps, velornSteps);
    else
        std::printf("    %s\n", qPrintable(velSteps.error));
    if (bareAll.ok)
        std::printf("    bare window to mapped: %s on the main thread, %s on others\n",
                    qPrintable(millions(bareAll.mainTotal())), qPrintable(millions(bareAll.besideTotal)));
    // Compares main-thread totals from exec to each program's window map; a zero bare total skips
    // the line.
    if (velSteps.ok && bareAll.ok && bareAll.mainTotal() > 0)
        std::printf("    main-thread instructions, Velorn / bare window: %.2f\n",
                    double(velSteps.mainTotal()) / double(bareAll.mainTotal()));
    // Patterns are matched as substrings of callgrind_annotate's lines; a trailing space, as in
    // "FcInit ", keeps them from matching longer names that begin the same way.
    const std::vector<Area> windowAreas{
        {"dynamic linking at exec", "rtld.c:_dl_start "},
        {"libraries and plugins opened later", "dlopen@@GLIBC"},
        {"application object", "QApplication::QApplication(int"},
        {"main window form", "Ui_VelornClass::setupUi"},
        {"login window form (first page)", "LoginWndForm::setupUi"},
        {"fonts: look-ups and loading", "QFontDatabase::load("},
        {"fonts: fontconfig set-up", "FcInit "},
        {"style polish", "QWidget::ensurePolished() const"},
        {"images decoded", "QImageReader::read(QImage"},
        {"TLS set-up and certificate store", "QSslConfiguration::defaultConfiguration"},
        {"network access manager", "QNetworkAccessManager::QNetworkAccessManager"},
        {"web socket", "QWebSocket::QWebSocket"},
        {"remembered accounts", "CLoginHistory::getUserHistoryList"},
        {"native window and GL set-up", "QXcbWindow::create()"},
    };
    // The bare column is filled only when its run succeeded.
    if (velAll.ok) {
        std::printf("\n");
        printAreas(velAll, "Velorn", bareAll.ok ? &bareAll : nullptr, "bare", windowAreas);
    }
    std::fflush(stdout);

    // Monitor: the steps of its hidden pre-start.
    const QStringList monitorCuts{QStringLiteral("GlobalApplication::GlobalApplication*"),
                                  QStringLiteral("MainClient::MainClient*"),
                                  QStringLiteral("MainClient::Initialize*"),
                                  QStringLiteral("MainClient::OnInitCtrl*"),
                                  QStringLiteral("MainClient::OnPlayRealBtnClicked*"),
                                  QStringLiteral("MainClient::PostToVelorn*")};
    const QStringList monitorSteps{QStringLiteral("exec -> main (loading, relocation, static init)"),
                                   QStringLiteral("application object"),
                                   QStringLiteral("main window constructed"),
                                   QStringLiteral("command line, crash hook"),
                                   QStringLiteral("OnInitCtrl (settings, switches)"),
                                   QStringLiteral("live-view page, window id -> 2069 posted")};
    // As for the window: per-step cuts, one cut at the report for the areas, and the empty program
    // cut where it enters its event loop.
    const CallgrindRun monSteps = callgrind(strMonitor, monitorArgs, env, monitorCuts, strWork);
    const CallgrindRun monAll =
        callgrind(strMonitor, monitorArgs, env, {QStringLiteral("MainClient::PostToVelorn*")}, strWork);
    const CallgrindRun idAll =
        callgrind(strWinId, QStringList(), env, {QStringLiteral("QCoreApplication::exec*")}, strWork);
    std::printf("\n  Monitor.exe to 2069, instructions per step (callgrind)\n");
    if (monSteps.ok)
        printSteps(monSteps, monitorSteps);
    else
        std::printf("    %s\n", qPrintable(monSteps.error));
    // The empty program's counts run from exec to its event loop.
    if (idAll.ok)
        std::printf("    empty program to its first window id: %s on the main thread, %s on others\n",
                    qPrintable(millions(idAll.mainTotal())), qPrintable(millions(idAll.besideTotal)));
    // The ratio line needs both runs and a positive empty-program total.
    if (monSteps.ok && idAll.ok && idAll.mainTotal() > 0)
        std::printf("    main-thread instructions, Monitor / empty program: %.2f\n",
                    double(monSteps.mainTotal()) / double(idAll.mainTotal()));
    // Monitor's areas need its single-cut run; the empty program's column is blank if its run
    // failed.
    if (monAll.ok) {
        std::printf("\n");
        const std::vector<Area> monitorAreas{
            {"dynamic linking at exec", "rtld.c:_dl_start "},
            {"libraries and plugins opened later", "dlopen@@GLIBC"},
            {"main window form", "Ui_MainClientClass::setupUi"},
            {"fonts: look-ups and loading", "QFontDatabase::load("},
            {"fonts: fontconfig set-up", "FcInit "},
            {"style polish", "QWidget::ensurePolished() const"},
            {"images decoded", "QImageReader::read(QImage"},
            {"live-view module", "CLivewall::CLivewall"},
            {"network access manager", "QNetworkAccessManager::QNetworkAccessManager"},
            {"native window and GL set-up", "QXcbWindow::create()"},
        };
        printAreas(monAll, "Monitor", idAll.ok ? &idAll : nullptr, "empty", monitorAreas);
    }
    return 0;
}
