#pragma once
// The window lending: a module's window taken into a window container of a
// main-window page, kept at the page's size while the page waits hidden, and
// given back before the container that holds it goes (destroying a window
// destroys every window inside it).

#include "ProcessInfo.h"

#include <QMap>

#include <functional>

class QWidget;

// Takes the module's window into a new window container at the end of the
// page's layout; null when it cannot be wrapped.
QWidget *embedModuleWindow(QWidget *pPage, int nWid);

// Gives every module window inside pWidget back to where it came from:
// before a page or container of ours that holds one is deleted.
void giveBackModuleWindows(QWidget *pWidget);

// The container inside pWidget that holds the module's window nWid, or null.
QWidget *containerOfModuleWindow(QWidget *pWidget, int nWid);

// A page made ready ahead, its module's container and the module's window in
// that, all at the page's present size although the page is hidden.
void keepWindowsAtWidgetGeometry(QWidget *pPage);

// fnBefore runs each time the page is shown, before its window (and the
// module's window inside it) is mapped.
void beforePageMapped(QWidget *pPage, std::function<void()> fnBefore);

// Pre-started modules' windows (and their pages made ready) follow the size
// of the workbench page, which every page of the tab widget has.
void keepHiddenModulesSized(QWidget *pWorkbench, const QMap<int, processInfo> &started);
