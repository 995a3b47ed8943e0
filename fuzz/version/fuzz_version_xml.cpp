// dependConfig/Version.xml as the main program reads it at start: the version
// of Velorn and of each installed application. Whatever the file holds,
// reading it may not crash, and only real application ids (> 0) are kept.
#include "Velorn.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {
Velorn *g_pWnd = nullptr;
QString g_strFile;
QString g_strLink;
QString g_strStore;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(*argc, *argv);
    // The reader takes dependConfig/ beside the program; its files are kept
    // in memory-backed storage, a file written per input would make the disk
    // the bottleneck.
    static QTemporaryDir store(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/velorn-fuzz-XXXXXX")
                                                                               : QDir::tempPath() + QStringLiteral("/velorn-fuzz-XXXXXX"));
    const QString strDir = QCoreApplication::applicationDirPath() + QStringLiteral("/dependConfig");
    QDir(strDir).removeRecursively();
    QFile::remove(strDir);
    QFile::link(store.path(), strDir);
    g_strLink = strDir;
    g_strStore = store.path();
    g_strFile = strDir + QStringLiteral("/Version.xml");
    g_pWnd = new Velorn;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Another run of this target beside us takes the folder beside the
    // program for itself: take it back.
    if (QFileInfo(g_strLink).symLinkTarget() != g_strStore) {
        QFile::remove(g_strLink);
        QFile::link(g_strStore, g_strLink);
    }
    {
        QFile file(g_strFile);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    g_pWnd->readLocaVerInfo();
    const QMap<int, QString> versions = g_pWnd->appIdLocVer();
    for (auto it = versions.cbegin(); it != versions.cend(); ++it) {
        if (it.key() <= 0)
            std::abort();
    }
    return 0;
}
