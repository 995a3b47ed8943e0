#include "DialogPlacement.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "Win32Port.h"
#include "Win32WindowEvents.h"

namespace {

// Where a window manager may frame windows: the platform layer follows
// window events there.
bool onX11()
{
    return CWin32WindowEvents::available();
}

bool hasManagerFrame(const QWidget *pWindow)
{
    const Qt::WindowFlags flags = pWindow->windowFlags();
    return !(flags & (Qt::FramelessWindowHint | Qt::BypassWindowManagerHint)) && pWindow->windowType() != Qt::Popup
           && pWindow->windowType() != Qt::ToolTip;
}

} // namespace

CDialogPlacement *CDialogPlacement::install()
{
    QCoreApplication *pApp = QCoreApplication::instance();
    if (!pApp)
        return nullptr;
    if (auto *pFound = pApp->findChild<CDialogPlacement *>(QString(), Qt::FindDirectChildrenOnly))
        return pFound;
    auto *pWatcher = new CDialogPlacement(pApp);
    pApp->installEventFilter(pWatcher);
    if (CWin32WindowEvents *pEvents = CWin32WindowEvents::instance())
        connect(pEvents, &CWin32WindowEvents::windowEvent, pWatcher, &CDialogPlacement::windowEvent);
    return pWatcher;
}

CDialogPlacement::CDialogPlacement(QObject *parent)
    : QObject(parent)
{
}

QPoint CDialogPlacement::centredPosition(const QWidget *pDialog, const QSize &size)
{
    const QWidget *pOpener = pDialog->parentWidget() ? pDialog->parentWidget()->window() : nullptr;
    QScreen *pScreen = pOpener ? pOpener->screen() : nullptr;
    if (!pScreen && QGuiApplication::screens().size() > 1)
        pScreen = QGuiApplication::screenAt(QCursor::pos());
    if (!pScreen)
        pScreen = pDialog->screen();
    if (!pScreen)
        pScreen = QGuiApplication::primaryScreen();
    const QRect rectDesk = pScreen ? pScreen->availableGeometry() : QRect();
    const QRect rectArea = pOpener ? QRect(pOpener->mapToGlobal(QPoint(0, 0)), pOpener->size()) : rectDesk;
    QPoint pos(rectArea.x() + (rectArea.width() - size.width()) / 2,
               rectArea.y() + (rectArea.height() - size.height()) / 2);
    if (rectDesk.isValid()) {
        pos.setX(qMax(rectDesk.x(), qMin(pos.x(), rectDesk.x() + rectDesk.width() - size.width())));
        pos.setY(qMax(rectDesk.y(), qMin(pos.y(), rectDesk.y() + rectDesk.height() - size.height())));
    }
    return pos;
}

void CDialogPlacement::place(QDialog *pDialog)
{
    // Placed now, before the dialog's own show handler, which then leaves it
    // where it is; afterwards it counts as not placed again, so that it is
    // centred anew when it is shown the next time, as Qt would.
    pDialog->move(centredPosition(pDialog, pDialog->size()));
    QPointer<QDialog> pAlive(pDialog);
    QTimer::singleShot(0, pDialog, [pAlive]() {
        if (pAlive)
            pAlive->setAttribute(Qt::WA_Moved, false);
    });
    if (hasManagerFrame(pDialog) && onX11()) {
        for (const Framed &framed : qAsConst(m_framed))
            if (framed.pDialog == pDialog)
                return;
        m_framed.append(Framed{pDialog, 0});
    }
}

bool CDialogPlacement::centreByFrame(QWidget *pDialog, int *pMoves)
{
    QWindow *pWindow = pDialog->windowHandle();
    if (!pWindow || !pWindow->handle() || !pDialog->isVisible())
        return false;
    // The frame's size is known once the manager has taken the window in;
    // until then the dialog stays where it was put.
    QPoint posFrame;
    if (!Win32ManagerFramePosition(pDialog, &posFrame))
        return false;
    const QMargins margins = pWindow->frameMargins();
    if (margins.isNull())
        return false;
    const QSize sizeFrame = pDialog->size().grownBy(margins);
    const QPoint posWanted = centredPosition(pDialog, sizeFrame);
    if (posFrame == posWanted)
        return true;
    // A manager that keeps the frame elsewhere is not asked for ever (it
    // answers each request with an event).
    if (++*pMoves > 5)
        return true;
    // Asked of the manager directly: Qt's own idea of where the window is
    // may still be the one from before the frame.
    pWindow->setFramePosition(posWanted);
    return false;
}

void CDialogPlacement::centreFramedLater()
{
    if (m_bQueued)
        return;
    m_bQueued = true;
    // After Qt has handled the event: it learns the frame from it.
    QTimer::singleShot(0, this, [this]() {
        m_bQueued = false;
        for (int i = m_framed.size() - 1; i >= 0; --i) {
            Framed &framed = m_framed[i];
            bool bDone = !framed.pDialog || !framed.pDialog->isVisible();
            if (!bDone)
                bDone = centreByFrame(framed.pDialog, &framed.nMoves);
            if (bDone)
                m_framed.removeAt(i);
        }
    });
}

void CDialogPlacement::windowEvent(quintptr window)
{
    // Each event that may have brought the frame or told its size.
    for (const Framed &framed : qAsConst(m_framed)) {
        if (framed.pDialog && quintptr(framed.pDialog->internalWinId()) == window) {
            centreFramedLater();
            break;
        }
    }
}

bool CDialogPlacement::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
        if (watched->isWidgetType() && !event->spontaneous()) {
            auto *pDialog = qobject_cast<QDialog *>(watched);
            if (pDialog && pDialog->isWindow() && !pDialog->testAttribute(Qt::WA_Moved)
                && !pDialog->testAttribute(Qt::WA_DontShowOnScreen))
                place(pDialog);
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
