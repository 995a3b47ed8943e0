#pragma once
// The pointer as a user moves it: a widget is clicked where the screen shows
// it, through the X server (xdotool), while this process goes on handling
// its events.
#include "XWindows.h"
#include "Xdotool.h"

#include <QPoint>
#include <QRect>
#include <QTest>
#include <QWidget>

// Where the widget lies on the screen, as Qt has it.
inline QRect globalRect(const QWidget *pWidget)
{
    return pWidget ? QRect(pWidget->mapToGlobal(QPoint(0, 0)), pWidget->size()) : QRect();
}

// Whether the screen shows the widget's window at that point, where the
// program thinks it lies (a window manager may still be placing a new
// top-level window).
inline bool showsAt(const XWindows &x, const QWidget *pWidget, const QPoint &at)
{
    const QWidget *pTop = pWidget ? pWidget->window() : nullptr;
    if (!pTop || !pTop->isVisible() || !pTop->internalWinId())
        return false;
    const Window top = Window(pTop->internalWinId());
    return x.rect(top) == globalRect(pTop) && x.isDescendant(x.windowAt(at), top);
}

// The pointer moved to a point of the screen, and a button clicked there
// (1 left; 4 and 5 the wheel up and down).
inline bool pointerClickAt(const QPoint &at, int nButton = 1)
{
    return xdotoolHandlingEvents({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                                  QStringLiteral("click"), QString::number(nButton)});
}

// A click on the widget, at a point of it (its centre unless given), once
// the screen shows its window there.
inline void clickOnScreen(const XWindows &x, QWidget *pWidget, const QPoint &at = QPoint())
{
    QVERIFY(pWidget);
    const QPoint point = at.isNull() ? pWidget->mapToGlobal(pWidget->rect().center()) : at;
    QTRY_VERIFY2_WITH_TIMEOUT(showsAt(x, pWidget, point),
                              qPrintable(QStringLiteral("%1 is not on the screen at %2,%3")
                                             .arg(pWidget->objectName())
                                             .arg(point.x())
                                             .arg(point.y())),
                              20000);
    QVERIFY(pointerClickAt(point));
}
