#pragma once
// Whether the screen shows the monitoring module in its tab, where the user
// looks: its window inside the page's container, viewable, filling the page,
// and Monitor's live view on the screen there. Include it after Qt's headers:
// Xlib's macros clash with names Qt uses.
#include "ModulePage.h"
#include "XWindows.h"

#include <QGuiApplication>
#include <QImage>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QTabWidget>

// What Monitor's live view fills its tiles with (its module library paints
// each tile so, whether a picture comes or not).
const QRgb kMonitorLiveTile = qRgb(0x1e, 0x1f, 0x26);

// The share of a part of an image (every third point) that Monitor's live
// tiles cover.
inline double liveTileShare(const QImage &image, const QRect &part)
{
    int nPoints = 0;
    int nTiles = 0;
    const QRect inside = part & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); y += 3) {
        for (int x = inside.left(); x <= inside.right(); x += 3) {
            ++nPoints;
            if ((image.pixel(x, y) & 0xffffff) == (kMonitorLiveTile & 0xffffff))
                ++nTiles;
        }
    }
    return nPoints ? double(nTiles) / nPoints : 0;
}

// Why the screen does not show Monitor (its reported window nWid, its tab
// page pPage) in its tab; empty when it does: the window exists, lies inside
// the page's container, viewable, filling the page, never the window
// manager's, and the screen there shows its live view.
inline QString whyMonitorIsNotInItsTab(const XWindows &x, const QTabWidget *pTabs, int nWid, QWidget *pPage)
{
    const Window window = Window(nWid > 0 ? nWid : 0);
    if (!window || !pPage)
        return QStringLiteral("no window reported or no tab");
    if (pTabs->currentWidget() != pPage)
        return QStringLiteral("Monitor's tab is not in front");
    if (x.mapState(window) < 0)
        return QStringLiteral("Monitor's window 0x%1 does not exist").arg(window, 0, 16);
    QWidget *pContainer = moduleContainerIn(pPage);
    if (!pContainer || !pContainer->internalWinId())
        return QStringLiteral("no window container in the tab");
    if (!x.isDescendant(window, Window(pContainer->internalWinId())))
        return QStringLiteral("Monitor's window is not inside its tab (its parent: 0x%1)").arg(x.parent(window), 0, 16);
    if (x.isManaged(window))
        return QStringLiteral("the window manager took Monitor's window over");
    if (x.mapState(window) != IsViewable)
        return QStringLiteral("Monitor's window is not viewable (map state %1)").arg(x.mapState(window));
    const QRect rectPage(pPage->mapToGlobal(QPoint(0, 0)), pPage->size());
    const QRect rectWindow = x.rect(window);
    if (rectWindow != rectPage)
        return QStringLiteral("Monitor's window lies at %1,%2 %3x%4, its page at %5,%6 %7x%8")
            .arg(rectWindow.x())
            .arg(rectWindow.y())
            .arg(rectWindow.width())
            .arg(rectWindow.height())
            .arg(rectPage.x())
            .arg(rectPage.y())
            .arg(rectPage.width())
            .arg(rectPage.height());
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    const double dShare = liveTileShare(screen, rectPage);
    if (dShare < 0.6)
        return QStringLiteral("the screen shows Monitor's live view on %1% of the page").arg(int(dShare * 100));
    return QString();
}
