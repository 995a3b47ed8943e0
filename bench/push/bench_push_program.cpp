// bench_push --program: the built program as the user runs it (see
// bench_push.cpp).
#include "DevCloud.h"
#include "PushBenchCommon.h"
#include "XPingProbe.h"
#include "XSyncProbe.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>

// Xlib's macros after Qt's headers.
#include "ProcessWindows.h"
#include "ProgramFolder.h"

using bench::XPingProbe;
using bench::XSyncProbe;

namespace pushbench {
namespace {

// --program: the built program, one process per session, watched from outside.
struct ProgramFigures {
    std::vector<double> first, later, firstServer, laterServer, firstShown, laterShown;
};

// The program's pop-up: its window exists (unmapped) once the pop-up is made
// ready, the only one of the process with the pop-up's size.
Window findPopup(XWindows &x, qint64 nPid)
{
    QProcess xdo;
    xdo.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--pid"), QString::number(nPid)});
    if (!xdo.waitForFinished(10000))
        return 0;
    for (const QString &id : QString::fromLatin1(xdo.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const Window w = Window(id.toULong());
        if (w && x.rect(w).size() == QSize(412, 148))
            return w;
    }
    return 0;
}

// The main window: the largest visible window of the process that belongs to no other.
Window findMainWindow(XWindows &x, qint64 nPid)
{
    Window best = 0;
    int nArea = 0;
    for (const QString &id : ownerlessWindows(visibleWindows(nPid))) {
        const QRect r = x.rect(Window(id.toULong()));
        if (r.width() * r.height() > nArea) {
            nArea = r.width() * r.height();
            best = Window(id.toULong());
        }
    }
    // Returns 0 unless the largest window reaches 800 * 500 = 400000 pixels of area, so a smaller
    // window of the process does not count as the main window and the caller keeps polling.
    return nArea >= 800 * 500 ? best : 0;
}

// Runs one session: it builds a fresh program folder, starts the program in an environment of its
// own, waits until it settles, measures one first alarm and nLater later ones, appends the figures
// to out, and stops the program. Every early return comes before the first push, so a failed
// session adds no figures.
bool programSession(DevCloud &cloud, int nSession, int nLater, ProgramFigures &out)
{
    // The temporary directory is removed when this function returns, so each session starts from
    // an empty folder.
    QTemporaryDir scratch;
    const QString strDir = scratch.filePath(QStringLiteral("program"));
    const QString strVersions = QStringLiteral("dependConfig/Version.xml");
    // The folder gets the dev cloud's Config.ini and the dist folder's Version.xml; if any step
    // fails, the session ends before the program starts.
    if (!programfolder::make(strDir, {QStringLiteral("Config.ini"), strVersions})
        || !QFile::copy(cloud.configIniPath(), strDir + QStringLiteral("/Config.ini"))
        || !QFile::copy(programfolder::dist() + QLatin1Char('/') + strVersions, strDir + QLatin1Char('/') + strVersions)) {
        std::fprintf(stderr, "the program folder cannot be made\n");
        return false;
    }
    const QString strRuntime = scratch.filePath(QStringLiteral("runtime"));
    QDir().mkpath(strRuntime);
    // Owner-only permissions (0700) on the runtime directory.
    QFile::setPermissions(strRuntime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The mutex scope, log directory and runtime directory all point into this session's scratch
    // folder, so no two sessions share them.
    env.insert(QStringLiteral("VELORN_MUTEX_TEST_SCOPE"), scratch.filePath(QStringLiteral("mutex")));
    env.insert(QStringLiteral("SCRIBO_DIR"), scratch.filePath(QStringLiteral("log")));
    env.insert(QStringLiteral("VELORN_WIN32_RUNTIME_DIR"), strRuntime);
    // Removed so the program does not inherit the bench's Qt platform setting.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(strDir + QStringLiteral("/Velorn.exe"), QStringList());
    // Both must succeed: the process must start within 10 s, and the dev cloud must complete its
    // QR scan for this process id.
    if (!program.waitForStarted(10000) || !cloud.scanQrWhileRunning(program.processId())) {
        std::fprintf(stderr, "the program did not come to its login window\n");
        return false;
    }
    const qint64 nPid = program.processId();
    XWindows x;
    Window main = 0;
    Window popup = 0;
    const QString strMonitor = strDir + QStringLiteral("/module/Monitor/Monitor.exe");
    // Signed in, the pop-up made ready and Monitor pre-started; then left
    // alone as a user's session is before an alarm comes.
    const bool bSettled = QTest::qWaitFor([&]() {
        if (!main)
            main = findMainWindow(x, nPid);
        if (main && !popup)
            popup = findPopup(x, nPid);
        return main && popup && !processesOf(strMonitor).isEmpty();
    }, 90000);
    if (!bSettled) {
        std::fprintf(stderr, "the session did not settle (main window %s, pop-up %s, Monitor %s)\n", main ? "yes" : "no",
                     popup ? "yes" : "no", processesOf(strMonitor).isEmpty() ? "not started" : "started");
        program.kill();
        return false;
    }
    // Left idle for 10 s before the first alarm.
    pause(10000);

    XPingProbe ping;
    XSyncProbe server;
    // The ping probe is aimed at the main window, so the stall figure is that window's answer
    // time.
    if (!ping.start(uint32_t(main)) || !server.start()) {
        std::fprintf(stderr, "the probes cannot open the display\n");
        return false;
    }
    // Threshold in ms for listing slow pings after each alarm; unset or 0 turns the listing off.
    const int nTraceMs = qEnvironmentVariableIntValue("BENCH_PUSH_TRACE_STALLS");
    // Measures one alarm. It pushes, waits up to kAlarmWindowMs for the pop-up to become viewable,
    // then waits until the full kAlarmWindowMs from t0 has passed. Every alarm is therefore judged
    // over an equally long span, however quickly the pop-up appeared.
    auto alarm = [&](double &dStall, double &dServer, double &dShown) {
        const int64_t t0 = XPingProbe::nowNs();
        cloud.push({{"msgType", 10005}});
        waitFor([&]() { return x.mapState(popup) == IsViewable; }, kAlarmWindowMs);
        // If the pop-up never became viewable within the window, -1 is recorded instead of a time.
        dShown = x.mapState(popup) == IsViewable ? double(XPingProbe::nowNs() - t0) / kMsNs : -1;
        const int64_t tEnd = t0 + kAlarmWindowMs * kMsNs;
        waitFor([&]() { return XPingProbe::nowNs() >= tEnd; }, kAlarmWindowMs + 1000);
        pause(150);
        dStall = double(ping.longestNs(t0, tEnd, XPingProbe::nowNs())) / kMsNs;
        dServer = double(server.longestNs(t0, tEnd)) / kMsNs;
        if (nTraceMs > 0) {
            std::printf("    pings of %d ms or more (sent at, round trip, from the push at %.3f ms of the clock):\n",
                        nTraceMs, double(t0) / kMsNs);
            for (const XPingProbe::Ping &p : ping.pings(t0, tEnd)) {
                // A ping still unanswered counts from its send time up to now, so a stall still in
                // progress is listed too.
                const int64_t rtt = (p.answeredNs >= 0 ? p.answeredNs : XPingProbe::nowNs()) - p.sentNs;
                if (rtt >= nTraceMs * kMsNs)
                    std::printf("    %7.1f ms  %6.1f ms\n", double(p.sentNs - t0) / kMsNs, double(rtt) / kMsNs);
            }
        }
    };
    double dStall = 0, dServer = 0, dShown = 0;
    alarm(dStall, dServer, dShown);
    std::printf("  session %d: first alarm %.1f ms (X server %.1f ms, pop-up mapped after %.0f ms); later", nSession,
                dStall, dServer, dShown);
    out.first.push_back(dStall);
    out.firstServer.push_back(dServer);
    out.firstShown.push_back(dShown);
    std::vector<double> later;
    for (int i = 0; i < nLater; ++i) {
        // Faded (five seconds after the alarm), then a moment more.
        waitFor([&]() { return x.mapState(popup) != IsViewable; }, 10000);
        pause(700);
        alarm(dStall, dServer, dShown);
        std::printf(" %.1f (%.1f)", dStall, dServer);
        later.push_back(dStall);
        out.later.push_back(dStall);
        out.laterServer.push_back(dServer);
        out.laterShown.push_back(dShown);
    }
    // This session's first stall divided by the median of its later stalls; for example, 30 ms
    // against 20 ms gives 1.50. It prints 0 when that median is not above 0.
    std::printf("; ratio %.2f\n", median(later) > 0 ? out.first.back() / median(later) : 0);
    ping.stop();
    server.stop();
    ::kill(pid_t(nPid), SIGTERM);
    if (!program.waitForFinished(20000))
        program.kill();
    // Monitor processes from this session's folder that are still running are killed.
    for (qint64 nLeft : processesOf(strMonitor))
        ::kill(pid_t(nLeft), SIGKILL);
    return true;
}

} // namespace

// Returns 0 only when the median first stall is at most 50 ms, the first / later ratio is at most
// 1.5 and no session failed. It returns 1 otherwise, and 2 when the dist folder or the dev cloud
// cannot be used.
int runProgram(int nSessions, int nLater)
{
    std::printf("pushed alarms in the built program: its main window's answer to _NET_WM_PING every 5 ms "
                "(wm %s, compositor %s), %d sessions, %d later alarms each\n",
                qPrintable(qEnvironmentVariable("VELORN_TEST_WM", QStringLiteral("none"))),
                qPrintable(qEnvironmentVariable("VELORN_TEST_COMPOSITOR", QStringLiteral("0"))), nSessions, nLater);
    // The built-in dist directory is used only when VELORN_DIST_DIR is unset or empty.
    if (qEnvironmentVariableIsEmpty("VELORN_DIST_DIR"))
        qputenv("VELORN_DIST_DIR", BENCH_DIST_DIR);
    if (!QFile::exists(programfolder::dist() + QStringLiteral("/Velorn.exe"))) {
        std::fprintf(stderr, "no program folder: VELORN_DIST_DIR\n");
        return 2;
    }
    DevCloud cloud;
    if (!cloud.start()) {
        std::fprintf(stderr, "devcloud: %s\n", qPrintable(cloud.lastError()));
        return 2;
    }
    ProgramFigures f;
    int nFailed = 0;
    for (int i = 0; i < nSessions; ++i) {
        // The dev cloud is reset before each session.
        cloud.reset();
        if (!programSession(cloud, i + 1, nLater, f))
            ++nFailed;
    }
    const double dFirst = median(f.first);
    const double dLater = median(f.later);
    // The ratio uses medians over all sessions; for example, 30 ms first against 24 ms later gives
    // 1.25, which meets the target. A later median of 0 gives 0.
    const double dRatio = dLater > 0 ? dFirst / dLater : 0;
    std::printf("summary (largest round trip while an alarm is handled):\n");
    std::printf("  first alarm of a session  %s\n", qPrintable(spread(f.first)));
    std::printf("  later alarm               %s\n", qPrintable(spread(f.later)));
    std::printf("  the X server's own round trip meanwhile: first %s, later %s\n", qPrintable(spread(f.firstServer)),
                qPrintable(spread(f.laterServer)));
    std::printf("  push to the pop-up mapped: first %s, later %s\n", qPrintable(spread(f.firstShown)),
                qPrintable(spread(f.laterShown)));
    // For bench/push/run-desktops, which gathers the runs of each desktop.
    auto list = [](const std::vector<double> &v) {
        QStringList out;
        for (double d : v)
            out << QString::number(d, 'f', 1);
        return out.join(QLatin1Char(','));
    };
    // The machine-readable line is printed only when there are both first and later figures.
    if (!f.first.empty() && !f.later.empty())
        std::printf("SUMMARY firsts=%s laters=%s firstservers=%s laterservers=%s\n", qPrintable(list(f.first)),
                    qPrintable(list(f.later)), qPrintable(list(f.firstServer)), qPrintable(list(f.laterServer)));
    // With no first figures at all, both targets count as missed, whatever the medians are.
    const bool bAbs = !f.first.empty() && dFirst <= 50;
    const bool bRel = !f.first.empty() && dRatio <= 1.5;
    std::printf("first alarm's largest stall %.1f ms (target <= 50 ms): %s\n", dFirst, bAbs ? "met" : "MISSED");
    std::printf("first / later %.2f (target <= 1.50): %s\n", dRatio, bRel ? "met" : "MISSED");
    if (nFailed)
        std::printf("%d of %d sessions failed\n", nFailed, nSessions);
    return bAbs && bRel && !nFailed ? 0 : 1;
}

} // namespace pushbench
