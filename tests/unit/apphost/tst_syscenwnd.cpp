// The system menu announces one choice per click and closes; losing
// activation closes it without a choice; its entries show their pictures,
// and their hover pictures under the pointer.
#include "CSysCenWnd.h"

#include <QImage>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

class TestSysCenWnd : public QObject
{
    Q_OBJECT

private slots:
    void choiceEmitsOnceAndCloses_data();
    void choiceEmitsOnceAndCloses();
    void deactivationClosesWithoutChoice();
    void entriesPaintTheirIcons_data();
    void entriesPaintTheirIcons();
};

namespace {
// The colour the picture is drawn with: that of its most opaque pixel.
QColor inkOf(const QString &strPath)
{
    const QImage image = QImage(strPath).convertToFormat(QImage::Format_ARGB32);
    QRgb ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > qAlpha(ink))
                ink = image.pixel(x, y);
    return qAlpha(ink) > 200 ? QColor(qRed(ink), qGreen(ink), qBlue(ink)) : QColor();
}

// Pixels of the colour in the button's first 16 columns, where the picture
// sits left of the text.
int pixelsOf(const QImage &grab, const QColor &colour)
{
    int n = 0;
    for (int y = 0; y < grab.height(); ++y) {
        for (int x = 0; x < qMin(16, grab.width()); ++x) {
            const QColor c = grab.pixelColor(x, y);
            n += qAbs(c.red() - colour.red()) <= 8 && qAbs(c.green() - colour.green()) <= 8
                 && qAbs(c.blue() - colour.blue()) <= 8 && c.alpha() > 200;
        }
    }
    return n;
}
}

void TestSysCenWnd::choiceEmitsOnceAndCloses_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("logouts");
    QTest::addColumn<int>("abouts");
    QTest::newRow("about") << QStringLiteral("tipBtn") << 0 << 1;
    QTest::newRow("log out") << QStringLiteral("logoutBtn") << 1 << 0;
}

void TestSysCenWnd::choiceEmitsOnceAndCloses()
{
    QFETCH(QString, button);
    QFETCH(int, logouts);
    QFETCH(int, abouts);
    CSysCenWnd menu;
    QSignalSpy logoutSpy(&menu, &CSysCenWnd::LogoutSig);
    QSignalSpy aboutSpy(&menu, &CSysCenWnd::ShowVerWndSig);
    bool bVisibleAtSignal = false;
    auto noteVisible = [&]() { bVisibleAtSignal = menu.isVisible(); };
    connect(&menu, &CSysCenWnd::LogoutSig, this, noteVisible);
    connect(&menu, &CSysCenWnd::ShowVerWndSig, this, noteVisible);
    menu.show();
    QVERIFY(QTest::qWaitForWindowExposed(&menu));

    QPushButton *pBtn = menu.findChild<QPushButton *>(button);
    QVERIFY(pBtn);
    QTest::mouseClick(pBtn, Qt::LeftButton);
    QCOMPARE(logoutSpy.count(), logouts);
    QCOMPARE(aboutSpy.count(), abouts);
    // Receivers run while the menu is still up; it closes right after.
    QVERIFY(bVisibleAtSignal);
    QVERIFY(!menu.isVisible());
}

void TestSysCenWnd::deactivationClosesWithoutChoice()
{
    CSysCenWnd menu;
    QSignalSpy logoutSpy(&menu, &CSysCenWnd::LogoutSig);
    QSignalSpy aboutSpy(&menu, &CSysCenWnd::ShowVerWndSig);
    menu.show();
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(&menu, &deactivate);
    QVERIFY(!menu.isVisible());
    QCOMPARE(logoutSpy.count() + aboutSpy.count(), 0);
    // Shown again on the next click of the title bar.
    menu.show();
    QVERIFY(menu.isVisible());
}

void TestSysCenWnd::entriesPaintTheirIcons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("icon");
    QTest::newRow("about") << QStringLiteral("tipBtn") << QStringLiteral(":/Skin/SysCenter/icn_about");
    QTest::newRow("exit") << QStringLiteral("logoutBtn") << QStringLiteral(":/Skin/SysCenter/icn_exit");
}

void TestSysCenWnd::entriesPaintTheirIcons()
{
    QFETCH(QString, button);
    QFETCH(QString, icon);
    CSysCenWnd menu;
    menu.show();
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    QPushButton *pBtn = menu.findChild<QPushButton *>(button);
    QVERIFY(pBtn);
    const QColor ink = inkOf(icon + QStringLiteral(".png"));
    const QColor hoverInk = inkOf(icon + QStringLiteral("_hover.png"));
    QVERIFY(ink.isValid() && hoverInk.isValid() && ink != hoverInk);

    const QImage plain = pBtn->grab().toImage();
    QVERIFY2(pixelsOf(plain, ink) >= 8, qPrintable(QString::number(pixelsOf(plain, ink))));
    QCOMPARE(pixelsOf(plain, hoverInk), 0);

    // Under the pointer the hover picture takes its place.
    QTest::mouseMove(pBtn, pBtn->rect().center());
    QTRY_VERIFY(pBtn->underMouse());
    const QImage hovered = pBtn->grab().toImage();
    QVERIFY2(pixelsOf(hovered, hoverInk) >= 8, qPrintable(QString::number(pixelsOf(hovered, hoverInk))));
    QCOMPARE(pixelsOf(hovered, ink), 0);
}

QTEST_MAIN(TestSysCenWnd)
#include "tst_syscenwnd.moc"
