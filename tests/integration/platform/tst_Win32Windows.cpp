// Window functions on real X11 windows of another process: finding, embedding
// (QWindow::fromWinId + createWindowContainer), re-parenting and moving, a
// window painted ahead while hidden, checked by the pixels on the screen; the
// caps-lock state; and, in a program with a plain application object, the
// places the window manager gives its windows.

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include "PeerProcess.h"
#include "PeerProtocol.h"
#include "Xdotool.h"
#include <windows.h>

// After Qt's headers: Xlib's macros clash with names Qt uses.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include "XWindows.h"

namespace {

HWND toHwnd(quint64 id)
{
    return reinterpret_cast<HWND>(quintptr(id));
}

// The colour in the middle of a widget as the screen shows it.
QColor screenColourAt(QWidget *w)
{
    const QPoint centre = w->mapToGlobal(w->rect().center());
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, centre.x() - 2, centre.y() - 2, 5, 5).toImage();
    return shot.isNull() ? QColor() : shot.pixelColor(2, 2);
}

}

class tst_Win32Windows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X11 display");
    }

    void embeddedWindowOfAnotherProcessShowsInATab()
    {
        PeerProcess p;
        p.start({"serve", "RedPeer", "#ff0000"});
        const HWND hwnd = toHwnd(p.waitHwnd());
        QVERIFY(hwnd);
        QTRY_COMPARE(FindWindowA("Qt5QWindowIcon", "RedPeer"), hwnd);
        QCOMPARE(FindWindow(static_cast<LPCSTR>(nullptr), "RedPeer"), hwnd);
        QVERIFY(!FindWindowA("Qt5QWindowIcon", "NoSuchWindow"));
        QVERIFY(IsWindow(hwnd));

        QTabWidget tabs;
        tabs.setStyleSheet(QStringLiteral("QWidget#page { background: #ffffff; }"));
        auto *page = new QWidget;
        page->setObjectName(QStringLiteral("page"));
        auto *layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        QWindow *foreign = QWindow::fromWinId(WId(reinterpret_cast<quintptr>(hwnd)));
        QWidget *container = QWidget::createWindowContainer(foreign, page);
        layout->addWidget(container);
        tabs.addTab(new QWidget, QStringLiteral("first"));
        tabs.addTab(page, QStringLiteral("module"));
        tabs.setCurrentIndex(1);
        tabs.setGeometry(50, 50, 420, 320);
        tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));

        QTRY_COMPARE(screenColourAt(container), QColor(Qt::red));
        RECT rc{};
        QTRY_VERIFY(GetClientRect(hwnd, &rc) && rc.right == container->width() && rc.bottom == container->height());
        QCOMPARE(rc.left, LONG(0));
        QCOMPARE(rc.top, LONG(0));

        // Our own wrapper of the foreign window is not a window of ours: a
        // message for that handle still goes to the process that owns it.
        QCOMPARE(SendMessage(hwnd, WM_USER + 1, 2, 3), LRESULT(5));

        // Away from the tab, the window is no longer on the screen there.
        tabs.setCurrentIndex(0);
        QTRY_VERIFY(screenColourAt(tabs.widget(0)) != QColor(Qt::red));

        p.killHard();
        QTRY_VERIFY(!IsWindow(hwnd));
    }

    // A module pre-started hidden has its first frame drawn before its host
    // takes it in, where no one sees it and no window manager takes it over;
    // taken in, it shows that frame without drawing it again, and knows where
    // it lies on the screen although Qt in it does not.
    void prePaintedWindowIsDrawnBeforeItIsTakenIn()
    {
        PeerProcess p;
        p.start({"prepaint", "GreenPeer", "#00ff00"});
        QVERIFY(p.waitLine("PREPAINT 1"));
        const HWND hwnd = toHwnd(p.waitHwnd());
        QVERIFY(hwnd);
        QVERIFY(p.waitLine("PAINTED 1"));

        XWindows x;
        QVERIFY(x.isOpen());
        const Window window = Window(reinterpret_cast<quintptr>(hwnd));
        if (!qEnvironmentVariableIsEmpty("VELORN_TEST_WM"))
            QVERIFY(x.managerCaughtUp());
        QVERIFY(x.mapState(window) != IsViewable);
        QVERIFY(x.parent(window) != x.root());
        QVERIFY(!x.isManaged(window));
        QVERIFY(!x.isManaged(x.topLevelOf(window)));

        QWidget host;
        host.setGeometry(500, 120, 260, 200);
        QWindow *foreign = QWindow::fromWinId(WId(reinterpret_cast<quintptr>(hwnd)));
        QWidget *container = QWidget::createWindowContainer(foreign, &host);
        container->setGeometry(20, 30, 200, 150);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QTRY_COMPARE(screenColourAt(container), QColor(Qt::green));
        QCOMPARE(SendMessage(hwnd, peer::Paints, 0, 0), LRESULT(1));

        const LRESULT pos = SendMessage(hwnd, peer::ScreenPos, 0, 0);
        QCOMPARE(QPoint(int(pos >> 16), int(pos & 0xffff)), container->mapToGlobal(QPoint(0, 0)));
    }

    void setParentAndMoveWindowPlaceAWindowInsideOurs()
    {
        PeerProcess p;
        p.start({"serve", "BluePeer", "#0000ff"});
        const HWND blue = toHwnd(p.waitHwnd());
        QVERIFY(blue);

        QWidget host;
        host.setStyleSheet(QStringLiteral("background: #00ff00;"));
        host.setAttribute(Qt::WA_StyledBackground);
        host.setGeometry(600, 100, 300, 200);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QTRY_COMPARE(screenColourAt(&host), QColor(Qt::green));

        QVERIFY(SetParent(blue, toHwnd(host.winId())) != nullptr);
        QVERIFY(MoveWindow(blue, 0, 0, 300, 200, TRUE));
        QTRY_COMPARE(screenColourAt(&host), QColor(Qt::blue));
        RECT rc{};
        QVERIFY(GetClientRect(blue, &rc));
        QCOMPARE(rc.right, LONG(300));
        QCOMPARE(rc.bottom, LONG(200));

        QVERIFY(SetWindowPos(blue, HWND_TOP, 0, 0, 150, 200, SWP_NOMOVE));
        QTRY_VERIFY(GetClientRect(blue, &rc) && rc.right == 150);
        QVERIFY(InvalidateRect(blue, nullptr, TRUE));
        QVERIFY(!MoveWindow(toHwnd(0x7ffffff0), 0, 0, 10, 10, TRUE));
    }

    // A window raised over another and then placed below it with that
    // window's handle (how the main window keeps its backdrop under itself).
    void insertAfterAWindowStacksDirectlyBelowIt()
    {
        QWidget lower;
        QWidget upper;
        for (auto pair : {std::make_pair(&lower, "#ff0000"), std::make_pair(&upper, "#0000ff")}) {
            pair.first->setStyleSheet(QStringLiteral("background: %1;").arg(QLatin1String(pair.second)));
            pair.first->setAttribute(Qt::WA_StyledBackground);
            pair.first->setWindowFlags(Qt::FramelessWindowHint);
            pair.first->setGeometry(300, 400, 200, 150);
            pair.first->show();
            QVERIFY(QTest::qWaitForWindowExposed(pair.first));
        }
        upper.raise();
        QTRY_COMPARE(screenColourAt(&lower), QColor(Qt::blue));
        QVERIFY(SetWindowPos(toHwnd(upper.winId()), toHwnd(lower.winId()), 0, 0, 0, 0,
                             SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
        QTRY_COMPARE(screenColourAt(&lower), QColor(Qt::red));
    }

    // This program starts a plain QApplication, as the helper programs do:
    // the layer alone keeps Qt's idea of where its framed window lies true
    // when the window manager places it, and when it moves it.
    void framedWindowIsWhereTheProgramThinks()
    {
        XWindows x;
        QVERIFY(x.isOpen());
        QWidget w;
        w.setWindowTitle(QStringLiteral("placed"));
        w.resize(320, 200);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const Window id = Window(w.winId());
        const auto whyMisplaced = [&]() {
            const QRect thought(w.mapToGlobal(QPoint(0, 0)), w.size());
            const QRect real = x.rect(id);
            return thought == real ? QString()
                                   : QStringLiteral("Qt: %1,%2 %3x%4, X: %5,%6 %7x%8")
                                         .arg(thought.x()).arg(thought.y()).arg(thought.width()).arg(thought.height())
                                         .arg(real.x()).arg(real.y()).arg(real.width()).arg(real.height());
        };
        // Once the window manager, where there is one, has done what it was going to do.
        const bool bManaged = !qEnvironmentVariableIsEmpty("VELORN_TEST_WM");
        QVERIFY(!bManaged || x.managerCaughtUp());
        QTRY_VERIFY2(whyMisplaced().isEmpty(), qPrintable(whyMisplaced()));

        for (const QPoint &to : {QPoint(400, 300), QPoint(37, 123)}) {
            const QRect before = x.rect(id);
            QVERIFY(xdotoolHandlingEvents({QStringLiteral("windowmove"), QStringLiteral("--sync"), QString::number(id),
                                           QString::number(to.x()), QString::number(to.y())}));
            QTRY_VERIFY(x.rect(id) != before);
            QVERIFY(!bManaged || x.managerCaughtUp());
            QTRY_VERIFY2(whyMisplaced().isEmpty(), qPrintable(whyMisplaced()));
        }
    }

    void capsLockFollowsTheKeyboard()
    {
        Display *dpy = XOpenDisplay(nullptr);
        QVERIFY(dpy);
        struct Close {
            Display *d;
            ~Close()
            {
                XkbLockModifiers(d, XkbUseCoreKbd, LockMask, 0);
                XSync(d, False);
                XCloseDisplay(d);
            }
        } closer{dpy};
        XkbLockModifiers(dpy, XkbUseCoreKbd, LockMask, LockMask);
        XSync(dpy, False);
        QTRY_COMPARE(GetKeyState(VK_CAPITAL) & 1, 1);
        XkbLockModifiers(dpy, XkbUseCoreKbd, LockMask, 0);
        XSync(dpy, False);
        QTRY_COMPARE(GetKeyState(VK_CAPITAL) & 1, 0);
    }
};

WIN32_TEST_MAIN(tst_Win32Windows)
#include "tst_Win32Windows.moc"
