/*
 * Drives the login dialog, whose default path is the QR sign-in. requestCode fetches the web
 * config once and then a login code. GetQRCodeSlot draws that code into qrcodeLabel and opens a
 * TLS WebSocket addressed by the code, with a heartbeat timer. Frames from the socket switch tabs
 * or start the user-info request, and GetUserInfoSlot accepts the dialog once the user record
 * parses and has a business entity. The account page is built after the first paint or when its
 * tab is chosen, and the two other outer tabs on their first visit. sigSettled fires once, when
 * the QR page first shows a code or an error.
 */
#include "CLoginWnd.h"
#include "PopupShadow.h"

#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "CJsonParse.h"
#include "QZXing.h"
#include "VelornLog.h"
#include "LogExcerpt.h"

#include <QDesktopServices>
#include <QLineEdit>
#include <QListView>
#include <QMovie>
#include <QPainter>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSslConfiguration>
#include <QStyleOption>
#include <QTimer>
#include <QTimerEvent>
#include <QUrl>
#include <QWebSocket>

namespace {

// GetUserInfoSlot compares a reply against this text; an equal reply is shown as a timeout instead
// of being parsed.
const char *const kTimeoutBody = "timerout error";

// Children made inside a page that is already shown wait for a show of their
// own; those the form hides stay hidden.
void showBuiltChildren(QWidget *pPage)
{
    // A hidden page needs nothing: its children appear along with it when it is shown.
    if (!pPage->isVisible())
        return;
    for (QWidget *pChild : pPage->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        // This attribute is set on children the form called setVisible on, so those keep the
        // form's choice.
        if (!pChild->testAttribute(Qt::WA_WState_ExplicitShowHide))
            pChild->show();
    }
}

} // namespace

// The two page forms are set up into loginTab1Wgt and qrLoginTab, so the main form has to run
// first.
void LoginWndForm::setupUi(QDialog *pWnd)
{
    Ui_LoginWnd::setupUi(pWnd);
    Ui_LoginMainPage::setupUi(loginTab1Wgt);
    Ui_LoginQrPage::setupUi(qrLoginTab);
}

CLoginWnd::CLoginWnd(QWidget *parent)
    : QDialog(parent)
{
    // Registers the LoginWnd resource collection so that the ":/" paths used below resolve.
    Q_INIT_RESOURCE(LoginWnd);
    // Flags set on a window that already has its children make Qt re-polish
    // every one of them: set them, and the translucency, while it is empty.
    setWindowFlags(Qt::FramelessWindowHint | Qt::Dialog | Qt::WindowMinimizeButtonHint
                   | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    ui.setupUi(this);

    setWindowIcon(QIcon(QStringLiteral(":/Velorn.ico")));

    // The form keeps a transparent margin round the panel for this shadow.
    ApplyPopupShadow(ui.loginTabWgt);

    InitCtrl();
}

CLoginWnd::~CLoginWnd()
{
    // The socket is no child of the window: it must not call back into a
    // window that is half destroyed while it closes.
    if (m_pWebSocket) {
        m_pWebSocket->disconnect(this);
        if (m_nHeartBeatTimerId != -1)
            killTimer(m_nHeartBeatTimerId);
        m_nHeartBeatTimerId = -1;
        // The window is done with the socket: it closes as on every other
        // occasion, not with the "going away" frame Qt's destructor would send.
        m_pWebSocket->close(QWebSocketProtocol::CloseCodeNormal, QString());
        // The socket was created without a parent, so it is freed here by hand.
        delete m_pWebSocket;
        m_pWebSocket = nullptr;
    }
    delete m_pLoginHistory;
    m_pLoginHistory = nullptr;
}

void CLoginWnd::setCurVelornVer(QString strVer)
{
    m_strCurVelornVer = strVer;
}

QString CLoginWnd::qrSocketUrl(const QString &strServerUrl, const QString &strLoginCode)
{
    const QStringList pieces = strServerUrl.split(QStringLiteral("//"), Qt::KeepEmptyParts);
    if (pieces.size() < 2 || pieces.at(1).isEmpty())
        return QString();
    // The code comes from the server; it stays one path segment.
    return QStringLiteral("wss://") + pieces.at(1) + QStringLiteral("/ws/10002/")
           + QString::fromLatin1(QUrl::toPercentEncoding(strLoginCode));
}

void CLoginWnd::InitCtrl()
{
    // -1 marks that no heartbeat timer is running; 5000 is the period in milliseconds later given
    // to startTimer.
    m_nHeartBeatTimerId = -1;
    m_nHeartBeatInterval = 5000;
    m_bMousePressed = false;
    m_pointStart = QPoint(0, 0);
    m_strWebDownloadPage.clear();
    m_pCaptchaWnd.clear();

    // One movie, parented to the window, is reused for every refresh; OnUpdateBtnClicked puts it
    // back after a text has replaced it.
    m_pLoadingMovie = new QMovie(QStringLiteral(":/Skin/Velorn/icon_loading.gif"), QByteArray(), this);
    ui.qrcodeLabel->setMovie(m_pLoadingMovie);

    // The socket's TLS configuration (TLS 1.2, peer verified against the
    // system store) is given right before each open: reading the default one
    // loads the TLS library, which the window does not need before it shows.
    m_pWebSocket = new QWebSocket(QString(), QWebSocketProtocol::Version13, nullptr);

    connect(m_pWebSocket, &QWebSocket::connected, this, &CLoginWnd::WebSocketConnectedSlot);
    // bByServer is read before WebSocketDisconnectedSlot runs, because that slot sets m_bOwnClose
    // and clears m_bSocketOpened. Only a close the window did not start, on a socket that had
    // connected, shows the expiry text, and only while no session token is held.
    connect(m_pWebSocket, &QWebSocket::disconnected, this, [this]() {
        const bool bByServer = !m_bOwnClose && m_bSocketOpened;
        WebSocketDisconnectedSlot();
        if (bByServer && CGlobalParam::g_TokenInfo.strToken.isEmpty())
            showQrError(tr("二维码已过期"));
    });
    connect(m_pWebSocket, &QWebSocket::textMessageReceived, this, &CLoginWnd::WebSocketRecvMsgSlot);
    // slot_WebSocketErr disconnects itself after a remote close, which is why OnUpdateBtnClicked
    // connects it again on each refresh.
    connect(m_pWebSocket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &CLoginWnd::slot_WebSocketErr);
    connect(m_pWebSocket, &QWebSocket::stateChanged, this,
            [](QAbstractSocket::SocketState state) { VLOG(3, "SocketState:%d", int(state)); });

    connect(ui.updateCodeBtn, &QPushButton::clicked, this, &CLoginWnd::OnUpdateBtnClicked);
    // Outer tabs 1 and 2 are built on their first visit.
    connect(ui.loginTabWgt, &QTabWidget::currentChanged, this, &CLoginWnd::buildLaterPage);
    connect(ui.closeBtn, &QPushButton::clicked, this, &QDialog::close);

    connect(CHttpClient::GetInstance(), &CHttpClient::GetUserInfoSig, this, &CLoginWnd::GetUserInfoSlot);

    // Starts the first QR request during construction; OnUpdateBtnClicked holds it back until the
    // first paint if no paint has happened yet.
    ui.updateCodeBtn->click();

    connect(CHttpClient::GetInstance(), &CHttpClient::sigGetLoginResponse, this,
            &CLoginWnd::slot_UserCountLogin);

    // Drives the dot animation on the login button; GetUserInfoSlot and slot_LoginingTimerOut stop
    // it.
    m_pLoginingTimer = new QTimer(this);
    connect(m_pLoginingTimer, &QTimer::timeout, this, &CLoginWnd::slot_LoginingTimerOut);

    ui.loginTypeTabWgt->setCurrentIndex(0);
    connect(ui.loginTypeTabWgt, &QTabWidget::currentChanged, this, [this](int nIndex) {
        if (nIndex == 1)
            ensureAccountPage();
    });
    m_pCapsLockTip = nullptr;
    m_bPasswdFocus = false;
    m_pTerminalBindWnd.clear();

    connect(ui.loginTypeBtn, &QCheckBox::clicked, this, &CLoginWnd::slot_loginTypeBtnClicked);
    connect(ui.loginTypeCtrl, &QCheckBox::clicked, this, &CLoginWnd::slot_loginTypeCtrlClicked);
    m_pLoginHistory = new CLoginHistory();
}

void CLoginWnd::ensureAccountPage()
{
    // Everything below runs only when buildAccountPage returns true. There are three callers (the
    // account tab, GetUserInfoSlot and the first paint), and the connections below would be made
    // again on every call that gets true.
    if (!ui.buildAccountPage())
        return;
    ui.warninglabel->clear();
    ui.noPwdErrLab->clear();

    QLineEdit *pAccountEdit = ui.usernamecombo->lineEdit();
    pAccountEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("^[0-9]+$")), pAccountEdit));
    pAccountEdit->setMaxLength(11);

    ui.usernamecombo->installEventFilter(this);
    ui.passwd_edit->installEventFilter(this);

    connect(ui.passwd_edit, &QLineEdit::textEdited, this, [this]() {
        ui.noPwdErrLab->clear();
        ShowCapsLockTip(false);
    });
    connect(ui.usernamecombo, &QComboBox::currentTextChanged, ui.warninglabel, &QLabel::clear);
    connect(ui.usernamecombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CLoginWnd::slot_ChangeUserListCombo);

    connect(ui.loginbtn, &QPushButton::clicked, this, &CLoginWnd::slot_LoginBtnClicked);

    ui.passwd_edit->setEchoMode(QLineEdit::Password);
    setTabOrder(ui.usernamecombo, ui.passwd_edit);

    // The combo box's popup is the window of its view, so the shadow flag is set on that window
    // only after the view has been replaced.
    ui.usernamecombo->setView(new QListView(this));
    pAccountEdit->setPlaceholderText(tr("请输入手机号"));
    QWidget *pPopup = ui.usernamecombo->view()->window();
    pPopup->setWindowFlags(pPopup->windowFlags() | Qt::NoDropShadowWindowHint);

    // Runs after the currentIndexChanged connection, so any index change made while loading
    // reaches slot_ChangeUserListCombo.
    LoadUserHistory();

    connect(ui.forgetPasswdBtn, &QPushButton::clicked, this, &CLoginWnd::slot_ForgetPaswdBtnClicked);
    // The page may already be on screen, and widgets built just now then need an explicit show.
    showBuiltChildren(ui.countLoginTab);
}

void CLoginWnd::buildLaterPage(int nIndex)
{
    // pPage stays null unless a build call returned true, so a page is set up and shown only on
    // the call that built it.
    QWidget *pPage = nullptr;
    // Both later pages go back by refreshing the QR code first and then selecting tab 0.
    auto backToQrCode = [this]() {
        ui.updateCodeBtn->click();
        ui.loginTabWgt->setCurrentIndex(0);
    };
    if (nIndex == 1 && ui.buildCorpPage()) {
        pPage = ui.tab_2;
        connect(ui.backBtn, &QPushButton::clicked, this, backToQrCode);
        connect(ui.creatCorpBtn, &QPushButton::clicked, this, []() {
            // Opens the configured service address, or the built-in default when Login/ServUrl is
            // unset, with /login appended, in the system browser.
            const QString strUrl = CGlobalParam::getCfgValue(QStringLiteral("Login/ServUrl"),
                                                             QString::fromLatin1(CGlobalParam::kDefServUrl))
                                       .toString()
                                   + QStringLiteral("/login");
            QDesktopServices::openUrl(QUrl(strUrl));
        });
        connect(ui.closeBtn_2, &QPushButton::clicked, this, &QDialog::close);
    } else if (nIndex == 2 && ui.buildScanPage()) {
        pPage = ui.tab;
        connect(ui.backQrcBtn, &QPushButton::clicked, this, backToQrCode);
        connect(ui.closeBtn_3, &QPushButton::clicked, this, &QDialog::close);
    }
    if (pPage)
        showBuiltChildren(pPage);
}

// ---------------------------------------------------------------- QR code

void CLoginWnd::OnUpdateBtnClicked()
{
    // Disconnecting before connecting leaves exactly one connection, whether or not the slot had
    // removed itself.
    auto errSignal = QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error);
    disconnect(m_pWebSocket, errSignal, this, &CLoginWnd::slot_WebSocketErr);
    connect(m_pWebSocket, errSignal, this, &CLoginWnd::slot_WebSocketErr);

    // Drops the socket of an earlier code and its heartbeat. Because this sets m_bOwnClose, the
    // close shows no expiry text.
    WebSocketDisconnectedSlot();

    ui.loginTabWgt->setCurrentIndex(0);
    ui.qrcodeLabel->setText(QString());
    // Setting a text drops the label's movie; the animation goes back in.
    ui.qrcodeLabel->setMovie(m_pLoadingMovie);
    if (m_pLoadingMovie->state() != QMovie::Running)
        m_pLoadingMovie->start();

    // The window's first requests wait for its first frame on the screen:
    // the network stack they start up would otherwise hold it back.
    m_bCodeAfterPaint = !m_bPainted;
    // The first call, from InitCtrl, comes before any paint, so paintEvent makes the request;
    // later refreshes ask at once.
    if (!m_bCodeAfterPaint)
        requestCode();
}

void CLoginWnd::requestCode()
{
    CHttpClient *pClient = CHttpClient::GetInstance();
    // A service address that is not https was refused when it was read:
    // there is nowhere to ask, and the page says the service failed.
    if (pClient->getServerUrl().isEmpty()) {
        showQrError(tr("服务异常"));
        return;
    }
    // The download page is asked for only until one has been parsed; after that each refresh goes
    // straight to the QR code. The disconnect before each connect keeps a single connection across
    // repeated refreshes.
    if (m_strWebDownloadPage.isEmpty()) {
        disconnect(pClient, &CHttpClient::GetWebConfigSig, this, &CLoginWnd::GetWebConfigSlot);
        connect(pClient, &CHttpClient::GetWebConfigSig, this, &CLoginWnd::GetWebConfigSlot);
        pClient->HttpGetWebConfig();
    } else {
        disconnect(pClient, &CHttpClient::GetQRCodeSig, this, &CLoginWnd::GetQRCodeSlot);
        connect(pClient, &CHttpClient::GetQRCodeSig, this, &CLoginWnd::GetQRCodeSlot);
        pClient->HttpGetQRCode();
    }
}

void CLoginWnd::showQrError(const QString &strText)
{
    // An error replaces the animation with text, and a movie that is not running is left as it is.
    if (m_pLoadingMovie->state() == QMovie::Running)
        m_pLoadingMovie->stop();
    ui.loginTabWgt->setCurrentIndex(0);
    ui.qrcodeLabel->setText(strText);
    noteSettled();
}

void CLoginWnd::noteSettled()
{
    // Nothing here clears m_bSettled, so the signal goes out at most once over the window's life.
    if (m_bSettled)
        return;
    m_bSettled = true;
    emit sigSettled();
}

void CLoginWnd::GetWebConfigSlot(QByteArray result)
{
    CHttpClient *pClient = CHttpClient::GetInstance();
    // The connection is dropped first, so a later GetWebConfigSig emission does not reach this
    // slot.
    disconnect(pClient, &CHttpClient::GetWebConfigSig, this, &CLoginWnd::GetWebConfigSlot);

    // An empty result leaves m_strWebDownloadPage empty, so the next refresh asks for the config
    // again.
    m_strWebDownloadPage = CJsonParse::ParseWebConfigResult(result);
    if (m_strWebDownloadPage.isEmpty()) {
        VLOG(5, "web config unusable, length:%d", int(result.size()));
        showQrError(tr("二维码获取失败"));
        return;
    }
    disconnect(pClient, &CHttpClient::GetQRCodeSig, this, &CLoginWnd::GetQRCodeSlot);
    connect(pClient, &CHttpClient::GetQRCodeSig, this, &CLoginWnd::GetQRCodeSlot);
    pClient->HttpGetQRCode();
}

void CLoginWnd::GetQRCodeSlot(QByteArray result)
{
    // Like the config answer, the QR answer is taken once per request.
    disconnect(CHttpClient::GetInstance(), &CHttpClient::GetQRCodeSig, this, &CLoginWnd::GetQRCodeSlot);

    if (m_pLoadingMovie->state() == QMovie::Running)
        m_pLoadingMovie->stop();
    const QString strLoginCode = CJsonParse::ParseQRCodeResult(result);
    if (strLoginCode.isEmpty()) {
        VLOG(5, "no login code, length:%d", int(result.size()));
        showQrError(tr("二维码获取失败"));
        return;
    }

    const QString strSocketUrl = qrSocketUrl(CHttpClient::GetInstance()->getServerUrl(), strLoginCode);
    if (strSocketUrl.isEmpty()) {
        VLOG(5, "server address has no host part, no QR socket");
        showQrError(tr("二维码获取失败"));
        return;
    }

    // For a page P and a code C, the encoded text is P?uuid=C&from=pc.
    const QString strQrText = m_strWebDownloadPage + QStringLiteral("?uuid=") + strLoginCode
                              + QStringLiteral("&from=pc");
    ui.loginTabWgt->setCurrentIndex(0);
    // Encoded at the label's current size so the code fills it, with the lowest error correction
    // level.
    const QImage image = QZXing::encodeData(strQrText, QZXing::EncoderFormat_QR_CODE,
                                            QSize(ui.qrcodeLabel->width(), ui.qrcodeLabel->height()),
                                            QZXing::EncodeErrorCorrectionLevel_L, QImage());
    ui.qrcodeLabel->setPixmap(QPixmap::fromImage(image));
    // A drawn code counts as settled even before the socket connects.
    noteSettled();

    QSslConfiguration sslCfg = QSslConfiguration::defaultConfiguration();
    sslCfg.setProtocol(QSsl::TlsV1_2);
    sslCfg.setPeerVerifyMode(QSslSocket::VerifyPeer);
    m_pWebSocket->setSslConfiguration(sslCfg);
    // Both flags are reset for the new connection; the disconnected handler uses them to tell a
    // server close (opened, not its own) from one the window made.
    m_bOwnClose = false;
    m_bSocketOpened = false;
    m_pWebSocket->open(QUrl(strSocketUrl));

    // The heartbeat of an earlier code is replaced, never added to; its id is how timerEvent
    // recognises it.
    if (m_nHeartBeatTimerId != -1)
        killTimer(m_nHeartBeatTimerId);
    m_nHeartBeatTimerId = startTimer(m_nHeartBeatInterval, Qt::CoarseTimer);
}

void CLoginWnd::timerEvent(QTimerEvent *event)
{
    // Only the live heartbeat timer sends; any other id, or a stopped heartbeat (-1), does
    // nothing.
    if (event->timerId() == m_nHeartBeatTimerId && m_nHeartBeatTimerId != -1)
        m_pWebSocket->sendTextMessage(QStringLiteral("SocketHeartBeat"));
}

void CLoginWnd::WebSocketConnectedSlot()
{
    m_bSocketOpened = true;
    VLOG(3, "websocket connected");
}

// Serves both as the socket's disconnected handler, through the lambda, and as the direct call
// whenever the window drops the socket. Setting m_bOwnClose marks any close that follows as the
// window's own.
void CLoginWnd::WebSocketDisconnectedSlot()
{
    VLOG(3, "websocket disconnected");
    m_bOwnClose = true;
    m_bSocketOpened = false;
    if (m_nHeartBeatTimerId != -1) {
        killTimer(m_nHeartBeatTimerId);
        m_nHeartBeatTimerId = -1;
    }
    m_pWebSocket->close(QWebSocketProtocol::CloseCodeNormal, QString());
}

void CLoginWnd::WebSocketRecvMsgSlot(QString message)
{
    QString strCode;
    QString strMsg;
    int nStatus = -1;
    int nMsgType = 0;
    // A refused frame ends the QR socket and shows the server's message, or a generic text when
    // the message is empty.
    if (!CJsonParse::ParseWebSocketRecvMsg(message, strCode, strMsg, nStatus, nMsgType)) {
        VLOG(5, "QR socket frame refused, code:%s length:%d", LogExcerpt(strCode).constData(),
             int(message.size()));
        WebSocketDisconnectedSlot();
        showQrError(strMsg.isEmpty() ? tr("服务异常") : strMsg);
        return;
    }
    // Frames of any other type are ignored without logging.
    if (nMsgType != 10002)
        return;

    VLOG(3, "QR socket status:%d", nStatus);
    // Status 3 starts a fresh code, 1 moves to tab 2, and 0 or 2 finish the scan; any other value
    // is only logged.
    if (nStatus == 3) {
        OnUpdateBtnClicked();
    } else if (nStatus == 1) {
        ui.loginTabWgt->setCurrentIndex(2);
    } else if (nStatus == 0 || nStatus == 2) {
        // With a company id of 0, the socket is dropped and tab 1 is shown instead of signing in.
        if (CGlobalParam::g_TokenInfo.nCompanyId == 0) {
            WebSocketDisconnectedSlot();
            ui.loginTabWgt->setCurrentIndex(1);
            return;
        }
        VLOG(3, "QR sign-in brought the session token, length:%d",
             int(CGlobalParam::g_TokenInfo.strToken.size()));
        CHttpClient *pClient = CHttpClient::GetInstance();
        // The client holds both tokens before the socket is closed and the user record is
        // requested.
        pClient->setToken(CGlobalParam::g_TokenInfo.strToken);
        pClient->setRefreshToken(CGlobalParam::g_TokenInfo.strRefreshToken);
        WebSocketDisconnectedSlot();
        pClient->HttpGetUserInfo();
        // The trust token is fetched only when none is held yet.
        if (CGlobalParam::g_TokenInfo.strTrustAccessToken.isEmpty())
            pClient->HttpGetTrustToken();
    }
}

void CLoginWnd::slot_WebSocketErr(QAbstractSocket::SocketError error)
{
    VLOG(3, "SocketError:%d", int(error));
    // Errors other than a remote close are only logged.
    if (error != QAbstractSocket::RemoteHostClosedError)
        return;
    // Removed so that the same close is not handled twice; OnUpdateBtnClicked connects it again.
    disconnect(m_pWebSocket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
               &CLoginWnd::slot_WebSocketErr);
    // With a token already held, the close is left without an error text.
    if (CGlobalParam::g_TokenInfo.strToken.isEmpty()) {
        WebSocketDisconnectedSlot();
        showQrError(tr("二维码已过期"));
    }
}

void CLoginWnd::GetUserInfoSlot(QByteArray result)
{
    // The button animation stops whichever way the answer went.
    if (m_pLoginingTimer->isActive())
        m_pLoginingTimer->stop();
    // Even after a QR sign-in, the account page's widgets are touched below, so it has to exist
    // first.
    ensureAccountPage();
    ui.countLoginTab->setEnabled(true);
    ui.loginTypeFrame->setEnabled(true);
    ui.loginbtn->setText(tr("登 录"));

    QString strErr;
    if (result == kTimeoutBody) {
        strErr = tr("获取用户信息超时");
    } else {
        QString strMsg;
        if (!CJsonParse::ParseUserInfo(result, CGlobalParam::g_UserInfo, strMsg)) {
            strErr = strMsg;
            // An answer without a message still must not look like success.
            if (strErr.isEmpty())
                strErr = tr("服务异常");
        }
    }
    // The error goes to the page the user is on: the QR label when type tab 0 is current, the
    // account warning label otherwise.
    if (!strErr.isEmpty()) {
        VLOG(5, "user record refused, length:%d", int(result.size()));
        if (ui.loginTypeTabWgt->currentIndex() == 0)
            showQrError(strErr);
        else
            ui.warninglabel->setText(strErr);
        return;
    }

    // A record without a business entity goes to tab 1 instead of being accepted.
    if (CGlobalParam::g_UserInfo.strBusinessEntity.isEmpty()) {
        ui.loginTabWgt->setCurrentIndex(1);
        return;
    }
    getVelornVerion();
    accept();
}

void CLoginWnd::getVelornVerion()
{
    VLOG(3, "HttpGetVersion m_strCurVelornVer:%s", m_strCurVelornVer.toUtf8().constData());
    CHttpClient::GetInstance()->HttpGetVersion(m_strCurVelornVer, 0);
}

void CLoginWnd::switchLoginType(bool bAccount)
{
    // setChecked does not emit clicked, so keeping both boxes in step does not loop back into
    // these slots.
    ui.loginTypeBtn->setChecked(bAccount);
    ui.loginTypeCtrl->setChecked(bAccount);
    if (bAccount) {
        ui.loginTypeTabWgt->setCurrentIndex(1);
    } else {
        ui.loginTypeTabWgt->setCurrentIndex(0);
        // Going back to QR always fetches a new code.
        ui.updateCodeBtn->click();
    }
}

void CLoginWnd::slot_loginTypeBtnClicked()
{
    switchLoginType(ui.loginTypeBtn->isChecked());
}

void CLoginWnd::slot_loginTypeCtrlClicked()
{
    switchLoginType(ui.loginTypeCtrl->isChecked());
}

void CLoginWnd::slot_LoginingTimerOut()
{
    // Re-enabling the account tab, as GetUserInfoSlot does, ends the animation at the next tick.
    if (ui.countLoginTab->isEnabled()) {
        m_pLoginingTimer->stop();
        return;
    }
    const QString strText = ui.loginbtn->text();
    QString strNext;
    // Cycles one, two, three dots, then none; any other text, such as the idle label, restarts at
    // one dot.
    if (strText == tr("登录中."))
        strNext = tr("登录中..");
    else if (strText == tr("登录中.."))
        strNext = tr("登录中...");
    else if (strText == tr("登录中..."))
        strNext = tr("登录中");
    else
        strNext = tr("登录中.");
    ui.loginbtn->setText(strNext);
}

void CLoginWnd::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    QStyleOption opt;
    opt.initFrom(this);
    QPainter painter(this);
    // Drawing PE_Widget is what paints the stylesheet background of this QDialog subclass.
    style()->drawPrimitive(QStyle::PE_Widget, &opt, &painter, this);

    if (!m_bPainted) {
        m_bPainted = true;
        // Queued: the frame being painted reaches the screen first.
        if (m_bCodeAfterPaint)
            QTimer::singleShot(0, this, [this]() {
                // A refresh between queuing and this call may already have sent the request and
                // cleared the flag.
                if (!m_bCodeAfterPaint)
                    return;
                m_bCodeAfterPaint = false;
                requestCode();
            });
        // The account page is built once the window is on the screen and
        // its first request has gone out.
        QTimer::singleShot(0, this, &CLoginWnd::ensureAccountPage);
    }
}
