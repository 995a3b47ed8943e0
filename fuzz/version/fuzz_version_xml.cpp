// dependConfig/Version.xml as the main program reads it at start: the version
// of Velorn and of each installed application. Whatever the file holds,
// reading it may not crash, and only real application ids (> 0) are kept.
#include "FuzzedProgram.h"

#include <cstdint>
#include <cstdlib>

namespace {
FuzzedProgram g_program;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    g_program.start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    g_program.pStore->write(QStringLiteral("Version.xml"), data, size);
    g_program.pWnd->readLocaVerInfo();
    const QMap<int, QString> versions = g_program.pWnd->appIdLocVer();
    for (auto it = versions.cbegin(); it != versions.cend(); ++it) {
        if (it.key() <= 0)
            std::abort();
    }
    return 0;
}
