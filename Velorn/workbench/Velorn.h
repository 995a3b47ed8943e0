#pragma once
// The main window of the program. It is built hidden at start-up, holds the
// single-instance claim and the installed versions, runs the login dialog and
// is shown once a member has signed in.

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QWidget>

#include <windows.h>

class Velorn : public QWidget, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    explicit Velorn(QWidget *parent = nullptr);
    ~Velorn() override;

    // True when another instance already holds the machine-wide claim.
    bool CheckIfAlreadyOpened();
    // Runs the login dialog; true when a member signed in.
    bool ExecLoginWnd();
    // Reads dependConfig/Version.xml of the program folder.
    void readLocaVerInfo();

    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override;

    // Read by start-up and by tests.
    QString appDir() const { return m_strAppDir; }
    QString curVelornVer() const { return m_strCurVelornVer; }
    QMap<int, QString> appIdLocVer() const { return m_mapAppIdLocVer; }

public slots:
    void slot_getVer(QByteArray bytarrRes, int nAppId, int nErr);

private:
    HANDLE m_hInstanceMutex = nullptr;
    QString m_strAppDir;
    QString m_strCurVelornVer;
    QMap<int, QString> m_mapAppIdLocVer;
    QString m_strMacAddr;
};
