/*
 * Runs the conference module's window, which depends on the host window named on its command line.
 * The constructor splits the "Key=value" arguments into m_mapArgs, takes the host handle and AppId
 * from them, and builds a frameless window that shows the LogNm value. Initialize, called after
 * construction, shows the window, posts its handle to the host and starts the watchdog.
 * nativeEventFilter, installed on the application by main, consumes the host's messages and queues
 * a quit on close. timerEvent quits once the host window no longer exists.
 */
#include "CHuddlexWnd.h"

#include "ModuleMessages.h"
#include "Scribo.h"

#include <QApplication>
#include <QLabel>
#include <QTimerEvent>
#include <QVBoxLayout>

#define HLOG(level, fmt, ...) \
    WriteLog(level, "Huddlex", "<%d>\t<%s>," fmt, __LINE__, SCRIBO_FUNC, ##__VA_ARGS__)

namespace {
// The host window is checked this often, so the module can outlive the host by up to ten seconds.
const int kWatchdogMs = 10000;

// Gives a log label for the WPARAM of a token WM_COPYDATA; only this label and the data length are
// logged, never the token itself.
const char *tokenKindName(WPARAM kind)
{
    switch (kind) {
    case 0: return "token";
    case 1: return "refresh token";
    case 2: return "access token";
    case 3: return "trust access token";
    default: return "unknown";
    }
}
}

CHuddlexWnd::CHuddlexWnd(const QStringList &args, QWidget *parent)
    : QWidget(parent)
{
    for (const QString &arg : args) {
        // Only the first '=' splits, so "Key=a=b" gives "a=b". nEq > 0 drops arguments that have
        // no '=' or an empty key. A repeated key keeps its last value.
        const int nEq = arg.indexOf(QLatin1Char('='));
        if (nEq > 0)
            m_mapArgs.insert(arg.left(nEq), arg.mid(nEq + 1));
    }
    bool bOk = false;
    // The value is parsed as decimal, so "Hwnd=1234" gives handle 1234. A missing or unparsable
    // value leaves a null handle, which means running on its own.
    const qulonglong nHwnd = m_mapArgs.value(QStringLiteral("Hwnd")).toULongLong(&bOk);
    m_hVelornWnd = bOk ? reinterpret_cast<HWND>(static_cast<uintptr_t>(nHwnd)) : nullptr;
    const int nAppId = m_mapArgs.value(QStringLiteral("AppId")).toInt(&bOk);
    // A missing, unparsable, zero or negative AppId keeps the default from the header.
    if (bOk && nAppId > 0)
        m_nAppId = nAppId;

    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setObjectName(QStringLiteral("HuddlexWnd"));
    setStyleSheet(QStringLiteral("#HuddlexWnd{background-color:#1f2633;} QLabel{color:#ffffff;font:16px;}"));
    setAttribute(Qt::WA_StyledBackground);
    QVBoxLayout *pLayout = new QVBoxLayout(this);
    QLabel *pTitle = new QLabel(QStringLiteral("云视频会议"), this);
    pTitle->setAlignment(Qt::AlignCenter);
    const QString strName = m_mapArgs.value(QStringLiteral("LogNm"));
    m_pStateLabel = new QLabel(this);
    // The member's name is the service's text: shown as text, never as markup.
    m_pStateLabel->setTextFormat(Qt::PlainText);
    m_pStateLabel->setText(strName);
    m_pStateLabel->setAlignment(Qt::AlignCenter);
    pLayout->addStretch();
    pLayout->addWidget(pTitle);
    pLayout->addWidget(m_pStateLabel);
    pLayout->addStretch();
    resize(800, 600);

    // The login name and the service user id are personal data: their lengths only.
    HLOG(3, "AppId:%d AgentId length:%d AuthAppKey length:%d LogNm length:%d SaasUsId length:%d", m_nAppId,
         int(m_mapArgs.value(QStringLiteral("AgentId")).size()),
         int(m_mapArgs.value(QStringLiteral("AuthAppKey")).size()), int(strName.size()),
         int(m_mapArgs.value(QStringLiteral("SaasUsId")).size()));
}

void CHuddlexWnd::Initialize()
{
    show();
    // This runs after show(), so the handle posted is the native window that is now on screen.
    const HWND hSelf = reinterpret_cast<HWND>(winId());
    if (m_hVelornWnd) {
        // PostMessage does not wait for the host. WPARAM carries the app id and LPARAM carries
        // this window's handle.
        PostMessage(m_hVelornWnd, WM_SUBAPP_REPORT_HWND, WPARAM(m_nAppId), LPARAM(reinterpret_cast<uintptr_t>(hSelf)));
        HLOG(3, "reported window to the main program");
    } else {
        HLOG(3, "no Hwnd on the command line: running on its own");
    }
    // Without the main program's window the module has nobody to serve.
    m_nWatchdogTimerId = startTimer(kWatchdogMs);
}

bool CHuddlexWnd::nativeEventFilter(const QByteArray &eventType, void *message, long *result)
{
    Q_UNUSED(result)
    if (!message || eventType != "windows_generic_MSG")
        return false;
    const MSG *pMsg = static_cast<const MSG *>(message);
    switch (pMsg->message) {
    case WM_COPYDATA: {
        const COPYDATASTRUCT *pData = reinterpret_cast<const COPYDATASTRUCT *>(pMsg->lParam);
        if (pData && pData->dwData == kTokenCopyData)
            HLOG(3, "%s received, length:%d", tokenKindName(pMsg->wParam), int(pData->cbData));
        // Every WM_COPYDATA is consumed, including ones with another dwData, so Qt never sees
        // them.
        return true;
    }
    case WM_SUBAPP_CLOSE:
        HLOG(3, "close requested");
        m_pStateLabel->setText(QStringLiteral("正在退出"));
        // The quit is queued so it runs from the event loop after this filter returns, not in the
        // middle of native message dispatch.
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        return true;
    case WM_SUBAPP_HIDE:
    case WM_SUBAPP_SHOW:
    case WM_SUBAPP_ACTIVE:
    case WM_VELORN_MOVEEVENT:
        HLOG(3, "message:%u", pMsg->message);
        return true;
    default:
        return false;
    }
}

void CHuddlexWnd::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_nWatchdogTimerId) {
        QWidget::timerEvent(event);
        return;
    }
    // The timer is killed before quitting, so a later tick cannot reach quit again while the loop
    // winds down.
    if (m_hVelornWnd && !IsWindow(m_hVelornWnd)) {
        HLOG(3, "main program's window is gone, quitting");
        killTimer(m_nWatchdogTimerId);
        m_nWatchdogTimerId = 0;
        QCoreApplication::quit();
    }
}
