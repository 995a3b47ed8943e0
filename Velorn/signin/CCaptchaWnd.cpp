/*
 * Runs the captcha dialog. A press on the picture asks CHttpClient for a new captcha for the
 * stored account, and the picture comes back through sigGetOpenAuthCaptcha. OK or Return sends the
 * account, the password and the typed code to HttpUserLogin and disables the whole dialog.
 * SetErrText is the only call here that enables it again, and the close button emits sig_Close
 * before closing.
 */
#include "CCaptchaWnd.h"

#include "PopupShadow.h"

#include "CHttpClient.h"
#include "VelornLog.h"

#include <QEvent>
#include <QKeyEvent>

CCaptchaWnd::CCaptchaWnd(QString account, QString password, QWidget *parent)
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

CCaptchaWnd::~CCaptchaWnd() = default;

void CCaptchaWnd::InitCtrl()
{
    ui.authcode_edit->setMaxLength(4);
    // The field and the picture label both report to eventFilter: focus changes recolour line_3,
    // and a press on the label fetches a new picture.
    ui.authcode_edit->installEventFilter(this);
    ui.authcode_label->installEventFilter(this);
    ui.aouthWarnLab->clear();

    connect(ui.closeBtn, &QPushButton::clicked, this, &CCaptchaWnd::slot_CloseBtnClicked);
    connect(ui.okBtn, &QPushButton::clicked, this, &CCaptchaWnd::slot_OkBtnClicked);
    // Any edit clears an earlier error, so it does not linger against new input.
    connect(ui.authcode_edit, &QLineEdit::textEdited, ui.aouthWarnLab, &QLabel::clear);
    connect(CHttpClient::GetInstance(), &CHttpClient::sigGetOpenAuthCaptcha, this,
            &CCaptchaWnd::slot_GetOpenAuthCaptcha);
}

void CCaptchaWnd::SetErrText(QString strErr)
{
    ui.aouthWarnLab->setText(strErr);
    setEnabled(true);
}

void CCaptchaWnd::SetAccountInfo(QString account, QString password)
{
    m_strAccount = account;
    m_strPassword = password;
}

bool CCaptchaWnd::eventFilter(QObject *watched, QEvent *event)
{
    // Nothing is filtered out: every event falls through to the base filter below.
    if (watched == ui.authcode_label && event->type() == QEvent::MouseButtonPress) {
        CHttpClient::GetInstance()->HttpGetOpenAuthCaptcha(m_strAccount);
    } else if (watched == ui.authcode_edit) {
        if (event->type() == QEvent::FocusIn)
            ui.line_3->setStyleSheet(QStringLiteral("background-color: #6188ff"));
        else if (event->type() == QEvent::FocusOut)
            ui.line_3->setStyleSheet(QStringLiteral("background-color: #eff2ff"));
    }
    return QWidget::eventFilter(watched, event);
}

void CCaptchaWnd::keyPressEvent(QKeyEvent *event)
{
    // Escape and every other key stay here: only Return and Enter act.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // click() runs slot_OkBtnClicked just as a mouse click does; taking focus moves it off the
        // field.
        ui.okBtn->click();
        ui.okBtn->setFocus();
    }
}

void CCaptchaWnd::slot_GetOpenAuthCaptcha(QPixmap pixmap)
{
    // A null picture empties the label rather than being scaled.
    if (pixmap.isNull()) {
        ui.authcode_label->setPixmap(QPixmap());
        return;
    }
    // Always 72 by 30, whatever size the server sends, so a picture with another aspect ratio is
    // stretched.
    ui.authcode_label->setPixmap(pixmap.scaled(72, 30, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

void CCaptchaWnd::slot_OkBtnClicked()
{
    const QString strCaptcha = ui.authcode_edit->text();
    if (strCaptcha.isEmpty()) {
        ui.aouthWarnLab->setText(tr("请输入验证码"));
        return;
    }
    VLOG(3, "captcha sent, length:%d", int(strCaptcha.size()));
    CHttpClient::GetInstance()->HttpUserLogin(m_strAccount, m_strPassword, strCaptcha);
    // Stays disabled until the login window answers.
    setEnabled(false);
}

void CCaptchaWnd::slot_CloseBtnClicked()
{
    emit sig_Close();
    close();
}
