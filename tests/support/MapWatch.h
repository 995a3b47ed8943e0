#pragma once
// Watches windows of any process from an X connection of its own, as
// another program on the display sees them: every map of the watched
// windows (MapNotify) and every time one becomes viewable
// (VisibilityNotify), which queue on the connection however short the
// window stayed so, and besides the map state of one window asked every
// 2 ms. Made before what is watched happens; what was seen is read once the
// watch has stopped.
#include <QAtomicInt>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QThread>

#include <X11/Xlib.h>

class MapWatch : public QThread
{
public:
    MapWatch(const QList<Window> &watched, Window polled) : m_polled(polled)
    {
        m_pDisplay = XOpenDisplay(nullptr);
        if (!m_pDisplay)
            return;
        for (Window w : watched)
            XSelectInput(m_pDisplay, w, StructureNotifyMask | VisibilityChangeMask);
        // Selected before anything watched can happen.
        XSync(m_pDisplay, False);
        start();
    }
    ~MapWatch() override
    {
        stop();
        if (m_pDisplay)
            XCloseDisplay(m_pDisplay);
    }
    MapWatch(const MapWatch &) = delete;
    MapWatch &operator=(const MapWatch &) = delete;

    bool isOpen() const { return m_pDisplay != nullptr; }

    // Ends the watch after taking in what the server has sent so far.
    void stop()
    {
        m_stop.storeRelaxed(1);
        wait();
    }

    // "mapped 0x…", "viewable 0x…" (an event) and "viewable 0x… (asked)"
    // (the polled state), each once.
    QStringList seen() const
    {
        QMutexLocker lock(&m_mutex);
        return m_seen;
    }

protected:
    void run() override
    {
        bool bLast = false;
        while (!bLast) {
            bLast = m_stop.loadRelaxed() != 0;
            if (bLast)
                XSync(m_pDisplay, False);
            if (m_polled) {
                XWindowAttributes attr;
                if (XGetWindowAttributes(m_pDisplay, m_polled, &attr) && attr.map_state == IsViewable)
                    note(QStringLiteral("viewable 0x%1 (asked)").arg(m_polled, 0, 16));
            }
            while (XPending(m_pDisplay)) {
                XEvent ev;
                XNextEvent(m_pDisplay, &ev);
                if (ev.type == MapNotify && ev.xmap.event == ev.xmap.window)
                    note(QStringLiteral("mapped 0x%1").arg(ev.xmap.window, 0, 16));
                else if (ev.type == VisibilityNotify)
                    note(QStringLiteral("viewable 0x%1").arg(ev.xvisibility.window, 0, 16));
            }
            if (!bLast)
                msleep(2);
        }
    }

private:
    void note(const QString &str)
    {
        QMutexLocker lock(&m_mutex);
        if (!m_seen.contains(str))
            m_seen.append(str);
    }

    Display *m_pDisplay = nullptr;
    const Window m_polled;
    QAtomicInt m_stop{0};
    mutable QMutex m_mutex;
    QStringList m_seen;
};
