// SendMessage / PostMessage over the message ports, and the start of this
// process's port.

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <atomic>
#include <cstdlib>
#include <unistd.h>

#include "CWin32MessagePort.h"
#include "Win32Runtime.h"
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

// Which process owns the window: its published entry, else the X11 window's
// _NET_WM_PID when that process runs a port of ours.
pid_t windowOwner(HWND hWnd)
{
    const quint64 id = quint64(reinterpret_cast<quintptr>(hWnd));
    pid_t pid = win32rt::windowOwner(id);
    if (pid == 0) {
        const pid_t x11Pid = pid_t(win32x11::windowPid(uint32_t(id)));
        if (x11Pid > 0 && win32rt::processAlive(x11Pid) && QFile::exists(win32rt::portPath(x11Pid)))
            pid = x11Pid;
    }
    return pid;
}

CWin32MessagePort *portOfThisThread()
{
    CWin32MessagePort *port = CWin32MessagePort::instance();
    return port && QThread::currentThread() == port->thread() ? port : nullptr;
}

void startPort()
{
    CWin32MessagePort::start();
}

}

// Starts the port in every GUI application, before main() goes on.
Q_COREAPP_STARTUP_FUNCTION(startPort)

// Referenced from the link line so that this object, and with it the start
// of the port, is never dropped from a static link.
extern "C" {
int velorn_win32_port_anchor = 1;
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

LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    const pid_t pid = windowOwner(hWnd);
    if (pid == 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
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
    if (CWin32MessagePort *port = portOfThisThread())
        return port->send(pid, hWnd, Msg, wParam, lParam);
    return CWin32MessagePort::sendOnce(pid, hWnd, Msg, wParam, lParam, true);
}

LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return SendMessageW(hWnd, Msg, wParam, lParam);
}

LRESULT SendMessage(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return SendMessageW(hWnd, Msg, wParam, lParam);
}

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    if (Msg == WM_COPYDATA) {
        SetLastError(ERROR_MESSAGE_SYNC_ONLY);
        return FALSE;
    }
    const pid_t pid = windowOwner(hWnd);
    if (pid == 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (pid == ::getpid() && !CWin32MessagePort::instance()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (pid == ::getpid() && !portOfThisThread()) {
        CWin32MessagePort *port = CWin32MessagePort::instance();
        QMetaObject::invokeMethod(port, [=] { port->post(pid, hWnd, Msg, wParam, lParam); }, Qt::QueuedConnection);
        return TRUE;
    }
    if (CWin32MessagePort *port = portOfThisThread())
        return port->post(pid, hWnd, Msg, wParam, lParam);
    return BOOL(CWin32MessagePort::sendOnce(pid, hWnd, Msg, wParam, lParam, false));
}

BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return PostMessageW(hWnd, Msg, wParam, lParam);
}

BOOL PostMessage(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return PostMessageW(hWnd, Msg, wParam, lParam);
}
