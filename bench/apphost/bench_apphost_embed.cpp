// Opening the conference module from its tile until its window is embedded in
// the tab, against starting an empty Qt program until its first window is
// exposed, in the same run. Target: opening takes at most 1.5 times the baseline.
#include "CGlobalParam.h"
#include "Velorn.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTabWidget>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
// Takes the samples by value, so sorting leaves the caller's vector as it was; with an even count
// it picks the upper of the two middle values, e.g. {3, 1, 4, 2} sorts to {1, 2, 3, 4} and index 4
// / 2 = 2 gives 3, and no samples give 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // The optional first argument is the number of rounds, clamped to at least one, so "0" or a
    // non-number ("abc" reads as 0) still runs one round; without it ten rounds run.
    const int nIterations = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    const QString strHuddlex = QStringLiteral(VELORN_DIST_DIR "/module/Huddlex/Huddlex.exe");
    const QString strEmpty = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_empty_window");

    Velorn wnd;
    app.installNativeEventFilter(&wnd);
    wnd.resize(1000, 700);
    wnd.show();
    // Exit code 2 marks a setup failure, kept apart from 1, which means the target was missed.
    if (!QTest::qWaitForWindowExposed(&wnd))
        return 2;
    wnd.setAppPath(1003, strHuddlex);
    AppInfo info;
    info.appId = 1003;
    info.appName = QStringLiteral("云视频会议");
    info.mainProcessName = QStringLiteral("Huddlex.exe");
    QTabWidget *pTabs = wnd.findChild<QTabWidget *>(QStringLiteral("tabWidget"));

    std::vector<double> open;
    std::vector<double> baseline;
    for (int i = 0; i < nIterations; ++i) {
        QElapsedTimer timer;
        timer.start();
        QProcess empty;
        empty.start(strEmpty, QStringList());
        // The baseline ends when the empty program prints its single line on exposure or exits;
        // each wait is capped at 10 s, and the timer also covers starting the process.
        while (!empty.canReadLine() && empty.state() != QProcess::NotRunning)
            empty.waitForReadyRead(10000);
        baseline.push_back(timer.nsecsElapsed() / 1e6);
        // The baseline program is killed and reaped before the module is opened, so it is not
        // still running during the timed open.
        empty.kill();
        empty.waitForFinished(5000);

        timer.restart();
        wnd.OnOpenAppSlot(info, 0);
        const double dOpen = timer.nsecsElapsed() / 1e6;
        // The module's entry is looked up by the same application id that was registered with
        // setAppPath and passed in info.
        const processInfo started = wnd.startedProcMap().value(1003);
        if (started.wid <= 0) {
            std::printf("the module did not report its window\n");
            return 2;
        }
        open.push_back(dOpen);
        // Closing the module's tab and then waiting 50 ms in the event loop lets each round open
        // the module afresh.
        wnd.OnTabCloseRequestedSlot(pTabs->indexOf(started.pTabWgt));
        QTest::qWait(50);
    }
    const double dOpen = median(open);
    const double dBase = median(baseline);
    // For example, a 120 ms open against a 100 ms baseline gives 1.20, which meets the 1.5 target
    // and exits 0.
    const double dRatio = dBase > 0 ? dOpen / dBase : 0;
    std::printf("tile click to embedded window: median %.1f ms\n", dOpen);
    std::printf("empty program to first window: median %.1f ms\n", dBase);
    std::printf("ratio %.2f (target <= 1.50): %s\n", dRatio, dRatio <= 1.5 ? "met" : "missed");
    return dRatio <= 1.5 ? 0 : 1;
}
