// Named mutexes and the handle table they live in.
//
// A machine-wide name ("Global\...") is a Unix socket bound to a name in the
// kernel's abstract namespace: binding is atomic, the first binder holds the
// name, and the kernel frees it the moment the holder's socket closes, also
// when the holder is killed. No file stands for it, so nobody can delete,
// replace or leave one behind. Any other name belongs to the user: it is a
// lock on a file in the user's own runtime folder (mode 0700), which no
// other user can reach.

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "Scribo.h"
#include "Win32Runtime.h"
#include "Win32Text.h"
#include "windows.h"

namespace {

struct MutexObject {
    int fd = -1;  // the bound socket or the locked file; -1 when unnamed or let go
    bool owned = false;
};

std::mutex g_handlesLock;
std::set<MutexObject *> g_handles;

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

void giveUp(MutexObject *m)
{
    if (!m->owned)
        return;
    if (m->fd >= 0) {
        // Closing is what frees a socket's name, and unlocks a file.
        ::close(m->fd);
        m->fd = -1;
    }
    m->owned = false;
}

HANDLE failed(MutexObject *m, DWORD nError)
{
    delete m;
    SetLastError(nError);
    return nullptr;
}

// Close-on-exec: a started child that outlives its parent must not keep the
// name held.
HANDLE createMachineWide(MutexObject *m, const QString &name)
{
    const QByteArray abstract = socketName(name);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SCRIBO_LOG(5, "Win32", "mutex %s: no socket (%s)", abstract.constData(), std::strerror(errno));
        return failed(m, ERROR_ACCESS_DENIED);
    }
    sockaddr_un addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, abstract.constData(), size_t(abstract.size()));
    const socklen_t nLen = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(abstract.size()));
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&addr), nLen) == 0) {
        m->fd = fd;
        m->owned = true;
        SetLastError(ERROR_SUCCESS);
        return registerHandle(m);
    }
    const int nErr = errno;
    ::close(fd);
    if (nErr == EADDRINUSE) {
        SCRIBO_LOG(3, "Win32", "mutex %s is held by another process", abstract.constData());
        SetLastError(ERROR_ALREADY_EXISTS);
        return registerHandle(m);
    }
    SCRIBO_LOG(5, "Win32", "mutex %s cannot be bound (%s)", abstract.constData(), std::strerror(nErr));
    return failed(m, ERROR_ACCESS_DENIED);
}

HANDLE createPerUser(MutexObject *m, const QString &name)
{
    const QByteArray path = lockFilePath(name);
    if (path.isEmpty()) {
        SCRIBO_LOG(5, "Win32", "mutex %s: no private runtime folder", encodedName(name).constData());
        return failed(m, ERROR_ACCESS_DENIED);
    }
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        SCRIBO_LOG(5, "Win32", "mutex %s cannot be opened (%s)", path.constData(),
                   std::strerror(fd < 0 ? errno : ENOTSUP));
        if (fd >= 0)
            ::close(fd);
        return failed(m, ERROR_ACCESS_DENIED);
    }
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
        SetLastError(ERROR_SUCCESS);
        return registerHandle(m);
    }
    return isMachineWide(*name) ? createMachineWide(m, *name) : createPerUser(m, *name);
}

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
