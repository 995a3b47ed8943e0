// The system menu announces one choice per click and closes; losing
// activation closes it without a choice.
#include "CSysCenWnd.h"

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
};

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

QTEST_MAIN(TestSysCenWnd)
#include "tst_syscenwnd.moc"
