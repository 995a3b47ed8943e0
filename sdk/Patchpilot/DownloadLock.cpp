#include "DownloadLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
    const int nFd = openFolder(strDir);
    if (nFd < 0)
        return NotRemoved;
    if (lockRetrying(nFd, LOCK_EX | LOCK_NB) != 0) {
        const bool bHeld = errno == EWOULDBLOCK;
        ::close(nFd);
        return bHeld ? Held : NotRemoved;
    }
    const bool bGone = QDir(strDir).removeRecursively();
    ::close(nFd);
    return bGone ? Removed : NotRemoved;
}
