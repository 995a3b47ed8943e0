#pragma once
// A day's time line for playback: hour ruler, the moments the chosen camera
// raised alarms, and the play position.
#include <QDate>
#include <QList>
#include <QWidget>

class CTimelineBar : public QWidget
{
    Q_OBJECT
public:
    explicit CTimelineBar(QWidget *parent = nullptr);

    void setDay(const QDate &day);
    QDate day() const { return m_day; }
    // Alarm moments, milliseconds since 1970-01-01 UTC; those outside the day are not drawn.
    void setMarks(const QList<qint64> &marksMs);
    int marksOnDay() const;
    // Seconds since the day's local midnight.
    void setPosition(int seconds);
    int position() const { return m_nPosition; }

    QSize sizeHint() const override { return QSize(800, 64); }

signals:
    void positionPicked(int seconds);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    int secondsOf(qint64 ms) const; // -1 outside the day
    QDate m_day;
    QList<qint64> m_marks;
    int m_nPosition = 0;
};
