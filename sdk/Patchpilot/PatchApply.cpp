#include "PatchApply.h"

#include "PatchpilotLog.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>
#include <QVector>

#include <algorithm>
#include <cerrno>
#include <vector>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Change
{
    QString strRel;
    bool bHadOriginal = false;
};

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

QByteArray fsPath(const QString &strPath)
{
    return QFile::encodeName(strPath);
}

// lstat kind: 0 absent, 1 regular file, 2 folder, 3 anything else (links included)
int kindOf(const QString &strPath)
{
    struct stat st;
    if (::lstat(fsPath(strPath).constData(), &st) != 0)
        return errno == ENOENT ? 0 : 3;
    if (S_ISREG(st.st_mode))
        return 1;
    if (S_ISDIR(st.st_mode))
        return 2;
    return 3;
}

bool moveFile(const QString &strFrom, const QString &strTo, QString *pstrError)
{
    if (::rename(fsPath(strFrom).constData(), fsPath(strTo).constData()) == 0)
        return true;
    *pstrError = QStringLiteral("cannot move %1 to %2: %3").arg(strFrom, strTo, errnoText());
    return false;
}

// Copies a regular file to strDst through a fresh temporary beside it, never
// following a link on either side.
bool copyOneFile(const QString &strSrc, const QString &strDst, QString *pstrError)
{
    const int nIn = ::open(fsPath(strSrc).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (nIn < 0) {
        *pstrError = QStringLiteral("cannot read %1: %2").arg(strSrc, errnoText());
        return false;
    }
    struct stat st;
    if (::fstat(nIn, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(nIn);
        *pstrError = QStringLiteral("not a regular file: %1").arg(strSrc);
        return false;
    }
    const mode_t mode = (st.st_mode & 0111) ? 0755 : 0644;
    const QString strTmp = strDst + QStringLiteral(".patchpilot-new");
    ::unlink(fsPath(strTmp).constData());
    const int nOut = ::open(fsPath(strTmp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (nOut < 0) {
        ::close(nIn);
        *pstrError = QStringLiteral("cannot create %1: %2").arg(strTmp, errnoText());
        return false;
    }
    static const size_t kBuf = 1 << 20;
    std::vector<char> buf(kBuf);
    bool bOk = true;
    for (;;) {
        const ssize_t n = ::read(nIn, buf.data(), kBuf);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            bOk = false;
            break;
        }
        ssize_t nDone = 0;
        while (nDone < n) {
            const ssize_t w = ::write(nOut, buf.data() + nDone, size_t(n - nDone));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                bOk = false;
                break;
            }
            nDone += w;
        }
        if (!bOk)
            break;
    }
    if (!bOk)
        *pstrError = QStringLiteral("cannot copy %1: %2").arg(strSrc, errnoText());
    ::fchmod(nOut, mode);
    if (::close(nOut) != 0 && bOk) {
        bOk = false;
        *pstrError = QStringLiteral("cannot write %1: %2").arg(strTmp, errnoText());
    }
    ::close(nIn);
    if (bOk && ::rename(fsPath(strTmp).constData(), fsPath(strDst).constData()) != 0) {
        bOk = false;
        *pstrError = QStringLiteral("cannot replace %1: %2").arg(strDst, errnoText());
    }
    if (!bOk)
        ::unlink(fsPath(strTmp).constData());
    return bOk;
}

// Every folder between strRoot and strRel's parent must be a real folder (or
// missing): a link there would carry the write out of the target.
bool ensureParents(const QString &strRoot, const QString &strRel, QStringList *plstCreated, QString *pstrError)
{
    const QStringList parts = strRel.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString strCur = strRoot;
    for (int i = 0; i + 1 < parts.size(); ++i) {
        strCur += QLatin1Char('/') + parts.at(i);
        const int nKind = kindOf(strCur);
        if (nKind == 2)
            continue;
        if (nKind != 0) {
            *pstrError = QStringLiteral("not a folder: %1").arg(strCur);
            return false;
        }
        if (::mkdir(fsPath(strCur).constData(), 0755) != 0) {
            *pstrError = QStringLiteral("cannot create %1: %2").arg(strCur, errnoText());
            return false;
        }
        plstCreated->append(strCur);
    }
    return true;
}

struct SourceEntry
{
    QString strRel;
    bool bDir = false;
};

bool listSource(const QString &strDir, QVector<SourceEntry> *pEntries, QString *pstrError)
{
    if (kindOf(strDir) != 2) {
        *pstrError = QStringLiteral("version folder missing: %1").arg(strDir);
        return false;
    }
    const QDir base(strDir);
    QDirIterator it(strDir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString strPath = it.next();
        const int nKind = kindOf(strPath);
        if (nKind != 1 && nKind != 2) {
            *pstrError = QStringLiteral("neither file nor folder in a version: %1").arg(strPath);
            return false;
        }
        pEntries->append({base.relativeFilePath(strPath), nKind == 2});
    }
    std::sort(pEntries->begin(), pEntries->end(),
              [](const SourceEntry &a, const SourceEntry &b) { return a.strRel < b.strRel; });
    return true;
}

} // namespace

bool PatchApply::apply(const QString &strTargetDir, const QStringList &lstVerDirs, const QString &strBackupDir,
                       const Progress &progress, QString *pstrError, const std::atomic_bool *pbStop,
                       const Commit &commit)
{
    QString strErr;
    if (kindOf(strTargetDir) != 2) {
        strErr = QStringLiteral("target folder missing: %1").arg(strTargetDir);
        if (pstrError)
            *pstrError = strErr;
        PPLOG(5, "%s", strErr.toUtf8().constData());
        return false;
    }
    if (!QDir().mkpath(strBackupDir)) {
        strErr = QStringLiteral("cannot create backup folder %1").arg(strBackupDir);
        if (pstrError)
            *pstrError = strErr;
        PPLOG(5, "%s", strErr.toUtf8().constData());
        return false;
    }

    QVector<Change> changes;
    QSet<QString> touched;
    QStringList lstCreatedDirs;
    bool bOk = true;

    for (int nIdx = 0; bOk && nIdx < lstVerDirs.size(); ++nIdx) {
        QVector<SourceEntry> entries;
        if (!listSource(lstVerDirs.at(nIdx), &entries, &strErr)) {
            bOk = false;
            break;
        }
        if (progress)
            progress(nIdx + 1, 0);
        for (int i = 0; i < entries.size(); ++i) {
            if (pbStop && pbStop->load()) {
                strErr = QStringLiteral("stopped");
                bOk = false;
                break;
            }
            const SourceEntry &entry = entries.at(i);
            const QString strDst = strTargetDir + QLatin1Char('/') + entry.strRel;
            if (!ensureParents(strTargetDir, entry.strRel, &lstCreatedDirs, &strErr)) {
                bOk = false;
                break;
            }
            const int nKind = kindOf(strDst);
            if (entry.bDir) {
                if (nKind == 2)
                    continue;
                if (nKind != 0 || ::mkdir(fsPath(strDst).constData(), 0755) != 0) {
                    strErr = QStringLiteral("cannot make folder %1").arg(strDst);
                    bOk = false;
                    break;
                }
                lstCreatedDirs.append(strDst);
                continue;
            }
            if (nKind == 2 || nKind == 3) {
                strErr = QStringLiteral("refusing to replace %1: not a regular file").arg(strDst);
                bOk = false;
                break;
            }
            if (!touched.contains(entry.strRel)) {
                Change change;
                change.strRel = entry.strRel;
                if (nKind == 1) {
                    const QString strBak = strBackupDir + QLatin1Char('/') + entry.strRel;
                    QStringList lstIgnored;
                    if (!ensureParents(strBackupDir, entry.strRel, &lstIgnored, &strErr)
                        || !moveFile(strDst, strBak, &strErr)) {
                        bOk = false;
                        break;
                    }
                    change.bHadOriginal = true;
                }
                changes.append(change);
                touched.insert(entry.strRel);
            }
            if (!copyOneFile(lstVerDirs.at(nIdx) + QLatin1Char('/') + entry.strRel, strDst, &strErr)) {
                bOk = false;
                break;
            }
            if (progress && (i % 16 == 0 || i + 1 == entries.size()))
                progress(nIdx + 1, int(qint64(i + 1) * 1000 / entries.size()));
        }
        if (bOk && progress)
            progress(nIdx + 1, 1000);
    }

    if (bOk && commit && !commit(&strErr)) {
        bOk = false;
        if (strErr.isEmpty())
            strErr = QStringLiteral("what was installed could not be recorded");
    }

    if (bOk) {
        QDir(strBackupDir).removeRecursively();
        PPLOG(3, "applied %d versions to %s, %d files", int(lstVerDirs.size()),
              strTargetDir.toUtf8().constData(), int(changes.size()));
        return true;
    }

    PPLOG(5, "apply to %s failed, undoing %d changes: %s", strTargetDir.toUtf8().constData(),
          int(changes.size()), strErr.toUtf8().constData());
    QString strUndoErr;
    for (int i = changes.size() - 1; i >= 0; --i) {
        const Change &change = changes.at(i);
        const QString strDst = strTargetDir + QLatin1Char('/') + change.strRel;
        ::unlink(fsPath(strDst).constData());
        if (change.bHadOriginal && !moveFile(strBackupDir + QLatin1Char('/') + change.strRel, strDst, &strUndoErr))
            PPLOG(5, "undo: %s", strUndoErr.toUtf8().constData());
    }
    for (int i = lstCreatedDirs.size() - 1; i >= 0; --i)
        ::rmdir(fsPath(lstCreatedDirs.at(i)).constData());
    if (strUndoErr.isEmpty())
        QDir(strBackupDir).removeRecursively();
    if (pstrError)
        *pstrError = strErr;
    return false;
}

bool PatchApply::isInside(const QString &strPath, const QString &strDir)
{
    const QString strCanonPath = QFileInfo(strPath).canonicalFilePath();
    const QString strCanonDir = QFileInfo(strDir).canonicalFilePath();
    if (strCanonPath.isEmpty() || strCanonDir.isEmpty())
        return false;
    return strCanonPath.startsWith(strCanonDir + QLatin1Char('/'));
}

bool PatchApply::wouldBeInside(const QString &strPath, const QString &strDir)
{
    const QString strCanonDir = QFileInfo(strDir).canonicalFilePath();
    if (strCanonDir.isEmpty() || !QDir::isAbsolutePath(strPath))
        return false;
    // The nearest part of the path that exists, resolved, and the rest.
    QString strHead = QDir::cleanPath(strPath);
    QStringList lstRest;
    QString strCanonHead;
    while ((strCanonHead = QFileInfo(strHead).canonicalFilePath()).isEmpty()) {
        const int nSlash = strHead.lastIndexOf(QLatin1Char('/'));
        if (nSlash <= 0)
            return false;
        lstRest.prepend(strHead.mid(nSlash + 1));
        strHead.truncate(nSlash);
    }
    const QString strWhole = lstRest.isEmpty() ? strCanonHead : strCanonHead + QLatin1Char('/') + lstRest.join(QLatin1Char('/'));
    return strWhole.startsWith(strCanonDir + QLatin1Char('/'));
}

QString PatchApply::verIntToStr(int nVer)
{
    QString strDigits = QString::number(qAbs(nVer));
    QStringList parts;
    while (strDigits.size() > 2) {
        parts.prepend(QString::number(strDigits.right(2).toInt()));
        strDigits.chop(2);
    }
    parts.prepend(QString::number(strDigits.toInt()));
    return parts.join(QLatin1Char('.'));
}
