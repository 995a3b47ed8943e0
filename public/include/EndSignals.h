#pragma once
// SIGTERM, SIGINT and SIGHUP as ordinary events: the handler only writes the
// signal's number into a pipe of its own, and a socket notifier on the other
// end reports it on the thread that made the object, where the program ends
// the way its close does. Nothing else runs inside the handler.
//
// After the first report the signals have their default effect again, so a
// program that hangs while it closes still ends on the next one.

#include <QObject>

class QSocketNotifier;

class EndSignals : public QObject
{
    Q_OBJECT

public:
    explicit EndSignals(QObject *parent = nullptr);
    ~EndSignals() override;

    // False when the pipe or a handler could not be set up.
    bool isWatching() const { return m_pNotifier != nullptr; }
    // True once a signal has been reported: a quit it led to before the
    // program's event loop ran is not seen by that loop.
    bool reported() const { return m_bReported; }
    // "SIGTERM", "SIGINT", "SIGHUP" or "signal <n>".
    static QByteArray name(int nSignal);

signals:
    void sigEnd(int nSignal);

private:
    void onReadable();
    static void restoreDefaults();

    QSocketNotifier *m_pNotifier = nullptr;
    bool m_bReported = false;
};
