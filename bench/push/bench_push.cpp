// Pushed alarms in the signed-in main window, against the development cloud:
//  1. Push frame to pop-up on screen (its window exposed), median of many
//     alarms, beside a bare QWebSocket whose message shows a bare QWidget, in
//     the same run: from the frame's arrival at the socket (target <= 2x), and
//     from the push request to the cloud.
//  0. The longest GUI-thread stall (event loop kept busy) while the first
//     alarm after start is handled until its sound plays, in the 3 s before
//     it (the sound is made ready in the background then), and while each of
//     ten later alarms is handled (target <= 50 ms each).
//  2. A burst of 1000 alarms: the longest event-loop stall while they are
//     handled (target < 100 ms), and RSS once the pop-up is gone against the
//     baseline before the burst (target within 5 %); both RSS values after
//     giving free heap back to the system.
// BENCH_PUSH_TRACE_STALLS=1 lists stalls of 40 ms or more; BENCH_PUSH_TRACE_RSS=1
// shows which mappings grew and runs a second burst.
#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "CPushedMsgWnd.h"
#include "CWebSocketLink.h"
#include "IAlarmSound.h"
#include "DevCloud.h"
#include "Velorn.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QPixmapCache>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTimer>
#include <QWebSocket>
#include <QWindow>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

void waitFor(const std::function<bool()> &done, int nMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < nMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
}

void pause(int nMs)
{
    waitFor([]() { return false; }, nMs);
}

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

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Records when a window becomes exposed (mapped and on screen), in microseconds.
class ExposeWatch : public QObject
{
public:
    explicit ExposeWatch(QElapsedTimer &clock) : m_clock(clock) {}
    void watch(QWindow *pWindow) { pWindow->installEventFilter(this); }
    qint64 exposedAt = -1;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow *>(watched)->isExposed() && exposedAt < 0)
            exposedAt = m_clock.nsecsElapsed() / 1000;
        return false;
    }

private:
    QElapsedTimer &m_clock;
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
            if (now - m_last >= 40 && onStall)
                onStall(m_last, now - m_last);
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
    std::function<void(qint64, qint64)> onStall;

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    DevCloud cloud;
    if (!cloud.start()) {
        std::fprintf(stderr, "devcloud: %s\n", qPrintable(cloud.lastError()));
        return 2;
    }
    const QString strIni = QCoreApplication::applicationDirPath() + QStringLiteral("/Config.ini");
    QFile::remove(strIni);
    QFile::copy(cloud.configIniPath(), strIni);
    CHttpClient::GetInstance();

    Velorn wnd;
    app.installNativeEventFilter(&wnd);
    wnd.readLocaVerInfo();
    QTimer scanner;
    bool bScanned = false;
    QObject::connect(&scanner, &QTimer::timeout, [&]() {
        if (!bScanned && cloud.scanQr())
            bScanned = true;
    });
    scanner.start(300);
    if (!wnd.ExecLoginWnd()) {
        std::fprintf(stderr, "sign-in failed\n");
        return 2;
    }
    scanner.stop();
    wnd.InitCtrl();
    wnd.show();
    waitFor([&]() { return wnd.pushLink() && wnd.pushLink()->linkState() == CWebSocketLink::Connected; }, 20000);
    if (!wnd.pushLink() || wnd.pushLink()->linkState() != CWebSocketLink::Connected) {
        std::fprintf(stderr, "push channel not connected\n");
        return 2;
    }

    QNetworkAccessManager net;
    auto pushAsync = [&](const QJsonObject &body) {
        QNetworkReply *reply =
            net.post(cloud.controlRequest(QStringLiteral("push")), QJsonDocument(body).toJson(QJsonDocument::Compact));
        QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    };
    const QJsonObject alarm{{"msgType", 10005}};
    const int nSamples = 40;
    QElapsedTimer clock;
    clock.start();

    // 0. The first alarm makes the pop-up and loads the sound plugin; the
    // event loop is watched until its sound plays (or it is clear that none
    // will) and a while after.
    const bool bTraceStalls = qEnvironmentVariableIsSet("BENCH_PUSH_TRACE_STALLS");
    StallWatch firstStalls;
    if (bTraceStalls)
        firstStalls.onStall = [](qint64 nAt, qint64 nLen) {
            std::printf("  first alarm: stall of %lld ms at %lld ms\n", nLen, nAt);
        };
    const int kPlaying = 1;
    auto soundPlaying = [&]() { return wnd.alarmPlayer() && wnd.alarmPlayer()->playerState() == kPlaying; };
    // A first alarm a few seconds into the session. Before it the sound is
    // made ready in the background; the event loop is watched over that from
    // a second after the connection (the window's own start-up work ends
    // about then), and on its own from the alarm's push.
    pause(1000);
    StallWatch readyStalls;
    if (bTraceStalls)
        readyStalls.onStall = [](qint64 nAt, qint64 nLen) {
            std::printf("  before the first alarm: stall of %lld ms at %lld ms\n", nLen, nAt);
        };
    readyStalls.start();
    pause(3000);
    readyStalls.stop();
    const bool bReadyBefore = wnd.alarmPlayer() && wnd.alarmPlayer()->player();
    firstStalls.start();
    qint64 t0 = clock.elapsed();
    pushAsync(alarm);
    waitFor([&]() { return wnd.pushMsgWnd() && wnd.pushMsgWnd()->isVisible(); }, 20000);
    const qint64 nFirst = clock.elapsed() - t0;
    waitFor(soundPlaying, 15000);
    const qint64 nFirstSound = soundPlaying() ? clock.elapsed() - t0 : -1;
    pause(1500);
    firstStalls.stop();
    wnd.pushMsgWnd()->HideMsgSlot();

    // Later alarms, each watched on its own.
    qint64 nLaterStall = 0;
    for (int i = 0; i < 10; ++i) {
        pause(300);
        StallWatch later;
        later.start();
        const int nShownBefore = wnd.pushMsgWnd()->msgInfo().id;
        pushAsync(alarm);
        waitFor([&]() { return wnd.pushMsgWnd()->msgInfo().id != nShownBefore; }, 10000);
        pause(300);
        later.stop();
        nLaterStall = std::max(nLaterStall, later.longest);
        wnd.pushMsgWnd()->HideMsgSlot();
    }
    std::printf("before the first alarm (sound %s): longest GUI-thread stall %lld ms over 3 s (target <= 50): %s\n",
                bReadyBefore ? "made ready meanwhile" : "not ready", readyStalls.longest,
                readyStalls.longest <= 50 ? "met" : "MISSED");
    std::printf("first alarm after start: longest GUI-thread stall %lld ms (target <= 50): %s; "
                "pop-up after %lld ms, sound playing after %lld ms\n",
                firstStalls.longest, firstStalls.longest <= 50 ? "met" : "MISSED", nFirst, nFirstSound);
    std::printf("later alarms: longest GUI-thread stall %lld ms over 10 (target <= 50): %s\n", nLaterStall,
                nLaterStall <= 50 ? "met" : "MISSED");

    // When a frame arrives: the socket reports the frame before the message
    // made of it, which is what the channel reads.
    const QUrl pushUrl = CWebSocketLink::PushUrl(CHttpClient::GetInstance()->getServerUrl(),
                                                 CGlobalParam::g_TokenInfo.strToken);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setProtocol(QSsl::TlsV1_2);
    qint64 nFrameAt = -1;
    auto noteFrame = [&](const QString &, bool) {
        if (nFrameAt < 0)
            nFrameAt = clock.nsecsElapsed() / 1000;
    };
    QWebSocket *pLinkSocket = wnd.pushLink()->findChild<QWebSocket *>();
    if (!pLinkSocket) {
        std::fprintf(stderr, "the push channel's socket is not found\n");
        return 2;
    }
    const QMetaObject::Connection frameNote = QObject::connect(pLinkSocket, &QWebSocket::textFrameReceived, noteFrame);

    // 1a. The program: frame to pop-up exposed.
    ExposeWatch popupWatch(clock);
    popupWatch.watch(wnd.pushMsgWnd()->windowHandle());
    std::vector<double> velorn, velornFromFrame;
    for (int i = 0; i < nSamples; ++i) {
        pause(60);
        popupWatch.exposedAt = -1;
        nFrameAt = -1;
        t0 = clock.nsecsElapsed() / 1000;
        pushAsync(alarm);
        waitFor([&]() { return popupWatch.exposedAt >= 0 && nFrameAt >= 0; }, 10000);
        if (popupWatch.exposedAt >= 0 && nFrameAt >= 0) {
            velorn.push_back(double(popupWatch.exposedAt - t0) / 1000.0);
            velornFromFrame.push_back(double(popupWatch.exposedAt - nFrameAt) / 1000.0);
        }
        wnd.pushMsgWnd()->HideMsgSlot();
    }
    QObject::disconnect(frameNote);

    // 1b. The bare round trip on its own socket, with the program's channel stopped.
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
    ExposeWatch bareWatch(clock);
    bareWatch.watch(bareWnd.windowHandle());
    bareWnd.hide();
    std::vector<double> bareTimes, bareFromFrame;
    for (int i = 0; i < nSamples; ++i) {
        pause(60);
        bareWatch.exposedAt = -1;
        nFrameAt = -1;
        t0 = clock.nsecsElapsed() / 1000;
        pushAsync(alarm);
        waitFor([&]() { return bareWatch.exposedAt >= 0; }, 10000);
        if (bareWatch.exposedAt >= 0 && nFrameAt >= 0) {
            bareTimes.push_back(double(bareWatch.exposedAt - t0) / 1000.0);
            bareFromFrame.push_back(double(bareWatch.exposedAt - nFrameAt) / 1000.0);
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
    std::printf("push frame arrived -> pop-up exposed: median %.2f ms over %d alarms "
                "(from the push request: %.1f ms; first alarm %lld ms, pop-up and sound plugin made)\n",
                dVelorn, int(velornFromFrame.size()), median(velorn), nFirst);
    std::printf("bare QWebSocket frame -> QWidget::show exposed: median %.2f ms over %d (from the push request: %.1f ms)\n",
                dBare, int(bareFromFrame.size()), median(bareTimes));
    std::printf("ratio %.2f (target <= 2.00): %s\n", dRatio, dRatio <= 2.0 ? "met" : "MISSED");

    // 2. The burst.
    wnd.setPushMsgShowMs(1000);
    pause(3000);
    malloc_trim(0);
    const double dBaseline = rssMiB();
    const QMap<QString, qint64> mapsBefore = residentByMapping();
    if (qEnvironmentVariableIsSet("BENCH_PUSH_TRACE_RSS"))
        std::printf("  baseline heap in use %.1f MiB\n", mallinfo2().uordblks / 1048576.0);
    int nReceived = 0;
    QObject::connect(wnd.pushLink(), &CWebSocketLink::sigGetAlarmMsg, [&]() { ++nReceived; });
    StallWatch stalls;
    if (bTraceStalls)
        stalls.onStall = [&](qint64 nAt, qint64 nLen) {
            std::printf("  stall of %lld ms at %lld ms, %d alarms handled by then\n", nLen, nAt, nReceived);
        };
    stalls.start();
    QElapsedTimer burst;
    burst.start();
    QJsonObject burstBody = alarm;
    burstBody.insert(QStringLiteral("count"), 1000);
    pushAsync(burstBody);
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

    // Where memory went, and whether a second burst adds to it (a leak) or
    // not (a cache that filled).
    if (qEnvironmentVariableIsSet("BENCH_PUSH_TRACE_RSS")) {
        const QMap<QString, qint64> mapsAfter = residentByMapping();
        std::printf("  heap in use %.1f MiB\n", mallinfo2().uordblks / 1048576.0);
        for (auto it = mapsAfter.cbegin(); it != mapsAfter.cend(); ++it)
            if (it.value() - mapsBefore.value(it.key()) > 256)
                std::printf("  %+lld kB %s\n", it.value() - mapsBefore.value(it.key()), qPrintable(it.key()));
        nReceived = 0;
        pushAsync(burstBody);
        waitFor([&]() { return nReceived >= 1000; }, 180000);
        waitFor([&]() { return !wnd.pushMsgWnd()->isVisible(); }, 30000);
        pause(5000);
        malloc_trim(0);
        std::printf("  after a second burst: heap in use %.1f MiB, RSS %.1f MiB\n", mallinfo2().uordblks / 1048576.0,
                    rssMiB());
        QPixmapCache::clear();
        malloc_trim(0);
        std::printf("  pixmap cache cleared: heap in use %.1f MiB, RSS %.1f MiB\n", mallinfo2().uordblks / 1048576.0,
                    rssMiB());
    }
    return 0;
}
