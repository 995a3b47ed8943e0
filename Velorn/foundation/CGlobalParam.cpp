/*
 * Static helpers for the main program. Config.ini beside the executable is read through a fresh
 * QSettings on every call, and the three service base addresses must be https. Filesystem helpers
 * first normalise separators to '/'. Dotted versions are turned into two-digit-per-part integers
 * and compared. The remaining helpers crop pixmaps, format sizes, find a MAC address, decrypt one
 * AES block and read one XML element's text. The four static members defined here are the
 * process-wide state, and g_strConfigPath is rewritten by each config read or write.
 */
#include "CGlobalParam.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QNetworkInterface>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QSettings>
#include <QUrl>
#include <QXmlStreamReader>

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "LogExcerpt.h"
#include "SafeWrite.h"
#include "VelornLog.h"

// The library is static: its resources register only when asked to.
static void initFoundationResources()
{
    // A function-local static is initialised once, so Q_INIT_RESOURCE runs on the first call only;
    // getMaskPixmap calls this before loading its mask from the resources.
    static const bool bDone = [] {
        Q_INIT_RESOURCE(VelornFoundation);
        return true;
    }();
    Q_UNUSED(bDone);
}

// Definitions of the static members declared in the header; each starts default-constructed.
QString CGlobalParam::g_strConfigPath;
TokenInfo CGlobalParam::g_TokenInfo;
UserInfo CGlobalParam::g_UserInfo;
QMap<int, QString> CGlobalParam::g_mapMonitorPermittion;

namespace {

// Folder listings of the tree helpers: only what we may both read and write.
const QDir::Filters kTreeFilters = QDir::Dirs | QDir::Files | QDir::Hidden | QDir::Readable
                                   | QDir::Writable | QDir::NoDotAndDotDot;

QString configPath()
{
    // Tied to the executable's folder, not the working directory.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Config.ini");
}

// Stored and received paths may still carry Windows separators.
QString slashed(QString strPath)
{
    // The argument is taken by value, so the caller's string is untouched; "C:\a\b" becomes
    // "C:/a/b".
    return strPath.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QFileInfoList treeEntries(const QString &strDir)
{
    // Entries are sorted by name; the filters leave out "." and "..", and anything not both
    // readable and writable.
    return QDir(strDir).entryInfoList(kTreeFilters, QDir::Name);
}

struct CipherCtxFree
{
    // Deleter for unique_ptr, so the cipher context is freed on every return path of aesDecrypt.
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

} // namespace

QVariant CGlobalParam::getCfgValue(const QString &strKey, const QVariant &defValue)
{
    g_strConfigPath = configPath();
    QSettings settings(g_strConfigPath, QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    const QVariant value = settings.value(strKey, defValue);
    if (isBaseUrlKey(strKey) && !isHttpsUrl(value.toString())) {
        refuseBaseUrl(strKey, value.toString());
        return QString();
    }
    return value;
}

// The password hash, authorisation codes and every bearer token travel to
// these addresses: an address that is not https is no address at all, so
// nothing is ever sent in the clear.
bool CGlobalParam::isBaseUrlKey(const QString &strKey)
{
    // The comparison ignores case, so "login/servurl" is also a base-address key.
    return strKey.compare(QLatin1String("Login/ServUrl"), Qt::CaseInsensitive) == 0
        || strKey.compare(QLatin1String("Login/DcLogUrl"), Qt::CaseInsensitive) == 0
        || strKey.compare(QLatin1String("Login/OpenAuthUrl"), Qt::CaseInsensitive) == 0;
}

bool CGlobalParam::isHttpsUrl(const QString &strUrl)
{
    // Strict parsing makes malformed text invalid, and surrounding blanks are trimmed first; a URL
    // with no host, such as "https:foo", is rejected.
    const QUrl url(strUrl.trimmed(), QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

void CGlobalParam::refuseBaseUrl(const QString &strKey, const QString &strValue)
{
    // Once per key and value: the address is read on every request.
    static QSet<QString> s_setLogged;
    // Key and value are joined, so the same key with a changed value is logged again.
    const QString strSeen = strKey + QLatin1Char('\n') + strValue;
    if (s_setLogged.contains(strSeen))
        return;
    s_setLogged.insert(strSeen);
    const QString strScheme = QUrl(strValue.trimmed()).scheme();
    // Only the scheme and the length are logged, never the address itself.
    VLOG(5, "%s refused: only https addresses are used (scheme \"%s\", %d characters); nothing is sent there",
         strKey.toUtf8().constData(), strScheme.toUtf8().constData(), int(strValue.size()));
}

void CGlobalParam::setCfgValue(const QString &strKey, const QVariant &value)
{
    g_strConfigPath = configPath();
    QString strWhy;
    // A failed write is only logged; the caller gets no result.
    if (!SafeSetIniValue(g_strConfigPath, strKey, value, "UTF-8", &strWhy))
        VLOG(5, "Config.ini not written: %s", strWhy.toUtf8().constData());
}

bool CGlobalParam::deleDir(const QString &strDir)
{
    if (strDir.isEmpty())
        return false;
    const QString strRoot = slashed(strDir);
    VLOG(2, "deleDir:%s", strRoot.toUtf8().constData());

    // Failures are logged by the removal and otherwise ignored: the caller
    // looks at the folder itself.
    SafeRemoveTree(strRoot, nullptr, SafeRemoveOnlyWritable);
    // True even when some entries remain after the removal.
    return true;
}

bool CGlobalParam::copyFileInDir(const QString &strSrcDir, const QString &strDstDir)
{
    const QString strSrc = slashed(strSrcDir);
    const QString strDst = slashed(strDstDir);
    // A missing source counts as success with nothing copied.
    if (!QDir(strSrc).exists())
        return true;

    QDirIterator it(strSrc, QStringList{QStringLiteral("*")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString strFile = it.next();
        // The relative part starts at the first separator at or after the source's length: with
        // source "/a/src" and file "/a/src/x/y.txt", nRel is 6 and the target becomes destination
        // + "/x/y.txt".
        int nRel = strFile.indexOf(QLatin1Char('/'), strSrc.length());
        if (nRel < 0)
            nRel = strFile.indexOf(QLatin1Char('\\'), strSrc.length());
        if (nRel < 0)
            continue;
        const QString strNewFile = strDst + strFile.mid(nRel);

        QFileInfo newInfo(strNewFile);
        // A dangling link is not reported by exists(), so isSymLink() catches it as well; either
        // one is removed before the copy is written.
        if (newInfo.exists() || newInfo.isSymLink()) {
            if (!QFile::remove(strNewFile)) {
                VLOG(3, "fOldFle.exists remove dir:%s fail", strNewFile.toUtf8().constData());
                // Stops at the first failure, and files already copied stay in place.
                return false;
            }
        } else {
            // Only when nothing stood at the target path, its parent folder (text left of the last
            // '/') is created.
            SafeMakeFolder(strNewFile.left(strNewFile.lastIndexOf(QLatin1Char('/'))));
        }
        // The copy's mode is the program's, not the source's nor the umask's.
        const int nMode = (QFileInfo(strFile).permissions() & QFileDevice::ExeOwner) ? 0755 : 0644;
        if (!SafeCopyFile(strFile, strNewFile, nullptr, nMode)) {
            VLOG(3, "fNewFle:%s copy to dir:%s fail", strFile.toUtf8().constData(),
                 strNewFile.toUtf8().constData());
            return false;
        }
    }
    return true;
}

bool CGlobalParam::ifHasFie(const QString &strDir, const QString &strFileName)
{
    VLOG(2, "ifHasFie dir:%s file:%s", strDir.toUtf8().constData(), LogExcerpt(strFileName).constData());
    // Walks the tree depth-first with an explicit stack (takeLast), so depth is bounded by memory
    // rather than recursion.
    QFileInfoList pending = treeEntries(slashed(strDir));
    QSet<QString> seen;
    while (!pending.isEmpty()) {
        const QFileInfo info = pending.takeLast();
        // Absolute paths already seen are skipped, so no entry is examined twice.
        if (seen.contains(info.absoluteFilePath()))
            continue;
        seen.insert(info.absoluteFilePath());
        if (info.isFile()) {
            // The name must match exactly, case included, and folder names never match.
            if (info.fileName() == strFileName)
                return true;
        } else if (info.isDir() && !info.isSymLink()) {
            // Linked folders are not entered: a link back up the tree would never end.
            pending += treeEntries(info.absoluteFilePath());
        }
    }
    return false;
}

bool CGlobalParam::imdIfHasFie(const QString &strDir, const QString &strFileName)
{
    VLOG(2, "imdIfHasFie dir:%s file:%s", strDir.toUtf8().constData(), LogExcerpt(strFileName).constData());
    // One entry of the folder, looked at by its name rather than by listing
    // the folder (this runs on the click that opens a module): a name that
    // is not a single entry's is never one.
    if (strFileName.isEmpty() || strFileName == QLatin1String(".") || strFileName == QLatin1String("..")
        || strFileName.contains(QLatin1Char('/')) || strFileName.contains(QLatin1Char('\\')))
        return false;
    const QFileInfo info(slashed(strDir) + QLatin1Char('/') + strFileName);
    // The same readable-and-writable rule as the tree listings applies to this single entry.
    return info.isFile() && info.isReadable() && info.isWritable();
}

void CGlobalParam::mkDirIfNone(const QString &strDir)
{
    const QString strPath = slashed(strDir);
    // mkpath creates any missing intermediate folders; its result is not checked.
    if (!QDir(strPath).exists())
        QDir().mkpath(strPath);
}

int CGlobalParam::getMaxVerSegCnt(const QStringList &lstVer)
{
    int nMax = 0;
    for (const QString &strVer : lstVer)
        nMax = std::max(nMax, strVer.split(QLatin1Char('.')).size());
    return nMax;
}

int CGlobalParam::getMaxVerSegCnt(const QVector<versionInfo> &vecVer)
{
    QStringList lstVer;
    for (const versionInfo &info : vecVer)
        lstVer << info.ver;
    return getMaxVerSegCnt(lstVer);
}

int CGlobalParam::verStrToInt(const QString &strVer, int nSegCnt)
{
    // A one-character part gets a leading zero and longer parts stay as they are: "2" becomes
    // "02", while "10" and "123" are unchanged.
    auto padded = [](QString strPart) {
        if (strPart.size() < 2)
            strPart.prepend(QLatin1Char('0'));
        return strPart;
    };

    QString strDigits;
    int nCounted = 0;
    int nStart = 0;
    int nDot = strVer.indexOf(QLatin1Char('.'), nStart);
    // A dot at index 0 ends the loop at once, so ".5" is kept whole as the rest and later fails
    // the digit check, giving 0.
    while (nDot > 0) {
        strDigits += padded(strVer.mid(nStart, nDot - nStart));
        ++nCounted;
        nStart = nDot + 1;
        nDot = strVer.indexOf(QLatin1Char('.'), nStart);
    }
    // A trailing dot leaves an empty rest, which is not counted: "2.1." counts 2 parts.
    const QString strRest = strVer.mid(nStart);
    if (!strRest.isEmpty()) {
        strDigits += padded(strRest);
        ++nCounted;
    }
    // Eleven or more "00" parts overflow any non-zero value, and zero stays zero.
    if (nSegCnt - nCounted > 10)
        return 0;
    // Missing parts are filled with "00": "2.1" with nSegCnt 3 gives "02" "01" "00", which is
    // 20100.
    for (int i = nCounted; i < nSegCnt; ++i)
        strDigits += QStringLiteral("00");

    // Any character other than a digit, a sign included, gives 0 rather than a partial value.
    for (const QChar ch : qAsConst(strDigits)) {
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return 0;
    }
    bool bOk = false;
    const int nValue = strDigits.toInt(&bOk);
    // Digit strings beyond the int range fail toInt and also give 0.
    return bOk ? nValue : 0;
}

int CGlobalParam::compVerIntAndStr(int nVer, const QString &strVer)
{
    // 4 whenever either side is unusable; zero is treated as no version.
    if (nVer == 0 || strVer.isEmpty())
        return 4;
    // The integer's part count is read from its length, since only its first part can lose its
    // leading zero: 20105 has 5 digits, so (5 + 1) / 2 = 3 parts.
    const int nDigits = QString::number(nVer).length();
    const int nHalf = (nDigits + 1) / 2;
    const int nParts = strVer.split(QLatin1Char('.')).size();
    // Both are compared at the larger part count. "2.1.5" against 20105 gives 020105 = 20105,
    // which is 3; "2.2" is padded to 3 parts, 020200 = 20200 > 20105, which is 2.
    const int nValue = verStrToInt(strVer, std::max(nParts, nHalf));
    if (nValue < nVer)
        return 1;
    if (nValue > nVer)
        return 2;
    return 3;
}

QPixmap CGlobalParam::getMaskPixmap(const QPixmap &pixmap, int nRadius)
{
    // A null pixmap or a radius of zero or less gives a null pixmap.
    if (pixmap.isNull() || nRadius <= 0)
        return QPixmap();
    initFoundationResources();
    const QSize size(2 * nRadius, 2 * nRadius);
    // The source is stretched to the 2r square, ignoring its aspect ratio.
    const QImage source = pixmap.toImage().scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    const QImage mask = QImage(QStringLiteral(":/Skin/Velorn/mask.png"))
                            .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    QImage result(size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&result);
    // A new QImage holds uninitialised pixels, so it is first cleared to transparent with Source
    // mode.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(result.rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(0, 0, mask);
    // SourceOut keeps the source only where the destination is transparent, scaled by one minus
    // the mask's alpha, so the transparent part of mask.png is the part that shows.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOut);
    painter.drawImage(0, 0, source);
    // Painting must end before the image is converted.
    painter.end();
    return QPixmap::fromImage(result);
}

QPixmap CGlobalParam::getRoundPixmap(const QPixmap &pixmap, int nRadius)
{
    if (pixmap.isNull())
        return QPixmap();
    const int nWidth = pixmap.width();
    const int nHeight = pixmap.height();
    QPixmap result(nWidth, nHeight);
    // The transparent fill keeps the corners outside the clip path transparent.
    result.fill(Qt::transparent);

    QPainter painter(&result);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath path;
    // Both corner radii are nRadius pixels.
    path.addRoundedRect(QRectF(0, 0, nWidth, nHeight), nRadius, nRadius);
    painter.setClipPath(path);
    painter.drawPixmap(0, 0, nWidth, nHeight, pixmap);
    painter.end();
    return result;
}

QString CGlobalParam::getSizeStr(int nKb)
{
    // Below 1048576 KB the value is shown in MB: 1536 gives "1.50MB", 500 gives "0.49MB", and
    // 1048576 gives "1.00GB".
    if (nKb < 1024 * 1024) {
        const float fMb = static_cast<float>(nKb / 1024.0);
        return QString::number(fMb, 'f', 2) + QStringLiteral("MB");
    }
    const float fGb = static_cast<float>(nKb / (1024.0 * 1024.0));
    return QString::number(fGb, 'f', 2) + QStringLiteral("GB");
}

QString CGlobalParam::getMacAddr()
{
    // The first interface in the system's order that is up, running and not loopback supplies the
    // address; with none of them the result is empty.
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        const QNetworkInterface::InterfaceFlags flags = iface.flags();
        if (flags.testFlag(QNetworkInterface::IsUp) && flags.testFlag(QNetworkInterface::IsRunning)
            && !flags.testFlag(QNetworkInterface::IsLoopBack))
            return iface.hardwareAddress();
    }
    return QString();
}

QByteArray CGlobalParam::aesDecrypt(const QString &strCipherBase64, const QString &strKey)
{
    if (strCipherBase64.isEmpty() || strKey.isEmpty())
        return QByteArray();

    const QByteArray cipher = QByteArray::fromBase64(strCipherBase64.toUtf8());
    // One whole block or nothing: never read past what was given.
    if (cipher.size() < 16)
        return QByteArray();

    // The key is the first 16 UTF-8 bytes of strKey; a shorter key is padded with zero bytes and a
    // longer one is cut.
    unsigned char key[16] = {0};
    const QByteArray keyBytes = strKey.toUtf8();
    std::memcpy(key, keyBytes.constData(), std::min<size_t>(sizeof(key), size_t(keyBytes.size())));

    unsigned char plain[32] = {0};
    int nOut = 0;
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key, nullptr) != 1)
        return QByteArray();
    // Without padding, exactly one block is decrypted to 16 bytes with no padding check, and any
    // further blocks are ignored.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    if (EVP_DecryptUpdate(ctx.get(), plain, &nOut,
                          reinterpret_cast<const unsigned char *>(cipher.constData()), 16) != 1
        || nOut != 16)
        return QByteArray();

    const char *pPlain = reinterpret_cast<const char *>(plain);
    // strnlen stops at the first zero byte within the 16, and the detour through QString replaces
    // invalid UTF-8 sequences.
    QByteArray text = QString::fromUtf8(pPlain, int(strnlen(pPlain, 16))).toUtf8();
    // The text is cut at the first backspace byte, or failing that at the first newline: "abc"
    // followed by backspace bytes gives "abc".
    int nCut = text.indexOf('\x08');
    if (nCut < 0)
        nCut = text.indexOf('\n');
    if (nCut >= 0)
        text.truncate(nCut);
    return text;
}

QString CGlobalParam::getXmlNodeText(const QString &strName, const QString &strFilePath)
{
    QFile file(slashed(strFilePath));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // The stream reader of QtCore; as with a document, a file that is not
    // well-formed to its end gives nothing.
    QXmlStreamReader reader(&file);
    QString strText;
    bool bFound = false;
    // The first start element is the root; the inner loop visits only its direct children and
    // skips each child's subtree.
    if (reader.readNextStartElement()) {
        while (reader.readNextStartElement()) {
            // The first child with the name wins; later ones of the same name are skipped.
            if (!bFound && reader.qualifiedName() == strName) {
                bFound = true;
                strText = reader.readElementText(QXmlStreamReader::IncludeChildElements);
            } else {
                reader.skipCurrentElement();
            }
        }
    }
    // Reading on to the end means a well-formedness error anywhere after the match still yields an
    // empty result.
    while (!reader.atEnd() && !reader.hasError())
        reader.readNext();
    return reader.hasError() ? QString() : strText;
}
