#pragma once
// Security check of the account sign-in: shows the captcha picture the
// open-authorisation server makes for the account and signs in again with the
// typed characters. The login window owns it, feeds it the answers and
// deletes it when the sign-in ends.

#include <QPixmap>
#include <QString>
#include <QWidget>

#include "ui_CCaptchaWnd.h"

class CCaptchaWnd : public QWidget
{
    Q_OBJECT

public:
    CCaptchaWnd(QString account, QString password, QWidget *parent = nullptr);
    ~CCaptchaWnd() override;

    // Shows the text under the field and makes the dialog usable again.
    void SetErrText(QString strErr);
    void SetAccountInfo(QString account, QString password);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

signals:
    // The user gave up with the close button.
    void sig_Close();

public slots:
    void InitCtrl();
    void slot_OkBtnClicked();
    void slot_CloseBtnClicked();
    void slot_GetOpenAuthCaptcha(QPixmap pixmap);

private:
    Ui_CaptchaWnd ui;
    QString m_strAccount;
    QString m_strPassword;
};
