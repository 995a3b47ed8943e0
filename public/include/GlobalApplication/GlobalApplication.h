#pragma once
// The application object of both programs. Besides being the QApplication it
// watches every event on its way to a receiver: button clicks, the Esc key and
// the pages that are shown and hidden become usage-statistics records, the Tab
// key works only in the sign-in fields, and every mouse press is announced to
// the main window so that it can close its pop-ups.

#include <QApplication>
#include <QMap>
#include <QMutex>
#include <QString>

class GlobalApplication : public QApplication
{
    Q_OBJECT

public:
    GlobalApplication(int &argc, char **argv);
    ~GlobalApplication() override;

    // Connects sigMousePress to the window's slotTopLevMousePress().
    void setMainWnd(QObject *pMainWnd);

    bool notify(QObject *receiver, QEvent *event) override;

signals:
    void sigMousePress();

private:
    void sendRecord(const QString &strContent, const QString &strType);

    QObject *m_pMainWnd = nullptr;
    QMap<QString, int> m_mapPage;  // pages entered and not yet left
    QMutex m_mutex;
};
