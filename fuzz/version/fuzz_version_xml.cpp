// dependConfig/Version.xml as the main program reads it at start: the version
// of Velorn and of each installed application. Whatever the file holds,
// reading it may not crash, and only real application ids (> 0) are kept.
#include "Velorn.h"

#include "DependConfigStore.h"

#include <QApplication>

#include <cstdint>
#include <cstdlib>

namespace {
Velorn *g_pWnd = nullptr;
DependConfigStore *g_pStore = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(*argc, *argv);
    g_pStore = new DependConfigStore;
    g_pWnd = new Velorn;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    g_pStore->write(QStringLiteral("Version.xml"), data, size);
    g_pWnd->readLocaVerInfo();
    const QMap<int, QString> versions = g_pWnd->appIdLocVer();
    for (auto it = versions.cbegin(); it != versions.cend(); ++it) {
        if (it.key() <= 0)
            std::abort();
    }
    return 0;
}
