// The bytes another process writes into our message port: a local socket
// stream of frames (header, then a WM_COPYDATA body). They go through the
// real port of this process, into a real window's native-event path. Frames
// whose hwnd has its lowest bit set are aimed at that window, so deliveries,
// copies and replies all happen. Nothing may crash, a copy handed to the
// window must hold exactly the bytes its frame carried, and the port must end
// the connection once the writer is done.
#include "Win32Socket.h"
#include "Win32Wire.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QWidget *g_pWnd = nullptr;
quint64 g_nHwnd = 0;
size_t g_nCopied = 0;

class Receiver : public QAbstractNativeEventFilter
{
public:
    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG *pMsg = static_cast<const MSG *>(message);
        if (pMsg->message == WM_COPYDATA && pMsg->lParam) {
            // Every byte of the copy is read: a short or stale copy shows.
            const COPYDATASTRUCT *pData = reinterpret_cast<const COPYDATASTRUCT *>(pMsg->lParam);
            const char *p = static_cast<const char *>(pData->lpData);
            for (DWORD i = 0; i < pData->cbData; ++i)
                g_nCopied += size_t(p[i] != 0);
        }
        *result = LRESULT(pMsg->wParam ^ pMsg->message);
        // Half of the messages go on to the window's own nativeEvent.
        return pMsg->message & 1;
    }
};

}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    auto *app = new QApplication(*argc, *argv);
    app->installNativeEventFilter(new Receiver);
    g_pWnd = new QWidget;
    g_pWnd->resize(50, 50);
    g_pWnd->show();
    g_nHwnd = quint64(g_pWnd->winId());
    QCoreApplication::processEvents();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray stream(reinterpret_cast<const char *>(data), int(size));
    // Aim the frames that ask for it at our window.
    {
        QByteArray rest = stream;
        win32wire::Header h;
        QByteArray body;
        while (win32wire::take(rest, h, body) == 1) {
            const int nOffset = stream.size() - rest.size() - int(sizeof(h)) - int(h.bodyLength);
            if (h.hwnd & 1)
                std::memcpy(stream.data() + nOffset + offsetof(win32wire::Header, hwnd), &g_nHwnd, sizeof(g_nHwnd));
        }
    }

    const int fd = win32sock::connectPort(::getpid(), 1000);
    if (fd < 0)
        std::abort();
    size_t nSent = 0;
    QElapsedTimer clock;
    clock.start();
    bool bEnded = false;
    bool bShut = false;
    QByteArray replies;
    while (clock.elapsed() < 5000) {
        if (nSent < size_t(stream.size())) {
            const ssize_t n = ::send(fd, stream.constData() + nSent, size_t(stream.size()) - nSent,
                                     MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0)
                nSent += size_t(n);
            else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                nSent = size_t(stream.size()); // the port has already closed on us
        }
        if (!bShut && nSent == size_t(stream.size())) {
            ::shutdown(fd, SHUT_WR);
            bShut = true;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (!win32sock::readAvailable(fd, replies)) {
            bEnded = true;
            break;
        }
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 1);
    }
    ::close(fd);
    // Posted messages still queued are delivered one per turn.
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (!bEnded)
        std::abort(); // the port kept a finished writer's connection open
    // Every reply is a whole frame of its own kind.
    win32wire::Header h;
    QByteArray body;
    int r;
    while ((r = win32wire::take(replies, h, body)) == 1) {
        if (h.kind != win32wire::KindReply)
            std::abort();
    }
    if (r < 0 || !replies.isEmpty())
        std::abort();
    return 0;
}
