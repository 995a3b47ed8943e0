#include "Win32Port.h"
#include "Win32X11.h"

#include <QWidget>

bool Win32PrePaintHidden(QWidget *pWindow)
{
    if (!pWindow || !pWindow->isWindow() || pWindow->isVisible() || !win32x11::available())
        return false;
    const uint32_t window = uint32_t(pWindow->winId());
    if (win32x11::embedded(window))
        return false;
    // Qt paints a widget tree once its window is exposed, and on X11 it
    // counts a window exposed once the server has told it that the window is
    // mapped (MapNotify), viewable or not. Mapped inside a holder that is
    // itself never mapped, the window gets that notice and has its whole first
    // frame (polish, layout, paint) drawn into the backing store, yet nothing
    // of it reaches the screen and no window manager sees a map request for
    // it (it is no child of the root). When the host maps it, its expose only
    // puts those pixels on the screen.
    const uint32_t holder = win32x11::hiddenHolder();
    uint32_t previous = 0;
    if (!holder || !win32x11::reparent(window, holder, &previous))
        return false;
    pWindow->setAttribute(Qt::WA_ShowWithoutActivating);
    pWindow->show();
    pWindow->setAttribute(Qt::WA_ShowWithoutActivating, false);
    return true;
}
