/*
 * Runs the Livewall helper, building its page as a CLivewall from the parameter text.
 */
#include "CLivewall.h"
#include "ModuleHelperMain.h"

int main(int argc, char **argv)
{
    return RunModuleHelper(argc, argv, QStringLiteral("Livewall"),
                           [](const QString &text) { return new CLivewall(text); });
}
