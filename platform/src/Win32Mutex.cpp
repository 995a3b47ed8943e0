// Named mutexes as locks on files in a machine-wide folder, and the handle
// table they live in.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Scribo.h"
#include "Win32Text.h"
#include "windows.h"

namespace {

struct MutexObject {
    int fd = -1;      // -1 for an unnamed mutex
    bool owned = false;
};

std::mutex g_handlesLock;
std::set<MutexObject *> g_handles;

QByteArray mutexDir()
{
    const QByteArray dir = qgetenv("VELORN_MUTEX_DIR");
    return dir.isEmpty() ? QByteArrayLiteral("/tmp/velorn-mutex") : dir;
}

// Shared by every user, like /tmp itself: world-writable with the sticky bit,
// so nobody can remove or replace another user's lock file.
bool ensureSharedDir(const QByteArray &dir)
{
    if (::mkdir(dir.constData(), 01777) == 0)
        ::chmod(dir.constData(), 01777);
    struct stat st;
    if (::lstat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    const bool sticky = (st.st_mode & 01777) == 01777;
    if (st.st_uid == ::geteuid() || st.st_uid == 0)
        return sticky || (st.st_mode & 0022) == 0;
    return sticky;
}

// "Global\QvClientVelorn" -> "Global%5CQvClientVelorn": every byte outside
// [A-Za-z0-9._-] is written as %XX, so no name can leave the folder.
QByteArray lockFileName(const QString &name)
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
    return out + ".lock";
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

HANDLE createMutex(const QString *name)
{
    auto *m = new MutexObject;
    if (!name || name->isEmpty()) {
        m->owned = true;
        SetLastError(ERROR_SUCCESS);
        return registerHandle(m);
    }
    const QByteArray dir = mutexDir();
    if (!ensureSharedDir(dir)) {
        delete m;
        SCRIBO_LOG(5, "Win32", "mutex folder %s is not usable", dir.constData());
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const QByteArray path = dir + '/' + lockFileName(*name);
    // Close-on-exec: a program we start must never hold our instance lock.
    int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0)
        ::fchmod(fd, 0666);
    else if (errno == EACCES)
        fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        delete m;
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    m->fd = fd;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        m->owned = true;
        SetLastError(ERROR_SUCCESS);
    } else {
        SetLastError(ERROR_ALREADY_EXISTS);
    }
    return registerHandle(m);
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
    if (m->fd >= 0)
        ::flock(m->fd, LOCK_UN);
    m->owned = false;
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
    if (m->fd >= 0)
        ::close(m->fd);
    delete m;
    return TRUE;
}
