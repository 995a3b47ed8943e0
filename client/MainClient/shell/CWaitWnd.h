#pragma once
// The "loading" panel shown on the empty page while a module helper starts.
#include <QWidget>

namespace Ui {
class WaitWnd;
}
class QMovie;

class CWaitWnd : public QWidget
{
    Q_OBJECT
public:
    explicit CWaitWnd(QWidget *parent);
    ~CWaitWnd() override;

private:
    Ui::WaitWnd *ui;
    QMovie *m_pMovie;
};
