/*
 * Checks a downloaded package and unpacks it. One set of checks covers where the package comes
 * from, its length against the offered size in KB, and an Ed25519 signature over the whole file,
 * verified with OpenSSL. Another extracts a zip with libarchive into a fresh folder. Every check
 * writes its reason to *pstrError when it fails. Unpacking stops at the first entry that fails a
 * name, type, size or write check, and removes everything it wrote.
 */
#include "PackageCheck.h"

#include "PatchpilotLog.h"
#include "SafeWrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace PackageCheck {

bool urlAllowed(const QUrl &url, const QStringList &lstHosts, QString *pstrError)
{
    // Only https is accepted, and the query is dropped from the reported address.
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        *pstrError = QStringLiteral("not an https address: %1").arg(url.toString(QUrl::RemoveQuery));
        return false;
    }
    const QString strHost = url.host();
    // A host must match an entry exactly apart from case, so a subdomain of an allowed host is
    // refused. The port plays no part, and empty entries never match.
    for (const QString &strAllowed : lstHosts) {
        if (!strAllowed.isEmpty() && strHost.compare(strAllowed, Qt::CaseInsensitive) == 0)
            return true;
    }
    *pstrError = QStringLiteral("host not allowed for packages: %1").arg(strHost);
    return false;
}

bool sizeMatches(qint64 nBytes, int nOfferedKb)
{
    // An offered size of 0 or less accepts any length.
    if (nOfferedKb <= 0)
        return true;
    // The offered size is taken as rounded up to whole KB. For 3 KB the file must be 2049 to 3072
    // bytes, so 2048 fails and 3000 passes.
    return nBytes <= qint64(nOfferedKb) * 1024 && nBytes > qint64(nOfferedKb - 1) * 1024;
}

bool signatureValid(const QString &strFile, const QByteArray &baPublicKey, const QByteArray &baSignature,
                    QString *pstrError)
{
    // Ed25519 uses 32-byte raw public keys and 64-byte signatures, so any other length fails
    // before the file is opened.
    if (baPublicKey.size() != 32 || baSignature.size() != 64) {
        *pstrError = QStringLiteral("signature of %1 bytes, key of %2 bytes")
                         .arg(baSignature.size())
                         .arg(baPublicKey.size());
        return false;
    }
    QFile file(strFile);
    if (!file.open(QIODevice::ReadOnly)) {
        *pstrError = QStringLiteral("cannot read the package for its signature");
        return false;
    }
    const qint64 nSize = file.size();
    // The file is memory-mapped rather than read. An empty file cannot be mapped, so it is
    // verified as zero bytes at kEmpty.
    const uchar *pData = nSize > 0 ? file.map(0, nSize) : nullptr;
    static const uchar kEmpty = 0;
    if (nSize > 0 && !pData) {
        *pstrError = QStringLiteral("cannot map the package for its signature");
        return false;
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char *>(baPublicKey.constData()), 32),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 is verified in one call over the whole message, with no digest named. A missing key,
    // a missing context or any failed step gives false.
    bool bOk = key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1
               && EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(baSignature.constData()),
                                   size_t(baSignature.size()), pData ? pData : &kEmpty, size_t(nSize))
                      == 1;
    if (!bOk)
        *pstrError = QStringLiteral("signature does not match the package");
    return bOk;
}

QByteArray decodeSignKey(const QString &strBase64, bool *pbUsable)
{
    // Any character outside base64 aborts decoding. Only a 32-byte result counts as usable;
    // anything else returns empty.
    const QByteArray baKey = QByteArray::fromBase64(strBase64.trimmed().toLatin1(),
                                                    QByteArray::AbortOnBase64DecodingErrors);
    *pbUsable = baKey.size() == 32;
    return *pbUsable ? baKey : QByteArray();
}

namespace {

// A name from the archive: relative, "/"-separated, no "." or ".." parts.
bool safeName(const QString &strName, QString *pstrClean)
{
    // Backslashes, NUL characters and absolute forms are refused outright, along with "." and ".."
    // parts below, so each entry stays below the destination folder.
    if (strName.isEmpty() || strName.startsWith(QLatin1Char('/')) || strName.contains(QLatin1Char('\\'))
        || strName.contains(QChar(0)) || QDir::isAbsolutePath(strName))
        return false;
    // Empty parts are dropped, so "a//b/" becomes "a/b".
    const QStringList parts = strName.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return false;
    for (const QString &strPart : parts) {
        if (strPart == QLatin1String(".") || strPart == QLatin1String(".."))
            return false;
    }
    *pstrClean = parts.join(QLatin1Char('/'));
    return true;
}

// What the writer says, with the system's reason where it has one.
QString writeError(archive *pOut)
{
    const QString strText = QString::fromUtf8(archive_error_string(pOut));
    const int nErrno = archive_errno(pOut);
    if (nErrno <= 0)
        return strText;
    const QString strReason = QString::fromLocal8Bit(::strerror(nErrno));
    // The system's reason is appended in parentheses unless the writer's text already contains it.
    return strText.contains(strReason) ? strText : strText + QStringLiteral(" (") + strReason + QLatin1Char(')');
}

// The folders above an entry, made here with their mode set: the writer
// would make them with the umask's leave (0775 under a umask of 002), and an
// archive's own entry for a folder that already exists changes nothing of it.
bool makeParents(const QString &strRoot, const QString &strClean, QString *pstrError)
{
    // Every part but the last is a folder. For "a/b/c.txt" these are <root>/a and <root>/a/b.
    const QStringList parts = strClean.split(QLatin1Char('/'));
    QString strCur = strRoot;
    for (int i = 0; i + 1 < parts.size(); ++i) {
        strCur += QLatin1Char('/') + parts.at(i);
        const QByteArray baCur = QFile::encodeName(strCur);
        struct stat st;
        // lstat does not follow links, so a symbolic link where a folder should be is refused as
        // not a folder.
        if (::lstat(baCur.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                *pstrError = QStringLiteral("not a folder: %1").arg(strCur);
                return false;
            }
            continue;
        }
        // chmod after mkdir sets 0755 whatever the umask is.
        if (::mkdir(baCur.constData(), 0755) != 0 || ::chmod(baCur.constData(), 0755) != 0) {
            *pstrError = QStringLiteral("cannot create %1: %2").arg(strCur, QString::fromLocal8Bit(::strerror(errno)));
            return false;
        }
    }
    return true;
}

} // namespace

bool unpackZip(const QString &strArchive, const QString &strDestDir, qint64 nMaxBytes, QString *pstrError,
               const std::atomic_bool *pbStop, qint64 *pnBytesOut, bool *pbDiskFull)
{
    if (pbDiskFull)
        *pbDiskFull = false;
    QDir dest(strDestDir);
    // Only a missing or empty destination is accepted, so no files from an earlier unpack get
    // mixed in.
    if (dest.exists() && !dest.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        *pstrError = QStringLiteral("unpack folder is not empty: %1").arg(strDestDir);
        return false;
    }
    if (!SafeMakeFolder(strDestDir)) {
        *pstrError = QStringLiteral("cannot create %1").arg(strDestDir);
        return false;
    }
    // The resolved path is the base of every target below; nothing is written relative to the
    // working folder.
    const QString strRoot = QFileInfo(strDestDir).canonicalFilePath();

    std::unique_ptr<archive, decltype(&archive_read_free)> in(archive_read_new(), &archive_read_free);
    std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_disk_new(), &archive_write_free);
    // Only the zip format is enabled, so any other archive fails at open or at its first header.
    archive_read_support_format_zip(in.get());
    // Entries are written to the folder's resolved path joined with their
    // checked relative name (the process's working folder is no place to
    // unpack from a worker thread), so the absolute-path refusal is done on
    // the names above and not by the writer, which would refuse every entry.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT
                                                  | ARCHIVE_EXTRACT_SECURE_SYMLINKS
                                                  | ARCHIVE_EXTRACT_NO_OVERWRITE);

    QString strErr;
    qint64 nTotal = 0;
    int nEntries = 0;
    // A failed open leaves strErr set, which skips the loop and goes straight to cleanup.
    if (archive_read_open_filename(in.get(), QFile::encodeName(strArchive).constData(), 1 << 16) != ARCHIVE_OK) {
        strErr = QStringLiteral("not an archive: %1").arg(QString::fromUtf8(archive_error_string(in.get())));
    }
    while (strErr.isEmpty()) {
        archive_entry *entry = nullptr;
        const int nRead = archive_read_next_header(in.get(), &entry);
        if (nRead == ARCHIVE_EOF)
            break;
        if (nRead != ARCHIVE_OK && nRead != ARCHIVE_WARN) {
            strErr = QStringLiteral("not a readable archive: %1").arg(QString::fromUtf8(archive_error_string(in.get())));
            break;
        }
        ++nEntries;
        const char *pszName = archive_entry_pathname_utf8(entry);
        const QString strName = pszName ? QString::fromUtf8(pszName)
                                        : QString::fromLocal8Bit(archive_entry_pathname(entry));
        QString strClean;
        if (!safeName(strName, &strClean)) {
            strErr = QStringLiteral("archive entry with an unsafe name: %1").arg(strName);
            break;
        }
        const mode_t type = archive_entry_filetype(entry);
        // Links and special files are refused, so only plain files and folders are written.
        if (archive_entry_hardlink(entry) || archive_entry_symlink(entry) || (type != AE_IFREG && type != AE_IFDIR)) {
            strErr = QStringLiteral("archive entry that is no file or folder: %1").arg(strName);
            break;
        }
        // The size in the header stops an oversize entry early. The running count below still
        // catches entries whose size is not set, or whose data goes past it.
        if (archive_entry_size_is_set(entry) && nTotal + archive_entry_size(entry) > nMaxBytes) {
            strErr = QStringLiteral("archive unpacks to more than %1 bytes").arg(nMaxBytes);
            break;
        }
        const QString strTarget = strRoot + QLatin1Char('/') + strClean;
        if (!makeParents(strRoot, strClean, &strErr))
            break;
        archive_entry_set_pathname(entry, QFile::encodeName(strTarget).constData());
        // Permissions are normalised: folders get 0755, and files get 0755 when any execute bit
        // was set in the archive, otherwise 0644. So 0700 becomes 0755 and 0600 becomes 0644.
        archive_entry_set_perm(entry, type == AE_IFDIR ? 0755 : ((archive_entry_perm(entry) & 0111) ? 0755 : 0644));
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
            strErr = QStringLiteral("cannot unpack %1: %2").arg(strTarget, writeError(out.get()));
            break;
        }
        if (type == AE_IFREG) {
            const void *pBuf = nullptr;
            size_t nSize = 0;
            la_int64_t nOffset = 0;
            for (;;) {
                const int r = archive_read_data_block(in.get(), &pBuf, &nSize, &nOffset);
                if (r == ARCHIVE_EOF)
                    break;
                if (r != ARCHIVE_OK) {
                    strErr = QStringLiteral("damaged archive entry %1: %2")
                                 .arg(strName, QString::fromUtf8(archive_error_string(in.get())));
                    break;
                }
                // nTotal counts the bytes unpacked across all entries. With nMaxBytes at 1000, a
                // second entry that takes it from 900 to 1100 fails the whole archive.
                nTotal += qint64(nSize);
                if (nTotal > nMaxBytes) {
                    strErr = QStringLiteral("archive unpacks to more than %1 bytes").arg(nMaxBytes);
                    break;
                }
                if (archive_write_data_block(out.get(), pBuf, nSize, nOffset) != ARCHIVE_OK) {
                    strErr = QStringLiteral("cannot write %1: %2").arg(strTarget, writeError(out.get()));
                    break;
                }
                // The stop flag is checked after each written block, so a stop lands between the
                // blocks of a file.
                if (pbStop && pbStop->load()) {
                    strErr = QStringLiteral("stopped");
                    break;
                }
            }
        }
        if (strErr.isEmpty() && archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            strErr = QStringLiteral("cannot finish %1: %2").arg(strTarget, writeError(out.get()));
    }
    // An archive with no entries is refused rather than leaving an empty folder.
    if (strErr.isEmpty() && nEntries == 0)
        strErr = QStringLiteral("empty archive");
    // The writer's errno is taken before closing, and later tells whether the failure came from a
    // full disk or an exhausted quota.
    const int nWriteErrno = archive_errno(out.get());
    archive_write_close(out.get());
    archive_read_close(in.get());
    if (!strErr.isEmpty()) {
        // On any failure the whole destination tree is removed, so a refused archive leaves no
        // partial files behind.
        SafeRemoveTree(strDestDir);
        if (pbDiskFull)
            *pbDiskFull = nWriteErrno == ENOSPC || nWriteErrno == EDQUOT;
        *pstrError = strErr;
        PPLOG(5, "unpack of %s refused: %s", strArchive.toUtf8().constData(), strErr.toUtf8().constData());
        return false;
    }
    // The reported count is the file bytes written, not the size of the archive.
    if (pnBytesOut)
        *pnBytesOut = nTotal;
    return true;
}

} // namespace PackageCheck
