#pragma once
// Signs a main window in through its login window as a user with the phone
// would: the development cloud scans the QR code as soon as the window
// listens on it. A dialog still open after a minute is closed, so a sign-in
// that never comes ends the test instead of hanging it.
#include "DevCloud.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

template <class MainWindow>
bool SignInByScan(DevCloud &cloud, MainWindow *pWnd)
{
    QTimer scanner;
    bool bScanned = false;
    QObject::connect(&scanner, &QTimer::timeout, [&]() {
        if (!bScanned && cloud.scanQr())
            bScanned = true;
    });
    scanner.start(300);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, []() {
        if (QWidget *pModal = QApplication::activeModalWidget())
            pModal->close();
    });
    guard.start(60000);
    return pWnd->ExecLoginWnd();
}
