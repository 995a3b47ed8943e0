#pragma once
// Soft drop shadow for small frameless widgets: a blurred, tinted copy of the
// widget drawn behind it. Shared by both programs.
#include <QColor>
#include <QGraphicsEffect>

class CShadow : public QGraphicsEffect
{
    Q_OBJECT
public:
    explicit CShadow(QObject *parent = nullptr);

    QRectF boundingRectFor(const QRectF &rect) const override;

    void setBlurRadius(double blurRadius);
    void setDistance(double distance);
    void setColor(const QColor &color);

    double blurRadius() const { return m_dBlurRadius; }
    double distance() const { return m_dDistance; }
    QColor color() const { return m_color; }

protected:
    void draw(QPainter *painter) override;

private:
    double m_dDistance;
    double m_dBlurRadius;
    QColor m_color;
};
