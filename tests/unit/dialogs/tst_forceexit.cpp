/*
 * Checks the forced-exit notice widget from outside. Each icon kind must put a skin image into the
 * picture label's style sheet, and the text must reach the message label. The window must have the
 * size, margins, drop shadow and frameless, translucent, window-modal look of the build it belongs
 * to. Closing it must delete it. The expected look comes from the constants chosen by
 * MONITOR_PROGRAM, so one test body serves both builds.
 */
#include <QtTest>

#include <QFile>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLayout>
#include <QPointer>

#include "ForceExit.h"

// Built twice: against Velorn's library and against Monitor's, whose notice
// has its own skin, size and shadow.
#ifdef MONITOR_PROGRAM
static const char *const kHint = ":/skin/msgbox/icon_hint.png";
static const char *const kError = ":/skin/msgbox/icon_error.png";
static const QSize kSize(299, 145);
static const int kMargin = 10;
static const qreal kBlur = 10;
static const QColor kShadowColour(97, 134, 255, 127);
#else
static const char *const kHint = ":/Skin/MsgBox/icon_hint.png";
static const char *const kError = ":/Skin/MsgBox/icon_error.png";
static const QSize kSize(290, 135);
static const int kMargin = 5;
static const qreal kBlur = 18;
static const QColor kShadowColour(27, 27, 31, 36);
#endif

class TestForceExit : public QObject
{
    Q_OBJECT

private slots:
    void iconAndText_data();
    void iconAndText();
    void lookOfThisProgram();
    void callerClosesIt();
};

void TestForceExit::iconAndText_data()
{
    QTest::addColumn<int>("iconType");
    QTest::addColumn<QString>("icon");

    // Kinds 0, 1 and 3 expect the hint image and only kind 2 the error image; the image is looked
    // for as a resource path inside the label's style sheet text.
    QTest::newRow("kind 0") << 0 << kHint;
    QTest::newRow("kind 1 (forced log-out)") << 1 << kHint;
    QTest::newRow("kind 2") << 2 << kError;
    QTest::newRow("kind 3 has no correct icon") << 3 << kHint;
}

void TestForceExit::iconAndText()
{
    QFETCH(int, iconType);
    QFETCH(QString, icon);

    QWidget parent;
    // The scoped pointer is declared after the parent, so it deletes the notice first, and the
    // child leaves its parent before the parent's own destructor runs.
    QScopedPointer<ForceExit> notice(new ForceExit(&parent, iconType, QStringLiteral("您的账号已在其他设备登录")));
    auto *pic = notice->findChild<QLabel *>(QStringLiteral("piclabel"));
    auto *text = notice->findChild<QLabel *>(QStringLiteral("msgtext"));
    QVERIFY(pic && text);
    QVERIFY2(pic->styleSheet().contains(icon), qPrintable(pic->styleSheet()));
    // The image must also exist among the registered resources, so a style sheet naming an
    // unregistered path fails here.
    QVERIFY2(QFile::exists(icon), "the notice's images are registered");
    QCOMPARE(text->text(), QStringLiteral("您的账号已在其他设备登录"));
}

void TestForceExit::lookOfThisProgram()
{
    QWidget parent;
    QScopedPointer<ForceExit> notice(new ForceExit(&parent, 1, QStringLiteral("登录已过期")));
    // Size, margins, blur and colour are compared exactly against the build's constants, while the
    // shadow offset of (0, 4) is the same for both builds.
    QCOMPARE(notice->size(), kSize);
    QCOMPARE(notice->layout()->contentsMargins(), QMargins(kMargin, kMargin, kMargin, kMargin));
    auto *frame = notice->findChild<QWidget *>(QStringLiteral("widget"));
    QVERIFY(frame);
    auto *shadow = qobject_cast<QGraphicsDropShadowEffect *>(frame->graphicsEffect());
    QVERIFY(shadow);
    QCOMPARE(shadow->blurRadius(), kBlur);
    QCOMPARE(shadow->color(), kShadowColour);
    QCOMPARE(shadow->offset(), QPointF(0, 4));
    QCOMPARE(notice->windowModality(), Qt::WindowModal);
    QVERIFY(notice->windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(notice->testAttribute(Qt::WA_TranslucentBackground));
}

void TestForceExit::callerClosesIt()
{
    QWidget parent;
    parent.show();
    // A QPointer rather than a scoped pointer: the notice is expected to delete itself once
    // closed, and the pointer turns null when that happens.
    QPointer<ForceExit> notice = new ForceExit(&parent, 1, QStringLiteral("登录已过期"));
    notice->show();
    QVERIFY(notice->isVisible());
    notice->close();
    // The deletion only happens once events are processed, so the check polls, running the event
    // loop, for up to ten seconds.
    QTRY_VERIFY_WITH_TIMEOUT(notice.isNull(), 10000);
}

QTEST_MAIN(TestForceExit)
#include "tst_forceexit.moc"
