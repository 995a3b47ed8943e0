// An application-list reply with 50 applications turned into the painted
// workbench: from the reply reaching the main window to the window painted.
// Prints the median of several runs (target < 200 ms).
#include "CGlobalParam.h"
#include "Velorn.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTabWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
// Builds a compact JSON reply with five categories of nApps / 5 applications each, so a count not
// divisible by five loses the remainder. Ids are 5000 + 100 × category + index, for example
// category 2, item 7 gives 5207.
QByteArray listReply(int nApps)
{
    QJsonArray categories;
    for (int c = 0; c < 5; ++c) {
        QJsonArray apps;
        for (int i = 0; i < nApps / 5; ++i) {
            const int nId = 5000 + c * 100 + i;
            QJsonObject app;
            app.insert(QStringLiteral("appId"), nId);
            app.insert(QStringLiteral("appName"), QStringLiteral("应用%1").arg(nId));
            app.insert(QStringLiteral("categoryId"), c);
            app.insert(QStringLiteral("categoryName"), QStringLiteral("分类%1").arg(c));
            app.insert(QStringLiteral("appType"), 2);
            app.insert(QStringLiteral("devType"), 0);
            app.insert(QStringLiteral("routeUrl"), QStringLiteral("module/App%1/App.exe").arg(nId));
            app.insert(QStringLiteral("appBrief"), QStringLiteral("一段用来说明这个应用能做什么的文字，比两行略长一些，需要省略显示"));
            app.insert(QStringLiteral("supportClientType"), QStringLiteral("4,2,1"));
            app.insert(QStringLiteral("appLogo"), QString());
            apps.append(app);
        }
        QJsonObject category;
        category.insert(QStringLiteral("categoryId"), c);
        category.insert(QStringLiteral("categoryName"), QStringLiteral("分类%1").arg(c));
        category.insert(QStringLiteral("appDataList"), apps);
        categories.append(category);
    }
    QJsonObject reply;
    // "code" is the string "200", not a number, and the category array sits under "data".
    reply.insert(QStringLiteral("code"), QStringLiteral("200"));
    reply.insert(QStringLiteral("msg"), QStringLiteral("ok"));
    reply.insert(QStringLiteral("data"), categories);
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QByteArray reply = listReply(50);
    Velorn wnd;
    wnd.readLocaVerInfo();
    wnd.resize(1366, 768);
    wnd.show();
    // Lets the first show and layout finish before timing starts, so their cost is not in the
    // first sample.
    QApplication::processEvents();

    std::vector<double> times;
    // Nine runs, each feeding the same reply to the same window.
    for (int i = 0; i < 9; ++i) {
        QElapsedTimer timer;
        timer.start();
        wnd.OnGetAppListSlot(reply);
        // Layouts settle and the window paints now, not at the next idle moment.
        QApplication::sendPostedEvents();
        wnd.repaint();
        // The measured span covers the slot, the posted events it queued and a synchronous
        // repaint.
        times.push_back(timer.nsecsElapsed() / 1e6);
        // 53 is the 50 generated applications plus the 3 administration entries named in the
        // printed result; any other count ends with exit code 1.
        if (wnd.appItemWnds().size() != 53) {
            std::fprintf(stderr, "expected 53 tiles, got %d\n", int(wnd.appItemWnds().size()));
            return 1;
        }
        // Handles leftover events outside the timed span so they do not spill into the next run.
        QApplication::processEvents();
    }
    // With nine samples, the median is index 4 after sorting.
    std::sort(times.begin(), times.end());
    std::printf("application list of 50 (+3 administration entries) to painted workbench: median %.1f ms, "
                "min %.1f ms, max %.1f ms (target < 200 ms)\n",
                times[times.size() / 2], times.front(), times.back());
    // Returns 0 whatever the median, since the target is only printed.
    return 0;
}
