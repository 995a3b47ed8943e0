// Changing the enterprise: the switcher under the title bar's enterprise name,
// closing everything of the enterprise left, and the new enterprise's session
// and workbench once the server answered.
#include "Velorn.h"

#include "CAppItemWnd.h"
#include "CCorpSwitchOutcome.h"
#include "CCorpWnd.h"
#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "CJsonParse.h"
#include "CModuleCloser.h"
#include "CTavoApi.h"
#include "VelornLog.h"

#include <QCursor>
#include <QDateTime>
#include <QMovie>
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
    // The cloud is asked to switch only once everything of the enterprise
    // left has been told to close and has ended: a module still running
    // would go on with the tokens the switch ends.
    m_pCorpWnd->SetSwitchRequestHold([this](std::function<void()> fnSend) {
        const int nSeq = ++m_nSwitchSeq;
        moduleCloser()->whenDone(this, [this, nSeq, fnSend]() {
            if (m_bSessionEnding) {
                // A log-out or an expired login came meanwhile: the cloud is
                // not asked to move a session that ends.
                VLOG(3, "the session ends: the switch held is not sent");
                return;
            }
            if (nSeq == m_nSwitchSeq) {
                VLOG(3, "what the enterprise left had open has ended: the switch is sent");
                if (m_pSwitchOutcome)
                    m_pSwitchOutcome->sent();
                fnSend();
            } else {
                VLOG(3, "a later switch takes the place of this one");
            }
        });
    });
    connect(m_pCorpWnd, &CCorpWnd::CurCorpNameChanged, this, &Velorn::SetCorpName);
    connect(CHttpClient::GetInstance(), &CHttpClient::ChangedCorpSig, this, &Velorn::ChangedCorpSlot,
            Qt::UniqueConnection);
    m_pSwitchOutcome = new CCorpSwitchOutcome(this);
    connect(m_pSwitchOutcome, &CCorpSwitchOutcome::sigSettled, this, &Velorn::settleCorpSwitch);
    connect(m_pSwitchOutcome, &CCorpSwitchOutcome::sigUnanswered, this, &Velorn::corpSwitchUnanswered);
    // Ended from the event loop, not from inside the refresh's answer.
    connect(m_pSwitchOutcome, &CCorpSwitchOutcome::sigRefused, this, &Velorn::slot_refreshRefused,
            Qt::QueuedConnection);
}

void Velorn::SwitchCorp(QString strCorpName)
{
    if (m_pCorpWnd)
        m_pCorpWnd->SwitchCorp(strCorpName);
}

void Velorn::CorpChangedSlot(QString strCorpName)
{
    VLOG(3, "enterprise switch confirmed");
    // A switch chosen while an earlier one is unresolved leaves from the
    // enterprise last confirmed, not from the name the title shows.
    const bool bEarlierUnresolved = m_bCorpSwitching;
    m_bCorpSwitching = true;
    m_bCorpSwitchUnanswered = false;
    m_bReloadAfterSwitch = false;
    if (m_pCorpWnd) {
        QString strCorpId;
        m_pCorpWnd->GetCurCorpId(m_nSwitchToCompanyId, strCorpId);
    }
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
        if (it->pTabWgt)
            it->pTabWgt->deleteLater();
        moduleCloser()->close(it->wid, it->pProcess);
    }

    // The title shows the name elided: the full name is its tool tip then.
    const QString strShown = ui->corpNameLabel->toolTip().isEmpty() ? ui->corpNameLabel->text()
                                                                    : ui->corpNameLabel->toolTip();
    if (!bEarlierUnresolved)
        m_strPreCorpName = strShown;
    SetCorpName(strCorpName);

    emptyWorkbenchForSwitch();
    showLoadingPage();
}

void Velorn::emptyWorkbenchForSwitch()
{
    // Programs of the enterprise left that run on their own (the live-stream
    // helper) end with it.
    endLeftoverPrograms();
    clearAppList();
}

void Velorn::ChangedCorpSlot(QByteArray result)
{
    const int nFromCompanyId = CGlobalParam::g_TokenInfo.nCompanyId;
    const bool bOk = CJsonParse::ParseTokenInfo(result, CGlobalParam::g_TokenInfo);
    if (!bOk && !CCorpSwitchOutcome::IsRefusal(result) && m_pSwitchOutcome) {
        // No definite answer (a time-out, a dropped connection): the cloud may
        // have switched after all. The switch stays under way, alarms held,
        // until the cloud's side is known.
        VLOG(3, "enterprise switch without a definite answer, reply size:%d", int(result.size()));
        m_pSwitchOutcome->watch(nFromCompanyId, m_nSwitchToCompanyId);
        return;
    }
    // A definite answer: nothing is left to find out, of this switch or of
    // an older one.
    if (m_pSwitchOutcome)
        m_pSwitchOutcome->stop();
    settleCorpSwitch(bOk);
}

void Velorn::settleCorpSwitch(bool bSwitched)
{
    m_bCorpSwitching = false;
    m_bCorpSwitchUnanswered = false;
    const bool bReload = m_bReloadAfterSwitch;
    m_bReloadAfterSwitch = false;
    if (bSwitched)
        corpSwitched();
    else
        corpSwitchFailed();
    releaseHeldAlarms();
    if (!bSwitched && bReload)
        UpDateAppList(0);
}

void Velorn::corpSwitchUnanswered()
{
    if (!m_bCorpSwitching || m_bSessionEnding)
        return;
    VLOG(3, "enterprise switch unanswered: the enterprise of the session's tokens is shown meanwhile");
    m_bCorpSwitchUnanswered = true;
    m_bReloadAfterSwitch = false;
    corpSwitchFailed();
    releaseHeldAlarms();
}

QString Velorn::sessionCorpName() const
{
    const QString strName =
        m_pCorpWnd ? m_pCorpWnd->GetCorpMap().value(CGlobalParam::g_TokenInfo.nCompanyId).businessEntity : QString();
    return strName.isEmpty() ? m_strPreCorpName : strName;
}

void Velorn::corpSwitched()
{
    CHttpClient *pClient = CHttpClient::GetInstance();
    VLOG(3, "enterprise switched, companyId:%d", CGlobalParam::g_TokenInfo.nCompanyId);
    // The enterprise the session is on, whichever answer told it.
    if (m_pCorpWnd) {
        const QString strName = m_pCorpWnd->GetCorpMap().value(CGlobalParam::g_TokenInfo.nCompanyId).businessEntity;
        if (!strName.isEmpty()) {
            SetCorpName(strName);
            m_pCorpWnd->SetCurCorp(strName);
        }
    }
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
}

void Velorn::corpSwitchFailed()
{
    VLOG(3, "enterprise switch failed");
    // The enterprise the session's tokens belong to: after a second switch
    // chosen while the first was unresolved, the title names the first's
    // target, which the session is not on.
    const QString strName = sessionCorpName();
    if (!strName.isEmpty()) {
        SetCorpName(strName);
        if (m_pCorpWnd)
            m_pCorpWnd->SetCurCorp(strName);
    }
    ui->verticalLayout_7->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (m_pLoadingMovie)
        m_pLoadingMovie->stop();
    ui->tabWidget->setCurrentIndex(0);
    clearAppList();
    ui->resTabWgt->setCurrentIndex(1);
}
