#pragma once
// Password retrieval for a mobile-number account, without signing in: the
// number is checked, an SMS code is sent and checked, and a new password is
// submitted. Four pages, no way back; the window destroys itself on close and
// closes itself 3 seconds after a successful reset.

#include <QByteArray>
#include <QString>
#include <QWidget>

#include "ui_CRetrPwdWnd.h"

class QTimer;

class CRetrPwdWnd : public QWidget
{
    Q_OBJECT

public:
    explicit CRetrPwdWnd(QWidget *parent = nullptr);
    ~CRetrPwdWnd() override;

    // At least 8 characters from at least three of: digits, upper-case
    // letters, lower-case letters, anything else.
    static bool PasswordRuleOk(const QString &strPasswd);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void InitCtrl();
    void CheckAccount();
    void SendResetPaswdSms();
    void CheckResetPaswdSms();
    void SubmitResetPaswd();
    void ShowCountdown();
    void UpdateSubmitBtn();

    void slot_PhoneStepBtnClicked();
    void slot_PhoneCtrlTextEdited(const QString &str);
    void slot_GetAouthBtnClicked();
    void slot_AouthCtrlTextEdited(const QString &str);
    void slot_AouthStepBtnClicked();
    void slot_AouthTimerOut();
    void slot_NewPaswdTextEdited(const QString &str);
    void slot_ConfirmPaswdTextEdited(const QString &str);
    void slot_SubmitBtnClicked();
    void slot_CountOpenChkResult(QByteArray result);
    void slot_ResetPaswdChkSmsResult(QByteArray result);
    void slot_ResetPaswdSubmitResult(QByteArray result);

    Ui_RetrievePwdWnd ui;
    QTimer *m_pAouthTimer = nullptr;
    int m_nAouthCount = 90;
    bool m_bPwdRuleErr = false;
};
