/*
 * Paints one grid cell entirely from its stored device record and active flag. setDevice and
 * setActive only store state and request a repaint, and paintEvent draws everything.
 */
#include "CLiveTile.h"

#include <QDateTime>
#include <QPainter>

CLiveTile::CLiveTile(QWidget *parent)
    : QFrame(parent)
{
    setMinimumSize(160, 100);
    // This is valid because paintEvent fills the whole rect before drawing anything else.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CLiveTile::setDevice(const CDeviceRecord &device)
{
    m_device = device;
    // The object name follows the serial: serial "A1" gives "tile_A1", and an empty serial gives
    // "freeTile".
    setObjectName(device.serial.isEmpty() ? QStringLiteral("freeTile") : QStringLiteral("tile_") + device.serial);
    update();
}

void CLiveTile::setActive(bool active)
{
    // Skips the repaint when nothing changed, since the tour calls setActive on every tile at each
    // step.
    if (m_active == active)
        return;
    m_active = active;
    update();
}

void CLiveTile::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(r, QColor(0x1e, 0x1f, 0x26));
    p.setPen(QPen(m_active ? QColor(0x2f, 0x8c, 0xff) : QColor(0x3a, 0x3d, 0x4a), m_active ? 3 : 1));
    // Shrinking the rect by one pixel keeps the right and bottom border lines inside the widget.
    p.drawRect(r.adjusted(0, 0, -1, -1));

    QFont f = font();
    f.setPixelSize(14);
    p.setFont(f);
    if (!hasDevice()) {
        p.setPen(QColor(0x6b, 0x70, 0x80));
        p.drawText(r, Qt::AlignCenter, QStringLiteral("空闲窗口"));
        return;
    }
    p.setPen(Qt::white);
    const QString title = m_device.channelNo >= 0
        ? QStringLiteral("%1  通道%2").arg(m_device.name).arg(m_device.channelNo)
        : m_device.name;
    p.drawText(r.adjusted(10, 8, -10, -8), Qt::AlignLeft | Qt::AlignTop, title);
    p.setPen(QColor(0xb8, 0xbc, 0xcc));
    p.drawText(r.adjusted(10, 8, -10, -8), Qt::AlignRight | Qt::AlignTop, m_device.serial);
    p.drawText(r, Qt::AlignCenter, QStringLiteral("无视频信号（本版本不含视频流）"));
    // The time is read at paint time, so it only advances when something repaints the tile.
    p.drawText(r.adjusted(10, 8, -10, -8), Qt::AlignLeft | Qt::AlignBottom,
               QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
}
