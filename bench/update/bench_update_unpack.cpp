// Unpacking a package of about 100 MB (a program-like tree: compressible
// files and incompressible ones) with the update library's checked unpacking,
// against bsdtar unpacking the same file. Median of several rounds.
//
// Usage: bench_update_unpack [megabytes=100] [rounds=5]   (target: at most 1.5x bsdtar)

#include "PackageCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

bool makePackage(const QString &strPath, qint64 nBytes)
{
    archive *a = archive_write_new();
    archive_write_set_format_zip(a);
    if (archive_write_open_filename(a, QFile::encodeName(strPath).constData()) != ARCHIVE_OK)
        return false;
    // A fixed seed gives every run the same package, so timings from different runs unpack
    // identical content.
    QRandomGenerator rng(42);
    qint64 nDone = 0;
    int nFile = 0;
    // Each size is 4096 bytes plus up to just under 3 MiB, cut to the bytes still missing, so the
    // content ends exactly at nBytes.
    while (nDone < nBytes) {
        // Sizes from a few KB to a few MB, like the files of a program folder.
        const int nSize = int(qMin<qint64>(nBytes - nDone, 4096 + rng.bounded(3 << 20)));
        QByteArray baData(nSize, Qt::Uninitialized);
        // Every third file (nFile 0, 3, 6 and so on) is random data; the others are repetitive
        // text, so the package mixes data that hardly compresses with data that compresses well.
        if (nFile % 3 == 0) {
            // Four random bytes per step; when nSize is not a multiple of 4, the last step copies
            // only the 1 to 3 bytes left.
            for (int i = 0; i < nSize; i += 4) {
                const quint32 v = rng.generate();
                memcpy(baData.data() + i, &v, size_t(qMin(4, nSize - i)));
            }
        } else {
            // Cycles through the 22 characters of the string with stride 7 and flips the low bit
            // of every 256th byte, which keeps the text repetitive.
            for (int i = 0; i < nSize; ++i)
                baData[i] = char("abcdefghij0123456789 \n"[(i * 7 + nFile) % 22] ^ ((i & 0xFF) == 0 ? 1 : 0));
        }
        archive_entry *e = archive_entry_new();
        // Files are spread over twelve folders, dir0 to dir11, by nFile % 12, so unpacking also
        // has to create directories.
        archive_entry_set_pathname(e, QStringLiteral("dir%1/file%2.bin").arg(nFile % 12).arg(nFile).toUtf8().constData());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, nSize);
        archive_write_header(a, e);
        archive_write_data(a, baData.constData(), size_t(nSize));
        archive_entry_free(e);
        nDone += nSize;
        ++nFile;
    }
    archive_write_close(a);
    archive_write_free(a);
    return true;
}

// Takes a copy, so sorting leaves the caller's vector alone. It needs at least one value, and for
// an even count it returns the upper middle one, for example index 2 of four.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // A non-numeric argument parses as 0.
    const qint64 nMb = argc > 1 ? QByteArray(argv[1]).toLongLong() : 100;
    const int nRounds = argc > 2 ? QByteArray(argv[2]).toInt() : 5;
    QTemporaryDir tmp;
    const QString strZip = tmp.filePath(QStringLiteral("package.zip"));
    // nMb << 20 turns megabytes into bytes, for example 100 into 104857600.
    if (!makePackage(strZip, nMb << 20)) {
        std::fprintf(stderr, "cannot write the package\n");
        return 2;
    }
    // Shifting right by 20 prints the zip size in whole MiB, rounded down.
    std::printf("package: %lld MB unpacked, %lld MB on disk\n", nMb, QFile(strZip).size() >> 20);

    std::vector<double> ours, tar;
    for (int r = 0; r < nRounds; ++r) {
        // Each round unpacks into a fresh folder, and that folder is removed after the time is
        // taken, so neither tool finds files already present and the removal is not timed.
        const QString strOurs = tmp.filePath(QStringLiteral("ours%1").arg(r));
        QElapsedTimer t;
        t.start();
        QString strWhy;
        // qint64(4) << 30 is 4 GiB. Any failure ends the benchmark with exit code 2 and the reason
        // that unpackZip reported.
        if (!PackageCheck::unpackZip(strZip, strOurs, qint64(4) << 30, &strWhy)) {
            std::fprintf(stderr, "unpack failed: %s\n", qPrintable(strWhy));
            return 2;
        }
        ours.push_back(double(t.nsecsElapsed()) / 1e6);
        QDir(strOurs).removeRecursively();

        const QString strTar = tmp.filePath(QStringLiteral("tar%1").arg(r));
        // The folder is made before the timer restarts, because bsdtar -C needs an existing
        // directory and making it should not be counted.
        QDir().mkpath(strTar);
        t.restart();
        // This time includes starting the bsdtar process as well as its unpacking.
        if (QProcess::execute(QStringLiteral("bsdtar"), {QStringLiteral("-xf"), strZip, QStringLiteral("-C"), strTar}) != 0) {
            std::fprintf(stderr, "bsdtar failed (is libarchive-tools installed?)\n");
            return 2;
        }
        tar.push_back(double(t.nsecsElapsed()) / 1e6);
        QDir(strTar).removeRecursively();
    }
    const double dOurs = median(ours), dTar = median(tar);
    // The ratio of the two medians decides the exit code: 0 at or below 1.5, 1 above it. Code 2 is
    // kept for failures to build the package, unpack it or run bsdtar.
    const double ratio = dOurs / dTar;
    std::printf("update library unpack: %.0f ms (median of %d)\n", dOurs, nRounds);
    std::printf("bsdtar -xf:            %.0f ms\n", dTar);
    std::printf("ratio: %.2f (target <= 1.50) %s\n", ratio, ratio <= 1.5 ? "OK" : "ABOVE TARGET");
    return ratio <= 1.5 ? 0 : 1;
}
