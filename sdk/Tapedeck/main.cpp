/*
 * Runs the Tapedeck module helper with a factory building CTapedeck from text.
 */
#include "CTapedeck.h"
#include "ModuleHelperMain.h"

int main(int argc, char **argv)
{
    return RunModuleHelper(argc, argv, QStringLiteral("Tapedeck"),
                           [](const QString &text) { return new CTapedeck(text); });
}
