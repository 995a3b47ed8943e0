// The window lending: a module's window taken into a window container of a
// main-window page, kept at the page's size while the page waits hidden, and
// given back before the container that holds it goes.
#include "ModuleWindowLoan.h"

#include "VelornLog.h"

#include <QEvent>
#include <QLayout>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <Win32Port.h>
#include <windows.h>

namespace {
// The window container places the module's window relative to the main
// window until its own first show, also when it has a native window of its
// own (its first geometry is sent before it knows): as it is shown, the
// module's window is put at the container's origin, where the container
// keeps it from then on.
class CEmbeddedPlacement : public QObject
{
public:
    CEmbeddedPlacement(QWidget *pContainer, QWindow *pWindow) : QObject(pContainer), m_pWindow(pWindow)
    {
        setObjectName(QStringLiteral("velornEmbeddedPlacement"));
    }

    // The module's window fills its container. Once the container holds it
    // it is placed through Qt only: Qt keeps its own idea of the window's
    // geometry and asks nothing of the server for a geometry it believes set.
    void place()
    {
        if (m_pWindow)
            m_pWindow->setGeometry(QRect(QPoint(0, 0), static_cast<QWidget *>(parent())->size()));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            place();
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QWindow> m_pWindow;
};

// A module's page comes to the front with the module's window mapped inside
// it: a widget hears that it is shown before the X server is asked to map
// it, and whatever has to be right in the same picture is made so then.
class CBeforePageMapped : public QObject
{
public:
    CBeforePageMapped(QWidget *pPage, std::function<void()> fnBefore) : QObject(pPage), m_fnBefore(std::move(fnBefore))
    {
        pPage->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched == parent())
            m_fnBefore();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_fnBefore;
};

// A module's window lent to one of our window containers. Destroying a
// window destroys every window inside it, so the module's window goes back
// where it came from (the module's own holder, or the root window) before
// the container that holds it goes: given back on purpose before a page is
// deleted, and at the latest as the container is destroyed (this object,
// its child, goes before the container's own window does).
class CModuleWindowLoan : public QObject
{
public:
    CModuleWindowLoan(QWidget *pContainer, HWND hWnd, HWND hHolder)
        : QObject(pContainer), m_hWnd(hWnd), m_hHolder(hHolder)
    {
        setObjectName(QStringLiteral("velornModuleWindowLoan"));
    }
    ~CModuleWindowLoan() override { giveBack(); }

    HWND window() const { return m_hWnd; }

    void giveBack()
    {
        if (m_bGivenBack)
            return;
        m_bGivenBack = true;
        if (Win32GiveBackWindow(m_hWnd, m_hHolder))
            VLOG(3, "module window %d given back to %s", int(quintptr(m_hWnd)),
                 m_hHolder ? "its holder" : "the root window");
    }

private:
    HWND m_hWnd;
    HWND m_hHolder;
    bool m_bGivenBack = false;
};

// A hidden native widget keeps its window at the size the window was made
// with: Qt moves that window to the widget's place only when it is shown. A
// change of stacking meanwhile makes the X server report the window's own
// size, and Qt takes that report for the widget's, shrinking the page and
// the module's window in it (which then lays out and paints anew).
void keepWindowAtWidgetGeometry(QWidget *pWidget)
{
    QWindow *pWindow = pWidget->windowHandle();
    QWidget *pNative = pWidget->nativeParentWidget();
    if (!pWindow || !pNative)
        return;
    const QRect rect(pWidget->mapTo(pNative, QPoint(0, 0)), pWidget->size());
    if (pWindow->geometry() != rect)
        pWindow->setGeometry(rect);
}

// A pre-started module paints its first frame while hidden; it is kept at
// the size of the page it will fill (every page of the tab widget has the
// workbench's size), so that its first showing lays out and paints nothing anew.
class CHiddenModuleSizing : public QObject
{
public:
    CHiddenModuleSizing(const QMap<int, processInfo> &started, QWidget *pPage) : QObject(pPage), m_started(started)
    {
        setObjectName(QStringLiteral("velornHiddenModuleSizing"));
        pPage->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize) {
            const QSize size = static_cast<QWidget *>(watched)->size();
            for (const processInfo &info : m_started)
                if (info.wid > 0 && !info.pTabWgt) {
                    if (info.pReadyPage) {
                        info.pReadyPage->resize(size);
                        keepWindowsAtWidgetGeometry(info.pReadyPage);
                    } else {
                        MoveWindow(reinterpret_cast<HWND>(quintptr(info.wid)), 0, 0, size.width(), size.height(),
                                   FALSE);
                    }
                }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    const QMap<int, processInfo> &m_started;
};
}

// A page made ready ahead, the module's container in it and the module's
// window in that.
void keepWindowsAtWidgetGeometry(QWidget *pPage)
{
    // A hidden widget hears of its new size only once shown: its layout is
    // given the size now (activating it would do nothing once it is laid out).
    if (QLayout *pLayout = pPage->layout()) {
        pLayout->activate();
        pLayout->setGeometry(pPage->rect());
    }
    keepWindowAtWidgetGeometry(pPage);
    for (QWidget *pContainer : pPage->findChildren<QWidget *>(QStringLiteral("velornModuleContainer"))) {
        keepWindowAtWidgetGeometry(pContainer);
        for (CEmbeddedPlacement *pPlacement :
             pContainer->findChildren<CEmbeddedPlacement *>(QStringLiteral("velornEmbeddedPlacement")))
            pPlacement->place();
    }
}

QWidget *embedModuleWindow(QWidget *pPage, int nWid)
{
    const HWND hWnd = reinterpret_cast<HWND>(quintptr(nWid));
    // A module that showed its window on the desktop has it in the window
    // manager's hands, or soon will: taken from there behind the manager's
    // back, the manager would unmap it in our container, or take it back.
    Win32KeepFromWindowManager(hWnd);
    // Where it lies now: in a holder of the module's own, or on the root window.
    HWND hHolder = GetParent(hWnd);
    if (hHolder && !Win32SameWindowClient(hHolder, hWnd))
        hHolder = nullptr;
    QWindow *pChildWindow = QWindow::fromWinId(WId(nWid));
    if (!pChildWindow || !pPage) {
        delete pChildWindow;
        return nullptr;
    }
    QWidget *pContainer = QWidget::createWindowContainer(pChildWindow, pPage);
    pContainer->setObjectName(QStringLiteral("velornModuleContainer"));
    new CModuleWindowLoan(pContainer, hWnd, hHolder);
    // A native container: the module's window becomes a child of its
    // window, clipped to the page and unmapped with it whenever the tab
    // leaves the front, whatever the module does with it.
    pContainer->winId();
    pContainer->installEventFilter(new CEmbeddedPlacement(pContainer, pChildWindow));
    if (QLayout *pLayout = pPage->layout())
        pLayout->addWidget(pContainer);
    return pContainer;
}

void giveBackModuleWindows(QWidget *pWidget)
{
    if (!pWidget)
        return;
    for (QObject *pChild : pWidget->findChildren<QObject *>(QStringLiteral("velornModuleWindowLoan")))
        if (auto *pLoan = dynamic_cast<CModuleWindowLoan *>(pChild))
            pLoan->giveBack();
}

QWidget *containerOfModuleWindow(QWidget *pWidget, int nWid)
{
    if (!pWidget)
        return nullptr;
    for (QObject *pChild : pWidget->findChildren<QObject *>(QStringLiteral("velornModuleWindowLoan"))) {
        auto *pLoan = dynamic_cast<CModuleWindowLoan *>(pChild);
        if (pLoan && pLoan->window() == reinterpret_cast<HWND>(quintptr(nWid)))
            return qobject_cast<QWidget *>(pLoan->parent());
    }
    return nullptr;
}

void beforePageMapped(QWidget *pPage, std::function<void()> fnBefore)
{
    new CBeforePageMapped(pPage, std::move(fnBefore));
}

void keepHiddenModulesSized(QWidget *pWorkbench, const QMap<int, processInfo> &started)
{
    if (!pWorkbench->findChild<QObject *>(QStringLiteral("velornHiddenModuleSizing"), Qt::FindDirectChildrenOnly))
        new CHiddenModuleSizing(started, pWorkbench);
}
