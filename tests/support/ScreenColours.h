#pragma once
// Where a colour shows on a picture of the screen: a button or a link found
// by its own colour, as the user finds it.
#include <QImage>
#include <QRect>
#include <QtGlobal>

// The bounding box of the pixels of the colour (each channel within a few
// steps of it) inside a rectangle of the picture; empty when there are only
// a few.
inline QRect colourBox(const QImage &img, const QRect &within, QRgb rgb)
{
    QRect box;
    int nCount = 0;
    const QRect area = within.intersected(img.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb px = img.pixel(x, y);
            if (qAbs(qRed(px) - qRed(rgb)) <= 6 && qAbs(qGreen(px) - qGreen(rgb)) <= 6
                && qAbs(qBlue(px) - qBlue(rgb)) <= 6) {
                box |= QRect(x, y, 1, 1);
                ++nCount;
            }
        }
    }
    return nCount >= 20 ? box : QRect();
}
