#pragma once
// Transparent, input-less window kept directly under the main window; it
// paints the soft outline that a system frame would otherwise give. It is
// all shadow: where no compositing manager blends it, it would paint black
// over and around the main window, so there it never shows.
//
// No window manager ever manages it (override-redirect): a manager would put
// a frame of its own around it, which takes the clicks the window lets
// through, and would stack and focus it like any other window. Nothing else
// stacks it then, so it puts itself directly under the main window (under
// the manager's frame of it) whenever it or the main window is shown,
// raised, activated, moved or resized.
#include <QDialog>

class CBgShadowWnd : public QDialog
{
    Q_OBJECT
public:
    explicit CBgShadowWnd(QWidget *parent = nullptr);

    void setVisible(bool visible) override;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void stackUnderOwner();
};
