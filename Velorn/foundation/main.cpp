#include "CGlobalParam.h"
#include "EndSignals.h"
#include "GlobalApplication.h"
#include "StartupWarmup.h"
#include "Velorn.h"
#include "VelornLog.h"
#include "VelornStartup.h"

#include <QCoreApplication>
#include <QTextCodec>

#include <windows.h>

int main(int argc, char *argv[])
{
    StartupWarmup::prepareProcess();
    QCoreApplication::setAttribute(Qt::AA_UseOpenGLES, true);
    GlobalApplication app(argc, argv);
    const QString strAppDir = QCoreApplication::applicationDirPath();
    // The environment is complete before the warm-up thread starts: the
    // libraries it loads read the environment, and a variable added
    // meanwhile can move the table they are reading.
    Velorn::prepareEnvironment();
    appendSdkSearchPath(strAppDir);
    // Fonts and TLS are made ready beside the GUI thread while it builds the
    // windows below.
    StartupWarmup warmup;
    // Local 8-bit text is UTF-8 throughout the program.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));

    Velorn mainWnd;
    app.installNativeEventFilter(&mainWnd);
    // SIGTERM, SIGINT and SIGHUP end the program the way its close does.
    EndSignals endSignals;
    QObject::connect(&endSignals, &EndSignals::sigEnd, &mainWnd, &Velorn::endOnSignal);
    CGlobalParam::g_strConfigPath = strAppDir + QStringLiteral("/Config.ini");

    if (mainWnd.CheckIfAlreadyOpened()) {
        // Any user can take the lock's name first, under any name: only this
        // user's Velorn holding it ends this start silently; anything else is
        // named to the user.
        if (instanceLockHolderIsVelorn())
            VLOG(5, "QvClientVelorn Has Already Opened");
        else
            showInstanceLockTaken();
        return 0;
    }

    // Before the versions file is read and before anything of an
    // installation cut short runs.
    mainWnd.recoverInterruptedInstalls();
    mainWnd.readLocaVerInfo();
    // A download left from an earlier run is installed first; the installer or
    // the self-replacement program takes over and this process ends.
    if (mainWnd.CheckIfNeedToInsatll(1) > 0)
        return 0;

    // An end signal during sign-in ends the program there.
    if (mainWnd.ExecLoginWnd() && !mainWnd.endRequested()) {
        mainWnd.InitCtrl();
        // A quit that came before the loop runs (an end signal while the
        // window was being built) would not be seen by it.
        if (mainWnd.endRequested())
            return 0;
        mainWnd.show();
        const HWND hWnd = reinterpret_cast<HWND>(mainWnd.winId());
        SetWindowPos(hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
        SetWindowPos(hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
        app.setMainWnd(&mainWnd);
        app.exec();
    }
    return 0;
}
