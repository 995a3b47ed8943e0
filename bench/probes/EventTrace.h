// Where a GUI thread's time goes, event by event: the moment each event
// reaches QCoreApplication::notify (Qt's own callback for it) and each X
// event reaches the native filters, on the main thread. An event's time is
// the gap to the next entry while the thread is busy; a long gap ahead of an
// X event or a timer is time spent inside the entry before it.
#pragma once

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <xcb/xcb.h>

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace bench {

class EventTrace : public QAbstractNativeEventFilter
{
public:
    struct Entry {
        int64_t ns;
        int type;              // a QEvent type, or -1 - an X response type
        const QObject *receiver;
        const char *className;
    };

    static EventTrace &instance()
    {
        static EventTrace trace;
        return trace;
    }

    // Hooks in; nothing is recorded until arm().
    void install()
    {
        if (m_bInstalled)
            return;
        m_bInstalled = true;
        m_entries.reserve(1 << 16);
        QInternal::registerCallback(QInternal::EventNotifyCallback, &EventTrace::notifyCallback);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    void arm(bool bOn) { m_bArmed = bOn; }
    void clear() { m_entries.clear(); }

    void print(int64_t fromNs, int64_t toNs) const
    {
        for (size_t i = 0; i < m_entries.size(); ++i) {
            const Entry &e = m_entries[i];
            if (e.ns < fromNs || e.ns > toNs)
                continue;
            const int64_t next = i + 1 < m_entries.size() ? m_entries[i + 1].ns : e.ns;
            if (e.type < 0)
                std::printf("    %8.2f ms  (%6.2f)  X event %d\n", double(e.ns - fromNs) / 1e6,
                            double(next - e.ns) / 1e6, -1 - e.type);
            else
                std::printf("    %8.2f ms  (%6.2f)  event %d to %s\n", double(e.ns - fromNs) / 1e6,
                            double(next - e.ns) / 1e6, e.type, e.className);
        }
    }

    static int64_t nowNs()
    {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, long *) override
    {
        if (m_bArmed && eventType == "xcb_generic_event_t")
            m_entries.push_back(
                {nowNs(), -1 - int(static_cast<xcb_generic_event_t *>(message)->response_type & 0x7f), nullptr, ""});
        return false;
    }

private:
    static bool notifyCallback(void **data)
    {
        EventTrace &t = instance();
        if (!t.m_bArmed || QThread::currentThread() != QCoreApplication::instance()->thread())
            return false;
        const QObject *receiver = static_cast<QObject *>(data[0]);
        const QEvent *event = static_cast<QEvent *>(data[1]);
        t.m_entries.push_back({nowNs(), int(event->type()), receiver, receiver->metaObject()->className()});
        return false;
    }

    bool m_bInstalled = false;
    bool m_bArmed = false;
    std::vector<Entry> m_entries;
};

} // namespace bench
