// With no argument: crashes on purpose with the main window's crash callback
// registered, so a test can see what the callback leaves behind. With "take":
// starts as the main window does after sign-in and sends the crash records of
// earlier runs.
#include "CHttpClient.h"
#include "Dumpcatch.h"
#include "Velorn.h"

#include <QCoreApplication>

#include <csignal>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Statistics records would be sent from here on.
    CHttpClient::GetInstance()->setCmDclogUrl(QStringLiteral("Ver=1&PlatAddr=x&uid=1&OS=l&MacId=m"));
    Dumpcatch_Init();
    Dumpcatch_SetDumpPath(QCoreApplication::applicationDirPath().toLocal8Bit().constData());
    Dumpcatch_SetCallBack(&Velorn::DumpCrashCallback);
    if (argc > 1 && QByteArray(argv[1]) == "take") {
        Velorn::SendCrashRecords();
        return 0;
    }
    std::raise(SIGSEGV);
    return 0;
}
