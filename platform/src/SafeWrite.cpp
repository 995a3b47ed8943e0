#include "SafeWrite.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// lstat never follows a link, so a link is seen as what it is.
bool checkDestination(const QByteArray &baPath, mode_t *pMode, bool *pbExists, QString *pstrError)
{
    struct stat st;
    if (::lstat(baPath.constData(), &st) != 0) {
        if (errno == ENOENT) {
            *pbExists = false;
            return true;
        }
        setError(pstrError, QStringLiteral("cannot inspect the destination: ") + errnoText(errno));
        return false;
    }
    *pbExists = true;
    if (S_ISLNK(st.st_mode)) {
        setError(pstrError, QStringLiteral("the destination is a symbolic link"));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        setError(pstrError, QStringLiteral("the destination is not a regular file"));
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        setError(pstrError, QStringLiteral("the destination belongs to another user"));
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

bool SafeWriteFile(const QString &strPath, const QByteArray &baData, int nMode, QString *pstrError)
{
    QString strWhy;
    if (strPath.isEmpty()) {
        setError(pstrError, QStringLiteral("no path"));
        return false;
    }
    const QByteArray baPath = QFile::encodeName(strPath);
    mode_t mode = 0644;
    bool bExists = false;
    if (!checkDestination(baPath, &mode, &bExists, &strWhy)) {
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
        strWhy = QStringLiteral("cannot create a temporary file: ") + errnoText(errno);
        logRefusal(strPath, strWhy);
        setError(pstrError, strWhy);
        return false;
    }
    bool bOk = writeAll(fd, baData);
    int nErr = bOk ? 0 : errno;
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
        strWhy = QStringLiteral("write failed: ") + errnoText(nErr);
        logRefusal(strPath, strWhy);
        setError(pstrError, strWhy);
        return false;
    }
    return true;
}
