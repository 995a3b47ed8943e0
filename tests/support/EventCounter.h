#pragma once
// Counts what reaches a widget or object, as an event filter installed on it.
#include <QEvent>
#include <QObject>

// Counts the events of one type that reach the object it filters; it lets
// each pass. An event swallowed on its way (by the application or a child)
// reaches neither the object nor this filter, and one a child passes on
// arrives after that child's own handler has run.
class EventCounter : public QObject
{
public:
    explicit EventCounter(QEvent::Type type) : m_type(type) {}
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == m_type)
            ++count;
        return false;
    }

private:
    QEvent::Type m_type;
};
