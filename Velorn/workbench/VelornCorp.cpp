// Changing the enterprise: the switcher under the title bar's enterprise name,
// closing everything of the enterprise left, and the new enterprise's session
// and workbench once the server answered.
#include "Velorn.h"

#include "CAppItemWnd.h"
#include "CCorpWnd.h"
#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "CJsonParse.h"
#include "CTavoApi.h"
#include "ModuleMessages.h"
#include "VelornLog.h"

#include <QCursor>
#include <QDateTime>
#include <QMovie>
#include <QProcess>
#include <QPushButton>
#include <QTabBar>

namespace {
const int kMonitorAppId = 1;
}

void Velorn::InitCorpWnd()
{
    m_pCorpWnd = new CCorpWnd(CGlobalParam::g_UserInfo.strBusinessEntity, ui->widget);
    m_pCorpWnd->hide();
    connect(m_pCorpWnd, &CCorpWnd::ExpiredSig, this, [this]() {
        VLOG(3, "m_pCorpWnd ExitToLoginWnd");
        ExitToLoginWnd(QString(), kMonitorAppId);
    });
    connect(ui->corpBtn, &QPushButton::clicked, m_pCorpWnd, [this]() {
        const QPoint pt = mapToGlobal(ui->corpNameLabel->mapTo(this, QPoint(0, 0)));
        m_pCorpWnd->move(pt.x(), pt.y() + ui->corpNameLabel->height());
        m_pCorpWnd->show();
        m_pCorpWnd->raise();
    });
    connect(this, &Velorn::sigMousePress, m_pCorpWnd, [this]() {
        // A press inside the pop-up is a choice (or its scroll bar), not a
        // click elsewhere.
        if (isVisible() && m_pCorpWnd->isVisible() && !m_pCorpWnd->frameGeometry().contains(QCursor::pos()))
            m_pCorpWnd->close();
    });
    connect(m_pCorpWnd, &CCorpWnd::CorpChangedSIG, this, &Velorn::CorpChangedSlot);
    connect(m_pCorpWnd, &CCorpWnd::CurCorpNameChanged, this, &Velorn::SetCorpName);
    connect(CHttpClient::GetInstance(), &CHttpClient::ChangedCorpSig, this, &Velorn::ChangedCorpSlot,
            Qt::UniqueConnection);
}

void Velorn::SwitchCorp(QString strCorpName)
{
    if (m_pCorpWnd)
        m_pCorpWnd->SwitchCorp(strCorpName);
}

void Velorn::CorpChangedSlot(QString strCorpName)
{
    VLOG(3, "enterprise switch confirmed");
    m_bCorpSwitching = true;
    // The new enterprise's list pre-starts its own monitoring module.
    dropWaitingPreLoad();
    // The list of the enterprise left must not fill the workbench any more.
    disconnect(CHttpClient::GetInstance(), &CHttpClient::GetAppListSig, this, &Velorn::OnGetAppListSlot);
    upPageFlow(ui->tabWidget->currentWidget(), 2, QDateTime::currentSecsSinceEpoch());
    // The workbench comes to the front before the tabs go, none of them on
    // the way; the page left has its record already.
    if (ui->tabWidget->currentIndex() != 0) {
        m_nPreTabIndex = -1;
        ui->tabWidget->setCurrentIndex(0);
    }

    // Every tab but the workbench, then the hidden pre-started monitoring module.
    const int nTabs = ui->tabWidget->count();
    for (int i = 1; i < nTabs && ui->tabWidget->count() > 1; ++i) {
        const int nAppId = ui->tabWidget->tabBar()->tabData(1).toInt();
        removeTabAt(1);
        if (nAppId > 0)
            clsOneTabBefInstall(nAppId, -1);
    }
    clsOneTabBefInstall(kMonitorAppId, -1);

    const QMap<QString, processInfo> webPages = m_mapWebPage;
    m_mapWebPage.clear();
    for (auto it = webPages.cbegin(); it != webPages.cend(); ++it) {
        if (it->wid > 0)
            SendMessage(reinterpret_cast<HWND>(quintptr(it->wid)), WM_SUBAPP_CLOSE, 0, 0);
        if (it->pTabWgt)
            it->pTabWgt->deleteLater();
        if (it->pProcess) {
            it->pProcess->disconnect();
            it->pProcess->close();
            it->pProcess->deleteLater();
        }
    }

    // The title shows the name elided: the full name is its tool tip then.
    const QString strShown = ui->corpNameLabel->toolTip().isEmpty() ? ui->corpNameLabel->text()
                                                                    : ui->corpNameLabel->toolTip();
    m_strPreCorpName = strShown;
    SetCorpName(strCorpName);

    emptyWorkbenchForSwitch();
    showLoadingPage();
}

void Velorn::emptyWorkbenchForSwitch()
{
    // Programs of the enterprise left that run on their own (the live-stream
    // helper) end with it: those it started wherever they lie, then by name
    // the programs of this installation; always by process id.
    endStartedHelpers();
    for (CAppItemWnd *pTile : m_listAppItemWnd) {
        if (!pTile)
            continue;
        const QString strName = pTile->GetAppInfo().mainProcessName;
        if (!strName.isEmpty() && IsProcessRunning(strName))
            killInstalledProcesses(strName);
    }
    clearAppList();
}

void Velorn::ChangedCorpSlot(QByteArray result)
{
    const bool bOk = CJsonParse::ParseTokenInfo(result, CGlobalParam::g_TokenInfo);
    m_bCorpSwitching = false;
    CHttpClient *pClient = CHttpClient::GetInstance();
    if (bOk) {
        VLOG(3, "enterprise switched, companyId:%d", CGlobalParam::g_TokenInfo.nCompanyId);
        CGlobalParam::g_mapMonitorPermittion.clear();
        pClient->HttpGetMonitorPermittion();
        disconnect(pClient, &CHttpClient::GetAppListSig, this, &Velorn::OnGetAppListSlot);
        connect(pClient, &CHttpClient::GetAppListSig, this, &Velorn::OnGetAppListSlot);
        pClient->HttpGetAppList();
        CTavoApi::GetInstance()->Init(CGlobalParam::g_TokenInfo.strAppKey.toLocal8Bit().constData());
        CTavoApi::GetInstance()->SetAccessToken(CGlobalParam::g_TokenInfo.strAccessToken.toLocal8Bit().constData());
        // The push socket's address carries the session token: it opens again
        // with the new one.
        ConnectPushService();
        return;
    }
    VLOG(3, "enterprise switch failed, reply size:%d", int(result.size()));
    if (!m_strPreCorpName.isEmpty()) {
        SetCorpName(m_strPreCorpName);
        if (m_pCorpWnd)
            m_pCorpWnd->SetCurCorp(m_strPreCorpName);
    }
    ui->verticalLayout_7->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (m_pLoadingMovie)
        m_pLoadingMovie->stop();
    ui->tabWidget->setCurrentIndex(0);
    clearAppList();
    ui->resTabWgt->setCurrentIndex(1);
}
