/*
 * Runs the terminal-binding dialog: a masked phone number, a 4-digit SMS code field and a resend
 * button with a one-second countdown. The code request and the binding go out through the shared
 * CHttpClient, and the binding's answer comes back through sigAddSignResult, which InitCtrl
 * connects. On success the second tab is shown and a new login with the stored account and
 * password is started. On failure the reason goes into the error label, which also blocks the
 * next-step button until the code is edited.
 */
#include "CTerminalBindWnd.h"

#include "PopupShadow.h"

#include "CHttpClient.h"
#include "CJsonParse.h"
#include "VelornLog.h"

#include <QRegularExpressionValidator>
#include <QTimer>

namespace {
// The countdown length, used at start and again to reset once a countdown runs out.
const int kAouthSeconds = 90;
}

CTerminalBindWnd::CTerminalBindWnd(QString account, QString password, QWidget *parent)
    : QWidget(parent)
    , m_strAccount(account)
    , m_strPassword(password)
{
    ui.setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint | Qt::Dialog);
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_TranslucentBackground);

    ApplyPopupShadow(ui.widget);

    InitCtrl();
}

CTerminalBindWnd::~CTerminalBindWnd() = default;

void CTerminalBindWnd::InitCtrl()
{
    m_nAouthCount = kAouthSeconds;
    // Keeps the first three and last four characters, e.g. 13812345678 becomes 138****5678.
    ui.phoneLineEdit->setText(m_strAccount.left(3) + QStringLiteral("****") + m_strAccount.right(4));
    // Digits only; with the length cap below, the field holds at most 4 digits.
    ui.aouthLineEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("^[0-9]+$")), ui.aouthLineEdit));
    ui.aouthLineEdit->setMaxLength(4);
    ui.aouthLineEdit->setPlaceholderText(tr("4位短信验证码"));
    ui.aouthErrorLab->clear();

    connect(ui.closeBtn, &QPushButton::clicked, this, &CTerminalBindWnd::slot_CloseBtnClicked);
    connect(ui.getAouthBtn, &QPushButton::clicked, this, &CTerminalBindWnd::slot_GetAouthBtnClicked);
    connect(ui.nextStepBtn, &QPushButton::clicked, this, &CTerminalBindWnd::slot_NextStepBtnClicked);
    connect(ui.aouthLineEdit, &QLineEdit::textEdited, this, &CTerminalBindWnd::slot_AouthCtrlTextEdited);
    connect(CHttpClient::GetInstance(), &CHttpClient::sigAddSignResult, this, &CTerminalBindWnd::slot_AddSignResult);
    m_pAouthTimer = new QTimer(this);
    connect(m_pAouthTimer, &QTimer::timeout, this, &CTerminalBindWnd::slot_AouthTimerOut);
}

void CTerminalBindWnd::showCountdown()
{
    // Zero-padded to two digits, so 9 seconds reads as 09.
    ui.getAouthBtn->setText(tr("重新发送(") + QStringLiteral("%1").arg(m_nAouthCount, 2, 10, QLatin1Char('0'))
                            + QStringLiteral(")"));
}

void CTerminalBindWnd::slot_GetAouthBtnClicked()
{
    CHttpClient::GetInstance()->HttpGetSignSms(m_strAccount, m_strPassword);
    ui.getAouthBtn->setEnabled(false);
    // The count drops before the first display, so the button shows 89 at once. Any running
    // countdown is stopped before the timer starts again.
    --m_nAouthCount;
    showCountdown();
    if (m_pAouthTimer->isActive())
        m_pAouthTimer->stop();
    m_pAouthTimer->start(1000);
}

void CTerminalBindWnd::slot_AouthTimerOut()
{
    --m_nAouthCount;
    // At zero the button is enabled again and the count returns to kAouthSeconds for the next
    // request.
    if (m_nAouthCount <= 0) {
        m_pAouthTimer->stop();
        ui.getAouthBtn->setText(tr("获取验证码"));
        m_nAouthCount = kAouthSeconds;
        ui.getAouthBtn->setEnabled(true);
        return;
    }
    showCountdown();
    ui.getAouthBtn->setEnabled(false);
}

void CTerminalBindWnd::slot_AouthCtrlTextEdited(QString)
{
    // Clearing the label is what lets the next-step button send again after a failed code.
    ui.aouthErrorLab->clear();
}

void CTerminalBindWnd::slot_NextStepBtnClicked()
{
    const QString strCode = ui.aouthLineEdit->text();
    if (strCode.isEmpty()) {
        ui.aouthErrorLab->setText(tr("请输入验证码"));
        return;
    }
    // A message still shown means the code was not edited since it failed.
    if (!ui.aouthErrorLab->text().isEmpty())
        return;
    CHttpClient::GetInstance()->HttpSignAdd(m_strAccount, m_strPassword, strCode);
}

void CTerminalBindWnd::slot_CloseBtnClicked()
{
    close();
}

void CTerminalBindWnd::slot_AddSignResult(QByteArray result)
{
    if (QString::fromUtf8(result) == QLatin1String("timerout error")) {
        ui.aouthErrorLab->setText(tr("服务超时"));
        return;
    }
    QString strMsg;
    int nRetCode = 0;
    if (CJsonParse::ParseSignAddResult(result, strMsg, nRetCode)) {
        // The user closed the dialog while the binding was under way: the
        // computer is bound now, but a sign-in the user walked away from is
        // not started behind their back.
        if (isHidden()) {
            VLOG(3, "terminal bound after the dialog was closed; no sign-in started");
            return;
        }
        ui.tabWidget->setCurrentIndex(1);
        CHttpClient::GetInstance()->HttpUserLogin(m_strAccount, m_strPassword, QString());
        return;
    }
    // Server code -51 gets the wrong-code message. Any other failure shows the server's text, or a
    // generic service error when the text is empty.
    if (nRetCode == -51)
        strMsg = tr("验证码错误");
    ui.aouthErrorLab->setText(strMsg.isEmpty() ? tr("服务异常") : strMsg);
}
