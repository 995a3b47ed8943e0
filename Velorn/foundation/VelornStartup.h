#pragma once
// Process preparation of start-up that must happen before the main window
// exists.

#include <QString>

// Appends strAppDir + "/tavo" to the process search path (the streaming SDK
// is loaded from there), separated from an existing value by the platform's
// list separator. A failure is logged; start-up goes on.
void appendSdkSearchPath(const QString &strAppDir);
