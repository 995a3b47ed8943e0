// Named mutexes and the handle table they live in.
//
// A machine-wide name ("Global\...") is a Unix socket bound to a name in the
// kernel's abstract namespace: binding is atomic, the first binder holds the
// name, and the kernel frees it the moment the holder's socket closes, also
// when the holder is killed. No file stands for it, so nobody can delete,
// replace or leave one behind. Any user can bind such a name first, though:
// the holder listens on its socket, so whoever finds the name taken can
// connect and learn from the kernel which process holds it. Any other name
// belongs to the user: it is a lock on a file in the user's own runtime
// folder (mode 0700), which no other user can reach.

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QString>
#include <QThread>
#include <QVector>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

// A descriptor of the peer's process; older C headers do not name it.
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

#include "Scribo.h"
#include "ProcessTable.h"
#include "Win32Port.h"
#include "Win32Runtime.h"
#include "Win32Text.h"
#include "windows.h"

namespace {

struct MutexObject {
    int fd = -1;  // the bound socket or the locked file; -1 when unnamed or let go
    bool owned = false;
    // Takes the connections of those who ask who holds a machine-wide name.
    QSocketNotifier *answering = nullptr;
};

std::mutex g_handlesLock;
std::set<MutexObject *> g_handles;

// Why the last CreateMutex of this thread could not make its mutex.
thread_local QString t_lastFailure;

// Tests run many instances of the programs side by side on one machine, and
// several test runs at once: a scope keeps their locks apart. Programs
// started with different scopes do not see each other's locks.
QByteArray testScope()
{
    const QByteArray scope = qgetenv("VELORN_MUTEX_TEST_SCOPE");
    if (scope.isEmpty())
        return QByteArray();
    return QCryptographicHash::hash(scope, QCryptographicHash::Sha256).toHex().left(16);
}

// "Global\QvClientVelorn" -> "Global%5CQvClientVelorn": every byte outside
// [A-Za-z0-9._-] is written as %XX, so a name is one file name and one
// readable socket name.
QByteArray encodedName(const QString &name)
{
    const QByteArray utf8 = name.toUtf8();
    QByteArray out;
    for (char ch : utf8) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            (c == '.' && !out.isEmpty()))
            out.append(char(c));
        else
            out.append('%').append(QByteArray::number(c, 16).toUpper().rightJustified(2, '0'));
    }
    return out;
}

bool isMachineWide(const QString &name)
{
    return name.startsWith(QLatin1String("Global\\"));
}

// The abstract socket name (without its leading NUL). A name too long for a
// socket address is replaced by its hash.
QByteArray socketName(const QString &name)
{
    QByteArray prefix = QByteArrayLiteral("velorn-mutex/");
    const QByteArray scope = testScope();
    if (!scope.isEmpty())
        prefix += scope + '/';
    const QByteArray encoded = encodedName(name);
    const int nRoom = int(sizeof(sockaddr_un::sun_path)) - 1 - prefix.size();
    if (encoded.size() <= nRoom)
        return prefix + encoded;
    return prefix + "sha256-" + QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex();
}

QByteArray lockFilePath(const QString &name)
{
    const QString dir = win32rt::runtimeDir();
    if (dir.isEmpty())
        return QByteArray();
    QByteArray file = encodedName(name);
    const QByteArray scope = testScope();
    if (!scope.isEmpty())
        file = scope + '-' + file;
    return QFile::encodeName(dir) + "/mutex-" + file + ".lock";
}

HANDLE registerHandle(MutexObject *m)
{
    std::lock_guard<std::mutex> guard(g_handlesLock);
    g_handles.insert(m);
    return m;
}

MutexObject *lookup(HANDLE h)
{
    std::lock_guard<std::mutex> guard(g_handlesLock);
    auto it = g_handles.find(static_cast<MutexObject *>(h));
    return it == g_handles.end() ? nullptr : *it;
}

void stopAnswering(MutexObject *m)
{
    if (!m->answering)
        return;
    m->answering->setEnabled(false);
    if (QThread::currentThread() == m->answering->thread())
        delete m->answering;
    else
        m->answering->deleteLater();
    m->answering = nullptr;
}

void giveUp(MutexObject *m)
{
    if (!m->owned)
        return;
    stopAnswering(m);
    if (m->fd >= 0) {
        // Closing is what frees a socket's name, and unlocks a file.
        ::close(m->fd);
        m->fd = -1;
    }
    m->owned = false;
}

HANDLE failed(MutexObject *m, DWORD nError, const QString &strWhy)
{
    delete m;
    t_lastFailure = strWhy;
    SetLastError(nError);
    return nullptr;
}

socklen_t abstractAddress(const QByteArray &abstract, sockaddr_un *addr)
{
    std::memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    std::memcpy(addr->sun_path + 1, abstract.constData(), size_t(abstract.size()));
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(abstract.size()));
}

// Whoever asks who holds the name is told by the kernel as it connects; the
// connection is then closed, so askers never fill the queue.
void answerAskers(MutexObject *m)
{
    if (!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread())
        return;
    m->answering = new QSocketNotifier(m->fd, QSocketNotifier::Read);
    const int fd = m->fd;
    QObject::connect(m->answering, &QSocketNotifier::activated, [fd] {
        for (;;) {
            const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (conn < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            ::close(conn);
        }
    });
}

// Close-on-exec: a started child that outlives its parent must not keep the
// name held.
HANDLE createMachineWide(MutexObject *m, const QString &name)
{
    const QByteArray abstract = socketName(name);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        const QString strWhy = QStringLiteral("no socket: ") + QString::fromLocal8Bit(std::strerror(errno));
        SCRIBO_LOG(5, "Win32", "mutex %s: %s", abstract.constData(), strWhy.toLocal8Bit().constData());
        return failed(m, ERROR_ACCESS_DENIED, strWhy);
    }
    sockaddr_un addr;
    const socklen_t nLen = abstractAddress(abstract, &addr);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&addr), nLen) == 0) {
        m->fd = fd;
        m->owned = true;
        // Held from the bind on; listening only lets others ask who holds it.
        if (::listen(fd, 16) == 0)
            answerAskers(m);
        else
            SCRIBO_LOG(3, "Win32", "mutex %s held, but cannot answer who holds it (%s)", abstract.constData(),
                       std::strerror(errno));
        t_lastFailure.clear();
        SetLastError(ERROR_SUCCESS);
        return registerHandle(m);
    }
    const int nErr = errno;
    ::close(fd);
    if (nErr == EADDRINUSE) {
        SCRIBO_LOG(3, "Win32", "mutex %s is held by another process", abstract.constData());
        t_lastFailure.clear();
        SetLastError(ERROR_ALREADY_EXISTS);
        return registerHandle(m);
    }
    const QString strWhy = QStringLiteral("cannot bind its name: ") + QString::fromLocal8Bit(std::strerror(nErr));
    SCRIBO_LOG(5, "Win32", "mutex %s %s", abstract.constData(), strWhy.toLocal8Bit().constData());
    return failed(m, ERROR_ACCESS_DENIED, strWhy);
}

HANDLE createPerUser(MutexObject *m, const QString &name)
{
    const QByteArray path = lockFilePath(name);
    if (path.isEmpty()) {
        SCRIBO_LOG(5, "Win32", "mutex %s: no private runtime folder", encodedName(name).constData());
        return failed(m, ERROR_ACCESS_DENIED, QStringLiteral("no private runtime folder"));
    }
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const QString strWhy = QStringLiteral("cannot open its lock file: ") +
                               QString::fromLocal8Bit(std::strerror(fd < 0 ? errno : ENOTSUP));
        SCRIBO_LOG(5, "Win32", "mutex %s %s", path.constData(), strWhy.toLocal8Bit().constData());
        if (fd >= 0)
            ::close(fd);
        return failed(m, ERROR_ACCESS_DENIED, strWhy);
    }
    t_lastFailure.clear();
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        SetLastError(ERROR_ALREADY_EXISTS);
        return registerHandle(m);
    }
    m->fd = fd;
    m->owned = true;
    SetLastError(ERROR_SUCCESS);
    return registerHandle(m);
}

HANDLE createMutex(const QString *name)
{
    auto *m = new MutexObject;
    if (!name || name->isEmpty()) {
        m->owned = true;
        t_lastFailure.clear();
        SetLastError(ERROR_SUCCESS);
        return registerHandle(m);
    }
    return isMachineWide(*name) ? createMachineWide(m, *name) : createPerUser(m, *name);
}

// Whether any socket is bound to the abstract name: the kernel lists them all
// for every user.
bool abstractNameBound(const QByteArray &abstract)
{
    QFile sockets(QStringLiteral("/proc/net/unix"));
    if (!sockets.open(QIODevice::ReadOnly))
        return true;
    // Read whole: the kernel gives such files no size.
    return sockets.readAll().contains(" @" + abstract + '\n');
}

// Whether the process still runs: a zombie has ended too, and its pid is
// about to name another process. With a descriptor of the process (pidfd)
// the answer is about that very process, whatever its pid names meanwhile.
// What the table read of it (its name, and its program file where we may
// look: our own processes, or as root) goes to *pEntry.
bool processRuns(pid_t pid, int pidfd, ProcessEntry *pEntry = nullptr)
{
    const long nRet = pidfd >= 0 ? ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) : ::kill(pid, 0);
    if (nRet != 0 && errno != EPERM)
        return false;
    // Where another user's processes are hidden (hidepid), the signal's
    // answer stands alone.
    ProcessEntry entry;
    if (!ProcessTable::read(pid, &entry))
        return true;
    if (pEntry)
        *pEntry = entry;
    return !entry.hasEnded();
}


}

QString Win32PrintableText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    const QVector<uint> points = text.toUcs4();
    for (uint ch : points) {
        switch (ch) {
        case '\\':
            out += QLatin1String("\\\\");
            continue;
        case '\n':
            out += QLatin1String("\\n");
            continue;
        case '\r':
            out += QLatin1String("\\r");
            continue;
        case '\t':
            out += QLatin1String("\\t");
            continue;
        default:
            break;
        }
        switch (QChar::category(ch)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            out += QLatin1String("\\x{") + QString::number(ch, 16) + QLatin1Char('}');
            break;
        default:
            out += QString::fromUcs4(&ch, 1);
        }
    }
    return out;
}

QString Win32LastMutexFailure()
{
    return t_lastFailure;
}

bool Win32MutexHolderOf(const QString &name, Win32MutexHolder *holder)
{
    *holder = Win32MutexHolder();
    if (!isMachineWide(name))
        return false;
    const QByteArray abstract = socketName(name);
    sockaddr_un addr;
    const socklen_t nLen = abstractAddress(abstract, &addr);
    // A holder that has just bound its name starts listening a moment later,
    // and one whose queue of askers is full takes them off it soon: a second
    // of tries in all.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (attempt > 0)
            ::usleep(20000);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return false;
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), nLen) == 0) {
            // The credentials are those of the process that made the socket
            // listen: it may have handed the socket to a child and ended.
            ucred cred;
            socklen_t len = sizeof(cred);
            const bool known =
                ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof(cred) && cred.pid > 0;
            int pidfd = -1;
            socklen_t nPidfdLen = sizeof(pidfd);
            const bool bPidfd = ::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &nPidfdLen) == 0 && pidfd >= 0;
            const int nPidfdErr = errno;
            ::close(fd);
            if (!known) {
                if (bPidfd)
                    ::close(pidfd);
                return false;
            }
            holder->uid = qint64(cred.uid);
            // Kernels that give a descriptor of the process refuse one (EINVAL,
            // ESRCH) when it has ended; those that know no such option leave
            // the pid to be checked alone.
            const bool bMayRun = bPidfd || nPidfdErr == ENOPROTOOPT;
            ProcessEntry entry;
            if (bMayRun && processRuns(cred.pid, pidfd, &entry)) {
                holder->name = entry.name;
                holder->executable = entry.program;
                // Read from the process itself only if it still ran afterwards.
                if (processRuns(cred.pid, pidfd))
                    holder->pid = cred.pid;
            }
            if (bPidfd)
                ::close(pidfd);
            if (holder->pid == 0) {
                holder->ended = true;
                holder->name.clear();
                holder->executable.clear();
            }
            return true;
        }
        const int nErr = errno;
        ::close(fd);
        if (nErr == EAGAIN || nErr == EINTR)
            continue;
        // Refused also when nothing is bound to the name.
        if (nErr != ECONNREFUSED || !abstractNameBound(abstract))
            return false;
    }
    // Bound and never listening: a holder that does not answer.
    holder->silent = true;
    return false;
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR lpName)
{
    const QString name = win32text::fromWide(lpName);
    return createMutex(lpName ? &name : nullptr);
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL, const char16_t *lpName)
{
    const QString name = win32text::fromUtf16(lpName);
    return createMutex(lpName ? &name : nullptr);
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL, const unsigned short *lpName)
{
    const QString name = win32text::fromUtf16(lpName);
    return createMutex(lpName ? &name : nullptr);
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL, LPCSTR lpName)
{
    const QString name = win32text::fromUtf8(lpName);
    return createMutex(lpName ? &name : nullptr);
}

BOOL ReleaseMutex(HANDLE hMutex)
{
    MutexObject *m = lookup(hMutex);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!m->owned) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    giveUp(m);
    return TRUE;
}

BOOL CloseHandle(HANDLE hObject)
{
    if (hObject == GetCurrentProcess())
        return TRUE;
    MutexObject *m = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_handlesLock);
        auto it = g_handles.find(static_cast<MutexObject *>(hObject));
        if (it != g_handles.end()) {
            m = *it;
            g_handles.erase(it);
        }
    }
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    giveUp(m);
    delete m;
    return TRUE;
}
