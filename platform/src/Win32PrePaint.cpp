#include "Win32Port.h"
#include "Win32X11.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>
#include <qpa/qwindowsysteminterface.h>

#include <xcb/xcb.h>

namespace {

xcb_connection_t *qtConnection()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())
        || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    return native ? static_cast<xcb_connection_t *>(native->nativeResourceForIntegration("connection")) : nullptr;
}

}

bool Win32PrePaintHidden(QWidget *pWindow)
{
    xcb_connection_t *c = qtConnection();
    if (!c || !pWindow || !pWindow->isWindow() || pWindow->isVisible())
        return false;
    const uint32_t window = uint32_t(pWindow->winId());
    if (win32x11::embedded(window))
        return false;
    // Qt paints a widget tree only once its window has been exposed, and an
    // X server exposes only a viewable window. Mapped inside a holder that is
    // itself never mapped, the window is shown for Qt but never viewable: no
    // manager sees a map request for it (it is no child of the root) and
    // nothing of it reaches the screen. The holder lives as long as this
    // connection, as the window inside it must.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_window_t holder = xcb_generate_id(c);
    const uint32_t overrideRedirect = 1;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, holder, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
    uint32_t previous = 0;
    if (!win32x11::reparent(window, holder, &previous)) {
        xcb_destroy_window(c, holder);
        xcb_flush(c);
        return false;
    }
    pWindow->setAttribute(Qt::WA_ShowWithoutActivating);
    pWindow->show();
    pWindow->setAttribute(Qt::WA_ShowWithoutActivating, false);
    // The whole window counts as exposed: the tree is polished, laid out and
    // painted into the backing store now; when the host maps it, its expose
    // only puts those pixels on the screen.
    if (QWindow *pHandle = pWindow->windowHandle())
        QWindowSystemInterface::handleExposeEvent<QWindowSystemInterface::SynchronousDelivery>(
            pHandle, QRegion(QRect(QPoint(0, 0), pHandle->geometry().size())));
    return true;
}
