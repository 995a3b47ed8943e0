/*
 * Draws a drop shadow behind the item the effect is set on. The source is enlarged by the distance
 * on each side, its alpha is blurred with Qt's own blur, tinted with the colour, and painted
 * beneath the unchanged source. The bounding rect grows by blur radius plus distance so that the
 * shadow is not clipped.
 */
#include "CShadow.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>

QT_BEGIN_NAMESPACE
// Qt's own blur (the one QGraphicsBlurEffect uses); exported by QtWidgets.
extern Q_WIDGETS_EXPORT void qt_blurImage(QPainter *p, QImage &blurImage, qreal radius,
                                          bool quality, bool alphaOnly, int transposed = 0);
QT_END_NAMESPACE

CShadow::CShadow(QObject *parent)
    : QGraphicsEffect(parent)
    , m_dDistance(4.0)
    , m_dBlurRadius(10.0)
    , m_color(0, 0, 0, 80)
{
}

QRectF CShadow::boundingRectFor(const QRectF &rect) const
{
    // With the defaults of 10 + 4, the rect grows by 14 on every side; united() keeps the original
    // rect when delta is negative.
    const qreal delta = m_dBlurRadius + m_dDistance;
    return rect.united(rect.adjusted(-delta, -delta, delta, delta));
}

void CShadow::setBlurRadius(double blurRadius)
{
    m_dBlurRadius = blurRadius;
    updateBoundingRect();
}

void CShadow::setDistance(double distance)
{
    m_dDistance = distance;
    updateBoundingRect();
}

void CShadow::setColor(const QColor &color)
{
    m_color = color;
}

void CShadow::draw(QPainter *painter)
{
    // With no blur and no distance there is no shadow to add, so the source is drawn as it is.
    if (m_dBlurRadius + m_dDistance <= 0) {
        drawSource(painter);
        return;
    }

    QPoint offset;
    const QPixmap source = sourcePixmap(Qt::DeviceCoordinates, &offset,
                                        QGraphicsEffect::PadToEffectiveBoundingRect);
    if (source.isNull())
        return;

    const QTransform savedTransform = painter->worldTransform();
    // The pixmap is in device coordinates, so the world transform is cleared while drawing and
    // restored at the end.
    painter->setWorldTransform(QTransform());

    // A 100x50 source with a distance of 4 gives a 108x58 shadow image.
    const QSize shadowSize(int(source.width() + 2 * m_dDistance),
                           int(source.height() + 2 * m_dDistance));

    QImage tmp(shadowSize, QImage::Format_ARGB32_Premultiplied);
    tmp.fill(0);
    {
        const QPixmap scaled = source.scaled(shadowSize, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        QPainter tmpPainter(&tmp);
        tmpPainter.setCompositionMode(QPainter::CompositionMode_Source);
        tmpPainter.drawPixmap(QPointF(-m_dDistance, -m_dDistance), scaled);
    }

    QImage blurred(shadowSize, QImage::Format_ARGB32_Premultiplied);
    blurred.fill(0);
    {
        QPainter blurPainter(&blurred);
        // With alphaOnly set, only the alpha channel is blurred, which is all the tint step below
        // keeps.
        qt_blurImage(&blurPainter, tmp, m_dBlurRadius, false, true);
    }
    tmp = blurred;

    {
        // Keep the blurred alpha, take the shadow's colour.
        QPainter tintPainter(&tmp);
        tintPainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tintPainter.fillRect(tmp.rect(), m_color);
    }

    painter->drawImage(offset, tmp);
    // The source is drawn after the shadow, so it lies on top.
    painter->drawPixmap(offset, source, QRectF());

    painter->setWorldTransform(savedTransform);
}
