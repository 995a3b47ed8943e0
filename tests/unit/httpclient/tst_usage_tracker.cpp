// The application object's event watch without a statistics peer: which Tab
// presses reach their widget and which mouse presses reach the main window.

#include "EventCounter.h"
#include "GlobalApplication.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Stands in for the main window. mousePressReachesMainWindow expects its count of
// slotTopLevMousePress calls to equal the number of sigMousePress emissions.
class FakeMainWnd : public QObject
{
    Q_OBJECT
public:
    int presses = 0;
public slots:
    void slotTopLevMousePress() { ++presses; }
};

} // namespace

class TestUsageTracker : public QObject
{
    Q_OBJECT

private slots:
    // "delivered" says whether the edit's own event filter sees the key press. In these rows,
    // plain Tab gets through in three name/parent pairs, in the unnamed widget and in
    // "qtooltip_label". Plain Tab in a named field under another frame is swallowed. Ctrl+Tab in
    // the password field is swallowed, while Ctrl+Shift+Tab in the account field gets through.
    void tabOnlyInSignInFields_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("delivered");

        const int tab = Qt::Key_Tab;
        QTest::newRow("password field") << "passwd_edit" << "passwdCtrlFrame" << tab << 0 << true;
        QTest::newRow("account field") << "usernamecombo" << "userCtrlFrame" << tab << 0 << true;
        QTest::newRow("captcha field") << "authcode_edit" << "authCodeFrame" << tab << 0 << true;
        QTest::newRow("ctrl+tab in password") << "passwd_edit" << "passwdCtrlFrame" << tab
                                              << int(Qt::ControlModifier) << false;
        QTest::newRow("ctrl+shift+tab in account") << "usernamecombo" << "userCtrlFrame" << tab
                                                   << int(Qt::ControlModifier | Qt::ShiftModifier) << true;
        QTest::newRow("field under another frame") << "passwd_edit" << "userCtrlFrame" << tab << 0 << false;
        QTest::newRow("other named widget") << "searchEdit" << "toolFrame" << tab << 0 << false;
        QTest::newRow("backtab in other widget") << "searchEdit" << "toolFrame" << int(Qt::Key_Backtab)
                                                 << int(Qt::ShiftModifier) << true;
        QTest::newRow("unnamed widget") << "" << "toolFrame" << tab << 0 << true;
        QTest::newRow("tool tip label") << "qtooltip_label" << "toolFrame" << tab << 0 << true;
    }

    // The application object sees an event before any filter installed on the object itself. So
    // "arrivals" counts only the presses the application let through to the edit.
    void tabOnlyInSignInFields()
    {
        QFETCH(QString, name);
        QFETCH(QString, parent);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, delivered);

        QWidget frame;
        frame.setObjectName(parent);
        QLineEdit *edit = new QLineEdit(&frame);
        edit->setObjectName(name);
        EventCounter arrivals(QEvent::KeyPress);
        edit->installEventFilter(&arrivals);

        QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers));
        // sendEvent delivers synchronously and returns whether the event counts as handled.
        const bool result = QApplication::sendEvent(edit, &press);
        QCOMPARE(arrivals.count, delivered ? 1 : 0);
        if (!delivered)
            QVERIFY(result);  // swallowed reads as handled
    }

    // Windows (class names ending in "Window") are never looked at.
    void windowsPassUntouched()
    {
        // A named QMainWindow gets plain Tab through. The "other named widget" row swallows it, so
        // the difference lies in the class being a window.
        QMainWindow wnd;
        wnd.setObjectName(QStringLiteral("mainWnd"));
        EventCounter arrivals(QEvent::KeyPress);
        wnd.installEventFilter(&arrivals);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(&wnd, &press);
        QCOMPARE(arrivals.count, 1);
    }

    // "announced" is how many times sigMousePress should fire, and also how many calls the fake
    // main window should get.
    void mousePressReachesMainWindow_data()
    {
        QTest::addColumn<bool>("mainSet");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("announced");

        QTest::newRow("left press") << true << "okbtn" << int(Qt::LeftButton) << int(Qt::LeftButton) << 1;
        QTest::newRow("right press") << true << "okbtn" << int(Qt::RightButton) << int(Qt::RightButton) << 1;
        QTest::newRow("left while right held") << true << "okbtn" << int(Qt::LeftButton)
                                               << int(Qt::LeftButton | Qt::RightButton) << 1;
        // A press on a receiver without an object name is expected to go unannounced.
        QTest::newRow("unnamed receiver") << true << "" << int(Qt::LeftButton) << int(Qt::LeftButton) << 0;
        // Without a main window set, nothing is announced, even for a named receiver.
        QTest::newRow("no main window yet") << false << "okbtn" << int(Qt::LeftButton) << int(Qt::LeftButton) << 0;
    }

    void mousePressReachesMainWindow()
    {
        QFETCH(bool, mainSet);
        QFETCH(QString, name);
        QFETCH(int, button);
        QFETCH(int, buttons);
        QFETCH(int, announced);

        // The application object is the test's own; a fresh one per row is
        // not possible, so the main window is set only in the rows that want it.
        auto *app = qobject_cast<GlobalApplication *>(QCoreApplication::instance());
        QVERIFY(app);
        FakeMainWnd mainWnd;
        if (mainSet)
            app->setMainWnd(&mainWnd);
        QSignalSpy spy(app, &GlobalApplication::sigMousePress);

        QWidget frame;
        frame.setObjectName(QStringLiteral("dlgFrame"));
        QCheckBox *box = new QCheckBox(&frame);
        box->setObjectName(name);
        EventCounter arrivals(QEvent::MouseButtonPress);
        box->installEventFilter(&arrivals);

        QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), Qt::MouseButton(button),
                          Qt::MouseButtons(buttons), Qt::NoModifier);
        QApplication::sendEvent(box, &press);
        // The press reaches the checkbox's own filter in every row, whether or not it was
        // announced.
        QCOMPARE(arrivals.count, 1);  // a press is never swallowed
        QCOMPARE(spy.count(), announced);
        QCOMPARE(mainWnd.presses, announced);
        // Clears the main window again, so the application no longer points at the local
        // FakeMainWnd once it is destroyed, and later rows start without one.
        if (mainSet)
            app->setMainWnd(nullptr);
    }
};

// A hand-written main, because the cases need GlobalApplication as the application object, not the
// plain one QTEST_MAIN would create.
int main(int argc, char *argv[])
{
    GlobalApplication app(argc, argv);
    TestUsageTracker tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_usage_tracker.moc"
