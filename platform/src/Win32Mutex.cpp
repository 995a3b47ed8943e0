// Named mutexes as locks on files in a machine-wide folder, and the handle
// table they live in.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "Scribo.h"
#include "Win32Text.h"
#include "windows.h"

namespace {

struct MutexObject {
    int fd = -1;      // -1 for an unnamed mutex
    bool owned = false;
    QByteArray path;  // the lock file, removed by its owner on release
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
// [A-Za-z0-9._-] is written as %XX, so no name can leave the folder. As on
// Windows, only a "Global\" name is one for the whole machine; any other
// ("Local\" or no prefix) belongs to the user's own session, so its file
// carries the user id.
QByteArray lockFileName(const QString &name)
{
    const bool global = name.startsWith(QLatin1String("Global\\"));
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
    if (!global)
        out += ".uid" + QByteArray::number(qulonglong(::geteuid()));
    return out + ".lock";
}

// Only the owner may open the file: with it readable or writable by others,
// another user could take the lock first and keep every instance from
// starting. A file left by another user is opened read-only when its mode
// still allows it, which is all flock needs.
int openLockFile(const QByteArray &path, int *pErr)
{
    int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0 && errno == EACCES)
        fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        *pErr = errno;
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *pErr = ENOTSUP;
        return -1;
    }
    if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0600)
        ::fchmod(fd, 0600);
    return fd;
}

// For the log line: whose file it is, and whether any process holds a lock
// on it at all (/proc/locks names every flock by device and inode).
QByteArray lockFileState(const QByteArray &path, int nErr)
{
    QByteArray text = QByteArray(std::strerror(nErr));
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return text;
    text += ", file of uid " + QByteArray::number(qulonglong(st.st_uid));
    if (!S_ISREG(st.st_mode))
        return text + ", not a regular file";
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return text;
    const QByteArray inode = ':' + QByteArray::number(qulonglong(st.st_ino)) + ' ';
    const QByteArray device = QByteArray::number(major(st.st_dev), 16).rightJustified(2, '0') + ':' +
                              QByteArray::number(minor(st.st_dev), 16).rightJustified(2, '0') + inode;
    const bool held = locks.readAll().contains(device);
    return text + (held ? ", held by a running instance" : ", held by no process (left behind)");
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

// The owner removes its lock file before unlocking it (someone waiting on the
// old file notices the removal, see createMutex), so no file of one user is
// left behind to stand in the way of the next user.
void giveUp(MutexObject *m)
{
    if (!m->owned)
        return;
    if (m->fd >= 0) {
        struct stat held, current;
        if (!m->path.isEmpty() && ::fstat(m->fd, &held) == 0 && ::lstat(m->path.constData(), &current) == 0 &&
            held.st_dev == current.st_dev && held.st_ino == current.st_ino)
            ::unlink(m->path.constData());
        ::flock(m->fd, LOCK_UN);
    }
    m->owned = false;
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
    // The owner removes the file when it lets go, so a file opened just
    // before that may be a removed one: after locking, the file must still be
    // the one at the path, or the next attempt starts over.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int nErr = 0;
        const int fd = openLockFile(path, &nErr);
        if (fd < 0) {
            // Someone else's lock file that we cannot lock counts as held:
            // a second instance must never start because the lock was
            // unreachable.
            delete m;
            SCRIBO_LOG(5, "Win32", "mutex %s cannot be taken (%s); counted as held", path.constData(),
                       lockFileState(path, nErr).constData());
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            m->fd = fd;
            SetLastError(ERROR_ALREADY_EXISTS);
            return registerHandle(m);
        }
        struct stat held, current;
        if (::fstat(fd, &held) == 0 && ::lstat(path.constData(), &current) == 0 && held.st_dev == current.st_dev &&
            held.st_ino == current.st_ino) {
            m->fd = fd;
            m->owned = true;
            m->path = path;
            SetLastError(ERROR_SUCCESS);
            return registerHandle(m);
        }
        ::close(fd);
    }
    delete m;
    SCRIBO_LOG(5, "Win32", "mutex %s keeps being replaced; counted as held", path.constData());
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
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
    if (m->fd >= 0)
        ::close(m->fd);
    delete m;
    return TRUE;
}
