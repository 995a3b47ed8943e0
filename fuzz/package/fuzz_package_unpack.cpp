// A downloaded package unpacked as the update library does it, before
// anything in it is used: whatever the bytes, the unpacker may not crash; a
// refused package leaves no folder behind, an accepted one holds only files
// and folders inside its folder, no more bytes than the cap.
#include "PackageCheck.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

const qint64 kCap = 1 << 20;

QTemporaryDir *g_pStore = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_pStore = new QTemporaryDir(QDir(QStringLiteral("/dev/shm")).exists()
                                     ? QStringLiteral("/dev/shm/velorn-fuzz-XXXXXX")
                                     : QDir::tempPath() + QStringLiteral("/velorn-fuzz-XXXXXX"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString strZip = g_pStore->filePath(QStringLiteral("package.zip"));
    const QString strOut = g_pStore->filePath(QStringLiteral("out"));
    {
        QFile file(strZip);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    QString strError;
    qint64 nBytes = 0;
    const bool bOk = PackageCheck::unpackZip(strZip, strOut, kCap, &strError, nullptr, &nBytes);
    if (!bOk) {
        if (QFileInfo::exists(strOut) || strError.isEmpty())
            std::abort();
        return 0;
    }
    if (nBytes > kCap)
        std::abort();
    const QString strRoot = QFileInfo(strOut).canonicalFilePath() + QLatin1Char('/');
    qint64 nOnDisk = 0;
    QDirIterator it(strOut, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo fi(it.next());
        if (fi.isSymLink() || !(fi.isFile() || fi.isDir()) || !fi.canonicalFilePath().startsWith(strRoot))
            std::abort();
        if (fi.isFile())
            nOnDisk += fi.size();
    }
    if (nOnDisk > kCap)
        std::abort();
    QDir(strOut).removeRecursively();
    return 0;
}
