#pragma once
// Binds this computer to the account by an SMS code when the account login
// says the terminal is not bound, then signs in again with the same account
// and password. The new login's result goes to the login window, which owns
// this dialog and deletes it.

#include <QByteArray>
#include <QString>
#include <QWidget>

#include "ui_CTerminalBindWnd.h"

class QTimer;

class CTerminalBindWnd : public QWidget
{
    Q_OBJECT

public:
    CTerminalBindWnd(QString account, QString password, QWidget *parent = nullptr);
    ~CTerminalBindWnd() override;

public slots:
    void InitCtrl();
    void slot_GetAouthBtnClicked();
    void slot_NextStepBtnClicked();
    void slot_CloseBtnClicked();
    void slot_AouthCtrlTextEdited(QString str);
    void slot_AddSignResult(QByteArray result);
    void slot_AouthTimerOut();

private:
    void showCountdown();

    Ui_TerminalBindWnd ui;
    int m_nAouthCount = 90;
    QTimer *m_pAouthTimer = nullptr;
    QString m_strAccount;
    QString m_strPassword;  // in memory only: never shown or logged
};
