#pragma once
// The forced-exit notice a session's end shows (a forced log-out, an expired
// login), as the user sees it.
#include "ForceExit.h"

#include <QApplication>
#include <QLabel>
#include <QString>
#include <QTimer>

// The notice's text while one is shown; empty otherwise.
inline QString ShownForceExitText()
{
    for (QWidget *pTop : QApplication::topLevelWidgets()) {
        if (!qobject_cast<ForceExit *>(pTop) || !pTop->isVisible())
            continue;
        QString strText;
        for (QLabel *pLabel : pTop->findChildren<QLabel *>())
            if (!pLabel->text().isEmpty())
                strText = pLabel->text();
        return strText;
    }
    return QString();
}

// Looks for the notice while the event loop runs and keeps the last text
// seen: the notice may be gone again (the program restarted into its login
// window) by the time a test asks.
class ForceExitTextWatch
{
public:
    ForceExitTextWatch()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this]() {
            const QString strShown = ShownForceExitText();
            if (!strShown.isEmpty())
                m_strSeen = strShown;
        });
        m_timer.start(50);
    }
    QString seen() const { return m_strSeen; }
    void stop() { m_timer.stop(); }

private:
    QTimer m_timer;
    QString m_strSeen;
};
