// The other process of the two-process tests of the Win32 layer.
//
//   serve [title] [color]   a window answering the messages of PeerProtocol.h;
//                           prints "HWND <id>"
//   prepaint [title] [color] the same window, hidden but painted ahead
//                           (Win32PrePaintHidden); prints "PREPAINT 1" (or 0)
//                           before "HWND <id>", and "PAINTED <n>" after each paint
//   mutex NAME [child]      takes the named mutex, prints "HELD" or "BUSY"
//                           (and "CHILD <pid>" after starting a child), then waits
//   rawsend SOCKET HWND MSG talks to a message port directly, without the
//                           layer's own checks; prints "REPLY <n>" or "CLOSED"
//   sleep                   waits to be killed
//   args OUTFILE ...        writes its arguments to OUTFILE as a JSON array

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "PeerProtocol.h"
#include "Win32Port.h"
#include "Win32Wire.h"

namespace {

// Writes one line and flushes at once, so the test, reading this process's output line by line,
// sees each reply as soon as it is printed rather than when a buffer fills.
void say(const QByteArray &line)
{
    std::fputs((line + "\n").constData(), stdout);
    std::fflush(stdout);
}

// The window behind serve and prepaint: nativeEvent answers the PeerProtocol.h messages, and
// paintEvent keeps the count that Paints returns and prepaint mode reports.
class PeerWindow : public QWidget
{
public:
    PeerWindow() = default;
    // Set only in prepaint mode, before the hidden window is painted, so that every paint prints
    // "PAINTED n".
    bool m_bSayPaints = false;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // Counted before printing, so the first paint reports 1.
        ++m_nPaints;
        if (m_bSayPaints)
            say("PAINTED " + QByteArray::number(m_nPaints));
        QWidget::paintEvent(event);
    }

    bool nativeEvent(const QByteArray &eventType, void *message, long *result) override
    {
        // Only the native Windows message type carries a MSG; anything else falls through to the
        // default handling.
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG *msg = static_cast<const MSG *>(message);
        switch (msg->message) {
        case peer::Add:
            *result = long(msg->wParam) + long(msg->lParam);
            return true;
        case peer::Block:
            // Sleeps on the GUI thread itself, so the window answers nothing else until the wait
            // is over, which is what the tests of a hung receiver need.
            QThread::msleep(ulong(msg->wParam));
            *result = 1;
            return true;
        case peer::CallBack:
            *result = SendMessage(reinterpret_cast<HWND>(msg->wParam), UINT(msg->lParam), 20, 22) + 1;
            return true;
        case peer::Who:
            *result = long(GetMessageSenderProcessId());
            return true;
        case peer::Posted:
            say("POST " + QByteArray::number(qulonglong(msg->wParam)) + ' ' + QByteArray::number(qlonglong(msg->lParam)) +
                ' ' + QByteArray::number(GetMessageSenderProcessId()));
            return true;
        case peer::Mutual:
            // The nested send blocks here for at least the other peer's 300 ms; with lParam 10 it
            // prints "MUTUAL 11".
            say("MUTUAL " + QByteArray::number(qlonglong(
                                SendMessage(reinterpret_cast<HWND>(msg->wParam), peer::SlowAdd, WPARAM(msg->lParam), 1))));
            return true;
        case peer::SlowAdd:
            QThread::msleep(300);
            *result = long(msg->wParam) + long(msg->lParam);
            return true;
        case peer::Paints:
            *result = m_nPaints;
            return true;
        case peer::ScreenPos: {
            const QPoint pos = Win32ScreenPosition(this, QPoint(0, 0));
            *result = long(pos.x()) << 16 | long(pos.y());
            return true;
        }
        case peer::Quit:
            // A zero-delay timer lets this handler return, so Quit is answered before the event
            // loop ends.
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            return true;
        case WM_COPYDATA: {
            // Echo the bytes to the window in wParam, exactly as they came.
            const COPYDATASTRUCT *cds = reinterpret_cast<const COPYDATASTRUCT *>(msg->lParam);
            // The copy keeps the same data pointer, length and tag, so the echo carries the very
            // bytes received; the answer is their count, 0 for an empty copy.
            COPYDATASTRUCT back = *cds;
            SendMessage(reinterpret_cast<HWND>(msg->wParam), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&back));
            *result = long(cds->cbData);
            return true;
        }
        default:
            return false;
        }
    }

private:
    int m_nPaints = 0;
};

// Connects to a Unix socket, writes one send frame (seq 7, wParam 40, lParam 2), then reads until
// a whole frame parses; prints REPLY with that frame's lParam, CLOSED on a failed write or end of
// stream, SILENT after 5 s without data, and returns 2 after NOCONNECT.
int rawSend(const char *socketPath, quint64 hwnd, UINT message)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // snprintf cuts a path longer than sun_path and always ends it with a NUL.
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", socketPath);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        say("NOCONNECT");
        return 2;
    }
    win32wire::Header h{};
    h.magic = win32wire::Magic;
    h.kind = win32wire::KindSend;
    h.seq = 7;
    h.hwnd = hwnd;
    h.message = message;
    h.wParam = 40;
    h.lParam = 2;
    const QByteArray frame = win32wire::encode(h);
    // MSG_NOSIGNAL keeps a closed socket from ending this process with SIGPIPE; a short or failed
    // write counts as closed.
    if (::send(fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL) != frame.size()) {
        say("CLOSED");
        return 0;
    }
    QByteArray buf;
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 5000) <= 0) {
            say("SILENT");
            return 0;
        }
        char chunk[256];
        const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0) {
            say("CLOSED");
            return 0;
        }
        // The reply may arrive in pieces, so bytes collect in buf until take finds a complete
        // frame.
        buf.append(chunk, int(n));
        QByteArray body;
        // A result of 1 means a whole frame was taken; its header has overwritten h, and its
        // lParam carries the result.
        if (win32wire::take(buf, h, body) == 1) {
            say("REPLY " + QByteArray::number(qlonglong(h.lParam)));
            return 0;
        }
    }
}

}

int main(int argc, char **argv)
{
    // With no arguments the program serves a window.
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray("serve");
    // rawsend, sleep and args run before QApplication is created, since none of them needs a
    // window or an event loop.
    if (mode == "rawsend" && argc > 4)
        return rawSend(argv[2], QByteArray(argv[3]).toULongLong(), UINT(QByteArray(argv[4]).toUInt()));
    if (mode == "sleep") {
        for (;;)
            ::pause();
    }
    if (mode == "args" && argc > 2) {
        QJsonArray list;
        // argv[2] names the output file, so the recorded arguments start at index 3.
        for (int i = 3; i < argc; ++i)
            list.append(QString::fromLocal8Bit(argv[i]));
        // What the starter put into the environment for this child alone.
        if (qEnvironmentVariableIsSet("VELORN_PEER_GIVEN"))
            list.append(QStringLiteral("given=") + qEnvironmentVariable("VELORN_PEER_GIVEN"));
        QFile out(QString::fromLocal8Bit(argv[2]));
        if (!out.open(QIODevice::WriteOnly))
            return 1;
        out.write(QJsonDocument(list).toJson(QJsonDocument::Compact));
        return 0;
    }

    QApplication app(argc, argv);
    if (mode == "mutex" && argc > 2) {
        HANDLE h = CreateMutexW(nullptr, TRUE, QString::fromLocal8Bit(argv[2]).toStdWString().c_str());
        // HELD only when the handle exists and the name was new; ERROR_ALREADY_EXISTS means
        // another process holds it, and the handle then owns nothing.
        say(h && GetLastError() != ERROR_ALREADY_EXISTS ? "HELD" : "BUSY");
        if (argc > 3) {
            qint64 pid = 0;
            // The detached child runs in sleep mode and outlives this process, so the tests can
            // kill the holder while a child it started still runs.
            QProcess::startDetached(QCoreApplication::applicationFilePath(), QStringList() << "sleep", QString(), &pid);
            say("CHILD " + QByteArray::number(pid));
        }
        // The event loop keeps the process, and with it the mutex, alive until it is killed.
        return app.exec();
    }

    PeerWindow window;
    window.setWindowTitle(argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("Win32Peer"));
    if (argc > 3) {
        window.setStyleSheet(QStringLiteral("background-color: %1;").arg(QString::fromLocal8Bit(argv[3])));
        // A plain QWidget paints its style sheet background only with WA_StyledBackground set.
        window.setAttribute(Qt::WA_StyledBackground);
    }
    window.resize(200, 150);
    if (mode == "prepaint") {
        window.m_bSayPaints = true;
        say(Win32PrePaintHidden(&window) ? "PREPAINT 1" : "PREPAINT 0");
    } else {
        window.show();
    }
    // Printed last, once the window is set up, so a test that has read the handle finds the window
    // ready for messages.
    say("HWND " + QByteArray::number(qulonglong(window.winId())));
    return app.exec();
}
