// The update dialogs inside the signed-in main window: the system menu's About
// entry, the title bar's update icon and the update centre beside the window,
// pictures of every dialog and of the centre in its states, and an
// application's forced-update page as the screen shows it, the same with a
// compositing manager and without.
#include "BefInsTipWnd.h"
#include "CBigBannerWnd.h"
#include "CCurVerWnd.h"
#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "CNewVersionWnd.h"
#include "CSysCenWnd.h"
#include "DevCloud.h"
#include "ListedApp.h"
#include "Xdotool.h"
#include "WorkbenchTile.h"
#include "ScreenColours.h"
#include "SignInByScan.h"
#include "MainForceUpWnd.h"
#include "SignedInVelorn.h"
#include "UpCtrlUILst.h"
#include "UpCtrlWnd.h"
#include "UpInfoItem.h"
#include "Velorn.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QtTest>

namespace {
const char *const kVerPath = "/api/operation/ver/upgrade/pc/get";

versionInfo ver(const QString &strVer, int nKb, int nForce, int nFull, int nAppId, const QString &strNotes)
{
    versionInfo info;
    info.ver = strVer;
    info.fileSize = nKb;
    info.isForceUpdate = nForce;
    info.isFullPackage = nFull;
    info.appId = nAppId;
    info.updateContent = strNotes;
    return info;
}

taskState progress(int nProg, int nSpeed, int nProcState = 0)
{
    taskState st;
    st.nDownProg = nProg;
    st.nDownSped = nSpeed;
    st.nProcState = nProcState;
    return st;
}
}

class TestUpdateWindows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void aboutShowsTheInstalledVersion();
    void updateCentreBesideTheWindow();
    void centrePictures();
    void dialogPictures();
    void forcedApplicationPageLooksTheSameOnEveryDesktop();
    void cleanupTestCase();

private:
    bool signIn();
    // The main window with the given windows drawn over it where they stand,
    // as a compositing desktop shows them.
    // bOverMain false: the main window is hidden then, the windows stand on the desktop.
    void saveArtefact(const QString &strName, const QList<QWidget *> &overlays, bool bOverMain = true);
    QJsonArray verRequests();

    DevCloud m_cloud;
    Velorn *m_pWnd = nullptr;
};

void TestUpdateWindows::initTestCase()
{
    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
    const QString strDir = QCoreApplication::applicationDirPath();
    QVERIFY(UseCloudConfig(m_cloud));

    // Installed: the client 1.0.0 and the applications of the demo enterprise
    // at the versions its list names, so nothing installs itself.
    QVERIFY(QDir().mkpath(strDir + QStringLiteral("/dependConfig")));
    QDir(strDir + QStringLiteral("/dependConfig")).remove(QStringLiteral("SubAppLstVerInfo.xml"));
    QFile version(strDir + QStringLiteral("/dependConfig/Version.xml"));
    QVERIFY(version.open(QIODevice::WriteOnly | QIODevice::Truncate));
    version.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<versions>\n    <velorn ver=\"1.0.0\"/>\n"
                  "    <appver app_id=\"1\" ver=\"1.0.1\"/>\n    <appver app_id=\"1003\" ver=\"1.0.1\"/>\n"
                  "    <appver app_id=\"1008\" ver=\"1.0.0\"/>\n</versions>\n");
    version.close();

    m_pWnd = new Velorn;
    m_pWnd->readLocaVerInfo();
    QCOMPARE(m_pWnd->curVelornVer(), QStringLiteral("1.0.0"));
    QVERIFY(signIn());
    m_pWnd->InitCtrl();
    m_pWnd->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_pWnd));
    m_pWnd->move(60, 40);
    QTRY_COMPARE(m_pWnd->pos(), QPoint(60, 40));
    QTabWidget *pRes = m_pWnd->findChild<QTabWidget *>(QStringLiteral("resTabWgt"));
    QTRY_COMPARE_WITH_TIMEOUT(pRes->currentIndex(), 2, 20000);
    QVERIFY(m_pWnd->curVerWnd());
    QVERIFY(m_pWnd->upCtrlWnd());
}

bool TestUpdateWindows::signIn()
{
    return SignInByScan(m_cloud, m_pWnd);
}

QJsonArray TestUpdateWindows::verRequests()
{
    return m_cloud.requests(QString::fromLatin1(kVerPath));
}

void TestUpdateWindows::saveArtefact(const QString &strName, const QList<QWidget *> &overlays, bool bOverMain)
{
    QPixmap canvas = m_pWnd->grab();
    if (!bOverMain)
        canvas.fill(QColor(58, 64, 82));
    {
        QPainter painter(&canvas);
        const QPoint ptBase = m_pWnd->mapToGlobal(QPoint(0, 0));
        for (QWidget *pOverlay : overlays) {
            if (pOverlay && pOverlay->isVisible())
                painter.drawPixmap(pOverlay->mapToGlobal(QPoint(0, 0)) - ptBase, pOverlay->grab());
        }
    }
    const QString strDir = qEnvironmentVariable("VELORN_ARTIFACT_DIR", QDir::tempPath());
    QDir().mkpath(strDir);
    const QString strPath = strDir + QLatin1Char('/') + strName;
    QVERIFY(canvas.save(strPath));
    qInfo("update screenshot: %s", qPrintable(strPath));
}

void TestUpdateWindows::aboutShowsTheInstalledVersion()
{
    const int nBefore = verRequests().size();
    CCurVerWnd *pAbout = m_pWnd->curVerWnd();
    bool bChecked = false;
    QString strFail;
    // The dialog runs modally; it is looked at from inside its loop.
    QTimer::singleShot(0, this, [&]() {
        QTRY_VERIFY(pAbout->isVisible());
        auto check = [&](bool bOk, const char *what) {
            if (!bOk && strFail.isEmpty())
                strFail = QString::fromLatin1(what);
        };
        check(pAbout->geometry() == m_pWnd->geometry(), "covers the main window");
        check(pAbout->findChild<QLabel *>(QStringLiteral("curVerLab"))->text() == QLatin1String("V1.0.0"),
              "shows V1.0.0");
        QStackedWidget *pStack = pAbout->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
        // The query for the installed version reaches the cloud.
        QTRY_VERIFY_WITH_TIMEOUT(verRequests().size() > nBefore, 10000);
        const QJsonObject body = verRequests().last().toObject().value(QStringLiteral("json")).toObject();
        check(body.value(QStringLiteral("ver")).toString() == QLatin1String("1.0.0"), "asks with 1.0.0");
        check(body.value(QStringLiteral("appId")).toInt() == 0, "asks for the client");
        QTest::qWait(300);
        saveArtefact(QStringLiteral("update-about.png"), {pAbout});
        // Whatever the answer made of it, the page is one of the four.
        check(pStack->currentIndex() >= 0 && pStack->currentIndex() <= 3, "a status page");
        bChecked = true;
        QTest::mouseClick(pAbout->findChild<QPushButton *>(QStringLiteral("closebtn")), Qt::LeftButton);
    });
    // The menu's About entry.
    QPushButton *pSysBtn = m_pWnd->findChild<QPushButton *>(QStringLiteral("sysBtn"));
    QVERIFY(pSysBtn);
    pSysBtn->click();
    CSysCenWnd *pMenu = m_pWnd->findChild<CSysCenWnd *>();
    QVERIFY(pMenu && pMenu->isVisible());
    pMenu->findChild<QPushButton *>(QStringLiteral("tipBtn"))->click();
    QVERIFY(bChecked);
    QVERIFY2(strFail.isEmpty(), qPrintable(strFail));
    QVERIFY(!pAbout->isVisible());
}

void TestUpdateWindows::updateCentreBesideTheWindow()
{
    UpCtrlWnd *pCentre = m_pWnd->upCtrlWnd();
    QLabel *pIcon = m_pWnd->findChild<QLabel *>(QStringLiteral("upManagShwLbl"));
    QVERIFY(pIcon);
    auto expected = [this]() {
        const QRect rectFrame = m_pWnd->frameGeometry();
        const int nTop = m_pWnd->findChild<QWidget *>(QStringLiteral("titleFrame"))->height()
                         + m_pWnd->findChild<QTabWidget *>(QStringLiteral("appTabWidget"))->tabBar()->height();
        return QRect(rectFrame.x() + rectFrame.width() - 392, rectFrame.y() + nTop - 8, 400,
                     rectFrame.height() - nTop + 16);
    };
    QTest::mouseClick(pIcon, Qt::LeftButton);
    QTRY_VERIFY(pCentre->isVisible());
    QTRY_COMPARE(pCentre->frameGeometry(), expected());

    // Dragging the window by its title bar takes the panel along. The drag
    // is given to the window as events: what is looked at here is the panel.
    const QPoint ptTitle(30, 20);
    const QPoint ptGlobal = m_pWnd->mapToGlobal(ptTitle);
    QMouseEvent press(QEvent::MouseButtonPress, ptTitle, ptGlobal, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_pWnd, &press);
    QMouseEvent drag(QEvent::MouseMove, ptTitle + QPoint(40, 30), ptGlobal + QPoint(40, 30), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_pWnd, &drag);
    QMouseEvent release(QEvent::MouseButtonRelease, ptTitle + QPoint(40, 30), ptGlobal + QPoint(40, 30),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_pWnd, &release);
    QTRY_COMPARE(m_pWnd->pos(), QPoint(100, 70));
    QTRY_COMPARE(pCentre->frameGeometry(), expected());

    // A press inside the panel keeps it; one outside closes it.
    QCursor::setPos(pCentre->geometry().center());
    m_pWnd->slotTopLevMousePress();
    QVERIFY(pCentre->isVisible());
    QCursor::setPos(m_pWnd->geometry().topLeft() + QPoint(200, 300));
    QTRY_VERIFY(!pCentre->geometry().contains(QCursor::pos()));
    m_pWnd->slotTopLevMousePress();
    QVERIFY(!pCentre->isVisible());
    m_pWnd->move(60, 40);
    QTRY_COMPARE(m_pWnd->pos(), QPoint(60, 40));
}

void TestUpdateWindows::centrePictures()
{
    UpCtrlWnd *pCentre = m_pWnd->upCtrlWnd();
    UpCtrlUILst *pList = pCentre->findChild<UpCtrlUILst *>(QStringLiteral("listWidget"));
    QStackedWidget *pStack = pCentre->findChild<QStackedWidget *>(QStringLiteral("stackWgt"));

    // Nothing offered yet.
    m_pWnd->slot_showUpCtrlWnd();
    QTRY_VERIFY(pCentre->isVisible());
    QCOMPARE(pStack->currentWidget()->objectName(), QStringLiteral("withoutUpPage"));
    QTest::qWait(100);
    saveArtefact(QStringLiteral("update-centre-newest.png"), {pCentre});
    pCentre->hide();

    // The client and six applications with offers; pictures only, driven with
    // the progress records the main window forwards.
    QString strVer;
    pCentre->initMainUpItem({ver("1.0.1", 20480, 0, 0, 0, QStringLiteral("1. 修复已知问题\n2. 提升稳定性"))}, {},
                            strVer);
    const QStringList names{QStringLiteral("视频监控"), QStringLiteral("云视频会议"), QStringLiteral("云直播助手"),
                            QStringLiteral("门店巡检"), QStringLiteral("客流统计"), QStringLiteral("智能告警")};
    for (int i = 0; i < names.size(); ++i) {
        AppInfo info;
        info.appId = 9001 + i;
        info.appName = names.at(i);
        info.ver = QStringLiteral("1.%1.0").arg(i + 2);
        info.vecIncVerInfo = {ver(info.ver, 5120 * (i + 1), 0, 0, info.appId,
                                  names.at(i) + QStringLiteral("：新功能与问题修复"))};
        pCentre->appOneAppItem(info, 0);
        // Logos come from the cloud for real applications; these get one drawn here.
        QPixmap logo(48, 48);
        logo.fill(QColor::fromHsv(40 * i, 120, 230));
        pList->itemOfApp(info.appId)->setLogoPix(logo);
    }
    m_pWnd->slot_showUpCtrlWnd();
    QTRY_VERIFY(pCentre->isVisible());
    QCOMPARE(pList->count(), 6);
    QTest::qWait(100);
    saveArtefact(QStringLiteral("update-centre-offers.png"), {pCentre});

    // Five downloading, one waiting.
    for (int i = 0; i < 5; ++i) {
        pCentre->setItemState(9001 + i, 1);
        pCentre->setItemTaskStat(9001 + i, progress(15 * (i + 1), 300 + 100 * i), 0);
    }
    pList->setItemState(9006, 6);
    QTest::qWait(100);
    saveArtefact(QStringLiteral("update-centre-downloading.png"), {pCentre});

    // Failed, downloaded, installing, install failed.
    pCentre->setItemTaskStat(9001, progress(15, 0, 3), 0);
    pCentre->setItemTaskStat(9002, progress(100, 800), 0);
    pCentre->setItemTaskStat(9003, progress(100, 800), 0);
    pCentre->setItemState(9003, 4);
    pCentre->setItemTaskStat(9004, progress(100, 800), 0);
    pCentre->setItemState(9004, 4);
    pCentre->setItemTaskStat(9004, progress(100, 0, 2), 40);
    QTest::qWait(100);
    saveArtefact(QStringLiteral("update-centre-states.png"), {pCentre});

    // The update notes of one row.
    QTest::mouseClick(pList->itemOfApp(9006)->findChild<QPushButton *>(QStringLiteral("upLogPshBut")),
                      Qt::LeftButton);
    QCOMPARE(pStack->currentWidget()->objectName(), QStringLiteral("someUpLogPage"));
    QTest::qWait(100);
    saveArtefact(QStringLiteral("update-centre-notes.png"), {pCentre});
    pCentre->hide();
}

void TestUpdateWindows::dialogPictures()
{
    // New version of the client, then a forced one without a close button.
    CNewVersionWnd offer(m_pWnd);
    offer.setVerInfo({ver("1.0.1", 20480, 0, 0, 0, QStringLiteral("1. 修复已知问题\n2. 提升稳定性"))}, {}, QString(), 0);
    offer.resize(m_pWnd->size());
    offer.move(m_pWnd->mapToGlobal(QPoint(0, 0)));
    offer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&offer));
    QTest::qWait(100);
    saveArtefact(QStringLiteral("update-new-version.png"), {&offer});
    QCOMPARE(offer.setVerInfo({}, {ver("1.1.0", 157286, 1, 1, 0, QStringLiteral("<b>重要更新</b><br/>必须升级后使用"))},
                              QStringLiteral("视频监控"), 1),
             1);
    offer.setCloseBtnVisible(false);
    QTest::qWait(100);
    saveArtefact(QStringLiteral("update-new-version-forced.png"), {&offer});
    QTest::mouseClick(offer.findChild<QPushButton *>(QStringLiteral("updateBtn")), Qt::LeftButton);
    QTest::qWait(100);
    saveArtefact(QStringLiteral("update-new-version-updating.png"), {&offer});
    offer.close();

    // The forced-update window stands in for the hidden main window.
    MainForceUpWnd force(m_pWnd);
    QMap<int, versionInfo> map;
    map.insert(10100, ver("1.0.1", 159744, 1, 0, 0, QString()));
    force.setVerInfo(map, 0, 0, 1);
    force.move(m_pWnd->mapToGlobal(QPoint(0, 0))
               + QPoint((m_pWnd->width() - force.width()) / 2, (m_pWnd->height() - force.height()) / 2));
    force.show();
    QVERIFY(QTest::qWaitForWindowExposed(&force));
    force.setTskStat(progress(31, 904), 0);
    QTest::qWait(100);
    saveArtefact(QStringLiteral("update-forced-progress.png"), {&force}, false);
    force.setTskStat(progress(31, 0, 1), 0);
    QTest::qWait(100);
    saveArtefact(QStringLiteral("update-forced-failed.png"), {&force}, false);
    force.hide();

    // Asking before an installation closes the client (forced: no "稍后安装").
    for (int nForce : {0, 1}) {
        BefInsTipWnd *pAsk = new BefInsTipWnd(0, nForce, QStringLiteral("OrvaneDwellixCS客户端"),
                                              QStringLiteral("1.0.1"), QStringLiteral("客户端"), m_pWnd);
        pAsk->move(m_pWnd->mapToGlobal(QPoint(0, 0))
                   + QPoint((m_pWnd->width() - pAsk->width()) / 2, (m_pWnd->height() - pAsk->height()) / 2));
        pAsk->show();
        QVERIFY(QTest::qWaitForWindowExposed(pAsk));
        QCOMPARE(pAsk->findChild<QPushButton *>(QStringLiteral("instLterPshBut"))->isVisible(), nForce == 0);
        QTest::qWait(100);
        saveArtefact(nForce ? QStringLiteral("update-before-install-forced.png")
                            : QStringLiteral("update-before-install.png"),
                     {pAsk});
        pAsk->close();
    }

    // The about dialog's other states.
    CCurVerWnd *pAbout = m_pWnd->curVerWnd();
    pAbout->resize(m_pWnd->size());
    pAbout->move(m_pWnd->mapToGlobal(QPoint(0, 0)));
    pAbout->show();
    QVERIFY(QTest::qWaitForWindowExposed(pAbout));
    const QStringList states{QString(), QStringLiteral("getting"), QStringLiteral("newer"),
                             QStringLiteral("newest"), QStringLiteral("failed")};
    for (int nState = 1; nState <= 4; ++nState) {
        pAbout->setCurState(nState);
        QTest::qWait(50);
        saveArtefact(QStringLiteral("update-about-%1.png").arg(states.at(nState)), {pAbout});
    }
    pAbout->hide();
}

namespace {

// The screen as the user sees it (what a compositing manager made of it too).
QImage screenImage()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

// The pointer is there first, as a hand moves it, then it clicks.
void clickOnScreen(const QPoint &pt)
{
    xdotoolHandlingEvents({QStringLiteral("mousemove"), QString::number(pt.x()), QString::number(pt.y())});
    QTest::qWait(200);
    xdotoolHandlingEvents({QStringLiteral("click"), QStringLiteral("1")});
}

} // namespace

// A forced update of an open application: its page below the tab strip shows
// the offer on white, the same with a compositing manager as without (no
// grey, translucent veil, no band between the strip and the page); the update
// button stands in the middle of the offer's card, the progress hint well
// inside the card; the question before closing the running application comes
// up without covering the offer's picture.
void TestUpdateWindows::forcedApplicationPageLooksTheSameOnEveryDesktop()
{
    const int nApp = 9101;
    const QString strDir = QCoreApplication::applicationDirPath();
    const QString strProgram = strDir + QStringLiteral("/module/App%1/App%1.exe").arg(nApp);
    QDir().mkpath(QFileInfo(strProgram).absolutePath());
    QFile::remove(strProgram);
    QVERIFY(QFile::copy(QStringLiteral(FAKE_PROGRAM), strProgram));
    QVERIFY(m_pWnd->chgVerXmlFile(nApp, QStringLiteral("1.0")));
    const QJsonObject offer = m_cloud.control(
        QStringLiteral("versions"),
        {{"appId", nApp},
         {"versions", QJsonArray{QJsonObject{{"ver", "1.1"}, {"isFullPackage", 0}, {"isForceUpdate", 1},
                                             {"updateContent", QStringLiteral("必须升级后使用")},
                                             {"payload", QJsonObject{{"version.txt", "1.1\n"}}}}}}});
    QVERIFY2(!offer.contains(QStringLiteral("error")), qPrintable(offer.value(QStringLiteral("error")).toString()));
    QVERIFY(m_cloud.failNext(QStringLiteral("/api/user/company/app/list"), QStringLiteral("body"), 1,
                             listAnswer({nApp})));
    m_pWnd->UpDateAppList(0);
    QTRY_VERIFY_WITH_TIMEOUT(WorkbenchTile(m_pWnd, nApp)
                                 && !WorkbenchTile(m_pWnd, nApp)->GetAppInfo().vecIncVerInfo.isEmpty(),
                             20000);
    // The application runs, so its installation will ask before closing it.
    QProcess running;
    running.start(strProgram, {QStringLiteral("wait")});
    QVERIFY(running.waitForStarted(10000));

    // The tile's button carries the application id for its name.
    QWidget *pCheck = WorkbenchTile(m_pWnd, nApp)->findChild<QPushButton *>(QString::number(nApp));
    QVERIFY(pCheck);
    // The pop-up banner of the sign-in, if it came, goes first.
    if (CBigBannerWnd *pBanner = m_pWnd->bigBannerWnd()) {
        if (pBanner->isVisible() && pBanner->closeBtn())
            pBanner->closeBtn()->click();
        QTRY_VERIFY(!m_pWnd->bigBannerWnd() || !m_pWnd->bigBannerWnd()->isVisible());
    }
    clickOnScreen(pCheck->mapToGlobal(pCheck->rect().center()));
    CNewVersionWnd *pOffer = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((pOffer = [this, nApp]() -> CNewVersionWnd * {
                                 for (CNewVersionWnd *p : m_pWnd->findChildren<CNewVersionWnd *>())
                                     if (p->isVisible() && p->getAppId() == nApp)
                                         return p;
                                 return nullptr;
                             }()) != nullptr,
                             20000);
    QVERIFY(QTest::qWaitForWindowExposed(pOffer));
    QTest::qWait(500);
    const QString strDesk = qEnvironmentVariable("VELORN_TEST_COMPOSITOR") == QLatin1String("1")
                                ? QStringLiteral("composited")
                                : QStringLiteral("plain");
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        qEnvironmentVariable("VELORN_ARTIFACT_DIR", QDir::tempPath())
        + QStringLiteral("/update-application-forced-page-%1.png").arg(strDesk));

    // The page right below the strip, white where the card shows nothing.
    const QRect page = pOffer->geometry();
    QTabWidget *pTabs = m_pWnd->findChild<QTabWidget *>(QStringLiteral("appTabWidget"));
    const QWidget *pPages = pTabs->findChild<QStackedWidget *>(QString(), Qt::FindDirectChildrenOnly);
    QCOMPARE(page, QRect(pPages->mapToGlobal(QPoint(0, 0)), pPages->size()));
    QCOMPARE(page.top(), pTabs->tabBar()->mapToGlobal(QPoint(0, pTabs->tabBar()->height())).y());
    // The card, 400 x 540, in the middle of the page.
    const QRect card(page.left() + (page.width() - 400) / 2, page.top() + (page.height() - 540) / 2, 400, 540);
    const QImage shot = screenImage();
    for (const QPoint &pt : {QPoint(page.left() + 20, page.top() + 1), QPoint(page.center().x(), page.top() + 1),
                             QPoint(page.left() + 20, page.center().y()), QPoint(page.right() - 20, page.center().y()),
                             QPoint(page.center().x(), page.bottom() - 10), QPoint(card.left() - 30, card.top() + 30)})
        QVERIFY2((shot.pixel(pt) & 0xffffff) == 0xffffff,
                 qPrintable(QStringLiteral("(%1,%2) is #%3, not white")
                                .arg(pt.x()).arg(pt.y()).arg(shot.pixel(pt) & 0xffffff, 6, 16, QLatin1Char('0'))));
    // The update button in the middle of the card, below the notes (the
    // picture has the button's blue too).
    const QRect button = colourBox(shot, card.adjusted(0, 440, 0, 0), qRgb(0x65, 0x8f, 0xff));
    QVERIFY2(!button.isEmpty(), "no update button");
    QVERIFY2(qAbs(button.center().x() - card.center().x()) <= 1,
             qPrintable(QStringLiteral("the button stands %1 px from the card's left, %2 px from its right")
                            .arg(button.left() - card.left()).arg(card.right() - button.right())));
    const QRect picture(card.left() + 130, card.top() + 20, 140, 140);
    const QImage pictureBefore = shot.copy(picture);

    // The question before closing the running application runs its own
    // loop: it is looked at, and answered, from a timer inside that loop.
    bool bAsked = false;
    bool bPictureKept = false;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [&]() {
        for (QWidget *pAsk : QApplication::topLevelWidgets()) {
            if (bAsked || !pAsk->isVisible() || qstrcmp(pAsk->metaObject()->className(), "BefInsTipWnd") != 0)
                continue;
            bAsked = true;
            QTest::qWaitForWindowExposed(pAsk);
            QTest::qWait(500);
            QGuiApplication::primaryScreen()->grabWindow(0).save(
                qEnvironmentVariable("VELORN_ARTIFACT_DIR", QDir::tempPath())
                + QStringLiteral("/update-application-forced-asking-%1.png").arg(strDesk));
            bPictureKept = screenImage().copy(picture) == pictureBefore;
            QTest::mouseClick(pAsk->findChild<QPushButton *>(QStringLiteral("instRgtnwPshBut")), Qt::LeftButton);
        }
    });
    watcher.start(100);

    // Pressed: the hint shows well inside the card (the package is held
    // back a moment, long enough to see it before the question comes).
    const QString strPackage = QUrl(offer.value(QStringLiteral("versions")).toArray().first().toObject()
                                        .value(QStringLiteral("packageUrl")).toString()).path();
    QVERIFY(m_cloud.failNext(strPackage, QStringLiteral("delay"), 1, {{QStringLiteral("seconds"), 3}}));
    clickOnScreen(button.center());
    // The hint: whatever the card shows below the button.
    const QRect belowButton(card.left(), button.bottom() + 3, card.width(), card.bottom() - button.bottom() - 2);
    auto drawnIn = [](const QImage &img, const QRect &within) {
        QRect box;
        for (int y = within.top(); y <= within.bottom(); ++y)
            for (int x = within.left(); x <= within.right(); ++x)
                if ((img.pixel(x, y) & 0xffffff) != 0xffffff)
                    box |= QRect(x, y, 1, 1);
        return box;
    };
    QRect hint;
    QTRY_VERIFY_WITH_TIMEOUT(!(hint = drawnIn(screenImage(), belowButton)).isEmpty(), 10000);
    QVERIFY2(card.bottom() - hint.bottom() >= 12,
             qPrintable(QStringLiteral("the hint ends %1 px above the card's bottom edge").arg(card.bottom() - hint.bottom())));

    // Downloaded: the question comes up over the page, not over the picture;
    // answered, the application's program ends and the update is installed.
    QTRY_VERIFY_WITH_TIMEOUT(bAsked, 30000);
    QVERIFY2(bPictureKept, "the question covers the offer's picture");
    QTRY_COMPARE_WITH_TIMEOUT(running.state(), QProcess::NotRunning, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(WorkbenchTile(m_pWnd, nApp)->GetAppState(), 0, 30000);
}

void TestUpdateWindows::cleanupTestCase()
{
    delete m_pWnd;
    m_pWnd = nullptr;
    QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/dependConfig")).removeRecursively();
}

QTEST_MAIN(TestUpdateWindows)
#include "tst_update_windows.moc"
