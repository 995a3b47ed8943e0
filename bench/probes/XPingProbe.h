// How long a window keeps the user waiting, measured as a window manager
// does: a _NET_WM_PING client message to the window every few milliseconds,
// from a connection and a thread of the probe's own, answered by the
// program's GUI thread through the X server (Qt sends the ping back to the
// root window, where the probe listens for it). A round trip is as long as
// the program took to get to its X events, plus the server's own delays.
#pragma once

#include <xcb/xcb.h>

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace bench {

// A connection to the X server and a thread of a probe's own.
class XProbeThread
{
public:
    static int64_t nowNs()
    {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }

    void stop()
    {
        if (m_thread.joinable()) {
            m_run = false;
            m_thread.join();
        }
        if (m_conn) {
            xcb_disconnect(m_conn);
            m_conn = nullptr;
        }
    }

protected:
    // Stops what ran before and connects anew; false when the display
    // cannot be opened.
    bool connect()
    {
        stop();
        m_conn = xcb_connect(nullptr, nullptr);
        if (!m_conn || xcb_connection_has_error(m_conn)) {
            if (m_conn)
                xcb_disconnect(m_conn);
            m_conn = nullptr;
            return false;
        }
        return true;
    }

    template <typename Loop>
    void run(Loop loop)
    {
        m_run = true;
        m_thread = std::thread(loop);
    }

    xcb_connection_t *m_conn = nullptr;
    std::atomic<bool> m_run{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
};

class XPingProbe : public XProbeThread
{
public:
    struct Ping {
        int64_t sentNs = 0;
        int64_t answeredNs = -1;  // -1 while unanswered
    };

    // The thread ends before the pings it writes.
    ~XPingProbe() { stop(); }

    // Starts pinging window (an X11 window id) every intervalMs; false when
    // the display cannot be opened.
    bool start(uint32_t window, int intervalMs = 5)
    {
        if (!connect())
            return false;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data->root;
        m_protocols = atom("WM_PROTOCOLS");
        m_ping = atom("_NET_WM_PING");
        // Qt sends the answers to the root window for its structure listeners
        // (and the window manager, who holds the substructure redirect).
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_conn, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_conn);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pings.clear();
            m_pings.reserve(1 << 16);
        }
        m_window = window;
        m_intervalNs = int64_t(intervalMs) * 1000000;
        run([this]() { loop(); });
        return true;
    }

    // The longest wait for an answer among the pings sent from fromNs to
    // toNs; a ping still unanswered at untilNs counts as waiting until then.
    int64_t longestNs(int64_t fromNs, int64_t toNs, int64_t untilNs) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int64_t longest = 0;
        for (const Ping &p : m_pings) {
            if (p.sentNs < fromNs || p.sentNs > toNs)
                continue;
            const int64_t end = p.answeredNs >= 0 ? p.answeredNs : untilNs;
            longest = std::max(longest, end - p.sentNs);
        }
        return longest;
    }

    // Pings sent from fromNs to toNs, for traces.
    std::vector<Ping> pings(int64_t fromNs, int64_t toNs) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Ping> out;
        for (const Ping &p : m_pings)
            if (p.sentNs >= fromNs && p.sentNs <= toNs)
                out.push_back(p);
        return out;
    }

    int answered() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return int(std::count_if(m_pings.begin(), m_pings.end(), [](const Ping &p) { return p.answeredNs >= 0; }));
    }

private:
    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *r =
            xcb_intern_atom_reply(m_conn, xcb_intern_atom(m_conn, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
        free(r);
        return a;
    }

    void send()
    {
        xcb_client_message_event_t ev;
        memset(&ev, 0, sizeof ev);
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = m_window;
        ev.type = m_protocols;
        ev.data.data32[0] = m_ping;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The ping's time stamp field carries its number; it comes back as sent.
            ev.data.data32[1] = uint32_t(m_pings.size());
            Ping p;
            p.sentNs = nowNs();
            m_pings.push_back(p);
        }
        ev.data.data32[2] = m_window;
        xcb_send_event(m_conn, 0, m_window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&ev));
        xcb_flush(m_conn);
    }

    void take(xcb_generic_event_t *e)
    {
        if ((e->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return;
        const auto *cm = reinterpret_cast<const xcb_client_message_event_t *>(e);
        if (cm->window != m_root || cm->type != m_protocols || cm->data.data32[0] != m_ping
            || cm->data.data32[2] != m_window)
            return;
        const int64_t now = nowNs();
        std::lock_guard<std::mutex> lock(m_mutex);
        const uint32_t n = cm->data.data32[1];
        if (n < m_pings.size() && m_pings[n].answeredNs < 0)
            m_pings[n].answeredNs = now;
    }

    void loop()
    {
        int64_t next = nowNs();
        const int fd = xcb_get_file_descriptor(m_conn);
        while (m_run) {
            const int64_t now = nowNs();
            if (now >= next) {
                send();
                next += m_intervalNs;
                // Behind (the probe itself was held up): no burst of catch-up pings.
                if (next < now)
                    next = now + m_intervalNs;
            }
            while (xcb_generic_event_t *e = xcb_poll_for_event(m_conn)) {
                take(e);
                free(e);
            }
            if (xcb_connection_has_error(m_conn))
                return;
            pollfd pfd{fd, POLLIN, 0};
            const int64_t wait = std::max<int64_t>(0, next - nowNs());
            poll(&pfd, 1, int(wait / 1000000) + (wait % 1000000 ? 1 : 0));
        }
    }

    uint32_t m_root = 0;
    uint32_t m_window = 0;
    xcb_atom_t m_protocols = XCB_ATOM_NONE;
    xcb_atom_t m_ping = XCB_ATOM_NONE;
    int64_t m_intervalNs = 5000000;
    std::vector<Ping> m_pings;
};

} // namespace bench
