// What the main window does with the push channel: alarms sound, show the
// pop-up and tell the monitoring module; a click on the pop-up opens the
// alarm there; log-out notices end the session.
#include "Velorn.h"

#include "CAlarmSoundThread.h"
#include "CAppItemWnd.h"
#include "CBigBannerWnd.h"
#include "CHttpClient.h"
#include "CCorpSwitchOutcome.h"
#include "CCorpWnd.h"
#include "CGlobalParam.h"
#include "CModalTipWnd.h"
#include "CPushedMsgWnd.h"
#include "CWebSocketLink.h"
#include "ModuleMessages.h"
#include "PushRecords.h"
#include "VelornLog.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QTabBar>
#include <QTimer>

#include <windows.h>

namespace {
const int kMonitorAppId = 1;
const int kAlarmSoundVolume = 50;
// The sound starts this much after the pop-up is shown, so the pop-up is
// painted first; the ear cannot tell.
const int kAlarmSoundDelayMs = 10;
// The sound is made ready this long after the push handling is set up:
// out of the start-up, and most likely while no alarm is being shown. A
// library loading on any thread holds up every thread that starts a thread
// meanwhile (the C library's lock for thread-local storage), and showing an
// alarm's picture starts some.
const int kAlarmSoundPrepareDelayMs = 2000;
// The pop-up is made ready this long after the push handling is set up: once
// the main window is on the screen, and before an alarm is likely.
const int kPushMsgWndPrepareDelayMs = 400;
// Alarms held while an enterprise switch is under way; a flood loses its oldest.
const int kMaxHeldAlarms = 200;
}

void Velorn::InitPushHandling()
{
    m_pTimeShowMsg = new QTimer(this);
    connect(m_pTimeShowMsg, &QTimer::timeout, this, &Velorn::slot_tmoutHideMsg);
    m_pSoundTimer = new QTimer(this);
    m_pSoundTimer->setSingleShot(true);
    m_pSoundTimer->setInterval(kAlarmSoundDelayMs);
    connect(m_pSoundTimer, &QTimer::timeout, this, [this]() {
        // Monitor may have switched the sound off meanwhile.
        if (m_bAlarmSoundOn)
            playAlarmSound();
    });
    ConnectPushService();
    // Made and painted hidden ahead of the first alarm, as a pre-started
    // module is: the first alarm then costs the window no more than a later one.
    QTimer::singleShot(kPushMsgWndPrepareDelayMs, this, &Velorn::preparePushMsgWnd);
    QTimer::singleShot(kAlarmSoundPrepareDelayMs, this, [this]() {
        // Switched off, it is loaded by the first alarm that sounds.
        if (m_bAlarmSoundOn && !m_pAlarmPlayer)
            alarmSound()->prepare();
    });
}

void Velorn::ConnectPushService()
{
    if (m_pWebSocketLink) {
        m_pWebSocketLink->StopWebSocket();
    } else {
        // A child of the window: its socket is closed before the process goes.
        m_pWebSocketLink = new CWebSocketLink(this);
        disconnect(m_pWebSocketLink, &CWebSocketLink::sigGetAlarmMsg, this, &Velorn::slot_getAlarmMsg);
        connect(m_pWebSocketLink, &CWebSocketLink::sigGetAlarmMsg, this, &Velorn::slot_getAlarmMsg);
        disconnect(m_pWebSocketLink, &CWebSocketLink::sigGetPushedMsg, this, &Velorn::slot_getPushedMsg);
        connect(m_pWebSocketLink, &CWebSocketLink::sigGetPushedMsg, this, &Velorn::slot_getPushedMsg);
        connect(m_pWebSocketLink, &CWebSocketLink::sigTokenRefused, this, &Velorn::slot_pushTokenRefused);
        connect(m_pWebSocketLink, &CWebSocketLink::sigRefusalUnread, this, &Velorn::slot_pushRefusalUnread);
        connect(CHttpClient::GetInstance(), &CHttpClient::sigUpdateToken, this, &Velorn::slot_pushTokenUpdated);
    }
    m_bPushAwaitsToken = false;
    m_pWebSocketLink->ConnectWebSocket();
}

void Velorn::StopPushService()
{
    if (m_pWebSocketLink)
        m_pWebSocketLink->StopWebSocket();
    if (m_pPushRefreshTimer)
        m_pPushRefreshTimer->stop();
    // Nothing of the session goes on after its end: no alarm held during an
    // enterprise switch, no finding out which enterprise the cloud has.
    m_lstHeldAlarms.clear();
    if (m_pSwitchOutcome)
        m_pSwitchOutcome->stop();
    if (m_pTimeShowMsg)
        m_pTimeShowMsg->stop();
    if (m_pPushMsgWnd)
        m_pPushMsgWnd->HideMsgSlot();
}

void Velorn::slot_pushTokenRefused()
{
    // As a request's 401: the token is refreshed, and a refused refresh ends
    // the session (slot_refreshRefused). The refresh's answer opens the
    // socket again with the new token.
    if (m_bSessionEnding)
        return;
    m_bPushAwaitsToken = true;
    CHttpClient *pClient = CHttpClient::GetInstance();
    if (pClient->RefreshRefusedToken() == CHttpClient::RefusedToken::Refreshing) {
        VLOG(3, "push socket refused the session token: refresh");
        return;
    }
    // A refresh went out a moment ago. The guard keeps refreshes apart, not
    // the socket's attempts: the current token is tried again at once.
    const QString strToken = CGlobalParam::g_TokenInfo.strToken;
    if (m_strPushRetriedToken != strToken) {
        m_strPushRetriedToken = strToken;
        VLOG(3, "push socket refused right after a refresh: tried again at once");
        QTimer::singleShot(0, this, [this]() {
            if (!m_bSessionEnding && m_pWebSocketLink && m_pWebSocketLink->linkState() == CWebSocketLink::Waiting)
                m_pWebSocketLink->ConnectWebSocket();
        });
        return;
    }
    // Refused again: the token is renewed as soon as the guard lets a refresh go.
    if (!m_pPushRefreshTimer) {
        m_pPushRefreshTimer = new QTimer(this);
        m_pPushRefreshTimer->setSingleShot(true);
        connect(m_pPushRefreshTimer, &QTimer::timeout, this, &Velorn::slot_pushTokenRefused);
    }
    const int nWait = pClient->msecsToRefreshAllowed();
    VLOG(3, "push socket refused again: refresh in %d ms", nWait);
    m_pPushRefreshTimer->start(nWait);
}

void Velorn::slot_pushRefusalUnread()
{
    // The socket could not say whether the token was refused: a request whose
    // 401 is handled asks the cloud (a refused token is refreshed, a session
    // taken over ends), and a refresh opens the socket again at once.
    if (m_bSessionEnding)
        return;
    m_bPushAwaitsToken = true;
    VLOG(3, "push socket failed without a readable answer: the token is checked");
    CHttpClient::GetInstance()->HttpGetCorpList(1, 20);
}

void Velorn::slot_pushTokenUpdated(int nErr)
{
    if (nErr != 0 || !m_bPushAwaitsToken || m_bSessionEnding || !m_pWebSocketLink)
        return;
    m_bPushAwaitsToken = false;
    if (m_pPushRefreshTimer)
        m_pPushRefreshTimer->stop();
    if (m_pWebSocketLink->linkState() == CWebSocketLink::Waiting) {
        VLOG(3, "push socket opened again with the refreshed token");
        m_pWebSocketLink->ConnectWebSocket();
    }
}

void Velorn::makePushMsgWnd()
{
    if (m_pPushMsgWnd)
        return;
    m_pPushMsgWnd = new CPushedMsgWnd(nullptr);
    m_pPushMsgWnd->setWindowOpacity(0);
    connect(m_pPushMsgWnd, &CPushedMsgWnd::sigMsgPressed, this, &Velorn::slot_PushedMsgPressed);
    connect(m_pPushMsgWnd, &CPushedMsgWnd::sigSetMsgTm, this, &Velorn::slot_msgTmSet);
}

void Velorn::preparePushMsgWnd()
{
    if (m_bSessionEnding)
        return;
    // A step at a time, each an event of its own: the window answers in between.
    bool bMore = true;
    if (!m_pPushMsgWnd)
        makePushMsgWnd();
    else
        bMore = m_pPushMsgWnd->PrepareStep();
    if (bMore)
        QTimer::singleShot(0, this, &Velorn::preparePushMsgWnd);
    else
        VLOG(3, "alarm pop-up ready");
}

CAlarmSoundThread *Velorn::alarmSound()
{
    // The player, and Qt Multimedia with it, is loaded on the sound's own
    // thread: the window goes on meanwhile.
    if (!m_pAlarmPlayer) {
        m_pAlarmPlayer = new CAlarmSoundThread(m_strAppDir, this);
        m_pAlarmPlayer->setMedia(m_strAppDir + QStringLiteral("/AlarmSounds/alarm.wav"));
        m_pAlarmPlayer->setVolume(kAlarmSoundVolume);
    }
    return static_cast<CAlarmSoundThread *>(m_pAlarmPlayer);
}

void Velorn::playAlarmSound()
{
    alarmSound()->playFromStart();
}

void Velorn::slot_getAlarmMsg(QVariant strSult)
{
    VLOG(3, "m_nMainForceUp:%d", m_nMainForceUp);
    if (m_nMainForceUp == 1)
        return;
    if (strSult.userType() != qMetaTypeId<AlarmInfo>()) {
        VLOG(3, "strSult cannnot conver to AlarmInfo");
        return;
    }
    const AlarmInfo alarm = strSult.value<AlarmInfo>();
    if (m_bCorpSwitching && m_bCorpSwitchUnanswered
        && alarm.companyId != CGlobalParam::g_TokenInfo.nCompanyId) {
        // The switch is told as failed: the title names the enterprise of
        // the session's tokens, and only its alarms are shown under it.
        VLOG(3, "msgId:%d of companyId:%d while the switch is unanswered: dropped", alarm.id, alarm.companyId);
        return;
    }
    if (m_bCorpSwitching && !m_bCorpSwitchUnanswered) {
        // Which enterprise the cloud has the session on is not known yet: no
        // alarm is shown under a name until it is (releaseHeldAlarms).
        if (m_lstHeldAlarms.size() >= kMaxHeldAlarms)
            m_lstHeldAlarms.removeFirst();
        m_lstHeldAlarms.append(alarm);
        VLOG(3, "msgId:%d held while the enterprise switch is under way", alarm.id);
        return;
    }

    // Made ahead (preparePushMsgWnd) unless the alarm came first.
    makePushMsgWnd();

    if (QScreen *pScreen = QGuiApplication::primaryScreen()) {
        const QPoint corner = pScreen->availableGeometry().bottomRight();
        m_pPushMsgWnd->move(corner.x() - m_pPushMsgWnd->width(), corner.y() - m_pPushMsgWnd->height());
    }
    m_pPushMsgWnd->SetMsgInfo(alarm);
    m_pPushMsgWnd->setWindowOpacity(1);
    // Shown again for each alarm after a fade, without taking the focus; a
    // window just shown is on top already.
    if (!m_pPushMsgWnd->isVisible())
        m_pPushMsgWnd->show();
    else
        m_pPushMsgWnd->raise();
    VLOG(3, "m_pPushMsgWnd setWindowOpacity(1)");

    // The sound follows once the pop-up is on screen, and the alarms of a
    // burst restart it once rather than each.
    if (m_bAlarmSoundOn && m_pSoundTimer && !m_pSoundTimer->isActive())
        m_pSoundTimer->start();

    if (m_pTimeShowMsg) {
        if (m_pTimeShowMsg->isActive())
            m_pTimeShowMsg->stop();
        m_pTimeShowMsg->start(m_nPushMsgShowMs);
        VLOG(3, "m_pTimeShowMsg start");
    }

    const int nWid = m_pStartedProcMapList.value(kMonitorAppId).wid;
    if (m_pStartedProcMapList.contains(kMonitorAppId) && nWid > 0) {
        VLOG(3, "WM_PROCESS_GETPUSHEDMSG");
        SendMessage(reinterpret_cast<HWND>(quintptr(nWid)), WM_PROCESS_GETPUSHEDMSG, 0, 0);
    }
}

void Velorn::releaseHeldAlarms()
{
    const QList<AlarmInfo> held = m_lstHeldAlarms;
    m_lstHeldAlarms.clear();
    for (const AlarmInfo &alarm : held) {
        // Those of the enterprise left were raised for a session the user left.
        if (alarm.companyId != CGlobalParam::g_TokenInfo.nCompanyId) {
            VLOG(3, "msgId:%d of companyId:%d held during the switch: dropped", alarm.id, alarm.companyId);
            continue;
        }
        slot_getAlarmMsg(QVariant::fromValue(alarm));
    }
}

void Velorn::slot_tmoutHideMsg()
{
    if (m_pTimeShowMsg && m_pTimeShowMsg->isActive())
        m_pTimeShowMsg->stop();
    if (m_pPushMsgWnd)
        m_pPushMsgWnd->HideMsgSlot();
}

void Velorn::slot_msgTmSet(int nSttOrStp)
{
    if (!m_pTimeShowMsg)
        return;
    if (nSttOrStp == 1) {
        if (m_pTimeShowMsg->isActive())
            m_pTimeShowMsg->stop();
    } else if (nSttOrStp == 2) {
        // Only an alarm on display fades: leaving a dismissed pop-up starts nothing.
        if (!m_pTimeShowMsg->isActive() && m_pPushMsgWnd && m_pPushMsgWnd->showingAlarm())
            m_pTimeShowMsg->start(m_nPushMsgShowMs);
    }
}

void Velorn::slot_getPushedMsg(QVariant strSult)
{
    if (strSult.userType() != qMetaTypeId<PushedMsgInfo>())
        return;
    const PushedMsgInfo notice = strSult.value<PushedMsgInfo>();
    VLOG(3, "pushdeInfo.nMsgType:%d", notice.nMsgType);
    QString strText;
    switch (notice.nMsgType) {
    case 20001:
    case 20004:
        strText = notice.pushContent;
        // The notice's text comes from outside: its length only.
        VLOG(3, "WebSocket Get Message: text of %d characters", int(strText.size()));
        break;
    case 20002:
        strText = notice.pushTitle;
        VLOG(3, "WebSocket Get Message:Another User Login");
        break;
    default:
        return;
    }
    VLOG(3, "slot_anotherLogin strContent: text of %d characters", int(strText.size()));
    // Not from inside the socket's own signal: the forced log-out waits five
    // seconds with events running and closes this very socket.
    QTimer::singleShot(0, this, [this, strText]() { slot_anotherLogin(strText); });
}

void Velorn::bringToFront()
{
    showNormal();
    // A module's full screen hides both; the alarm brings them back.
    if (ui->titleFrame->isHidden() || ui->tabWidget->tabBar()->isHidden()) {
        ui->titleFrame->show();
        ui->tabWidget->tabBar()->show();
    }
    SetWindowPos(reinterpret_cast<HWND>(winId()), HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
}

void Velorn::slot_PushedMsgPressed(int id, int companyId)
{
    if (!m_pCorpWnd)
        return;
    const QMap<int, CorpInfo> corps = m_pCorpWnd->GetCorpMap();
    if (!corps.contains(companyId)) {
        VLOG(5, "NOT COUNT'S MESSAGE,CompanyId=%d,messageid=%d", companyId, id);
        return;
    }
    int nCurCompanyId = 0;
    QString strCurCorpId;
    m_pCorpWnd->GetCurCorpId(nCurCompanyId, strCurCorpId);
    const CorpInfo corp = corps.value(companyId);

    if (corp.companyId == nCurCompanyId) {
        if (!m_pStartedProcMapList.contains(kMonitorAppId))
            return;
        bringToFront();
        raiseMonitorTab();
        // Read again: opening the tab may have started the module.
        const int nWid = m_pStartedProcMapList.value(kMonitorAppId).wid;
        if (nWid > 0) {
            if (m_pBigBannerWnd && m_pBigBannerWnd->isVisible()) {
                m_pBigBannerWnd->slot_closeBtnClicked();
                m_pBigBannerWnd = nullptr;
            }
            VLOG(3, "WM_SUBAPP_OPEN_PUSHEDMSG");
            PostMessage(reinterpret_cast<HWND>(quintptr(nWid)), WM_SUBAPP_OPEN_PUSHEDMSG, WPARAM(id), 0);
        }
        return;
    }

    // The enterprise's name is the server's text, shown as it is in the markup around it.
    const QString strName =
        QFontMetrics(ui->usernamelabel->font()).elidedText(corp.businessEntity, Qt::ElideRight, 100).toHtmlEscaped();
    const QString strText = QStringLiteral("<html><head/><body><p>") + tr("是否切换到 ")
        + QStringLiteral("< span style = \"font-weight:600;\">") + strName + QStringLiteral("</span>")
        + tr("查看消息 ? ") + QStringLiteral("< / p>< / body>< / html>");
    CModalTipWnd *pTip =
        new CModalTipWnd(strText, 1, 0, QStringLiteral("changCorpWnd"), this, tr("切换企业"), tr("放弃"));
    if (pTip->exec() != QDialog::Accepted)
        return;
    bringToFront();
    m_nPushedMsgId = id;
    disconnect(this, &Velorn::sigMonitorStarted, this, &Velorn::slotMonitorStarted);
    connect(this, &Velorn::sigMonitorStarted, this, &Velorn::slotMonitorStarted);
    SwitchCorp(corp.businessEntity);
}
