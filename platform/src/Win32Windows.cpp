// Window functions: X11 for other processes' windows, Qt for our own.

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <functional>

#include <unistd.h>

#include "CWin32MessagePort.h"
#include "Win32Runtime.h"
#include "Win32Text.h"
#include "Win32WindowEvents.h"
#include "Win32X11.h"
#include "windows.h"
#include "Win32Port.h"

namespace {

uint32_t xid(HWND hWnd)
{
    return uint32_t(reinterpret_cast<quintptr>(hWnd));
}

QWidget *ownWidget(HWND hWnd)
{
    if (!hWnd || !qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ||
        !CWin32MessagePort::ownWindow(hWnd))
        return nullptr;
    return QWidget::find(WId(reinterpret_cast<quintptr>(hWnd)));
}

// A reparenting window manager takes a top-level window into a frame of its
// own and places the frame. Qt reads the window's place from each
// ConfigureNotify, asking the server where the window is when it handles the
// event; one that it handles before the manager has moved the new frame
// leaves it with the frame's first place (often 0,0), and the manager sends
// no further notice when it thinks the window itself has not moved. After
// every map, reparent and configure of one of our top-level windows, once Qt
// has handled it, the place the server has now is the one Qt keeps, so that
// pos(), mapToGlobal() and everything placed by them are true.
//
// Qt offers no public way to correct its idea of a window's place without
// asking the window manager to move the window (setPosition() would move the
// frame by the frame's margins once more): the platform side's own
// notification, handleGeometryChange, is what Qt itself calls for a
// ConfigureNotify.
class CTopLevelPlaces : public QObject
{
public:
    explicit CTopLevelPlaces(CWin32WindowEvents *pEvents) : QObject(pEvents)
    {
        connect(pEvents, &CWin32WindowEvents::windowEvent, this, &CTopLevelPlaces::follow);
    }

private:
    void follow(quintptr window, CWin32WindowEvents::Kind kind)
    {
        if (kind != CWin32WindowEvents::Mapped && kind != CWin32WindowEvents::Reparented
            && kind != CWin32WindowEvents::Configured)
            return;
        for (QWindow *w : QGuiApplication::topLevelWindows()) {
            if (w->type() == Qt::ForeignWindow || !w->handle() || w->parent() || !w->isVisible()
                || quintptr(w->winId()) != window)
                continue;
            int x = 0;
            int y = 0;
            if (win32x11::rootPosition(uint32_t(window), &x, &y) && w->geometry().topLeft() != QPoint(x, y))
                QWindowSystemInterface::handleGeometryChange(w, QRect(QPoint(x, y), w->geometry().size()));
        }
    }
};

// Waits for the native window of one widget to be taken into a host window
// and then runs what was asked (the last request only).
class CEmbeddingWatch : public QObject
{
public:
    CEmbeddingWatch(QWidget *pWindow, CWin32WindowEvents *pEvents) : QObject(pWindow), m_pWindow(pWindow)
    {
        setObjectName(QStringLiteral("velornEmbeddingWatch"));
        connect(pEvents, &CWin32WindowEvents::windowEvent, this, &CEmbeddingWatch::check);
    }

    std::function<void()> fnThen;

private:
    void check(quintptr window, CWin32WindowEvents::Kind kind)
    {
        if (kind != CWin32WindowEvents::Reparented || !m_pWindow || window != quintptr(m_pWindow->internalWinId())
            || !win32x11::embedded(uint32_t(window)))
            return;
        std::function<void()> fn;
        fn.swap(fnThen);
        QObject::disconnect(sender(), nullptr, this, nullptr);
        deleteLater();
        if (fn)
            fn();
    }

    QPointer<QWidget> m_pWindow;
};

// Follows the frame of one top-level window: keeps a helper window below it
// and mapped only while the frame is. A window manager unmaps the frame, not
// the window in it, when it hides the window without minimising it (another
// desktop, "show desktop"), and tells nobody but the frame's watchers.
class CKeepBelow : public QObject
{
public:
    CKeepBelow(QWidget *pHelper, QWidget *pOwner, CWin32WindowEvents *pEvents)
        : QObject(pHelper), m_pHelper(pHelper), m_pOwner(pOwner)
    {
        setObjectName(QStringLiteral("velornKeepBelow"));
        connect(pEvents, &CWin32WindowEvents::windowEvent, this, &CKeepBelow::handle);
        QTimer::singleShot(0, this, [this]() { follow(true); });
    }

private:
    void handle(quintptr window, CWin32WindowEvents::Kind kind)
    {
        if (!m_pHelper || !m_pOwner || !window || kind == CWin32WindowEvents::PropertyChanged
            || kind == CWin32WindowEvents::Exposed)
            return;
        const quintptr owner = quintptr(m_pOwner->internalWinId());
        const quintptr helper = quintptr(m_pHelper->internalWinId());
        if (!owner || (window != owner && window != m_frame && window != helper))
            return;
        // The owner's frame may be a new one after the owner was reparented
        // or mapped; its moves and restacks come as its ConfigureNotify.
        if (window != helper)
            follow(window == m_frame);
        showWithFrame();
    }

    void follow(bool bRestack)
    {
        if (!m_pHelper || !m_pOwner || !m_pOwner->internalWinId())
            return;
        const uint32_t owner = uint32_t(m_pOwner->internalWinId());
        const uint32_t frame = win32x11::topLevelOf(owner);
        // Events of the owner's own window come anyway (and its event mask
        // is Qt's); a manager's frame is asked for its moves and restacks,
        // and for being mapped and unmapped.
        if (frame && frame != m_frame && (frame == owner || win32x11::watchStructure(frame))) {
            m_frame = frame;
            bRestack = true;
        }
        if (bRestack && m_pHelper->isVisible() && m_pHelper->internalWinId())
            win32x11::stackBelow(uint32_t(m_pHelper->internalWinId()), uint32_t(m_pOwner->internalWinId()));
    }

    // The helper's native window is mapped exactly while its program shows
    // it and the owner's frame is mapped. Asked of the server each time, so
    // that an event missed while the frame was new changes nothing.
    void showWithFrame()
    {
        const uint32_t helper = uint32_t(m_pHelper->internalWinId());
        if (!helper || !m_pHelper->isVisible() || !m_frame || m_frame == uint32_t(m_pOwner->internalWinId()))
            return;
        const bool bFrameMapped = win32x11::mapped(m_frame);
        if (bFrameMapped != win32x11::mapped(helper)) {
            win32x11::setMapped(helper, bFrameMapped);
            if (bFrameMapped)
                win32x11::stackBelow(helper, uint32_t(m_pOwner->internalWinId()));
        }
    }

    QPointer<QWidget> m_pHelper;
    QPointer<QWidget> m_pOwner;
    uint32_t m_frame = 0;
};

HWND findWindow(const QByteArray *windowClass, const QByteArray *title)
{
    // On Windows every Qt window has a "Qt5QWindow..." class; here any Qt
    // window answers to those names.
    if (windowClass && windowClass->startsWith("Qt5QWindow"))
        windowClass = nullptr;
    if (win32x11::available())
        return reinterpret_cast<HWND>(quintptr(win32x11::findTopLevel(windowClass, title)));
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return nullptr;
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (QWindow *w : windows) {
        if (w->type() == Qt::ForeignWindow || !w->handle())
            continue;
        if (!title || w->title().toUtf8() == *title)
            return reinterpret_cast<HWND>(quintptr(w->winId()));
    }
    return nullptr;
}

}

void Win32FollowTopLevelPlaces()
{
    CWin32WindowEvents *pEvents = CWin32WindowEvents::instance();
    if (pEvents && !pEvents->findChild<CTopLevelPlaces *>())
        new CTopLevelPlaces(pEvents);
}

void Win32ShowWhenEmbedded(QWidget *pWindow, std::function<void()> fnShow)
{
    if (!pWindow || !fnShow)
        return;
    auto *pWatch = dynamic_cast<CEmbeddingWatch *>(
        pWindow->findChild<QObject *>(QStringLiteral("velornEmbeddingWatch"), Qt::FindDirectChildrenOnly));
    if (!win32x11::available() || win32x11::embedded(uint32_t(pWindow->winId()))) {
        delete pWatch;
        fnShow();
        return;
    }
    if (!pWatch)
        pWatch = new CEmbeddingWatch(pWindow, CWin32WindowEvents::instance());
    pWatch->fnThen = std::move(fnShow);
}

bool Win32ManagerFramePosition(QWidget *pWindow, QPoint *pPos)
{
    if (!pWindow || !pWindow->internalWinId() || !win32x11::available())
        return false;
    const uint32_t window = uint32_t(pWindow->internalWinId());
    const uint32_t frame = win32x11::topLevelOf(window);
    int x = 0;
    int y = 0;
    if (!frame || frame == window || !win32x11::rootPosition(frame, &x, &y))
        return false;
    *pPos = QPoint(x, y);
    return true;
}

QPoint Win32ScreenPosition(const QWidget *pWidget, const QPoint &pos)
{
    if (!pWidget)
        return pos;
    const QWidget *pTop = pWidget->window();
    int x = 0;
    int y = 0;
    if (pTop->internalWinId() && win32x11::rootPosition(uint32_t(pTop->internalWinId()), &x, &y))
        return QPoint(x, y) + pWidget->mapTo(pTop, pos);
    return pWidget->mapToGlobal(pos);
}

bool Win32TranslucencyBlended()
{
    return win32x11::compositingManager() != 0;
}

void Win32KeepBelow(QWidget *pHelper, QWidget *pOwner)
{
    if (!pHelper || !pOwner || !win32x11::available())
        return;
    if (pHelper->findChild<QObject *>(QStringLiteral("velornKeepBelow"), Qt::FindDirectChildrenOnly))
        return;
    if (CWin32WindowEvents *pEvents = CWin32WindowEvents::instance())
        new CKeepBelow(pHelper, pOwner, pEvents);
}

BOOL IsWindow(HWND hWnd)
{
    if (!hWnd)
        return FALSE;
    if (CWin32MessagePort::ownWindow(hWnd))
        return TRUE;
    if (win32x11::available())
        return win32x11::windowExists(xid(hWnd)) ? TRUE : FALSE;
    return win32rt::windowOwner(quint64(reinterpret_cast<quintptr>(hWnd))) != 0 ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId)
{
    DWORD pid = 0;
    if (hWnd) {
        if (CWin32MessagePort::ownWindow(hWnd))
            pid = DWORD(getpid());
        if (pid == 0)
            pid = DWORD(win32rt::windowOwner(quint64(reinterpret_cast<quintptr>(hWnd))));
        if (pid == 0 && win32x11::available())
            pid = DWORD(win32x11::windowPid(xid(hWnd)));
    }
    if (lpdwProcessId)
        *lpdwProcessId = pid;
    return pid;
}

HWND FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName)
{
    const QByteArray cls = lpClassName ? QByteArray(lpClassName) : QByteArray();
    const QByteArray title = lpWindowName ? QByteArray(lpWindowName) : QByteArray();
    const HWND found = findWindow(lpClassName ? &cls : nullptr, lpWindowName ? &title : nullptr);
    SetLastError(found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    return found;
}

HWND FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName)
{
    const QByteArray cls = win32text::utf8(lpClassName);
    const QByteArray title = win32text::utf8(lpWindowName);
    return FindWindowA(lpClassName ? cls.constData() : nullptr, lpWindowName ? title.constData() : nullptr);
}

HWND FindWindow(LPCSTR lpClassName, LPCSTR lpWindowName)
{
    return FindWindowA(lpClassName, lpWindowName);
}

HWND FindWindow(LPCWSTR lpClassName, LPCWSTR lpWindowName)
{
    return FindWindowW(lpClassName, lpWindowName);
}

HWND SetParent(HWND hWndChild, HWND hWndNewParent)
{
    uint32_t previous = 0;
    if (win32x11::available() && win32x11::reparent(xid(hWndChild), xid(hWndNewParent), &previous)) {
        SetLastError(ERROR_SUCCESS);
        return reinterpret_cast<HWND>(quintptr(previous));
    }
    // Without X11 only our own windows can be rearranged.
    QWindow *child = CWin32MessagePort::ownWindow(hWndChild);
    QWindow *parent = hWndNewParent ? CWin32MessagePort::ownWindow(hWndNewParent) : nullptr;
    if (!win32x11::available() && child && (parent || !hWndNewParent)) {
        QWindow *old = child->parent();
        child->setParent(parent);
        SetLastError(ERROR_SUCCESS);
        return old ? reinterpret_cast<HWND>(quintptr(old->winId())) : nullptr;
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
}

HWND GetParent(HWND hWnd)
{
    return reinterpret_cast<HWND>(quintptr(win32x11::parentOf(xid(hWnd))));
}

qint64 Win32WindowCreatorProcessId(HWND hWnd)
{
    return qint64(win32x11::creatorPid(xid(hWnd)));
}

BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint)
{
    if (QWidget *w = ownWidget(hWnd)) {
        w->setGeometry(X, Y, nWidth, nHeight);
        if (bRepaint)
            w->update();
        return TRUE;
    }
    if (QWindow *w = CWin32MessagePort::ownWindow(hWnd)) {
        w->setGeometry(X, Y, nWidth, nHeight);
        if (bRepaint)
            w->requestUpdate();
        return TRUE;
    }
    if (!win32x11::moveResize(xid(hWnd), true, X, Y, true, nWidth, nHeight)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (bRepaint)
        win32x11::expose(xid(hWnd), 0, 0, 0, 0);
    return TRUE;
}

BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags)
{
    const bool move = !(uFlags & SWP_NOMOVE);
    const bool resize = !(uFlags & SWP_NOSIZE);
    int stack = 0;
    int above = -1;
    HWND hWndBelowOf = nullptr;
    if (!(uFlags & SWP_NOZORDER)) {
        if (hWndInsertAfter == HWND_TOPMOST) {
            stack = 1;
            above = 1;
        } else if (hWndInsertAfter == HWND_NOTOPMOST) {
            above = 0;
        } else if (hWndInsertAfter == HWND_TOP) {
            stack = 1;
        } else if (hWndInsertAfter == HWND_BOTTOM) {
            stack = 2;
        } else {
            hWndBelowOf = hWndInsertAfter;
        }
    }
    QWidget *widget = ownWidget(hWnd);
    QWindow *window = CWin32MessagePort::ownWindow(hWnd);
    if (widget || window) {
        if (widget) {
            if (move)
                widget->move(X, Y);
            if (resize)
                widget->resize(cx, cy);
            if (uFlags & SWP_SHOWWINDOW)
                widget->show();
            if (uFlags & SWP_HIDEWINDOW)
                widget->hide();
        } else {
            if (move)
                window->setPosition(X, Y);
            if (resize)
                window->resize(cx, cy);
            if (uFlags & SWP_SHOWWINDOW)
                window->show();
            if (uFlags & SWP_HIDEWINDOW)
                window->hide();
        }
        if (win32x11::available()) {
            if (stack || above >= 0)
                win32x11::restack(xid(hWnd), stack, above);
            if (hWndBelowOf)
                win32x11::stackBelow(xid(hWnd), xid(hWndBelowOf));
        } else if (stack == 1) {
            window->raise();
        } else if (stack == 2) {
            window->lower();
        }
        return TRUE;
    }
    if (!win32x11::windowExists(xid(hWnd))) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (move || resize)
        win32x11::moveResize(xid(hWnd), move, X, Y, resize, cx, cy);
    if (stack || above >= 0)
        win32x11::restack(xid(hWnd), stack, above);
    if (hWndBelowOf)
        win32x11::stackBelow(xid(hWnd), xid(hWndBelowOf));
    if (uFlags & SWP_SHOWWINDOW)
        win32x11::setMapped(xid(hWnd), true);
    if (uFlags & SWP_HIDEWINDOW)
        win32x11::setMapped(xid(hWnd), false);
    return TRUE;
}

BOOL GetClientRect(HWND hWnd, LPRECT lpRect)
{
    if (!lpRect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int width = 0;
    int height = 0;
    if (QWidget *w = ownWidget(hWnd)) {
        width = w->width();
        height = w->height();
    } else if (QWindow *w = CWin32MessagePort::ownWindow(hWnd)) {
        width = w->width();
        height = w->height();
    } else if (!win32x11::size(xid(hWnd), &width, &height)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    lpRect->left = 0;
    lpRect->top = 0;
    lpRect->right = width;
    lpRect->bottom = height;
    return TRUE;
}

BOOL InvalidateRect(HWND hWnd, const RECT *lpRect, BOOL bErase)
{
    Q_UNUSED(bErase);
    const QRect area = lpRect ? QRect(QPoint(lpRect->left, lpRect->top), QPoint(lpRect->right - 1, lpRect->bottom - 1))
                              : QRect();
    if (QWidget *w = ownWidget(hWnd)) {
        if (area.isValid())
            w->update(area);
        else
            w->update();
        return TRUE;
    }
    if (QWindow *w = CWin32MessagePort::ownWindow(hWnd)) {
        w->requestUpdate();
        return TRUE;
    }
    if (!win32x11::expose(xid(hWnd), area.x(), area.y(), area.isValid() ? area.width() : 0,
                          area.isValid() ? area.height() : 0)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL ShowWindow(HWND hWnd, int nCmdShow)
{
    if (QWidget *w = ownWidget(hWnd)) {
        const BOOL wasVisible = w->isVisible() ? TRUE : FALSE;
        switch (nCmdShow) {
        case SW_HIDE: w->hide(); break;
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
        case SW_SHOWMINNOACTIVE: w->showMinimized(); break;
        case SW_MAXIMIZE: w->showMaximized(); break;
        case SW_RESTORE:
        case SW_SHOWNORMAL: w->showNormal(); break;
        default: w->show(); break;
        }
        return wasVisible;
    }
    if (QWindow *w = CWin32MessagePort::ownWindow(hWnd)) {
        const BOOL wasVisible = w->isVisible() ? TRUE : FALSE;
        w->setVisible(nCmdShow != SW_HIDE);
        return wasVisible;
    }
    win32x11::setMapped(xid(hWnd), nCmdShow != SW_HIDE);
    return FALSE;
}

SHORT GetKeyState(int nVirtKey)
{
    if (nVirtKey == VK_CAPITAL)
        return win32x11::capsLock() > 0 ? 1 : 0;
    if (!win32x11::available())
        return 0;
    const Qt::KeyboardModifiers mods = QGuiApplication::queryKeyboardModifiers();
    const SHORT down = SHORT(0x8000);
    switch (nVirtKey) {
    case VK_SHIFT: return (mods & Qt::ShiftModifier) ? down : 0;
    case VK_CONTROL: return (mods & Qt::ControlModifier) ? down : 0;
    case VK_MENU: return (mods & Qt::AltModifier) ? down : 0;
    default: return 0;
    }
}
