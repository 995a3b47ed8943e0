/*
 * Hands RunModuleHelper the name "Sitegear" and a factory that builds a CSitegear from the given
 * text.
 */
#include "CSitegear.h"
#include "ModuleHelperMain.h"

int main(int argc, char **argv)
{
    return RunModuleHelper(argc, argv, QStringLiteral("Sitegear"),
                           [](const QString &text) { return new CSitegear(text); });
}
