#include "CCorvelWnd.h"
#include "ModuleSecrets.h"

#include "Scribo.h"

#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTextCodec>

#include <Win32Port.h>
#include <windows.h>

namespace {
// One helper per user: a second start only brings the first one forward.
const char *const kInstanceName = "Local\\CorvelLiveStreamHelper";

// In the user's private runtime folder, beside the per-user locks: no other
// user can take the name first and keep the helper from being reached.
QString activationPath()
{
    const QString strDir = Win32RuntimeFolder();
    return strDir.isEmpty() ? QString() : strDir + QStringLiteral("/corvel-activate");
}

// The running helper is asked to come forward; true only when it said it did.
bool bringForward()
{
    const QString strPath = activationPath();
    if (strPath.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(strPath);
    if (!socket.waitForConnected(3000))
        return false;
    socket.write("raise\n");
    if (!socket.waitForBytesWritten(3000))
        return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(3000))
            return false;
    }
    return socket.readLine().trimmed() == "raised";
}
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));

    QString strCode;
    // The code comes through the environment, not the argument vector.
    for (const QString &arg : ModuleSecrets::JoinArgs(app.arguments().mid(1))) {
        if (arg.startsWith(QLatin1String("Code=")))
            strCode = arg.mid(5);
    }

    HANDLE hInstance = CreateMutexA(nullptr, TRUE, kInstanceName);
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        if (hInstance)
            CloseHandle(hInstance);
        if (bringForward())
            SCRIBO_LOG(3, "Corvel", "already running: brought forward");
        else
            SCRIBO_LOG(4, "Corvel", "already running, but the running helper did not answer: nothing brought forward");
        return 0;
    }

    CCorvelWnd wnd(strCode);
    QLocalServer server;
    QObject::connect(&server, &QLocalServer::newConnection, &wnd, [&server, &wnd]() {
        while (QLocalSocket *pSocket = server.nextPendingConnection()) {
            QObject::connect(pSocket, &QLocalSocket::disconnected, pSocket, &QObject::deleteLater);
            QObject::connect(pSocket, &QLocalSocket::readyRead, &wnd, [pSocket, &wnd]() {
                if (!pSocket->canReadLine())
                    return;
                if (pSocket->readLine().trimmed() != "raise") {
                    pSocket->disconnectFromServer();
                    return;
                }
                wnd.showNormal();
                wnd.raise();
                wnd.activateWindow();
                SCRIBO_LOG(3, "Corvel", "a second start asked: brought forward");
                pSocket->write("raised\n");
                pSocket->disconnectFromServer();
            });
        }
    });
    const QString strActivation = activationPath();
    // Only this user can have left a socket there, and the instance lock
    // says no helper of this user runs.
    if (strActivation.isEmpty()) {
        SCRIBO_LOG(5, "Corvel", "no private runtime folder: a second start cannot bring this helper forward");
    } else {
        QLocalServer::removeServer(strActivation);
        if (server.listen(strActivation))
            SCRIBO_LOG(3, "Corvel", "listening for a second start at %s", qPrintable(strActivation));
        else
            SCRIBO_LOG(5, "Corvel", "cannot listen at %s (%s): a second start cannot bring this helper forward",
                       qPrintable(strActivation), qPrintable(server.errorString()));
    }
    wnd.show();
    const int nRet = app.exec();
    ReleaseMutex(hInstance);
    CloseHandle(hInstance);
    return nRet;
}
