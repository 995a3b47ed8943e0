// The first web tab of a run: from the tile click until the page is painted,
// against a bare QWebEngineView loading the same local page, each in a fresh
// process (the first page of a process pays for starting the web engine).
// Both run the engine in its ordinary form: pages in its own helper
// processes, sandboxed where the system allows it.
// Target: the web tab takes at most 1.3 times the bare view.
// Run: xvfb-run -a -s "-screen 0 1600x1000x24" build*/bench/web/bench_web_firsttab [iterations]
#include "CAppItemWnd.h"
#include "LocalPage.h"
#include "Velorn.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTabWidget>
#include <QTest>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Milliseconds until the page is painted, or -1.
double waitPainted(QWidget *pWidget, const QElapsedTimer &timer)
{
    while (timer.elapsed() < 60000) {
        if (showsPage(pWidget))
            return timer.nsecsElapsed() / 1e6;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return -1;
}

int runWebTab()
{
    LocalPage page;
    if (!page.ready())
        return 2;
    Velorn wnd;
    wnd.resize(1366, 768);
    wnd.show();
    if (!QTest::qWaitForWindowExposed(&wnd))
        return 2;
    AppInfo info;
    info.appId = 9001;
    info.appName = QStringLiteral("网页应用");
    info.routeUrl = page.url();
    QTest::qWait(200);
    QElapsedTimer timer;
    timer.start();
    wnd.OnOpenAppSlot(info, 0);
    QTabWidget *pTabs = wnd.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    const double dMs = waitPainted(pTabs ? pTabs->currentWidget() : nullptr, timer);
    std::printf("%.1f\n", dMs);
    return dMs < 0 ? 2 : 0;
}

int runBare()
{
    LocalPage page;
    if (!page.ready())
        return 2;
    QTabWidget tabs;
    tabs.resize(1366, 768);
    tabs.addTab(new QWidget, QStringLiteral("工作台"));
    tabs.show();
    if (!QTest::qWaitForWindowExposed(&tabs))
        return 2;
    QTest::qWait(200);
    QElapsedTimer timer;
    timer.start();
    auto *pView = new QWebEngineView;
    pView->load(QUrl(page.url() + QStringLiteral("?token=x&from=pc")));
    tabs.setCurrentIndex(tabs.addTab(pView, QStringLiteral("网页")));
    const double dMs = waitPainted(pView, timer);
    std::printf("%.1f\n", dMs);
    return dMs < 0 ? 2 : 0;
}

double runChild(const QString &strMode)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {strMode});
    const bool bFinished = child.waitForFinished(120000);
    const QByteArray out = child.readAllStandardOutput().trimmed();
    if (!bFinished || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 || out.isEmpty()) {
        std::printf("%s run failed (finished %d, status %d, code %d, output \"%s\"): %s\n", qPrintable(strMode),
                    int(bFinished), int(child.exitStatus()), child.exitCode(), out.constData(),
                    child.readAllStandardError().right(400).constData());
        return -1;
    }
    return out.toDouble();
}
}

int main(int argc, char *argv[])
{
    const QString strMode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (strMode == QLatin1String("webtab") || strMode == QLatin1String("bare")) {
        // The program's own start: OpenGL ES, and the engine's environment
        // as the program prepares it. The bare view gets the engine as it
        // comes, but for the superuser, to whom it refuses its sandbox.
        QCoreApplication::setAttribute(Qt::AA_UseOpenGLES, true);
        QApplication app(argc, argv);
        if (strMode == QLatin1String("webtab")) {
            Velorn::prepareEnvironment();
            return runWebTab();
        }
        if (::geteuid() == 0)
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
        return runBare();
    }
    QCoreApplication app(argc, argv);
    const int nIterations = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    std::vector<double> webTab;
    std::vector<double> bare;
    for (int i = 0; i < nIterations; ++i) {
        const double dBare = runChild(QStringLiteral("bare"));
        const double dTab = runChild(QStringLiteral("webtab"));
        if (dBare < 0 || dTab < 0) {
            std::printf("a run did not paint its page\n");
            return 2;
        }
        bare.push_back(dBare);
        webTab.push_back(dTab);
    }
    const double dTab = median(webTab);
    const double dBare = median(bare);
    const double dRatio = dBare > 0 ? dTab / dBare : 0;
    std::printf("tile click to painted web tab: median %.1f ms\n", dTab);
    std::printf("bare QWebEngineView to painted page: median %.1f ms\n", dBare);
    std::printf("ratio %.2f (target <= 1.30): %s\n", dRatio, dRatio <= 1.3 ? "met" : "missed");
    return dRatio <= 1.3 ? 0 : 1;
}
