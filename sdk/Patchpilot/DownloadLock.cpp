#include "DownloadLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "PatchpilotLog.h"
#include "SafeWrite.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int openFolder(const QString &strDir)
{
    return ::open(QFile::encodeName(strDir).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int lockRetrying(int nFd, int nOp)
{
    int nRet;
    do {
        nRet = ::flock(nFd, nOp);
    } while (nRet != 0 && errno == EINTR);
    return nRet;
}

} // namespace

DownloadLock::~DownloadLock()
{
    if (m_nFd >= 0)
        ::close(m_nFd);
}

QString DownloadLock::versionFolderOf(const QString &strPath, const QString &strRoot)
{
    const QString strClean = QDir::cleanPath(strPath);
    const QString strCleanRoot = QDir::cleanPath(strRoot);
    if (!strClean.startsWith(strCleanRoot + QLatin1Char('/')))
        return QString();
    const QStringList parts = strClean.mid(strCleanRoot.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() < 2 || parts.at(0) == QLatin1String("..") || parts.at(1) == QLatin1String(".."))
        return QString();
    return strCleanRoot + QLatin1Char('/') + parts.at(0) + QLatin1Char('/') + parts.at(1);
}

bool DownloadLock::hold(const QString &strDir, QString *pstrError)
{
    const int nFd = openFolder(strDir);
    if (nFd < 0) {
        const int nErr = errno;
        *pstrError = nErr == ENOENT ? QStringLiteral("%1 does not exist").arg(strDir)
                                    : QStringLiteral("%1 is no folder to hold: %2")
                                          .arg(strDir, QString::fromLocal8Bit(std::strerror(nErr)));
        return false;
    }
    struct stat st;
    // A sweep that had it removes it before it lets go: a folder with no
    // name left is gone.
    if (lockRetrying(nFd, LOCK_SH) != 0 || ::fstat(nFd, &st) != 0 || st.st_nlink == 0) {
        ::close(nFd);
        *pstrError = QStringLiteral("%1 does not exist").arg(strDir);
        return false;
    }
    if (m_nFd >= 0)
        ::close(m_nFd);
    m_nFd = nFd;
    return true;
}

DownloadLock::Sweep DownloadLock::removeUnlessHeld(const QString &strDir)
{
    const QFileInfo info(QDir::cleanPath(strDir));
    // The version folder is reached from its application's folder and
    // removed through the descriptors opened on the way, never by its name
    // again: whoever could rename entries inside it could otherwise point the
    // removal anywhere.
    const int nParentFd = openFolder(info.path());
    if (nParentFd < 0)
        return NotRemoved;
    const QByteArray baName = QFile::encodeName(info.fileName());
    const int nFd = ::openat(nParentFd, baName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (nFd < 0) {
        ::close(nParentFd);
        return NotRemoved;
    }
    if (lockRetrying(nFd, LOCK_EX | LOCK_NB) != 0) {
        const bool bHeld = errno == EWOULDBLOCK;
        ::close(nFd);
        ::close(nParentFd);
        return bHeld ? Held : NotRemoved;
    }
    QString strWhy;
    bool bGone = SafeEmptyFolder(nFd, &strWhy);
    if (bGone) {
        // Only the folder that was emptied goes: should its name now stand
        // for another one, that one stays.
        struct stat stOpen, stNamed;
        bGone = ::fstat(nFd, &stOpen) == 0
                && ::fstatat(nParentFd, baName.constData(), &stNamed, AT_SYMLINK_NOFOLLOW) == 0
                && stOpen.st_dev == stNamed.st_dev && stOpen.st_ino == stNamed.st_ino
                && ::unlinkat(nParentFd, baName.constData(), AT_REMOVEDIR) == 0;
        if (!bGone)
            strWhy = QStringLiteral("its name no longer stands for the folder that was emptied");
    }
    if (!bGone)
        PPLOG(4, "left-over download %s not removed: %s", QFile::encodeName(strDir).constData(),
              strWhy.toUtf8().constData());
    ::close(nFd);
    ::close(nParentFd);
    return bGone ? Removed : NotRemoved;
}
