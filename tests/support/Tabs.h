#pragma once
// The tabs a user sees in the strip: the page made ready for a pre-started
// module has its tab there already, hidden until the module is opened.
#include <QTabWidget>

inline int shownTabs(const QTabWidget *pTabs)
{
    int n = 0;
    for (int i = 0; i < pTabs->count(); ++i)
        if (pTabs->isTabVisible(i))
            ++n;
    return n;
}
