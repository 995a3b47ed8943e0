#pragma once
// The novice guide: one picture explaining the main window, laid over it
// until the user presses "我知道了". Its owner stores that the guide was
// seen and deletes it.
#include <QDialog>
#include <QPixmap>

namespace Ui {
class GrnHdGuid;
}

class GrnHdGuid : public QDialog
{
    Q_OBJECT
public:
    explicit GrnHdGuid(QWidget *parent);
    ~GrnHdGuid() override;

    // What lies under the guide, painted beneath the picture.
    void setBackdrop(const QPixmap &pixmap);

signals:
    void sigClsGrnHdGuid();

public slots:
    void slot_clkIkn();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Ui::GrnHdGuid *ui;
    QPixmap m_backdrop;
};
