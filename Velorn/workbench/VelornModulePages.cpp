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
    watchModulePage(pPage);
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

void Velorn::watchModulePage(QWidget *pPage)
{
    QPointer<QWidget> pWatched = pPage;
    beforePageMapped(pPage, [this, pWatched]() {
        if (pWatched)
            modulePageComesToFront(pWatched);
    });
}

// The module's page comes with everything else the switch changes: the
// page's window, and the module's window inside it, are mapped only once the
// tab strip shows the new tab in front (with its button, the others'
// hidden) and the module has its widgets as they are when shown (it paints
// them before it answers; once mapped, its window shows the picture it
// painted last). Left to the tab switch's own messages, which come after the
// page is mapped, the module's page would first show how it looked when it
// was left, beside a strip that still showed the tab before.
void Velorn::modulePageComesToFront(QWidget *pPage)
{
    // Shown by a switch to its tab (not as the main window itself is shown
    // again with the page in front).
    const int nIndex = ui->tabWidget->indexOf(pPage);
    if (nIndex <= 0 || ui->tabWidget->currentIndex() != nIndex || m_nCurTabIndex == nIndex)
        return;
    QTabBar *pBar = ui->tabWidget->tabBar();
    if (QWidget *pBtn = pBar->tabButton(m_nCurTabIndex, QTabBar::RightSide))
        pBtn->hide();
    if (QWidget *pBtn = pBar->tabButton(nIndex, QTabBar::RightSide))
        pBtn->show();
    for (auto it = m_pStartedProcMapList.cbegin(); it != m_pStartedProcMapList.cend(); ++it) {
        if (it->wid <= 0 || !containerOfModuleWindow(pPage, it->wid))
            continue;
        VLOG(3, "nAppId:%d, nMsgType:%d before its page is shown", it.key(), int(WM_SUBAPP_SHOW));
        m_pPageShownToModule = pPage;
        SendMessage(reinterpret_cast<HWND>(quintptr(it->wid)), WM_SUBAPP_SHOW, 0, 0);
        break;
    }
    // The strip's own repaint would wait for the next pass of the event
    // loop, after the page is mapped.
    if (pPage == ui->tabWidget->currentWidget())
        pBar->repaint();
}

int Velorn::addShownTab(QWidget *pPage, const QString &strTitle)
{
    // Kept last, the hidden tab comes and goes without moving a tab the user
    // sees, nor the index of the one in front.
    for (int i = 1; i < ui->tabWidget->count(); ++i)
        if (!isShownTab(i))
            return ui->tabWidget->insertTab(i, pPage, strTitle);
    return ui->tabWidget->addTab(pPage, strTitle);
}
