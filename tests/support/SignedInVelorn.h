#pragma once
// The signed-in main window of a test that runs against the development
// cloud inside its own program folder: the folder's Config.ini points at the
// cloud, the main window signs in by QR scan and is shown with its workbench.
#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "DevCloud.h"
#include "SignInByScan.h"
#include "Velorn.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFile>
#include <QtTest>

// The REST client reads its addresses when it is made, so it is made here,
// after the Config.ini is in place.
inline bool UseCloudConfig(DevCloud &cloud)
{
    const QString strIni = QCoreApplication::applicationDirPath() + QStringLiteral("/Config.ini");
    QFile::remove(strIni);
    if (!QFile::copy(cloud.configIniPath(), strIni))
        return false;
    CGlobalParam::g_strConfigPath = strIni;
    CHttpClient::GetInstance();
    return true;
}

// A new main window, signed in, initialised and on the screen; null when the
// sign-in or the first exposure failed (the window is deleted then).
inline Velorn *OpenSignedInVelorn(DevCloud &cloud)
{
    auto *pWnd = new Velorn;
    qApp->installNativeEventFilter(pWnd);
    pWnd->readLocaVerInfo();
    if (!SignInByScan(cloud, pWnd)) {
        delete pWnd;
        return nullptr;
    }
    pWnd->InitCtrl();
    pWnd->show();
    if (!QTest::qWaitForWindowExposed(pWnd)) {
        delete pWnd;
        return nullptr;
    }
    return pWnd;
}

// Ends what the main window opened (its modules, web tabs and helpers) and
// deletes it; the pointer is null afterwards.
inline void CloseSignedInVelorn(Velorn *&pWnd)
{
    if (!pWnd)
        return;
    pWnd->CloseAllOpenProcess(1);
    delete pWnd;
    pWnd = nullptr;
}
