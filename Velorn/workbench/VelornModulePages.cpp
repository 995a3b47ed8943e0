// A module's page: made ready ahead for a pre-started module (its window
// already in the page's container, its tab hidden last in the strip), shown
// when the module is opened, and built anew around a window reported anew.
#include "Velorn.h"

#include "CAppItemWnd.h"
#include "ModuleMessages.h"
#include "ModuleWindowLoan.h"
#include "VelornLog.h"

#include <QLayout>
#include <QPointer>
#include <QTabBar>
#include <QVBoxLayout>

#include <Win32Port.h>

void Velorn::replaceModuleWindow(int nAppId, int nOldWid)
{
    auto it = m_pStartedProcMapList.find(nAppId);
    if (it == m_pStartedProcMapList.end() || it->wid <= 0)
        return;
    VLOG(3, "nAppId:%d reported window %d in place of %d: the new one is embedded", nAppId, it->wid, nOldWid);
    if (it->pReadyPage) {
        // Built anew around the new window (prepareModulePage).
        QWidget *pOld = it->pReadyPage;
        it->pReadyPage = nullptr;
        giveBackModuleWindows(pOld);
        delete pOld;
        return;
    }
    QPointer<QWidget> pPage = it->pTabWgt;
    if (!pPage)
        return;
    QWidget *pOldContainer = containerOfModuleWindow(pPage, nOldWid);
    // Nothing embedded yet (the tab still waits, or shows a forced update).
    if (!pOldContainer)
        return;
    const int nWid = it->wid;
    giveBackModuleWindows(pOldContainer);
    delete pOldContainer;
    QWidget *pContainer = embedModuleWindow(pPage, nWid);
    if (pContainer && ui->tabWidget->currentWidget() == pPage)
        showModuleContainer(pPage, pContainer, nWid);
}

bool Velorn::showModuleContainer(QWidget *pPage, QWidget *pContainer, int nWid)
{
    ui->tabWidget->setCurrentWidget(pPage);
    if (!pContainer->isVisible()) {
        // A page added just now has its final size only once the tab
        // widget's stack has laid it out; the module is shown at that size,
        // not resized after its first frame.
        if (QLayout *pStack = pPage->parentWidget() ? pPage->parentWidget()->layout() : nullptr)
            pStack->activate();
        if (QLayout *pLayout = pPage->layout())
            pLayout->activate();
        // The tab strip is painted now, before the module's window is
        // mapped: left to the next pass of the event loop, it would wait for
        // the module's answer to being shown, and the page would come first.
        ui->tabWidget->tabBar()->repaint();
        // Taken into the page and mapped there (the X server has done it
        // when show() returns) before the module hears that it is shown: a
        // module shows its window only inside its host, never on the
        // desktop, where the window manager would take it over.
        pContainer->show();
    }
    const HWND hWnd = reinterpret_cast<HWND>(quintptr(nWid));
    if (!IsWindow(hWnd) || GetParent(hWnd) != reinterpret_cast<HWND>(pContainer->internalWinId())) {
        VLOG(3, "module window %d could not be taken into its tab", nWid);
        return false;
    }
    VLOG(3, "module window %d shown in its tab", nWid);
    SendMessage(hWnd, WM_SUBAPP_ACTIVE, 0, 0);
    return true;
}

void Velorn::prepareModulePage(int nAppId)
{
    auto it = m_pStartedProcMapList.find(nAppId);
    if (it == m_pStartedProcMapList.end() || it->wid <= 0 || it->pTabWgt || it->pReadyPage)
        return;
    // Built where the tab widget will keep it, so that adding the tab moves
    // no native window.
    QWidget *pStack = ui->tabWidget->widget(0) ? ui->tabWidget->widget(0)->parentWidget() : nullptr;
    QWidget *pPage = new QWidget(pStack ? pStack : static_cast<QWidget *>(this));
    pPage->hide();
    pPage->setObjectName(QStringLiteral("AppId%1Page").arg(nAppId));
    QVBoxLayout *pLayout = new QVBoxLayout(pPage);
    pLayout->setSpacing(0);
    pLayout->setContentsMargins(0, 0, 0, 0);
    QWidget *pContainer = embedModuleWindow(pPage, it->wid);
    if (!pContainer) {
        delete pPage;
        return;
    }
    pPage->ensurePolished();
    pPage->resize(ui->WorkbenchWnd->size());
    keepWindowsAtWidgetGeometry(pPage);
    // The module's window is taken into the container, and the container's
    // window mapped, now: the click then maps the page alone.
    Win32ReadyHiddenContainer(pContainer);
    it->pReadyPage = pPage;
    // Its tab comes too, last, hidden and out of reach of the keyboard, so
    // that the click that opens the module only has to show it.
    CAppItemWnd *pTile = findAppItem(nAppId);
    const int nTab = ui->tabWidget->addTab(pPage, pTile ? pTile->GetAppInfo().appName : QString());
    ui->tabWidget->tabBar()->setTabEnabled(nTab, false);
    ui->tabWidget->setTabVisible(nTab, false);
}

int Velorn::addShownTab(QWidget *pPage, const QString &strTitle)
{
    // Kept last, the hidden tab comes and goes without moving a tab the user
    // sees, nor the index of the one in front.
    for (int i = 1; i < ui->tabWidget->count(); ++i)
        if (!ui->tabWidget->isTabVisible(i))
            return ui->tabWidget->insertTab(i, pPage, strTitle);
    return ui->tabWidget->addTab(pPage, strTitle);
}
