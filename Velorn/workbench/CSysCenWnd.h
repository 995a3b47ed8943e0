#pragma once
// The title bar's system menu: About and log-out. It only announces the
// choice and closes; it also closes as soon as it loses activation.

#include <QWidget>

#include "ui_CSysCenWnd.h"

class CSysCenWnd : public QWidget
{
    Q_OBJECT

public:
    explicit CSysCenWnd(QWidget *parent = nullptr);
    ~CSysCenWnd() override;

signals:
    void LogoutSig();
    void ShowVerWndSig();

public slots:
    void InitCtrl();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Ui_SysCenWnd ui;
};
