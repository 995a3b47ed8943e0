#include "CCorvelWnd.h"
#include "ModuleSecrets.h"

#include "Scribo.h"

#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTextCodec>

#include <windows.h>

#include <unistd.h>

namespace {
// One helper per user: a second start only brings the first one forward.
const char *const kInstanceName = "Local\\CorvelLiveStreamHelper";

QString activationName()
{
    return QStringLiteral("corvel-activate-%1").arg(QString::number(getuid()));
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
        QLocalSocket socket;
        socket.connectToServer(activationName());
        if (socket.waitForConnected(3000)) {
            socket.write("raise\n");
            socket.waitForBytesWritten(3000);
        }
        SCRIBO_LOG(3, "Corvel", "already running: brought forward");
        return 0;
    }

    CCorvelWnd wnd(strCode);
    QLocalServer server;
    QLocalServer::removeServer(activationName());
    server.setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(&server, &QLocalServer::newConnection, &wnd, [&server, &wnd]() {
        while (QLocalSocket *pSocket = server.nextPendingConnection()) {
            pSocket->deleteLater();
            wnd.showNormal();
            wnd.raise();
            wnd.activateWindow();
        }
    });
    server.listen(activationName());
    wnd.show();
    const int nRet = app.exec();
    ReleaseMutex(hInstance);
    CloseHandle(hInstance);
    return nRet;
}
