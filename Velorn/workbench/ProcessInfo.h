#pragma once
// One opened or started application of the main window: its module process,
// its tab page and the window the module reported.

#include <QString>

class QProcess;
class QWidget;

struct processInfo
{
    QProcess *pProcess = nullptr;  // owned by the main window; null for web tabs
    QWidget *pTabWgt = nullptr;    // null while a pre-started module has no tab
    int wid = 0;                   // 0 not reported yet, -1 the module failed, else its window
    // A pre-started module's page with its window's container, built when the
    // window is reported so that the opening click only shows it. Until then
    // its tab is the last of the strip, hidden and disabled, and the page
    // never comes to the front.
    QWidget *pReadyPage = nullptr;
    QString strReserved;
};
