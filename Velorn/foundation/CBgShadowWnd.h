#pragma once
// Transparent, input-less window kept directly under the main window; it
// paints the soft outline that a system frame would otherwise give. It is
// all shadow: where no compositing manager blends it, it would paint black
// over and around the main window, so there it never shows.
#include <QDialog>

class CBgShadowWnd : public QDialog
{
    Q_OBJECT
public:
    explicit CBgShadowWnd(QWidget *parent = nullptr);

    void setVisible(bool visible) override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
