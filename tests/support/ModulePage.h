#pragma once
// The window container that holds a module's window inside its page.

#include <QWidget>

inline QWidget *moduleContainerIn(QWidget *pPage)
{
    if (!pPage)
        return nullptr;
    for (QWidget *pChild : pPage->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (pChild->inherits("QWindowContainer"))
            return pChild;
    return nullptr;
}
