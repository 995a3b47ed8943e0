// Pushed alarms in the signed-in main window, against the development cloud,
// with the real Monitor pre-started as in a user's session. Run under a
// window manager:
//   tests/support/with-display --wm openbox [--compositor] build/bench/push/bench_push \
//       [--sessions N] [--early N] [--later N] [--no-extended] [--program]
//
// What the user feels: every 5 ms a _NET_WM_PING goes to the main window from
// a connection of its own, and the main window's answer comes back through
// the X server, as a window manager sees it (bench/probes/XPingProbe.h). The
// largest round trip of the pings sent while an alarm is handled (from its
// push to 1.5 s later: pop-up, picture, sound, module told, the fade) is the
// stall of that alarm. Each session is a process of its own, signed in anew:
//  - the first alarm of a session, pushed once the session has settled
//    (Monitor pre-started, the sound made ready), against the later alarms
//    of the same session, each after the pop-up has faded;
//  - with --early N, N sessions whose first alarm comes 1 s after the main
//    window is shown, before the sound is made ready, and N sessions
//    watched over the same moment without an alarm (the session's own
//    start-up work, Monitor's embedding among it, falls into that time);
//  - the largest round trips while the pop-up and the sound are made ready,
//    with no alarm.
// Targets: the first alarm's largest stall <= 50 ms and <= 1.5 x a later
// alarm's (the medians of the sessions' first alarms and of their later ones).
//
// With --program the same is measured on the built program as the user runs
// it: each session starts Velorn.exe from a program folder of its own (the
// real Monitor as its monitoring module), signs in by QR scan, leaves it to
// settle and pings its main window from outside while the cloud pushes the
// alarms; the pop-up's window is watched on the X server. Beside each ping
// figure, a plain round trip to the X server (bench/probes/XSyncProbe.h)
// every 5 ms gives what the window manager and the server held up for
// everyone, which no program can take off.
//
// The last session also runs the older targets (not with --no-extended):
// push frame to pop-up exposed at most 2 x a bare QWebSocket ->
// QWidget::show; a burst of 1000 alarms never stalls the event loop for
// 100 ms or more; RSS back within 5 % of its baseline once the pop-up is gone.
// BENCH_PUSH_TRACE_STALLS=<ms> lists the round trips of that many ms or more
// around the first and the second alarm of each session;
// BENCH_PUSH_TRACE_EVENTS=<ms> lists, with it, every event the GUI thread
// took in that many ms from the push (bench/probes/EventTrace.h).
#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "CPushedMsgWnd.h"
#include "CWebSocketLink.h"
#include "DevCloud.h"
#include "EventTrace.h"
#include "GlobalApplication.h"
#include "IAlarmSound.h"
#include "SignedInVelorn.h"
#include "StartupWarmup.h"
#include "Velorn.h"
#include "InProcessBench.h"
#include "XPingProbe.h"
#include "PushBenchCommon.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPixmapCache>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <QWindow>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using bench::XPingProbe;
using namespace pushbench;

namespace {

double rssMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Resident kB per mapping name, for finding what grew.
QMap<QString, qint64> residentByMapping()
{
    QMap<QString, qint64> out;
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return out;
    QString strName;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() >= 5 && f[0].contains('-') && !f[0].endsWith(':'))
            strName = f.size() >= 6 ? QString::fromUtf8(f[5]) : QStringLiteral("[anon]");
        else if (f.value(0) == "Rss:")
            out[strName] += f.value(1).toLongLong();
    }
    return out;
}


// Records when a window becomes exposed (mapped and on screen).
class ExposeWatch : public QObject
{
public:
    void watch(QWindow *pWindow) { pWindow->installEventFilter(this); }
    int64_t exposedAt = -1;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow *>(watched)->isExposed() && exposedAt < 0)
            exposedAt = XPingProbe::nowNs();
        return false;
    }
};

// The longest gap between ticks of a 1 ms timer: how long the event loop was kept busy.
class StallWatch : public QObject
{
public:
    StallWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this]() {
            const qint64 now = m_clock.elapsed();
            longest = std::max(longest, now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        longest = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    qint64 longest = 0;

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
};

struct Session {
    Velorn *wnd = nullptr;
    DevCloud *cloud = nullptr;
    QNetworkAccessManager *net = nullptr;
    XPingProbe *probe = nullptr;
    // When the socket's frame of the latest alarm arrived and when the main
    // window's alarm slot had returned.
    int64_t frameAt = -1;
    int64_t handledAt = -1;
};

void pushAsync(Session &s, const QJsonObject &body)
{
    QNetworkReply *reply =
        s.net->post(s.cloud->controlRequest(QStringLiteral("push")), QJsonDocument(body).toJson(QJsonDocument::Compact));
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

struct AlarmFigures {
    double stallMs = -1;      // largest ping round trip while the alarm was handled
    double handledMs = -1;    // the frame's arrival to the alarm slot's return
    double shownMs = -1;      // push to pop-up visible with this alarm
};

// Pushes one alarm (without bPush none, for comparison) and watches the
// window for kAlarmWindowMs.
AlarmFigures watchAlarm(Session &s, bool bTrace, const char *pszWhat, bool bPush = true)
{
    AlarmFigures out;
    const int nBefore = s.wnd->pushMsgWnd() ? s.wnd->pushMsgWnd()->msgInfo().id : 0;
    s.frameAt = s.handledAt = -1;
    const int nTraceEventsMs = bTrace ? qEnvironmentVariableIntValue("BENCH_PUSH_TRACE_EVENTS") : 0;
    bench::EventTrace &events = bench::EventTrace::instance();
    if (nTraceEventsMs > 0) {
        events.install();
        events.clear();
        events.arm(true);
    }
    const int64_t t0 = XPingProbe::nowNs();
    if (bPush) {
        pushAsync(s, QJsonObject{{"msgType", 10005}});
        waitFor([&]() {
            return s.wnd->pushMsgWnd() && s.wnd->pushMsgWnd()->isVisible()
                && s.wnd->pushMsgWnd()->msgInfo().id != nBefore;
        }, 10000);
        if (s.wnd->pushMsgWnd() && s.wnd->pushMsgWnd()->isVisible())
            out.shownMs = double(XPingProbe::nowNs() - t0) / kMsNs;
    }
    const int64_t tEnd = t0 + kAlarmWindowMs * kMsNs;
    waitFor([&]() { return XPingProbe::nowNs() >= tEnd; }, kAlarmWindowMs + 1000);
    // The answers to the last pings of the window.
    pause(150);
    out.stallMs = double(s.probe->longestNs(t0, tEnd, XPingProbe::nowNs())) / kMsNs;
    if (s.frameAt >= 0 && s.handledAt >= s.frameAt)
        out.handledMs = double(s.handledAt - s.frameAt) / kMsNs;
    if (bTrace) {
        const int nOver = std::max(1, qEnvironmentVariableIntValue("BENCH_PUSH_TRACE_STALLS"));
        std::printf("  %s: pings of %d ms or more (sent at, round trip, from the push at %.3f ms of the clock):\n",
                    pszWhat, nOver, double(t0) / kMsNs);
        for (const XPingProbe::Ping &p : s.probe->pings(t0, tEnd)) {
            const int64_t rtt = (p.answeredNs >= 0 ? p.answeredNs : XPingProbe::nowNs()) - p.sentNs;
            if (rtt >= nOver * kMsNs)
                std::printf("    %7.1f ms  %6.1f ms\n", double(p.sentNs - t0) / kMsNs, double(rtt) / kMsNs);
        }
        if (s.frameAt >= 0)
            std::printf("    frame at %.1f ms, slot returned at %.1f ms\n", double(s.frameAt - t0) / kMsNs,
                        double(s.handledAt - t0) / kMsNs);
        if (nTraceEventsMs > 0) {
            events.arm(false);
            std::printf("  %s: events of the GUI thread (from the push, time to the next entry):\n", pszWhat);
            events.print(t0, t0 + nTraceEventsMs * kMsNs);
        }
    }
    return out;
}

// The older targets: frame to exposed beside a bare socket, and the burst.
int extended(Session &s)
{
    Velorn &wnd = *s.wnd;
    const QJsonObject alarm{{"msgType", 10005}};
    const int nSamples = 40;
    const QUrl pushUrl = CWebSocketLink::PushUrl(CHttpClient::GetInstance()->getServerUrl(),
                                                 CGlobalParam::g_TokenInfo.strToken);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setProtocol(QSsl::TlsV1_2);
    int64_t nFrameAt = -1;
    auto noteFrame = [&](const QString &, bool) {
        if (nFrameAt < 0)
            nFrameAt = XPingProbe::nowNs();
    };
    QWebSocket *pLinkSocket = wnd.pushLink()->findChild<QWebSocket *>();
    if (!pLinkSocket) {
        std::fprintf(stderr, "the push channel's socket is not found\n");
        return 2;
    }
    const QMetaObject::Connection frameNote = QObject::connect(pLinkSocket, &QWebSocket::textFrameReceived, noteFrame);

    // The program: frame to pop-up exposed.
    ExposeWatch popupWatch;
    popupWatch.watch(wnd.pushMsgWnd()->windowHandle());
    std::vector<double> velorn, velornFromFrame;
    for (int i = 0; i < nSamples; ++i) {
        pause(60);
        popupWatch.exposedAt = -1;
        nFrameAt = -1;
        const int64_t t0 = XPingProbe::nowNs();
        pushAsync(s, alarm);
        waitFor([&]() { return popupWatch.exposedAt >= 0 && nFrameAt >= 0; }, 10000);
        if (popupWatch.exposedAt >= 0 && nFrameAt >= 0) {
            velorn.push_back(double(popupWatch.exposedAt - t0) / kMsNs);
            velornFromFrame.push_back(double(popupWatch.exposedAt - nFrameAt) / kMsNs);
        }
        wnd.pushMsgWnd()->HideMsgSlot();
    }
    QObject::disconnect(frameNote);

    // The bare round trip on its own socket, with the program's channel stopped.
    wnd.StopPushService();
    QWebSocket bare;
    bare.setSslConfiguration(ssl);
    QWidget bareWnd(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    bareWnd.resize(412, 148);
    bareWnd.move(1100, 800);
    QObject::connect(&bare, &QWebSocket::textFrameReceived, noteFrame);
    QObject::connect(&bare, &QWebSocket::textMessageReceived, &bareWnd, [&](const QString &) { bareWnd.show(); });
    bare.open(pushUrl);
    waitFor([&]() { return bare.state() == QAbstractSocket::ConnectedState; }, 10000);
    bareWnd.show();
    pause(300);
    ExposeWatch bareWatch;
    bareWatch.watch(bareWnd.windowHandle());
    bareWnd.hide();
    std::vector<double> bareTimes, bareFromFrame;
    for (int i = 0; i < nSamples; ++i) {
        pause(60);
        bareWatch.exposedAt = -1;
        nFrameAt = -1;
        const int64_t t0 = XPingProbe::nowNs();
        pushAsync(s, alarm);
        waitFor([&]() { return bareWatch.exposedAt >= 0; }, 10000);
        if (bareWatch.exposedAt >= 0 && nFrameAt >= 0) {
            bareTimes.push_back(double(bareWatch.exposedAt - t0) / kMsNs);
            bareFromFrame.push_back(double(bareWatch.exposedAt - nFrameAt) / kMsNs);
        }
        bareWnd.hide();
    }
    bare.close();
    pause(300);
    wnd.ConnectPushService();
    waitFor([&]() { return wnd.pushLink()->linkState() == CWebSocketLink::Connected; }, 20000);

    const double dVelorn = median(velornFromFrame);
    const double dBare = median(bareFromFrame);
    const double dRatio = dBare > 0 ? dVelorn / dBare : 0;
    std::printf("push frame arrived -> pop-up exposed: median %.2f ms over %d alarms (from the push request: %.1f ms)\n",
                dVelorn, int(velornFromFrame.size()), median(velorn));
    std::printf("bare QWebSocket frame -> QWidget::show exposed: median %.2f ms over %d (from the push request: %.1f ms)\n",
                dBare, int(bareFromFrame.size()), median(bareTimes));
    std::printf("ratio %.2f (target <= 2.00): %s\n", dRatio, dRatio <= 2.0 ? "met" : "MISSED");

    // The burst.
    wnd.setPushMsgShowMs(1000);
    pause(3000);
    malloc_trim(0);
    const double dBaseline = rssMiB();
    const QMap<QString, qint64> mapsBefore = residentByMapping();
    int nReceived = 0;
    QObject::connect(wnd.pushLink(), &CWebSocketLink::sigGetAlarmMsg, [&]() { ++nReceived; });
    StallWatch stalls;
    stalls.start();
    QElapsedTimer burst;
    burst.start();
    QJsonObject burstBody = alarm;
    burstBody.insert(QStringLiteral("count"), 1000);
    pushAsync(s, burstBody);
    waitFor([&]() { return nReceived >= 1000; }, 180000);
    const qint64 nHandled = burst.elapsed();
    waitFor([&]() { return !wnd.pushMsgWnd()->isVisible(); }, 30000);
    // The pictures of the burst are still arriving for a while.
    pause(5000);
    stalls.stop();
    const double dAfterRaw = rssMiB();
    malloc_trim(0);
    const double dAfter = rssMiB();
    const double dGrowth = dBaseline > 0 ? (dAfter - dBaseline) / dBaseline * 100.0 : 0;
    std::printf("burst: %d alarms handled in %lld ms; longest event-loop stall %lld ms (target < 100): %s\n",
                nReceived, nHandled, stalls.longest, stalls.longest < 100 ? "met" : "MISSED");
    std::printf("RSS: baseline %.1f MiB, after %.1f MiB (%.1f before giving free heap back), %+.1f %% "
                "(target within 5 %%): %s\n", dBaseline, dAfter, dAfterRaw, dGrowth,
                qAbs(dGrowth) <= 5.0 ? "met" : "MISSED");
    if (qEnvironmentVariableIsSet("BENCH_PUSH_TRACE_RSS")) {
        const QMap<QString, qint64> mapsAfter = residentByMapping();
        for (auto it = mapsAfter.cbegin(); it != mapsAfter.cend(); ++it)
            if (it.value() - mapsBefore.value(it.key()) > 256)
                std::printf("  %+lld kB %s\n", it.value() - mapsBefore.value(it.key()), qPrintable(it.key()));
    }
    return 0;
}

// One signed-in session in this process; its figures as one line
// "SESSION {json}" for the parent.
enum class FirstAlarm { Settled, Early, EarlyNone };

int runSession(int argc, char *argv[], FirstAlarm first, int nLater, bool bExtended)
{
    QTemporaryDir scratch;
    KeepRunApart(scratch.path());
    // As the program starts.
    StartupWarmup::prepareProcess();
    GlobalApplication app(argc, argv);
    StartupWarmup warmup;
    const bool bTrace = qEnvironmentVariableIsSet("BENCH_PUSH_TRACE_STALLS");

    DevCloud cloud;
    Velorn *pWnd = SignedInForBench(cloud);
    if (!pWnd)
        return 2;
    const int64_t tShown = XPingProbe::nowNs();
    Velorn &wnd = *pWnd;
    wnd.setPushMsgShowMs(kShowMs);
    XPingProbe probe;
    if (!probe.start(uint32_t(wnd.winId()))) {
        std::fprintf(stderr, "the ping probe cannot open the display\n");
        return 2;
    }
    QNetworkAccessManager net;
    Session s;
    s.wnd = pWnd;
    s.cloud = &cloud;
    s.net = &net;
    s.probe = &probe;

    waitFor([&]() { return wnd.pushLink() && wnd.pushLink()->linkState() == CWebSocketLink::Connected; }, 20000);
    if (!wnd.pushLink() || wnd.pushLink()->linkState() != CWebSocketLink::Connected) {
        std::fprintf(stderr, "push channel not connected\n");
        return 2;
    }
    QWebSocket *pLinkSocket = wnd.pushLink()->findChild<QWebSocket *>();
    if (pLinkSocket)
        QObject::connect(pLinkSocket, &QWebSocket::textFrameReceived, [&](const QString &, bool) {
            if (s.frameAt < 0)
                s.frameAt = XPingProbe::nowNs();
        });
    // After the main window's own slot: when the alarm has been handled.
    QObject::connect(wnd.pushLink(), &CWebSocketLink::sigGetAlarmMsg, [&]() {
        if (s.handledAt < 0)
            s.handledAt = XPingProbe::nowNs();
    });

    QJsonObject out;
    if (first != FirstAlarm::Settled) {
        waitFor([&]() { return XPingProbe::nowNs() >= tShown + 1000 * kMsNs; }, 2000);
    } else {
        // Settled: Monitor pre-started, the pop-up and the sound made ready,
        // then quiet. The pop-up and the sound are made ready without an
        // alarm: how long the window waited meanwhile.
        int64_t tPopupFrom = -1;
        int64_t tPopupTo = -1;
        int64_t tReadyFrom = -1;
        int64_t tReadyTo = -1;
        waitFor([&]() {
            const int64_t now = XPingProbe::nowNs();
            if (tPopupFrom < 0 && wnd.pushMsgWnd())
                tPopupFrom = now;
            if (tPopupTo < 0 && wnd.pushMsgWnd() && wnd.pushMsgWnd()->prepared())
                tPopupTo = now;
            if (tReadyFrom < 0 && wnd.alarmPlayer())
                tReadyFrom = now;
            if (tReadyTo < 0 && wnd.alarmPlayer() && wnd.alarmPlayer()->player())
                tReadyTo = now;
            // A build that makes the pop-up on the first alarm has none to wait for.
            return tReadyTo >= 0 && (tPopupTo >= 0 || !wnd.pushMsgWnd()) && wnd.startedProcMap().value(1).wid > 0;
        }, 30000);
        if (tPopupTo >= 0)
            out.insert(QStringLiteral("popupReadyStall"),
                       double(probe.longestNs(tPopupFrom - 20 * kMsNs, tPopupTo + 20 * kMsNs, XPingProbe::nowNs()))
                           / kMsNs);
        if (tReadyTo < 0 || wnd.startedProcMap().value(1).wid <= 0) {
            std::fprintf(stderr, "the session did not settle (sound %s, Monitor %s)\n", tReadyTo < 0 ? "not ready" : "ready",
                         wnd.startedProcMap().value(1).wid > 0 ? "reported" : "not reported");
            return 2;
        }
        pause(200);
        if (tReadyFrom >= 0)
            out.insert(QStringLiteral("soundReadyStall"),
                       double(probe.longestNs(tReadyFrom - 20 * kMsNs, tReadyTo + 20 * kMsNs, XPingProbe::nowNs())) / kMsNs);
        out.insert(QStringLiteral("soundReadyMs"), double(tReadyTo - tReadyFrom) / kMsNs);
        pause(1500);
    }

    const bool bPushFirst = first != FirstAlarm::EarlyNone;
    const AlarmFigures one = watchAlarm(s, bTrace, bPushFirst ? "first alarm" : "no alarm", bPushFirst);
    if (bPushFirst && one.shownMs < 0) {
        std::fprintf(stderr, "the first alarm was not shown\n");
        return 2;
    }
    out.insert(QStringLiteral("first"), one.stallMs);
    out.insert(QStringLiteral("firstHandled"), one.handledMs);
    out.insert(QStringLiteral("firstShown"), one.shownMs);
    QJsonArray later, laterHandled;
    for (int i = 0; i < nLater && bPushFirst; ++i) {
        waitFor([&]() { return !wnd.pushMsgWnd()->isVisible(); }, 5000);
        pause(kLaterGapMs - kAlarmWindowMs);
        const AlarmFigures one = watchAlarm(s, bTrace && i == 0, "second alarm");
        later.append(one.stallMs);
        laterHandled.append(one.handledMs);
    }
    out.insert(QStringLiteral("later"), later);
    out.insert(QStringLiteral("laterHandled"), laterHandled);
    probe.stop();
    std::printf("SESSION %s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);

    int nRet = 0;
    if (bExtended)
        nRet = extended(s);
    // Monitor and the cloud end here; the main window goes with the process.
    wnd.CloseAllOpenProcess(1);
    cloud.stop();
    std::fflush(stdout);
    std::_Exit(nRet);
}

std::vector<double> numbers(const QJsonValue &v)
{
    std::vector<double> out;
    if (v.isArray()) {
        for (const QJsonValue &x : v.toArray())
            if (x.toDouble(-1) >= 0)
                out.push_back(x.toDouble());
    } else if (v.toDouble(-1) >= 0) {
        out.push_back(v.toDouble());
    }
    return out;
}

} // namespace

int main(int argc, char *argv[])
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int nSessions = 6;
    int nEarly = 0;
    int nLater = 4;
    bool bExtended = true;
    bool bSession = false;
    FirstAlarm first = FirstAlarm::Settled;
    bool bExtendedSession = false;
    bool bProgram = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--sessions" && i + 1 < argc)
            nSessions = std::max(1, atoi(argv[++i]));
        else if (arg == "--early" && i + 1 < argc)
            nEarly = std::max(0, atoi(argv[++i]));
        else if (arg == "--later" && i + 1 < argc)
            nLater = std::max(1, atoi(argv[++i]));
        else if (arg == "--no-extended")
            bExtended = false;
        else if (arg == "--session")
            bSession = true;
        else if (arg == "--early-session")
            bSession = true, first = FirstAlarm::Early;
        else if (arg == "--early-none-session")
            bSession = true, first = FirstAlarm::EarlyNone;
        else if (arg == "--extended-session")
            bSession = bExtendedSession = true;
        else if (arg == "--program")
            bProgram = true;
    }
    if (bProgram) {
        QCoreApplication app(argc, argv);
        return runProgram(nSessions, nLater);
    }
    if (bSession)
        return runSession(argc, argv, first, nLater, bExtendedSession);

    // The parent: one process per session, one after the other.
    QCoreApplication app(argc, argv);
    std::printf("pushed alarms: the main window's answer to _NET_WM_PING every 5 ms (wm %s, compositor %s), "
                "%d sessions, %d later alarms each%s\n",
                qPrintable(qEnvironmentVariable("VELORN_TEST_WM", QStringLiteral("none"))),
                qPrintable(qEnvironmentVariable("VELORN_TEST_COMPOSITOR", QStringLiteral("0"))), nSessions, nLater,
                nEarly ? qPrintable(QStringLiteral(", %1 with an early first alarm").arg(nEarly)) : "");
    std::vector<double> firsts, laterAll, ratios, firstHandled, laterHandled, soundReady, soundReadyMs, popupReady, early,
        earlyRatios, earlyNone;
    int nFailed = 0;
    // The early ones alternate with as many without an alarm at that moment.
    const int nAll = nSessions + 2 * nEarly;
    for (int i = 0; i < nAll; ++i) {
        const bool bEarlyOne = i >= nSessions && (i - nSessions) % 2 == 0;
        const bool bEarlyNone = i >= nSessions && !bEarlyOne;
        QStringList args{QStringLiteral("--later"), QString::number(nLater)};
        if (bEarlyOne)
            args << QStringLiteral("--early-session");
        else if (bEarlyNone)
            args << QStringLiteral("--early-none-session");
        else if (bExtended && i == nSessions - 1)
            args << QStringLiteral("--extended-session");
        else
            args << QStringLiteral("--session");
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), args);
        if (!child.waitForStarted(10000)) {
            ++nFailed;
            continue;
        }
        QJsonObject session;
        QByteArray pending;
        while (child.state() != QProcess::NotRunning || child.bytesAvailable()) {
            child.waitForReadyRead(500);
            pending += child.readAll();
            int nNl;
            while ((nNl = pending.indexOf('\n')) >= 0) {
                const QByteArray line = pending.left(nNl);
                pending.remove(0, nNl + 1);
                if (line.startsWith("SESSION "))
                    session = QJsonDocument::fromJson(line.mid(8)).object();
                else
                    std::printf("%s\n", line.constData());
            }
        }
        if (session.isEmpty()) {
            ++nFailed;
            std::printf("  session %d: failed (exit %d)\n", i + 1, child.exitCode());
            continue;
        }
        const double dFirst = session.value("first").toDouble();
        if (bEarlyNone) {
            std::printf("  session %d (no alarm 1 s after the window shows): largest round trip %.1f ms in the 1.5 s "
                        "an alarm would be watched\n", i + 1, dFirst);
            earlyNone.push_back(dFirst);
            continue;
        }
        const double dLater = median(numbers(session.value("later")));
        const double dRatio = dLater > 0 ? dFirst / dLater : 0;
        std::printf("  session %d%s: first alarm %.1f ms, later %.1f ms (", i + 1, bEarlyOne ? " (early)" : "",
                    dFirst, dLater);
        for (double d : numbers(session.value("later")))
            std::printf(" %.0f", d);
        std::printf(" ), ratio %.2f; handled in %.1f ms, later %.1f ms", dRatio,
                    session.value("firstHandled").toDouble(), median(numbers(session.value("laterHandled"))));
        if (session.contains("popupReadyStall"))
            std::printf("; pop-up made ready: largest stall %.1f ms", session.value("popupReadyStall").toDouble());
        if (session.contains("soundReadyStall"))
            std::printf("; sound made ready in %.0f ms, largest stall meanwhile %.1f ms",
                        session.value("soundReadyMs").toDouble(), session.value("soundReadyStall").toDouble());
        std::printf("\n");
        if (bEarlyOne) {
            early.push_back(dFirst);
            earlyRatios.push_back(dRatio);
            continue;
        }
        firsts.push_back(dFirst);
        for (double d : numbers(session.value("later")))
            laterAll.push_back(d);
        ratios.push_back(dRatio);
        firstHandled.push_back(session.value("firstHandled").toDouble());
        for (double d : numbers(session.value("laterHandled")))
            laterHandled.push_back(d);
        if (session.contains("soundReadyStall")) {
            soundReady.push_back(session.value("soundReadyStall").toDouble());
            soundReadyMs.push_back(session.value("soundReadyMs").toDouble());
        }
        if (session.contains("popupReadyStall"))
            popupReady.push_back(session.value("popupReadyStall").toDouble());
    }
    // One first alarm per session against several later ones: the first
    // alarms of all sessions against all later alarms, each by its median.
    const double dFirst = median(firsts);
    const double dLater = median(laterAll);
    const double dRatio = dLater > 0 ? dFirst / dLater : 0;
    std::printf("summary (largest round trip while an alarm is handled):\n");
    std::printf("  first alarm of a session  %s\n", qPrintable(spread(firsts)));
    std::printf("  later alarm               %s\n", qPrintable(spread(laterAll)));
    std::printf("  first / later, per session (against its later alarms' median): median %.2f (", median(ratios));
    for (double d : ratios)
        std::printf(" %.2f", d);
    std::printf(" )\n");
    if (!early.empty())
        std::printf("  first alarm 1 s after the window shows %s; ratio to its later ones median %.2f\n"
                    "  the same 1.5 s of a session without that alarm %s\n",
                    qPrintable(spread(early)), median(earlyRatios), qPrintable(spread(earlyNone)));
    std::printf("  frame to the alarm slot's return: first %s, later %s\n", qPrintable(spread(firstHandled)),
                qPrintable(spread(laterHandled)));
    if (!popupReady.empty())
        std::printf("  while the pop-up is made ready (no alarm): largest round trip %s\n",
                    qPrintable(spread(popupReady)));
    if (!soundReady.empty())
        std::printf("  while the sound is made ready (no alarm): largest round trip %s; made ready in %s\n",
                    qPrintable(spread(soundReady)), qPrintable(spread(soundReadyMs)));
    const bool bAbs = !firsts.empty() && dFirst <= 50;
    const bool bRel = !firsts.empty() && dRatio <= 1.5;
    std::printf("first alarm's largest stall %.1f ms (target <= 50 ms): %s\n", dFirst, bAbs ? "met" : "MISSED");
    std::printf("first / later %.2f (target <= 1.50): %s\n", dRatio, bRel ? "met" : "MISSED");
    if (nFailed)
        std::printf("%d of %d sessions failed\n", nFailed, nAll);
    return bAbs && bRel && !nFailed ? 0 : 1;
}
