/*
 * Unix-domain stream sockets for the message ports. listenAt creates a nonblocking listener at a
 * path, and connectPort dials the port path of a pid and checks who is listening there. writeAll
 * and readAvailable move bytes without blocking; writeAll waits in poll until an absolute deadline
 * on the nowMs scale.
 */
#include "Win32Socket.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "Win32Runtime.h"

namespace win32sock {
namespace {

bool fillAddress(const QString &path, sockaddr_un *addr)
{
    const QByteArray p = QFile::encodeName(path);
    // The path needs room for the terminating NUL, which the memset supplies. An empty or too long
    // path fails before any socket is made.
    if (p.isEmpty() || size_t(p.size()) >= sizeof(addr->sun_path))
        return false;
    std::memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    std::memcpy(addr->sun_path, p.constData(), size_t(p.size()));
    return true;
}

}

qint64 nowMs()
{
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // The monotonic clock keeps deadlines steady when the wall clock changes; 5 s and 250000000 ns
    // give 5250.
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int listenAt(const QString &path)
{
    sockaddr_un addr;
    if (!fillAddress(path, &addr))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    ::unlink(addr.sun_path);
    // bind creates the file under the umask, so 0077 leaves it to the owner only. The umask is
    // process-wide and is restored at once.
    const mode_t old = ::umask(0077);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    ::umask(old);
    if (!bound || ::listen(fd, 128) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool peerCredentials(int fd, pid_t *pid, uid_t *uid)
{
    ucred cred;
    socklen_t len = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred))
        return false;
    *pid = cred.pid;
    *uid = cred.uid;
    return true;
}

int connectPort(pid_t pid, int timeoutMs)
{
    sockaddr_un addr;
    if (!fillAddress(win32rt::portPath(pid), &addr)) {
        errno = ENOENT;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    timeval tv;
    tv.tv_sec = timeoutMs / 1000;
    // 2500 ms becomes 2 s and 500000 µs.
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        // close may change errno, so connect's reason is kept and restored for the caller.
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    pid_t peerPid = 0;
    uid_t peerUid = 0;
    // Refuses a listener owned by another user or by a process other than pid, and reports this as
    // EACCES.
    if (!peerCredentials(fd, &peerPid, &peerUid) || peerUid != ::geteuid() || peerPid != pid) {
        ::close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const QByteArray &data, qint64 deadline)
{
    const char *p = data.constData();
    size_t left = size_t(data.size());
    while (left > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. MSG_DONTWAIT keeps
        // the call nonblocking whatever the descriptor's mode.
        const ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            left -= size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const qint64 remaining = deadline - nowMs();
            if (remaining <= 0)
                return false;
            pollfd pfd{fd, POLLOUT, 0};
            ::poll(&pfd, 1, int(remaining));
            continue;
        }
        return false;
    }
    return true;
}

bool readAvailable(int fd, QByteArray &buf)
{
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT);
        if (n > 0) {
            buf.append(chunk, int(n));
            // A short read means the queue is drained; a full 64 KiB chunk may leave more, so the
            // loop reads again.
            if (size_t(n) < sizeof(chunk))
                return true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // True only when nothing more is waiting. End of stream (0) or an error gives false, with
        // any bytes already read still appended to buf.
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

}
