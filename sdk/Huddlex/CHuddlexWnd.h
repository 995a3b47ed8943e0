#pragma once
// The conference module's window. It reads the session from its command line
// ("Key=value" arguments), reports its window to the main program's window
// with 2069 and follows the main program's messages until it is closed.

#include <QAbstractNativeEventFilter>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <windows.h>

class QLabel;

class CHuddlexWnd : public QWidget, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    explicit CHuddlexWnd(const QStringList &args, QWidget *parent = nullptr);

    // Shows the window and reports it to the main program.
    void Initialize();
    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override;

    QString argValue(const QString &key) const { return m_mapArgs.value(key); }

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    QMap<QString, QString> m_mapArgs;
    HWND m_hVelornWnd = nullptr;
    int m_nAppId = 1003;
    int m_nWatchdogTimerId = 0;
    QLabel *m_pStateLabel = nullptr;
};
