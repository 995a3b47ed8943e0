// A module program for the application-host tests. It reads the module command
// line, reports its window to the Hwnd it was given and writes what it gets
// into the trace file named by APPHOST_TRACE, one line each (APPHOST_APPID
// names the application it reports as when "AppId=" is not given):
//   start <pid>             once, first
//   argv <argument>         every argument of its argument vector, in order
//   arg <argument>          every argument with the secret values it got
//                           through its environment put back, in order
//   msg <number> <wParam>   every window message
//   token <kind> <text>     every token update
// APPHOST_MODE: "crash" ends abnormally before the report, "silent" never
// reports, "slow" reports after 1.5 s, "told" once it gets SIGUSR1.
// APPHOST_AFTER="<number>:<wParam>,..." posts those messages right after the report. APPHOST_TOKEN_BACK=<text> sends the four tokens "<text>-<kind>"
// back to the main window right after the report; "sent" follows in the trace
// (APPHOST_TOKEN_DWDATA=<n> sends them with that dwData instead of 12).
// APPHOST_REPLY="<number>:<k>:<answer>:<wParam>" posts the answer message back
// when message <number> arrives for the k-th time.
// APPHOST_CLOSE_DELAY=<ms>: the close message (2025) keeps the module's GUI
// thread that long before it is answered, as a module saving what it keeps;
// "closed" follows in the trace once it is answered.
// APPHOST_MODE "foreign" reports the main window's own handle as its window,
// "named" the window APPHOST_REPORT_WINDOW names. The module's own window is
// traced as "own <handle>" once it exists.
// APPHOST_SHOW=embedded shows the window only once the host has taken it in,
// as Monitor does (else it is shown on the desktop at once).
// APPHOST_SECOND: a second window (painted blue) is reported as well, "now"
// right after the first, or "shown" once the module hears that it is shown
// (2068). Each window reported is traced as "window <handle>".
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <windows.h>

#include "ModuleSecrets.h"

#include <csignal>
#include <cstdlib>

namespace {
QFile g_trace;
HWND g_hMain = nullptr;
int g_nReplyCount = 0;
int g_nAppId = 1;
QWidget *g_pSecond = nullptr;
volatile sig_atomic_t g_bTold = 0;

void trace(const QString &line)
{
    if (!g_trace.isOpen())
        return;
    g_trace.write(line.toUtf8() + '\n');
    g_trace.flush();
}

void reportSecondWindow()
{
    if (g_pSecond)
        return;
    g_pSecond = new QWidget;
    g_pSecond->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    g_pSecond->setStyleSheet(QStringLiteral("background-color:#0000a0;"));
    g_pSecond->resize(320, 240);
    // Shown once the host has taken it in, as Monitor shows its window.
    const WId id = g_pSecond->winId();
    Win32ShowWhenEmbedded(g_pSecond, []() { g_pSecond->show(); });
    PostMessage(g_hMain, WM_USER + 1045, WPARAM(g_nAppId), LPARAM(id));
    trace(QStringLiteral("window %1").arg(id));
}

class TraceFilter : public QAbstractNativeEventFilter
{
public:
    bool nativeEventFilter(const QByteArray &eventType, void *message, long *) override
    {
        if (eventType != "windows_generic_MSG" || !message)
            return false;
        const MSG *pMsg = static_cast<const MSG *>(message);
        if (pMsg->message == WM_COPYDATA) {
            const COPYDATASTRUCT *pData = reinterpret_cast<const COPYDATASTRUCT *>(pMsg->lParam);
            if (pData && pData->dwData == 12)
                trace(QStringLiteral("token %1 %2").arg(pMsg->wParam).arg(QString::fromUtf8(
                          static_cast<const char *>(pData->lpData), int(pData->cbData))));
            return true;
        }
        if (pMsg->message >= WM_USER + 1001 && pMsg->message <= WM_USER + 1054) {
            trace(QStringLiteral("msg %1 %2").arg(pMsg->message).arg(pMsg->wParam));
            if (pMsg->message == WM_USER + 1001 && qEnvironmentVariableIsSet("APPHOST_CLOSE_DELAY")) {
                QThread::msleep(ulong(qEnvironmentVariableIntValue("APPHOST_CLOSE_DELAY")));
                trace(QStringLiteral("closed"));
            }
            if (pMsg->message == WM_USER + 1044 && qEnvironmentVariable("APPHOST_SECOND") == QLatin1String("shown"))
                QTimer::singleShot(0, &reportSecondWindow);
            const QStringList reply = qEnvironmentVariable("APPHOST_REPLY").split(QLatin1Char(':'));
            if (reply.size() == 4 && reply.at(0).toUInt() == pMsg->message && ++g_nReplyCount == reply.at(1).toInt())
                PostMessage(g_hMain, reply.at(2).toUInt(), WPARAM(reply.at(3).toLongLong()), 0);
            return true;
        }
        return false;
    }
};
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    g_trace.setFileName(qEnvironmentVariable("APPHOST_TRACE"));
    if (!g_trace.fileName().isEmpty())
        g_trace.open(QIODevice::WriteOnly | QIODevice::Append);

    trace(QStringLiteral("start %1").arg(QCoreApplication::applicationPid()));
    HWND hMain = nullptr;
    // Like Monitor, a module without "AppId=" reports as application 1.
    int nAppId = qEnvironmentVariableIntValue("APPHOST_APPID");
    if (nAppId == 0)
        nAppId = 1;
    for (const QString &arg : app.arguments().mid(1))
        trace(QStringLiteral("argv ") + arg);
    for (const QString &arg : ModuleSecrets::JoinArgs(app.arguments().mid(1))) {
        trace(QStringLiteral("arg ") + arg);
        if (arg.startsWith(QLatin1String("Hwnd=")))
            g_hMain = hMain = reinterpret_cast<HWND>(arg.mid(5).toULongLong());
        else if (arg.startsWith(QLatin1String("AppId=")))
            nAppId = arg.mid(6).toInt();
    }

    const QString strMode = qEnvironmentVariable("APPHOST_MODE");
    if (strMode == QLatin1String("crash"))
        std::abort();

    TraceFilter filter;
    app.installNativeEventFilter(&filter);
    QWidget wnd;
    wnd.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    wnd.setStyleSheet(QStringLiteral("background-color:#00a000;"));
    wnd.resize(320, 240);
    if (qEnvironmentVariable("APPHOST_SHOW") == QLatin1String("embedded"))
        Win32ShowWhenEmbedded(&wnd, [&wnd]() { wnd.show(); });
    else
        wnd.show();
    trace(QStringLiteral("own %1").arg(wnd.winId()));

    g_nAppId = nAppId;
    auto report = [&]() {
        WId reported = wnd.winId();
        if (strMode == QLatin1String("foreign"))
            reported = WId(reinterpret_cast<quintptr>(hMain));
        else if (strMode == QLatin1String("named"))
            reported = WId(qEnvironmentVariable("APPHOST_REPORT_WINDOW").toULongLong());
        PostMessage(hMain, WM_USER + 1045, WPARAM(nAppId), LPARAM(reported));
        trace(QStringLiteral("reported"));
        trace(QStringLiteral("window %1").arg(reported));
        if (qEnvironmentVariable("APPHOST_SECOND") == QLatin1String("now"))
            reportSecondWindow();
        // Messages of its own after the report: "<number>:<wParam>,..."
        for (const QString &item : qEnvironmentVariable("APPHOST_AFTER").split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QStringList parts = item.split(QLatin1Char(':'));
            PostMessage(hMain, parts.value(0).toUInt(), WPARAM(parts.value(1).toLongLong()), 0);
        }
    };
    QTimer told;
    if (strMode == QLatin1String("slow") && hMain) {
        QTimer::singleShot(1500, &wnd, report);
    } else if (strMode == QLatin1String("told") && hMain) {
        std::signal(SIGUSR1, [](int) { g_bTold = 1; });
        QObject::connect(&told, &QTimer::timeout, &wnd, [&]() {
            if (!g_bTold)
                return;
            told.stop();
            report();
        });
        told.start(10);
    } else if (strMode != QLatin1String("silent") && hMain) {
        report();
        const QString strBack = qEnvironmentVariable("APPHOST_TOKEN_BACK");
        if (!strBack.isEmpty()) {
            for (int nKind = 0; nKind < 4; ++nKind) {
                QByteArray bytes = (strBack + QLatin1Char('-') + QString::number(nKind)).toUtf8();
                const ULONG_PTR dwData = qEnvironmentVariableIsSet("APPHOST_TOKEN_DWDATA")
                    ? ULONG_PTR(qEnvironmentVariableIntValue("APPHOST_TOKEN_DWDATA"))
                    : 12;
                COPYDATASTRUCT data{dwData, DWORD(bytes.size()), bytes.data()};
                SendMessage(hMain, WM_COPYDATA, WPARAM(nKind), reinterpret_cast<LPARAM>(&data));
            }
            trace(QStringLiteral("sent"));
        }
    }
    return app.exec();
}
