// Monitor's side of the window-message protocol with Velorn: the native event
// filter, token updates both ways, relayed mouse presses and the watchdog.
#include "MainClient.h"

#include "Alarmdesk.h"
#include "CLivewall.h"
#include "CSitegear.h"
#include "CTapedeck.h"
#include "GrnHdGuid.h"
#include "HttpClient.h"
#include "MonitorLog.h"
#include "Win32Port.h"
#include "ui_MainClient.h"

#include <QTimer>
#include <QTimerEvent>

#include <limits>

#include <unistd.h>

namespace {

// Picks the native messages the filter examines at all: WM_COPYDATA plus the whole range
// WM_USER+1001 to WM_USER+1054, ends included. Any other message returns false from
// nativeEventFilter and reaches Qt untouched, so a protocol message outside this range never gets
// to HandleMessage.
bool IsProtocolMessage(UINT nMsg)
{
    return nMsg == WM_COPYDATA || (nMsg >= WM_USER + 1001 && nMsg <= WM_USER + 1054);
}

} // namespace

// Velorn's messages steer the session (tokens, closing, quitting): they are
// taken only from the Velorn that started this process (its window came on
// the command line), from this process and from the helper programs this
// window started.
bool MainClient::IsTrustedSender() const
{
    // A sender id of 0 and this process's own id are both accepted. Helper pids come from
    // m_setHelperPids, which OnToolBarLBtnClicked fills when it starts a helper.
    const qint64 nSender = GetMessageSenderProcessId();
    if (nSender == 0 || nSender == qint64(::getpid()))
        return true;
    if (m_setHelperPids.contains(nSender))
        return true;
    // While it is still our parent: once it has ended, another process may
    // get its pid, but never becomes our parent.
    return m_pVelornHwnd && m_nVelornPid > 0 && nSender == m_nVelornPid && qint64(::getppid()) == m_nVelornPid;
}

void MainClient::OnHelperWindowReport(HWND hWnd)
{
    // The report counts only when the sender is a helper this window started and
    // Win32IsReportedWindowOf confirms that window belongs to it. Otherwise it is logged and
    // dropped, and the wait in OnToolBarLBtnClicked goes on until its time runs out.
    const qint64 nSender = GetMessageSenderProcessId();
    if (!m_setHelperPids.contains(nSender) || !Win32IsReportedWindowOf(hWnd, nSender)) {
        MLOG(4, "window report from pid %lld ignored", nSender);
        return;
    }
    // Messages to it go to the helper, whatever the runtime folder says.
    Win32SetWindowProcess(hWnd, nSender);
    // Keyed by pid, so a second report before the waiting loop takes the first one replaces it.
    // The loop removes the entry with take(), so each report is used once.
    m_mapHelperWindows.insert(nSender, hWnd);
}

bool MainClient::nativeEventFilter(const QByteArray &eventType, void *message, long *result)
{
    Q_UNUSED(result);
    // Only these two event types carry a MSG; events of any other type pass on.
    if (eventType != "windows_generic_MSG" && eventType != "windows_dispatcher_MSG")
        return false;
    MSG *pMsg = static_cast<MSG *>(message);
    if (!pMsg || !IsProtocolMessage(pMsg->message))
        return false;
    if (!IsTrustedSender()) {
        MLOG(4, "message %u from pid %u refused", unsigned(pMsg->message),
             unsigned(GetMessageSenderProcessId()));
        // True tells Qt the message was handled, so a refused protocol message is swallowed rather
        // than delivered to any widget.
        return true;
    }
    // HandleMessage's result decides whether Qt still sees the message. True swallows it; false
    // (the default and the two full-screen cases) lets it through.
    return HandleMessage(pMsg);
}

bool MainClient::HandleMessage(MSG *pMsg)
{
    switch (pMsg->message) {
    case WM_COPYDATA:
        OnTokenCopyData(pMsg->wParam, pMsg->lParam);
        return true;
    case WM_SUBAPP_CLOSE:
        MLOG(3, "m_pAppType:%d", m_pAppType);
        // Only saves the modules' state and records the page flow; the window stays open.
        PrepareClose();
        return true;
    case WM_SUBAPP_REPORT_HWND:
        OnHelperWindowReport(reinterpret_cast<HWND>(pMsg->lParam));
        return true;
    case WM_VELORN_HIDE:
        SendToVelorn(WM_VELORN_HIDE, 0, 0);
        return true;
    case WM_SUBAPP_SETPARENT: {
        // lParam is used directly as the child's HWND. The child is reparented into ui->widget and
        // stretched from its top-left corner to the widget's size.
        HWND hChild = reinterpret_cast<HWND>(pMsg->lParam);
        SetParent(hChild, reinterpret_cast<HWND>(ui->widget->winId()));
        MoveWindow(hChild, 0, 0, ui->widget->width(), ui->widget->height(), TRUE);
        return true;
    }
    case WM_PROCESS_GETPUSHEDMSG:
        // The count may have been set from outside (2054) to any number.
        if (m_nUnReadMsgNum < std::numeric_limits<int>::max())
            m_nUnReadMsgNum += 1;
        SetUnReadMsgNum(m_nUnReadMsgNum);
        if (m_pModuleMsgClient)
            m_pModuleMsgClient->GetAlarmMsg();
        // No 2073 here: an alarm is no mouse press of the user's, and Velorn
        // closes its menus and lists on 2073 (its enterprise list would close
        // with every alarm).
        return true;
    case WM_QUIT_ALL_PROCESS:
        MLOG(3, "WM_QUIT_ALL_PROCESS slot_quitAllProc");
        // slot_quitAllProc only logs, so close() is what actually ends the window.
        slot_quitAllProc();
        close();
        return true;
    case WM_SUBAPP_ENABLE_BAR:
        // A nonzero lParam enables widget_2 and frame together; zero disables both.
        ui->widget_2->setEnabled(pMsg->lParam != 0);
        ui->frame->setEnabled(pMsg->lParam != 0);
        return true;
    case WM_SUBAPP_UNREADMSG_NUM:
        MLOG(3, "nNum:%d", int(pMsg->lParam));
        // Replaces any count built up by WM_PROCESS_GETPUSHEDMSG: lParam 7 shows 7 even if 12 had
        // been counted.
        m_nUnReadMsgNum = int(pMsg->lParam);
        SetUnReadMsgNum(m_nUnReadMsgNum);
        return true;
    case WM_SUBAPP_DISABLE_WND:
        // Nonzero wParam disables the whole window and hides the local-device load window. Zero
        // only re-enables the window; the load window is left as it is.
        if (pMsg->wParam != 0) {
            setEnabled(false);
            if (m_pModuleLocalDev)
                m_pModuleLocalDev->LoadWinHide();
        } else {
            setEnabled(true);
        }
        return true;
    case WM_FORCEUP_EXIT_PROCESS:
        // Only lParam 1 forces the exit; any other value is consumed and nothing happens.
        if (pMsg->lParam == 1) {
            MLOG(3, "WM_FORCEUP_EXIT_PROCESS all exit");
            slot_forceUpExit();
        }
        return true;
    case WM_ACESSTOKEN_LOSS_RELD:
        MLOG(3, "WM_ACESSTOKEN_LOSS_RELD");
        // Relayed asynchronously, the same way slotRefreshRefused reports it.
        PostToVelorn(WM_ACESSTOKEN_LOSS_RELD, 0, 0);
        return true;
    case WM_VELORN_MOVEEVENT:
        MLOG(2, "WM_VELORN_MOVEEVENT");
        // The signal goes out first, then each created module's WndMoveFunc runs; modules not yet
        // created are skipped.
        emit sigVelornMove();
        if (m_pModulePlayReal)
            m_pModulePlayReal->WndMoveFunc();
        if (m_PModulePlayBack)
            m_PModulePlayBack->WndMoveFunc();
        if (m_pModuleMsgClient)
            m_pModuleMsgClient->WndMoveFunc();
        if (m_pModuleLocalDev)
            m_pModuleLocalDev->WndMoveFunc();
        return true;
    case WM_SUBAPP_HIDE:
        // Here the signal comes before the front module hides; on minimize the module acts first
        // and the signal follows.
        emit sigChgTab(0);
        MLOG(3, "m_pAppType:%d", m_pAppType);
        FrontModuleHide();
        return true;
    case WM_SUBAPP_SHOW:
        emit sigChgTab(1);
        FrontModuleShow();
        // Velorn maps the page that holds this window once this is
        // answered, and the window then shows at once the picture drawn
        // last: what FrontModuleShow changed (the sound label) is drawn now,
        // not after the answer, which would show the old picture first.
        Win32ReadyForShowing(this);
        return true;
    case WM_SUBAPP_MINIMIZE:
        FrontModuleMinimize();
        emit sigChgTab(0);
        return true;
    case WM_SUBAPP_RESTORE:
        FrontModuleRestore();
        emit sigChgTab(1);
        return true;
    case WM_SUBAPP_ACTIVE:
        // Shows the window, records a type-1 page-flow entry for the live-view page and stores the
        // current tab index in m_nLastPageIdx.
        ShowInVelorn();
        SendPageFlow(1, "PlayRealTabWnd");
        m_nLastPageIdx = ui->tabWidget->currentIndex();
        if (m_pModulePlayReal)
            m_pModulePlayReal->showTurningTipWnd();
        // The first time Velorn shows the window, the novice guide comes
        // (unless it was acknowledged before), once the window has its place.
        if (!m_bGuideOffered) {
            m_bGuideOffered = true;
            // The flag is set first, so a repeated activation queues nothing more. The zero-delay
            // timer runs slot_firChgPssHide only after this message has been answered.
            QTimer::singleShot(0, this, &MainClient::slot_firChgPssHide);
        }
        return true;
    case WM_SUBAPP_OPEN_PUSHEDMSG:
        // Ignored entirely while the tool-bar frame is disabled, which OnToolBarLBtnClicked does
        // while a helper page loads. If the frame is hidden, it is shown and the live-view and
        // playback Esc handlers run first.
        if (ui->frame->isEnabled()) {
            if (ui->frame->isHidden()) {
                ui->frame->show();
                if (m_pModulePlayReal)
                    m_pModulePlayReal->OnEscBtnPressed();
                if (m_PModulePlayBack)
                    m_PModulePlayBack->slot_escKeyPressed();
            }
            // Set before AutoOpenMsgModule; it is also the PushedMsgId a helper receives in its
            // parameter text.
            m_nPushedMsgId = int(pMsg->wParam);
            AutoOpenMsgModule();
        }
        return true;
    case WM_TOPLEV_MOUSEPRESS:
        PostToVelorn(WM_TOPLEV_MOUSEPRESS, 0, 0);
        return true;
    case WM_SUBAPP_OPEN_SETTING:
        // Only wParam 2 opens the settings page. Every wParam still emits the full-screen signal,
        // and returning false lets Qt handle the message too.
        if (pMsg->wParam == 2)
            OpenSettingsByMsg(pMsg->lParam);
        emit sendFullSignalToRealClient();
        return false;
    case WM_SUBAPP_FULLWIN:
        emit sendFullSignalToRealClient();
        return false;
    case WM_SUBAPP_DEVLOAD_WND:
        // wParam 1 shows the load window and disables this window. Any other value hides the load
        // window and re-enables.
        if (pMsg->wParam == 1) {
            if (m_pModuleLocalDev)
                m_pModuleLocalDev->LoadWinShow();
            setEnabled(false);
        } else {
            if (m_pModuleLocalDev)
                m_pModuleLocalDev->LoadWinHide();
            setEnabled(true);
        }
        return true;
    default:
        return false;
    }
}

void MainClient::OnTokenCopyData(WPARAM wParam, LPARAM lParam)
{
    // Only the slot named by wParam gets a value. For example, wParam 1 carrying "abc" gives the
    // modules ("", "abc", "", ""); when nothing valid arrives, all four are empty.
    QString strTexts[4];
    MLOG(3, "WM_COPYDATA nWParam:%d", int(wParam));
    const COPYDATASTRUCT *pData = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
    // Only dwData 12 is a token update: other copies change no token and are
    // not handed on to the modules.
    if (pData && pData->dwData != kTokenCopyData) {
        MLOG(3, "WM_COPYDATA that is no token update ignored");
        return;
    }
    // wParam indexes both strTexts and the g_LoginRes fields, so values above 3 store nothing.
    // Text is decoded as local 8-bit using cbData as its length, so no terminator is needed. Empty
    // data leaves the stored token unchanged.
    if (wParam <= 3 && pData) {
        const QString strText = pData->lpData && pData->cbData
            ? QString::fromLocal8Bit(static_cast<const char *>(pData->lpData), int(pData->cbData))
            : QString();
        if (!strText.isEmpty()) {
            strTexts[wParam] = strText;
            static const char *const kKinds[4] = {"strToken", "strRefreshToken", "strAccessToken",
                                                  "strTrustAccessToken"};
            std::string *const pFields[4] = {&g_LoginRes.strToken, &g_LoginRes.strRefreshToken,
                                             &g_LoginRes.strAccessToken, &g_LoginRes.strTrustAccessToken};
            *pFields[wParam] = strText.toLocal8Bit().toStdString();
            // Only the token's length is logged, never its text.
            MLOG(3, "g_LoginRes.%s updated, length %d", kKinds[wParam],
                 int(pFields[wParam]->size()));
        }
    }
    // The modules are called even when nothing was stored, including when pData is null.
    if (m_pModulePlayReal) {
        MLOG(2, "m_pModulePlayReal->updateToken");
        m_pModulePlayReal->updateToken(strTexts[0], strTexts[1], strTexts[2], strTexts[3]);
    }
    if (m_PModulePlayBack) {
        MLOG(2, "m_PModulePlayBack->updateToken");
        m_PModulePlayBack->updateToken(strTexts[0], strTexts[1], strTexts[2], strTexts[3]);
    }
    if (m_pModuleMsgClient) {
        MLOG(2, "m_pModuleMsgClient->updateToken");
        m_pModuleMsgClient->updateToken(strTexts[0], strTexts[1], strTexts[2], strTexts[3]);
    }
    if (m_pModuleLocalDev) {
        MLOG(2, "m_pModuleLocalDev->updateToken");
        m_pModuleLocalDev->updateToken(strTexts[0], strTexts[1], strTexts[2], strTexts[3]);
    }
}

void MainClient::slotUpdateToken(QString strToken, QString strRefreshToken, QString strAccToken,
                                 QString strTrstAccToken)
{
    MLOG(3, "slotUpdateToken");
    // The token and refresh token must both be non-empty, or nothing is stored, forwarded or sent
    // back. The two access tokens may be empty.
    if (strToken.isEmpty() || strRefreshToken.isEmpty())
        return;
    g_LoginRes.strToken = strToken.toUtf8().toStdString();
    g_LoginRes.strRefreshToken = strRefreshToken.toUtf8().toStdString();
    g_LoginRes.strAccessToken = strAccToken.toUtf8().toStdString();
    g_LoginRes.strTrustAccessToken = strTrstAccToken.toUtf8().toStdString();

    if (m_pModulePlayReal)
        m_pModulePlayReal->updateToken(strToken, strRefreshToken, strAccToken, strTrstAccToken);
    if (m_PModulePlayBack)
        m_PModulePlayBack->updateToken(strToken, strRefreshToken, strAccToken, strTrstAccToken);
    if (m_pModuleMsgClient)
        m_pModuleMsgClient->updateToken(strToken, strRefreshToken, strAccToken, strTrstAccToken);
    if (m_pModuleLocalDev)
        m_pModuleLocalDev->updateToken(strToken, strRefreshToken, strAccToken, strTrstAccToken);

    // The modules are updated even without a Velorn window; only the relay back to Velorn stops
    // here.
    if (!m_pVelornHwnd) {
        MLOG(4, "m_pVelornHwnd is NULL");
        return;
    }
    const std::string *const pValues[4] = {&g_LoginRes.strToken, &g_LoginRes.strRefreshToken,
                                           &g_LoginRes.strAccessToken, &g_LoginRes.strTrustAccessToken};
    // One WM_COPYDATA per token, with wParam 0 to 3 in the order OnTokenCopyData reads them. The
    // COPYDATASTRUCT can live on the stack because SendMessage returns only after Velorn has
    // handled it. cbData excludes the terminator, matching the length-based decode.
    for (int nKind = 0; nKind < 4; ++nKind) {
        if (nKind == 2)
            MLOG(3, "send strAccessToken");
        else if (nKind == 3)
            MLOG(3, "send strTrustAccessToken");
        COPYDATASTRUCT data;
        data.dwData = kTokenCopyData;
        data.cbData = DWORD(pValues[nKind]->size());
        data.lpData = const_cast<char *>(pValues[nKind]->data());
        SendToVelorn(WM_COPYDATA, WPARAM(nKind), reinterpret_cast<LPARAM>(&data));
    }
}

// The cloud refused the refresh token: this session cannot be renewed, so
// Velorn ends it as it ends an expired login (message 2059 for application 1)
// instead of every request failing from now on.
void MainClient::slotRefreshRefused(QString strResult)
{
    MLOG(3, "refresh token refused (reply of %d bytes): reporting the expired login", int(strResult.size()));
    PostToVelorn(WM_ACESSTOKEN_LOSS_RELD, 0, 0);
}

void MainClient::slotTopLevMousePress()
{
    PostToVelorn(WM_TOPLEV_MOUSEPRESS, 0, 0);
}

void MainClient::PrepareClose()
{
    // Set first: the helper wait loop in OnToolBarLBtnClicked checks it and stops waiting.
    m_bClosing = true;
    if (m_pModulePlayReal) {
        m_pModulePlayReal->SavePlayingDev();
        m_pModulePlayReal->saveLstRdTrPlanId();
    }
    if (m_PModulePlayBack)
        m_PModulePlayBack->saveDwnUnsucCld();
    // A type-2 page-flow entry named after the current tab's objectName, or an empty name when
    // there is no current tab.
    SendPageFlow(2, ui->tabWidget->currentWidget() ? ui->tabWidget->currentWidget()->objectName() : QString());
}

void MainClient::slot_quitAllProc()
{
    MLOG(2, "MainClient::QuitAllProc");
}

// SendMessage is bounded by the message layer (Win32SetSendMessageTimeout):
// a Velorn that hangs cannot stall Monitor's GUI thread for longer than that.
LRESULT MainClient::SendToVelorn(UINT nMsg, WPARAM wParam, LPARAM lParam)
{
    // Returns 0 without sending when no Velorn window is known.
    if (!m_pVelornHwnd)
        return 0;
    return SendMessage(m_pVelornHwnd, nMsg, wParam, lParam);
}

void MainClient::PostToVelorn(UINT nMsg, WPARAM wParam, LPARAM lParam)
{
    // Dropped silently when no Velorn window is known.
    if (!m_pVelornHwnd)
        return;
    PostMessage(m_pVelornHwnd, nMsg, wParam, lParam);
}

void MainClient::OpenSettingsByMsg(LPARAM lParam)
{
    // For lParam 1, the tool-bar frame is shown and Velorn is sent WM_SUBAPP_FULLSCREEN with
    // lParam 2 before the settings page opens.
    if (lParam == 1) {
        ui->frame->show();
        SendToVelorn(WM_SUBAPP_FULLSCREEN, 0, 2);
    }
    m_bSettingsByMsg = true;
    CHttpClient::GetInstance()->HttpGetMsgFreeStatus();
    // With m_pAppType 0, no case in the FrontModule* switches matches, so hide, show, minimize and
    // restore do nothing while settings are in front.
    m_pAppType = 0;
    CheckToolButton(ui->setupCheckBtn);
    ui->tabWidget->setCurrentIndex(1);
    // The gap line is the settings tab's height minus 60 pixels: a 700-pixel tab gives 640.
    ui->setMidGapLine->resize(1, ui->setupTab->height() - 60);
}

void MainClient::FrontModuleHide()
{
    // m_pAppType selects the front module: 1 live view, 2 playback, 3 messages, 4 local devices; 0
    // and other values do nothing. For live view, hiding only turns the play window's sound off.
    switch (m_pAppType) {
    case 1:
        if (m_pModulePlayReal)
            m_pModulePlayReal->SetPlayWndVolumeOpen(false);
        break;
    case 2:
        if (m_PModulePlayBack)
            m_PModulePlayBack->ChangeHideModule(1);
        break;
    case 3:
        if (m_pModuleMsgClient) {
            m_pModuleMsgClient->ChangeHideModule(1);
            MLOG(2, "m_pModuleMsgClient->ChangeHideModule(1)");
        }
        break;
    case 4:
        if (m_pModuleLocalDev)
            m_pModuleLocalDev->ModuleHideFunc();
        break;
    default:
        break;
    }
}

void MainClient::FrontModuleShow()
{
    switch (m_pAppType) {
    case 1:
        if (m_pModulePlayReal)
            m_pModulePlayReal->SetPlayWndVolumeOpen(true);
        break;
    case 2:
        if (m_PModulePlayBack)
            m_PModulePlayBack->ChangeShowModule(1);
        break;
    case 3:
        if (m_pModuleMsgClient)
            m_pModuleMsgClient->ChangeShowModule(-1);
        break;
    case 4:
        if (m_pModuleLocalDev)
            m_pModuleLocalDev->ModuleShowFunc();
        break;
    default:
        break;
    }
}

void MainClient::FrontModuleMinimize()
{
    // For live view and playback, minimizing does exactly what hiding does; only the message and
    // local-device modules get a separate minimize call.
    switch (m_pAppType) {
    case 1:
        if (m_pModulePlayReal)
            m_pModulePlayReal->SetPlayWndVolumeOpen(false);
        break;
    case 2:
        if (m_PModulePlayBack)
            m_PModulePlayBack->ChangeHideModule(1);
        break;
    case 3:
        if (m_pModuleMsgClient) {
            m_pModuleMsgClient->SetModuleMiniFunc(true);
            MLOG(2, "m_pModuleMsgClient->SetModuleMiniFunc()");
        }
        break;
    case 4:
        if (m_pModuleLocalDev)
            m_pModuleLocalDev->ModuleMiniFunc();
        break;
    default:
        break;
    }
}

void MainClient::FrontModuleRestore()
{
    // Mirrors FrontModuleShow, except that the message module leaves its minimized state through
    // SetModuleMiniFunc(false).
    switch (m_pAppType) {
    case 1:
        if (m_pModulePlayReal)
            m_pModulePlayReal->SetPlayWndVolumeOpen(true);
        break;
    case 2:
        if (m_PModulePlayBack)
            m_PModulePlayBack->ChangeShowModule(1);
        break;
    case 3:
        if (m_pModuleMsgClient) {
            m_pModuleMsgClient->SetModuleMiniFunc(false);
            MLOG(2, "m_pModuleMsgClient->SetModuleMiniFunc(false)");
        }
        break;
    case 4:
        if (m_pModuleLocalDev)
            m_pModuleLocalDev->ModuleShowFunc();
        break;
    default:
        break;
    }
}

// Ends Monitor once Velorn's window is gone (Velorn crashed or was killed).
void MainClient::timerEvent(QTimerEvent *event)
{
    // The timer is killed before the process ends with exit code 0. PrepareClose does not run on
    // this path, so no module state is saved.
    if (event->timerId() == m_nWatchdogTimerId) {
        if (!IsWindow(m_pVelornHwnd)) {
            killTimer(m_nWatchdogTimerId);
            MLOG(4, "Velorn's window is gone, Monitor ends");
            TerminateProcess(GetCurrentProcess(), 0);
        }
        return;
    }
    // Any other timer goes to the base class.
    QWidget::timerEvent(event);
}
