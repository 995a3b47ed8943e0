#pragma once
// Monitor's own self-closing toast: an icon and a short text that close two
// seconds after they appear.
#include <QString>
#include <QWidget>

namespace Ui {
class TipMsg;
}

class CTipMsg : public QWidget
{
    Q_OBJECT
public:
    // nIconKind 0: correct, 1: error, 2: hint; other values keep no icon.
    CTipMsg(QWidget *parent, int nIconKind, QString strText);
    ~CTipMsg() override;

public slots:
    void OnTimeOutSlot();

private:
    Ui::TipMsg *ui;
};
