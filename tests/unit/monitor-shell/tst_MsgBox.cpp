// Monitor's message box: its buttons and icons, what exec() returns (Escape
// ends it as its buttons do), and how it follows the main window it belongs
// to.
#include "CMsgBox.h"
#include "CQvLoginPage.h"
#include "CTipMsg.h"
#include "LoginRes.h"
#include "MainClient.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QWindow>
#include <QtTest>

// Each slot builds its own owner and box, so nothing carries over between tests; the toast and the
// portal page take a plain QWidget as owner, the message box takes a MainClient.
class TestMsgBox : public QObject
{
    Q_OBJECT

private slots:
    void buttonsAndIcons_data();
    void buttonsAndIcons();
    void execResult_data();
    void execResult();
    void centredOverOwner_data();
    void centredOverOwner();
    void leavingTheTabTakesTheBoxOffScreen();
    void tipClosesItself_data();
    void tipClosesItself();
    void portalPage();
    void portalAddressIsShownAsText();
};

void TestMsgBox::buttonsAndIcons_data()
{
    QTest::addColumn<int>("btnMode");
    QTest::addColumn<int>("iconKind");
    QTest::addColumn<int>("okX");
    QTest::addColumn<bool>("cancelShown");
    QTest::addColumn<QString>("icon");

    // The OK button sits at x 100 when it is alone and at x 20 when Cancel shows beside it; across
    // the rows only mode 1 hides Cancel, and only icon kind 2 swaps the hint picture for the error
    // one.
    QTest::newRow("OK alone, hint") << 1 << 1 << 100 << false << "icon_hint.png";
    QTest::newRow("two buttons, kind 0 is the hint") << 0 << 0 << 20 << true << "icon_hint.png";
    QTest::newRow("error icon") << 1 << 2 << 100 << false << "icon_error.png";
    QTest::newRow("mode 2 shows both, kind 3 keeps the hint") << 2 << 3 << 20 << true << "icon_hint.png";
    QTest::newRow("negative kind keeps the hint") << -1 << -5 << 20 << true << "icon_hint.png";
}

void TestMsgBox::buttonsAndIcons()
{
    QFETCH(int, btnMode);
    QFETCH(int, iconKind);
    QFETCH(int, okX);
    QFETCH(bool, cancelShown);
    QFETCH(QString, icon);

    MainClient owner;
    CMsgBox box(&owner, btnMode, iconKind, QString::fromUtf8("确定关闭程序吗？"), false);
    QCOMPARE(box.findChild<QPushButton *>("okbtn")->x(), okX);
    QCOMPARE(!box.findChild<QPushButton *>("cancelbtn")->isHidden(), cancelShown);
    QVERIFY(box.findChild<QLabel *>("piclabel")->styleSheet().contains(icon));
    QCOMPARE(box.findChild<QLabel *>("msgtext")->text(), QString::fromUtf8("确定关闭程序吗？"));
    // The box keeps a fixed 328 by 220 size, which the positions expected in centredOverOwner are
    // worked out from.
    QCOMPARE(box.size(), QSize(328, 220));
    // Window modality blocks input to the owner's window only, not to other top-level windows.
    QCOMPARE(box.windowModality(), Qt::WindowModal);
}

void TestMsgBox::execResult_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("result");
    // Only OK answers 1; Cancel, the close button and Escape all give 0.
    QTest::newRow("OK") << "okbtn" << 1;
    QTest::newRow("Cancel") << "cancelbtn" << 0;
    QTest::newRow("close") << "closebtn" << 0;
    QTest::newRow("Escape") << "Escape" << 0;
}

void TestMsgBox::execResult()
{
    QFETCH(QString, button);
    QFETCH(int, result);

    MainClient owner;
    owner.show();
    // Held through QPointer because the box deletes itself, so a plain pointer would dangle once
    // exec returns.
    QPointer<CMsgBox> pBox = new CMsgBox(&owner, 0, 1, "?", false);
    bool bClicked = false;
    // The zero-delay timer fires inside exec's own event loop, so the click lands while exec
    // waits; QTRY_VERIFY spins that loop until the box is shown.
    QTimer::singleShot(0, [&]() {
        QTRY_VERIFY(pBox && pBox->isVisible());
        if (button == QLatin1String("Escape"))
            QTest::keyClick(pBox.data(), Qt::Key_Escape);
        else
            pBox->findChild<QPushButton *>(button)->click();
        bClicked = true;
    });
    QCOMPARE(pBox->exec(), result);
    // Proves that exec returned because of the lambda's click and not before the lambda ran.
    QVERIFY(bClicked);
    // The box schedules its own deletion whatever the answer.
    QTRY_VERIFY(pBox.isNull());
}

void TestMsgBox::centredOverOwner_data()
{
    QTest::addColumn<QRect>("ownerGeometry");
    QTest::addColumn<QPoint>("expected");
    // Each expected position is the owner's top-left plus half the size difference with the 328 by
    // 220 box: (1366 − 328) / 2 = 519 and (768 − 220) / 2 = 274.
    QTest::newRow("large owner") << QRect(100, 50, 1366, 768) << QPoint(100 + 519, 50 + 274);
    // (1001 − 328) / 2 = 673 / 2 = 336 and (501 − 220) / 2 = 281 / 2 = 140, the half pixel
    // dropped.
    QTest::newRow("odd sizes truncate") << QRect(0, 0, 1001, 501) << QPoint(336, 140);
    // Halves of negative differences truncate toward zero.
    QTest::newRow("owner smaller than the box") << QRect(400, 300, 201, 101) << QPoint(400 - 63, 300 - 59);
}

void TestMsgBox::centredOverOwner()
{
    QFETCH(QRect, ownerGeometry);
    QFETCH(QPoint, expected);

    MainClient owner;
    owner.setGeometry(ownerGeometry);
    // Pinning the owner to the row's size keeps the difference with the box, and so the expected
    // offset, exactly as the row gives it.
    owner.setFixedSize(ownerGeometry.size());
    owner.move(ownerGeometry.topLeft());
    CMsgBox box(&owner, 0, 1, "?", false);
    // g is the gap between where the owner's client area lands on the screen and where it was
    // placed, such as a window frame; adding it keeps the expectation independent of decoration.
    const QPoint g = owner.mapToGlobal(QPoint(0, 0)) - ownerGeometry.topLeft();
    QCOMPARE(box.pos(), expected + g);

    // Velorn moves its window: the box follows the owner.
    owner.move(ownerGeometry.topLeft() + QPoint(30, 20));
    // After the signal the box must stand at the same offset from the owner's new origin as before
    // the move.
    emit owner.sigVelornMove();
    QCOMPARE(box.pos(), owner.mapToGlobal(QPoint(0, 0)) + (expected - ownerGeometry.topLeft()));
}

// While Velorn shows another tab the box is off the screen (no window
// opacity: without a compositor it would stay in front of the other tab), and
// the question is still open: when Monitor's tab returns, the box does, and
// its answer reaches the caller. A tab-shown notice before any tab-left one
// changes nothing.
void TestMsgBox::leavingTheTabTakesTheBoxOffScreen()
{
    MainClient owner;
    owner.show();
    QPointer<CMsgBox> pBox = new CMsgBox(&owner, 0, 1, "?", false);
    bool bChecked = false;
    QTimer::singleShot(0, [&]() {
        QTRY_VERIFY(pBox && pBox->isVisible());
        // A notice with 1 before any notice with 0 leaves the box shown at its full size.
        emit owner.sigChgTab(1);
        QVERIFY(pBox->isVisible());
        QCOMPARE(pBox->size(), QSize(328, 220));

        // A notice with 0 hides the box and its native window as well, while exec keeps running.
        emit owner.sigChgTab(0);
        QVERIFY(!pBox->isVisible());
        QVERIFY(!pBox->windowHandle() || !pBox->windowHandle()->isVisible());
        // A repeated 0 followed by a wait neither deletes the box nor shows it again.
        emit owner.sigChgTab(0);
        QTest::qWait(100);
        QVERIFY(pBox);
        QVERIFY(!pBox->isVisible());

        emit owner.sigChgTab(1);
        QVERIFY(pBox->isVisible());
        QCOMPARE(pBox->size(), QSize(328, 220));
        // On return the box is again the active modal widget, so keyboard input reaches it.
        QCOMPARE(QApplication::activeModalWidget(), pBox.data());
        bChecked = true;
        // Clicking OK inside exec's loop is what lets exec return 1 below.
        pBox->findChild<QPushButton *>("okbtn")->click();
    });
    QCOMPARE(pBox->exec(), 1);
    QVERIFY(bChecked);
    QTRY_VERIFY(pBox.isNull());
}

void TestMsgBox::tipClosesItself_data()
{
    QTest::addColumn<int>("iconKind");
    QTest::addColumn<QString>("icon"); // empty: none
    // Kinds 0, 1 and 2 pick the correct, error and hint pictures; any other kind shows none.
    QTest::newRow("correct") << 0 << "icon_correct.png";
    QTest::newRow("error") << 1 << "icon_error.png";
    QTest::newRow("hint") << 2 << "icon_hint.png";
    QTest::newRow("other kinds show none") << 5 << "";
}

// Monitor's toast shows its icon and text and is gone two seconds later.
void TestMsgBox::tipClosesItself()
{
    QFETCH(int, iconKind);
    QFETCH(QString, icon);
    QWidget owner;
    QPointer<CTipMsg> pTip = new CTipMsg(&owner, iconKind, QStringLiteral("抓图失败"));
    pTip->show();
    QLabel *pIcon = pTip->findChild<QLabel *>(QStringLiteral("label"));
    // With an icon the sheet must name it; for the row without one, contains("") is always true,
    // so the expression is false only for an empty sheet, which is what that row expects.
    QCOMPARE(pIcon->styleSheet().contains(icon) && !pIcon->styleSheet().isEmpty(), !icon.isEmpty());
    if (!icon.isEmpty())
        QVERIFY(!QPixmap(QStringLiteral(":/skin/msgbox/") + icon).isNull());
    QCOMPARE(pTip->findChild<QLabel *>(QStringLiteral("msg"))->text(), QStringLiteral("抓图失败"));
    // Still up after 1.5 seconds; the timeout below then allows until 4.5 seconds after showing,
    // and a null QPointer shows the tip was deleted, not only hidden.
    QTest::qWait(1500);
    QVERIFY(pTip && pTip->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!pTip, 3000);
}

// The page about a missing enterprise account: its portal is the session's
// service, "去优化" stays hidden and "我知道了" closes it.
void TestMsgBox::portalPage()
{
    // The page reads the global address while it is built, so it is set just before construction
    // and cleared right after, keeping it from leaking into other tests.
    g_strServerUrl = "https://cloud.example:8443";
    QWidget owner;
    QPointer<CQvLoginPage> pPage = new CQvLoginPage(&owner);
    g_strServerUrl.clear();
    pPage->show();
    // The portal address is the server address with "/login" appended.
    QCOMPARE(pPage->portalUrl(), QStringLiteral("https://cloud.example:8443/login"));
    QVERIFY(pPage->findChild<QPushButton *>(QStringLiteral("goOpBtn"))->isHidden());
    // The button shows only the host, without scheme or port.
    QCOMPARE(pPage->findChild<QPushButton *>(QStringLiteral("urlBtn"))->text(), QStringLiteral("cloud.example"));
    pPage->findChild<QPushButton *>(QStringLiteral("canclBtn"))->click();
    // Cancel deletes the page, which nulls the QPointer.
    QTRY_VERIFY(!pPage);
}

// The portal's address comes from the command line ("ServerUrl"): its tool
// tip shows it as the text it is, markup and pictures not rendered.
void TestMsgBox::portalAddressIsShownAsText()
{
    QTemporaryDir dir;
    QImage red(40, 40, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QString strPicture = dir.filePath(QStringLiteral("red.png"));
    QVERIFY(red.save(strPicture));
    // The address carries font markup and an img tag pointing at the red picture saved above, so
    // rendering either would put red pixels into the tip.
    const QString strForged =
        QStringLiteral("https://cloud.example/<font color=red size=7>FORGED</font><img src=\"%1\">").arg(strPicture);
    g_strServerUrl = strForged.toStdString();
    QWidget owner;
    owner.setGeometry(20, 20, 600, 400);
    QPointer<CQvLoginPage> pPage = new CQvLoginPage(&owner);
    g_strServerUrl.clear();
    pPage->move(60, 60);
    pPage->show();
    QVERIFY(QTest::qWaitForWindowExposed(pPage));
    auto *pUrl = pPage->findChild<QPushButton *>(QStringLiteral("urlBtn"));
    const QPoint pt = pUrl->rect().center();
    // A ToolTip help event sent straight to the button asks for its tip without moving the real
    // pointer.
    QHelpEvent help(QEvent::ToolTip, pt, pUrl->mapToGlobal(pt));
    QApplication::sendEvent(pUrl, &help);
    QLabel *pTip = nullptr;
    // The lambda is re-run until a visible tool-tip label exists; the assignment keeps the label
    // it found.
    QTRY_VERIFY(pTip = [] {
        for (QWidget *pTop : QApplication::topLevelWidgets())
            if (pTop->objectName() == QLatin1String("qtooltip_label") && pTop->isVisible())
                return qobject_cast<QLabel *>(pTop);
        return static_cast<QLabel *>(nullptr);
    }());
    QTextDocument doc;
    // The text as displayed is rebuilt whether the label holds rich or plain text; escaped markup
    // reads back as its literal characters.
    if (Qt::mightBeRichText(pTip->text()))
        doc.setHtml(pTip->text());
    else
        doc.setPlainText(pTip->text());
    // So the visible text must be the whole forged address plus "/login", its tags shown as
    // characters.
    QCOMPARE(doc.toPlainText(), strForged + QStringLiteral("/login"));
    // The grabbed tip is scanned for opaque, strongly red pixels (red at least 200, green and blue
    // at most 60); none means neither the red font nor the red picture was drawn.
    const QImage shown = pTip->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    int nRed = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QColor c = shown.pixelColor(x, y);
            nRed += c.alpha() > 128 && c.red() >= 200 && c.green() <= 60 && c.blue() <= 60;
        }
    QCOMPARE(nRed, 0);
    // Hides the tip so it does not linger into later tests.
    QToolTip::hideText();
    pPage->close();
}

QTEST_MAIN(TestMsgBox)
#include "tst_MsgBox.moc"
