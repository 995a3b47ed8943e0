#pragma once
// The novice guide: one picture explaining the main window, laid over it
// until the user presses "我知道了". Its owner stores that the guide was
// seen and deletes it. The picture's call-outs point at the tool-bar buttons
// of the window as it is embedded, so it is drawn at its own size from the
// top-left corner, never stretched; beyond it, the picture's own ground
// colour covers the rest of the window.
//
// It is a native child window of the window it explains, on top of that
// window's own children, not a window of its own: it lies over that window
// and nowhere else, is stacked with it (under every other window, dialog
// and pop-up), goes and comes with it, and follows its size.
#include <QDialog>

namespace Ui {
class GrnHdGuid;
}

class GrnHdGuid : public QDialog
{
    Q_OBJECT
public:
    explicit GrnHdGuid(QWidget *parent);
    ~GrnHdGuid() override;

signals:
    void sigClsGrnHdGuid();

public slots:
    void slot_clkIkn();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void coverParent();

    Ui::GrnHdGuid *ui;
    QColor m_clrGround;
    QSize m_sizePicture;
};
