#pragma once
// The novice guide: one picture explaining the main window, laid over it
// until the user presses "我知道了". Its owner stores that the guide was
// seen and deletes it. The picture's call-outs point at the tool-bar buttons
// of the window as it is embedded, so it is drawn at its own size from the
// top-left corner, never stretched, and cut where the window ends.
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
