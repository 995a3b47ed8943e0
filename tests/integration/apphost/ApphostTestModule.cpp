// A module program for the application-host tests. It reads the module command
// line, reports its window to the Hwnd it was given and writes what it gets
// into the trace file named by APPHOST_TRACE, one line each (APPHOST_APPID
// names the application it reports as when "AppId=" is not given):
//   start <pid>             once, first
//   arg <argument>          every argument, in order
//   msg <number> <wParam>   every window message
//   token <kind> <text>     every token update
// APPHOST_MODE: "crash" ends abnormally before the report, "silent" never
// reports, "slow" reports after 1.5 s. APPHOST_AFTER="<number>:<wParam>,..."
// posts those messages right after the report. APPHOST_TOKEN_BACK=<text> sends the four tokens "<text>-<kind>"
// back to the main window right after the report; "sent" follows in the trace.
// APPHOST_REPLY="<number>:<k>:<answer>:<wParam>" posts the answer message back
// when message <number> arrives for the k-th time.
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <windows.h>

#include <cstdlib>

namespace {
QFile g_trace;
HWND g_hMain = nullptr;
int g_nReplyCount = 0;

void trace(const QString &line)
{
    if (!g_trace.isOpen())
        return;
    g_trace.write(line.toUtf8() + '\n');
    g_trace.flush();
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
    for (const QString &arg : app.arguments().mid(1)) {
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
    wnd.show();

    auto report = [&]() {
        PostMessage(hMain, WM_USER + 1045, WPARAM(nAppId), LPARAM(wnd.winId()));
        trace(QStringLiteral("reported"));
        // Messages of its own after the report: "<number>:<wParam>,..."
        for (const QString &item : qEnvironmentVariable("APPHOST_AFTER").split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QStringList parts = item.split(QLatin1Char(':'));
            PostMessage(hMain, parts.value(0).toUInt(), WPARAM(parts.value(1).toLongLong()), 0);
        }
    };
    if (strMode == QLatin1String("slow") && hMain) {
        QTimer::singleShot(1500, &wnd, report);
    } else if (strMode != QLatin1String("silent") && hMain) {
        report();
        const QString strBack = qEnvironmentVariable("APPHOST_TOKEN_BACK");
        if (!strBack.isEmpty()) {
            for (int nKind = 0; nKind < 4; ++nKind) {
                QByteArray bytes = (strBack + QLatin1Char('-') + QString::number(nKind)).toUtf8();
                COPYDATASTRUCT data{12, DWORD(bytes.size()), bytes.data()};
                SendMessage(hMain, WM_COPYDATA, WPARAM(nKind), reinterpret_cast<LPARAM>(&data));
            }
            trace(QStringLiteral("sent"));
        }
    }
    return app.exec();
}
