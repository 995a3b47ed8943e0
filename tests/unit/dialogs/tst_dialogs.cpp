/*
 * Drives the program's dialogs, toasts, shadow effect, backdrop and text-showing widgets under
 * QtTest and checks what they show, return and own. Helpers in the anonymous namespace build a
 * dialog by kind, run it modally with a scripted action and a time limit, grab widgets as images,
 * count markup-red pixels, read a label's text as displayed and find a tool tip's top-level label.
 * Each data-driven slot pairs a _data function that fills named rows with a test function that
 * fetches them by the same names. In outsideTextIsShownAsText a row's maker builds the widget, the
 * test stores the forged text in its "forged" property, and only then the row's action runs and
 * may read that property back.
 */
#include <QtTest>

#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QHoverEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolTip>

#include <functional>
#include <memory>

#include "BefInsTipWnd.h"
#include "CAppItemWnd.h"
#include "CBgShadowWnd.h"
#include "CCorpWnd.h"
#include "CHttpClient.h"
#include "CModalMsgWnd.h"
#include "CModalTipWnd.h"
#include "CPushedMsgWnd.h"
#include "CRetrPwdWnd.h"
#include "CShadow.h"
#include "CTipMsg.h"
#include "ElidedText.h"
#include "ForceExit.h"
#include "VelornStartup.h"

namespace {

// Builds CModalTipWnd for kind "tip", always with icon kind 1, and CModalMsgWnd for any other
// kind; btnMode only reaches the tip dialog, and both take objName and parent as given.
QDialog *makeDialog(const QString &kind, int btnMode, const QString &objName, QWidget *parent)
{
    if (kind == QLatin1String("tip"))
        return new CModalTipWnd(QStringLiteral("确定关闭程序吗？"), 1, btnMode, objName, parent, QString(), QString());
    return new CModalMsgWnd(QStringLiteral("账户体系已全面升级"), objName, parent, QString());
}

// Runs the dialog modally, doing `act` once its loop runs. A dialog that does
// not close ends with -99 so a broken case fails instead of hanging.
int execWith(QDialog *dialog, const std::function<void(QDialog *)> &act, bool *deleted)
{
    // The guard turns null once the dialog is destroyed, which is how the caller learns whether
    // closing deleted it.
    QPointer<QDialog> guard(dialog);
    // A zero-delay timer fires only after exec() has started its event loop, so act runs against a
    // shown, running dialog; with the dialog as context the timer is dropped if the dialog dies
    // first.
    QTimer::singleShot(0, dialog, [dialog, act] { act(dialog); });
    // Ten seconds later the dialog is ended with -99; as the dialog is the context, this timer is
    // discarded once the dialog is deleted.
    QTimer::singleShot(10000, dialog, [dialog] { dialog->done(-99); });
    const int result = dialog->exec();
    // A deletion requested with deleteLater arrives as a posted DeferredDelete event; flushing
    // those here lets the guard reflect it before the result is reported.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    *deleted = guard.isNull();
    return result;
}

QImage grabImage(QWidget *w)
{
    // Converting to one fixed format makes pixel reads and image comparisons independent of the
    // backing store's format.
    return w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Pixels of the red that markup ("<font color=red>", a red picture) would
// paint; none of the dialogs' own colours is that red.
int redPixels(const QImage &image)
{
    // Counts pixels that are mostly opaque and strongly red: (255, 0, 0) counts, while white or
    // the blue (48, 80, 192) used by the caps-lock label does not.
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 128 && c.red() >= 200 && c.green() <= 60 && c.blue() <= 60)
                ++n;
        }
    return n;
}

// The text a label shows, as a reader sees it (zero-width break chances left out).
QString shownText(const QLabel *pLabel)
{
    // Mirrors how QLabel chooses: plain text, or auto text that mightBeRichText rejects, is taken
    // verbatim, so literal tags stay in the result; otherwise it is parsed as HTML and tags
    // disappear.
    QTextDocument doc;
    if (pLabel->textFormat() == Qt::PlainText
        || (pLabel->textFormat() == Qt::AutoText && !Qt::mightBeRichText(pLabel->text())))
        doc.setPlainText(pLabel->text());
    else
        doc.setHtml(pLabel->text());
    // toPlainText gives the visible characters, so a caller can test for "<font color=" to tell
    // text shown literally from markup that was rendered.
    return doc.toPlainText().remove(QChar(0x200B));
}

// Makes a widget that shows the given text.
using MakeWidget = std::function<QWidget *(const QString &)>;
// What the user does to the shown widget before the text appears (points at
// it for its tool tip, submits a form); nothing when empty.
using ActOn = std::function<void(QWidget *)>;

// The tool tip pointed at a place of w, as the pointer resting there asks for it.
void askToolTip(QWidget *w, const QPoint &pt)
{
    // The help event carries the local point and its global position; sending it synchronously
    // asks the widget for its tool tip at once instead of waiting for the pointer's rest delay.
    QHelpEvent help(QEvent::ToolTip, pt, w->mapToGlobal(pt));
    QApplication::sendEvent(w, &help);
}

// The visible top-level label of that name: the tool tip's.
QLabel *shownTopLevelLabel(const QString &strName)
{
    // Returns the first visible top-level label with that object name, or nullptr, so callers can
    // poll with QTRY_VERIFY until the tool tip appears.
    for (QWidget *pTop : QApplication::topLevelWidgets()) {
        auto *pLabel = qobject_cast<QLabel *>(pTop);
        if (pLabel && pLabel->objectName() == strName && pLabel->isVisible())
            return pLabel;
    }
    return nullptr;
}

} // namespace

// Registering both std::function types lets them serve as QTest columns and be read back with
// QFETCH.
Q_DECLARE_METATYPE(MakeWidget)
Q_DECLARE_METATYPE(ActOn)

class TestDialogs : public QObject
{
    Q_OBJECT

private slots:
    void modalResult_data();
    void modalResult();
    void tipButtonsAndIcon_data();
    void tipButtonsAndIcon();
    void objectNames_data();
    void objectNames();
    void buttonTexts();

    void toastClosesItselfUnshown();
    void toastShowTipRestartsTime();
    void toastWithoutDeleteCanBeShownAgain();

    void shadowZeroPaintsExactlyTheWidget();
    void shadowBoundingRect_data();
    void shadowBoundingRect();
    void shadowColourKeepsRepaintArea();

    void backdropOutline();

    void tipKeepsItsFormForTextsThatFit_data();
    void tipKeepsItsFormForTextsThatFit();
    void lockBoxShowsTheWholeMessage_data();
    void lockBoxShowsTheWholeMessage();
    void outsideTextIsShownAsText_data();
    void outsideTextIsShownAsText();
};

// Only the confirm button accepts (QDialog::Accepted is 1); cancel, close and Esc all end with 0,
// and the one-button rows have no cancel case because that button is hidden.
void TestDialogs::modalResult_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("btnMode");
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("expected");

    QTest::newRow("tip, two buttons, confirm") << "tip" << 0 << "okbtn" << int(QDialog::Accepted);
    QTest::newRow("tip, two buttons, cancel") << "tip" << 0 << "cancelbtn" << 0;
    QTest::newRow("tip, two buttons, close") << "tip" << 0 << "closebtn" << 0;
    QTest::newRow("tip, two buttons, Esc") << "tip" << 0 << "esc" << 0;
    QTest::newRow("tip, one button, confirm") << "tip" << 1 << "okbtn" << int(QDialog::Accepted);
    QTest::newRow("tip, one button, close") << "tip" << 1 << "closebtn" << 0;
    QTest::newRow("tip, one button, Esc") << "tip" << 1 << "esc" << 0;
    QTest::newRow("msg, confirm") << "msg" << 0 << "okbtn" << int(QDialog::Accepted);
    QTest::newRow("msg, close") << "msg" << 0 << "closebtn" << 0;
    QTest::newRow("msg, Esc") << "msg" << 0 << "esc" << 0;
}

void TestDialogs::modalResult()
{
    QFETCH(QString, kind);
    QFETCH(int, btnMode);
    QFETCH(QString, action);
    QFETCH(int, expected);

    QWidget parent;
    parent.resize(600, 400);
    parent.show();
    // The dialog gets a shown parent window, as it is window-modal and blocks that window while
    // exec() runs.
    QDialog *dialog = makeDialog(kind, btnMode, QStringLiteral("logoutWnd"), &parent);

    bool deleted = false;
    const int result = execWith(dialog, [action](QDialog *dlg) {
        if (action == QLatin1String("esc")) {
            // Key events go to the focus widget, so Esc is sent there when one exists and to the
            // dialog otherwise.
            QWidget *target = dlg->focusWidget() ? dlg->focusWidget() : dlg;
            QTest::keyClick(target, Qt::Key_Escape);
            return;
        }
        auto *button = dlg->findChild<QPushButton *>(action);
        // A failed QVERIFY here only leaves the lambda; the failure is recorded, and the dialog
        // then ends through the -99 timer, which also fails the comparison below.
        QVERIFY(button && button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
    }, &deleted);

    QCOMPARE(result, expected);
    // deleted is true only if the dialog was destroyed by the time exec() returned and posted
    // deletions were flushed.
    QVERIFY2(deleted, "the dialog deletes itself when it closes");
}

// okX is the confirm button's x position: 20 when cancel is shown beside it, 100 when it stands
// alone; icon kinds 2 and 3 pick the error and correct images, and any other kind, 4 included,
// keeps the hint image.
void TestDialogs::tipButtonsAndIcon_data()
{
    QTest::addColumn<int>("btnMode");
    QTest::addColumn<int>("iconType");
    QTest::addColumn<bool>("cancelShown");
    QTest::addColumn<int>("okX");
    QTest::addColumn<QString>("icon");

    QTest::newRow("both buttons, kind 0") << 0 << 0 << true << 20 << ":/Image/TipWnd/icon_hint.png";
    QTest::newRow("confirm only, kind 1") << 1 << 1 << false << 100 << ":/Image/TipWnd/icon_hint.png";
    QTest::newRow("kind 2 error") << 0 << 2 << true << 20 << ":/Image/TipWnd/icon_error.png";
    QTest::newRow("kind 3 correct") << 1 << 3 << false << 100 << ":/Image/TipWnd/icon_correct.png";
    QTest::newRow("unknown kind keeps hint") << 0 << 4 << true << 20 << ":/Image/TipWnd/icon_hint.png";
}

void TestDialogs::tipButtonsAndIcon()
{
    QFETCH(int, btnMode);
    QFETCH(int, iconType);
    QFETCH(bool, cancelShown);
    QFETCH(int, okX);
    QFETCH(QString, icon);

    QWidget parent;
    parent.show();
    // The message contains bold markup; the test only looks at buttons and the icon, not at how
    // the text renders.
    auto *dialog = new CModalTipWnd(QStringLiteral("<b>企业</b>"), iconType, btnMode, QString(), &parent,
                                    QString(), QString());
    dialog->show();
    auto *ok = dialog->findChild<QPushButton *>(QStringLiteral("okbtn"));
    auto *cancel = dialog->findChild<QPushButton *>(QStringLiteral("cancelbtn"));
    auto *pic = dialog->findChild<QLabel *>(QStringLiteral("piclabel"));
    QVERIFY(ok && cancel && pic);
    QVERIFY(ok->isVisible());
    QCOMPARE(cancel->isVisible(), cancelShown);
    QCOMPARE(ok->x(), okX);
    // The icon is set through the label's style sheet, so the resource path must appear in it; the
    // next check confirms that path is a registered resource.
    QVERIFY2(pic->styleSheet().contains(icon), qPrintable(pic->styleSheet()));
    QVERIFY2(QFile::exists(icon), "the dialog's images are registered");
    // The dialog was opened with show() and never closed, so nothing deletes it on close; it is
    // deleted here before its parent.
    delete dialog;
}

void TestDialogs::objectNames_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("objName");
    QTest::addColumn<QString>("dialogName");
    QTest::addColumn<QString>("frameName");

    // A named dialog is called objName plus "Frm" while its inner frame takes objName itself;
    // unnamed ones fall back to "ModalTipWnd" or "ModalMsgWnd" with a frame called "widget".
    QTest::newRow("tip named") << "tip" << "logoutWnd" << "logoutWndFrm" << "logoutWnd";
    QTest::newRow("tip unnamed") << "tip" << "" << "ModalTipWnd" << "widget";
    QTest::newRow("msg named") << "msg" << "TerminalBindWnd" << "TerminalBindWndFrm" << "TerminalBindWnd";
    QTest::newRow("msg unnamed") << "msg" << "" << "ModalMsgWnd" << "widget";
}

void TestDialogs::objectNames()
{
    QFETCH(QString, kind);
    QFETCH(QString, objName);
    QFETCH(QString, dialogName);
    QFETCH(QString, frameName);

    QWidget parent;
    // The scoped pointer is declared after parent, so the dialog is destroyed first and detaches
    // itself from parent's children.
    QScopedPointer<QDialog> dialog(makeDialog(kind, 0, objName, &parent));
    QCOMPARE(dialog->objectName(), dialogName);
    auto *ok = dialog->findChild<QPushButton *>(QStringLiteral("okbtn"));
    QVERIFY(ok);
    // The usage statistics name a press by dialog, frame and button.
    QCOMPARE(ok->parentWidget()->objectName(), frameName);
    // The confirm button sits exactly two levels down: in the frame, which is a direct child of
    // the dialog.
    QCOMPARE(ok->parentWidget()->parentWidget(), dialog.data());
    QVERIFY(dialog->windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(dialog->testAttribute(Qt::WA_TranslucentBackground));
}

void TestDialogs::buttonTexts()
{
    QWidget parent;
    // The last two arguments set the confirm and cancel texts; with empty strings, as in the
    // second dialog, the defaults appear.
    QScopedPointer<QDialog> custom(new CModalTipWnd(QStringLiteral("安装"), 1, 0, QStringLiteral("changCorpWnd"),
                                                    &parent, QStringLiteral("立即安装"), QStringLiteral("稍后安装")));
    QCOMPARE(custom->findChild<QPushButton *>(QStringLiteral("okbtn"))->text(), QStringLiteral("立即安装"));
    QCOMPARE(custom->findChild<QPushButton *>(QStringLiteral("cancelbtn"))->text(), QStringLiteral("稍后安装"));

    QScopedPointer<QDialog> defaults(makeDialog(QStringLiteral("tip"), 0, QString(), &parent));
    QCOMPARE(defaults->findChild<QPushButton *>(QStringLiteral("okbtn"))->text(), QStringLiteral("确定"));
    QCOMPARE(defaults->findChild<QPushButton *>(QStringLiteral("cancelbtn"))->text(), QStringLiteral("取消"));

    // For the message dialog the last argument is the confirm text; the title label keeps its
    // fixed text and msgtext shows the message.
    QScopedPointer<QDialog> msg(new CModalMsgWnd(QStringLiteral("验证"), QString(), &parent, QStringLiteral("马上验证")));
    QCOMPARE(msg->findChild<QPushButton *>(QStringLiteral("okbtn"))->text(), QStringLiteral("马上验证"));
    QCOMPARE(msg->findChild<QLabel *>(QStringLiteral("label"))->text(), QStringLiteral("登录提示"));
    QCOMPARE(msg->findChild<QLabel *>(QStringLiteral("msgtext"))->text(), QStringLiteral("验证"));
}

void TestDialogs::toastClosesItselfUnshown()
{
    QWidget page;
    // With the last argument true and 200 ms, the toast deletes itself even though ShowTip is
    // never called; the QPointer turning null shows that within ten seconds.
    QPointer<CTipMsg> toast = new CTipMsg(QStringLiteral("对讲开启失败"), 2, &page, 200, true);
    QVERIFY(!toast->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(toast.isNull(), 10000);
}

void TestDialogs::toastShowTipRestartsTime()
{
    QWidget page;
    page.resize(400, 300);
    page.show();
    // 1500 ms display time and false, so the toast only hides when its time runs out.
    auto *toast = new CTipMsg(QStringLiteral("first"), 0, &page, 1500, false);
    toast->ShowTip();
    QVERIFY(toast->isVisible());

    // Timers fire in order of their due time, so the check at 2000 ms always
    // comes after the first expiry (1500) and before the restarted one (2500).
    bool visibleAfterFirstExpiry = false;
    QTimer::singleShot(1000, toast, [toast] {
        toast->SetText(QStringLiteral("second"));
        toast->ShowTip();
    });
    QTimer::singleShot(2000, toast, [&] { visibleAfterFirstExpiry = toast->isVisible(); });
    // Waits for the restarted expiry, due about 2500 ms after the start.
    QTRY_VERIFY_WITH_TIMEOUT(!toast->isVisible(), 15000);
    QVERIFY2(visibleAfterFirstExpiry, "a second ShowTip keeps the toast up for its full time");
    // The label must hold the text set by the second call, not the first.
    QCOMPARE(toast->findChild<QLabel *>(QStringLiteral("msgtext"))->text(), QStringLiteral("second"));
}

void TestDialogs::toastWithoutDeleteCanBeShownAgain()
{
    QWidget page;
    page.show();
    // Icon kind 3, 150 ms, and false as the last argument: hiding must not delete the toast.
    QPointer<CTipMsg> toast = new CTipMsg(QStringLiteral("tip"), 3, &page, 150, false);
    toast->ShowTip();
    QTRY_VERIFY_WITH_TIMEOUT(!toast->isVisible(), 10000);
    // Flushing posted deletions makes sure a deleteLater issued on hiding would already have run
    // before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!toast.isNull());

    // A second ShowTip on the same object must show it again and hide it again after its time.
    toast->ShowTip();
    QVERIFY(toast->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!toast->isVisible(), 10000);
    QVERIFY(!toast.isNull());
    QVERIFY(QFile::exists(QStringLiteral(":/Image/TipWnd/icon_correct.png")));
}

void TestDialogs::shadowZeroPaintsExactlyTheWidget()
{
    QWidget host;
    host.setStyleSheet(QStringLiteral("background:#ffffff;"));
    host.resize(160, 100);
    auto *label = new QLabel(QStringLiteral("大写锁定已打开"), &host);
    label->setStyleSheet(QStringLiteral("background-color:rgba(48, 80, 192, 120);color:#ffffff;border:1px solid #CFD4E5;"));
    label->setGeometry(40, 30, 80, 40);
    host.show();
    // Baseline image of the host and label before any effect is set.
    const QImage plain = grabImage(&host);

    // With blur 0 and distance 0 the effect must draw the label pixel for pixel as without it.
    auto *shadow = new CShadow(label);
    shadow->setBlurRadius(0);
    shadow->setDistance(0);
    label->setGraphicsEffect(shadow);
    QCOMPARE(grabImage(&host), plain);

    // The same widget with a real shadow paints around itself.
    shadow->setBlurRadius(18);
    shadow->setDistance(1);
    shadow->setColor(QColor(27, 27, 31, 200));
    const QImage shadowed = grabImage(&host);
    QVERIFY(shadowed != plain);
    // Pixel (36, 50) is 4 px left of the label's edge at x 40 and within its height 30 to 70:
    // outside the label, inside the 18 px blur.
    QVERIFY(shadowed.pixel(36, 50) != plain.pixel(36, 50));
}

// The rect grows on every side by blur plus distance: defaults 10 + 4 = 14, caps-lock hint 18 + 1
// = 19; a total of 0 + -3 = -3 leaves the rect as it is instead of shrinking it.
void TestDialogs::shadowBoundingRect_data()
{
    QTest::addColumn<double>("blur");
    QTest::addColumn<double>("distance");
    QTest::addColumn<QRectF>("expected");

    const QRectF r(10, 20, 100, 50);
    QTest::newRow("defaults") << 10.0 << 4.0 << r.adjusted(-14, -14, 14, 14);
    QTest::newRow("caps-lock hint") << 18.0 << 1.0 << r.adjusted(-19, -19, 19, 19);
    QTest::newRow("zero") << 0.0 << 0.0 << r;
    QTest::newRow("negative total keeps the widget") << 0.0 << -3.0 << r;
}

void TestDialogs::shadowBoundingRect()
{
    QFETCH(double, blur);
    QFETCH(double, distance);
    QFETCH(QRectF, expected);

    CShadow shadow;
    // Each row first confirms the defaults: blur 10, distance 4 and black at alpha 80.
    QCOMPARE(shadow.blurRadius(), 10.0);
    QCOMPARE(shadow.distance(), 4.0);
    QCOMPARE(shadow.color(), QColor(0, 0, 0, 80));
    shadow.setBlurRadius(blur);
    shadow.setDistance(distance);
    QCOMPARE(shadow.boundingRectFor(QRectF(10, 20, 100, 50)), expected);
}

void TestDialogs::shadowColourKeepsRepaintArea()
{
    QWidget host;
    auto *label = new QLabel(QStringLiteral("x"), &host);
    label->setGeometry(0, 0, 50, 20);
    auto *shadow = new CShadow(label);
    label->setGraphicsEffect(shadow);
    const QRectF before = shadow->boundingRect();
    shadow->setColor(QColor(27, 27, 31, 36));
    // A colour change leaves the painted area as it was.
    QCOMPARE(shadow->boundingRect(), before);
    shadow->setBlurRadius(30);
    // Blur 30 with the default distance 4 gives a margin of 34 instead of 14, so 20 more on each
    // side.
    QCOMPARE(shadow->boundingRect(), before.adjusted(-20, -20, 20, 20));
}

void TestDialogs::backdropOutline()
{
    QWidget owner;
    CBgShadowWnd backdrop(&owner);
    // Default size 1386 x 788; the flags and focus policy keep the backdrop from taking input or
    // focus.
    QCOMPARE(backdrop.size(), QSize(1386, 788));
    QVERIFY(backdrop.windowFlags().testFlag(Qt::WindowTransparentForInput));
    QVERIFY(backdrop.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    QCOMPARE(backdrop.focusPolicy(), Qt::NoFocus);

    backdrop.resize(200, 120);
    QImage image(backdrop.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Rendering into a transparent image shows only what the backdrop itself paints; unpainted
    // pixels keep alpha 0.
    backdrop.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const int y = 60;
    // Takes the larger alpha of x and x - 1, so an outline line landing on either of two
    // neighbouring pixels still counts.
    auto alphaNear = [&](int x) { return qMax(qAlpha(image.pixel(x, y)), qAlpha(image.pixel(x - 1, y))); };
    // Outlines grow fainter towards the window edge; inside and outside stay clear.
    QVERIFY(alphaNear(10) > alphaNear(6));
    QVERIFY(alphaNear(6) > alphaNear(2));
    QCOMPARE(qAlpha(image.pixel(100, y)), 0);
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
}

// The questions the program asks fit the form's two lines: the form keeps
// its size and places.
void TestDialogs::tipKeepsItsFormForTextsThatFit_data()
{
    QTest::addColumn<QString>("text");
    // Each text fits the form's fixed layout of 340 x 220, with the message at (58, 54) sized 242
    // x 40 and the confirm button at y 140.
    QTest::newRow("one line") << QStringLiteral("确定关闭程序吗？");
    QTest::newRow("two lines, install") << QStringLiteral("安装过程将关闭主程序,请确保做好数据保存");
    QTest::newRow("two lines, enterprise switch") << QStringLiteral("切换企业将关闭所有已打开的应用,请确保做好数据保存");
}

void TestDialogs::tipKeepsItsFormForTextsThatFit()
{
    QFETCH(QString, text);
    // Unparented, so the unique_ptr alone owns the dialog.
    std::unique_ptr<CModalTipWnd> pTip(
        new CModalTipWnd(text, 1, 0, QStringLiteral("changCorpWnd"), nullptr, QString(), QString()));
    pTip->show();
    QVERIFY(QTest::qWaitForWindowExposed(pTip.get()));
    QCOMPARE(pTip->size(), QSize(340, 220));
    QCOMPARE(pTip->findChild<QLabel *>(QStringLiteral("msgtext"))->geometry(), QRect(58, 54, 242, 40));
    QCOMPARE(pTip->findChild<QPushButton *>(QStringLiteral("okbtn"))->y(), 140);
}

// The box that names another holder of the instance lock: the holder's name
// is shown as the text it is, and the whole message is readable, whatever
// the name, inside the dialog's frame and above its line and button.
void TestDialogs::lockBoxShowsTheWholeMessage_data()
{
    // Long names are cut to their first 24 and last 23 UTF-16 units around an ellipsis: 255 "a"
    // characters, or "name with words " 16 times trimmed to 255, each show 48 characters.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("otherUser");
    QTest::addColumn<QString>("shownName"); // the name as the message gives it
    const QString forged = QStringLiteral("<font color=red size=7>FORGED BOX");
    const QString longRun(255, QLatin1Char('a'));
    const QString longWords = QStringLiteral("name with words ").repeated(16).trimmed();
    QTest::newRow("an ordinary name, another user") << QStringLiteral("Velorn.exe") << true << QStringLiteral("Velorn.exe");
    QTest::newRow("an ordinary name, this user") << QStringLiteral("python3") << false << QStringLiteral("python3");
    QTest::newRow("markup for a name") << forged << true << forged;
    QTest::newRow("a picture for a name") << QStringLiteral("<img src=\"/usr/share/pixmaps/debian-logo.png\">") << true
                                           << QStringLiteral("<img src=\"/usr/share/pixmaps/debian-logo.png\">");
    QTest::newRow("a long name without a break")
        << longRun << true << longRun.left(24) + QChar(0x2026) + longRun.right(23);
    QTest::newRow("a long name of words")
        << longWords << true << longWords.left(24) + QChar(0x2026) + longWords.right(23);
    // Characters beyond the basic plane are two halves each: the cut keeps
    // them whole (an odd start puts a pair across each cut point).
    const QString faces = QStringLiteral("x") + QString::fromUcs4(U"\U0001F600").repeated(40);
    QTest::newRow("a long name of characters written as two halves")
        << faces << true << faces.left(23) + QChar(0x2026) + faces.right(22);
}

void TestDialogs::lockBoxShowsTheWholeMessage()
{
    QFETCH(QString, name);
    QFETCH(bool, otherUser);
    QFETCH(QString, shownName);
    // Builds the box with process number 4242; the unique_ptr takes ownership so it is deleted
    // when the test ends.
    QPointer<CModalTipWnd> pBox = makeInstanceLockBox(name, 4242, otherUser);
    std::unique_ptr<CModalTipWnd> owner(pBox.data());
    pBox->show();
    QVERIFY(QTest::qWaitForWindowExposed(pBox));
    auto *pText = pBox->findChild<QLabel *>(QStringLiteral("msgtext"));
    auto *pLine = pBox->findChild<QLabel *>(QStringLiteral("label"));
    auto *pOk = pBox->findChild<QPushButton *>(QStringLiteral("okbtn"));
    auto *pFrame = pBox->findChild<QWidget *>(QStringLiteral("instanceLockWnd"));
    QVERIFY(pText && pLine && pOk && pFrame);

    // The other-user wording is chosen only when otherUser is true; both embed the name as the
    // message gives it.
    const QString strWanted =
        (otherUser ? QStringLiteral("另一个用户的程序（%1，进程号 4242）占用了客户端的实例锁，客户端无法启动。")
                   : QStringLiteral("另一个程序（%1，进程号 4242）占用了客户端的实例锁，客户端无法启动。"))
            .arg(shownName);
    QCOMPARE(shownText(pText), strWanted);
    // Every line fits the label's width, and every line its height.
    QVERIFY2(pText->minimumSizeHint().width() <= pText->width(),
             qPrintable(QStringLiteral("a line of %1 px in a label of %2").arg(pText->minimumSizeHint().width()).arg(pText->width())));
    QVERIFY2(pText->heightForWidth(pText->width()) <= pText->height(),
             qPrintable(QStringLiteral("%1 px of text in a label of %2").arg(pText->heightForWidth(pText->width())).arg(pText->height())));
    // The form's places: the text in the frame, above the line and the button.
    QCOMPARE(pText->geometry().topLeft(), QPoint(58, 54));
    QCOMPARE(pText->width(), 242);
    QVERIFY(pText->geometry().bottom() < pLine->y());
    // The gap from the line to the confirm button stays 26 px, as in the standard form with the
    // line at 114 and the button at 140.
    QCOMPARE(pOk->y() - pLine->y(), 140 - 114);
    QVERIFY(pOk->geometry().bottom() < pFrame->height());
    QCOMPARE(pBox->width(), 340);
    // However long the name, the box stays at most half as tall as the primary screen's available
    // area.
    QVERIFY(pBox->height() <= QGuiApplication::primaryScreen()->availableGeometry().height() / 2);
    // Nothing of the name is taken for markup: no red text, no picture.
    QCOMPARE(redPixels(grabImage(pBox)), 0);
}

// Labels that show what the server, another program or a file system names
// show it as the text it is: markup and pictures in such a text are not
// rendered.
void TestDialogs::outsideTextIsShownAsText_data()
{
    // Each row gives the object name of the label to check, a maker that builds the widget around
    // the forged text, and an optional action.
    QTest::addColumn<QString>("label");
    QTest::addColumn<MakeWidget>("make");
    QTest::addColumn<ActOn>("act");
    using Make = MakeWidget;
    QTest::newRow("application tile, name") << QStringLiteral("appName") << Make([](const QString &strText) {
        auto *pTile = new CAppItemWnd;
        AppInfo info;
        info.appId = 3001;
        info.appName = strText;
        pTile->SetAppInfo(info);
        return pTile;
    }) << ActOn();
    QTest::newRow("application tile, brief") << QStringLiteral("appInfo") << Make([](const QString &strText) {
        auto *pTile = new CAppItemWnd;
        AppInfo info;
        info.appId = 3001;
        info.appName = QStringLiteral("应用");
        info.appBrief = strText;
        pTile->SetAppInfo(info);
        return pTile;
    }) << ActOn();
    // One row per alarm label: the forged text goes only into the field that label shows, the
    // other field gets an ordinary value.
    for (const char *pszLabel : {"devNameLab", "AlarmTypeLab"}) {
        QTest::newRow(qPrintable(QStringLiteral("alarm pop-up, %1").arg(QLatin1String(pszLabel))))
            << QString::fromLatin1(pszLabel) << Make([pszLabel](const QString &strText) {
                   auto *pWnd = new CPushedMsgWnd;
                   AlarmInfo alarm;
                   alarm.id = 1;
                   alarm.alarmTime = QStringLiteral("2024-01-01 10:00:00");
                   alarm.deviceName = QLatin1String(pszLabel) == QLatin1String("devNameLab") ? strText : QStringLiteral("门口");
                   alarm.alarmType = QLatin1String(pszLabel) == QLatin1String("AlarmTypeLab") ? strText : QStringLiteral("移动侦测");
                   pWnd->SetMsgInfo(alarm);
                   return pWnd;
               }) << ActOn();
    }
    QTest::newRow("toast") << QStringLiteral("msgtext") << Make([](const QString &strText) {
        // A display time of 60 s keeps the toast up while the test checks it.
        return new CTipMsg(QStringLiteral("%1打开失败，稍后重试").arg(strText), 0, nullptr, 60000, false);
    }) << ActOn();
    QTest::newRow("forced-exit notice") << QStringLiteral("msgtext") << Make([](const QString &strText) {
        return new ForceExit(nullptr, 1, strText);
    }) << ActOn();
    QTest::newRow("before-install question") << QStringLiteral("ttitleLbl") << Make([](const QString &strText) {
        return new BefInsTipWnd(3001, 0, strText, QStringLiteral("1.0.1"), QStringLiteral("应用"));
    }) << ActOn();
    // The cloud's answer to a new password: its message under the confirmation.
    QTest::newRow("password retrieval, the cloud's refusal") << QStringLiteral("confirmPwdLab") << Make([](const QString &) {
        auto *pWnd = new CRetrPwdWnd;
        pWnd->setAttribute(Qt::WA_DeleteOnClose, false);
        pWnd->findChild<QTabWidget *>(QStringLiteral("tabWidget"))->setCurrentIndex(2);
        return pWnd;
    }) << ActOn([](QWidget *pWnd) {
        // Both password fields get the same valid value, so the submit button must be enabled.
        QTest::keyClicks(pWnd->findChild<QLineEdit *>(QStringLiteral("newPasswdEdit")), QStringLiteral("Abcdef12#"));
        QTest::keyClicks(pWnd->findChild<QLineEdit *>(QStringLiteral("confirmPasswdEdit")), QStringLiteral("Abcdef12#"));
        auto *pSubmit = pWnd->findChild<QPushButton *>(QStringLiteral("submitBtn"));
        QVERIFY(pSubmit->isEnabled());
        pSubmit->click();
        // The forged text comes from the "forged" property the test sets before running this
        // action.
        const QString strForged = pWnd->property("forged").toString();
        const QJsonObject reply{{"code", "-1"}, {"msg", strForged}};
        // The reply goes out through the client singleton's signal with code "-1", as a refusal
        // whose message is the forged text.
        emit CHttpClient::GetInstance()->sigResetPaswdSubmitResult(QJsonDocument(reply).toJson(QJsonDocument::Compact));
    });
    // Other people name their enterprises: a long name's tool tip in the list.
    QTest::newRow("enterprise list, long name's tool tip") << QStringLiteral("qtooltip_label") << Make([](const QString &strText) {
        // The list pops up over the main window, as the program shows it.
        auto *pMain = new QWidget;
        pMain->setGeometry(20, 20, 500, 400);
        auto *pWnd = new CCorpWnd(QStringLiteral("星河安防科技有限公司"), pMain);
        QJsonArray corps;
        // The second entry's name is the forged text twice, long enough to need a tool tip in the
        // list.
        for (const auto &entry : {qMakePair(101, QStringLiteral("星河安防科技有限公司")), qMakePair(102, strText + strText)})
            corps.append(QJsonObject{{"companyId", entry.first}, {"isDefaultEnv", 0}, {"corpId", QStringLiteral("corp-%1").arg(entry.first)},
                                     {"businessEntity", entry.second}, {"phone", ""}, {"auditStatus", 1}, {"userType", 1},
                                     {"logoUrl", ""}});
        // The list is filled through the same slot a server reply reaches, as a JSON document with
        // code "200".
        pWnd->GetCorpListSlot(QJsonDocument(QJsonObject{{"code", "200"}, {"msg", "ok"}, {"data", corps}}).toJson());
        pWnd->move(40, 60);
        return pMain;
    }) << ActOn([](QWidget *pMain) {
        auto *pWnd = pMain->findChild<CCorpWnd *>();
        pWnd->show();
        QVERIFY(QTest::qWaitForWindowExposed(pWnd));
        QListWidget *pList = pWnd->listWidget();
        // Points at the centre of item 1, the entry carrying the forged name.
        const QPoint pt = pList->visualItemRect(pList->item(1)).center();
        QCursor::setPos(pList->viewport()->mapToGlobal(pt));
        QHoverEvent hover(QEvent::HoverMove, pt, pt);
        QApplication::sendEvent(pList->viewport(), &hover);
    });
    // Any site sets its page's title: a web tab's tool tip.
    QTest::newRow("web tab, long title's tool tip") << QStringLiteral("qtooltip_label") << Make([](const QString &strText) {
        auto *pTabs = new QTabWidget;
        pTabs->setGeometry(40, 40, 600, 200);
        pTabs->addTab(new QWidget, QStringLiteral("工作台"));
        // The second tab starts untitled; its index and the doubled forged title are kept as
        // properties for the action.
        const int nIndex = pTabs->addTab(new QWidget, QString());
        pTabs->setProperty("titled", nIndex);
        pTabs->setProperty("title", strText + strText);
        return pTabs;
    }) << ActOn([](QWidget *pWnd) {
        QTabBar *pBar = static_cast<QTabWidget *>(pWnd)->tabBar();
        const int nIndex = pWnd->property("titled").toInt();
        // The action sets the title through SetElidedTabText, then asks the tab bar for the tool
        // tip at that tab's centre.
        SetElidedTabText(pBar, nIndex, pWnd->property("title").toString());
        askToolTip(pBar, pBar->tabRect(nIndex).center());
    });
}

void TestDialogs::outsideTextIsShownAsText()
{
    QFETCH(QString, label);
    QFETCH(MakeWidget, make);
    QFETCH(ActOn, act);
    // A real red picture on disk means an <img> that was rendered would paint red, just as the red
    // font would, and redPixels would count it.
    QTemporaryDir dir;
    QImage red(40, 40, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QString strPicture = dir.filePath(QStringLiteral("red.png"));
    QVERIFY(red.save(strPicture));
    const QString strText = QStringLiteral("<font color=red size=7>FORGED</font><img src=\"%1\">").arg(strPicture);

    std::unique_ptr<QWidget> pWidget(make(strText));
    // Set after the maker and before the action, so an action can read the text back.
    pWidget->setProperty("forged", strText);
    pWidget->show();
    QVERIFY(QTest::qWaitForWindowExposed(pWidget.get()));
    if (act)
        act(pWidget.get());
    QWidget *pShown = pWidget.get();
    auto *pLabel = pWidget->findChild<QLabel *>(label);
    // The label is not inside the widget when it belongs to a tool tip; the test then polls for a
    // visible top-level label of that name.
    if (!pLabel) {
        // A tool tip is a window of its own.
        QTRY_VERIFY((pLabel = shownTopLevelLabel(label)));
        pShown = pLabel;
    }
    // The literal tag characters must still be visible, proving the text was shown as plain text.
    QVERIFY2(shownText(pLabel).contains(QStringLiteral("<font color=")), qPrintable(shownText(pLabel)));
    QCOMPARE(redPixels(grabImage(pShown)), 0);
    // Hides any tool tip so it cannot carry over into the next row.
    QToolTip::hideText();
}

// QTEST_MAIN creates the application object and runs every private slot; the moc include supplies
// the Q_OBJECT code for a class declared in this .cpp.
QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
