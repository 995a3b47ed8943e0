// The account side paths against the development cloud: password retrieval,
// the captcha dialog and terminal binding by SMS, driven through their
// widgets, with the cloud's own SMS codes and captcha answers.

#include "CCaptchaWnd.h"
#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "CRetrPwdWnd.h"
#include "CTerminalBindWnd.h"
#include "DevCloud.h"
#include "Scribo.h"

#include <QApplication>
#include <QDirIterator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTextCodec>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

const QString kAccount = QStringLiteral("13800000001");
const QString kPassword = QStringLiteral("Velorn2026");
const QString kFresh = QStringLiteral("Fresh#2027");

// Looks up a named descendant of w. A missing one ends the whole run through qFatal instead of
// failing one test, so a widget renamed in a form shows at once rather than as a null dereference
// later.
template <typename T>
T *child(QWidget *w, const char *name)
{
    T *p = w->findChild<T *>(QLatin1String(name));
    if (!p)
        qFatal("no child %s", name);
    return p;
}

QString text(QWidget *w, const char *name)
{
    return child<QLabel>(w, name)->text();
}

// The tab widget's current index serves as the wizard's page number: in the retrieval window 0 is
// the phone step, 1 the SMS code, 2 the new password and 3 the finished page.
int page(QWidget *w)
{
    return child<QTabWidget>(w, "tabWidget")->currentIndex();
}

// Clears and fills the field through real key events, so the window's text-change handlers run as
// they would for a user. selectAll plus one Backspace empties any old text, and on an empty field
// the Backspace changes nothing.
void retype(QLineEdit *edit, const QString &s)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, s);
}

// The countdown's one-second tick, without waiting for it.
void tick(QWidget *w, int n)
{
    // Takes the first QTimer found under w, so the countdown timer must be the one found. Invoking
    // timeout directly runs its slot synchronously, so 89 ticks cost no real time.
    QTimer *timer = w->findChild<QTimer *>();
    QVERIFY(timer);
    for (int i = 0; i < n; ++i)
        QMetaObject::invokeMethod(timer, "timeout");
}

// Builds a four-digit code that differs from the given one: the number plus one, wrapped at 10000
// and zero-padded, so "0417" gives "0418" and "9999" gives "0000".
QString otherCode(const QString &code)
{
    return QStringLiteral("%1").arg((code.toInt() + 1) % 10000, 4, 10, QLatin1Char('0'));
}

} // namespace

// Each test gets a freshly reset cloud and a new client, and all of them act on the one account
// kAccount.
class TestAccountCloud : public QObject
{
    Q_OBJECT

private:
    // Started once in initTestCase and reset before every test, while m_client is rebuilt in init
    // and destroyed in cleanup.
    DevCloud m_cloud;
    std::unique_ptr<CHttpClient> m_client;

    // Counts the requests the cloud recorded for path, skipping entries whose method is STAT, so
    // the counts track the calls that go through the client.
    int count(const QString &path)
    {
        int n = 0;
        for (const QJsonValue &v : m_cloud.requests(path))
            n += v.toObject().value(QStringLiteral("method")).toString() != QLatin1String("STAT");
        return n;
    }
    // Reads from the cloud's control interface the last SMS code sent to kAccount for the given
    // purpose. An empty result means none was sent yet, and the callers poll until it is filled.
    QString smsCode(const char *purpose)
    {
        return m_cloud.control(QStringLiteral("sms"), {{"mobile", kAccount}, {"purpose", purpose}})
            .value(QStringLiteral("code")).toString();
    }
    // The account-login answer as the login window receives it.
    int signIn(const QString &password, const QString &captcha = QString())
    {
        // The spy exists before the call, so an answer emitted at once is still caught. The
        // answer's second argument is the result code. With no answer in 20 seconds, -99999 comes
        // back, which matches no expected code, so the comparison fails and shows it.
        QSignalSpy spy(m_client.get(), &CHttpClient::sigGetLoginResponse);
        m_client->HttpUserLogin(kAccount, password, captcha);
        if (!spy.wait(20000))
            return -99999;
        return spy.at(0).at(1).toInt();
    }

private slots:
    void initTestCase()
    {
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
        QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
        // The client reads its three service URLs from Config.ini beside the executable. The file
        // is removed first so keys left from an earlier run cannot apply, and it is synced and
        // status-checked before any CHttpClient is built in init.
        const QString ini = QCoreApplication::applicationDirPath() + QStringLiteral("/Config.ini");
        QFile::remove(ini);
        QSettings settings(ini, QSettings::IniFormat);
        settings.setValue(QStringLiteral("Login/ServUrl"), m_cloud.baseUrl());
        settings.setValue(QStringLiteral("Login/DcLogUrl"), m_cloud.dcLogUrl());
        settings.setValue(QStringLiteral("Login/OpenAuthUrl"), m_cloud.openAuthUrl());
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
    }

    void init()
    {
        // Clears the global token, so a sign-in from an earlier test cannot satisfy the token
        // check later.
        QVERIFY(m_cloud.reset());
        CGlobalParam::g_TokenInfo = TokenInfo();
        m_client.reset(new CHttpClient);
        // The windows are expected to reach the client through GetInstance, so this confirms that
        // the test's spies watch the same object they use.
        QCOMPARE(CHttpClient::GetInstance(), m_client.get());
    }

    void cleanup() { m_client.reset(); }

    void cleanupTestCase()
    {
        // No password of the run reached a log line.
        scribo::flush();
        // Every file under the log directory is searched, subdirectories included, after flush has
        // written buffered lines. The final nFiles check keeps the test from passing when no log
        // exists at all.
        QDirIterator it(QString::fromStdString(scribo::logDirectory()), QDir::Files, QDirIterator::Subdirectories);
        int nFiles = 0;
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray all = file.readAll();
            ++nFiles;
            for (const QString &secret : {kPassword, kFresh})
                QVERIFY2(!all.contains(secret.toUtf8()), qPrintable(file.fileName()));
        }
        QVERIFY(nFiles > 0);
    }

    void retrievalWizardSetsANewPassword()
    {
        // Held in a QPointer because the wizard deletes itself after the last page, and the
        // pointer turns null instead of dangling.
        QPointer<CRetrPwdWnd> w = new CRetrPwdWnd;
        w->show();
        auto *phone = child<QLineEdit>(w, "phoneLineEdit");
        auto *code = child<QLineEdit>(w, "aouthLineEdit");
        auto *getCode = child<QPushButton>(w, "getAouthBtn");

        // A number the cloud does not know stays on the first page.
        retype(phone, QStringLiteral("13900000000"));
        child<QPushButton>(w, "phoneStepBtn")->click();
        QTRY_COMPARE_WITH_TIMEOUT(text(w, "phoneNumErrLab"), QString::fromUtf8("账号不存在"), 15000);
        QCOMPARE(page(w), 0);

        retype(phone, kAccount);
        child<QPushButton>(w, "phoneStepBtn")->click();
        // Passing the phone step also sends the SMS and starts the countdown at 89 with the button
        // disabled. The request count confirms exactly one send.
        QTRY_COMPARE_WITH_TIMEOUT(page(w), 1, 15000);
        QCOMPARE(text(w, "phoneNumErrLab"), QString());
        QCOMPARE(getCode->text(), QString::fromUtf8("重新发送(89)"));
        QVERIFY(!getCode->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(count(QStringLiteral("/api/user/member/reset/passwd/sms")), 1, 15000);
        QString sms;
        // The cloud issues the code only once the send request is handled, so this polls. The
        // assignment in the condition keeps the last code read.
        QTRY_VERIFY_WITH_TIMEOUT(!(sms = smsCode("reset")).isEmpty(), 15000);

        child<QPushButton>(w, "aouthStepBtn")->click();
        // An empty code is rejected locally, so a plain QCOMPARE is used with no wait. Typing into
        // the field clears the message again.
        QCOMPARE(text(w, "aouthErrorLab"), QString::fromUtf8("请输入验证码"));
        retype(code, otherCode(sms));
        QCOMPARE(text(w, "aouthErrorLab"), QString());
        child<QPushButton>(w, "aouthStepBtn")->click();
        QTRY_COMPARE_WITH_TIMEOUT(text(w, "aouthErrorLab"), QString::fromUtf8("验证码错误"), 15000);
        QCOMPARE(page(w), 1);

        retype(code, sms);
        QCOMPARE(text(w, "aouthErrorLab"), QString());
        child<QPushButton>(w, "aouthStepBtn")->click();
        QTRY_COMPARE_WITH_TIMEOUT(page(w), 2, 15000);

        // A repeat that does not match blocks the finish button.
        auto *newPw = child<QLineEdit>(w, "newPasswdEdit");
        auto *confirm = child<QLineEdit>(w, "confirmPasswdEdit");
        auto *submit = child<QPushButton>(w, "submitBtn");
        const QString fresh = kFresh;
        retype(newPw, fresh);
        retype(confirm, QStringLiteral("Fresh#2028"));
        newPw->setFocus();
        // The mismatch message appears once focus leaves the confirm field, which setFocus on the
        // first field causes. QTRY allows for the update to land on a later event.
        QTRY_COMPARE(text(w, "confirmPwdLab"), QString::fromUtf8("密码不一致"));
        QVERIFY(!submit->isEnabled());
        retype(confirm, fresh);
        QVERIFY(submit->isEnabled());
        submit->click();
        QTRY_COMPARE_WITH_TIMEOUT(page(w), 3, 15000);
        QVERIFY(w);
        // Closes (and destroys) itself three seconds later.
        QTRY_VERIFY_WITH_TIMEOUT(w.isNull(), 10000);

        // With the cloud reset before the test, the old password now gets 1002 and the new one
        // 200, which shows that the change reached the server.
        QCOMPARE(signIn(kPassword), 1002);
        QCOMPARE(signIn(fresh), 200);
    }

    void retrievalErrorsOnTheVisiblePage()
    {
        // With a 1.5 second interface timeout, the five-second delays injected below always end as
        // client timeouts.
        m_client->setInterfaceTimeOut(1500);
        QPointer<CRetrPwdWnd> w = new CRetrPwdWnd;
        w->show();
        auto *phone = child<QLineEdit>(w, "phoneLineEdit");
        auto *getCode = child<QPushButton>(w, "getAouthBtn");

        // Each failNext spoils only the next matching request, so after the time-out and the
        // garbage reply the third click passes to page 1.
        QVERIFY(m_cloud.failNext(QStringLiteral("/openauth/chk"), QStringLiteral("timeout"), 1, {{"seconds", 5}}));
        retype(phone, kAccount);
        child<QPushButton>(w, "phoneStepBtn")->click();
        QTRY_COMPARE_WITH_TIMEOUT(text(w, "phoneNumErrLab"), QString::fromUtf8("服务超时"), 15000);
        QCOMPARE(page(w), 0);

        QVERIFY(m_cloud.failNext(QStringLiteral("/openauth/chk"), QStringLiteral("garbage")));
        child<QPushButton>(w, "phoneStepBtn")->click();
        QTRY_COMPARE_WITH_TIMEOUT(text(w, "phoneNumErrLab"), QString::fromUtf8("服务异常"), 15000);

        child<QPushButton>(w, "phoneStepBtn")->click();
        QTRY_COMPARE_WITH_TIMEOUT(page(w), 1, 15000);

        // The countdown: usable again after 89 ticks.
        tick(w, 88);
        // From 89, 88 ticks leave "(01)" on the still-disabled button, and the 89th tick restores
        // the label and enables it.
        QCOMPARE(getCode->text(), QString::fromUtf8("重新发送(01)"));
        QVERIFY(!getCode->isEnabled());
        tick(w, 1);
        QCOMPARE(getCode->text(), QString::fromUtf8("获取验证码"));
        QVERIFY(getCode->isEnabled());

        // A new code repeats the account check; its failure shows here.
        QVERIFY(m_cloud.failNext(QStringLiteral("/openauth/chk"), QStringLiteral("garbage")));
        getCode->click();
        QTRY_COMPARE_WITH_TIMEOUT(text(w, "aouthErrorLab"), QString::fromUtf8("服务异常"), 15000);
        QCOMPARE(text(w, "phoneNumErrLab"), QString());
        QCOMPARE(page(w), 1);
        QCOMPARE(getCode->text(), QString::fromUtf8("获取验证码"));
        QVERIFY(getCode->isEnabled());
        // Taken before the click, so the following count checks only the send this click causes.
        const int smsBefore = count(QStringLiteral("/api/user/member/reset/passwd/sms"));
        getCode->click();
        QTRY_COMPARE_WITH_TIMEOUT(getCode->text(), QString::fromUtf8("重新发送(89)"), 15000);
        QCOMPARE(text(w, "aouthErrorLab"), QString());
        QTRY_COMPARE_WITH_TIMEOUT(count(QStringLiteral("/api/user/member/reset/passwd/sms")), smsBefore + 1, 15000);

        // Time-outs of the later steps.
        QVERIFY(m_cloud.failNext(QStringLiteral("/api/user/member/reset/passwd/sms/chk"), QStringLiteral("timeout"), 1,
                                 {{"seconds", 5}}));
        retype(child<QLineEdit>(w, "aouthLineEdit"), smsCode("reset"));
        child<QPushButton>(w, "aouthStepBtn")->click();
        QTRY_COMPARE_WITH_TIMEOUT(text(w, "aouthErrorLab"), QString::fromUtf8("服务超时"), 15000);
        // The time-out was injected once, so the same code succeeds on the second try.
        child<QPushButton>(w, "aouthStepBtn")->click();
        QTRY_COMPARE_WITH_TIMEOUT(page(w), 2, 15000);

        QVERIFY(m_cloud.failNext(QStringLiteral("/api/user/member/reset/passwd"), QStringLiteral("timeout"), 1,
                                 {{"seconds", 5}}));
        retype(child<QLineEdit>(w, "newPasswdEdit"), QStringLiteral("Fresh#2027"));
        retype(child<QLineEdit>(w, "confirmPasswdEdit"), QStringLiteral("Fresh#2027"));
        child<QPushButton>(w, "submitBtn")->click();
        QTRY_COMPARE_WITH_TIMEOUT(text(w, "confirmPwdLab"), QString::fromUtf8("操作超时"), 15000);
        QCOMPARE(page(w), 2);

        // Closed while a request runs: the late reply reaches nobody.
        QVERIFY(m_cloud.failNext(QStringLiteral("/api/user/member/reset/passwd"), QStringLiteral("delay"), 1,
                                 {{"seconds", 1}}));
        // Waits out any earlier submit, so that the reply caught afterwards belongs to this click.
        // The window is closed while the delayed request runs and is destroyed; the reply still
        // reaches the client. The count check covers a reply that arrived before wait was called.
        QTRY_VERIFY_WITH_TIMEOUT(!m_client->IsRequestPending(QStringLiteral("ResetPaswdSubmit")), 15000);
        QSignalSpy replies(m_client.get(), &CHttpClient::sigResetPaswdSubmitResult);
        child<QPushButton>(w, "submitBtn")->click();
        w->close();
        QTRY_VERIFY(w.isNull());
        QVERIFY(replies.count() == 1 || replies.wait(15000));
    }

    void captchaDialogSignsIn()
    {
        m_cloud.control(QStringLiteral("account"), {{"mobile", kAccount}, {"captcha", "always"}});
        QCOMPARE(signIn(kPassword), 1005);

        CCaptchaWnd w(kAccount, kPassword);
        QSignalSpy answers(m_client.get(), &CHttpClient::sigGetLoginResponse);
        // The login window's part: feed wrong-captcha answers back.
        connect(m_client.get(), &CHttpClient::sigGetLoginResponse, &w, [&w](QString result, int code) {
            if (code == 1003 || code == 1005)
                w.SetErrText(result);
        });
        w.show();
        // Waits until the window is active, so the key and mouse events below reach it.
        QVERIFY(QTest::qWaitForWindowActive(&w));
        auto *picture = child<QLabel>(&w, "authcode_label");
        auto *edit = child<QLineEdit>(&w, "authcode_edit");
        // The picture is requested by the test through the client, and the dialog shows the reply.
        // The control call then reads the text the cloud expects for that picture.
        m_client->HttpGetOpenAuthCaptcha(kAccount);
        QTRY_VERIFY_WITH_TIMEOUT(picture->pixmap() && !picture->pixmap()->isNull(), 15000);
        QCOMPARE(picture->pixmap()->size(), QSize(72, 30));
        QString answer = m_cloud.control(QStringLiteral("captcha"), {{"indexcode", kAccount}})
                             .value(QStringLiteral("text")).toString();
        QCOMPARE(answer.size(), 4);

        retype(edit, otherCode(answer));
        child<QPushButton>(&w, "okBtn")->click();
        // The dialog disables itself at once while the sign-in runs. It is enabled again when the
        // 1003 answer arrives, and its label shows that answer's message.
        QVERIFY(!w.isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(answers.count(), 1, 20000);
        QCOMPARE(answers.at(0).at(1).toInt(), 1003);
        QVERIFY(w.isEnabled());
        QCOMPARE(text(&w, "aouthWarnLab"), answers.at(0).at(0).toString());
        QVERIFY(!text(&w, "aouthWarnLab").isEmpty());

        // A click on the picture asks for a new one.
        const int before = count(QStringLiteral("/openauth/captcha"));
        QTest::mouseClick(picture, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(count(QStringLiteral("/openauth/captcha")), before + 1, 15000);
        // A new picture has a new answer, so it is read again after the click.
        answer = m_cloud.control(QStringLiteral("captcha"), {{"indexcode", kAccount}})
                     .value(QStringLiteral("text")).toString();

        retype(edit, answer);
        QCOMPARE(text(&w, "aouthWarnLab"), QString());
        // Return submits the same as okBtn. The 200 answer must leave a token in g_TokenInfo.
        QTest::keyClick(edit, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(answers.count(), 2, 20000);
        QCOMPARE(answers.at(1).at(1).toInt(), 200);
        QVERIFY(!CGlobalParam::g_TokenInfo.strToken.isEmpty());
    }

    void bindingBySmsSignsIn()
    {
        // Setting the account to require terminal binding makes a plain sign-in answer 1006.
        m_cloud.control(QStringLiteral("account"), {{"mobile", kAccount}, {"terminalBind", true}});
        QCOMPARE(signIn(kPassword), 1006);

        CTerminalBindWnd w(kAccount, kPassword);
        QSignalSpy answers(m_client.get(), &CHttpClient::sigGetLoginResponse);
        w.show();
        // The number is masked to its first three and last four digits, so 13800000001 shows as
        // 138****0001.
        QCOMPARE(child<QLineEdit>(&w, "phoneLineEdit")->text(), QStringLiteral("138****0001"));
        auto *getCode = child<QPushButton>(&w, "getAouthBtn");
        auto *code = child<QLineEdit>(&w, "aouthLineEdit");
        auto *next = child<QPushButton>(&w, "nextStepBtn");

        getCode->click();
        // The countdown starts synchronously on the click, before the SMS arrives.
        QCOMPARE(getCode->text(), QString::fromUtf8("重新发送(89)"));
        QVERIFY(!getCode->isEnabled());
        QString sms;
        QTRY_VERIFY_WITH_TIMEOUT(!(sms = smsCode("bind")).isEmpty(), 15000);

        retype(code, otherCode(sms));
        next->click();
        QTRY_COMPARE_WITH_TIMEOUT(text(&w, "aouthErrorLab"), QString::fromUtf8("验证码错误"), 15000);
        // Waits until the request for the wrong code is finished. While the error message stands,
        // a second click sends nothing, which the pending check right after it shows.
        QTRY_VERIFY(!m_client->IsRequestPending(QStringLiteral("SignAdd")));
        next->click();  // the message still stands: nothing is sent
        QVERIFY(!m_client->IsRequestPending(QStringLiteral("SignAdd")));
        QCOMPARE(page(&w), 0);

        // The countdown: usable again after 89 ticks.
        tick(&w, 88);
        QCOMPARE(getCode->text(), QString::fromUtf8("重新发送(01)"));
        QVERIFY(!getCode->isEnabled());
        tick(&w, 1);
        QCOMPARE(getCode->text(), QString::fromUtf8("获取验证码"));
        QVERIFY(getCode->isEnabled());

        retype(code, sms);
        QCOMPARE(text(&w, "aouthErrorLab"), QString());
        next->click();
        // The right code moves to page 1 and brings the 200 sign-in answer through the same client
        // signal.
        QTRY_COMPARE_WITH_TIMEOUT(page(&w), 1, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(answers.count(), 1, 20000);
        QCOMPARE(answers.at(0).at(1).toInt(), 200);
        QVERIFY(w.isVisible());  // stays until the login window deletes it
    }

    void closedBindingDialogStartsNoSignIn()
    {
        m_cloud.control(QStringLiteral("account"), {{"mobile", kAccount}, {"terminalBind", true}});
        QCOMPARE(signIn(kPassword), 1006);
        // Baseline of owner checks taken before the dialog opens, since the sign-in above may
        // already have made some.
        const int ownerChecks = count(QStringLiteral("/api/user/member/account/owner"));

        CTerminalBindWnd w(kAccount, kPassword);
        w.show();
        child<QPushButton>(&w, "getAouthBtn")->click();
        QString sms;
        QTRY_VERIFY_WITH_TIMEOUT(!(sms = smsCode("bind")).isEmpty(), 15000);
        retype(child<QLineEdit>(&w, "aouthLineEdit"), sms);

        // The one-second delay keeps the bind request in flight while the dialog is closed. The
        // reply is accepted with retcode 0 in either JSON spacing, yet no owner check follows, the
        // count stays at the baseline and the page stays 0.
        QVERIFY(m_cloud.failNext(QStringLiteral("/openauth/sign/add"), QStringLiteral("delay"), 1, {{"seconds", 1}}));
        QSignalSpy bound(m_client.get(), &CHttpClient::sigAddSignResult);
        child<QPushButton>(&w, "nextStepBtn")->click();
        child<QPushButton>(&w, "closeBtn")->click();
        QVERIFY(w.isHidden());
        QVERIFY(bound.wait(15000));
        QVERIFY(bound.at(0).at(0).toByteArray().contains("\"retcode\": 0")
                || bound.at(0).at(0).toByteArray().contains("\"retcode\":0"));
        QVERIFY(!m_client->IsRequestPending(QStringLiteral("ChkCountOwner")));
        QCOMPARE(page(&w), 0);
        QCOMPARE(count(QStringLiteral("/api/user/member/account/owner")), ownerChecks);
    }
};

// QTEST_MAIN provides the QApplication the widgets need. The moc include is required because the
// Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(TestAccountCloud)
#include "tst_account_cloud.moc"
