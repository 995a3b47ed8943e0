/*
 * Paints a soft translucent outline around its owner window and keeps itself stacked directly
 * beneath that window. The constructor watches the parent's events, and the overridden setVisible
 * and event both route to stackUnderOwner, which asks Windows to place this window right after the
 * owner's top-level window in z-order. Every outline is drawn relative to the current size, and
 * the window only appears while a compositing manager runs.
 */
#include "CBgShadowWnd.h"

#include "Compositor.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <Win32Port.h>
#include <windows.h>

CBgShadowWnd::CBgShadowWnd(QWidget *parent)
    : QDialog(parent)
{
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowTransparentForInput | Qt::Dialog
                   | Qt::WindowDoesNotAcceptFocus | Qt::BypassWindowManagerHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral("border:none;background:transparent"));
    // Only a starting size: paintEvent derives every rectangle from width() and height(), so any
    // size works.
    resize(1386, 788);
    setFocusPolicy(Qt::NoFocus);
    if (parent) {
        parent->installEventFilter(this);
        // Also when the window manager restacks the main window's frame.
        Win32KeepBelow(this, parent->window());
    }
}

void CBgShadowWnd::setVisible(bool visible)
{
    // A request to show becomes a hide unless compositing runs, which is why the restack below
    // checks isVisible() rather than the argument.
    QDialog::setVisible(visible && IsCompositingManagerRunning());
    if (isVisible())
        stackUnderOwner();
}

bool CBgShadowWnd::event(QEvent *event)
{
    // The base handler runs first so normal handling is unchanged, and the stacking is corrected
    // afterwards.
    const bool bResult = QDialog::event(event);
    // raise(), lower() and stackUnder() end here; the stack it asked for is
    // replaced by the one place it may have.
    if (event->type() == QEvent::ZOrderChange && isVisible())
        stackUnderOwner();
    return bResult;
}

bool CBgShadowWnd::eventFilter(QObject *watched, QEvent *event)
{
    // Only the parent's events count, and nothing is restacked while this window is hidden.
    if (watched == parentWidget() && isVisible()) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::ZOrderChange:
        case QEvent::WindowActivate:
        case QEvent::WindowStateChange:
            stackUnderOwner();
            break;
        default:
            break;
        }
    }
    // The event is never consumed here: the parent still receives it.
    return QDialog::eventFilter(watched, event);
}

void CBgShadowWnd::stackUnderOwner()
{
    // The parent's top-level window is the reference, not the parent widget itself.
    QWidget *pOwner = parentWidget() ? parentWidget()->window() : nullptr;
    // Without native handles there is nothing to stack yet; a later show, move or z-order event
    // retries.
    if (!pOwner || !pOwner->internalWinId() || !internalWinId())
        return;
    // With the owner as the insert-after handle, this window lands immediately below the owner;
    // the flags keep its position, size and activation unchanged.
    SetWindowPos(reinterpret_cast<HWND>(internalWinId()), reinterpret_cast<HWND>(pOwner->internalWinId()), 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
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
    // i takes the values 0, 2, 4, 6 and 8, giving insets 10, 8, 6, 4, 2 and alphas 31, 14, 8, 4,
    // 1, so the outermost line is the faintest.
    for (int i = 0; i < 10; i += 2) {
        const int inset = 10 - i;
        QPainterPath outline;
        outline.setFillRule(Qt::WindingFill);
        // For a 1386 x 788 window, inset 10 gives a 1366 x 768 rectangle.
        outline.addRect(inset, inset, width() - 2 * inset, height() - 2 * inset);
        color.setAlpha(kAlpha[i]);
        painter.setPen(QPen(color, 1));
        painter.drawPath(outline);
    }
}
