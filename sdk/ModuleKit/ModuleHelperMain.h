#pragma once
// Entry of a module's helper program: Monitor starts "<Name>/<Name>.exe" with the
// session as a parameter text and embeds the top-level window (titled <Name>)
// that the helper reports to it with message 2069 (WM_USER + 1045; wParam 0,
// lParam the window).
#include <QString>
#include <functional>

class QWidget;

// The parameter text as the program received it: its arguments joined by one
// blank (a starter may pass the text whole or split at blanks; either way the
// text comes back, the quoted CfgPath with its blanks included).
QString ModuleHelperParamText(int argc, char **argv);

// Runs the helper: builds the page with makePage(parameter text), shows it as a
// top-level window titled baseName, reports it to the text's ParentWnd and
// runs the event loop.
int RunModuleHelper(int argc, char **argv, const QString &baseName,
                    const std::function<QWidget *(const QString &)> &makePage);
