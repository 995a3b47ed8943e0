// A window of another program lent to one of this program's window
// containers: the container readied ahead inside a page not shown yet, and
// the window given back before the container goes.
#include "Win32Port.h"
#include "Win32X11.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QShowEvent>
#include <QWidget>
#include <QWindow>

#include <QtGui/private/qwindow_p.h>

bool Win32ReadyHiddenContainer(QWidget *pContainer)
{
    if (!pContainer || pContainer->isVisible() || !win32x11::available())
        return false;
    pContainer->winId();
    QWindow *pWindow = pContainer->windowHandle();
    if (!pWindow)
        return false;
    // A window container takes its window in as it hears that it is shown.
    QShowEvent shown;
    QCoreApplication::sendEvent(pContainer, &shown);
    // Qt maps a native child widget's window when the widget is first shown,
    // which a hidden parent forbids, and no public call maps it otherwise.
    // Made visible here as Qt itself does it then; when the widget is shown
    // Qt finds its window visible and asks nothing more of the server.
    QWindowPrivate::get(pWindow)->QWindowPrivate::setVisible(true);
    return true;
}

bool Win32KeepFromWindowManager(HWND hWnd)
{
    return win32x11::keepFromWindowManager(uint32_t(reinterpret_cast<quintptr>(hWnd)));
}

bool Win32GiveBackWindow(HWND hWnd, HWND hHolder)
{
    // Our own wrapper of it (a window container's) is hidden through Qt
    // first: Qt still takes the window for a part of the container and would
    // unmap it in its new place as the container goes.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        for (QWindow *w : QGuiApplication::allWindows())
            if (w->type() == Qt::ForeignWindow && w->isVisible() && quintptr(w->winId()) == quintptr(hWnd))
                w->hide();
    }
    return win32x11::giveBack(uint32_t(reinterpret_cast<quintptr>(hWnd)),
                              uint32_t(reinterpret_cast<quintptr>(hHolder)));
}
