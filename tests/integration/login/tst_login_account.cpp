// Account sign-in against the development cloud: the input checks, each
// answer of the login chain and the outcome it leads to, the captcha and
// terminal-binding side paths and the remembered accounts.
#include "LoginFixture.h"

#include "CCaptchaWnd.h"
#include "CTerminalBindWnd.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

namespace {

// Eleven digits starting with 1, the form the input-check rows show being accepted; ten digits or
// a different first digit is refused.
const char *const kMobile = "13800000001";
// This password is also passed to leakedLogLines, so it must never appear in any log line.
const char *const kPassword = "Velorn2026";

QString labelText(CLoginWnd &wnd, const char *name)
{
    return LoginFixture::child<QLabel>(wnd, name)->text();
}

// The account page, as a user opens it (it is built when first opened).
void openAccountPage(CLoginWnd &wnd)
{
    // Tab index 1 is the account page. Its child widgets are looked up only after this call,
    // because the page is built on first opening.
    LoginFixture::child<QTabWidget>(wnd, "loginTypeTabWgt")->setCurrentIndex(1);
}

// The page is opened first so the combo, password edit and checkbox exist. Remember defaults to
// checked, and clicking login starts the whole chain.
void fillAndLogin(CLoginWnd &wnd, const QString &account, const QString &password, bool remember = true)
{
    openAccountPage(wnd);
    auto *combo = LoginFixture::child<QComboBox>(wnd, "usernamecombo");
    combo->setEditText(account);
    LoginFixture::child<QLineEdit>(wnd, "passwd_edit")->setText(password);
    LoginFixture::child<QCheckBox>(wnd, "rempasswd_ctl")->setChecked(remember);
    LoginFixture::child<QPushButton>(wnd, "loginbtn")->click();
}

bool pageUsable(CLoginWnd &wnd)
{
    // A usable page has the account tab enabled and the login button showing its idle text with
    // the space. Right after a click that reaches the cloud, the tests expect this to be false.
    return LoginFixture::child<QWidget>(wnd, "countLoginTab")->isEnabled()
           && LoginFixture::child<QPushButton>(wnd, "loginbtn")->text() == QStringLiteral("登 录");
}

// The top-level dialog of that object name, once it is shown.
QDialog *shownDialog(const QString &name)
{
    // Returns the first visible top-level widget with the name. It is null when there is none, or
    // when the widget is not a QDialog.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == name && w->isVisible())
            return qobject_cast<QDialog *>(w);
    }
    return nullptr;
}

QString historyFile()
{
    // The remembered-accounts file sits beside the executable, in the same directory where the
    // fixture copies Config.ini.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/LoginHistory.xml");
}

} // namespace

class TstLoginAccount : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_fx.start()); }
    void init()
    {
        // The history file is removed before beginCase so accounts remembered by one case never
        // fill the fields of the next.
        QFile::remove(historyFile());
        m_fx.beginCase();
    }
    // endCase collects the tokens handed out in this case before dropping the client, so the final
    // log check covers every case.
    void cleanup() { m_fx.endCase(); }
    void cleanupTestCase()
    {
        QFile::remove(historyFile());
        // Checks the logs once for the whole run: every collected token, plus both passwords typed
        // by the cases.
        const QStringList leaked = m_fx.leakedLogLines({QString::fromLatin1(kPassword), QStringLiteral("Wrong#Pass1")});
        QVERIFY2(leaked.isEmpty(), qPrintable(leaked.join(QLatin1Char('\n'))));
    }

    // Input the window refuses itself: nothing goes to the cloud.
    void inputChecks_data()
    {
        // The two error columns give the expected texts of warninglabel and noPwdErrLab; an empty
        // string means that label must stay empty.
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("accountErr");
        QTest::addColumn<QString>("passwordErr");
        QTest::newRow("both empty") << QString() << QString() << QStringLiteral("请输入手机号")
                                    << QStringLiteral("请输入密码");
        QTest::newRow("no password") << QString::fromLatin1(kMobile) << QString() << QString()
                                     << QStringLiteral("请输入密码");
        // Ten digits fail the length check even though the account starts with 1; the password x
        // is only there so no password message appears.
        QTest::newRow("ten digits") << QStringLiteral("1380000000") << QStringLiteral("x")
                                    << QStringLiteral("手机号错误") << QString();
        QTest::newRow("not starting with 1") << QStringLiteral("23800000001") << QStringLiteral("x")
                                             << QStringLiteral("手机号错误") << QString();
    }
    void inputChecks()
    {
        QFETCH(QString, account);
        QFETCH(QString, password);
        QFETCH(QString, accountErr);
        QFETCH(QString, passwordErr);
        CLoginWnd wnd;
        wnd.show();
        fillAndLogin(wnd, account, password);
        QCOMPARE(labelText(wnd, "warninglabel"), accountErr);
        QCOMPARE(labelText(wnd, "noPwdErrLab"), passwordErr);
        QVERIFY(pageUsable(wnd));
        // The pause gives any request that was wrongly sent time to reach the cloud before the two
        // endpoints are checked for none.
        QTest::qWait(200);
        QVERIFY(m_fx.cloud().requests(QStringLiteral("/openauth/doLogin")).isEmpty());
        QVERIFY(m_fx.cloud().requests(QStringLiteral("/api/user/member/account/owner")).isEmpty());
    }

    // The account field takes digits only, eleven at most.
    void accountFieldTakesDigitsOnly()
    {
        CLoginWnd wnd;
        wnd.show();
        LoginFixture::child<QTabWidget>(wnd, "loginTypeTabWgt")->setCurrentIndex(1);
        // The edit inside the editable combo is used, so typed keys pass through its input rules.
        QLineEdit *edit = LoginFixture::child<QComboBox>(wnd, "usernamecombo")->lineEdit();
        edit->setFocus();
        // The letters and the dash are dropped, leaving the twelve digits 138000000019; the
        // eleven-digit cap then keeps 13800000001.
        QTest::keyClicks(edit, QStringLiteral("1a38-000000019"));
        QCOMPARE(edit->text(), QStringLiteral("13800000001"));
    }

    // Each refusal of the chain lands where the user looks for it, and the
    // page is usable again.
    void refusals_data()
    {
        // Settings for the cloud's account control; rows with an empty object skip the control
        // call entirely.
        QTest::addColumn<QJsonObject>("accountSettings");  // control "account", empty: none
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("label");
        // Wrong password is reported under the password field; the other three refusals go under
        // the account field.
        QTest::newRow("wrong password, 1002") << QJsonObject() << QString::fromLatin1(kMobile)
                                              << QStringLiteral("Wrong#Pass1") << QStringLiteral("noPwdErrLab");
        QTest::newRow("unknown account, 1001") << QJsonObject() << QStringLiteral("13912345678")
                                               << QString::fromLatin1(kPassword) << QStringLiteral("warninglabel");
        QTest::newRow("frozen, 1004") << QJsonObject{{"frozen", true}} << QString::fromLatin1(kMobile)
                                      << QString::fromLatin1(kPassword) << QStringLiteral("warninglabel");
        QTest::newRow("no login right, 1008") << QJsonObject{{"loginRight", false}} << QString::fromLatin1(kMobile)
                                              << QString::fromLatin1(kPassword) << QStringLiteral("warninglabel");
    }
    void refusals()
    {
        QFETCH(QJsonObject, accountSettings);
        QFETCH(QString, account);
        QFETCH(QString, password);
        QFETCH(QString, label);
        if (!accountSettings.isEmpty()) {
            // The settings always apply to kMobile, whatever account the row types in.
            accountSettings.insert(QStringLiteral("mobile"), QString::fromLatin1(kMobile));
            QVERIFY(!m_fx.cloud().control(QStringLiteral("account"), accountSettings).contains(QStringLiteral("error")));
        }
        CLoginWnd wnd;
        QSignalSpy finished(&wnd, &QDialog::finished);
        wnd.show();
        fillAndLogin(wnd, account, password);
        // Right after the click the page is busy, which shows that the request went out rather
        // than being refused locally.
        QVERIFY(!pageUsable(wnd));
        QTRY_VERIFY_WITH_TIMEOUT(pageUsable(wnd), 20000);
        // The label not named by the row must stay empty, so a message never appears in both
        // places.
        const QString other = label == QLatin1String("warninglabel") ? QStringLiteral("noPwdErrLab")
                                                                      : QStringLiteral("warninglabel");
        QVERIFY(!labelText(wnd, label.toLatin1().constData()).isEmpty());
        QVERIFY(labelText(wnd, other.toLatin1().constData()).isEmpty());
        QVERIFY(finished.isEmpty());
        // A refused sign-in must not write the remembered-accounts file.
        QVERIFY(!QFile::exists(historyFile()));
    }

    // The chain's own time-out reads "登录超时" under the account.
    void chainTimesOut()
    {
        // The client gives up after 1.5 s while the cloud holds the first doLogin answer for 4 s,
        // so the client's own time-out fires first.
        m_fx.client()->setInterfaceTimeOut(1500);
        QVERIFY(m_fx.cloud().failNext(QStringLiteral("/openauth/doLogin"), QStringLiteral("delay"), 1,
                                      QJsonObject{{"seconds", 4}}));
        CLoginWnd wnd;
        wnd.show();
        fillAndLogin(wnd, QString::fromLatin1(kMobile), QString::fromLatin1(kPassword));
        QTRY_VERIFY_WITH_TIMEOUT(pageUsable(wnd), 20000);
        QCOMPARE(labelText(wnd, "warninglabel"), QStringLiteral("登录超时"));
    }

    // An account that must be upgraded first gets the notice, not a sign-in.
    void upgradeNotice()
    {
        // A sub-account that is not registered gets the upgrade notice dialog instead of a
        // session.
        QVERIFY(!m_fx.cloud().control(QStringLiteral("account"),
                                      QJsonObject{{"mobile", kMobile}, {"subAccount", true}, {"registered", false}})
                     .contains(QStringLiteral("error")));
        CLoginWnd wnd;
        wnd.show();
        fillAndLogin(wnd, QString::fromLatin1(kMobile), QString::fromLatin1(kPassword));
        QTRY_VERIFY_WITH_TIMEOUT(shownDialog(QStringLiteral("V1.X_CountCheckWndFrm")) != nullptr, 20000);
        QVERIFY(pageUsable(wnd));
        // The notice is closed here so it does not stay among the top-level widgets for later
        // cases.
        shownDialog(QStringLiteral("V1.X_CountCheckWndFrm"))->close();
    }

    // Success: the dialog is accepted with the session, the account is
    // remembered enciphered, and the next window offers it.
    void successRemembersAccount()
    {
        {
            // The window lives in its own scope and is destroyed before the history file is read
            // and a second window is built.
            CLoginWnd wnd;
            QSignalSpy finished(&wnd, &QDialog::finished);
            wnd.show();
            fillAndLogin(wnd, QString::fromLatin1(kMobile), QString::fromLatin1(kPassword), true);
            // finished may already have been emitted before wait() starts, in which case wait()
            // times out; checking the spy covers that.
            QVERIFY(finished.wait(20000) || !finished.isEmpty());
            // The first emission's only argument is the dialog result code.
            QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));
            QVERIFY(!CGlobalParam::g_TokenInfo.strToken.isEmpty());
            QVERIFY(!CGlobalParam::g_UserInfo.strBusinessEntity.isEmpty());
            QVERIFY(pageUsable(wnd));
        }
        QFile f(historyFile());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray saved = f.readAll();
        // The account number is found as plain bytes in the file, but the password is not.
        QVERIFY(saved.contains(kMobile));
        QVERIFY(!saved.contains(kPassword));

        // The second window is never shown; opening the account page is enough to fill it from the
        // history.
        CLoginWnd again;
        openAccountPage(again);
        auto *combo = LoginFixture::child<QComboBox>(again, "usernamecombo");
        QCOMPARE(combo->count(), 1);
        QCOMPARE(combo->currentText(), QString::fromLatin1(kMobile));
        QCOMPARE(LoginFixture::child<QLineEdit>(again, "passwd_edit")->text(), QString::fromLatin1(kPassword));
        QVERIFY(LoginFixture::child<QCheckBox>(again, "rempasswd_ctl")->isChecked());
    }

    // Two remembered accounts: the list shows its arrow, and picking one
    // fills in its password, or leaves the field empty and the box unchecked.
    void pickRememberedAccount()
    {
        {
            // The history is loaded before pushing so earlier entries are kept. The account pushed
            // last comes first in the combo, and 13900000002 is stored without a password.
            CLoginHistory history;
            history.getUserHistoryList();
            history.PushItem(LoginUserInfo{QStringLiteral("13900000002"), QString()});
            history.PushItem(LoginUserInfo{QString::fromLatin1(kMobile), QString::fromLatin1(kPassword)});
        }
        CLoginWnd wnd;
        openAccountPage(wnd);
        auto *combo = LoginFixture::child<QComboBox>(wnd, "usernamecombo");
        auto *passwd = LoginFixture::child<QLineEdit>(wnd, "passwd_edit");
        auto *remember = LoginFixture::child<QCheckBox>(wnd, "rempasswd_ctl");
        QCOMPARE(combo->count(), 2);
        // With two entries the style must not hide the drop-down arrow by setting its width to
        // 0px.
        QVERIFY(!combo->styleSheet().contains(QStringLiteral("drop-down {width:0px;}")));
        QCOMPARE(combo->currentText(), QString::fromLatin1(kMobile));
        QCOMPARE(passwd->text(), QString::fromLatin1(kPassword));
        QVERIFY(remember->isChecked());

        // An entry saved without a password clears the password field and unchecks remember; going
        // back to index 0 restores both.
        combo->setCurrentIndex(1);
        QCOMPARE(combo->currentText(), QStringLiteral("13900000002"));
        QVERIFY(passwd->text().isEmpty());
        QVERIFY(!remember->isChecked());
        combo->setCurrentIndex(0);
        QCOMPARE(passwd->text(), QString::fromLatin1(kPassword));
        QVERIFY(remember->isChecked());
    }

    // Captcha demanded: the captcha dialog opens over the window; a wrong
    // captcha is reported in it; the right one signs in.
    void captchaThenSuccess()
    {
        // With captcha set to always, every login attempt for kMobile demands a captcha.
        QVERIFY(!m_fx.cloud().control(QStringLiteral("account"), QJsonObject{{"mobile", kMobile}, {"captcha", "always"}})
                     .contains(QStringLiteral("error")));
        CLoginWnd wnd;
        QSignalSpy finished(&wnd, &QDialog::finished);
        wnd.show();
        fillAndLogin(wnd, QString::fromLatin1(kMobile), QString::fromLatin1(kPassword));
        CCaptchaWnd *captcha = nullptr;
        // The assignment inside the condition keeps the found dialog for the steps below.
        QTRY_VERIFY_WITH_TIMEOUT((captcha = wnd.findChild<CCaptchaWnd *>()) && captcha->isVisible(), 20000);
        QVERIFY(!pageUsable(wnd));
        // The captcha request must have reached the cloud before its text is read through the
        // control endpoint.
        QTRY_VERIFY_WITH_TIMEOUT(!m_fx.cloud().requests(QStringLiteral("/openauth/captcha")).isEmpty(), 20000);

        auto *edit = captcha->findChild<QLineEdit *>(QStringLiteral("authcode_edit"));
        auto *ok = captcha->findChild<QPushButton *>(QStringLiteral("okBtn"));
        auto *warn = captcha->findChild<QLabel *>(QStringLiteral("aouthWarnLab"));
        QVERIFY(edit && ok && warn);
        edit->setText(QStringLiteral("0000"));
        const QString real = m_fx.cloud().control(QStringLiteral("captcha"), QJsonObject{{"indexcode", kMobile}})
                                 .value(QStringLiteral("text")).toString();
        QVERIFY(!real.isEmpty());
        // If the real text happens to be 0000, 1111 is typed instead, so this attempt is always
        // wrong.
        if (real == QLatin1String("0000"))
            edit->setText(QStringLiteral("1111"));
        ok->click();
        QTRY_VERIFY_WITH_TIMEOUT(!warn->text().isEmpty() && captcha->isEnabled(), 20000);
        // The same captcha dialog stays open after a wrong answer rather than being replaced.
        QCOMPARE(wnd.findChild<CCaptchaWnd *>(), captcha);

        // The text is read again after the failed attempt instead of reusing the earlier value.
        const QString text = m_fx.cloud().control(QStringLiteral("captcha"), QJsonObject{{"indexcode", kMobile}})
                                 .value(QStringLiteral("text")).toString();
        edit->setText(text);
        ok->click();
        QVERIFY(finished.wait(20000) || !finished.isEmpty());
        QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));
        // After success the captcha dialog is no longer a child of the window.
        QVERIFY(wnd.findChild<CCaptchaWnd *>() == nullptr);
    }

    // The sign-in after a captcha, when the cloud closes the captcha's
    // kept-alive connection just as the next request is written on it: the
    // sign-in does not go out on that connection, it is received once and
    // signs in.
    void captchaThenSuccessOnAClosingConnection()
    {
        QVERIFY(!m_fx.cloud().control(QStringLiteral("account"), QJsonObject{{"mobile", kMobile}, {"captcha", "always"}})
                     .contains(QStringLiteral("error")));
        // Sets the cloud to close the kept-alive connection of the next five captcha requests when
        // it goes idle.
        QVERIFY(m_fx.cloud().failNext(QStringLiteral("/openauth/captcha"), QStringLiteral("idleclose"), 5));
        CLoginWnd wnd;
        QSignalSpy finished(&wnd, &QDialog::finished);
        wnd.show();
        fillAndLogin(wnd, QString::fromLatin1(kMobile), QString::fromLatin1(kPassword));
        CCaptchaWnd *captcha = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((captcha = wnd.findChild<CCaptchaWnd *>()) && captcha->isVisible(), 20000);
        // The captcha's answer has reached the dialog: its picture is shown.
        auto *picture = captcha->findChild<QLabel *>(QStringLiteral("authcode_label"));
        QVERIFY(picture);
        // The picture being set shows the captcha answer has arrived on the connection that the
        // cloud is about to close.
        QTRY_VERIFY_WITH_TIMEOUT(!picture->pixmap(Qt::ReturnByValue).isNull(), 20000);
        // Owner requests are counted before the sign-in so the check below can prove exactly one
        // more arrives, with no duplicate and no loss.
        const QJsonArray before = m_fx.cloud().requests(QStringLiteral("/api/user/member/account/owner"));

        auto *edit = captcha->findChild<QLineEdit *>(QStringLiteral("authcode_edit"));
        auto *ok = captcha->findChild<QPushButton *>(QStringLiteral("okBtn"));
        QVERIFY(edit && ok);
        edit->setText(m_fx.cloud().control(QStringLiteral("captcha"), QJsonObject{{"indexcode", kMobile}})
                          .value(QStringLiteral("text")).toString());
        ok->click();
        QVERIFY(finished.wait(20000) || !finished.isEmpty());
        QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));
        QCOMPARE(m_fx.cloud().requests(QStringLiteral("/api/user/member/account/owner")).size(), before.size() + 1);
    }

    // Closing the captcha dialog gives the page back.
    void captchaClosed()
    {
        QVERIFY(!m_fx.cloud().control(QStringLiteral("account"), QJsonObject{{"mobile", kMobile}, {"captcha", "always"}})
                     .contains(QStringLiteral("error")));
        CLoginWnd wnd;
        wnd.show();
        fillAndLogin(wnd, QString::fromLatin1(kMobile), QString::fromLatin1(kPassword));
        CCaptchaWnd *captcha = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((captcha = wnd.findChild<CCaptchaWnd *>()) && captcha->isVisible(), 20000);
        // The guard becomes null once the captcha dialog is deleted, so the deletion can be
        // awaited without touching a dangling pointer.
        QPointer<CCaptchaWnd> guard(captcha);
        captcha->findChild<QPushButton *>(QStringLiteral("closeBtn"))->click();
        // The page is usable right after the close click, before the dialog is deleted.
        QVERIFY(pageUsable(wnd));
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 5000);
    }

    // This computer must be bound: the question, then the SMS binding, then
    // the sign-in goes through.
    void bindingThenSuccess()
    {
        // With terminalBind set, the cloud asks for this computer to be bound before the sign-in
        // completes.
        QVERIFY(!m_fx.cloud().control(QStringLiteral("account"), QJsonObject{{"mobile", kMobile}, {"terminalBind", true}})
                     .contains(QStringLiteral("error")));
        CLoginWnd wnd;
        QSignalSpy finished(&wnd, &QDialog::finished);
        wnd.show();
        // The question runs modally: answer it from the event loop.
        QTimer answer;
        // The binding question runs a nested modal loop inside the login click. This timer fires
        // within that loop and stops itself before clicking, so the question is answered once.
        connect(&answer, &QTimer::timeout, this, [&answer]() {
            if (QDialog *dlg = shownDialog(QStringLiteral("TerminalBindWndFrm"))) {
                answer.stop();
                dlg->findChild<QPushButton *>(QStringLiteral("okbtn"))->click();
            }
        });
        answer.start(50);
        fillAndLogin(wnd, QString::fromLatin1(kMobile), QString::fromLatin1(kPassword));

        CTerminalBindWnd *bind = nullptr;
        // The page stays usable while the binding window is shown over it.
        QTRY_VERIFY_WITH_TIMEOUT((bind = wnd.findChild<CTerminalBindWnd *>()) && bind->isVisible(), 20000);
        QVERIFY(pageUsable(wnd));
        bind->findChild<QPushButton *>(QStringLiteral("getAouthBtn"))->click();
        QString code;
        // The SMS code is polled from the cloud's sms control for the bind purpose until the
        // get-code click has produced one.
        QTRY_VERIFY_WITH_TIMEOUT(
            !(code = m_fx.cloud().control(QStringLiteral("sms"), QJsonObject{{"mobile", kMobile}, {"purpose", "bind"}})
                         .value(QStringLiteral("code")).toString()).isEmpty(),
            20000);
        bind->findChild<QLineEdit *>(QStringLiteral("aouthLineEdit"))->setText(code);
        bind->findChild<QPushButton *>(QStringLiteral("nextStepBtn"))->click();
        // Binding adds further round trips, so this wait is longer than the 20 s used elsewhere.
        QVERIFY(finished.wait(30000) || !finished.isEmpty());
        QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));
        QVERIFY(!CGlobalParam::g_TokenInfo.strToken.isEmpty());
    }

private:
    LoginFixture m_fx;
};

// QTEST_MAIN builds the application object and runs each private slot as a test, with the init and
// cleanup slots around every case.
QTEST_MAIN(TstLoginAccount)
#include "tst_login_account.moc"
