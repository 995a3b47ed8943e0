/*
 * A per-process message port: a listening Unix socket at win32rt::portPath() accepts connections
 * from processes of the same effective user, splits their byte streams into win32wire frames and
 * hands each message to one of this process's QWindows as a "windows_generic_MSG" native event.
 * The sending side keeps one cached connection per target pid. send() writes a frame and waits for
 * the matching reply while still serving incoming connections. post() only writes, and sendOnce()
 * uses a throwaway connection. Shared state: g_currentSender for the delivery in progress, and
 * m_waitDepth with m_pending, which hold posted messages back while any send is waiting.
 */
#include "CWin32MessagePort.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <cerrno>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "Scribo.h"
#include "Win32Runtime.h"
#include "Win32Socket.h"

#define PORT_LOG(level, fmt, ...) SCRIBO_LOG(level, "Win32", fmt, ##__VA_ARGS__)

using win32wire::Header;

namespace {

// The single port of the process: set by start(), deleted and cleared by the post routine when
// QCoreApplication is torn down.
CWin32MessagePort *g_port = nullptr;
// Pid of the sender whose message is being delivered right now; 0 outside any delivery.
DWORD g_currentSender = 0;

// Nested deliveries each see their own sender.
struct SenderScope {
    DWORD saved;
    // Restores the previous sender on exit, because a send's wait can deliver other messages
    // inside a handler: outer from pid 100, inner from pid 200, and once the inner one returns the
    // outer handler sees 100 again.
    explicit SenderScope(DWORD pid) : saved(g_currentSender) { g_currentSender = pid; }
    ~SenderScope() { g_currentSender = saved; }
};

// Matches only non-foreign windows that have a platform window, so another process's window
// wrapped as a foreign QWindow is never treated as ours; a null handle or a non-GUI application
// gives null.
QWindow *findOwnWindow(HWND hwnd)
{
    const WId id = WId(reinterpret_cast<quintptr>(hwnd));
    if (!id || !qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return nullptr;
    const QWindowList windows = QGuiApplication::allWindows();
    for (QWindow *w : windows) {
        if (w->type() != Qt::ForeignWindow && w->handle() && w->winId() == id)
            return w;
    }
    return nullptr;
}

// Only on-screen, non-foreign windows are published to the registry; offscreen surfaces are not.
bool isOwnPublishable(QWindow *w)
{
    return w->type() != Qt::ForeignWindow && w->surfaceClass() == QSurface::Window;
}

Header makeHeader(uint32_t kind, uint64_t seq, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Value-initialised so flags, dwData and bodyLength stay zero unless set below.
    Header h{};
    h.magic = win32wire::Magic;
    h.kind = kind;
    h.seq = seq;
    h.hwnd = uint64_t(reinterpret_cast<quintptr>(hwnd));
    h.message = msg;
    h.wParam = uint64_t(wParam);
    h.lParam = int64_t(lParam);
    return h;
}

// The frame for a message; WM_COPYDATA carries its bytes instead of a pointer.
QByteArray encodeMessage(uint32_t kind, uint64_t seq, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    Header h = makeHeader(kind, seq, hwnd, msg, wParam, lParam);
    // The pointer never travels: lParam becomes 1 for "a structure follows" or 0 for null. cbData
    // 5 with data gives bodyLength 5; null lpData gives bodyLength 0, so the receiver sees cbData
    // 0.
    if (msg == WM_COPYDATA) {
        h.flags |= win32wire::FlagCopyData;
        h.lParam = 0;
        const COPYDATASTRUCT *cds = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
        if (cds) {
            h.lParam = 1;
            h.dwData = cds->dwData;
            h.bodyLength = cds->lpData ? cds->cbData : 0;
            return win32wire::encode(h, cds->lpData);
        }
    }
    return win32wire::encode(h);
}

// Rebuilds the message on the receiving side, the copied bytes in our memory.
LRESULT deliverFrame(const Header &h, const QByteArray &body, pid_t sender, bool *delivered)
{
    // cds and bytes live only on this stack frame until deliver() returns, so a handler must copy
    // any data it keeps.
    LPARAM lParam = LPARAM(h.lParam);
    COPYDATASTRUCT cds{};
    std::unique_ptr<char[]> bytes;
    // A WM_COPYDATA receiver reads lParam as a pointer: it only ever gets a
    // copy built here from the frame's own bytes, or null, never a number
    // the sender chose. Other messages never carry a copy.
    if (h.message == WM_COPYDATA) {
        lParam = 0;
        if ((h.flags & win32wire::FlagCopyData) && h.lParam) {
            cds.dwData = ULONG_PTR(h.dwData);
            cds.cbData = DWORD(body.size());
            // An empty body leaves lpData null.
            if (!body.isEmpty()) {
                bytes.reset(new char[size_t(body.size())]);
                std::memcpy(bytes.get(), body.constData(), size_t(body.size()));
            }
            cds.lpData = bytes.get();
            lParam = reinterpret_cast<LPARAM>(&cds);
        }
    }
    return CWin32MessagePort::deliver(reinterpret_cast<HWND>(quintptr(h.hwnd)), h.message, WPARAM(h.wParam),
                                      lParam, sender, delivered);
}

}

QWindow *CWin32MessagePort::ownWindow(HWND hwnd)
{
    return findOwnWindow(hwnd);
}

// Owned through shared_ptr; the descriptor closes only when the last holder lets go, even after
// dropOutgoing().
CWin32MessagePort::Outgoing::~Outgoing()
{
    // The last owner may be the notifier's own signal: it goes later, but
    // stops watching the descriptor before it is closed.
    if (notifier) {
        notifier->setEnabled(false);
        notifier->deleteLater();
    }
    if (fd >= 0)
        ::close(fd);
}

CWin32MessagePort *CWin32MessagePort::instance()
{
    return g_port;
}

// Runs once and only in a GUI application. Stale registry entries are swept before listening. If
// opening fails, it logs and g_port stays null, so instance() returns null and the port is not
// retried.
void CWin32MessagePort::start()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (g_port || !app || !app->inherits("QGuiApplication"))
        return;
    const QString path = win32rt::portPath(::getpid());
    if (path.isEmpty())
        return;
    win32rt::sweepStaleEntries();
    const int fd = win32sock::listenAt(path);
    if (fd < 0) {
        PORT_LOG(5, "message port %s could not be opened, errno=%d", qPrintable(path), errno);
        return;
    }
    g_port = new CWin32MessagePort(fd);
    qAddPostRoutine([] {
        delete g_port;
        g_port = nullptr;
    });
}

// Windows created later are tracked by the application-wide event filter. The ones that already
// have a platform window are published here, since their SurfaceCreated events have already
// passed.
CWin32MessagePort::CWin32MessagePort(int listenFd)
    : m_listenFd(listenFd)
{
    m_listenNotifier = new QSocketNotifier(listenFd, QSocketNotifier::Read, this);
    connect(m_listenNotifier, &QSocketNotifier::activated, this, [this] { acceptPending(); });
    QCoreApplication::instance()->installEventFilter(this);
    const QWindowList windows = QGuiApplication::allWindows();
    for (QWindow *w : windows) {
        if (isOwnPublishable(w) && w->handle())
            win32rt::publishWindow(w->winId());
    }
}

CWin32MessagePort::~CWin32MessagePort()
{
    // Marking each connection closed first makes any notifier callback that still reaches
    // processIncoming return at once.
    for (auto &entry : m_incoming) {
        entry.second->closed = true;
        ::close(entry.second->fd);
    }
    m_incoming.clear();
    m_outgoing.clear();
    ::close(m_listenFd);
    win32rt::removeOwnEntries();
}

bool CWin32MessagePort::eventFilter(QObject *watched, QEvent *event)
{
    // SurfaceCreated publishes; any other platform-surface event (the surface going away)
    // unpublishes. The event is never consumed.
    if (event->type() == QEvent::PlatformSurface && watched->isWindowType()) {
        QWindow *w = static_cast<QWindow *>(watched);
        if (isOwnPublishable(w) && w->handle()) {
            if (static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType() ==
                QPlatformSurfaceEvent::SurfaceCreated)
                win32rt::publishWindow(w->winId());
            else
                win32rt::unpublishWindow(w->winId());
        }
    }
    return QObject::eventFilter(watched, event);
}

DWORD CWin32MessagePort::currentSender()
{
    return g_currentSender;
}

// *delivered is true whenever the window is ours, even if nothing handles the message; the result
// then stays 0.
LRESULT CWin32MessagePort::deliver(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, pid_t sender, bool *delivered)
{
    *delivered = false;
    QWindow *window = findOwnWindow(hwnd);
    if (!window)
        return 0;
    *delivered = true;
    MSG m{};
    m.hwnd = hwnd;
    m.message = msg;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = GetTickCount();

    const SenderScope scope{DWORD(sender)};

    static const QByteArray eventType("windows_generic_MSG");
    long result = 0;
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(QCoreApplication::instance()->thread());
    // A filter returning true ends delivery, and its result is the answer; nativeEvent() is not
    // called.
    if (dispatcher && dispatcher->filterNativeEvent(eventType, &m, &result))
        return LRESULT(result);
    // A filter may have closed the window meanwhile.
    QPointer<QWindow> guard(window);
    // The second lookup also catches a window that still exists as an object but has lost its
    // platform window.
    if (guard && findOwnWindow(hwnd) == window)
        QWindowSystemInterface::handleNativeEvent(window, eventType, &m, &result);
    return LRESULT(result);
}

// Drains the whole backlog: the socket is non-blocking, so the loop ends at the first failure
// other than EINTR. Peers with a different effective uid are closed, and the others are kept keyed
// by descriptor.
void CWin32MessagePort::acceptPending()
{
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        pid_t pid = 0;
        uid_t uid = 0;
        if (!win32sock::peerCredentials(fd, &pid, &uid) || uid != ::geteuid()) {
            PORT_LOG(5, "message port refused a peer of uid %d (pid %d)", int(uid), int(pid));
            ::close(fd);
            continue;
        }
        auto c = std::make_shared<Incoming>();
        c->fd = fd;
        c->pid = pid;
        c->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        // A weak reference, so the signal connection does not keep a connection alive after
        // closeIncoming() has erased it.
        std::weak_ptr<Incoming> weak = c;
        connect(c->notifier, &QSocketNotifier::activated, this, [this, weak] {
            if (auto conn = weak.lock())
                processIncoming(conn);
        });
        m_incoming[fd] = c;
    }
}

// Idempotent through the closed flag. The notifier is deleted later because this may run inside
// its own activated signal.
void CWin32MessagePort::closeIncoming(const std::shared_ptr<Incoming> &c)
{
    if (c->closed)
        return;
    c->closed = true;
    c->notifier->setEnabled(false);
    c->notifier->deleteLater();
    m_incoming.erase(c->fd);
    ::close(c->fd);
}

// Reads everything available and then handles every whole frame already buffered, so frames sent
// just before the peer hung up are still delivered before the close.
void CWin32MessagePort::processIncoming(const std::shared_ptr<Incoming> &c)
{
    if (c->closed)
        return;
    const bool open = win32sock::readAvailable(c->fd, c->buf);
    for (;;) {
        Header h;
        QByteArray body;
        const int r = win32wire::take(c->buf, h, body);
        if (r < 0) {
            PORT_LOG(5, "message port dropped a malformed stream from pid %d", int(c->pid));
            closeIncoming(c);
            return;
        }
        if (r == 0)
            break;
        handleFrame(c, h, body);
        // A handler, or a nested wait inside it, may have closed this connection.
        if (c->closed)
            return;
    }
    if (!open)
        closeIncoming(c);
}

void CWin32MessagePort::handleFrame(const std::shared_ptr<Incoming> &c, const Header &h, const QByteArray &body)
{
    if (h.kind == win32wire::KindPost) {
        // Keeps posts in order: while a send is waiting (for example a post arriving during
        // waitReply's poll), or older posts are queued, this one joins the queue instead of
        // running now.
        if (m_waitDepth > 0 || !m_pending.empty()) {
            m_pending.push_back(Pending{h, body, c->pid});
            schedulePending();
        } else {
            bool delivered = false;
            deliverFrame(h, body, c->pid, &delivered);
        }
        return;
    }
    // Anything other than a post or a send means the stream cannot be trusted, so the connection
    // is closed without a reply.
    if (h.kind != win32wire::KindSend) {
        closeIncoming(c);
        return;
    }
    bool delivered = false;
    const LRESULT result = deliverFrame(h, body, c->pid, &delivered);
    if (c->closed)
        return;
    Header reply = makeHeader(win32wire::KindReply, h.seq, reinterpret_cast<HWND>(quintptr(h.hwnd)), h.message, 0,
                              result);
    // Tells the sender whether the window existed here; a reply without this flag becomes
    // ERROR_INVALID_WINDOW_HANDLE on its side.
    reply.flags = delivered ? win32wire::FlagDelivered : 0;
    // The reply gets one second; a peer that does not read it loses the connection.
    if (!win32sock::writeAll(c->fd, win32wire::encode(reply), win32sock::nowMs() + 1000))
        closeIncoming(c);
}

void CWin32MessagePort::schedulePending()
{
    // At most one runPending is queued at any time.
    if (m_pendingScheduled)
        return;
    m_pendingScheduled = true;
    QMetaObject::invokeMethod(this, [this] { runPending(); }, Qt::QueuedConnection);
}

void CWin32MessagePort::runPending()
{
    m_pendingScheduled = false;
    // During a wait nothing runs; waitReply reschedules once the outermost wait ends.
    if (m_waitDepth > 0 || m_pending.empty())
        return;
    // One message per turn of the event loop, so a handler that runs a modal
    // loop still lets the next posted message through, in order.
    Pending p = std::move(m_pending.front());
    m_pending.pop_front();
    if (!m_pending.empty())
        schedulePending();
    bool delivered = false;
    deliverFrame(p.header, p.body, p.sender, &delivered);
}

// Reuses the cached connection unless it is broken. A failed connect returns null and caches
// nothing; the connect is bounded by the send time-out.
std::shared_ptr<CWin32MessagePort::Outgoing> CWin32MessagePort::outgoing(pid_t pid)
{
    auto it = m_outgoing.find(pid);
    if (it != m_outgoing.end() && !it->second->broken)
        return it->second;
    const int fd = win32sock::connectPort(pid, Win32SendMessageTimeout());
    if (fd < 0)
        return nullptr;
    auto o = std::make_shared<Outgoing>();
    o->fd = fd;
    o->pid = pid;
    o->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    std::weak_ptr<Outgoing> weak = o;
    // Replies that come while nobody waits (their wait timed out) are read
    // and dropped; the end of the stream, the other process gone, drops the
    // connection.
    connect(o->notifier, &QSocketNotifier::activated, this, [this, weak] {
        if (auto conn = weak.lock()) {
            if (!conn->broken)
                readReplies(conn);
        }
    });
    m_outgoing[pid] = o;
    return o;
}

void CWin32MessagePort::dropOutgoing(const std::shared_ptr<Outgoing> &o)
{
    // broken makes a waiting waitReply stop. The map entry is erased only if it is still this
    // connection, since a newer one may have replaced it.
    o->broken = true;
    if (o->notifier)
        o->notifier->setEnabled(false);
    auto it = m_outgoing.find(o->pid);
    if (it != m_outgoing.end() && it->second == o)
        m_outgoing.erase(it);
}

// Stores only replies whose seq someone is waiting for. A malformed stream or a frame that is not
// a reply drops the connection. Returns whether the stream is still open.
bool CWin32MessagePort::readReplies(const std::shared_ptr<Outgoing> &o)
{
    const bool open = win32sock::readAvailable(o->fd, o->buf);
    for (;;) {
        Header h;
        QByteArray body;
        const int r = win32wire::take(o->buf, h, body);
        if (r < 0 || (r > 0 && h.kind != win32wire::KindReply)) {
            dropOutgoing(o);
            return false;
        }
        if (r == 0)
            break;
        if (m_waiting.count(h.seq))
            m_replies[h.seq] = std::make_pair(LRESULT(h.lParam), h.flags);
    }
    if (!open)
        dropOutgoing(o);
    return open;
}

bool CWin32MessagePort::waitReply(const std::shared_ptr<Outgoing> &o, uint64_t seq, qint64 deadline, LRESULT *result)
{
    // m_waitDepth counts nested waits, as a handler run here may itself send. ERROR_TIMEOUT is set
    // first so that leaving through the deadline keeps it.
    ++m_waitDepth;
    m_waiting.insert(seq);
    bool got = false;
    SetLastError(ERROR_TIMEOUT);
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<Incoming>> conns;
    for (;;) {
        auto reply = m_replies.find(seq);
        if (reply != m_replies.end()) {
            got = true;
            *result = reply->second.first;
            SetLastError((reply->second.second & win32wire::FlagDelivered) ? ERROR_SUCCESS
                                                                          : ERROR_INVALID_WINDOW_HANDLE);
            m_replies.erase(reply);
            break;
        }
        if (o->broken) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            break;
        }
        const qint64 remaining = deadline - win32sock::nowMs();
        if (remaining <= 0)
            break;
        fds.clear();
        conns.clear();
        // Slot 0 is the reply connection, slot 1 the listener, and slots 2 onward the incoming
        // connections in conns order. Serving incoming sends here is what stops two processes that
        // send to each other from deadlocking.
        fds.push_back(pollfd{o->fd, POLLIN, 0});
        fds.push_back(pollfd{m_listenFd, POLLIN, 0});
        for (auto &entry : m_incoming) {
            fds.push_back(pollfd{entry.second->fd, POLLIN, 0});
            // conns holds shared references, so a connection closed while this round is processed
            // stays valid; processIncoming returns early for it.
            conns.push_back(entry.second);
        }
        // A time-out or an error both loop back; the deadline check above then ends the wait.
        const int n = ::poll(fds.data(), nfds_t(fds.size()), int(remaining));
        if (n <= 0)
            continue;
        if (fds[0].revents)
            readReplies(o);
        if (fds[1].revents)
            acceptPending();
        for (size_t i = 0; i < conns.size(); ++i) {
            if (fds[i + 2].revents)
                processIncoming(conns[i]);
        }
    }
    m_waiting.erase(seq);
    // Drops a reply that arrived after the wait ended some other way, so it does not linger in the
    // map.
    m_replies.erase(seq);
    if (--m_waitDepth == 0 && !m_pending.empty())
        schedulePending();
    return got;
}

LRESULT CWin32MessagePort::send(pid_t pid, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // One deadline covers both attempts and the wait. With a 5000 ms bound and a failed first
    // write at 1200 ms, the retry and the wait share the remaining 3800 ms.
    const qint64 deadline = win32sock::nowMs() + Win32SendMessageTimeout();
    // Each send gets its own seq, so replies to waits that timed out cannot be mistaken for this
    // one.
    const uint64_t seq = m_nextSeq++;
    const QByteArray frame = encodeMessage(win32wire::KindSend, seq, hwnd, msg, wParam, lParam);
    // A cached connection may have outlived its peer: one fresh attempt.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::shared_ptr<Outgoing> o = outgoing(pid);
        if (!o) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (!win32sock::writeAll(o->fd, frame, deadline)) {
            dropOutgoing(o);
            continue;
        }
        LRESULT result = 0;
        // waitReply leaves the last error in place; result stays 0 without a reply.
        waitReply(o, seq, deadline, &result);
        return result;
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
}

BOOL CWin32MessagePort::post(pid_t pid, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Posting to our own process skips the socket: the message is queued and delivered on a later
    // turn of the event loop, with an empty body.
    if (pid == ::getpid()) {
        Header h = makeHeader(win32wire::KindPost, 0, hwnd, msg, wParam, lParam);
        m_pending.push_back(Pending{h, QByteArray(), pid});
        schedulePending();
        return TRUE;
    }
    const qint64 deadline = win32sock::nowMs() + Win32SendMessageTimeout();
    const QByteArray frame = encodeMessage(win32wire::KindPost, 0, hwnd, msg, wParam, lParam);
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::shared_ptr<Outgoing> o = outgoing(pid);
        if (!o)
            break;
        // No reply is awaited; TRUE only means the whole frame was written before the deadline.
        if (win32sock::writeAll(o->fd, frame, deadline))
            return TRUE;
        dropOutgoing(o);
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
}

// Opens its own connection and closes it afterwards, bypassing the cache. While waiting it serves
// no incoming messages. seq is fixed at 1 because the connection carries a single frame. The
// result is the reply's value when a reply is expected, otherwise 1 or 0 for whether the frame was
// written.
LRESULT CWin32MessagePort::sendOnce(pid_t pid, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool expectReply)
{
    const int timeout = Win32SendMessageTimeout();
    const qint64 deadline = win32sock::nowMs() + timeout;
    const int fd = win32sock::connectPort(pid, timeout);
    if (fd < 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    const QByteArray frame =
        encodeMessage(expectReply ? win32wire::KindSend : win32wire::KindPost, 1, hwnd, msg, wParam, lParam);
    LRESULT result = 0;
    bool ok = win32sock::writeAll(fd, frame, deadline);
    SetLastError(ok ? ERROR_SUCCESS : ERROR_INVALID_WINDOW_HANDLE);
    if (ok && expectReply) {
        SetLastError(ERROR_TIMEOUT);
        QByteArray buf;
        for (;;) {
            const qint64 remaining = deadline - win32sock::nowMs();
            if (remaining <= 0)
                break;
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, int(remaining)) <= 0)
                continue;
            const bool open = win32sock::readAvailable(fd, buf);
            Header h;
            QByteArray body;
            // A frame that is not a reply is consumed and ignored; the loop keeps reading until a
            // reply, the end of the stream or the deadline.
            if (win32wire::take(buf, h, body) == 1 && h.kind == win32wire::KindReply) {
                result = LRESULT(h.lParam);
                SetLastError((h.flags & win32wire::FlagDelivered) ? ERROR_SUCCESS : ERROR_INVALID_WINDOW_HANDLE);
                break;
            }
            if (!open) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                break;
            }
        }
    }
    ::close(fd);
    return expectReply ? result : LRESULT(ok);
}
