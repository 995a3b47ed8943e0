#pragma once
// The modal login dialog: QR-code sign-in over a web socket of its own, and
// account sign-in with mobile number and password, with captcha, terminal
// binding, password retrieval and remembered accounts as side paths. Accepted
// once a member of an enterprise has signed in.

#include <QAbstractSocket>
#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QString>

#include "CLoginHistory.h"
#include "ui_CLoginAccountPage.h"
#include "ui_CLoginCorpPage.h"
#include "ui_CLoginMainPage.h"
#include "ui_CLoginQrPage.h"
#include "ui_CLoginScanPage.h"
#include "ui_CLoginWnd.h"

// The login window's form. Each page's contents are a form of their own,
// built into the page after the page is in the window: the children all
// have style sheets of their own, and Qt styles a page's whole contents
// again each time the page moves into a parent, which made building the
// window the costliest step before its first frame.
struct LoginWndForm : Ui_LoginWnd,
                      Ui_LoginMainPage,
                      Ui_LoginQrPage,
                      Ui_LoginAccountPage,
                      Ui_LoginCorpPage,
                      Ui_LoginScanPage {
    // The window, its first page and the QR code page.
    void setupUi(QDialog *pWnd);
    // The pages not shown at first (account sign-in, "no enterprise yet",
    // "confirm on the phone") are built later; until then their members are null.
    bool buildAccountPage()
    {
        if (usernamecombo)
            return false;
        buildInto<Ui_LoginAccountPage>(countLoginTab);
        return true;
    }
    bool buildCorpPage()
    {
        if (creatCorpBtn)
            return false;
        buildInto<Ui_LoginCorpPage>(tab_2);
        return true;
    }
    bool buildScanPage()
    {
        if (backQrcBtn)
            return false;
        buildInto<Ui_LoginScanPage>(tab);
        return true;
    }

private:
    // A page's form sets the page's size; the page keeps the one its tab
    // widget gave it.
    template <typename Form>
    void buildInto(QWidget *pPage)
    {
        const QRect rect = pPage->geometry();
        Form::setupUi(pPage);
        pPage->setGeometry(rect);
    }
};

class CCaptchaWnd;
class CTerminalBindWnd;
class QLabel;
class QMovie;
class QTimer;
class QWebSocket;

class CLoginWnd : public QDialog
{
    Q_OBJECT

public:
    explicit CLoginWnd(QWidget *parent = nullptr);
    ~CLoginWnd() override;

    void setCurVelornVer(QString strVer);
    void getVelornVerion();
    void LoadUserHistory();
    void ShowCapsLockTip(bool bShow);

    // Heartbeat period of the QR socket (5000 ms); tests shorten it.
    void setHeartBeatInterval(int nMSecs) { m_nHeartBeatInterval = nMSecs; }
    // "wss://" + the host part of the server URL + "/ws/10002/" + code; empty
    // when the server URL has no host part.
    static QString qrSocketUrl(const QString &strServerUrl, const QString &strLoginCode);

signals:
    // Once, when the first QR code (or the text saying why there is none) is
    // on the page: the window is waiting for the user from then on.
    void sigSettled();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

public slots:
    void InitCtrl();
    void GetWebConfigSlot(QByteArray result);
    void GetQRCodeSlot(QByteArray result);
    void WebSocketConnectedSlot();
    void WebSocketDisconnectedSlot();
    void WebSocketRecvMsgSlot(QString message);
    void GetUserInfoSlot(QByteArray result);
    void OnUpdateBtnClicked();
    void slot_UserCountLogin(QString result, int code);
    void slot_LoginBtnClicked();
    void slot_ChangeUserListCombo(int index);
    void slot_ForgetPaswdBtnClicked();
    void slot_loginTypeBtnClicked();
    void slot_loginTypeCtrlClicked();
    void slot_LoginingTimerOut();
    void slot_WebSocketErr(QAbstractSocket::SocketError error);
    void slot_CaptchaWndClose();

private:
    void showQrError(const QString &strText);
    void noteSettled();
    void buildLaterPage(int nIndex);
    // Builds the account page and readies it (remembered accounts, checks);
    // after the window's first frame, or earlier when something needs it.
    void ensureAccountPage();
    // Step 4 of a code refresh: the web configuration or the login code.
    void requestCode();
    void restoreLoginPage();
    void deleteCaptchaWnd();
    void deleteTerminalBindWnd();
    void centreOverSelf(QWidget *pDialog);
    void switchLoginType(bool bAccount);

    LoginWndForm ui{};
    bool m_bMousePressed = false;
    QPoint m_pointStart;
    QWebSocket *m_pWebSocket = nullptr;
    int m_nHeartBeatTimerId = -1;
    int m_nHeartBeatInterval = 5000;
    QString m_strCurVelornVer;
    QMovie *m_pLoadingMovie = nullptr;
    QString m_strWebDownloadPage;
    CLoginHistory *m_pLoginHistory = nullptr;
    QLabel *m_pCapsLockTip = nullptr;
    bool m_bPasswdFocus = false;
    QList<LoginUserInfo> m_listUserInfo;
    QTimer *m_pLoginingTimer = nullptr;
    QPointer<CCaptchaWnd> m_pCaptchaWnd;
    QPointer<CTerminalBindWnd> m_pTerminalBindWnd;
    // A server that ends the QR socket with a close frame is reported by Qt
    // as a plain disconnect, often without an error: these tell it apart
    // from the window's own close.
    // Requests wait for the first frame (see OnUpdateBtnClicked).
    bool m_bPainted = false;
    bool m_bCodeAfterPaint = false;
    bool m_bSettled = false;
    bool m_bOwnClose = true;
    bool m_bSocketOpened = false;
};
