// Memory of web tabs: the resident size after ten web tabs were opened,
// painted and closed, against the resident size after the first one closed.
// Target: within 10 % (no page, view or profile is left behind).
// Run: xvfb-run -a -s "-screen 0 1600x1000x24" build*/bench/web/bench_web_rss [tabs]
#include "LocalPage.h"
#include "Velorn.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTabWidget>
#include <QTest>

#include <cstdio>
#include <unistd.h>

namespace {
long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

bool openPaintClose(Velorn &wnd, const AppInfo &info)
{
    wnd.OnOpenAppSlot(info, 0);
    // The window builds its form on first use.
    QTabWidget *pTabs = wnd.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    if (!pTabs)
        return false;
    QWidget *pPage = pTabs->currentWidget();
    QElapsedTimer timer;
    timer.start();
    while (!showsPage(pPage)) {
        if (timer.elapsed() > 60000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    wnd.OnTabCloseRequestedSlot(pTabs->indexOf(pPage));
    return true;
}

void settle()
{
    // Deferred deletions, then the engine's own clean-up and the return of
    // freed memory a second after the last page went.
    for (int i = 0; i < 30; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(100);
    }
}
}

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_UseOpenGLES, true);
    QApplication app(argc, argv);
    const int nTabs = argc > 1 ? std::max(2, atoi(argv[1])) : 10;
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

    if (!openPaintClose(wnd, info))
        return 2;
    settle();
    const long nFirst = residentKiB();
    for (int i = 1; i < nTabs; ++i) {
        if (!openPaintClose(wnd, info))
            return 2;
    }
    settle();
    const long nLast = residentKiB();
    int nViews = 0;
    for (QWidget *w : QApplication::allWidgets())
        if (w->inherits("QWebEngineView") || w->inherits("CWebPage"))
            ++nViews;

    const double dGrowth = nFirst > 0 ? double(nLast - nFirst) / nFirst : 0;
    std::printf("resident after the first web tab closed: %ld KiB\n", nFirst);
    std::printf("resident after %d web tabs opened and closed: %ld KiB\n", nTabs, nLast);
    std::printf("web pages and views left: %d\n", nViews);
    const bool bMet = dGrowth <= 0.10 && nViews == 0;
    std::printf("growth %.1f %% (target <= 10 %%, nothing left): %s\n", dGrowth * 100, bMet ? "met" : "missed");
    return bMet ? 0 : 1;
}
