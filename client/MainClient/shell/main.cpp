#include "EndSignals.h"
#include "GlobalApplication.h"
#include "HttpClient.h"
#include "MainClient.h"
#include "StartupWarmup.h"

#include <QTextCodec>

int main(int argc, char *argv[])
{
    StartupWarmup::prepareProcess();
    // No window of this program holds GL content; without this attribute
    // the first native window, the one reported to be embedded, would load
    // the GL driver, the costliest set of libraries of the whole start.
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    GlobalApplication *pApp = new GlobalApplication(argc, argv);
    // Fonts and TLS are made ready beside the GUI thread while it builds the
    // window; waited for before the application object goes.
    auto *pWarmup = new StartupWarmup;
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    const QStringList args = QCoreApplication::arguments();

    // Tests shorten the watchdog that ends Monitor once Velorn is gone.
    const int nWatchdogMs = qEnvironmentVariableIntValue("VELORN_MONITOR_WATCHDOG_MS");
    if (nWatchdogMs > 0)
        MainClient::SetWatchdogPeriod(nWatchdogMs);
    // ... and the guard against a token refresh in the first minute.
    const int nRefreshGuardMs = qEnvironmentVariableIntValue("VELORN_MONITOR_REFRESH_GUARD_MS");
    if (nRefreshGuardMs > 0)
        CHttpClient::GetInstance()->SetRefreshGuard(nRefreshGuardMs);

    MainClient *pWnd = new MainClient();
    pApp->installNativeEventFilter(pWnd);
    // SIGTERM, SIGINT and SIGHUP end Monitor the way its close does.
    auto *pEndSignals = new EndSignals;
    QObject::connect(pEndSignals, &EndSignals::sigEnd, pWnd, &MainClient::EndOnSignal);
    if (pWnd->Initialize(args))
        pWnd->ShowInVelorn();
    pApp->setMainWnd(pWnd);
    if (!pEndSignals->reported())
        pApp->exec();
    delete pEndSignals;
    delete pWnd;
    delete pWarmup;
    delete pApp;
    return 0;
}
