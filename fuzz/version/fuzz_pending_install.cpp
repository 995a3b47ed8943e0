// The pending-install files the main program reads at start
// (dependConfig/VelornLstVerInfo.xml for itself, SubAppLstVerInfo.xml for its
// modules): whatever they hold, reading them may not crash, and nothing they
// name outside this program's own executables and downloads is ever acted on
// (here nothing is ours, so nothing may start).
#include "FuzzedProgram.h"

#include <cstdint>
#include <cstdlib>

namespace {
FuzzedProgram g_program;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    g_program.start(argc, argv);
    // As at start: the program folder and the running version first.
    g_program.pWnd->readLocaVerInfo();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the file; the rest is its text.
    const int nType = (data[0] & 1) ? 2 : 1;
    const QString strName = nType == 1 ? QStringLiteral("VelornLstVerInfo.xml") : QStringLiteral("SubAppLstVerInfo.xml");
    g_program.pStore->write(strName, data + 1, size - 1);
    if (g_program.pWnd->CheckIfNeedToInsatll(nType) != 0)
        std::abort();
    return 0;
}
