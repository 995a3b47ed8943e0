// What the account dialogs do on their own, before anything is sent: input
// limits, the password rule, the confirmation and the masked number.

#include "CCaptchaWnd.h"
#include "CRetrPwdWnd.h"
#include "CTerminalBindWnd.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>

namespace {

// Searches every descendant for a widget of that type and object name; if none is found, qFatal
// stops the whole test program, so no later step dereferences a null pointer.
template <typename T>
T *child(QWidget *w, const char *name)
{
    T *p = w->findChild<T *>(QLatin1String(name));
    if (!p)
        qFatal("no child %s", name);
    return p;
}

// Types as a keyboard would, also characters that have no key of their own.
void typeText(QWidget *w, const QString &text)
{
    // Each character goes out as a press and a release with key code 0 and the character as the
    // event text, sent straight to the widget so no focus is needed. The widget takes the
    // character from the text, so the limits it applies to typed input apply here too.
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w, &press);
        QApplication::sendEvent(w, &release);
    }
}

// Text of the named QLabel; stops the run through child() when the label is missing.
QString labelText(QWidget *w, const char *name)
{
    return child<QLabel>(w, name)->text();
}

} // namespace

class TestAccountDialogs : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives the dialog as a short key, the field's object name, what is typed and what
    // should remain. For example, "13a8b0c0" drops the three letters and keeps "13800", and
    // "138000000012" stops after eleven digits, leaving "13800000001".
    void inputLimits_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::newRow("retrieval phone: letters refused") << "retr" << "phoneLineEdit" << "13a8b0c0" << "13800";
        QTest::newRow("retrieval phone: a twelfth digit refused")
            << "retr" << "phoneLineEdit" << "138000000012" << "13800000001";
        QTest::newRow("retrieval code: a fifth digit and letters refused")
            << "retr" << "aouthLineEdit" << "12x345" << "1234";
        QTest::newRow("new password: Chinese refused")
            << "retr" << "newPasswdEdit" << QString::fromUtf8("Ab1中文!x") << "Ab1!x";
        QTest::newRow("new password: a 31st character refused")
            << "retr" << "newPasswdEdit" << QString(31, QLatin1Char('a')) << QString(30, QLatin1Char('a'));
        QTest::newRow("binding code: a fifth digit and non-digits refused")
            << "bind" << "aouthLineEdit" << "9-8a765" << "9876";
        QTest::newRow("captcha: a fifth character refused") << "captcha" << "authcode_edit" << "ab12c" << "ab12";
    }
    void inputLimits()
    {
        QFETCH(QString, dialog);
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QScopedPointer<QWidget> w;
        // "retr" builds the retrieval window, "bind" the binding dialog, and any other key the
        // captcha dialog; the last two are given a number and a password.
        if (dialog == QLatin1String("retr"))
            w.reset(new CRetrPwdWnd);
        else if (dialog == QLatin1String("bind"))
            w.reset(new CTerminalBindWnd(QStringLiteral("13800000001"), QStringLiteral("pw")));
        else
            w.reset(new CCaptchaWnd(QStringLiteral("13800000001"), QStringLiteral("pw")));
        // Keeps the dialog from deleting itself if it closes during the row, since the
        // QScopedPointer deletes it at the end and would otherwise delete it a second time.
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->show();
        QLineEdit *edit = child<QLineEdit>(w.data(), field.toLatin1().constData());
        // Only dialogs with a "tabWidget" have pages. The field's direct parent is taken as its
        // page and made current before typing.
        if (auto *tabs = w->findChild<QTabWidget *>(QStringLiteral("tabWidget")))
            tabs->setCurrentWidget(edit->parentWidget());
        typeText(edit, typed);
        QCOMPARE(edit->text(), kept);
    }

    // An empty message means the password is accepted. The rows expect at least eight characters
    // and three kinds of character: "abcdef1!" passes with three kinds, "abcdef!!" fails with two,
    // and "Ab1!Ab1" has all four kinds but only seven characters. "é" and the space in "ABCdefé "
    // count as the fourth kind.
    void passwordRule_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        const QString rule = QString::fromUtf8("密码至少8位，需包含大写/小写、数字、特殊符号");
        QTest::newRow("eight lower-case letters") << "abcdefgh" << rule;
        QTest::newRow("upper, lower, digits") << "Abcdefg1" << "";
        QTest::newRow("lower, a digit, a punctuation mark") << "abcdef1!" << "";
        QTest::newRow("lower and punctuation only") << "abcdef!!" << rule;
        QTest::newRow("seven of everything") << "Ab1!Ab1" << rule;
        QTest::newRow("upper, lower, other") << "ABCdef#$" << "";
        QTest::newRow("non-ASCII counts as other") << QString::fromUtf8("ABCdefé ") << "";
        QTest::newRow("thirty characters") << QStringLiteral("Aa1").repeated(10) << "";
    }
    void passwordRule()
    {
        QFETCH(QString, password);
        QFETCH(QString, message);
        // Built on the heap with no owner, because closing it at the end may delete it; the
        // QPointer shows when that has happened.
        CRetrPwdWnd *w = new CRetrPwdWnd;
        QPointer<CRetrPwdWnd> guard(w);
        w->show();
        // Page 2 holds the new-password and confirmation fields.
        child<QTabWidget>(w, "tabWidget")->setCurrentIndex(2);
        auto *newEdit = child<QLineEdit>(w, "newPasswdEdit");
        auto *confirmEdit = child<QLineEdit>(w, "confirmPasswdEdit");
        auto *submit = child<QPushButton>(w, "submitBtn");
        QVERIFY(!submit->isEnabled());
        // The confirmation is filled first, so that once the new password is typed the two match.
        // The mismatch label stays empty, and the submit button then depends on the rule alone.
        typeText(confirmEdit, password);
        typeText(newEdit, password);
        QCOMPARE(labelText(w, "newPwdErrLab"), message);
        QCOMPARE(labelText(w, "confirmPwdLab"), QString());
        QCOMPARE(submit->isEnabled(), message.isEmpty());
        // The static rule check must agree with what the label shows for every row.
        QCOMPARE(CRetrPwdWnd::PasswordRuleOk(password), message.isEmpty());
        // Emptying the field says so and blocks the finish button.
        newEdit->selectAll();
        QTest::keyClick(newEdit, Qt::Key_Backspace);
        QCOMPARE(labelText(w, "newPwdErrLab"), QString::fromUtf8("新密码不得为空"));
        QVERIFY(!submit->isEnabled());
        w->close();
        // The window may be deleted at once or later through the event loop; the test waits up to
        // five seconds for either.
        QVERIFY(guard.isNull() || QTest::qWaitFor([&] { return guard.isNull(); }, 5000));
    }

    void confirmationMismatch()
    {
        QScopedPointer<CRetrPwdWnd> w(new CRetrPwdWnd);
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->show();
        // Waits for the window to be active so that the setFocus calls below take effect.
        QVERIFY(QTest::qWaitForWindowActive(w.data()));
        child<QTabWidget>(w.data(), "tabWidget")->setCurrentIndex(2);
        auto *newEdit = child<QLineEdit>(w.data(), "newPasswdEdit");
        auto *confirmEdit = child<QLineEdit>(w.data(), "confirmPasswdEdit");
        auto *submit = child<QPushButton>(w.data(), "submitBtn");
        const QString mismatch = QString::fromUtf8("密码不一致");

        newEdit->setFocus();
        typeText(newEdit, QStringLiteral("Abcdef12"));
        confirmEdit->setFocus();
        // The focus change may land only after events are processed, so the check is retried.
        QTRY_VERIFY(confirmEdit->hasFocus());
        typeText(confirmEdit, QStringLiteral("Abcdef13"));
        QCOMPARE(labelText(w.data(), "confirmPwdLab"), QString());  // nothing while typing
        QVERIFY(!submit->isEnabled());

        // Moving focus away from the confirmation is what makes the mismatch label appear; while
        // the confirmation was being typed, it stayed empty.
        newEdit->setFocus();  // leaving the confirmation shows it
        QTRY_COMPARE(labelText(w.data(), "confirmPwdLab"), mismatch);
        QVERIFY(!submit->isEnabled());

        // Backspace turns "Abcdef12" into "Abcdef1", and typing "3" makes it "Abcdef13", equal to
        // the confirmation.
        QTest::keyClick(newEdit, Qt::Key_Backspace);
        typeText(newEdit, QStringLiteral("3"));  // now equal: cleared at once
        QCOMPARE(labelText(w.data(), "confirmPwdLab"), QString());
        QVERIFY(submit->isEnabled());
        // "Abcdef134" no longer matches; once the confirmation has been left, the label follows
        // every change in the new password.
        typeText(newEdit, QStringLiteral("4"));  // differs again: shown at once
        QCOMPARE(labelText(w.data(), "confirmPwdLab"), mismatch);
        QVERIFY(!submit->isEnabled());
    }

    void phoneAndCodeButtons()
    {
        QScopedPointer<CRetrPwdWnd> w(new CRetrPwdWnd);
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        w->show();
        auto *phone = child<QLineEdit>(w.data(), "phoneLineEdit");
        auto *step = child<QPushButton>(w.data(), "phoneStepBtn");
        auto *getCode = child<QPushButton>(w.data(), "getAouthBtn");
        // The window opens on the phone page with all four error labels empty and the get-code
        // button disabled.
        QCOMPARE(child<QTabWidget>(w.data(), "tabWidget")->currentIndex(), 0);
        for (const char *name : {"phoneNumErrLab", "aouthErrorLab", "newPwdErrLab", "confirmPwdLab"})
            QCOMPARE(labelText(w.data(), name), QString());
        QVERIFY(!getCode->isEnabled());

        step->click();
        QCOMPARE(labelText(w.data(), "phoneNumErrLab"), QString::fromUtf8("请输入手机号"));
        // Typing clears the "enter a number" message. Ten digits are still refused by the step
        // button, and the eleventh digit is what enables the get-code button.
        typeText(phone, QStringLiteral("1380000000"));
        QCOMPARE(labelText(w.data(), "phoneNumErrLab"), QString());
        step->click();
        QCOMPARE(labelText(w.data(), "phoneNumErrLab"), QString::fromUtf8("手机号错误"));
        QVERIFY(!getCode->isEnabled());
        typeText(phone, QStringLiteral("1"));
        QVERIFY(getCode->isEnabled());
        QTest::keyClick(phone, Qt::Key_Backspace);
        QVERIFY(!getCode->isEnabled());
    }

    void bindingDialogBeforeAnyRequest()
    {
        // The number 13812345678 is shown with its first three and last four digits kept and the
        // middle four replaced by stars.
        CTerminalBindWnd w(QStringLiteral("13812345678"), QStringLiteral("secret"));
        w.show();
        auto *number = child<QLineEdit>(&w, "phoneLineEdit");
        QCOMPARE(number->text(), QStringLiteral("138****5678"));
        // The number must not be editable: either disabled or read-only passes.
        QVERIFY(!number->isEnabled() || number->isReadOnly());
        child<QPushButton>(&w, "nextStepBtn")->click();
        QCOMPARE(labelText(&w, "aouthErrorLab"), QString::fromUtf8("请输入验证码"));
        typeText(child<QLineEdit>(&w, "aouthLineEdit"), QStringLiteral("1"));
        QCOMPARE(labelText(&w, "aouthErrorLab"), QString());
        // Closing only hides it: the login window owns it.
        child<QPushButton>(&w, "closeBtn")->click();
        QVERIFY(w.isHidden());
    }

    // The captcha dialog's keys and close path. Return on an empty field only shows a warning,
    // Escape leaves the dialog open, and the close button emits sig_Close once and hides the
    // dialog.
    void captchaDialogKeys()
    {
        CCaptchaWnd w(QStringLiteral("13800000001"), QStringLiteral("pw"));
        QSignalSpy closed(&w, &CCaptchaWnd::sig_Close);
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QCOMPARE(labelText(&w, "aouthWarnLab"), QString());
        auto *edit = child<QLineEdit>(&w, "authcode_edit");
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Return);  // empty: says so, sends nothing
        QCOMPARE(labelText(&w, "aouthWarnLab"), QString::fromUtf8("请输入验证码"));
        QVERIFY(w.isEnabled());
        typeText(edit, QStringLiteral("7"));
        QCOMPARE(labelText(&w, "aouthWarnLab"), QString());
        QTest::keyClick(&w, Qt::Key_Escape);
        QVERIFY(w.isVisible());
        w.SetErrText(QStringLiteral("err"));
        QCOMPARE(labelText(&w, "aouthWarnLab"), QStringLiteral("err"));
        child<QPushButton>(&w, "closeBtn")->click();
        QCOMPARE(closed.count(), 1);
        QVERIFY(w.isHidden());
    }
};

// QTEST_MAIN creates a QApplication, which the widget dialogs need.
QTEST_MAIN(TestAccountDialogs)
#include "tst_account_dialogs.moc"
