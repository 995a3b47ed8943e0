/*
 * Runs password retrieval in a self-deleting popup of four pages: phone number, SMS code, new
 * password, and done. Each step is checked locally before it goes to the shared CHttpClient
 * instance. Each request connects its result signal right before the call and disconnects it first
 * thing in the handler, so the window reacts to one answer per request. A countdown timer and the
 * button's own text decide when a new SMS code may be asked for. After a successful submit, the
 * window closes itself three seconds later.
 */
#include "CRetrPwdWnd.h"

#include "PopupShadow.h"

#include "CHttpClient.h"
#include "CJsonParse.h"

#include <QEvent>
#include <QRegularExpressionValidator>
#include <QTimer>

namespace {

// Length of the resend countdown in seconds; SendResetPaswdSms starts the display one below this
// value.
const int kAouthSeconds = 90;
// A request result equal to this text is treated as a timeout by isTimeOut, rather than being
// parsed as JSON.
const char kTimeOut[] = "timerout error";

// Indexes of the pages in ui.tabWidget, in the order the user passes through them.
enum Page { PagePhone = 0, PageAouth = 1, PagePasswd = 2, PageDone = 3 };

bool isTimeOut(const QByteArray &result)
{
    return QString::fromUtf8(result) == QLatin1String(kTimeOut);
}

} // namespace

CRetrPwdWnd::CRetrPwdWnd(QWidget *parent)
    : QWidget(parent)
{
    ui.setupUi(this);
    // Frameless and window-modal to its parent. The translucent background lets the shadow drawn
    // around ui.widget show, and WA_DeleteOnClose frees the window whenever it is closed.
    setWindowFlags(Qt::FramelessWindowHint | Qt::Dialog);
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);

    ApplyPopupShadow(ui.widget);

    InitCtrl();
}

CRetrPwdWnd::~CRetrPwdWnd() = default;

// The password needs at least 8 characters and at least three of four classes: digit, upper-case,
// lower-case, and other. Anything outside ASCII letters and digits, spaces included, counts as
// other. So "abcdefg1" scores 2 and fails, while "Abcdefg1" scores 3 and passes.
bool CRetrPwdWnd::PasswordRuleOk(const QString &strPasswd)
{
    if (strPasswd.size() < 8)
        return false;
    bool bDigit = false, bUpper = false, bLower = false, bOther = false;
    for (const QChar ch : strPasswd) {
        const ushort u = ch.unicode();
        if (u >= '0' && u <= '9')
            bDigit = true;
        else if (u >= 'A' && u <= 'Z')
            bUpper = true;
        else if (u >= 'a' && u <= 'z')
            bLower = true;
        else
            bOther = true;
    }
    return int(bDigit) + int(bUpper) + int(bLower) + int(bOther) >= 3;
}

void CRetrPwdWnd::InitCtrl()
{
    ui.tabWidget->setCurrentIndex(PagePhone);
    ui.phoneNumErrLab->clear();
    ui.aouthErrorLab->clear();
    ui.newPwdErrLab->clear();
    ui.confirmPwdLab->clear();

    m_nAouthCount = kAouthSeconds;
    m_bPwdRuleErr = false;
    // The countdown timer is created here with this window as parent, so InitCtrl must run only
    // once, as the constructor does.
    m_pAouthTimer = new QTimer(this);

    ui.newPasswdEdit->setEchoMode(QLineEdit::Password);
    ui.confirmPasswdEdit->setEchoMode(QLineEdit::Password);
    const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    ui.phoneLineEdit->setValidator(new QRegularExpressionValidator(digits, ui.phoneLineEdit));
    ui.phoneLineEdit->setMaxLength(11);
    ui.aouthLineEdit->setValidator(new QRegularExpressionValidator(digits, ui.aouthLineEdit));
    ui.aouthLineEdit->setMaxLength(4);
    ui.aouthLineEdit->setPlaceholderText(tr("4位短信验证码"));
    // The validator rejects any character in the CJK range U+4E00 to U+9FA5; other characters are
    // left to PasswordRuleOk.
    ui.newPasswdEdit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("^[^\\x{4e00}-\\x{9fa5}]+$")), ui.newPasswdEdit));
    ui.newPasswdEdit->setMaxLength(30);

    connect(ui.phoneStepBtn, &QPushButton::clicked, this, &CRetrPwdWnd::slot_PhoneStepBtnClicked);
    connect(ui.phoneLineEdit, &QLineEdit::textEdited, this, &CRetrPwdWnd::slot_PhoneCtrlTextEdited);
    connect(ui.getAouthBtn, &QPushButton::clicked, this, &CRetrPwdWnd::slot_GetAouthBtnClicked);
    connect(ui.aouthLineEdit, &QLineEdit::textEdited, this, &CRetrPwdWnd::slot_AouthCtrlTextEdited);
    connect(ui.aouthStepBtn, &QPushButton::clicked, this, &CRetrPwdWnd::slot_AouthStepBtnClicked);
    connect(m_pAouthTimer, &QTimer::timeout, this, &CRetrPwdWnd::slot_AouthTimerOut);
    connect(ui.newPasswdEdit, &QLineEdit::textEdited, this, &CRetrPwdWnd::slot_NewPaswdTextEdited);
    connect(ui.confirmPasswdEdit, &QLineEdit::textEdited, this, &CRetrPwdWnd::slot_ConfirmPaswdTextEdited);
    connect(ui.submitBtn, &QPushButton::clicked, this, &CRetrPwdWnd::slot_SubmitBtnClicked);
    connect(ui.closeBtn, &QPushButton::clicked, this, &QWidget::close);
    // Only the confirm field is filtered, so that a mismatch is reported when it loses focus.
    ui.confirmPasswdEdit->installEventFilter(this);
}

// ---- account page ------------------------------------------------------

void CRetrPwdWnd::slot_PhoneCtrlTextEdited(const QString &str)
{
    // The get-code button is enabled only at exactly 11 digits, and only while it shows its idle
    // text. During a countdown the text differs, so the button stays disabled.
    ui.phoneNumErrLab->clear();
    if (str.size() == 11)
        ui.getAouthBtn->setEnabled(ui.getAouthBtn->text() == tr("获取验证码"));
    else
        ui.getAouthBtn->setEnabled(false);
}

void CRetrPwdWnd::slot_PhoneStepBtnClicked()
{
    const QString strPhone = ui.phoneLineEdit->text();
    if (strPhone.isEmpty()) {
        ui.phoneNumErrLab->setText(tr("请输入手机号"));
        return;
    }
    // Unlike the login page, no leading '1' is required here; only emptiness and length are
    // checked.
    if (strPhone.size() != 11) {
        ui.phoneNumErrLab->setText(tr("手机号错误"));
        return;
    }
    CheckAccount();
}

void CRetrPwdWnd::CheckAccount()
{
    ui.phoneNumErrLab->clear();
    CHttpClient *pClient = CHttpClient::GetInstance();
    // Disconnecting before connecting keeps exactly one connection, even when the check is started
    // twice, so the result slot runs once per answer.
    disconnect(pClient, &CHttpClient::sigCountOpenCheck, this, &CRetrPwdWnd::slot_CountOpenChkResult);
    connect(pClient, &CHttpClient::sigCountOpenCheck, this, &CRetrPwdWnd::slot_CountOpenChkResult);
    pClient->HttpOpenCountChk(ui.phoneLineEdit->text(), QStringLiteral("2"), false);
}

void CRetrPwdWnd::slot_CountOpenChkResult(QByteArray result)
{
    disconnect(CHttpClient::GetInstance(), &CHttpClient::sigCountOpenCheck, this,
               &CRetrPwdWnd::slot_CountOpenChkResult);
    // The check runs again from the code page when a new code is asked for;
    // its failure is shown there, where the user looks, not on the hidden
    // account page.
    QLabel *pErrLab = ui.tabWidget->currentIndex() == PageAouth ? ui.aouthErrorLab : ui.phoneNumErrLab;
    if (isTimeOut(result)) {
        pErrLab->setText(tr("服务超时"));
        return;
    }
    bool bRegistered = false;
    if (!CJsonParse::ParseOpenCountChkResult(result, bRegistered)) {
        pErrLab->setText(tr("服务异常"));
        return;
    }
    if (!bRegistered) {
        pErrLab->setText(tr("账号不存在"));
        return;
    }
    ui.phoneNumErrLab->clear();
    // A registered account leads to the code page and sends the SMS. Both the first send and a
    // resend through slot_GetAouthBtnClicked take this path.
    ui.tabWidget->setCurrentIndex(PageAouth);
    SendResetPaswdSms();
}

// ---- code page ---------------------------------------------------------

void CRetrPwdWnd::ShowCountdown()
{
    // The remaining seconds are zero-padded to two digits, so 5 shows as "(05)" and 89 as "(89)".
    ui.getAouthBtn->setText(tr("重新发送(") + QStringLiteral("%1").arg(m_nAouthCount, 2, 10, QLatin1Char('0'))
                            + QStringLiteral(")"));
}

void CRetrPwdWnd::SendResetPaswdSms()
{
    ui.aouthErrorLab->clear();
    CHttpClient::GetInstance()->HttpGetResetPaswdSms(ui.phoneLineEdit->text());
    if (m_pAouthTimer->isActive())
        m_pAouthTimer->stop();
    m_pAouthTimer->start(1000);
    // The count is decremented at once, so with kAouthSeconds at 90 the button shows 89 right
    // after sending. Each tick then removes one more second.
    --m_nAouthCount;
    ShowCountdown();
    ui.getAouthBtn->setEnabled(false);
    ui.aouthLineEdit->setFocus();
}

void CRetrPwdWnd::slot_AouthTimerOut()
{
    --m_nAouthCount;
    // When the count reaches 0, the button returns to its idle text, and the count is reset to 90
    // for the next send; the idle text is what both the phone field and slot_GetAouthBtnClicked
    // test.
    if (m_nAouthCount <= 0) {
        m_pAouthTimer->stop();
        ui.getAouthBtn->setText(tr("获取验证码"));
        m_nAouthCount = kAouthSeconds;
        ui.getAouthBtn->setEnabled(true);
        return;
    }
    ShowCountdown();
}

void CRetrPwdWnd::slot_GetAouthBtnClicked()
{
    // Ignored while a countdown is showing or when the phone is empty. Otherwise the account is
    // checked again, and on success slot_CountOpenChkResult sends a new code and restarts the
    // countdown.
    if (ui.getAouthBtn->text() != tr("获取验证码") || ui.phoneLineEdit->text().isEmpty())
        return;
    if (m_pAouthTimer->isActive())
        m_pAouthTimer->stop();
    CheckAccount();
}

void CRetrPwdWnd::slot_AouthCtrlTextEdited(const QString &)
{
    ui.aouthErrorLab->clear();
}

void CRetrPwdWnd::slot_AouthStepBtnClicked()
{
    ui.aouthErrorLab->clear();
    if (ui.aouthLineEdit->text().isEmpty()) {
        ui.aouthErrorLab->setText(tr("请输入验证码"));
        return;
    }
    CheckResetPaswdSms();
}

void CRetrPwdWnd::CheckResetPaswdSms()
{
    CHttpClient *pClient = CHttpClient::GetInstance();
    // The same disconnect-then-connect pattern as CheckAccount, so the code-check result is
    // handled once.
    disconnect(pClient, &CHttpClient::sigResetPaswdChkSmsResult, this, &CRetrPwdWnd::slot_ResetPaswdChkSmsResult);
    connect(pClient, &CHttpClient::sigResetPaswdChkSmsResult, this, &CRetrPwdWnd::slot_ResetPaswdChkSmsResult);
    pClient->HttpResetPaswdChkSms(ui.phoneLineEdit->text(), ui.aouthLineEdit->text());
}

void CRetrPwdWnd::slot_ResetPaswdChkSmsResult(QByteArray result)
{
    disconnect(CHttpClient::GetInstance(), &CHttpClient::sigResetPaswdChkSmsResult, this,
               &CRetrPwdWnd::slot_ResetPaswdChkSmsResult);
    if (isTimeOut(result)) {
        ui.aouthErrorLab->setText(tr("服务超时"));
        return;
    }
    QString strCode;
    QString strMsg;
    // A valid code stops the countdown and opens the password page. On failure, server code "-51"
    // gets a fixed message, and other failures show the server's message or a generic one.
    if (CJsonParse::ParseChkResetPaswdSmsResult(result, strCode, strMsg)) {
        if (m_pAouthTimer->isActive())
            m_pAouthTimer->stop();
        ui.tabWidget->setCurrentIndex(PagePasswd);
        return;
    }
    if (strCode == QLatin1String("-51"))
        ui.aouthErrorLab->setText(tr("验证码错误"));
    else if (strMsg.isEmpty())
        ui.aouthErrorLab->setText(tr("服务异常，请稍后重试"));
    else
        ui.aouthErrorLab->setText(strMsg);
}

// ---- password page -----------------------------------------------------

void CRetrPwdWnd::UpdateSubmitBtn()
{
    const QString strNew = ui.newPasswdEdit->text();
    const QString strConfirm = ui.confirmPasswdEdit->text();
    // Submit needs a non-empty confirmation that equals the new password, no mismatch message
    // showing, and no rule error.
    ui.submitBtn->setEnabled(!strConfirm.isEmpty() && ui.confirmPwdLab->text().isEmpty() && strNew == strConfirm
                             && !m_bPwdRuleErr);
}

void CRetrPwdWnd::slot_NewPaswdTextEdited(const QString &str)
{
    const QString strConfirm = ui.confirmPasswdEdit->text();
    // The mismatch message is updated before the rule check, so it reflects the new text even when
    // that text then fails the rule.
    if (!strConfirm.isEmpty() && strConfirm != str)
        ui.confirmPwdLab->setText(tr("密码不一致"));
    else
        ui.confirmPwdLab->clear();

    if (str.isEmpty()) {
        ui.newPwdErrLab->setText(tr("新密码不得为空"));
        ui.submitBtn->setEnabled(false);
        return;
    }
    if (!PasswordRuleOk(str)) {
        ui.newPwdErrLab->setText(tr("密码至少8位，需包含大写/小写、数字、特殊符号"));
        m_bPwdRuleErr = true;
        ui.submitBtn->setEnabled(false);
        return;
    }
    ui.newPwdErrLab->clear();
    m_bPwdRuleErr = false;
    UpdateSubmitBtn();
}

void CRetrPwdWnd::slot_ConfirmPaswdTextEdited(const QString &str)
{
    // Typing in the confirm field clears any mismatch message. A new mismatch is shown only on
    // focus-out or when the new password is edited.
    ui.confirmPwdLab->clear();
    const QString strNew = ui.newPasswdEdit->text();
    ui.submitBtn->setEnabled(str == strNew && !strNew.isEmpty() && !m_bPwdRuleErr);
}

bool CRetrPwdWnd::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui.confirmPasswdEdit && event->type() == QEvent::FocusOut) {
        const QString strNew = ui.newPasswdEdit->text();
        const QString strConfirm = ui.confirmPasswdEdit->text();
        if (strNew == strConfirm && !strConfirm.isEmpty() && !m_bPwdRuleErr) {
            ui.confirmPwdLab->clear();
            ui.submitBtn->setEnabled(true);
        } else {
            ui.submitBtn->setEnabled(false);
            if (!strConfirm.isEmpty() && strConfirm != strNew)
                ui.confirmPwdLab->setText(tr("密码不一致"));
        }
    }
    // Returning false lets every event reach the confirm field as usual.
    return false;
}

void CRetrPwdWnd::slot_SubmitBtnClicked()
{
    SubmitResetPaswd();
}

void CRetrPwdWnd::SubmitResetPaswd()
{
    CHttpClient *pClient = CHttpClient::GetInstance();
    disconnect(pClient, &CHttpClient::sigResetPaswdSubmitResult, this, &CRetrPwdWnd::slot_ResetPaswdSubmitResult);
    connect(pClient, &CHttpClient::sigResetPaswdSubmitResult, this, &CRetrPwdWnd::slot_ResetPaswdSubmitResult);
    // Sends the phone, the new password, and the SMS code that passed the earlier check.
    pClient->HttpResetPaswdSubmit(ui.phoneLineEdit->text(), ui.newPasswdEdit->text(), ui.aouthLineEdit->text());
}

void CRetrPwdWnd::slot_ResetPaswdSubmitResult(QByteArray result)
{
    disconnect(CHttpClient::GetInstance(), &CHttpClient::sigResetPaswdSubmitResult, this,
               &CRetrPwdWnd::slot_ResetPaswdSubmitResult);
    if (isTimeOut(result)) {
        ui.confirmPwdLab->setText(tr("操作超时"));
        return;
    }
    QString strCode;
    QString strMsg;
    if (CJsonParse::ParseResetPaswdSubmitResult(result, strCode, strMsg)) {
        if (m_pAouthTimer->isActive())
            m_pAouthTimer->stop();
        // The done page shows for 3000 ms before close, and close then deletes the window because
        // of WA_DeleteOnClose.
        ui.tabWidget->setCurrentIndex(PageDone);
        QTimer::singleShot(3000, this, &QWidget::close);
        return;
    }
    // Submit errors are shown under the confirm field, the last field on the page.
    ui.confirmPwdLab->setText(strMsg.isEmpty() ? tr("服务异常,操作失败") : strMsg);
}
