#pragma once
// What the main window shows of the enterprise: its workbench tiles and the
// enterprise name in the title bar.
#include "CAppItemWnd.h"
#include "Velorn.h"

#include <QList>
#include <QPushButton>

// The tile of an application; null when it has none.
inline CAppItemWnd *WorkbenchTile(const Velorn *pWnd, int nAppId)
{
    for (CAppItemWnd *pTile : pWnd->appItemWnds())
        if (pTile && pTile->GetAppInfo().appId == nAppId)
            return pTile;
    return nullptr;
}

// The application ids of the tiles, in their order.
inline QList<int> WorkbenchTileIds(const Velorn *pWnd)
{
    QList<int> ids;
    for (CAppItemWnd *pTile : pWnd->appItemWnds())
        ids << pTile->GetAppInfo().appId;
    return ids;
}

// The enterprise name in the title bar; whole, also where the bar cuts it
// (its tool tip holds it then).
inline QString ShownCorpName(const Velorn *pWnd)
{
    auto *pLabel = pWnd->findChild<QPushButton *>(QStringLiteral("corpNameLabel"));
    return pLabel->toolTip().isEmpty() ? pLabel->text() : pLabel->toolTip();
}
