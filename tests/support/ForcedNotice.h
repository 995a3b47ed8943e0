#pragma once
// The forced-exit notice a session's end shows (a forced log-out, an expired
// login), as the user sees it.
#include "ForceExit.h"

#include <QApplication>
#include <QLabel>
#include <QString>

// The notice's text while one is shown; empty otherwise.
inline QString ShownForceExitText()
{
    for (QWidget *pTop : QApplication::topLevelWidgets()) {
        if (!qobject_cast<ForceExit *>(pTop) || !pTop->isVisible())
            continue;
        QString strText;
        for (QLabel *pLabel : pTop->findChildren<QLabel *>())
            if (!pLabel->text().isEmpty())
                strText = pLabel->text();
        return strText;
    }
    return QString();
}
