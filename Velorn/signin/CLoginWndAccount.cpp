// The account page of the login window: input checks, the answer of the
// account-login chain, remembered accounts, caps-lock hint, keys and dragging.
#include "CLoginWnd.h"

#include "CCaptchaWnd.h"
#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "CModalMsgWnd.h"
#include "CRetrPwdWnd.h"
#include "CShadow.h"
#include "CTerminalBindWnd.h"
#include "VelornLog.h"
#include "LogExcerpt.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>

#include <windows.h>

namespace {

// Used while fewer than two accounts are remembered: the drop-down part has zero width, so the
// combo shows no arrow. LoadUserHistory applies it, and slot_UserCountLogin swaps it back for
// kComboArrowStyle once a second account exists.
const char *const kComboNoArrowStyle =
    "QComboBox{color: #b8bccc;font: 14px \"Microsoft YaHei\";border:none;combobox - popup: 0;"
    "background:#ffffff;}QComboBox::focus {color: #4f5466;}QComboBox::drop-down {width:0px;}";

// The form's own combo style, with the drop-down arrow.
const char *const kComboArrowStyle =
    "QComboBox{color: #b8bccc;font: 14px \"Microsoft YaHei\";border:none;background:#ffffff;}\n"
    "QComboBox::focus{color: #4f5466;}\n"
    "QComboBox::drop-down{width:12px;height:12px;margin-top:6px;margin-right:5px;border:none;"
    "subcontrol-position:right top;}\n"
    "QComboBox::down-arrow{width:12px;height:12px;image:url(:/Skin/LoginWnd/icon_down_default.png);}\n"
    "QComboBox::down-arrow:hover{image:url(:/Skin/LoginWnd/icon_down_hover.png);}\n"
    "QComboBox::down-arrow:on{image:url(:/Skin/LoginWnd/icon_up_default.png);}\n"
    "QComboBox::down-arrow:on:hover{image:url(:/Skin/LoginWnd/icon_up_hover.png);}\n"
    "QScrollBar:vertical{width:6px;background:transparent;border:none;}\n"
    "QScrollBar::handle:vertical{background:#cfd4e5;border-radius:3px;min-height:20px;}\n"
    "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0px;}\n"
    "QListView{padding:5px;border:1px solid #b8bccc;border-radius:4px;background:#ffffff;outline:none;}\n"
    "QListView::item{font:14px \"Microsoft YaHei\";color:#4f5466;padding:5px;}\n"
    "QListView::item:hover,QListView::item:selected{background:rgb(228, 235, 254);color:#4f5466;}";

// Reads the Windows toggle state of the caps-lock key, not whether the key is held down. The low
// bit of GetKeyState is set while caps lock is on.
bool capsLockOn()
{
    return (GetKeyState(VK_CAPITAL) & 0x0001) != 0;
}

} // namespace

// Fills the username combo with the remembered accounts in list order, so combo index i always
// matches m_listUserInfo index i; slot_ChangeUserListCombo relies on this. Only the first entry's
// password is put in the edit, and the remember box is checked only when that password is
// non-empty. It uses m_pLoginHistory and the account-page widgets without checks, so both must
// already exist.
void CLoginWnd::LoadUserHistory()
{
    m_listUserInfo = m_pLoginHistory->getUserHistoryList();
    for (int i = 0; i < m_listUserInfo.size(); ++i) {
        const LoginUserInfo &info = m_listUserInfo.at(i);
        ui.usernamecombo->addItem(info.username, QVariant());
        if (i == 0) {
            ui.passwd_edit->setText(info.password);
            ui.rempasswd_ctl->setChecked(!info.password.isEmpty());
        }
    }
    if (m_listUserInfo.size() < 2)
        ui.usernamecombo->setStyleSheet(QString::fromUtf8(kComboNoArrowStyle));
}

// Index -1 arrives when the combo has no current item, and an index past the list can come from
// typed text. Both are ignored, so the password edit keeps its text.
void CLoginWnd::slot_ChangeUserListCombo(int index)
{
    if (index < 0 || index >= m_listUserInfo.size())
        return;
    const QString &strPassword = m_listUserInfo.at(index).password;
    ui.passwd_edit->setText(strPassword);
    ui.rempasswd_ctl->setChecked(!strPassword.isEmpty());
}

// Both warning labels are cleared first, and both empty fields are reported in one pass. The
// number must be exactly 11 characters and start with '1': "13800000000" passes, "23800000000" and
// the 10-character "1380000000" fail. After the request, the page and the login-type switch stay
// disabled until the answer or the timer restores them.
void CLoginWnd::slot_LoginBtnClicked()
{
    ui.warninglabel->clear();
    ui.noPwdErrLab->clear();
    const QString strAccount = ui.usernamecombo->currentText();
    const QString strPassword = ui.passwd_edit->text();

    if (strAccount.isEmpty() || strPassword.isEmpty()) {
        if (strAccount.isEmpty())
            ui.warninglabel->setText(tr("请输入手机号"));
        if (strPassword.isEmpty())
            ui.noPwdErrLab->setText(tr("请输入密码"));
        return;
    }
    if (strAccount.size() != 11 || !strAccount.startsWith(QLatin1Char('1'))) {
        ui.warninglabel->setText(tr("手机号错误"));
        return;
    }

    CHttpClient::GetInstance()->HttpUserLogin(strAccount, strPassword, QString());

    ui.countLoginTab->setEnabled(false);
    ui.loginTypeFrame->setEnabled(false);
    ui.loginbtn->setText(tr("登录中."));
    // Restarting the timer makes sure a second login gets a fresh 1000 ms period.
    if (m_pLoginingTimer->isActive())
        m_pLoginingTimer->stop();
    m_pLoginingTimer->start(1000);
}

// Undoes what slot_LoginBtnClicked disabled, and stops its timer so it cannot fire after the
// answer.
void CLoginWnd::restoreLoginPage()
{
    m_pLoginingTimer->stop();
    ui.countLoginTab->setEnabled(true);
    ui.loginTypeFrame->setEnabled(true);
    ui.loginbtn->setText(tr("登 录"));
}

// The QPointer turns null by itself when the captcha window was destroyed elsewhere, so only a
// live window is deleted here.
void CLoginWnd::deleteCaptchaWnd()
{
    if (m_pCaptchaWnd)
        delete m_pCaptchaWnd.data();
    m_pCaptchaWnd = nullptr;
}

void CLoginWnd::deleteTerminalBindWnd()
{
    if (m_pTerminalBindWnd)
        delete m_pTerminalBindWnd.data();
    m_pTerminalBindWnd = nullptr;
}

// Centres a popup over this window in screen coordinates. For example, a 400x500 window and a
// 300x200 dialog give a local top-left of (50,150), which is then mapped to global coordinates.
void CLoginWnd::centreOverSelf(QWidget *pDialog)
{
    const QPoint topLeft((width() - pDialog->width()) / 2, (height() - pDialog->height()) / 2);
    pDialog->move(mapToGlobal(topLeft));
}

// Code 200 is success; any other code is a failure handled by the switch below. On success the
// account is remembered, and its password is kept only if the remember box is checked. The
// in-memory list is updated in place, or the account is appended together with its combo item, so
// indexes stay aligned.
void CLoginWnd::slot_UserCountLogin(QString result, int code)
{
    VLOG(3, "account login answer code:%d", code);
    if (code == 200) {
        deleteCaptchaWnd();
        if (m_pLoginHistory) {
            LoginUserInfo entry;
            entry.username = ui.usernamecombo->currentText();
            entry.password = ui.rempasswd_ctl->isChecked() ? ui.passwd_edit->text() : QString();
            m_pLoginHistory->PushItem(entry);
            bool bFound = false;
            for (LoginUserInfo &info : m_listUserInfo) {
                if (info.username == entry.username) {
                    info.password = entry.password;
                    bFound = true;
                    break;
                }
            }
            if (!bFound) {
                m_listUserInfo.append(entry);
                ui.usernamecombo->addItem(entry.username, QVariant());
                // The second remembered account brings back the drop-down arrow that
                // LoadUserHistory removed for lists of fewer than two.
                if (m_listUserInfo.size() == 2)
                    ui.usernamecombo->setStyleSheet(QString::fromUtf8(kComboArrowStyle));
            }
        }
        // With a non-zero company id, the user-info request continues the sign-in, and the page
        // stays disabled. Otherwise the outer tab widget moves to page 1 and the page is restored.
        if (CGlobalParam::g_TokenInfo.nCompanyId != 0) {
            CHttpClient::GetInstance()->HttpGetUserInfo();
            return;
        }
        ui.loginTabWgt->setCurrentIndex(1);
        restoreLoginPage();
        deleteTerminalBindWnd();
        return;
    }

    deleteTerminalBindWnd();
    // Codes 1003 and 1005 keep the captcha window open for another try, so the page stays disabled
    // until slot_CaptchaWndClose restores it.
    if (code != 1003 && code != 1005) {
        restoreLoginPage();
        deleteCaptchaWnd();
    }

    switch (code) {
    case 1: {
        const QString strText = QStringLiteral("<html><head/><body><p>") + tr("账户体系已全面升级，请先前往")
                                + QStringLiteral("<span style=\"font-weight:600;\">")
                                + tr("OrvaneDwellixapp") + QStringLiteral("</span>") + tr("完成账户升级")
                                + QStringLiteral("</p></body></html>");
        auto *pMsgWnd = new CModalMsgWnd(strText, QStringLiteral("V1.X_CountCheckWnd"), this, tr("我知道了"));
        centreOverSelf(pMsgWnd);
        pMsgWnd->show();
        break;
    }
    case 1001:
    case 1004:
    case 1007:
    case 1008:
    case 1025:
    case -1:
        ui.warninglabel->setText(result);
        break;
    case 1002:
        ui.noPwdErrLab->setText(result);
        break;
    case 1003:
        VLOG(3, "code == 1003");
        if (m_pCaptchaWnd) {
            VLOG(3, "m_pCaptchaWnd->SetErrText:%s", LogExcerpt(result).constData());
            m_pCaptchaWnd->SetErrText(result);
        }
        break;
    // If a captcha window is already open, it only gets the current account and the error.
    // Otherwise one is created, wired to close back to this window, and a captcha is requested for
    // the account.
    case 1005: {
        VLOG(3, "code == 1005");
        const QString strAccount = ui.usernamecombo->currentText();
        if (m_pCaptchaWnd) {
            VLOG(3, "ui.usernamecombo->currentText():%s", strAccount.toUtf8().constData());
            m_pCaptchaWnd->SetAccountInfo(strAccount, ui.passwd_edit->text());
            VLOG(3, "m_pCaptchaWnd->SetErrText:%s", LogExcerpt(result).constData());
            m_pCaptchaWnd->SetErrText(result);
        } else {
            VLOG(3, "new CCaptchaWnd");
            VLOG(3, "ui.usernamecombo->currentText():%s", strAccount.toUtf8().constData());
            m_pCaptchaWnd = new CCaptchaWnd(strAccount, ui.passwd_edit->text(), this);
            connect(m_pCaptchaWnd.data(), &CCaptchaWnd::sig_Close, this, &CLoginWnd::slot_CaptchaWndClose);
            centreOverSelf(m_pCaptchaWnd);
            m_pCaptchaWnd->show();
            CHttpClient::GetInstance()->HttpGetOpenAuthCaptcha(strAccount);
        }
        break;
    }
    case 1006: {
        const QString strText = QStringLiteral("<html><head/><body><p>") + tr("您的账户已开启 ")
                                + QStringLiteral("<span style=\"font-weight:600;\">") + tr("终端绑定")
                                + QStringLiteral("</span>，")
                                + tr("需要验证身份后才能正常使用，是否现在验证？")
                                + QStringLiteral("</p></body></html>");
        QPointer<CLoginWnd> pSelf(this);
        auto *pMsgWnd = new CModalMsgWnd(strText, QStringLiteral("TerminalBindWnd"), this, tr("马上验证"));
        centreOverSelf(pMsgWnd);
        const int nRes = pMsgWnd->exec();
        // The question runs its own event loop; the window may be gone after it.
        if (!pSelf || nRes != QDialog::Accepted)
            break;
        // Any earlier bind window is removed first, so at most one exists at a time.
        deleteTerminalBindWnd();
        m_pTerminalBindWnd = new CTerminalBindWnd(ui.usernamecombo->currentText(), ui.passwd_edit->text(), this);
        m_pTerminalBindWnd->show();
        break;
    }
    default:
        ui.warninglabel->setText(result);
        break;
    }
}

// deleteLater is used here rather than deleteCaptchaWnd because this slot runs from the captcha
// window's own signal, and deleting the sender during its emission would be unsafe.
void CLoginWnd::slot_CaptchaWndClose()
{
    restoreLoginPage();
    if (m_pCaptchaWnd)
        m_pCaptchaWnd->deleteLater();
    m_pCaptchaWnd = nullptr;
}

void CLoginWnd::slot_ForgetPaswdBtnClicked()
{
    // CRetrPwdWnd sets WA_DeleteOnClose in its constructor, so no pointer is kept and the popup
    // deletes itself when closed.
    auto *pRetrPwdWnd = new CRetrPwdWnd(this);
    centreOverSelf(pRetrPwdWnd);
    pRetrPwdWnd->show();
}

// On focus in or out of the combo or the password edit, the underline is recoloured and its icon
// checked or unchecked. Password focus is also stored in m_bPasswdFocus so that keyPressEvent
// knows whether to update the caps-lock tip. The event is never consumed.
bool CLoginWnd::eventFilter(QObject *watched, QEvent *event)
{
    const bool bFocusIn = event->type() == QEvent::FocusIn;
    const bool bFocusOut = event->type() == QEvent::FocusOut;
    if (bFocusIn || bFocusOut) {
        if (watched == ui.usernamecombo) {
            ui.line1->setStyleSheet(bFocusIn ? QStringLiteral("background-color: #6188ff")
                                             : QStringLiteral("background-color: #cfd4e5"));
            ui.userlabel_ctl->setChecked(bFocusIn);
        } else if (watched == ui.passwd_edit) {
            ui.line_2->setStyleSheet(bFocusIn ? QStringLiteral("background-color: #6188ff")
                                              : QStringLiteral("background-color: #cfd4e5"));
            ui.viewpasswdlabel_ctl->setChecked(bFocusIn);
            m_bPasswdFocus = bFocusIn;
            ShowCapsLockTip(bFocusIn ? capsLockOn() : false);
        }
    }
    return QDialog::eventFilter(watched, event);
}

// The tip is created on first show as a child of the account page, and is only shown or hidden
// afterwards. Its place, one pixel below the password underline, is fixed at creation. The shadow
// is parented to the label, so it goes away with it.
void CLoginWnd::ShowCapsLockTip(bool bShow)
{
    if (!bShow) {
        if (m_pCapsLockTip)
            m_pCapsLockTip->hide();
        return;
    }
    if (m_pCapsLockTip) {
        m_pCapsLockTip->show();
        return;
    }
    m_pCapsLockTip = new QLabel(tr("大写锁定已打开"), ui.countLoginTab);
    m_pCapsLockTip->setObjectName(QStringLiteral("capsLockTip"));
    m_pCapsLockTip->setAlignment(Qt::AlignCenter);
    m_pCapsLockTip->setStyleSheet(QStringLiteral(
        "background-color:white;font:14px \"Microsoft YaHei\";color:#4F5466;border-radius:4px;"
        "border: 1px solid #CFD4E5;"));
    m_pCapsLockTip->resize(140, 45);
    m_pCapsLockTip->move(ui.line_2->mapTo(ui.countLoginTab, QPoint(0, 1)));
    m_pCapsLockTip->show();
    auto *pShadow = new CShadow(m_pCapsLockTip);
    pShadow->setBlurRadius(18);
    pShadow->setDistance(1);
    pShadow->setColor(QColor(27, 27, 31, 36));
    m_pCapsLockTip->setGraphicsEffect(pShadow);
}

void CLoginWnd::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter clicks the login button only when the outer tab is on page 0 and the login-type
        // tab is on page 1; in any other state the key does nothing.
        if (ui.loginTabWgt->currentIndex() == 0 && ui.loginTypeTabWgt->currentIndex() == 1) {
            ui.loginbtn->click();
            ui.loginbtn->setFocus();
        }
        break;
    case Qt::Key_CapsLock:
        if (m_bPasswdFocus)
            ShowCapsLockTip(capsLockOn());
        break;
    default:
        break;
    }
    // Not passed on: Escape must not close the window.
}

void CLoginWnd::mousePressEvent(QMouseEvent *event)
{
    // Dragging starts only with the left button inside the top frame. m_pointStart keeps the press
    // point inside the window, so the window does not jump to the cursor.
    if (event->button() == Qt::LeftButton && ui.topFrm->geometry().contains(event->pos())) {
        m_bMousePressed = true;
        m_pointStart = event->pos();
    }
    QDialog::mousePressEvent(event);
}

void CLoginWnd::mouseMoveEvent(QMouseEvent *event)
{
    if (m_bMousePressed) {
        // The new position is the global cursor minus the press offset. It is clamped vertically
        // to the primary screen: with a 1080-pixel-high screen and a 500-pixel window, y = 700
        // becomes 580. X is clamped only when a single screen exists, so the window can still be
        // dragged onto another monitor.
        QPoint pos = event->globalPos() - m_pointStart;
        const QScreen *pScreen = QGuiApplication::primaryScreen();
        if (pScreen) {
            const QSize screen = pScreen->size();
            pos.setY(qMax(0, qMin(pos.y(), screen.height() - height())));
            if (QGuiApplication::screens().size() < 2)
                pos.setX(qMax(0, qMin(pos.x(), screen.width() - width())));
        }
        move(pos);
    }
    QDialog::mouseMoveEvent(event);
}

void CLoginWnd::mouseReleaseEvent(QMouseEvent *event)
{
    // Any release ends a drag, whichever button it was, so a later move cannot move the window.
    m_bMousePressed = false;
    QDialog::mouseReleaseEvent(event);
}
