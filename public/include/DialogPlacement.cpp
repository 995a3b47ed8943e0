#include "DialogPlacement.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace {

// Set on a framed dialog until it is centred by its frame.
const char kCentreByFrame[] = "velornCentreByFrame";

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
    if (hasManagerFrame(pDialog))
        pDialog->setProperty(kCentreByFrame, true);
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
    case QEvent::Expose:
    case QEvent::Move:
        // Once the window manager has framed it, a framed dialog is centred
        // by its frame.
        if (watched->isWindowType() || watched->isWidgetType()) {
            QWidget *pWidget = nullptr;
            if (watched->isWidgetType())
                pWidget = static_cast<QWidget *>(watched);
            else if (static_cast<QWindow *>(watched)->handle())
                pWidget = QWidget::find(static_cast<QWindow *>(watched)->winId());
            if (pWidget && pWidget->isVisible() && pWidget->property(kCentreByFrame).toBool()) {
                const QRect rectFrame = pWidget->frameGeometry();
                if (rectFrame != pWidget->geometry()) {
                    pWidget->setProperty(kCentreByFrame, QVariant());
                    pWidget->move(centredPosition(pWidget, rectFrame.size()));
                }
            }
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
