// The caps-lock hint under the password follows the real keyboard of the X
// server, toggled here through XTEST (xdotool).
#include "CLoginWnd.h"
#include "Xdotool.h"

#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTextCodec>
#include <QtTest>

#include <windows.h>

namespace {

bool capsOn()
{
    return (GetKeyState(VK_CAPITAL) & 1) != 0;
}

bool toggleCapsLock()
{
    return xdotool({QStringLiteral("key"), QStringLiteral("Caps_Lock")});
}

QLabel *capsTip(CLoginWnd &wnd)
{
    return wnd.findChild<QLabel *>(QStringLiteral("capsLockTip"));
}

} // namespace

class TstLoginCapsLock : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "needs an X server (xvfb-run)");
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
        if (capsOn())
            QVERIFY(toggleCapsLock());
        QTRY_VERIFY(!capsOn());
    }
    void cleanupTestCase()
    {
        if (capsOn())
            toggleCapsLock();
    }

    void hintFollowsKeyboard()
    {
        CLoginWnd wnd;
        wnd.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wnd));
        wnd.activateWindow();
        wnd.findChild<QTabWidget *>(QStringLiteral("loginTypeTabWgt"))->setCurrentIndex(1);
        auto *passwd = wnd.findChild<QLineEdit *>(QStringLiteral("passwd_edit"));
        auto *account = wnd.findChild<QWidget *>(QStringLiteral("usernamecombo"));

        // Caps lock off: focusing the password shows no hint.
        passwd->setFocus();
        QTRY_VERIFY(passwd->hasFocus());
        QVERIFY(!capsTip(wnd) || !capsTip(wnd)->isVisible());

        // On: the hint appears under the password once it has the focus again.
        account->setFocus();
        QVERIFY(toggleCapsLock());
        QTRY_VERIFY(capsOn());
        passwd->setFocus();
        QTRY_VERIFY(capsTip(wnd) && capsTip(wnd)->isVisible());
        QCOMPARE(capsTip(wnd)->text(), QStringLiteral("大写锁定已打开"));

        // Typing in the password or leaving it hides it.
        QTest::keyClick(passwd, Qt::Key_A);
        QVERIFY(!capsTip(wnd)->isVisible());
        account->setFocus();
        passwd->setFocus();
        QTRY_VERIFY(capsTip(wnd)->isVisible());
        account->setFocus();
        QTRY_VERIFY(!capsTip(wnd)->isVisible());

        // Escape never closes the window.
        QTest::keyClick(&wnd, Qt::Key_Escape);
        QVERIFY(wnd.isVisible());

        QVERIFY(toggleCapsLock());
        QTRY_VERIFY(!capsOn());
    }
};

QTEST_MAIN(TstLoginCapsLock)
#include "tst_login_capslock.moc"
