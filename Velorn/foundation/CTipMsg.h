#pragma once
// Toast: a small rounded panel with an icon and a text that closes itself
// after its display time. Placement is the caller's.
#include <QWidget>

namespace Ui {
class TipWnd;
}

class CTipMsg : public QWidget
{
    Q_OBJECT
public:
    // nIconType: 0/1 hint, 2 error, 3 correct. The close timer starts at once,
    // so a toast that is never shown still closes after nShowTime ms.
    CTipMsg(const QString &strText, int nIconType, QWidget *parent, int nShowTime,
            bool bDeleteOnClose);
    ~CTipMsg() override;

    // Restarts the display time and shows the toast.
    void ShowTip();
    void SetText(const QString &strText);

protected:
    void timerEvent(QTimerEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    Ui::TipWnd *ui;
    int m_nShowTime;
    int m_nTimerId;
};
