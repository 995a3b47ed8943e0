#include "CBgShadowWnd.h"

#include "Compositor.h"

#include <QPainter>
#include <QPainterPath>

CBgShadowWnd::CBgShadowWnd(QWidget *parent)
    : QDialog(parent)
{
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowTransparentForInput | Qt::Dialog
                   | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral("border:none;background:transparent"));
    resize(1386, 788);
    setFocusPolicy(Qt::NoFocus);
}

void CBgShadowWnd::setVisible(bool visible)
{
    QDialog::setVisible(visible && IsCompositingManagerRunning());
}

void CBgShadowWnd::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);

    QPainterPath inner;
    inner.setFillRule(Qt::WindingFill);
    inner.addRect(12, 12, width() - 24, height() - 24);
    painter.fillPath(inner, QBrush(Qt::transparent));

    // Five outlines fading outwards, 2 px apart, from 10 px inside the edge.
    static const int kAlpha[] = {31, 18, 14, 10, 8, 6, 4, 2, 1, 0};
    QColor color(27, 27, 31);
    for (int i = 0; i < 10; i += 2) {
        const int inset = 10 - i;
        QPainterPath outline;
        outline.setFillRule(Qt::WindingFill);
        outline.addRect(inset, inset, width() - 2 * inset, height() - 2 * inset);
        color.setAlpha(kAlpha[i]);
        painter.setPen(QPen(color, 1));
        painter.drawPath(outline);
    }
}
