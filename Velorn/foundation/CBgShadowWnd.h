#pragma once
// Transparent, input-less window kept directly under the main window; it
// paints the soft outline that a system frame would otherwise give.
#include <QDialog>

class CBgShadowWnd : public QDialog
{
    Q_OBJECT
public:
    explicit CBgShadowWnd(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
