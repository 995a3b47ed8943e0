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
    QString strReserved;
};
