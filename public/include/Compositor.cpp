#include "Compositor.h"

#include <QByteArray>
#include <QGuiApplication>
#include <qpa/qplatformnativeinterface.h>

#include <cstdlib>

#include <xcb/xcb.h>

namespace {

xcb_atom_t managerSelection(xcb_connection_t *pConn, int nScreen)
{
    // One display per process: the atom is looked up once.
    static xcb_atom_t s_atom = XCB_ATOM_NONE;
    if (s_atom != XCB_ATOM_NONE)
        return s_atom;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(nScreen);
    xcb_intern_atom_reply_t *pReply =
        xcb_intern_atom_reply(pConn, xcb_intern_atom(pConn, 0, uint16_t(name.size()), name.constData()), nullptr);
    if (pReply) {
        s_atom = pReply->atom;
        std::free(pReply);
    }
    return s_atom;
}

} // namespace

bool IsCompositingManagerRunning()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())
        || QGuiApplication::platformName() != QLatin1String("xcb"))
        return true;
    QPlatformNativeInterface *pNative = QGuiApplication::platformNativeInterface();
    if (!pNative)
        return true;
    auto *pConn = static_cast<xcb_connection_t *>(pNative->nativeResourceForIntegration("connection"));
    if (!pConn)
        return true;
    const int nScreen = int(reinterpret_cast<qintptr>(pNative->nativeResourceForIntegration("x11screen")));
    const xcb_atom_t atom = managerSelection(pConn, nScreen);
    if (atom == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t *pReply =
        xcb_get_selection_owner_reply(pConn, xcb_get_selection_owner(pConn, atom), nullptr);
    const bool bOwned = pReply && pReply->owner != XCB_WINDOW_NONE;
    std::free(pReply);
    return bOwned;
}
