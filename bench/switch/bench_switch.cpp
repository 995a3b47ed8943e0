// Enterprise switches of the signed-in main window, against the development
// cloud, with the real Monitor open in its tab as a user has it. Run under a
// window manager:
//   tests/support/with-display --wm openbox [--compositor] build/bench/switch/bench_switch \
//       [--switches N] [--no-monitor] [--web]
//
// What the user feels: every 5 ms a _NET_WM_PING goes to the main window from
// a connection of its own, and the main window's answer comes back through
// the X server, as a window manager sees it (bench/probes/XPingProbe.h). Each
// switch is made as the user makes it: the enterprise list under the title's
// name, the other enterprise clicked, the question confirmed. Its stall is
// the largest round trip of the pings sent from the confirmation until the
// other enterprise's workbench is shown with its Monitor pre-started again
// (its tiles, the monitoring module's window reported), 300 ms after that
// included. Before each switch Monitor is opened from its tile (not with
// --no-monitor), and with --web the web application's tab as well.
//
// Besides the stall, per switch: how long the confirmation's click took to
// return, the largest round trip of each part (until the cloud's reply: the
// closing of what was open; from the reply to the new tiles; from the tiles
// to the new Monitor's window report, the pre-start), and whether a program
// of the enterprise left still ran when the reply came (everything must have
// ended before the switch is sent).
//
// For comparison the largest round trip of 2 quiet seconds before the first
// switch is given: what the machine's load alone costs.
//
// Target: the largest stall of a switch with Monitor open <= 100 ms.
// BENCH_SWITCH_TRACE_STALLS=<ms> lists the round trips of that many ms or
// more of each switch.
#include "CCorpWnd.h"
#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "BenchSupport.h"
#include "DevCloud.h"
#include "GlobalApplication.h"
#include "ProcessTable.h"
#include "SignedInVelorn.h"
#include "StartupWarmup.h"
#include "Velorn.h"
#include "WorkbenchTile.h"
#include "InProcessBench.h"
#include "XPingProbe.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using bench::XPingProbe;
using bench::median;

namespace {

const int64_t kMsNs = 1000000;
const int kMonitorAppId = 1;
const int kWebAppId = 2001;
const int kTargetMs = 100;

double msBetween(int64_t from, int64_t to)
{
    return double(to - from) / kMsNs;
}

// Still running: an ended process waiting to be reaped does not count.
bool alive(qint64 nPid)
{
    ProcessEntry entry;
    return nPid > 0 && ProcessTable::read(nPid, &entry) && !entry.hasEnded();
}

struct SwitchFigures {
    double stallMs = -1;       // largest round trip from the confirmation to the settled workbench
    double closingStallMs = -1; // the same until the cloud's reply
    double clickMs = -1;       // the confirmation's click until it returned
    double replyMs = -1;       // confirmation to the cloud's reply
    double settledMs = -1;     // confirmation to the settled workbench
    double workbenchStallMs = -1; // largest round trip from the reply to the new tiles
    double preStartStallMs = -1;  // the same from the tiles to Monitor pre-started and reported
    bool leftRunning = false;  // a program of the enterprise left ran when the reply came
};

class SwitchBench
{
public:
    SwitchBench(Velorn *pWnd, XPingProbe *pProbe, bool bMonitor, bool bWeb, bool bTrace)
        : m_pWnd(pWnd), m_pProbe(pProbe), m_bMonitor(bMonitor), m_bWeb(bWeb), m_bTrace(bTrace)
    {
        QObject::connect(CHttpClient::GetInstance(), &CHttpClient::ChangedCorpSig, [this](QByteArray) {
            if (m_nReplyAt < 0) {
                m_nReplyAt = XPingProbe::nowNs();
                for (qint64 nPid : m_lstPidsLeft)
                    m_bLeftAtReply = m_bLeftAtReply || alive(nPid);
            }
        });
    }

    QTabWidget *tabs() const { return m_pWnd->findChild<QTabWidget *>(QStringLiteral("appTabWidget")); }

    // The workbench of the current enterprise with its monitoring module
    // pre-started and reported.
    bool settled(int nCompanyId) const
    {
        return CGlobalParam::g_TokenInfo.nCompanyId == nCompanyId && WorkbenchTile(m_pWnd, kMonitorAppId)
            && m_pWnd->startedProcMap().value(kMonitorAppId).wid > 0;
    }

    bool openApps()
    {
        if (m_bWeb) {
            CAppItemWnd *pTile = WorkbenchTile(m_pWnd, kWebAppId);
            if (!pTile) {
                std::fprintf(stderr, "no web application on the workbench\n");
                return false;
            }
            pTile->OnCheckBtnClicked();
            waitFor([&]() { return !m_pWnd->webPages().isEmpty(); }, 20000);
            if (m_pWnd->webPages().isEmpty()) {
                std::fprintf(stderr, "the web tab did not open\n");
                return false;
            }
        }
        if (m_bMonitor) {
            CAppItemWnd *pTile = WorkbenchTile(m_pWnd, kMonitorAppId);
            if (!pTile) {
                std::fprintf(stderr, "no monitoring tile\n");
                return false;
            }
            pTile->OnCheckBtnClicked();
            waitFor([&]() {
                const processInfo info = m_pWnd->startedProcMap().value(kMonitorAppId);
                return info.wid > 0 && info.pTabWgt && tabs()->currentWidget() == info.pTabWgt;
            }, 30000);
            const processInfo info = m_pWnd->startedProcMap().value(kMonitorAppId);
            if (info.wid <= 0 || !info.pTabWgt || tabs()->currentWidget() != info.pTabWgt) {
                std::fprintf(stderr, "Monitor did not open in its tab\n");
                return false;
            }
        }
        return true;
    }

    bool switchOnce(int nTo, SwitchFigures *pOut)
    {
        m_lstPidsLeft.clear();
        for (const processInfo &info : m_pWnd->startedProcMap())
            if (info.pProcess)
                m_lstPidsLeft << info.pProcess->processId();
        m_nReplyAt = -1;
        m_bLeftAtReply = false;

        // The list under the title's name.
        QTest::mouseClick(m_pWnd->findChild<QPushButton *>(QStringLiteral("corpBtn")), Qt::LeftButton);
        CCorpWnd *pCorp = m_pWnd->corpWnd();
        QListWidget *pList = pCorp->listWidget();
        QListWidgetItem *pItem = nullptr;
        waitFor([&]() {
            for (int i = 0; i < pList->count() && !pItem; ++i)
                if (pList->item(i)->data(Qt::UserRole).isValid()
                    && pList->item(i)->text() == (nTo == 101 ? m_strStar : m_strDawn))
                    pItem = pList->item(i);
            return pCorp->isVisible() && pItem;
        }, 10000);
        if (!pItem) {
            std::fprintf(stderr, "the enterprise list did not show the other enterprise\n");
            return false;
        }
        pause(300);
        int64_t nAcceptAt = -1;
        QTimer::singleShot(300, [&nAcceptAt]() {
            QWidget *pModal = QApplication::activeModalWidget();
            QPushButton *pOk = pModal ? pModal->findChild<QPushButton *>(QStringLiteral("okbtn")) : nullptr;
            if (pOk) {
                nAcceptAt = XPingProbe::nowNs();
                pOk->click();
            }
        });
        QTest::mouseClick(pList->viewport(), Qt::LeftButton, {}, pList->visualItemRect(pItem).center());
        const int64_t nReturnedAt = XPingProbe::nowNs();
        if (nAcceptAt < 0) {
            std::fprintf(stderr, "the switch was not asked about\n");
            return false;
        }
        int64_t nTilesAt = -1;
        waitFor([&]() {
            if (nTilesAt < 0 && CGlobalParam::g_TokenInfo.nCompanyId == nTo && WorkbenchTile(m_pWnd, kMonitorAppId))
                nTilesAt = XPingProbe::nowNs();
            return settled(nTo);
        }, 60000);
        if (!settled(nTo)) {
            std::fprintf(stderr, "the switch to %d did not settle\n", nTo);
            return false;
        }
        const int64_t nSettledAt = XPingProbe::nowNs();
        pause(300);
        const int64_t nEnd = XPingProbe::nowNs();
        // The answers to the last pings.
        pause(150);
        pOut->stallMs = double(m_pProbe->longestNs(nAcceptAt, nEnd, XPingProbe::nowNs())) / kMsNs;
        pOut->clickMs = msBetween(nAcceptAt, nReturnedAt);
        pOut->settledMs = msBetween(nAcceptAt, nSettledAt);
        if (m_nReplyAt >= 0) {
            pOut->replyMs = msBetween(nAcceptAt, m_nReplyAt);
            pOut->closingStallMs = double(m_pProbe->longestNs(nAcceptAt, m_nReplyAt, XPingProbe::nowNs())) / kMsNs;
        }
        pOut->leftRunning = m_bLeftAtReply;
        if (m_nReplyAt >= 0 && nTilesAt >= m_nReplyAt) {
            pOut->workbenchStallMs = double(m_pProbe->longestNs(m_nReplyAt, nTilesAt, XPingProbe::nowNs())) / kMsNs;
            pOut->preStartStallMs = double(m_pProbe->longestNs(nTilesAt, nEnd, XPingProbe::nowNs())) / kMsNs;
        }
        if (m_bTrace) {
            const int nOver = std::max(1, qEnvironmentVariableIntValue("BENCH_SWITCH_TRACE_STALLS"));
            std::printf("    pings of %d ms or more (sent at, round trip, from the confirmation):\n", nOver);
            for (const XPingProbe::Ping &p : m_pProbe->pings(nAcceptAt, nEnd)) {
                const int64_t rtt = (p.answeredNs >= 0 ? p.answeredNs : XPingProbe::nowNs()) - p.sentNs;
                if (rtt >= nOver * kMsNs)
                    std::printf("    %7.1f ms  %6.1f ms\n", msBetween(nAcceptAt, p.sentNs), double(rtt) / kMsNs);
            }
            std::printf("    click returned at %.1f ms, reply at %.1f ms, settled at %.1f ms\n", pOut->clickMs,
                        pOut->replyMs, pOut->settledMs);
        }
        return true;
    }

    QString m_strStar = QStringLiteral("星河安防科技有限公司");
    QString m_strDawn = QStringLiteral("晨光连锁超市");

private:
    Velorn *m_pWnd;
    XPingProbe *m_pProbe;
    bool m_bMonitor;
    bool m_bWeb;
    bool m_bTrace;
    QList<qint64> m_lstPidsLeft;
    int64_t m_nReplyAt = -1;
    bool m_bLeftAtReply = false;
};

} // namespace

int main(int argc, char *argv[])
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int nSwitches = 10;
    bool bMonitor = true;
    bool bWeb = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--switches" && i + 1 < argc)
            nSwitches = std::max(1, atoi(argv[++i]));
        else if (arg == "--no-monitor")
            bMonitor = false;
        else if (arg == "--web")
            bWeb = true;
    }
    QTemporaryDir scratch;
    KeepRunApart(scratch.path());
    // As the program starts.
    StartupWarmup::prepareProcess();
    GlobalApplication app(argc, argv);
    StartupWarmup warmup;
    const bool bTrace = qEnvironmentVariableIsSet("BENCH_SWITCH_TRACE_STALLS");

    DevCloud cloud;
    Velorn *pWnd = SignedInForBench(cloud);
    if (!pWnd)
        return 2;
    XPingProbe probe;
    if (!probe.start(uint32_t(pWnd->winId()))) {
        std::fprintf(stderr, "the ping probe cannot open the display\n");
        return 2;
    }
    std::printf("enterprise switches: the main window's answer to _NET_WM_PING every 5 ms (wm %s, compositor %s), "
                "%d switches, %s%s\n",
                qPrintable(qEnvironmentVariable("VELORN_TEST_WM", QStringLiteral("none"))),
                qPrintable(qEnvironmentVariable("VELORN_TEST_COMPOSITOR", QStringLiteral("0"))), nSwitches,
                bMonitor ? "Monitor open" : "Monitor pre-started only", bWeb ? ", a web tab open" : "");

    SwitchBench bench(pWnd, &probe, bMonitor, bWeb, bTrace);
    waitFor([&]() { return bench.settled(101) && pWnd->corpWnd()->listWidget()->count() >= 2; }, 30000);
    if (!bench.settled(101)) {
        std::fprintf(stderr, "the session did not settle\n");
        return 2;
    }
    pause(1000);
    // What the machine itself costs: the same probe over quiet seconds with
    // the applications open and nothing happening.
    if (!bench.openApps())
        return 2;
    pause(1000);
    const int64_t nQuietFrom = XPingProbe::nowNs();
    pause(2000);
    const int64_t nQuietTo = XPingProbe::nowNs();
    pause(150);
    const double dQuiet = double(probe.longestNs(nQuietFrom, nQuietTo, XPingProbe::nowNs())) / kMsNs;
    std::printf("  2 s with nothing happening: largest round trip %.1f ms\n", dQuiet);

    std::vector<double> stalls, closing, clicks;
    int nLeft = 0;
    int nFailed = 0;
    for (int i = 0; i < nSwitches; ++i) {
        const int nTo = CGlobalParam::g_TokenInfo.nCompanyId == 101 ? 102 : 101;
        if (!bench.openApps()) {
            ++nFailed;
            break;
        }
        pause(1000);
        SwitchFigures fig;
        if (!bench.switchOnce(nTo, &fig)) {
            ++nFailed;
            break;
        }
        std::printf("  switch %2d to %d: largest stall %6.1f ms (closing, until the reply %6.1f; the new tiles %6.1f; "
                    "Monitor pre-started %6.1f); click %6.1f ms, reply after %6.1f ms, settled after %6.1f ms%s\n",
                    i + 1, nTo, fig.stallMs, fig.closingStallMs, fig.workbenchStallMs, fig.preStartStallMs,
                    fig.clickMs, fig.replyMs, fig.settledMs,
                    fig.leftRunning ? "; a program of the enterprise left still ran at the reply" : "");
        stalls.push_back(fig.stallMs);
        closing.push_back(fig.closingStallMs);
        clicks.push_back(fig.clickMs);
        nLeft += fig.leftRunning ? 1 : 0;
        pause(500);
    }
    const double dMax = stalls.empty() ? -1 : *std::max_element(stalls.begin(), stalls.end());
    std::printf("summary over %d switches: largest stall median %.1f ms, largest %.1f ms; until the reply median "
                "%.1f ms, largest %.1f ms; click median %.1f ms, longest %.1f ms\n",
                int(stalls.size()), median(stalls), dMax, median(closing),
                closing.empty() ? -1 : *std::max_element(closing.begin(), closing.end()), median(clicks),
                clicks.empty() ? -1 : *std::max_element(clicks.begin(), clicks.end()));
    if (nLeft)
        std::printf("%d switches were sent while a program of the enterprise left still ran\n", nLeft);
    const bool bMet = !stalls.empty() && !nFailed && dMax <= kTargetMs && nLeft == 0;
    std::printf("largest stall of a switch %.1f ms (target <= %d ms): %s\n", dMax, kTargetMs, bMet ? "met" : "MISSED");
    probe.stop();
    pWnd->CloseAllOpenProcess(1);
    // Whatever is still being ended, ends before the process does.
    pause(2000);
    cloud.stop();
    std::fflush(stdout);
    std::_Exit(bMet ? 0 : 1);
}
