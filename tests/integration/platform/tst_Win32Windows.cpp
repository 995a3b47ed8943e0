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
#include <X11/Xatom.h>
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
    // when a window manager frames it and when it moves it. Qt learns a
    // place only from a ConfigureNotify; a manager sends one when it thinks
    // the window moved, and none when it takes the window into a frame and
    // places the frame (the window keeps its place inside its parent).
    void framedWindowIsWhereTheProgramThinks_data()
    {
        QTest::addColumn<QString>("strFramer");
        // Whatever the desktop's window manager (or, without one, nobody)
        // does with a new window and with one moved.
        QTest::newRow("the desktop's manager") << QStringLiteral("desktop");
        // A manager that frames the window elsewhere and tells it nothing,
        // played here, on a window the desktop's manager leaves alone.
        QTest::newRow("a manager that sends no notice") << QStringLiteral("silent");
    }

    void framedWindowIsWhereTheProgramThinks()
    {
        QFETCH(QString, strFramer);
        XWindows x;
        QVERIFY(x.isOpen());
        QWidget w;
        w.setWindowTitle(QStringLiteral("placed"));
        if (strFramer == QLatin1String("silent"))
            w.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        w.resize(320, 200);
        w.move(50, 60);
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

        if (strFramer == QLatin1String("silent")) {
            // Into a frame of its own, the frame placed, in one go (as a
            // manager does it before the window's program reads its events).
            Display *pDisplay = XOpenDisplay(nullptr);
            QVERIFY(pDisplay);
            XSetWindowAttributes attrs;
            attrs.override_redirect = True;
            const Window frame = XCreateWindow(pDisplay, x.root(), 0, 0, 330, 230, 0, CopyFromParent, InputOutput,
                                               CopyFromParent, CWOverrideRedirect, &attrs);
            XMapWindow(pDisplay, frame);
            XReparentWindow(pDisplay, id, frame, 5, 25);
            XMoveWindow(pDisplay, frame, 400, 300);
            XSync(pDisplay, False);
            QCOMPARE(x.rect(id).topLeft(), QPoint(405, 325));
            QTRY_VERIFY2(whyMisplaced().isEmpty(), qPrintable(whyMisplaced()));
            XDestroyWindow(pDisplay, frame);
            XCloseDisplay(pDisplay);
            return;
        }
        for (const QPoint &to : {QPoint(400, 300), QPoint(37, 123)}) {
            const QRect before = x.rect(id);
            QVERIFY(xdotoolHandlingEvents({QStringLiteral("windowmove"), QStringLiteral("--sync"), QString::number(id),
                                           QString::number(to.x()), QString::number(to.y())}));
            QTRY_VERIFY(x.rect(id) != before);
            QVERIFY(!bManaged || x.managerCaughtUp());
            QTRY_VERIFY2(whyMisplaced().isEmpty(), qPrintable(whyMisplaced()));
        }
    }

    // The process that made a window is the X server's answer, not what the
    // window's own properties claim.
    void creatorIsWhatTheServerKnows()
    {
        PeerProcess p;
        p.start({"serve", "CreatorPeer", "#ff00ff"});
        const HWND hwnd = toHwnd(p.waitHwnd());
        QVERIFY(hwnd);
        QCOMPARE(Win32WindowCreatorProcessId(hwnd), p.pid());

        // A window of ours that names the peer in its _NET_WM_PID.
        Display *dpy = XOpenDisplay(nullptr);
        QVERIFY(dpy);
        const Window claimed = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
        const unsigned long nClaim = static_cast<unsigned long>(p.pid());
        XChangeProperty(dpy, claimed, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(&nClaim), 1);
        XSync(dpy, False);
        QCOMPARE(Win32WindowCreatorProcessId(toHwnd(claimed)), QCoreApplication::applicationPid());
        XDestroyWindow(dpy, claimed);
        XSync(dpy, False);
        QCOMPARE(Win32WindowCreatorProcessId(toHwnd(claimed)), qint64(0));
        XCloseDisplay(dpy);
    }

    // Another program's window taken into one of ours: gone with our window
    // unless it is given back first; given back, it lives on in its holder
    // (mapped there, as it was) or on the root window (unmapped, never the
    // window manager's).
    void windowTakenInIsGivenBackBeforeItsContainerGoes_data()
    {
        QTest::addColumn<QString>("strBackTo");
        QTest::newRow("not given back") << QStringLiteral("nowhere");
        QTest::newRow("to its holder") << QStringLiteral("holder");
        QTest::newRow("to the root window") << QStringLiteral("root");
    }

    void windowTakenInIsGivenBackBeforeItsContainerGoes()
    {
        QFETCH(QString, strBackTo);
        PeerProcess p;
        p.start({"serve", "LentPeer", "#ff0000"});
        const HWND hwnd = toHwnd(p.waitHwnd());
        QVERIFY(hwnd);
        Display *dpy = XOpenDisplay(nullptr);
        QVERIFY(dpy);
        // A holder that is never mapped, as a pre-started module keeps its window in.
        const Window holder = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
        XSync(dpy, False);
        QVERIFY(SetParent(hwnd, toHwnd(holder)) != nullptr);
        QCOMPARE(GetParent(hwnd), toHwnd(holder));

        auto *host = new QWidget;
        auto *layout = new QVBoxLayout(host);
        layout->setContentsMargins(0, 0, 0, 0);
        QWidget *container = QWidget::createWindowContainer(QWindow::fromWinId(WId(reinterpret_cast<quintptr>(hwnd))), host);
        layout->addWidget(container);
        // A native container, as a host makes it: the window lies in the container's own.
        container->winId();
        host->setGeometry(100, 100, 300, 200);
        host->show();
        QVERIFY(QTest::qWaitForWindowExposed(host));
        QTRY_COMPARE(screenColourAt(container), QColor(Qt::red));
        QCOMPARE(GetParent(hwnd), toHwnd(container->winId()));

        if (strBackTo == QLatin1String("holder"))
            QVERIFY(Win32GiveBackWindow(hwnd, toHwnd(holder)));
        else if (strBackTo == QLatin1String("root"))
            QVERIFY(Win32GiveBackWindow(hwnd, nullptr));
        delete host;
        XWindowAttributes attrs;
        XSync(dpy, False);
        if (strBackTo == QLatin1String("nowhere")) {
            // The X server destroyed it with our window.
            QTRY_VERIFY(!IsWindow(hwnd));
        } else {
            QVERIFY(IsWindow(hwnd));
            QVERIFY(XGetWindowAttributes(dpy, Window(reinterpret_cast<quintptr>(hwnd)), &attrs));
            if (strBackTo == QLatin1String("holder")) {
                QCOMPARE(GetParent(hwnd), toHwnd(holder));
                QCOMPARE(attrs.map_state, IsUnviewable);
            } else {
                QVERIFY(!GetParent(hwnd));
                QCOMPARE(attrs.map_state, IsUnmapped);
                // Still nobody's to frame: no map request went to a window manager.
                QVERIFY(XGetWindowAttributes(dpy, Window(reinterpret_cast<quintptr>(hwnd)), &attrs));
                Window root = 0;
                Window parent = 0;
                Window *kids = nullptr;
                unsigned int n = 0;
                QVERIFY(XQueryTree(dpy, Window(reinterpret_cast<quintptr>(hwnd)), &root, &parent, &kids, &n));
                if (kids)
                    XFree(kids);
                QCOMPARE(parent, DefaultRootWindow(dpy));
            }
            // Its program goes on answering.
            QCOMPARE(SendMessage(hwnd, WM_USER + 1, 2, 3), LRESULT(5));
        }
        XDestroyWindow(dpy, holder);
        XCloseDisplay(dpy);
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
