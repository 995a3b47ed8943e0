#pragma once
// Answers yes to every question the main window asks before it installs an
// update (the install-now box), as a user who always agrees, and counts them.

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

class InstallDialogAcceptor : public QObject
{
public:
    explicit InstallDialogAcceptor(int nEveryMs)
    {
        m_timer.setInterval(nEveryMs);
        connect(&m_timer, &QTimer::timeout, this, [this]() {
            for (QWidget *pTop : QApplication::topLevelWidgets()) {
                if (!pTop->isVisible() || qstrcmp(pTop->metaObject()->className(), "BefInsTipWnd") != 0)
                    continue;
                if (QPushButton *pGo = pTop->findChild<QPushButton *>(QStringLiteral("instRgtnwPshBut"))) {
                    ++m_nAccepted;
                    pGo->click();
                }
            }
        });
    }
    void start() { m_timer.start(); }
    void stop() { m_timer.stop(); }
    int accepted() const { return m_nAccepted; }

private:
    QTimer m_timer;
    int m_nAccepted = 0;
};
