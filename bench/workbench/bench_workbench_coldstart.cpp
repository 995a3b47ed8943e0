// Cold start of Velorn.exe until its first window (the login window) is mapped
// on the display, against a bare Qt widgets program showing one window,
// measured alike and alternately in one run. Prints medians and their ratio.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {
// Milliseconds from start until a top-level window of the display is mapped,
// or -1 on a time-out.
double timeToFirstWindow(xcb_connection_t *conn, const QString &strProgram, const QString &strWorkDir)
{
    xcb_generic_event_t *ev;
    while ((ev = xcb_poll_for_event(conn)))
        free(ev);

    QProcess process;
    process.setWorkingDirectory(strWorkDir);
    QElapsedTimer timer;
    timer.start();
    process.start(strProgram, QStringList());
    double ms = -1;
    while (timer.elapsed() < 30000) {
        ev = xcb_poll_for_event(conn);
        if (!ev) {
            if (xcb_connection_has_error(conn))
                break;
            QThread::usleep(200);
            continue;
        }
        const bool bMapped = (ev->response_type & 0x7f) == XCB_MAP_NOTIFY;
        free(ev);
        if (bMapped) {
            ms = timer.nsecsElapsed() / 1e6;
            break;
        }
    }
    process.kill();
    process.waitForFinished(10000);
    return ms;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString strDist = qEnvironmentVariable("VELORN_DIST_DIR", QStringLiteral(VELORN_DIST_DIR_DEFAULT));
    const QString strVelorn = strDist + QStringLiteral("/Velorn.exe");
    const QString strBare = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_bare_window");
    const int nRuns = argc > 1 ? std::max(1, atoi(argv[1])) : 7;

    xcb_connection_t *conn = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn)) {
        std::fprintf(stderr, "no X display (run under xvfb-run -a)\n");
        return 1;
    }
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(conn, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(conn);

    // Logs of the measured program stay out of the program folder.
    QTemporaryDir logs;
    qputenv("SCRIBO_DIR", logs.path().toLocal8Bit());

    // One start of each first, so both read their libraries from the page cache.
    timeToFirstWindow(conn, strBare, strDist);
    timeToFirstWindow(conn, strVelorn, strDist);
    std::vector<double> bare, velorn;
    for (int i = 0; i < nRuns; ++i) {
        bare.push_back(timeToFirstWindow(conn, strBare, strDist));
        velorn.push_back(timeToFirstWindow(conn, strVelorn, strDist));
    }
    const double mBare = median(bare);
    const double mVelorn = median(velorn);
    std::printf("cold start to first window, median of %d: bare Qt widgets %.1f ms, Velorn.exe login window %.1f ms, "
                "ratio %.2f (target <= 1.3)\n",
                nRuns, mBare, mVelorn, mBare > 0 ? mVelorn / mBare : -1.0);
    xcb_disconnect(conn);
    return 0;
}
