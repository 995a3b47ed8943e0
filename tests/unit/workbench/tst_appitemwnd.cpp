// The workbench tile: badge states, the install wipe, client kinds and what a
// click turns into.
#include "CAppItemWnd.h"
#include "CGlobalParam.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

namespace {
QLabel *label(CAppItemWnd &tile, const char *name)
{
    return tile.findChild<QLabel *>(QLatin1String(name));
}

AppInfo appInfo(int nId, const QString &strClients)
{
    AppInfo info;
    info.appId = nId;
    info.appName = QStringLiteral("应用%1").arg(nId);
    info.supportClientType = strClients;
    return info;
}

// The tile is shown inside a window, as on the workbench.
struct Shown {
    QWidget host;
    CAppItemWnd *tile = new CAppItemWnd(nullptr);
    Shown()
    {
        tile->setParent(&host);
        host.resize(400, 200);
        host.show();
    }
};
}

class TestAppItemWnd : public QObject
{
    Q_OBJECT

private slots:
    void states_data();
    void states();
    void clientKinds_data();
    void clientKinds();
    void click_data();
    void click();
    void briefIsElided();
    void adminEntriesShowTheirOwnLogo();
    void pictureOnlyForItsName();
    void installWipeEndsAtOneSector();
};

void TestAppItemWnd::states_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("badge");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("red");
    QTest::addColumn<bool>("dot");
    QTest::addColumn<bool>("shade");
    QTest::newRow("normal") << 0 << false << QString() << false << false << false;
    QTest::newRow("update") << 1 << true << QStringLiteral("有更新") << false << true << false;
    QTest::newRow("downloading") << 2 << true << QStringLiteral("正在下载") << false << true << false;
    QTest::newRow("installing") << 3 << true << QStringLiteral("正在安装") << false << false << true;
    QTest::newRow("failed") << 4 << true << QStringLiteral("安装失败") << true << false << false;
    QTest::newRow("download failed") << 6 << true << QStringLiteral("下载失败") << true << false << false;
    QTest::newRow("waiting") << 5 << true << QStringLiteral("正在安装") << false << false << true;
}

void TestAppItemWnd::states()
{
    QFETCH(int, state);
    QFETCH(bool, badge);
    QFETCH(QString, text);
    QFETCH(bool, red);
    QFETCH(bool, dot);
    QFETCH(bool, shade);
    Shown s;
    CAppItemWnd &tile = *s.tile;
    // From a failed installation, so that the badge's colour must change back.
    tile.SetAppState(4);
    tile.SetAppState(state);
    QCOMPARE(tile.GetAppState(), state);
    QCOMPARE(label(tile, "newLab")->isVisible(), badge);
    if (badge)
        QCOMPARE(label(tile, "newLab")->text(), text);
    QCOMPARE(label(tile, "newLab")->styleSheet().contains(QLatin1String("#FB4848")), red);
    QCOMPARE(label(tile, "newDotLab")->isVisible(), dot);
    QCOMPARE(label(tile, "shadeLab")->isVisible(), shade);
    QCOMPARE(tile.IsInstallTimerRunning(), state == 3);
}

void TestAppItemWnd::clientKinds_data()
{
    QTest::addColumn<QString>("clients");
    QTest::addColumn<bool>("pc");
    QTest::addColumn<bool>("phone");
    QTest::addColumn<bool>("web");
    QTest::newRow("empty shows all") << QString() << true << true << true;
    QTest::newRow("desktop mobile web") << QStringLiteral("4,2,1") << true << true << true;
    QTest::newRow("web and mobile") << QStringLiteral("1,2") << false << true << true;
    QTest::newRow("desktop only") << QStringLiteral("4") << true << false << false;
    QTest::newRow("parts compared whole") << QStringLiteral("41,12, 4") << false << false << false;
    QTest::newRow("empty parts kept") << QStringLiteral(",4,") << true << false << false;
}

void TestAppItemWnd::clientKinds()
{
    QFETCH(QString, clients);
    QFETCH(bool, pc);
    QFETCH(bool, phone);
    QFETCH(bool, web);
    Shown s;
    s.tile->SetAppInfo(appInfo(7, clients));
    QCOMPARE(label(*s.tile, "pcLab")->isVisible(), pc);
    QCOMPARE(label(*s.tile, "appLab")->isVisible(), phone);
    QCOMPARE(label(*s.tile, "webLab")->isVisible(), web);
    QCOMPARE(s.tile->findChild<QPushButton *>(QStringLiteral("7"))->objectName(), QStringLiteral("7"));
}

void TestAppItemWnd::click_data()
{
    QTest::addColumn<int>("appId");
    QTest::addColumn<QString>("clients");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("rights");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("openedAfter");
    QTest::addColumn<int>("stateAfter");
    const QString d = QStringLiteral("4");
    QTest::newRow("opens") << 9 << d << false << 0 << true << QStringList{"open:0"} << true << 0;
    QTest::newRow("opens with update") << 9 << d << false << 1 << true << QStringList{"open:1"} << true << 1;
    QTest::newRow("already open") << 9 << d << true << 0 << true << QStringList{"checked"} << true << 0;
    QTest::newRow("not for desktop") << 9 << QStringLiteral("1,2") << false << 0 << true
                                     << QStringList{"notpc:-1"} << false << 0;
    QTest::newRow("not for desktop, open") << 9 << QStringLiteral("1,2") << true << 0 << true
                                           << QStringList{"notpc:-1", "checked"} << true << 0;
    QTest::newRow("installing") << 9 << d << false << 3 << true << QStringList{} << false << 3;
    QTest::newRow("failed retries") << 9 << d << false << 4 << true << QStringList{"retry:1"} << false << 3;
    QTest::newRow("failed download retries") << 9 << d << false << 6 << true << QStringList{"retry:1"} << false << 3;
    QTest::newRow("monitoring") << 1 << d << false << 0 << true << QStringList{"open:0"} << true << 0;
    QTest::newRow("monitoring without rights") << 1 << d << false << 0 << false
                                               << QStringList{"notpc:1"} << false << 0;
    QTest::newRow("administration entry") << -2 << QStringLiteral("1,2,3,4") << false << 0 << true
                                          << QStringList{"open:0"} << false << 0;
}

void TestAppItemWnd::click()
{
    QFETCH(int, appId);
    QFETCH(QString, clients);
    QFETCH(bool, opened);
    QFETCH(int, state);
    QFETCH(bool, rights);
    QFETCH(QStringList, expected);
    QFETCH(bool, openedAfter);
    QFETCH(int, stateAfter);

    CGlobalParam::g_mapMonitorPermittion.clear();
    if (rights)
        CGlobalParam::g_mapMonitorPermittion.insert(1, QStringLiteral("实时预览"));
    Shown s;
    CAppItemWnd &tile = *s.tile;
    tile.SetAppInfo(appInfo(appId, clients));
    tile.SetOpened(opened);
    tile.SetAppState(state);
    tile.setNewFlag(1);

    QStringList got;
    connect(&tile, &CAppItemWnd::AppClickOpenSig, this, [&](AppInfo info, int nType) {
        QCOMPARE(info.appId, appId);
        got << QStringLiteral("open:%1").arg(nType);
    });
    connect(&tile, &CAppItemWnd::AppCheckedClickedSig, this, [&](AppInfo, int) { got << QStringLiteral("checked"); });
    connect(&tile, &CAppItemWnd::NotPCAppSig, this, [&](int nType) { got << QStringLiteral("notpc:%1").arg(nType); });
    connect(&tile, &CAppItemWnd::sigRetryUp, this, [&](AppInfo, int nNew) { got << QStringLiteral("retry:%1").arg(nNew); });

    QTest::mouseClick(tile.findChild<QPushButton *>(QString::number(appId)), Qt::LeftButton);
    QCOMPARE(got, expected);
    QCOMPARE(tile.IsOpened(), openedAfter);
    QCOMPARE(tile.GetAppState(), stateAfter);
    CGlobalParam::g_mapMonitorPermittion.clear();
}

void TestAppItemWnd::briefIsElided()
{
    Shown s;
    AppInfo info = appInfo(9, QStringLiteral("4"));
    info.appBrief = QString(120, QChar(0x76d1));
    s.tile->SetAppInfo(info);
    QLabel *pInfo = label(*s.tile, "appInfo");
    QVERIFY(pInfo->text().endsWith(QChar(0x2026)));
    QVERIFY(QFontMetrics(pInfo->font()).horizontalAdvance(pInfo->text()) <= 380);

    info.appBrief = QStringLiteral("短说明");
    s.tile->SetAppInfo(info);
    QCOMPARE(pInfo->text(), QStringLiteral("短说明"));
}

void TestAppItemWnd::adminEntriesShowTheirOwnLogo()
{
    for (int nId : {-1, -2, -3}) {
        Shown s;
        AppInfo info = appInfo(nId, QStringLiteral("1,2,3,4"));
        // A logo address is ignored: the built-in picture is shown at once.
        info.appLogo = QStringLiteral("https://127.0.0.1:1/media/none.png");
        s.tile->SetAppInfo(info);
        const QPixmap *pLogo = label(*s.tile, "appLogo")->pixmap();
        QVERIFY(pLogo && !pLogo->isNull());
    }
}

void TestAppItemWnd::pictureOnlyForItsName()
{
    Shown s;
    s.tile->SetAppInfo(appInfo(9, QStringLiteral("4")));
    QPixmap red(60, 60);
    red.fill(Qt::red);
    s.tile->GetPicContentSlot(red, QStringLiteral("another"));
    QVERIFY(!label(*s.tile, "appLogo")->pixmap() || label(*s.tile, "appLogo")->pixmap()->isNull());
    s.tile->GetPicContentSlot(red, QStringLiteral("应用9"));
    QVERIFY(label(*s.tile, "appLogo")->pixmap() && !label(*s.tile, "appLogo")->pixmap()->isNull());
}

void TestAppItemWnd::installWipeEndsAtOneSector()
{
    Shown s;
    CAppItemWnd &tile = *s.tile;
    tile.SetAppState(3);
    QCOMPARE(tile.GetInstallStep(), 0);
    // Seven steps of 1500 ms, then the wipe stops with one sector shaded.
    QTRY_COMPARE_WITH_TIMEOUT(tile.GetInstallStep(), 7, 20000);
    QVERIFY(!tile.IsInstallTimerRunning());
    QVERIFY(label(tile, "shadeLab")->isVisible());
    QImage shot = tile.grab().toImage();
    // The last sector (left of 12 o'clock) is shaded, the first is clear.
    const QPoint logo = label(tile, "appLogo")->geometry().topLeft();
    const QColor firstSector = shot.pixelColor(logo + QPoint(40, 8));
    const QColor lastSector = shot.pixelColor(logo + QPoint(20, 8));
    QVERIFY2(lastSector.lightness() < firstSector.lightness(),
             qPrintable(QStringLiteral("%1 vs %2").arg(lastSector.name(), firstSector.name())));

    tile.SetAppState(0);
    QVERIFY(!label(tile, "shadeLab")->isVisible());
    QCOMPARE(tile.GetInstallStep(), 0);
}

QTEST_MAIN(TestAppItemWnd)
#include "tst_appitemwnd.moc"
