#pragma once
// The built programs as running processes, as the tests that start them
// look at them; their windows through XWindows.h.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QStringList>

#include "Processes.h"
#include "XWindows.h"

#include <csignal>
#include <sys/types.h>

// Why a started program is not at its login window, for a failure message.
inline QByteArray whyNotListening(QProcess &proc)
{
    if (proc.state() == QProcess::Running && !proc.waitForFinished(0))
        return QByteArrayLiteral("the login window never listened on a QR code");
    return QByteArrayLiteral("the program ended before its login window listened: ")
           + (proc.exitStatus() == QProcess::CrashExit ? QByteArrayLiteral("crashed")
                                                       : "exit code " + QByteArray::number(proc.exitCode()));
}
