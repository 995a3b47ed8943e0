#pragma once
// The main window's workbench tile of an application; null when it has none.
#include "CAppItemWnd.h"
#include "Velorn.h"

inline CAppItemWnd *WorkbenchTile(const Velorn *pWnd, int nAppId)
{
    for (CAppItemWnd *pTile : pWnd->appItemWnds())
        if (pTile && pTile->GetAppInfo().appId == nAppId)
            return pTile;
    return nullptr;
}
