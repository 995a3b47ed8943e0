// Window messages with the module applications: what the modules report to
// the main window, and the session tokens handed to them after each refresh.
#include "Velorn.h"

#include "CBgShadowWnd.h"
#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "ModuleMessages.h"
#include "VelornLog.h"

#include <QGuiApplication>
#include <QMovie>
#include <QProcess>
#include <QScreen>
#include <QTabBar>

#include <Win32Port.h>

#include <unistd.h>

namespace {
const int kMonitorAppId = 1;

const char *tokenKindName(WPARAM kind)
{
    switch (kind) {
    case TokenSession: return "token";
    case TokenRefresh: return "refresh token";
    case TokenAccess: return "access token";
    case TokenTrustAccess: return "trust access token";
    default: return "unknown kind";
    }
}
}

int Velorn::appIdOfMessageSender() const
{
    // Only the module processes this window started may drive it.
    const DWORD nPid = GetMessageSenderProcessId();
    if (nPid == 0)
        return 0;
    for (auto it = m_pStartedProcMapList.cbegin(); it != m_pStartedProcMapList.cend(); ++it) {
        const QProcess *pProcess = it->pProcess;
        if (pProcess && pProcess->processId() > 0 && DWORD(pProcess->processId()) == nPid)
            return it.key();
    }
    return 0;
}

bool Velorn::handleModuleMessage(const MSG *pMsg)
{
    switch (pMsg->message) {
    case WM_COPYDATA:
    case WM_VELORN_HIDE:
    case WM_ACESSTOKEN_LOSS_RELD:
    case WM_VELORN_SHOW:
    case WM_VELORN_RAISE:
    case WM_SUBAPP_REPORT_HWND:
    case WM_SUBAPP_ALARM_SOUND:
    case WM_SUBAPP_FULLSCREEN:
    case WM_TOPLEV_MOUSEPRESS:
    case WM_ANOTHER_LOGIN:
    case WM_SUBAPP_LOG_OVERDUE:
        break;
    default:
        return false;
    }

    const int nSenderAppId = appIdOfMessageSender();
    if (nSenderAppId == 0) {
        VLOG(3, "message:%u from process %u that no module of ours runs: ignored", pMsg->message,
             unsigned(GetMessageSenderProcessId()));
        return true;
    }

    switch (pMsg->message) {
    case WM_VELORN_HIDE:
        hide();
        break;
    case WM_COPYDATA:
        handleTokenCopyData(pMsg);
        break;
    case WM_ACESSTOKEN_LOSS_RELD:
        // A module's refresh was refused: the tokens are dead for every
        // application, so the whole session ends, however many there are.
        VLOG(3, "nAppId:%d reports its session expired", nSenderAppId);
        slot_refreshRefused();
        break;
    case WM_VELORN_SHOW:
        show();
        break;
    case WM_VELORN_RAISE:
        VLOG(3, "WM_VELORN_RAISE this->isVisible():%d", isVisible() ? 1 : 0);
        if (pMsg->wParam == 1) {
            showNormal();
            SetWindowPos(reinterpret_cast<HWND>(winId()), HWND_TOP, 0, 0, 0, 0,
                         SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
            raiseMonitorTab();
        }
        break;
    case WM_SUBAPP_REPORT_HWND: {
        const int nAppId = int(pMsg->wParam);
        const LPARAM lWnd = pMsg->lParam;
        // A module reports its own window only.
        if (nAppId != nSenderAppId) {
            VLOG(3, "window report for nAppId:%d from the process of nAppId:%d: ignored", nAppId, nSenderAppId);
            break;
        }
        auto it = m_pStartedProcMapList.find(nAppId);
        if (it == m_pStartedProcMapList.end())
            break;
        const int nOldWid = it->wid;
        if (lWnd > 0 && lWnd <= LPARAM(INT_MAX)) {
            // The report came from the module's own process (the kernel names
            // the sender): the window it names is its own, unless it is gone,
            // one of ours, or the X server, where it speaks of our processes,
            // names another maker.
            if (!isModuleWindow(int(lWnd), it->pProcess)) {
                VLOG(3, "nAppId:%d reported window %d that is gone or not its own: ignored", nAppId, int(lWnd));
                // A module reports its window once: without one of its own it
                // has failed, and an opening waiting for it ends (a window it
                // reported before stays).
                if (it->wid == 0) {
                    VLOG(3, "nAppId:%d has no window of its own: it failed", nAppId);
                    it->wid = -1;
                }
                break;
            }
            it->wid = int(lWnd);
            // Messages to it go to that process, whatever the runtime
            // folder's entry of the window says.
            Win32SetWindowProcess(reinterpret_cast<HWND>(quintptr(lWnd)), it->pProcess->processId());
        } else if (lWnd == -1) {
            it->wid = -1;
        }
        VLOG(3, "nAppId:%d reported wid:%d", nAppId, it->wid);
        // The window reported last is the one embedded.
        if (nOldWid > 0 && it->wid > 0 && it->wid != nOldWid) {
            replaceModuleWindow(nAppId, nOldWid);
            it = m_pStartedProcMapList.find(nAppId);
            if (it == m_pStartedProcMapList.end())
                break;
        }
        // A pre-started module paints its first frame at the size its page
        // will have (a page made ready holds and sizes its window already).
        if (it->wid > 0 && !it->pTabWgt && !it->pReadyPage) {
            const QSize size = ui->WorkbenchWnd->size();
            MoveWindow(reinterpret_cast<HWND>(quintptr(it->wid)), 0, 0, size.width(), size.height(), FALSE);
            prepareModulePage(nAppId);
        }
        break;
    }
    case WM_SUBAPP_ALARM_SOUND:
        m_bAlarmSoundOn = pMsg->wParam == 1;
        break;
    case WM_SUBAPP_FULLSCREEN:
        handleFullScreen(pMsg->wParam);
        break;
    case WM_TOPLEV_MOUSEPRESS:
        slotTopLevMousePress();
        break;
    case WM_ANOTHER_LOGIN:
        VLOG(3, "WM_ANOTHER_LOGIN");
        slot_anotherLogin(tr("您的账户在其他地方登陆客户端"));
        break;
    case WM_SUBAPP_LOG_OVERDUE:
        VLOG(3, "WM_SUBAPP_LOG_OVERDUE");
        slot_subAppLogOverdue(int(pMsg->wParam), 0);
        break;
    default:
        break;
    }
    return true;
}

void Velorn::handleTokenCopyData(const MSG *pMsg)
{
    VLOG(3, "WM_COPYDATA nWParam:%d", int(pMsg->wParam));
    const COPYDATASTRUCT *pData = reinterpret_cast<const COPYDATASTRUCT *>(pMsg->lParam);
    if (!pData || !pData->lpData || pData->cbData == 0)
        return;
    // Only dwData 12 is a token update; other copies are not meant for this.
    if (pData->dwData != kTokenCopyData) {
        VLOG(3, "WM_COPYDATA with dwData:%lu ignored", static_cast<unsigned long>(pData->dwData));
        return;
    }
    const QString strValue = QString::fromLocal8Bit(static_cast<const char *>(pData->lpData), int(pData->cbData));
    if (strValue.isEmpty())
        return;
    TokenInfo &token = CGlobalParam::g_TokenInfo;
    switch (pMsg->wParam) {
    case TokenSession:
        token.strToken = strValue;
        CHttpClient::GetInstance()->setToken(strValue);
        break;
    case TokenRefresh:
        token.strRefreshToken = strValue;
        CHttpClient::GetInstance()->setRefreshToken(strValue);
        break;
    case TokenAccess:
        token.strAccessToken = strValue;
        break;
    case TokenTrustAccess:
        token.strTrustAccessToken = strValue;
        break;
    default:
        return;
    }
    VLOG(3, "%s updated by a module, length:%d", tokenKindName(pMsg->wParam), int(pData->cbData));
}

void Velorn::handleFullScreen(WPARAM wParam)
{
    slot_FullWinSignal();
    if (wParam == 1) {
        m_bFullScreen = true;
        ui->titleFrame->hide();
        ui->tabWidget->tabBar()->hide();
        m_rectBeforeFull = geometry();
        const QPoint center = mapToGlobal(QPoint(width() / 2, height() / 2));
        QScreen *pTarget = nullptr;
        for (QScreen *pScreen : QGuiApplication::screens()) {
            pTarget = pScreen;
            if (pScreen->geometry().contains(center))
                break;
        }
        if (pTarget) {
            move(pTarget->geometry().topLeft());
            resize(pTarget->geometry().size());
        }
        if (m_pBkShadowWnd)
            m_pBkShadowWnd->hide();
    } else if (wParam == 0) {
        m_bFullScreen = false;
        ui->titleFrame->show();
        ui->tabWidget->tabBar()->show();
        showNormal();
        if (m_rectBeforeFull.left() >= 0 && m_rectBeforeFull.top() >= 0)
            move(m_rectBeforeFull.topLeft());
        resize(m_rectBeforeFull.size());
        m_rectBeforeFull = QRect();
        VLOG(3, "showBkShadAndChgPos");
        showBkShadAndChgPos();
    }
}

void Velorn::slot_FullWinSignal()
{
    const int nWid = m_pStartedProcMapList.value(kMonitorAppId).wid;
    if (nWid > 0)
        SendMessage(reinterpret_cast<HWND>(quintptr(nWid)), WM_SUBAPP_FULLWIN, 0, 0);
}

void Velorn::sendTokensTo(HWND hWnd)
{
    const TokenInfo &token = CGlobalParam::g_TokenInfo;
    const QString values[] = {token.strToken, token.strRefreshToken, token.strAccessToken,
                              token.strTrustAccessToken};
    for (int nKind = TokenSession; nKind <= TokenTrustAccess; ++nKind) {
        QByteArray bytes = values[nKind].toLocal8Bit();
        COPYDATASTRUCT data;
        data.dwData = kTokenCopyData;
        data.cbData = DWORD(bytes.size());
        data.lpData = bytes.data();
        SendMessage(hWnd, WM_COPYDATA, WPARAM(nKind), reinterpret_cast<LPARAM>(&data));
    }
}

void Velorn::slot_UpdateOpenedModuleToken(int nErr, QString strErr)
{
    const QVariant tabData = ui->tabWidget->tabBar()->tabData(ui->tabWidget->currentIndex());
    if (nErr != 0 && !strErr.isEmpty() && m_nIfRefeshToken == 1) {
        m_nIfRefeshToken = 0;
        if (m_pLoadingMovie)
            m_pLoadingMovie->stop();
        if (strErr == tr("网络异常"))
            ui->resTabWgt->setCurrentIndex(1);
        return;
    }
    const QString strKey = tabData.toString();
    if (!strKey.isEmpty() && m_mapWebPage.contains(strKey) && m_mapWebPage.value(strKey).pTabWgt) {
        // Only a new token reloads the page: a failed refresh leaves it as it is.
        if (nErr == 0)
            reloadCurrentWebTab();
    } else if (ui->tabWidget->currentIndex() == 0 && m_nIfRefeshToken == 1) {
        CHttpClient::GetInstance()->HttpGetAppList();
        CHttpClient::GetInstance()->HttpGetMonitorPermittion();
        m_nIfRefeshToken = 0;
    }
    // A copy: a module's answer may run slots that change the map meanwhile.
    const QMap<int, processInfo> started = m_pStartedProcMapList;
    for (auto it = started.cbegin(); it != started.cend(); ++it) {
        if (it->wid > 0)
            sendTokensTo(reinterpret_cast<HWND>(quintptr(it->wid)));
    }
}
