// Crashes on purpose with the main window's crash callback registered, so a
// test can see what the callback does in a failing process.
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
    std::raise(SIGSEGV);
    return 0;
}
