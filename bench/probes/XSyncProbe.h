// How long the X server itself keeps a client waiting: a plain round trip
// (GetInputFocus, what XSync sends) every few milliseconds from a connection
// and a thread of the probe's own. A window manager that grabs the server,
// or an X server busy with a compositor's drawing, holds these up as it holds
// up everyone; a program that is busy does not. Set beside XPingProbe, the
// part of a ping's wait that the program could not have helped.
#pragma once

#include "XPingProbe.h"

#include <utility>

namespace bench {

class XSyncProbe : public XProbeThread
{
public:
    // The thread ends before the round trips it writes.
    ~XSyncProbe() { stop(); }

    bool start(int intervalMs = 5)
    {
        if (!connect())
            return false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_trips.clear();
            m_trips.reserve(1 << 16);
        }
        m_intervalNs = int64_t(intervalMs) * 1000000;
        run([this]() { loop(); });
        return true;
    }

    // The longest round trip among those started from fromNs to toNs.
    int64_t longestNs(int64_t fromNs, int64_t toNs) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int64_t longest = 0;
        for (const auto &t : m_trips)
            if (t.first >= fromNs && t.first <= toNs)
                longest = std::max(longest, t.second - t.first);
        return longest;
    }

private:
    void loop()
    {
        int64_t next = nowNs();
        while (m_run) {
            const int64_t sent = nowNs();
            free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
            const int64_t answered = nowNs();
            if (xcb_connection_has_error(m_conn))
                return;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_trips.emplace_back(sent, answered);
            }
            next += m_intervalNs;
            if (next < answered)
                next = answered + m_intervalNs;
            const int64_t wait = next - nowNs();
            if (wait > 0) {
                timespec ts{time_t(wait / 1000000000), long(wait % 1000000000)};
                nanosleep(&ts, nullptr);
            }
        }
    }

    int64_t m_intervalNs = 5000000;
    std::vector<std::pair<int64_t, int64_t>> m_trips;
};

} // namespace bench
