#pragma once
// The X11 window tree as the server holds it, for tests that look at windows
// of several processes and of the window manager: parents, stacking, what is
// viewable, what lies under the pointer, what the manager took over.
#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QRect>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

class XWindows
{
public:
    XWindows() : m_pDisplay(XOpenDisplay(nullptr)) {}
    ~XWindows()
    {
        if (m_pDisplay)
            XCloseDisplay(m_pDisplay);
    }
    XWindows(const XWindows &) = delete;
    XWindows &operator=(const XWindows &) = delete;

    bool isOpen() const { return m_pDisplay != nullptr; }
    Window root() const { return DefaultRootWindow(m_pDisplay); }

    // Children bottom to top, and the parent.
    QList<Window> children(Window w, Window *pParent = nullptr) const
    {
        QList<Window> list;
        Window rootRet = 0;
        Window parent = 0;
        Window *pKids = nullptr;
        unsigned int n = 0;
        if (XQueryTree(m_pDisplay, w, &rootRet, &parent, &pKids, &n)) {
            for (unsigned int i = 0; i < n; ++i)
                list.append(pKids[i]);
            if (pKids)
                XFree(pKids);
        }
        if (pParent)
            *pParent = parent;
        return list;
    }

    Window parent(Window w) const
    {
        Window p = 0;
        children(w, &p);
        return p;
    }

    bool isDescendant(Window w, Window ancestor) const
    {
        for (Window p = w; p && p != root(); p = parent(p))
            if (p == ancestor)
                return true;
        return false;
    }

    // The ancestor that is a child of the root: the window manager's frame of
    // a managed window, the window itself otherwise.
    Window topLevelOf(Window w) const
    {
        Window p = w;
        while (p) {
            const Window up = parent(p);
            if (!up || up == root())
                return p;
            p = up;
        }
        return 0;
    }

    // IsUnmapped, IsUnviewable or IsViewable; -1 when the window is gone.
    int mapState(Window w) const
    {
        XWindowAttributes attr;
        return XGetWindowAttributes(m_pDisplay, w, &attr) ? attr.map_state : -1;
    }

    bool overrideRedirect(Window w) const
    {
        XWindowAttributes attr;
        return XGetWindowAttributes(m_pDisplay, w, &attr) && attr.override_redirect;
    }

    // Where the window lies on the screen.
    QRect rect(Window w) const
    {
        XWindowAttributes attr;
        if (!XGetWindowAttributes(m_pDisplay, w, &attr))
            return QRect();
        int x = 0;
        int y = 0;
        Window child = 0;
        XTranslateCoordinates(m_pDisplay, w, root(), 0, 0, &x, &y, &child);
        return QRect(x, y, attr.width, attr.height);
    }

    bool hasProperty(Window w, const char *pszName) const
    {
        const Atom prop = XInternAtom(m_pDisplay, pszName, True);
        if (prop == None)
            return false;
        Atom type = None;
        int format = 0;
        unsigned long n = 0;
        unsigned long after = 0;
        unsigned char *pData = nullptr;
        const bool bFound = XGetWindowProperty(m_pDisplay, w, prop, 0, 1, False, AnyPropertyType, &type, &format,
                                               &n, &after, &pData) == Success
                            && type != None;
        if (pData)
            XFree(pData);
        return bFound;
    }

    // The windows the window manager manages (_NET_CLIENT_LIST).
    QList<Window> managed() const
    {
        QList<Window> list;
        const Atom prop = XInternAtom(m_pDisplay, "_NET_CLIENT_LIST", True);
        if (prop == None)
            return list;
        Atom type = None;
        int format = 0;
        unsigned long n = 0;
        unsigned long after = 0;
        unsigned char *pData = nullptr;
        if (XGetWindowProperty(m_pDisplay, root(), prop, 0, 4096, False, XA_WINDOW, &type, &format, &n, &after,
                               &pData) == Success && pData) {
            const auto *pWindows = reinterpret_cast<const unsigned long *>(pData);
            for (unsigned long i = 0; i < n; ++i)
                list.append(Window(pWindows[i]));
        }
        if (pData)
            XFree(pData);
        return list;
    }

    // Taken over by the window manager: listed, or given the state the
    // manager sets on the windows it manages, or inside a frame of its own.
    bool isManaged(Window w) const
    {
        return managed().contains(w) || hasProperty(w, "WM_STATE");
    }

    // The innermost window that takes a pointer event at that point of the
    // screen (input shapes count; the server's own answer, not geometry).
    Window windowAt(const QPoint &at) const
    {
        XWarpPointer(m_pDisplay, None, root(), 0, 0, 0, 0, at.x(), at.y());
        XSync(m_pDisplay, False);
        Window w = root();
        for (;;) {
            Window rootRet = 0;
            Window child = 0;
            int rx = 0;
            int ry = 0;
            int wx = 0;
            int wy = 0;
            unsigned int mask = 0;
            if (!XQueryPointer(m_pDisplay, w, &rootRet, &child, &rx, &ry, &wx, &wy, &mask) || !child)
                return w;
            w = child;
        }
    }

    Window focus() const
    {
        Window w = 0;
        int revert = 0;
        XGetInputFocus(m_pDisplay, &w, &revert);
        return w;
    }

    QByteArray name(Window w) const
    {
        char *psz = nullptr;
        QByteArray result;
        if (XFetchName(m_pDisplay, w, &psz) && psz) {
            result = psz;
            XFree(psz);
        }
        return result;
    }

    unsigned long pid(Window w) const
    {
        const Atom prop = XInternAtom(m_pDisplay, "_NET_WM_PID", True);
        if (prop == None)
            return 0;
        Atom type = None;
        int format = 0;
        unsigned long n = 0;
        unsigned long after = 0;
        unsigned char *pData = nullptr;
        unsigned long value = 0;
        if (XGetWindowProperty(m_pDisplay, w, prop, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &pData)
                == Success && pData && n == 1)
            value = *reinterpret_cast<const unsigned long *>(pData);
        if (pData)
            XFree(pData);
        return value;
    }

    // Every window below w (w included), depth first.
    QList<Window> tree(Window w) const
    {
        QList<Window> all{w};
        for (Window child : children(w))
            all += tree(child);
        return all;
    }

private:
    Display *m_pDisplay;
};
