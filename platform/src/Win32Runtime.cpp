#include "Win32Runtime.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "Scribo.h"
#include "ProcessTable.h"
#include "Win32Port.h"

namespace win32rt {
namespace {

// A folder is ours when it is a real directory, owned by us, closed to others.
bool ensurePrivateDir(const QByteArray &path)
{
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & 0777) != 0700 && ::chmod(path.constData(), 0700) != 0)
        return false;
    return true;
}

QByteArray describeOwner(const QByteArray &path)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return "cannot be inspected: " + QByteArray(std::strerror(errno));
    return "owner uid " + QByteArray::number(st.st_uid) + ", mode " + QByteArray::number(st.st_mode & 07777, 8) +
           (S_ISDIR(st.st_mode) ? "" : (S_ISLNK(st.st_mode) ? ", a link" : ", not a folder"));
}

// When the usual folder is not ours (another user made it first), a folder of
// our own beside it: one made earlier, or a fresh one. Others cannot make a
// folder that belongs to us, so whatever passes the check is ours.
QByteArray privateFallbackDir(const QByteArray &usual)
{
    const int slash = usual.lastIndexOf('/');
    const QByteArray parent = slash > 0 ? usual.left(slash) : QByteArray("/");
    const QString prefix = QFile::decodeName(usual.mid(slash + 1)) + QLatin1Char('-');
    const QStringList earlier = QDir(QFile::decodeName(parent))
                                    .entryList(QStringList(prefix + QStringLiteral("??????")),
                                               QDir::Dirs | QDir::NoSymLinks | QDir::Hidden | QDir::System,
                                               QDir::Name);
    for (const QString &name : earlier) {
        const QByteArray candidate = parent + '/' + QFile::encodeName(name);
        struct stat st;
        if (::lstat(candidate.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & 07777) == 0700)
            return candidate;
    }
    QByteArray fresh = usual + "-XXXXXX";
    return ::mkdtemp(fresh.data()) ? fresh : QByteArray();
}

QString computeRuntimeDir()
{
    const QByteArray given = qgetenv("VELORN_WIN32_RUNTIME_DIR");
    if (!given.isEmpty()) {
        if (ensurePrivateDir(given))
            return QString::fromLocal8Bit(given);
        WriteLog(5, "Win32", "<%d>\t<%s>,runtime folder %s is not private to this user (%s)", __LINE__,
                 "win32rt::runtimeDir", given.constData(), describeOwner(given).constData());
        return QString();
    }
    QByteArray dir;
    const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
    struct stat st;
    if (!xdg.isEmpty() && ::stat(xdg.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        ::access(xdg.constData(), W_OK) == 0)
        dir = xdg + "/velorn-win32";
    else
        dir = QFile::encodeName(QDir::tempPath()) + "/velorn-win32-" + QByteArray::number(::geteuid());
    if (ensurePrivateDir(dir))
        return QString::fromLocal8Bit(dir);

    const QByteArray fallback = privateFallbackDir(dir);
    if (fallback.isEmpty()) {
        const QByteArray why = std::strerror(errno);
        WriteLog(5, "Win32", "<%d>\t<%s>,runtime folder %s is not private to this user (%s), and no other "
                 "could be made: %s", __LINE__, "win32rt::runtimeDir", dir.constData(), describeOwner(dir).constData(),
                 why.constData());
        return QString();
    }
    // The programs this process starts inherit the place, so that a module
    // finds our message port and we find its. Set once, while the process
    // starts (from the application object's construction).
    qputenv("VELORN_WIN32_RUNTIME_DIR", fallback);
    WriteLog(5, "Win32", "<%d>\t<%s>,runtime folder %s is not private to this user (%s); using %s instead",
             __LINE__, "win32rt::runtimeDir", dir.constData(), describeOwner(dir).constData(), fallback.constData());
    return QString::fromLocal8Bit(fallback);
}

// Window ids are unique only within one display: entries of different X
// servers (or of another platform) must not answer for each other.
QString computeDisplayTag()
{
    QString platform;
    if (QGuiApplication *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        platform = app->platformName();
    else
        platform = qEnvironmentVariable("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    QString tag = platform.section(QLatin1Char(':'), 0, 0);
    if (tag == QLatin1String("xcb")) {
        // "host:99.0" -> "xhost_99": the screen number does not matter.
        const QString display = qEnvironmentVariable("DISPLAY");
        const int colon = display.lastIndexOf(QLatin1Char(':'));
        tag = QLatin1Char('x') + display.left(qMax(colon, 0)) + QLatin1Char('_') +
              display.mid(colon + 1).section(QLatin1Char('.'), 0, 0);
    }
    for (QChar &c : tag) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('_'))
            c = QLatin1Char('_');
    }
    return tag;
}

QString windowEntryPath(quint64 hwnd)
{
    static const QString tag = computeDisplayTag();
    const QString dir = runtimeDir();
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/win-") + tag + QLatin1Char('-') + QString::number(hwnd);
}

pid_t readPid(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const long pid = f.read(32).trimmed().toLong(&ok);
    return ok && pid > 0 ? pid_t(pid) : 0;
}

}

QString runtimeDir()
{
    static std::once_flag once;
    static QString dir;
    std::call_once(once, [] { dir = computeRuntimeDir(); });
    return dir;
}

QString portPath(pid_t pid)
{
    const QString dir = runtimeDir();
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/port-") + QString::number(pid);
}

bool processAlive(pid_t pid)
{
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

namespace {

// This process's published windows, for threads other than the GUI thread:
// an id another process published for another window (offscreen ids repeat
// from process to process) must never draw our own messages away.
struct OwnWindowSet {
    std::mutex lock;
    QSet<quint64> ids;
};
OwnWindowSet &ownWindowSet()
{
    static OwnWindowSet set;
    return set;
}

}

bool ownsWindow(quint64 hwnd)
{
    OwnWindowSet &own = ownWindowSet();
    std::lock_guard<std::mutex> guard(own.lock);
    return own.ids.contains(hwnd);
}

void publishWindow(quint64 hwnd)
{
    if (hwnd) {
        OwnWindowSet &own = ownWindowSet();
        std::lock_guard<std::mutex> guard(own.lock);
        own.ids.insert(hwnd);
    }
    const QString path = windowEntryPath(hwnd);
    if (path.isEmpty() || hwnd == 0)
        return;
    // Written beside and renamed, so a reader never sees half a number.
    const QByteArray tmp = QFile::encodeName(path + QStringLiteral(".") + QString::number(::getpid()));
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    const QByteArray pid = QByteArray::number(::getpid());
    const bool written = ::write(fd, pid.constData(), size_t(pid.size())) == pid.size();
    ::close(fd);
    if (!written || ::rename(tmp.constData(), QFile::encodeName(path).constData()) != 0)
        ::unlink(tmp.constData());
}

void unpublishWindow(quint64 hwnd)
{
    {
        OwnWindowSet &own = ownWindowSet();
        std::lock_guard<std::mutex> guard(own.lock);
        own.ids.remove(hwnd);
    }
    const QString path = windowEntryPath(hwnd);
    if (!path.isEmpty() && readPid(path) == ::getpid())
        QFile::remove(path);
}

pid_t windowOwner(quint64 hwnd)
{
    const QString path = windowEntryPath(hwnd);
    if (path.isEmpty() || hwnd == 0)
        return 0;
    const pid_t pid = readPid(path);
    if (pid == 0)
        return 0;
    if (!processAlive(pid)) {
        QFile::remove(path);
        return 0;
    }
    return pid;
}

namespace {

struct KnownOwners {
    std::mutex lock;
    QHash<quint64, pid_t> pids;
};
KnownOwners &knownOwners()
{
    static KnownOwners known;
    return known;
}

}

void setKnownWindowOwner(quint64 hwnd, pid_t pid)
{
    KnownOwners &known = knownOwners();
    std::lock_guard<std::mutex> guard(known.lock);
    if (pid > 0)
        known.pids.insert(hwnd, pid);
    else
        known.pids.remove(hwnd);
}

bool knownWindowOwner(quint64 hwnd, pid_t *pid)
{
    pid_t known = 0;
    {
        KnownOwners &owners = knownOwners();
        std::lock_guard<std::mutex> guard(owners.lock);
        known = owners.pids.value(hwnd, 0);
    }
    if (known == 0)
        return false;
    // Its window went with it: nobody else speaks for it.
    *pid = processAlive(known) ? known : 0;
    return true;
}

namespace {

// Gone, or a zombie: either way it never serves its port again.
bool processEnded(pid_t pid)
{
    if (!processAlive(pid))
        return true;
    ProcessEntry entry;
    return ProcessTable::read(pid, &entry) && entry.hasEnded();
}

}

void sweepStaleEntries()
{
    const QString dir = runtimeDir();
    if (dir.isEmpty())
        return;
    const QStringList names = QDir(dir).entryList(QDir::Files | QDir::System | QDir::Hidden);
    for (const QString &name : names) {
        pid_t pid = 0;
        if (name.startsWith(QLatin1String("port-")))
            pid = pid_t(name.midRef(5).toLong());
        else if (name.startsWith(QLatin1String("page-")))
            pid = pid_t(name.mid(5).section(QLatin1Char('-'), 0, 0).toLong());
        else if (name.startsWith(QLatin1String("win-")) && !name.contains(QLatin1Char('.')))
            pid = readPid(dir + QLatin1Char('/') + name);
        else
            continue;
        if (pid > 0 && pid != ::getpid() && processEnded(pid))
            QFile::remove(dir + QLatin1Char('/') + name);
    }
}

void removeOwnEntries()
{
    {
        OwnWindowSet &own = ownWindowSet();
        std::lock_guard<std::mutex> guard(own.lock);
        own.ids.clear();
    }
    const QString dir = runtimeDir();
    if (dir.isEmpty())
        return;
    const QStringList names = QDir(dir).entryList(QStringList() << QStringLiteral("win-*"), QDir::Files);
    for (const QString &name : names) {
        if (!name.contains(QLatin1Char('.')) && readPid(dir + QLatin1Char('/') + name) == ::getpid())
            QFile::remove(dir + QLatin1Char('/') + name);
    }
    QFile::remove(portPath(::getpid()));
    // The modules this process ended (killed, as a module that does not
    // close is) could not remove theirs: nor is anything of theirs left for
    // the next start to find.
    sweepStaleEntries();
}

}

QString Win32RuntimeFolder()
{
    return win32rt::runtimeDir();
}
