#pragma once
// The X11 window tree as the server holds it, for tests that look at windows
// of several processes and of the window manager: parents, stacking, what is
// viewable, what lies under the pointer, what the manager took over; and the
// visible windows of a process.
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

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

    // The window the window manager names itself by
    // (_NET_SUPPORTING_WM_CHECK), made by its connection; 0 without one.
    Window manager() const
    {
        return Window(firstValue(root(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW));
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

    unsigned long pid(Window w) const { return firstValue(w, "_NET_WM_PID", XA_CARDINAL); }

    // The window w is a transient of (its owner), 0 when none.
    Window transientFor(Window w) const
    {
        Window owner = 0;
        return XGetTransientForHint(m_pDisplay, w, &owner) ? owner : 0;
    }

    // Waits until the window manager has handled every request made before:
    // it answers a request for frame extents (_NET_REQUEST_FRAME_EXTENTS) by
    // setting them on the window that asked, after everything earlier. What
    // it was going to do with a window (frame it, take it over) is done then.
    // Qt's events are handled meanwhile. False when it never answers.
    bool managerCaughtUp(int nTimeoutMs = 10000) const
    {
        XSetWindowAttributes attrs;
        attrs.event_mask = PropertyChangeMask;
        const Window probe = XCreateWindow(m_pDisplay, root(), 0, 0, 1, 1, 0, CopyFromParent, InputOnly,
                                           CopyFromParent, CWEventMask, &attrs);
        const Atom request = XInternAtom(m_pDisplay, "_NET_REQUEST_FRAME_EXTENTS", False);
        const Atom extents = XInternAtom(m_pDisplay, "_NET_FRAME_EXTENTS", False);
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = probe;
        ev.xclient.message_type = request;
        ev.xclient.format = 32;
        XSendEvent(m_pDisplay, root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        XFlush(m_pDisplay);
        QElapsedTimer clock;
        clock.start();
        bool bAnswered = false;
        while (!bAnswered && clock.elapsed() < nTimeoutMs) {
            XEvent got;
            while (!bAnswered && XCheckTypedWindowEvent(m_pDisplay, probe, PropertyNotify, &got))
                bAnswered = got.xproperty.atom == extents;
            if (!bAnswered)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        XDestroyWindow(m_pDisplay, probe);
        XFlush(m_pDisplay);
        return bAnswered;
    }

    // Waits until the program that made window w has handled every event
    // the X server sent it before: a _NET_WM_PING sent to w (to its maker
    // alone) comes back from it, twice, so that the program has also gone
    // once through what its first answer left queued (Qt answers a ping at
    // once, and delivers the pointer events read with it right after).
    // Qt's events are handled meanwhile. False when an answer never comes.
    bool answersPings(Window w, int nTimeoutMs = 10000) const
    {
        Display *pDisplay = XOpenDisplay(DisplayString(m_pDisplay));
        if (!pDisplay)
            return false;
        // The answer goes to the root window, to whoever follows its structure.
        XSelectInput(pDisplay, DefaultRootWindow(pDisplay), StructureNotifyMask);
        const Atom protocols = XInternAtom(pDisplay, "WM_PROTOCOLS", False);
        const Atom ping = XInternAtom(pDisplay, "_NET_WM_PING", False);
        bool bAnswered = true;
        for (long nPing = 1; nPing <= 2 && bAnswered; ++nPing) {
            XEvent ev{};
            ev.xclient.type = ClientMessage;
            ev.xclient.window = w;
            ev.xclient.message_type = protocols;
            ev.xclient.format = 32;
            ev.xclient.data.l[0] = long(ping);
            ev.xclient.data.l[1] = nPing;
            ev.xclient.data.l[2] = long(w);
            XSendEvent(pDisplay, w, False, NoEventMask, &ev);
            XFlush(pDisplay);
            bAnswered = false;
            QElapsedTimer clock;
            clock.start();
            while (!bAnswered && clock.elapsed() < nTimeoutMs) {
                while (!bAnswered && XPending(pDisplay)) {
                    XEvent got;
                    XNextEvent(pDisplay, &got);
                    bAnswered = got.type == ClientMessage && got.xclient.message_type == protocols
                                && Atom(got.xclient.data.l[0]) == ping && got.xclient.data.l[1] == nPing
                                && Window(got.xclient.data.l[2]) == w;
                }
                if (!bAnswered)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            }
        }
        XCloseDisplay(pDisplay);
        return bAnswered;
    }

    // Asks the window manager to show the desktop (hide every window without
    // minimising it) or to stop showing it (_NET_SHOWING_DESKTOP).
    void showDesktop(bool bShow) const
    {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = root();
        ev.xclient.message_type = XInternAtom(m_pDisplay, "_NET_SHOWING_DESKTOP", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = bShow ? 1 : 0;
        XSendEvent(m_pDisplay, root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        XFlush(m_pDisplay);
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
    // The first value of a window's property of that type (a window or a
    // cardinal); 0 when it has none.
    unsigned long firstValue(Window w, const char *pszName, Atom wanted) const
    {
        const Atom prop = XInternAtom(m_pDisplay, pszName, True);
        if (prop == None)
            return 0;
        Atom type = None;
        int format = 0;
        unsigned long n = 0;
        unsigned long after = 0;
        unsigned char *pData = nullptr;
        unsigned long value = 0;
        if (XGetWindowProperty(m_pDisplay, w, prop, 0, 1, False, wanted, &type, &format, &n, &after, &pData)
                == Success && pData && n == 1)
            value = *reinterpret_cast<const unsigned long *>(pData);
        if (pData)
            XFree(pData);
        return value;
    }

    Display *m_pDisplay;
};

// Visible X11 windows of a process, optionally only those of the given title.
inline QStringList visibleWindows(qint64 nPid, const QString &strTitle = QString())
{
    QStringList args{QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                     QString::number(nPid)};
    if (!strTitle.isEmpty())
        args << QStringLiteral("--name") << QLatin1Char('^') + strTitle + QLatin1Char('$');
    QProcess xdo;
    xdo.start(QStringLiteral("xdotool"), args);
    if (!xdo.waitForFinished(10000))
        return {};
    return QString::fromLatin1(xdo.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Visible windows that belong to no other window: a main or login window, not
// a backdrop or notice that names the main window as its owner, nor a native
// child window inside one (a top-level window is a child of the root, or one
// the window manager manages in a frame of its own).
inline QStringList ownerlessWindows(const QStringList &windows)
{
    QStringList found;
    XWindows x;
    if (!x.isOpen())
        return found;
    for (const QString &window : windows) {
        const Window w = Window(window.toULong());
        Window parent = 0;
        x.children(w, &parent);
        if (!parent || (parent != x.root() && !x.hasProperty(w, "WM_STATE")))
            continue;
        if (!x.transientFor(w))
            found.append(window);
    }
    return found;
}
