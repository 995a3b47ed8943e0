// The main window signed in against the development cloud, with the
// application-host test module as its monitoring module: pushed alarms sound,
// show the pop-up with their picture (plain or decrypted) and reach the
// module; Monitor's sound switch is followed; a click opens the alarm in the
// module; the pop-up fades unless the pointer rests on it; nothing happens
// during a forced update.
#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "CPushedMsgWnd.h"
#include "CWebSocketLink.h"
#include "DevCloud.h"
#include "SignInByScan.h"
#include "IAlarmSound.h"
#include "ModuleMessages.h"
#include "SignedInVelorn.h"
#include "Velorn.h"
#include "Xdotool.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

// Xlib's macros after Qt's headers.
#include "XWindows.h"

namespace {
const int kSoundStopped = 0;
const int kSoundPlaying = 1;

// The cloud's alarm pictures: a colour of their own from the MD5 of
// "alarm-<id>", with a lighter band across the middle third.
QColor baseColour(int nAlarmId)
{
    const QByteArray md5 = QCryptographicHash::hash(QByteArrayLiteral("alarm-") + QByteArray::number(nAlarmId),
                                                    QCryptographicHash::Md5);
    return QColor(64 + quint8(md5[0]) % 160, 64 + quint8(md5[1]) % 160, 64 + quint8(md5[2]) % 160);
}

bool multimediaLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt5Multimedia");
}

bool near(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) <= 8 && qAbs(a.green() - b.green()) <= 8 && qAbs(a.blue() - b.blue()) <= 8;
}

// Where the text in rect ends on the screen: the width from its left edge to
// the last column with a dark pixel, 0 without one.
int darkTextWidth(const QImage &screen, const QRect &rect)
{
    for (int xx = rect.right(); xx >= rect.left(); --xx)
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            if (qGray(screen.pixel(xx, y)) < 128)
                return xx - rect.left() + 1;
    return 0;
}

// An artifact's file name, apart for the run with a compositing manager.
QString artifactName(const QString &strName)
{
    if (qEnvironmentVariable("VELORN_TEST_COMPOSITOR") != QLatin1String("1"))
        return strName;
    return QFileInfo(strName).completeBaseName() + QStringLiteral("-composited.") + QFileInfo(strName).suffix();
}

bool movePointer(const QPoint &pos)
{
    return xdotoolHandlingEvents({QStringLiteral("mousemove"), QString::number(pos.x()), QString::number(pos.y())});
}
}

class TestPushWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void popUpIsReadyUnseenBeforeTheFirstAlarm();
    void soundRestartsAndFollowsTheModuleSwitch();
    void alarmShowsItsPicture_data();
    void alarmShowsItsPicture();
    void clickOpensTheAlarmInTheModule();
    void fadesUnlessThePointerRests();
    void forcedUpdateIgnoresAlarms();
    void menusStayOpenUnderAlarms();
    void alarmOfAnotherEnterpriseAsksThenSwitches();
    void cleanupTestCase();

private:
    QStringList trace(const QString &strPrefix) const;
    // The pop-up on the screen where the X server has it: its white frame,
    // and its alarm type written as strType (not the form's placeholder).
    // Saves the screen as an artifact under strShot when it is not.
    bool popUpOnScreen(const QString &strType, const QString &strShot, QString *pWhy);
    // Pushes an alarm and waits until the pop-up shows it; its id, or 0.
    int pushAlarm(const QJsonObject &extra = QJsonObject());
    // Pushes an alarm record of the given enterprise as a raw frame (the
    // cloud sends an enterprise's alarms to that enterprise's sessions only)
    // and clicks its pop-up; the text of the question asked, if any.
    QString clickAlarmOf(int nCompanyId, int nId, bool bAccept);
    // The player's position, read on the player's own thread; every request
    // made to that thread before has been carried out by then.
    qint64 playerPosition() const;
    // The module has handled every message sent to it before: a marker
    // message of its own comes back in its trace.
    void moduleCaughtUp();
    QString tracePath() const { return m_dir.filePath(QStringLiteral("module.trace")); }

    DevCloud m_cloud;
    QTemporaryDir m_dir;
    Velorn *m_pWnd = nullptr;
};

QStringList TestPushWindow::trace(const QString &strPrefix) const
{
    QFile file(tracePath());
    QStringList lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(strPrefix.toUtf8()))
            lines.append(QString::fromUtf8(line));
    return lines;
}

void TestPushWindow::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
    const QString strAppDir = QCoreApplication::applicationDirPath();
    QVERIFY(UseCloudConfig(m_cloud));

    // Monitor's settings leave the alarm sound on.
    const QString strCfgDir = strAppDir + QStringLiteral("/module/Monitor/CSC/default");
    QVERIFY(QDir().mkpath(strCfgDir));
    QFile cfg(strCfgDir + QStringLiteral("/global_cfg.cfg"));
    QVERIFY(cfg.open(QIODevice::WriteOnly | QIODevice::Truncate));
    cfg.write("<?xml version=\"1.0\"?>\n<config><alarm_msic_on>true</alarm_msic_on></config>\n");
    cfg.close();

    // The module traces its messages and switches the sound off when the
    // session's fourth alarm reaches it, as Monitor's settings page would.
    qputenv("APPHOST_TRACE", tracePath().toUtf8());
    qputenv("APPHOST_REPLY", "2043:4:2070:0");

    m_pWnd = new Velorn;
    qApp->installNativeEventFilter(m_pWnd);
    m_pWnd->readLocaVerInfo();
    QVERIFY(SignInByScan(m_cloud, m_pWnd));

    m_pWnd->InitCtrl();
    // Nothing of Qt Multimedia on the way to the main window: the sound is
    // made ready in the background afterwards.
    QVERIFY(!m_pWnd->alarmPlayer());
    QVERIFY(!multimediaLoaded());
    m_pWnd->setPushMsgShowMs(60000);
    m_pWnd->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_pWnd));
    QVERIFY(m_pWnd->alarmSoundOn());
    // The monitoring module is pre-started hidden and reports its window.
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->startedProcMap().value(1).wid > 0, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(m_pWnd->pushLink() ? int(m_pWnd->pushLink()->linkState()) : -1,
                              int(CWebSocketLink::Connected), 20000);
}

void TestPushWindow::moduleCaughtUp()
{
    static int s_nMarker = 0;
    const int nMarker = ++s_nMarker;
    const HWND hModule = reinterpret_cast<HWND>(quintptr(m_pWnd->startedProcMap().value(1).wid));
    QVERIFY(PostMessage(hModule, WM_SUBAPP_DEVLOAD_WND, WPARAM(nMarker), 0));
    QTRY_VERIFY_WITH_TIMEOUT(trace(QStringLiteral("msg %1 %2").arg(int(WM_SUBAPP_DEVLOAD_WND)).arg(nMarker)).size() == 1,
                             10000);
}

// The pop-up is built, laid out and painted once off the screen soon after
// sign-in, unseen: not mapped, not managed, nothing on the screen. The first
// alarm then only maps it, in the corner, with its frame and the alarm's own
// texts (not the form's placeholders painted ahead).
void TestPushWindow::popUpIsReadyUnseenBeforeTheFirstAlarm()
{
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->pushMsgWnd() && m_pWnd->pushMsgWnd()->prepared(), 10000);
    CPushedMsgWnd *pPop = m_pWnd->pushMsgWnd();
    QVERIFY(!pPop->isVisible());
    QVERIFY(pPop->internalWinId());
    XWindows x;
    QVERIFY(x.isOpen());
    const Window popup = Window(pPop->internalWinId());
    QCOMPARE(x.mapState(popup), IsUnmapped);
    QCOMPARE(x.parent(popup), x.root());
    QVERIFY(!x.managed().contains(popup));
    const QString strPlaceholder = pPop->findChild<QLabel *>(QStringLiteral("AlarmTypeLab"))->text();

    const QString strType = QStringLiteral("越界");
    QVERIFY(strType != strPlaceholder);
    const int nId = pushAlarm({{"alarmType", strType}});
    QVERIFY(nId > 0);
    QTRY_COMPARE(x.mapState(popup), IsViewable);
    // In the corner on the screen, and where the program thinks it is.
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint corner(avail.right() - pPop->width(), avail.bottom() - pPop->height());
    QCOMPARE(x.rect(popup).topLeft(), corner);
    QTRY_COMPARE(pPop->pos(), corner);
    QString strWhy;
    QVERIFY2(popUpOnScreen(strType, QStringLiteral("push-first-alarm-screen.png"), &strWhy), qPrintable(strWhy));
}

bool TestPushWindow::popUpOnScreen(const QString &strType, const QString &strShot, QString *pWhy)
{
    CPushedMsgWnd *pPop = m_pWnd->pushMsgWnd();
    QLabel *pType = pPop->findChild<QLabel *>(QStringLiteral("AlarmTypeLab"));
    XWindows x;
    const QRect placed = x.rect(Window(pPop->internalWinId()));
    const QRect typeRect(placed.topLeft() + pType->mapTo(pPop, QPoint(0, 0)), pType->size());
    const int nWanted = pType->fontMetrics().horizontalAdvance(strType);
    QImage screen;
    int nWidth = 0;
    QColor frame;
    const bool bShown = QTest::qWaitFor([&]() {
        screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        frame = screen.pixelColor(typeRect.right() + 10, typeRect.bottom() + 2);
        nWidth = darkTextWidth(screen, typeRect);
        return frame == QColor(Qt::white) && qAbs(nWidth - nWanted) <= 6;
    }, 10000);
    if (!bShown) {
        const QString strDir = qEnvironmentVariable("VELORN_ARTIFACT_DIR", QDir::tempPath());
        QDir().mkpath(strDir);
        screen.save(strDir + QLatin1Char('/') + artifactName(strShot));
        *pWhy = QStringLiteral("the pop-up is not on the screen with \"%1\" (frame %2 at %3, text %4 px wide "
                               "where %5 px are written; screen in %6)")
                    .arg(strType, frame.name())
                    .arg(typeRect.right() + 10)
                    .arg(nWidth)
                    .arg(nWanted)
                    .arg(strShot);
    }
    return bShown;
}

qint64 TestPushWindow::playerPosition() const
{
    QObject *pPlayer = m_pWnd->alarmPlayer() ? m_pWnd->alarmPlayer()->player() : nullptr;
    if (!pPlayer)
        return -1;
    qint64 nPos = -1;
    QMetaObject::invokeMethod(pPlayer, [pPlayer, &nPos]() { nPos = pPlayer->property("position").toLongLong(); },
                              Qt::BlockingQueuedConnection);
    return nPos;
}

int TestPushWindow::pushAlarm(const QJsonObject &extra)
{
    QJsonObject msg = extra;
    msg.insert(QStringLiteral("msgType"), 10005);
    const int nId = m_cloud.push(msg).value("alarm").toObject().value("id").toInt();
    const bool bShown = QTest::qWaitFor([&]() {
        return m_pWnd->pushMsgWnd() && m_pWnd->pushMsgWnd()->isVisible() && m_pWnd->pushMsgWnd()->msgInfo().id == nId;
    }, 10000);
    return bShown ? nId : 0;
}

void TestPushWindow::soundRestartsAndFollowsTheModuleSwitch()
{
    // An alarm sounds with the real player, which lives on a thread of its
    // own, and its picture is shown.
    const int nFirst = pushAlarm();
    QVERIFY(nFirst > 0);
    QElapsedTimer sounding;
    sounding.start();
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->alarmPlayer() && m_pWnd->alarmPlayer()->player(), 15000);
    QVERIFY(multimediaLoaded());
    QVERIFY(m_pWnd->alarmPlayer()->player()->thread() != qApp->thread());
    QTRY_COMPARE_WITH_TIMEOUT(m_pWnd->alarmPlayer()->playerState(), kSoundPlaying, 5000);
    // How long an alarm takes to sound here, from its pop-up on.
    const qint64 nSounded = sounding.elapsed();
    QTRY_VERIFY_WITH_TIMEOUT(playerPosition() >= 300, 5000);
    const qint64 nBefore = playerPosition();
    QTRY_VERIFY_WITH_TIMEOUT(!m_pWnd->pushMsgWnd()->picLabel()->pixmap(Qt::ReturnByValue).isNull(), 15000);
    QCOMPARE(m_pWnd->pushMsgWnd()->msgInfo().id, nFirst);

    // The next alarm starts the sound from its beginning.
    QVERIFY(pushAlarm() > 0);
    QTRY_VERIFY2(playerPosition() < nBefore, qPrintable(QString::number(playerPosition())));
    QCOMPARE(m_pWnd->alarmPlayer()->playerState(), kSoundPlaying);

    // The module reports the switch off with 2070 after the session's fourth
    // alarm: the next alarm is silent.
    QVERIFY(m_pWnd->alarmSoundOn());
    QVERIFY(pushAlarm() > 0);
    QTRY_VERIFY_WITH_TIMEOUT(!m_pWnd->alarmSoundOn(), 10000);
    m_pWnd->alarmPlayer()->stop();
    QTRY_COMPARE(m_pWnd->alarmPlayer()->playerState(), kSoundStopped);
    // Silent for several times as long as an alarm took to sound while the
    // sound was on, and once everything asked of the player has reached it.
    QVERIFY(pushAlarm() > 0);
    QElapsedTimer silent;
    silent.start();
    while (silent.elapsed() < qMax<qint64>(3 * nSounded, 1000)) {
        QVERIFY2(m_pWnd->alarmPlayer()->playerState() == kSoundStopped, "an alarm sounded with the sound off");
        QTest::qWait(10);
    }
    QVERIFY(playerPosition() >= 0);
    QCOMPARE(m_pWnd->alarmPlayer()->playerState(), kSoundStopped);
}

void TestPushWindow::alarmShowsItsPicture_data()
{
    QTest::addColumn<bool>("encrypted");
    QTest::newRow("plain") << false;
    QTest::newRow("encrypted") << true;
}

void TestPushWindow::alarmShowsItsPicture()
{
    QFETCH(bool, encrypted);
    const int n2043 = trace(QStringLiteral("msg 2043 ")).size();
    const int nId = pushAlarm({{"encrypted", encrypted}, {"deviceSerial", "D10002"}});
    QVERIFY(nId > 0);
    CPushedMsgWnd *pPop = m_pWnd->pushMsgWnd();

    // Bottom-right of the primary screen's available area, with its texts.
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(pPop->pos(), QPoint(avail.right() - pPop->width(), avail.bottom() - pPop->height()));
    QCOMPARE(pPop->findChild<QLabel *>(QStringLiteral("devNameLab"))->text(), pPop->msgInfo().deviceName);
    QVERIFY(!pPop->msgInfo().deviceName.isEmpty());
    QCOMPARE(pPop->findChild<QLabel *>(QStringLiteral("timeLab"))->text(), pPop->msgInfo().alarmTime);
    QCOMPARE(pPop->msgInfo().bEncrypt, encrypted);

    // The cloud's picture, decrypted where it was encrypted, by its colours.
    QLabel *pPic = pPop->picLabel();
    QTRY_VERIFY_WITH_TIMEOUT(!pPic->pixmap(Qt::ReturnByValue).isNull(), 15000);
    const QImage shown = pPic->grab().toImage();
    const QColor base = baseColour(nId);
    const QColor band(qMin(255, base.red() + 60), qMin(255, base.green() + 60), qMin(255, base.blue() + 60));
    QVERIFY2(near(shown.pixelColor(6, 6), base), qPrintable(shown.pixelColor(6, 6).name() + " " + base.name()));
    QVERIFY2(near(shown.pixelColor(shown.width() / 2, shown.height() / 2), band),
             qPrintable(shown.pixelColor(shown.width() / 2, shown.height() / 2).name() + " " + band.name()));

    // The monitoring module was told, once per alarm.
    QTRY_COMPARE_WITH_TIMEOUT(trace(QStringLiteral("msg 2043 ")).size(), n2043 + 1, 5000);
    QVERIFY(!pPop->workerBusy());

    const QString strDir = qEnvironmentVariable("VELORN_ARTIFACT_DIR", QDir::tempPath());
    QDir().mkpath(strDir);
    pPop->grab().save(strDir + QLatin1Char('/')
                      + artifactName(QStringLiteral("push-popup-%1.png").arg(encrypted ? "encrypted" : "plain")));
}

void TestPushWindow::clickOpensTheAlarmInTheModule()
{
    const int nId = pushAlarm();
    QVERIFY(nId > 0);
    CPushedMsgWnd *pPop = m_pWnd->pushMsgWnd();
    m_pWnd->showMinimized();
    QTRY_VERIFY(m_pWnd->isMinimized());

    QTest::mouseClick(pPop->findChild<QPushButton *>(QStringLiteral("msgPressBtn")), Qt::LeftButton);
    // Gone, not merely transparent.
    QVERIFY(!pPop->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(trace(QStringLiteral("msg 2071 ")).value(0), QStringLiteral("msg 2071 %1").arg(nId), 15000);
    QVERIFY(!m_pWnd->isMinimized());
    QTabWidget *pTabs = m_pWnd->findChild<QTabWidget *>(QStringLiteral("appTabWidget"));
    QVERIFY(pTabs);
    QCOMPARE(pTabs->currentWidget(), m_pWnd->startedProcMap().value(1).pTabWgt);

    // The close button dismisses without opening anything.
    QVERIFY(pushAlarm() > 0);
    QTest::mouseClick(pPop->findChild<QPushButton *>(QStringLiteral("closeBtn")), Qt::LeftButton);
    QVERIFY(!pPop->isVisible());
    moduleCaughtUp();
    QCOMPARE(trace(QStringLiteral("msg 2071 ")).size(), 1);
}

// With the real pointer, under the window manager: the pop-up fades after its
// time; while the pointer rests on it, it stays on the screen for well past
// that time; once the pointer leaves, it fades.
void TestPushWindow::fadesUnlessThePointerRests()
{
    const int nShowMs = 700;
    m_pWnd->setPushMsgShowMs(nShowMs);
    CPushedMsgWnd *pPop = m_pWnd->pushMsgWnd();
    XWindows x;
    const Window popup = Window(pPop->internalWinId());
    QVERIFY(movePointer(QPoint(5, 5)));

    // Away from it, the time it takes to go here.
    QElapsedTimer clock;
    QVERIFY(pushAlarm() > 0);
    clock.start();
    QTRY_COMPARE(x.mapState(popup), IsViewable);
    QTRY_VERIFY_WITH_TIMEOUT(x.mapState(popup) == IsUnmapped, 10000);
    const qint64 nFades = clock.elapsed();
    QVERIFY(!pPop->showingAlarm());

    // The pointer resting where the next alarm's pop-up comes, before it comes.
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint rest(avail.right() - pPop->width() / 2, avail.bottom() - pPop->height() / 2 - 20);
    QVERIFY(movePointer(rest));
    const QString strType = QStringLiteral("人员聚集");
    QVERIFY(pushAlarm({{"alarmType", strType}}) > 0);
    QTRY_COMPARE(x.mapState(popup), IsViewable);
    QVERIFY(x.rect(popup).contains(rest));
    clock.restart();
    while (clock.elapsed() < 3 * nFades + 1000) {
        QVERIFY2(x.mapState(popup) == IsViewable, "the pop-up went while the pointer rested on it");
        QTest::qWait(20);
    }
    QString strWhy;
    QVERIFY2(popUpOnScreen(strType, QStringLiteral("push-pointer-rests-screen.png"), &strWhy), qPrintable(strWhy));

    // Off it, the pop-up goes after its time, and is really gone.
    QVERIFY(movePointer(QPoint(5, 5)));
    QTRY_VERIFY_WITH_TIMEOUT(x.mapState(popup) == IsUnmapped, 10000);
    QVERIFY(!pPop->showingAlarm());
    m_pWnd->setPushMsgShowMs(60000);
}

void TestPushWindow::forcedUpdateIgnoresAlarms()
{
    const int nShown = pushAlarm();
    QVERIFY(nShown > 0);
    m_pWnd->pushMsgWnd()->HideMsgSlot();
    const int n2043 = trace(QStringLiteral("msg 2043 ")).size();

    m_pWnd->setMainForceUp(1);
    // The channel hands the alarm to the window, which ignores it on the spot.
    QSignalSpy handed(m_pWnd->pushLink(), &CWebSocketLink::sigGetAlarmMsg);
    QCOMPARE(m_cloud.push({{"msgType", 10005}}).value("delivered").toInt(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(handed.count(), 1, 10000);
    QVERIFY(!m_pWnd->pushMsgWnd()->isVisible());
    QCOMPARE(m_pWnd->pushMsgWnd()->msgInfo().id, nShown);
    QCOMPARE(trace(QStringLiteral("msg 2043 ")).size(), n2043);

    m_pWnd->setMainForceUp(0);
    QVERIFY(pushAlarm() > 0);
}

// Alarms every half second neither take the activation (the system menu
// closes when it loses it) nor close a pop-up menu that is open.
void TestPushWindow::menusStayOpenUnderAlarms()
{
    m_pWnd->setPushMsgShowMs(60000);
    QTimer alarms;
    connect(&alarms, &QTimer::timeout, this, [&]() { m_cloud.push({{"msgType", 10005}}); });
    // Alarms the window has handled.
    QSignalSpy handled(m_pWnd->pushLink(), &CWebSocketLink::sigGetAlarmMsg);
    // The pop-up is first shown, then raised, while each menu is open.
    m_pWnd->pushMsgWnd()->HideMsgSlot();
    m_pWnd->findChild<QPushButton *>(QStringLiteral("sysBtn"))->click();
    QWidget *pSysMenu = m_pWnd->findChild<QWidget *>(QStringLiteral("SysCenWnd"));
    QVERIFY(pSysMenu);
    QTRY_VERIFY(pSysMenu->isActiveWindow());
    alarms.start(500);
    QTRY_VERIFY_WITH_TIMEOUT(handled.count() >= 4, 15000);
    QVERIFY(m_pWnd->pushMsgWnd()->isVisible());
    QVERIFY(pSysMenu->isVisible());
    QVERIFY(pSysMenu->isActiveWindow());
    pSysMenu->close();

    m_pWnd->pushMsgWnd()->HideMsgSlot();
    QMenu menu(m_pWnd);
    menu.addAction(QStringLiteral("一"));
    menu.addAction(QStringLiteral("二"));
    menu.popup(m_pWnd->mapToGlobal(QPoint(200, 200)));
    QTRY_COMPARE(QApplication::activePopupWidget(), &menu);
    const int nBefore = handled.count();
    QTRY_VERIFY_WITH_TIMEOUT(handled.count() - nBefore >= 4, 15000);
    QVERIFY(m_pWnd->pushMsgWnd()->isVisible());
    QCOMPARE(QApplication::activePopupWidget(), &menu);
    QVERIFY(menu.isVisible());
    menu.close();
    alarms.stop();
    m_pWnd->pushMsgWnd()->HideMsgSlot();
}

QString TestPushWindow::clickAlarmOf(int nCompanyId, int nId, bool bAccept)
{
    const QJsonObject record{{"id", nId}, {"companyId", nCompanyId}, {"alarmType", QStringLiteral("移动侦测告警")},
                             {"alarmTime", 1700000000000.0}, {"deviceSerial", "D20001"},
                             {"deviceName", QStringLiteral("收银台摄像机")}, {"channelNo", 1}};
    const QJsonObject inner{{"eps", QJsonObject{{"alert", QJsonArray{QJsonObject{
        {"body", QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact))}}}}}}};
    const QJsonObject frame{{"msgType", 10005}, {"body", QString::fromUtf8(QJsonDocument(inner).toJson(QJsonDocument::Compact))}};
    m_cloud.control(QStringLiteral("push/raw"), {{"text", QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact))}});
    CPushedMsgWnd *pPop = m_pWnd->pushMsgWnd();
    if (!QTest::qWaitFor([&]() { return pPop->isVisible() && pPop->msgInfo().id == nId; }, 10000))
        return QStringLiteral("alarm not shown");

    // A question is asked modally inside the click: answered as soon as it shows.
    QString strAsked;
    QTimer answer;
    connect(&answer, &QTimer::timeout, this, [&strAsked, &answer, bAccept]() {
        QWidget *pModal = QApplication::activeModalWidget();
        if (!pModal || !pModal->isVisible())
            return;
        answer.stop();
        strAsked = pModal->objectName() + QLatin1Char(' ')
            + pModal->findChild<QLabel *>(QStringLiteral("msgtext"))->text();
        const QString strDir = qEnvironmentVariable("VELORN_ARTIFACT_DIR", QDir::tempPath());
        QDir().mkpath(strDir);
        pModal->grab().save(strDir + QLatin1Char('/') + artifactName(QStringLiteral("push-switch-question.png")));
        pModal->findChild<QPushButton *>(bAccept ? QStringLiteral("okbtn") : QStringLiteral("cancelbtn"))->click();
    });
    answer.start(20);
    // The click's handling, question and all, is over when the click returns.
    QTest::mouseClick(pPop->findChild<QPushButton *>(QStringLiteral("msgPressBtn")), Qt::LeftButton);
    return strAsked;
}

void TestPushWindow::alarmOfAnotherEnterpriseAsksThenSwitches()
{
    const QString strSwitch = QStringLiteral("/api/user/member/company/swith");
    const int n2071 = trace(QStringLiteral("msg 2071 ")).size();

    // An enterprise the account is not in: nothing at all.
    QCOMPARE(clickAlarmOf(999, 8801, true), QString());
    QCOMPARE(trace(QStringLiteral("msg 2071 ")).size(), n2071);

    // Another enterprise of the account: asked first; declined, nothing changes.
    const QString strDeclined = clickAlarmOf(102, 8802, false);
    QVERIFY2(strDeclined.startsWith(QLatin1String("changCorpWndFrm ")), qPrintable(strDeclined));
    QVERIFY2(strDeclined.contains(QStringLiteral("是否切换到")), qPrintable(strDeclined));
    QVERIFY2(strDeclined.contains(QStringLiteral("晨光")), qPrintable(strDeclined));
    // No switch was asked of the cloud: the client would be waiting for it.
    QVERIFY(!CHttpClient::GetInstance()->bLoginInterfaceBusy(QStringLiteral("ChangedCorp")));
    QVERIFY(m_cloud.requests(strSwitch).isEmpty());
    QCOMPARE(CGlobalParam::g_TokenInfo.nCompanyId, 101);
    QCOMPARE(m_pWnd->pushedMsgId(), -1);

    // Accepted: the switch, and the new enterprise's monitoring module starts
    // with the alarm to open.
    const QString strOldToken = CGlobalParam::g_TokenInfo.strToken;
    QVERIFY(clickAlarmOf(102, 8803, true).startsWith(QLatin1String("changCorpWndFrm ")));
    QTRY_COMPARE_WITH_TIMEOUT(m_cloud.requests(strSwitch).size(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(CGlobalParam::g_TokenInfo.nCompanyId, 102, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(trace(QStringLiteral("arg MsgId=")).contains(QStringLiteral("arg MsgId=8803")), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(m_pWnd->pushedMsgId(), -1, 20000);
    // The push socket follows the new session.
    QVERIFY(CGlobalParam::g_TokenInfo.strToken != strOldToken);
    QTRY_VERIFY_WITH_TIMEOUT(!m_cloud.requests(QStringLiteral("/ws/10003/") + CGlobalParam::g_TokenInfo.strToken).isEmpty(),
                             20000);
}

void TestPushWindow::cleanupTestCase()
{
    if (m_pWnd) {
        m_pWnd->CloseAllOpenProcess(1);
        delete m_pWnd;
        m_pWnd = nullptr;
    }
}

QTEST_MAIN(TestPushWindow)
#include "tst_push_window.moc"
