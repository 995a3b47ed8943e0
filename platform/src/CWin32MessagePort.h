#pragma once
// The message port of this process: a local socket in the user's runtime
// folder through which other processes of the same user post and send window
// messages to our windows, and the client side that sends to theirs.

#include <QByteArray>
#include <QObject>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <sys/types.h>

#include "Win32Wire.h"
#include "windows.h"

class QSocketNotifier;
class QWindow;

class CWin32MessagePort : public QObject
{
    Q_OBJECT
public:
    // The port of the GUI thread, null before start() or in a process without
    // a GUI application.
    static CWin32MessagePort *instance();
    static void start();

    LRESULT send(pid_t pid, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    BOOL post(pid_t pid, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

    // Hands a message to this process's windows as Windows Qt would see it.
    static LRESULT deliver(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, pid_t sender, bool *delivered);
    static DWORD currentSender();
    // The window of this process with that handle; wrappers of another
    // process's window (QWindow::fromWinId) are not ours.
    static QWindow *ownWindow(HWND hwnd);

    // For callers off the GUI thread or without a port: one connection, no
    // serving while waiting.
    static LRESULT sendOnce(pid_t pid, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool expectReply);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Incoming {
        int fd = -1;
        pid_t pid = 0;
        QByteArray buf;
        QSocketNotifier *notifier = nullptr;
        bool closed = false;
    };
    // A connection to another process's port, kept for the next message. It
    // is watched while idle, so that it is closed as soon as the other
    // process ends, not kept for a process that is gone.
    struct Outgoing {
        int fd = -1;
        pid_t pid = 0;
        QByteArray buf;
        bool broken = false;
        QSocketNotifier *notifier = nullptr;
        ~Outgoing();
    };
    struct Pending {
        win32wire::Header header;
        QByteArray body;
        pid_t sender;
    };

    explicit CWin32MessagePort(int listenFd);
    ~CWin32MessagePort() override;

    void acceptPending();
    void processIncoming(const std::shared_ptr<Incoming> &c);
    void handleFrame(const std::shared_ptr<Incoming> &c, const win32wire::Header &h, const QByteArray &body);
    void closeIncoming(const std::shared_ptr<Incoming> &c);
    std::shared_ptr<Outgoing> outgoing(pid_t pid);
    void dropOutgoing(const std::shared_ptr<Outgoing> &o);
    bool readReplies(const std::shared_ptr<Outgoing> &o);
    bool waitReply(const std::shared_ptr<Outgoing> &o, uint64_t seq, qint64 deadline, LRESULT *result);
    void schedulePending();
    void runPending();

    int m_listenFd;
    QSocketNotifier *m_listenNotifier;
    std::map<int, std::shared_ptr<Incoming>> m_incoming;
    std::map<pid_t, std::shared_ptr<Outgoing>> m_outgoing;
    std::deque<Pending> m_pending;
    bool m_pendingScheduled = false;
    int m_waitDepth = 0;
    uint64_t m_nextSeq = 1;
    std::set<uint64_t> m_waiting;
    std::map<uint64_t, std::pair<LRESULT, uint32_t>> m_replies;
};
