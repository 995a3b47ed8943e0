/*
 * Starts the Alarmdesk helper program, giving RunModuleHelper a factory that builds the page from
 * the parameter text.
 */
#include "Alarmdesk.h"
#include "ModuleHelperMain.h"

int main(int argc, char **argv)
{
    return RunModuleHelper(argc, argv, QStringLiteral("Alarmdesk"),
                           [](const QString &text) { return new Alarmdesk(text); });
}
