#include "Win32Port.h"
#include "Win32X11.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

bool Win32PrePaintHidden(QWidget *pWindow)
{
    if (!pWindow || !pWindow->isWindow() || pWindow->isVisible() || !win32x11::available())
        return false;
    const uint32_t window = uint32_t(pWindow->winId());
    if (win32x11::embedded(window))
        return false;
    // Qt paints a widget tree once its window is exposed, and on X11 it
    // counts a window exposed once the server has told it that the window is
    // mapped (MapNotify), viewable or not. Mapped inside a holder that is
    // itself never mapped, the window gets that notice and has its whole first
    // frame (polish, layout, paint) drawn into the backing store, yet nothing
    // of it reaches the screen and no window manager sees a map request for
    // it (it is no child of the root). When the host maps it, its expose only
    // puts those pixels on the screen.
    const uint32_t holder = win32x11::hiddenHolder();
    uint32_t previous = 0;
    if (!holder || !win32x11::reparent(window, holder, &previous))
        return false;
    pWindow->setAttribute(Qt::WA_ShowWithoutActivating);
    pWindow->show();
    pWindow->setAttribute(Qt::WA_ShowWithoutActivating, false);
    return true;
}

namespace {
// Counts the layout requests delivered while it watches.
class CLayoutRequests : public QObject
{
public:
    int m_nSeen = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::LayoutRequest)
            ++m_nSeen;
        return QObject::eventFilter(watched, event);
    }
};

// Holds back a window's repaints until the X server has it on the screen:
// what changes meanwhile is kept as Qt keeps it (its repaint manager's dirty
// regions), only the requests to paint it are held. The server tells Qt that
// the window is on the screen by an expose of it or of a native window
// inside it (one that covers it all takes the whole expose), sent once they
// have become viewable (Qt also makes exposes of its own, as for a new size:
// the server is asked which this is). Qt answers that expose by painting
// what is pending and putting the whole window on the screen in one go; the
// request to paint made afterwards lets Qt ask for the next ones again.
class CHeldUntilShown : public QObject
{
public:
    explicit CHeldUntilShown(QWidget *pWindow) : QObject(pWindow), m_pWindow(pWindow)
    {
        setObjectName(QStringLiteral("velornHeldUntilShown"));
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest && watched == m_pWindow) {
            m_bHeld = true;
            return true;
        }
        if (event->type() != QEvent::Expose || !watched->isWindowType())
            return QObject::eventFilter(watched, event);
        QWindow *pTop = m_pWindow->windowHandle();
        const auto *pExposed = static_cast<QWindow *>(watched);
        if (pTop && (pExposed == pTop || pTop->isAncestorOf(pExposed, QWindow::ExcludeTransients))
            && win32x11::viewable(uint32_t(pTop->winId()))) {
            QCoreApplication::instance()->removeEventFilter(this);
            if (m_bHeld)
                QCoreApplication::postEvent(m_pWindow, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
            deleteLater();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget *m_pWindow;
    bool m_bHeld = false;
};

// Paints what has changed in the window's widgets now, not on the next pass
// of the event loop.
void paintNow(QWidget *pWindow)
{
    // Layouts settle one level at a time: a layout whose widget changes
    // asks the layout above it again, and Qt leaves what is asked during a
    // pass of posted events for the next pass (a tab widget also repaints
    // itself whole on its turn). The passes go on until one delivers
    // nothing; the depth of the widget tree bounds them.
    CLayoutRequests requests;
    QCoreApplication::instance()->installEventFilter(&requests);
    for (int nPass = 0; nPass < 64; ++nPass) {
        requests.m_nSeen = 0;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (requests.m_nSeen == 0)
            break;
    }
    QCoreApplication::instance()->removeEventFilter(&requests);
    QCoreApplication::sendPostedEvents(pWindow, QEvent::UpdateRequest);
}
}

void Win32ReadyForShowing(QWidget *pWindow)
{
    pWindow = pWindow ? pWindow->window() : nullptr;
    if (!pWindow)
        return;
    paintNow(pWindow);
    if (!win32x11::available() || !pWindow->windowHandle())
        return;
    // Qt sends its drawing to the server when it next flushes its
    // connection: a host that maps the window meanwhile would show the old
    // picture, and the new one drawn over it after.
    win32x11::sync();
    if (!win32x11::viewable(uint32_t(pWindow->internalWinId()))
        && !pWindow->findChild<QObject *>(QStringLiteral("velornHeldUntilShown"), Qt::FindDirectChildrenOnly))
        new CHeldUntilShown(pWindow);
}
