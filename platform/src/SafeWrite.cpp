#include "SafeWrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <cerrno>
#include <dirent.h>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "OwnerOnly.h"
#include "Scribo.h"

namespace {

void setError(QString *pstrError, const QString &strText)
{
    if (pstrError)
        *pstrError = strText;
}

QString errnoText(int nErr)
{
    return QString::fromLocal8Bit(std::strerror(nErr));
}

void setErrno(int *pnErrno, int nErr)
{
    if (pnErrno)
        *pnErrno = nErr;
}

// lstat never follows a link, so a link is seen as what it is. A refusal
// comes with the error number an open without following links would give.
bool checkDestination(const QByteArray &baPath, mode_t *pMode, bool *pbExists, QString *pstrError,
                      int *pnErrno = nullptr)
{
    struct stat st;
    if (::lstat(baPath.constData(), &st) != 0) {
        if (errno == ENOENT) {
            *pbExists = false;
            return true;
        }
        setErrno(pnErrno, errno);
        setError(pstrError, QStringLiteral("cannot inspect the destination: ") + errnoText(errno));
        return false;
    }
    *pbExists = true;
    if (S_ISLNK(st.st_mode)) {
        setErrno(pnErrno, ELOOP);
        setError(pstrError, QStringLiteral("the destination is a symbolic link"));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        setErrno(pnErrno, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        setError(pstrError, QStringLiteral("the destination is not a regular file"));
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        setErrno(pnErrno, EACCES);
        setError(pstrError, QStringLiteral("the destination belongs to another user"));
        return false;
    }
    // The rename below needs only the folder's write permission: without this
    // check a file its owner made read-only would be replaced all the same.
    // The owner's write bit decides, as it does for an open for writing by
    // the owner (the superuser, who passes any open, is held to it too).
    if (!(st.st_mode & S_IWUSR)) {
        setErrno(pnErrno, EACCES);
        setError(pstrError, QStringLiteral("the destination is read-only"));
        return false;
    }
    *pMode = st.st_mode & 07777;
    return true;
}

bool writeAll(int fd, const QByteArray &baData)
{
    const char *p = baData.constData();
    qint64 left = baData.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

void logRefusal(const QString &strPath, const QString &strWhy)
{
    WriteLog(5, "SafeWrite", "<%d>\t<%s>,not written: %s (%s)", __LINE__, "SafeWriteFile",
             QFile::encodeName(strPath).constData(), strWhy.toLocal8Bit().constData());
}

}

bool SafeWriteAllowed(const QString &strPath, QString *pstrError)
{
    if (strPath.isEmpty()) {
        setError(pstrError, QStringLiteral("no path"));
        return false;
    }
    mode_t mode = 0;
    bool bExists = false;
    return checkDestination(QFile::encodeName(strPath), &mode, &bExists, pstrError);
}

namespace {

// Creates a temporary file beside strPath, lets fill write the contents,
// then renames it over strPath. fill returns 0 or an errno value.
bool replaceWith(const QString &strPath, int nMode, mode_t defaultMode, const std::function<int(int)> &fill,
                 QString *pstrError, int *pnErrno = nullptr)
{
    QString strWhy;
    if (strPath.isEmpty()) {
        setErrno(pnErrno, ENOENT);
        setError(pstrError, QStringLiteral("no path"));
        return false;
    }
    const QByteArray baPath = QFile::encodeName(strPath);
    mode_t mode = defaultMode;
    bool bExists = false;
    if (!checkDestination(baPath, &mode, &bExists, &strWhy, pnErrno)) {
        logRefusal(strPath, strWhy);
        setError(pstrError, strWhy);
        return false;
    }
    if (nMode != SafeWriteKeepMode)
        mode = mode_t(nMode) & 07777;

    // mkostemp creates a new file exclusively (never through a link) with mode
    // 0600; the final mode is set only once the contents are complete.
    const QFileInfo info(strPath);
    QByteArray baTemp = QFile::encodeName(info.absolutePath()) + "/." + QFile::encodeName(info.fileName()) +
                        ".XXXXXX";
    const int fd = ::mkostemp(baTemp.data(), O_CLOEXEC);
    if (fd < 0) {
        setErrno(pnErrno, errno);
        strWhy = QStringLiteral("cannot create a temporary file: ") + errnoText(errno);
        logRefusal(strPath, strWhy);
        setError(pstrError, strWhy);
        return false;
    }
    int nErr = fill(fd);
    bool bOk = nErr == 0;
    if (bOk && ::fchmod(fd, mode) != 0) {
        bOk = false;
        nErr = errno;
    }
    if (bOk && ::fsync(fd) != 0) {
        bOk = false;
        nErr = errno;
    }
    if (::close(fd) != 0 && bOk) {
        bOk = false;
        nErr = errno;
    }
    // rename replaces the directory entry itself: should a link have been put
    // in the destination's place meanwhile, the link is replaced, never the
    // file it points to.
    if (bOk && ::rename(baTemp.constData(), baPath.constData()) != 0) {
        bOk = false;
        nErr = errno;
    }
    if (!bOk) {
        ::unlink(baTemp.constData());
        setErrno(pnErrno, nErr);
        strWhy = QStringLiteral("write failed: ") + errnoText(nErr);
        logRefusal(strPath, strWhy);
        setError(pstrError, strWhy);
        return false;
    }
    return true;
}

}

bool SafeWriteFile(const QString &strPath, const QByteArray &baData, int nMode, QString *pstrError, int *pnErrno)
{
    return replaceWith(strPath, nMode, 0644, [&baData](int fd) { return writeAll(fd, baData) ? 0 : errno; },
                       pstrError, pnErrno);
}

bool SafeCopyFile(const QString &strSource, const QString &strDest, QString *pstrError, int nMode)
{
    const int in = ::open(QFile::encodeName(strSource).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (in < 0 || ::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        const QString strWhy = QStringLiteral("the source is not a readable file");
        if (in >= 0)
            ::close(in);
        logRefusal(strDest, strWhy);
        setError(pstrError, strWhy);
        return false;
    }
    const bool bOk = replaceWith(strDest, nMode, st.st_mode & 0777,
                                 [in](int out) {
                                     char buf[65536];
                                     for (;;) {
                                         const ssize_t n = ::read(in, buf, sizeof buf);
                                         if (n == 0)
                                             return 0;
                                         if (n < 0) {
                                             if (errno == EINTR)
                                                 continue;
                                             return errno;
                                         }
                                         if (!writeAll(out, QByteArray::fromRawData(buf, int(n))))
                                             return errno;
                                     }
                                 },
                                 pstrError);
    ::close(in);
    return bOk;
}

bool SafeSetIniValue(const QString &strPath, const QString &strKey, const QVariant &value, const char *pszCodec,
                     QString *pstrError)
{
    if (!SafeWriteAllowed(strPath, pstrError)) {
        logRefusal(strPath, pstrError ? *pstrError : QStringLiteral("refused"));
        return false;
    }
    // QSettings rewrites its file through QSaveFile, which follows links:
    // it edits a private copy, and the result goes through SafeWriteFile.
    QTemporaryDir work;
    if (!work.isValid()) {
        setError(pstrError, QStringLiteral("no private working folder"));
        return false;
    }
    const QString strCopy = work.filePath(QStringLiteral("settings.ini"));
    {
        QFile in(strPath);
        QFile copy(strCopy);
        if (in.exists() && (!in.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly) ||
                            copy.write(in.readAll()) < 0)) {
            setError(pstrError, QStringLiteral("cannot read the settings file"));
            return false;
        }
    }
    {
        QSettings settings(strCopy, QSettings::IniFormat);
        if (pszCodec)
            settings.setIniCodec(pszCodec);
        settings.setValue(strKey, value);
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            setError(pstrError, QStringLiteral("the settings could not be written"));
            return false;
        }
    }
    QFile result(strCopy);
    if (!result.open(QIODevice::ReadOnly)) {
        setError(pstrError, QStringLiteral("the settings could not be written"));
        return false;
    }
    return SafeWriteFile(strPath, result.readAll(), SafeWriteKeepMode, pstrError);
}

bool SafeOwnedPath(const QString &strPath, const QString &strTopDir, QString *pstrError)
{
    // Resolved as the system resolves them, the path's own last part left as
    // it is: a link there is judged, not followed.
    const QString strTop = QFileInfo(strTopDir).canonicalFilePath();
    const QFileInfo fiPath(QDir::cleanPath(strPath));
    const QString strParent = QFileInfo(fiPath.path()).canonicalFilePath();
    QString strCur = QDir::cleanPath(strPath) == QDir::cleanPath(strTopDir) ? strTop
                     : strParent.isEmpty() ? QString()
                                           : strParent + QLatin1Char('/') + fiPath.fileName();
    if (strTop.isEmpty() || (strCur != strTop && !strCur.startsWith(strTop + QLatin1Char('/')))) {
        setError(pstrError, QStringLiteral("%1 lies outside %2").arg(strPath, strTopDir));
        return false;
    }
    // The same rule as the log folder's: ours, and closed to everyone else
    // (a private group of ours counts as closed).
    // The path itself is judged as it is (a link fails); the folders above
    // are what a rename inside them could replace it with.
    for (;;) {
        struct stat st;
        const QByteArray baCur = QFile::encodeName(strCur);
        if (::lstat(baCur.constData(), &st) != 0) {
            setError(pstrError, QStringLiteral("%1 cannot be inspected: %2").arg(strCur, errnoText(errno)));
            return false;
        }
        if (S_ISLNK(st.st_mode)) {
            setError(pstrError, QStringLiteral("%1 is a symbolic link").arg(strCur));
            return false;
        }
        const OwnerOnly judged = JudgeOwnerOnly(st);
        if (judged == OwnerOnly::OtherOwner) {
            setError(pstrError, QStringLiteral("%1 belongs to user %2, not to this user (%3)")
                                    .arg(strCur)
                                    .arg(st.st_uid)
                                    .arg(::geteuid()));
            return false;
        }
        if (judged == OwnerOnly::OthersMayWrite) {
            setError(pstrError, QStringLiteral("%1 can be written by others (mode %2, group %3)")
                                    .arg(strCur)
                                    .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'))
                                    .arg(st.st_gid));
            return false;
        }
        if (strCur == strTop)
            return true;
        strCur = QFileInfo(strCur).path();
    }
}

bool SafeMakeFolder(const QString &strPath, QString *pstrError)
{
    const QString strClean = QDir::cleanPath(strPath);
    QStringList lstMissing;
    for (QString strCur = strClean; !strCur.isEmpty() && !QFileInfo::exists(strCur);) {
        lstMissing.prepend(strCur);
        const QString strUp = QFileInfo(strCur).path();
        if (strUp == strCur)
            break;
        strCur = strUp;
    }
    for (const QString &strDir : qAsConst(lstMissing)) {
        const QByteArray baDir = QFile::encodeName(strDir);
        if (::mkdir(baDir.constData(), 0755) != 0 && errno != EEXIST) {
            setError(pstrError, QStringLiteral("cannot create %1: %2").arg(strDir, errnoText(errno)));
            return false;
        }
        // mkdir's mode passes through the umask: the folder's mode is set
        // as it is meant, whatever the umask left of it.
        struct stat st;
        if (::lstat(baDir.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
            && (st.st_mode & 07777) != 0755)
            ::chmod(baDir.constData(), 0755);
    }
    if (!QFileInfo(strClean).isDir()) {
        setError(pstrError, QStringLiteral("%1 is not a folder").arg(strPath));
        return false;
    }
    return true;
}

namespace {

// Deeper than any folder the programs make; a deeper tree is refused rather
// than exhausting descriptors or the stack.
constexpr int kMaxRemoveDepth = 128;
// A name that keeps changing (someone swapping it, or filling a folder
// again) ends its removal after this many tries.
constexpr int kMaxRemoveTries = 64;

struct RemoveWalk
{
    bool bOnlyWritable = false;
    QString strFirstError;

    void fail(const QString &strWhy)
    {
        if (strFirstError.isEmpty())
            strFirstError = strWhy;
    }
};

bool removeAt(int nParentFd, const QByteArray &baName, int nDepth, RemoveWalk *pWalk);

// Whether the walk leaves the entry alone: with bOnlyWritable, whatever this
// user may not both read and write stays (a link is always removed, as a link).
bool leftAlone(int nFd, const QByteArray &baName, const RemoveWalk &walk)
{
    if (!walk.bOnlyWritable)
        return false;
    struct stat st;
    if (::fstatat(nFd, baName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode))
        return false;
    return ::faccessat(nFd, baName.constData(), R_OK | W_OK, AT_EACCESS) != 0;
}

// Empties the folder open as nFd; true when nothing is left in it. An entry
// that cannot be removed is tried once and the others still go.
bool emptyFolder(int nFd, int nDepth, RemoveWalk *pWalk)
{
    if (nDepth > kMaxRemoveDepth) {
        pWalk->fail(QStringLiteral("folders nested too deep"));
        return false;
    }
    for (int nPass = 0; nPass < kMaxRemoveTries; ++nPass) {
        // A descriptor of its own for the listing: closedir closes it.
        const int nListFd = ::openat(nFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR *pDir = nListFd >= 0 ? ::fdopendir(nListFd) : nullptr;
        if (!pDir) {
            const int nErr = errno;
            if (nListFd >= 0)
                ::close(nListFd);
            pWalk->fail(QStringLiteral("cannot list a folder: ") + errnoText(nErr));
            return false;
        }
        QList<QByteArray> lstNames;
        while (const dirent *pEntry = ::readdir(pDir)) {
            const char *pszName = pEntry->d_name;
            if (std::strcmp(pszName, ".") != 0 && std::strcmp(pszName, "..") != 0)
                lstNames << QByteArray(pszName);
        }
        ::closedir(pDir);
        if (lstNames.isEmpty())
            return true;
        bool bComplete = true;
        for (const QByteArray &baName : qAsConst(lstNames)) {
            if (leftAlone(nFd, baName, *pWalk))
                bComplete = false;
            else if (!removeAt(nFd, baName, nDepth + 1, pWalk))
                bComplete = false;
        }
        // What stays now would stay on the next pass too; a pass that removed
        // everything looks again for what was added meanwhile.
        if (!bComplete)
            return false;
    }
    pWalk->fail(QStringLiteral("the folder keeps filling while it is emptied"));
    return false;
}

// Whatever lies at baName in the folder nParentFd: a file or a link is
// unlinked as it is; only a real folder is entered, through a descriptor
// opened without following links, so a folder swapped for a link after it
// was listed is never walked into.
bool removeAt(int nParentFd, const QByteArray &baName, int nDepth, RemoveWalk *pWalk)
{
    const auto failed = [&](const char *pszWhat) {
        pWalk->fail(QStringLiteral("cannot %1 %2: %3")
                        .arg(QLatin1String(pszWhat), QFile::decodeName(baName), errnoText(errno)));
        return false;
    };
    for (int nTry = 0; nTry < kMaxRemoveTries; ++nTry) {
        if (::unlinkat(nParentFd, baName.constData(), 0) == 0 || errno == ENOENT)
            return true;
        // Linux answers EISDIR for a folder; EPERM is what POSIX allows.
        if (errno != EISDIR && errno != EPERM)
            return failed("remove");
        const int nFd = ::openat(nParentFd, baName.constData(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (nFd < 0) {
            if (errno == ENOENT)
                return true;
            // No longer a folder (a link or a file took its place): unlink it.
            if (errno == ELOOP || errno == ENOTDIR)
                continue;
            return failed("open");
        }
        const bool bEmptied = emptyFolder(nFd, nDepth, pWalk);
        ::close(nFd);
        if (!bEmptied)
            return false;
        if (::unlinkat(nParentFd, baName.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT)
            return true;
        // Swapped for something else or filled again meanwhile: look again.
        if (errno != ENOTDIR && errno != ENOTEMPTY && errno != EEXIST)
            return failed("remove");
    }
    pWalk->fail(QStringLiteral("%1 keeps changing while it is removed").arg(QFile::decodeName(baName)));
    return false;
}

} // namespace

bool SafeEmptyFolder(int nFd, QString *pstrError)
{
    RemoveWalk walk;
    const bool bOk = emptyFolder(nFd, 0, &walk);
    if (!bOk)
        setError(pstrError, walk.strFirstError);
    return bOk;
}

bool SafeRemoveTreeAt(int nParentFd, const QString &strName, QString *pstrError, SafeRemoveMode mode)
{
    const QByteArray baName = QFile::encodeName(strName);
    if (baName.isEmpty() || baName == "." || baName == ".." || baName.contains('/')) {
        setError(pstrError, QStringLiteral("%1 is not a name in a folder").arg(strName));
        return false;
    }
    RemoveWalk walk;
    walk.bOnlyWritable = mode == SafeRemoveOnlyWritable;
    const bool bOk = removeAt(nParentFd, baName, 0, &walk);
    if (!bOk)
        setError(pstrError, walk.strFirstError.isEmpty() ? QStringLiteral("entries this user may not remove stay")
                                                         : walk.strFirstError);
    return bOk;
}

bool SafeRemoveTree(const QString &strPath, QString *pstrError, SafeRemoveMode mode)
{
    const QString strClean = QDir::cleanPath(strPath);
    const QFileInfo info(strClean);
    const auto refused = [&](const QString &strWhy) {
        WriteLog(5, "SafeWrite", "<%d>\t<%s>,not removed: %s (%s)", __LINE__, "SafeRemoveTree",
                 QFile::encodeName(strClean).constData(), strWhy.toLocal8Bit().constData());
        setError(pstrError, strWhy);
        return false;
    };
    if (strPath.isEmpty() || info.fileName().isEmpty() || info.fileName() == QLatin1String("..")
        || info.fileName() == QLatin1String("."))
        return refused(QStringLiteral("no folder to remove"));
    const int nParentFd = ::open(QFile::encodeName(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (nParentFd < 0) {
        if (errno == ENOENT)
            return true;
        return refused(QStringLiteral("cannot open %1: %2").arg(info.path(), errnoText(errno)));
    }
    QString strWhy;
    const bool bOk = SafeRemoveTreeAt(nParentFd, info.fileName(), &strWhy, mode);
    ::close(nParentFd);
    return bOk || refused(strWhy);
}
