// Tabs of the main window: modules told which tab is in front, page-flow
// records, and closing one application or all of them.
#include "Velorn.h"

#include "CNewVersionWnd.h"

#include "CAppItemWnd.h"
#include "CModuleCloser.h"
#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "CTipMsg.h"
#include "ModuleMessages.h"
#include "ModuleWindowLoan.h"
#include "VelornLog.h"
#include "LogExcerpt.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTabBar>

#include <ProcessTable.h>
#include <Win32Port.h>

#include <csignal>
#include <sys/types.h>

namespace {
const int kMonitorAppId = 1;
const int kToolWaitMs = 30000;
}

int Velorn::getCurTabIdxMapAppIdAndSendMsg(int nMsgType)
{
    QWidget *pPage = ui->tabWidget->widget(m_nCurTabIndex);
    if (!pPage)
        return -1;
    for (auto it = m_pStartedProcMapList.cbegin(); it != m_pStartedProcMapList.cend(); ++it) {
        if (it->pTabWgt != pPage)
            continue;
        const int nAppId = it.key();
        const int nWid = it->wid;
        if (nMsgType > 0 && nAppId > 0) {
            VLOG(3, "nAppId:%d, nMsgType:%d", nAppId, nMsgType);
            if (nWid > 0)
                SendMessage(reinterpret_cast<HWND>(quintptr(nWid)), UINT(nMsgType), 0, 0);
        }
        return nAppId;
    }
    return -1;
}

void Velorn::upPageFlow(QWidget *pPage, int nKind, qint64 nSecs)
{
    QWidget *pTop = ui->tabWidget->window();
    const QString strContent = QStringLiteral("page=") + (pTop ? pTop->objectName() : QString()) + QLatin1Char('_')
        + (pPage ? pPage->objectName() : QString()) + QStringLiteral("&type=") + QString::number(nKind)
        + QStringLiteral("&st=") + QString::number(nSecs);
    CHttpClient::GetInstance()->HttpUpLoadDcLog(strContent, QStringLiteral("saas_pcclient_pagflow"));
}

void Velorn::OmCurTabBarChangedSlot(int index)
{
    VLOG(3, "index:%d", index);
    // A tab before the one in front went: the strip renumbered its tabs, and
    // the same page is in front (removeTabAt has moved the kept indexes).
    if (index == m_nCurTabIndex)
        return;
    if (m_pTipMsg && index != 0)
        m_pTipMsg->close();

    const int nHideId = getCurTabIdxMapAppIdAndSendMsg(WM_SUBAPP_HIDE);
    VLOG(3, "hide nAppId:%d", nHideId);
    if (CNewVersionWnd *pVerWnd = m_mapAppIdNewVerWnd.value(nHideId)) {
        if (pVerWnd->isVisible() && pVerWnd->getAppId() == nHideId)
            pVerWnd->hide();
    }
    // Only the front tab shows its button: a close button, or on the
    // workbench tab its refresh button.
    QTabBar *pBar = ui->tabWidget->tabBar();
    if (QWidget *pBtn = pBar->tabButton(m_nCurTabIndex, QTabBar::RightSide))
        pBtn->hide();
    if (QWidget *pBtn = pBar->tabButton(index, QTabBar::RightSide))
        pBtn->show();
    m_nCurTabIndex = index;
    // A module's page that came to the front told its module before it was
    // shown (modulePageComesToFront).
    const bool bToldShown = m_pPageShownToModule && m_pPageShownToModule == ui->tabWidget->widget(index);
    m_pPageShownToModule = nullptr;
    const int nShowId = getCurTabIdxMapAppIdAndSendMsg(bToldShown ? 0 : int(WM_SUBAPP_SHOW));
    VLOG(3, "show nAppId:%d", nShowId);
    if (CNewVersionWnd *pVerWnd = m_mapAppIdNewVerWnd.value(nShowId)) {
        if (pVerWnd->getAppId() == nShowId)
            pVerWnd->show();
    }
    getCurTabIdxMapAppIdAndSendMsg(WM_VELORN_MOVEEVENT);

    const qint64 nNow = QDateTime::currentSecsSinceEpoch();
    upPageFlow(ui->tabWidget->widget(index), 1, nNow);
    VLOG(3, "index:%d upDc:%s", index,
         ui->tabWidget->widget(index) ? ui->tabWidget->widget(index)->objectName().toUtf8().constData() : "");
    if (m_nPreTabIndex != -1 && m_nPreTabIndex != index && isShownTab(m_nPreTabIndex)
        && ui->tabWidget->widget(m_nPreTabIndex)) {
        upPageFlow(ui->tabWidget->widget(m_nPreTabIndex), 2, nNow);
        VLOG(3, "m_nPreTabIndex:%d upDc:%s", m_nPreTabIndex,
             ui->tabWidget->widget(m_nPreTabIndex)->objectName().toUtf8().constData());
    }
    m_nPreTabIndex = index;
}

void Velorn::OnTabCloseRequestedSlot(int index)
{
    VLOG(3, "strSdObjNm:%s", sender() ? sender()->objectName().toUtf8().constData() : "");
    VLOG(3, "Tab Closed Index:%d", index);
    if (index == 0) {
        UpDateAppList(1);
        return;
    }
    QWidget *pPage = ui->tabWidget->widget(index);
    if (!pPage)
        return;
    const QVariant data = ui->tabWidget->tabBar()->tabData(index);
    const int nAppId = data.toInt();
    const QString strKey = data.toString();
    if (!strKey.isEmpty() && m_mapWebPage.contains(strKey)) {
        VLOG(3, "web key:%s", strKey.toUtf8().constData());
        const processInfo info = m_mapWebPage.take(strKey);
        moduleCloser()->close(info.wid, info.pProcess);
        removeTabAt(ui->tabWidget->indexOf(pPage));
        pPage->deleteLater();
        // Its tile opens it again from now on.
        const int nWebAppId = webTabAppId(strKey);
        if (nWebAppId > 0 && !webPageOfApp(nWebAppId))
            if (CAppItemWnd *pTile = findAppItem(nWebAppId))
                pTile->SetOpened(false);
        return;
    }
    if (nAppId == 0) {
        removeTabAt(index);
        pPage->deleteLater();
        return;
    }
    const qint64 nNow = QDateTime::currentSecsSinceEpoch();
    closeModuleTab(pPage, -1, nNow);
    VLOG(3, "removeTab Index");
    giveBackModuleWindows(pPage);
    pPage->deleteLater();
    if (nAppId > 0)
        clsOneTabBefInstall(nAppId, -1);
    if (nAppId == kMonitorAppId && m_tMonitorAppInfo.appId == kMonitorAppId) {
        // The next one starts once the one closed has saved what it keeps
        // and has gone: never two side by side.
        moduleCloser()->whenDone(this, [this]() {
            if (!m_bSessionEnding && !m_bCorpSwitching)
                PreLoadModuleFunc(m_tMonitorAppInfo);
        });
    }
}

void Velorn::clsOneTabBefInstall(int nAppId, int nReserv)
{
    Q_UNUSED(nReserv)
    if (CNewVersionWnd *pVerWnd = m_mapAppIdNewVerWnd.value(nAppId)) {
        if (pVerWnd->isVisible() && pVerWnd->getAppId() == nAppId) {
            pVerWnd->close();
            pVerWnd->deleteLater();
            m_mapAppIdNewVerWnd[nAppId] = nullptr;
        }
    }
    if (!m_pStartedProcMapList.contains(nAppId))
        return;
    const processInfo info = m_pStartedProcMapList.take(nAppId);
    // The module's window is its own: it does not go with our page.
    giveBackModuleWindows(info.pTabWgt);
    giveBackModuleWindows(info.pReadyPage);
    if (info.pTabWgt) {
        // Its tab, if still there, goes first: a page deleted in the strip
        // takes its tab along the tab widget's own way.
        removeTabAt(ui->tabWidget->indexOf(info.pTabWgt));
        info.pTabWgt->hide();
        info.pTabWgt->deleteLater();
    }
    if (info.pReadyPage)
        info.pReadyPage->deleteLater();
    moduleCloser()->close(info.wid, info.pProcess);
    VLOG(3, "after delete");
    if (CAppItemWnd *pTile = findAppItem(nAppId))
        pTile->SetOpened(false);
}

bool Velorn::IsProcessRunning(QString strImageName)
{
    // The name comes from the server: only a plain image name is looked up.
    if (!Win32IsSafeImageName(strImageName))
        return false;
    QProcess tasklist;
    tasklist.start(Win32SystemProgram(QStringLiteral("tasklist")),
                   {QStringLiteral("-NH"), QStringLiteral("-FI"), QStringLiteral("imagename eq %1").arg(strImageName)});
    tasklist.waitForFinished(kToolWaitMs);
    const QString strOut = QString::fromLocal8Bit(tasklist.readAllStandardOutput());
    if (tasklist.state() != QProcess::NotRunning) {
        tasklist.kill();
        tasklist.waitForFinished(1000);
    }
    return strOut.contains(strImageName);
}

void Velorn::CloseAllOpenProcess(int nIfSaveMain)
{
    saveAllDwnSucToFle(nIfSaveMain);
    // Nothing is pre-started once everything is closed.
    dropWaitingPreLoad();
    const QMap<int, processInfo> started = m_pStartedProcMapList;
    m_pStartedProcMapList.clear();
    for (auto it = started.cbegin(); it != started.cend(); ++it) {
        giveBackModuleWindows(it->pTabWgt);
        giveBackModuleWindows(it->pReadyPage);
        if (it->pTabWgt)
            it->pTabWgt->deleteLater();
        if (it->pReadyPage)
            it->pReadyPage->deleteLater();
        moduleCloser()->close(it->wid, it->pProcess);
    }
    const QMap<QString, processInfo> webPages = m_mapWebPage;
    m_mapWebPage.clear();
    for (auto it = webPages.cbegin(); it != webPages.cend(); ++it) {
        if (it->pTabWgt)
            it->pTabWgt->deleteLater();
        moduleCloser()->close(it->wid, it->pProcess);
    }
    for (CAppItemWnd *pTile : m_listAppItemWnd) {
        if (pTile)
            pTile->SetOpened(false);
    }
    endLeftoverPrograms();
}

CModuleCloser *Velorn::moduleCloser()
{
    if (!m_pModuleCloser)
        m_pModuleCloser = new CModuleCloser(this);
    return m_pModuleCloser;
}

void Velorn::endLeftoverPrograms()
{
    // Programs started on their own (the live-stream helper), wherever they
    // lie; then the workbench's programs of this installation that outlived
    // their process object: ended by process id, found by exact image name
    // among the user's own processes.
    moduleCloser()->end(takeStartedHelpers());
    QStringList lstNames;
    for (CAppItemWnd *pTile : m_listAppItemWnd) {
        if (pTile && !pTile->GetAppInfo().mainProcessName.isEmpty())
            lstNames.append(pTile->GetAppInfo().mainProcessName);
    }
    moduleCloser()->endInstalled(lstNames);
}

void Velorn::rememberStartedHelper(qint64 nPid)
{
    const quint64 nStart = nPid > 0 ? ProcessTable::startTime(nPid) : 0;
    if (nStart == 0)
        return;
    // Helpers that ended meanwhile are forgotten.
    for (int i = m_lstStartedHelpers.size() - 1; i >= 0; --i) {
        if (ProcessTable::startTime(m_lstStartedHelpers.at(i).first) != m_lstStartedHelpers.at(i).second)
            m_lstStartedHelpers.removeAt(i);
    }
    m_lstStartedHelpers.append(qMakePair(nPid, nStart));
}

std::vector<OwnProcess> Velorn::takeStartedHelpers()
{
    std::vector<OwnProcess> lstHeld;
    for (const auto &helper : qAsConst(m_lstStartedHelpers)) {
        OwnProcess process = OwnProcess::hold(helper.first, helper.second);
        if (process.isHeld())
            lstHeld.push_back(std::move(process));
    }
    m_lstStartedHelpers.clear();
    return lstHeld;
}

void Velorn::removeTabOfApp(int nAppId, int nFront)
{
    for (int i = 1; i < ui->tabWidget->count(); ++i) {
        const int nData = ui->tabWidget->tabBar()->tabData(i).toInt();
        if (nData > 0 && nData == nAppId) {
            removeTabAt(i, nFront);
            return;
        }
    }
}

bool Velorn::isShownTab(int nIndex)
{
    return nIndex >= 0 && nIndex < ui->tabWidget->count() && ui->tabWidget->isTabVisible(nIndex);
}

int Velorn::shownTabCount()
{
    int n = 0;
    for (int i = 0; i < ui->tabWidget->count(); ++i)
        if (isShownTab(i))
            ++n;
    return n;
}

void Velorn::removeTabAt(int nIndex, int nFront)
{
    QTabWidget *pTabs = ui->tabWidget;
    if (nIndex <= 0 || nIndex >= pTabs->count())
        return;
    // The tab in front hands the front on before it goes. Left to the tab
    // widget, its page stack would show the page after it first (the strip
    // picks a tab the user sees only afterwards): the page made ready for a
    // pre-started module waits there, its tab hidden, and would be shown
    // and hidden again, the module's window mapped and unmapped with it.
    // The front goes where the strip would send it: the nearest tab the user
    // sees to the right, else to the left.
    if (nIndex == pTabs->currentIndex()) {
        if (nFront < 0 || nFront == nIndex || !isShownTab(nFront)) {
            nFront = 0;
            for (int i = nIndex + 1; i < pTabs->count() && nFront == 0; ++i)
                if (isShownTab(i) && pTabs->isTabEnabled(i))
                    nFront = i;
            for (int i = nIndex - 1; i > 0 && nFront == 0; --i)
                if (isShownTab(i) && pTabs->isTabEnabled(i))
                    nFront = i;
        }
        pTabs->setCurrentIndex(nFront);
    }
    // The tabs after it move one place to the left: the kept indexes follow
    // their pages.
    if (m_nCurTabIndex > nIndex)
        --m_nCurTabIndex;
    if (m_nPreTabIndex == nIndex)
        m_nPreTabIndex = -1;
    else if (m_nPreTabIndex > nIndex)
        --m_nPreTabIndex;
    pTabs->removeTab(nIndex);
}

void Velorn::closeModuleTab(QWidget *pPage, int nFront, qint64 nSecs)
{
    const int nIndex = pPage ? ui->tabWidget->indexOf(pPage) : -1;
    if (nIndex <= 0)
        return;
    // A page in front leaves it as the front is handed on, which records it;
    // any other is recorded as it closes.
    const bool bFront = nIndex == ui->tabWidget->currentIndex();
    removeTabAt(nIndex, nFront);
    if (!bFront)
        upPageFlow(pPage, 2, nSecs);
}

void Velorn::slot_subAppLogOverdue(int nAppId, int nReserv)
{
    Q_UNUSED(nReserv)
    // The workbench comes to the front at the end: straight from this tab.
    removeTabOfApp(nAppId, 0);
    VLOG(3, "1035 clsOneTabBefInstall");
    clsOneTabBefInstall(nAppId, -1);
    ui->tabWidget->setCurrentIndex(0);
}

void Velorn::onTabBarClicked(int index)
{
    VLOG(3, "tabBarClicked index:%d", index);
    const QVariant data = ui->tabWidget->tabBar()->tabData(index);
    const int nAppId = data.toInt();
    const QString strKey = data.toString();
    if (!strKey.isEmpty() && m_mapWebPage.contains(strKey)) {
        VLOG(3, "web tab clicked：%s", strKey.toUtf8().constData());
    } else if (nAppId == kMonitorAppId) {
        VLOG(3, "monitor clicked");
    } else {
        return;
    }
    VLOG(3, "bNeedGetMonit true");
    CHttpClient *pClient = CHttpClient::GetInstance();
    if (pClient->IsRequestPending(QStringLiteral("GetMonitorPermittion"))) {
        VLOG(3, "CheckTmIdOpend GetMonitorPermittion return");
        return;
    }
    if (CGlobalParam::g_mapMonitorPermittion.isEmpty() && m_pStartedProcMapList.contains(kMonitorAppId)) {
        // The monitoring rights were withdrawn while the module runs.
        VLOG(3, "ExitToLoginWnd");
        const int nApps = realAppCount();
        if (nApps == 1)
            ExitToLoginWnd(tr("操作无权限，5秒后系统退出，回到登录界面"), kMonitorAppId);
        else if (nApps > 1)
            ExitToLoginWnd(tr("操作无权限，5秒后应用退出，回到工作台"), kMonitorAppId);
        return;
    }
    pClient->HttpGetMonitorPermittion();
}
