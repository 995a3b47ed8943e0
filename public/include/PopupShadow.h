#pragma once
// The drop shadow every pop-up frame of both programs carries, in one place.
#include <QColor>
#include <QGraphicsDropShadowEffect>
#include <QWidget>

inline QGraphicsDropShadowEffect *ApplyPopupShadow(QWidget *frame)
{
    auto *shadow = new QGraphicsDropShadowEffect(frame);
    shadow->setBlurRadius(18);
    shadow->setColor(QColor(27, 27, 31, 36));
    shadow->setOffset(0, 4);
    frame->setGraphicsEffect(shadow);
    return shadow;
}
