/*
 * Draws one day as a strip with an hour ruler, a thin bar for each mark that falls on m_day, and a
 * line at the play position, and turns a click back into seconds of that day. Every setter stores
 * its value and calls update(), so painting reads current state. Marks are filtered by day only
 * when painted or counted, so setMarks and setDay may come in either order.
 */
#include "CTimelineBar.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>

namespace {
const int kDaySeconds = 24 * 3600;
const int kMargin = 20; // room for the first and last hour labels
}

CTimelineBar::CTimelineBar(QWidget *parent)
    : QWidget(parent)
    , m_day(QDate::currentDate())
{
    setMinimumHeight(64);
}

void CTimelineBar::setDay(const QDate &day)
{
    m_day = day;
    update();
}

void CTimelineBar::setMarks(const QList<qint64> &marksMs)
{
    m_marks = marksMs;
    update();
}

int CTimelineBar::marksOnDay() const
{
    int n = 0;
    for (qint64 ms : m_marks)
        n += secondsOf(ms) >= 0 ? 1 : 0;
    return n;
}

void CTimelineBar::setPosition(int seconds)
{
    // Clamped to 0..86399 so the position line stays inside the ruler.
    m_nPosition = qBound(0, seconds, kDaySeconds - 1);
    update();
}

int CTimelineBar::secondsOf(qint64 ms) const
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms);
    // Compared in local time; the sub-second part is dropped, so 23:59:59.999 gives 86399.
    if (t.date() != m_day)
        return -1;
    return t.time().msecsSinceStartOfDay() / 1000;
}

void CTimelineBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0x27, 0x29, 0x33));
    const int w = width() - 2 * kMargin;
    if (w <= 0)
        return;
    // Widening to 64 bits before multiplying keeps very wide widgets from overflowing; e.g. w =
    // 760 and 43200 s give 20 + 380 = 400.
    auto xOf = [&](int seconds) { return kMargin + static_cast<int>(qint64(w) * seconds / kDaySeconds); };

    QFont f = font();
    f.setPixelSize(10);
    p.setFont(f);
    const int base = height() - 18;
    for (int h = 0; h <= 24; ++h) {
        // h = 24 maps to the right end, kMargin + w.
        const int x = xOf(qMin(h * 3600, kDaySeconds));
        p.setPen(QColor(0x8a, 0x8f, 0xa3));
        p.drawLine(x, base - (h % 6 == 0 ? 10 : 5), x, base);
        if (h % 2 == 0 && h < 24)
            p.drawText(QRect(x - 15, base + 2, 30, 14), Qt::AlignCenter, QStringLiteral("%1:00").arg(h, 2, 10, QLatin1Char('0')));
    }
    p.setPen(QColor(0x8a, 0x8f, 0xa3));
    p.drawLine(kMargin, base, kMargin + w, base);

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xff, 0x61, 0x61));
    for (qint64 ms : qAsConst(m_marks)) {
        const int s = secondsOf(ms);
        if (s >= 0)
            p.drawRect(QRect(xOf(s) - 1, 8, 3, base - 12));
    }
    p.setPen(QPen(QColor(0x2f, 0x8c, 0xff), 2));
    const int px = xOf(m_nPosition);
    p.drawLine(px, 4, px, base);
}

void CTimelineBar::mousePressEvent(QMouseEvent *event)
{
    const int w = width() - 2 * kMargin;
    if (w <= 0)
        return;
    const int x = qBound(0, event->pos().x() - kMargin, w);
    // Inverse of xOf: a click at the right edge gives 86400, which setPosition clamps to 86399.
    setPosition(static_cast<int>(qint64(x) * kDaySeconds / w));
    emit positionPicked(m_nPosition);
}
