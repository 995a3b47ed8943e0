// SendMessage / PostMessage over the message ports, and the start of this
// process's port.

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <QHash>

#include <atomic>
#include <mutex>
#include <cstdlib>
#include <unistd.h>

#include "CWin32MessagePort.h"
#include "Win32Runtime.h"
#include "Win32Socket.h"
#include "Win32WindowEvents.h"
#include "Win32X11.h"
#include "windows.h"

namespace {

int initialTimeout()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("VELORN_SENDMESSAGE_TIMEOUT_MS", &ok);
    return ok && ms > 0 ? ms : 5000;
}

std::atomic<int> g_sendTimeout{initialTimeout()};

// Which process owns the window: the one this program knows from what it was
// handed, else its published entry, else the X11 window's _NET_WM_PID when
// that process runs a port of ours.
pid_t lookUpOwner(quint64 id)
{
    pid_t pid = 0;
    if (win32rt::knownWindowOwner(id, &pid))
        return pid;
    pid = win32rt::windowOwner(id);
    if (pid == 0) {
        const pid_t x11Pid = pid_t(win32x11::windowPid(uint32_t(id)));
        if (x11Pid > 0 && win32rt::processAlive(x11Pid) && QFile::exists(win32rt::portPath(x11Pid)))
            pid = x11Pid;
    }
    return pid;
}

// Answers are kept briefly so a burst of messages to one window does not
// read the registry each time; a failed delivery forgets them at once.
struct OwnerCache {
    std::mutex lock;
    QHash<quint64, QPair<pid_t, qint64>> entries;
};
OwnerCache &ownerCache()
{
    static OwnerCache cache;
    return cache;
}
const qint64 kOwnerCacheMs = 500;

pid_t windowOwner(HWND hWnd, bool *fromCache)
{
    *fromCache = false;
    const quint64 id = quint64(reinterpret_cast<quintptr>(hWnd));
    if (!id)
        return 0;
    const qint64 now = win32sock::nowMs();
    OwnerCache &cache = ownerCache();
    {
        std::lock_guard<std::mutex> guard(cache.lock);
        auto it = cache.entries.constFind(id);
        if (it != cache.entries.constEnd() && now - it->second < kOwnerCacheMs && win32rt::processAlive(it->first)) {
            *fromCache = true;
            return it->first;
        }
    }
    const pid_t pid = lookUpOwner(id);
    std::lock_guard<std::mutex> guard(cache.lock);
    if (pid)
        cache.entries.insert(id, qMakePair(pid, now));
    else
        cache.entries.remove(id);
    return pid;
}

void forgetOwner(HWND hWnd)
{
    OwnerCache &cache = ownerCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.entries.remove(quint64(reinterpret_cast<quintptr>(hWnd)));
}

CWin32MessagePort *portOfThisThread()
{
    CWin32MessagePort *port = CWin32MessagePort::instance();
    return port && QThread::currentThread() == port->thread() ? port : nullptr;
}

// Our own windows first: window ids of platforms other than X11 (offscreen)
// repeat from process to process, and a window of ours must never be taken
// for another process's window of the same id.
pid_t messageTarget(HWND hWnd, bool *fromCache)
{
    *fromCache = false;
    if (portOfThisThread() ? CWin32MessagePort::ownWindow(hWnd) != nullptr
                           : win32rt::ownsWindow(quint64(reinterpret_cast<quintptr>(hWnd))))
        return ::getpid();
    return windowOwner(hWnd, fromCache);
}

// A message may name a window this program just made (a module reports its
// window): the X server has the requests that made it before the receiver
// can ask about it.
void flushWindowRequests(pid_t pid)
{
    if (pid != ::getpid())
        win32x11::flush();
}

LRESULT sendTo(pid_t pid, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    if (pid == 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    flushWindowRequests(pid);
    if (pid == ::getpid()) {
        if (!portOfThisThread() && CWin32MessagePort::instance()) {
            // Our windows live on the GUI thread; wait for it there.
            LRESULT result = 0;
            QMetaObject::invokeMethod(CWin32MessagePort::instance(), [&] {
                bool delivered = false;
                result = CWin32MessagePort::deliver(hWnd, Msg, wParam, lParam, ::getpid(), &delivered);
            }, Qt::BlockingQueuedConnection);
            return result;
        }
        bool delivered = false;
        const LRESULT result = CWin32MessagePort::deliver(hWnd, Msg, wParam, lParam, ::getpid(), &delivered);
        SetLastError(delivered ? ERROR_SUCCESS : ERROR_INVALID_WINDOW_HANDLE);
        return result;
    }
    CWin32MessagePort *port = portOfThisThread();
    return port ? port->send(pid, hWnd, Msg, wParam, lParam)
                : CWin32MessagePort::sendOnce(pid, hWnd, Msg, wParam, lParam, true);
}

BOOL postTo(pid_t pid, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    if (pid == 0 || (pid == ::getpid() && !CWin32MessagePort::instance())) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    flushWindowRequests(pid);
    if (pid == ::getpid() && !portOfThisThread()) {
        CWin32MessagePort *port = CWin32MessagePort::instance();
        QMetaObject::invokeMethod(port, [=] { port->post(pid, hWnd, Msg, wParam, lParam); }, Qt::QueuedConnection);
        return TRUE;
    }
    CWin32MessagePort *port = portOfThisThread();
    return port ? port->post(pid, hWnd, Msg, wParam, lParam)
                : BOOL(CWin32MessagePort::sendOnce(pid, hWnd, Msg, wParam, lParam, false));
}

// The threads that wait for the answers of SendMessageCallback. The
// application owns them, so that its end waits for every one still waiting
// (at most the bound of SendMessage) instead of leaving them running into the
// process's own end.
QThreadPool *callbackThreads()
{
    static std::mutex lock;
    static QPointer<QThreadPool> pool;
    std::lock_guard<std::mutex> guard(lock);
    if (!pool && QCoreApplication::instance()) {
        pool = new QThreadPool(QCoreApplication::instance());
        // Each thread may wait for a receiver that does not answer: one hung
        // module must not hold up the sends to the others.
        pool->setMaxThreadCount(64);
    }
    return pool;
}

void startLayer()
{
    CWin32MessagePort::start();
    // A window manager places the framed windows of every GUI program, the
    // helper programs' too, whatever application object they start with.
    Win32FollowTopLevelPlaces();
}

}

// Starts the port, and follows where the window manager puts this program's
// top-level windows, in every GUI application before main() goes on.
Q_COREAPP_STARTUP_FUNCTION(startLayer)

// Referenced from the link line so that this object, and with it the start
// of the layer, is never dropped from a static link.
extern "C" {
int velorn_win32_port_anchor = 1;
}

bool Win32MessagePortReady()
{
    return CWin32MessagePort::instance() != nullptr;
}

int Win32SetSendMessageTimeout(int milliseconds)
{
    return g_sendTimeout.exchange(milliseconds > 0 ? milliseconds : 1);
}

int Win32SendMessageTimeout()
{
    return g_sendTimeout.load();
}

DWORD GetMessageSenderProcessId()
{
    return CWin32MessagePort::currentSender();
}

void Win32SetWindowProcess(HWND hWnd, qint64 pid)
{
    const quint64 id = quint64(reinterpret_cast<quintptr>(hWnd));
    if (!id)
        return;
    win32rt::setKnownWindowOwner(id, pid_t(pid > 0 ? pid : 0));
    forgetOwner(hWnd);
}

LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    bool cached = false;
    const pid_t pid = messageTarget(hWnd, &cached);
    LRESULT result = sendTo(pid, hWnd, Msg, wParam, lParam);
    if (GetLastError() == ERROR_INVALID_WINDOW_HANDLE) {
        forgetOwner(hWnd);
        // X11 hands the ids of a closed connection to the next one: the
        // window may now belong to another process.
        const pid_t fresh = cached ? messageTarget(hWnd, &cached) : 0;
        if (fresh && fresh != pid)
            result = sendTo(fresh, hWnd, Msg, wParam, lParam);
    }
    return result;
}

LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return SendMessageW(hWnd, Msg, wParam, lParam);
}

LRESULT SendMessage(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return SendMessageW(hWnd, Msg, wParam, lParam);
}

BOOL SendMessageCallbackW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, SENDASYNCPROC lpResultCallBack,
                          ULONG_PTR dwData)
{
    if (Msg == WM_COPYDATA) {
        SetLastError(ERROR_MESSAGE_SYNC_ONLY);
        return FALSE;
    }
    if (portOfThisThread() && CWin32MessagePort::ownWindow(hWnd)) {
        const LRESULT result = SendMessageW(hWnd, Msg, wParam, lParam);
        if (lpResultCallBack)
            lpResultCallBack(hWnd, Msg, dwData, result);
        return TRUE;
    }
    QThreadPool *pool = callbackThreads();
    if (!pool) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Made in the calling thread and deleted there, by the answer's delivery
    // only: the waiting thread can always reach it.
    auto *pReply = new QObject;
    pool->start([=]() {
        const LRESULT result = SendMessageW(hWnd, Msg, wParam, lParam);
        QMetaObject::invokeMethod(pReply, [=]() {
            if (lpResultCallBack)
                lpResultCallBack(hWnd, Msg, dwData, result);
            delete pReply;
        }, Qt::QueuedConnection);
    });
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL SendMessageCallbackA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, SENDASYNCPROC lpResultCallBack,
                          ULONG_PTR dwData)
{
    return SendMessageCallbackW(hWnd, Msg, wParam, lParam, lpResultCallBack, dwData);
}

BOOL SendMessageCallback(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, SENDASYNCPROC lpResultCallBack,
                         ULONG_PTR dwData)
{
    return SendMessageCallbackW(hWnd, Msg, wParam, lParam, lpResultCallBack, dwData);
}

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    if (Msg == WM_COPYDATA) {
        SetLastError(ERROR_MESSAGE_SYNC_ONLY);
        return FALSE;
    }
    bool cached = false;
    const pid_t pid = messageTarget(hWnd, &cached);
    BOOL posted = postTo(pid, hWnd, Msg, wParam, lParam);
    if (!posted) {
        forgetOwner(hWnd);
        const pid_t fresh = cached ? messageTarget(hWnd, &cached) : 0;
        if (fresh && fresh != pid)
            posted = postTo(fresh, hWnd, Msg, wParam, lParam);
    }
    return posted;
}

BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return PostMessageW(hWnd, Msg, wParam, lParam);
}

BOOL PostMessage(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return PostMessageW(hWnd, Msg, wParam, lParam);
}
