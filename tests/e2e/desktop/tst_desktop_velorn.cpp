// The signed-in main window on a plain X11 display, as a user sees it: the
// screen's own pixels after real pointer drags and resizes, and around the
// pop-ups and the dialogs over the window, first without a compositing
// manager and then with one; the sign-in side windows opening over the login
// window; Qt's own buttons in Chinese; a long web tab title; and alarms held
// back by the cloud while the member's message push is off.
#include "AsTheProgram.h"
#include "CAppItemWnd.h"
#include "CBgShadowWnd.h"
#include "CBigBannerWnd.h"
#include "CCaptchaWnd.h"
#include "CCorpWnd.h"
#include "CCurVerWnd.h"
#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "CLoginWnd.h"
#include "CNewVersionWnd.h"
#include "CPushedMsgWnd.h"
#include "CRetrPwdWnd.h"
#include "CSysCenWnd.h"
#include "Compositor.h"
#include "DevCloud.h"
#include "SignedInVelorn.h"
#include "Velorn.h"
#include "Xdotool.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

namespace {

// What lies under the programs' windows: no program paints this colour.
const QColor kDesk(40, 160, 90);

// Grabs window 0, the whole primary screen, and converts it to RGB32 so that its pixels compare
// channel by channel with the RGB32 grabs the checks below take of the program's own windows.
QImage screenImage()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

// Each of red, green and blue may differ by at most nTolerance. With the default 10, (100,100,100)
// and (108,95,110) count as the same colour, but (100,100,100) and (112,100,100) do not.
bool nearly(QRgb a, QRgb b, int nTolerance = 10)
{
    return qAbs(qRed(a) - qRed(b)) <= nTolerance && qAbs(qGreen(a) - qGreen(b)) <= nTolerance
           && qAbs(qBlue(a) - qBlue(b)) <= nTolerance;
}

// Near-black rather than exact black, so that dithering or a compositor's slight tint still
// counts: every channel must be below 24.
bool black(QRgb c)
{
    return qRed(c) < 24 && qGreen(c) < 24 && qBlue(c) < 24;
}

// xdotool takes its coordinates as text arguments.
QString num(int n)
{
    return QString::number(n);
}

// Pixels of the screen inside a window's rectangle that are black where the
// window itself has none.
int blackPixels(const QImage &screen, QWidget *pWindow)
{
    // The window's own rendering is the reference: a pixel counts only where the screen is black
    // and the window paints no black there. Black parts of the design therefore never count.
    const QImage own = pWindow->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint origin = pWindow->mapToGlobal(QPoint(0, 0));
    int n = 0;
    // Every second column and row is sampled, a quarter of the pixels. A 1366 x 768 window gives
    // 683 x 384 samples. A black region shows up in many samples even at this spacing.
    for (int y = 0; y < own.height(); y += 2) {
        for (int x = 0; x < own.width(); x += 2) {
            const QPoint p = origin + QPoint(x, y);
            // Points that map outside the screen image are skipped, so a window dragged partly off
            // screen does not read outside the grab.
            if (screen.rect().contains(p) && black(screen.pixel(p)) && !black(own.pixel(x, y)))
                ++n;
        }
    }
    return n;
}

} // namespace

// The slots run in their declared order and share one signed-in main window and one desk. Later
// slots rely on earlier ones: the drag test resizes the window back to 1366 x 768, and the
// compositor test must stop xcompmgr again, because every other check assumes the screen has no
// compositing manager.
class TestDesktopVelorn : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void mainWindowOpensCentredOnItsScreen();
    void dragAndResizeNeverTurnBlack();
    void switcherShowsOnlyItsList();
    void dialogsLeaveTheWindowBehindAsItIs();
    void popupShadowWithCompositor();
    void sideWindowsOpenOverTheLoginWindow();
    void webTabTitleAndDownloadBox();
    void pushSwitchKeepsAlarmsAway();
    void cleanupTestCase();

private:
    // The banner that pops up over the workbench (after the first answer
    // about the program's version) would take the clicks.
    void closeBanner();
    // Linear search of the workbench tiles by application id. It returns nullptr while the list is
    // not yet loaded, which lets initTestCase poll with tile(2001) until the cloud's apps are
    // there.
    CAppItemWnd *tile(int nAppId);
    // The pixels of the rectangle (global) of the main window as it paints them.
    QImage ownPixels(const QRect &rectGlobal);
    // Share of the pixels in rectGlobal minus rectHole that the screen shows
    // as the main window paints them.
    double shareOfMainWindow(const QImage &screen, const QRect &rectGlobal, const QRect &rectHole);
    // Posts isFree 0 to switch push on and 1 to switch it off. It returns true only when the reply
    // arrives within 20 s and its JSON "code" is the text "200".
    bool setMessagePush(bool bOn);
    // The folder comes from VELORN_ARTIFACT_DIR, else the temporary folder. The file name's suffix
    // chooses the image format.
    void saveArtefact(const QImage &image, const QString &strName);

    DevCloud m_cloud;
    // A frameless window of kDesk covering the primary screen. Any black pixel found later must
    // come from the program, not from an empty root window.
    QWidget m_desk;
    Velorn *m_pWnd = nullptr;
    // xcompmgr, started only by popupShadowWithCompositor and stopped there again, with
    // cleanupTestCase as the fallback.
    QProcess m_compositor;
};

void TestDesktopVelorn::closeBanner()
{
    // The banner only exists after the cloud's first version answer, so each test that clicks asks
    // again. The 300 ms wait lets the close repaint before the next pointer event.
    if (m_pWnd->bigBannerWnd()) {
        m_pWnd->bigBannerWnd()->close();
        QTest::qWait(300);
    }
}

CAppItemWnd *TestDesktopVelorn::tile(int nAppId)
{
    for (CAppItemWnd *pTile : m_pWnd->appItemWnds())
        if (pTile->GetAppInfo().appId == nAppId)
            return pTile;
    return nullptr;
}

QImage TestDesktopVelorn::ownPixels(const QRect &rectGlobal)
{
    // Renders the main window off screen and cuts out rectGlobal after mapping it to window
    // coordinates. The result is what the window itself paints there, whatever covers it on
    // screen.
    const QImage own = m_pWnd->grab().toImage().convertToFormat(QImage::Format_RGB32);
    return own.copy(QRect(m_pWnd->mapFromGlobal(rectGlobal.topLeft()), rectGlobal.size()));
}

double TestDesktopVelorn::shareOfMainWindow(const QImage &screen, const QRect &rectGlobal, const QRect &rectHole)
{
    const QImage own = ownPixels(rectGlobal);
    int nAll = 0;
    int nSame = 0;
    for (int y = 0; y < rectGlobal.height(); ++y) {
        for (int x = 0; x < rectGlobal.width(); ++x) {
            const QPoint p = rectGlobal.topLeft() + QPoint(x, y);
            // Pixels inside the hole (a list, a card, a dialog) are left out of both counts. For
            // example, a 100 x 100 rectangle with a 20 x 20 hole counts 9600 pixels; 9400 matches
            // give about 0.979.
            if (rectHole.contains(p))
                continue;
            ++nAll;
            if (nearly(screen.pixel(p), own.pixel(x, y)))
                ++nSame;
        }
    }
    // A rectangle that lies entirely inside the hole gives 0, not a division by zero, and so fails
    // any share threshold.
    return nAll ? double(nSame) / nAll : 0.0;
}

void TestDesktopVelorn::saveArtefact(const QImage &image, const QString &strName)
{
    const QString strDir = qEnvironmentVariable("VELORN_ARTIFACT_DIR", QDir::tempPath());
    QDir().mkpath(strDir);
    image.save(strDir + QLatin1Char('/') + strName);
}

bool TestDesktopVelorn::setMessagePush(bool bOn)
{
    // As Monitor's settings page asks the cloud.
    QNetworkAccessManager manager;
    QNetworkRequest req(QUrl(m_cloud.baseUrl() + QStringLiteral("/api/msg/user/free/update")));
    req.setRawHeader("userType", "enterprise");
    req.setRawHeader("Authorization", "Bearer " + CGlobalParam::g_TokenInfo.strToken.toUtf8());
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *pReply = manager.post(req, QByteArray("{\"clientType\":4,\"isFree\":") + (bOn ? "0" : "1") + "}");
    QSignalSpy done(pReply, &QNetworkReply::finished);
    // The spy is only waited on when the reply has not finished yet. It returns false after 20 s
    // without an answer.
    if (!pReply->isFinished() && !done.wait(20000))
        return false;
    // deleteLater defers deletion to the event loop, so reading the body on the next line is still
    // valid.
    pReply->deleteLater();
    return QJsonDocument::fromJson(pReply->readAll()).object().value(QStringLiteral("code")).toString() == "200";
}

void TestDesktopVelorn::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X server");
    // The first tests check the picture without compositing; popupShadowWithCompositor starts its
    // own manager and needs to see it come and go.
    QVERIFY2(!IsCompositingManagerRunning(), "the display must start without a compositing manager");
    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
    QVERIFY(UseCloudConfig(m_cloud));

    // The desktop under the windows, so that black is not what lies there.
    m_desk.setWindowFlags(Qt::FramelessWindowHint);
    m_desk.setAutoFillBackground(true);
    QPalette palette = m_desk.palette();
    palette.setColor(QPalette::Window, kDesk);
    m_desk.setPalette(palette);
    m_desk.setGeometry(QGuiApplication::primaryScreen()->geometry());
    m_desk.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_desk));

    // Signs in against the local cloud. Tile 2001 is the web application that
    // webTabTitleAndDownloadBox opens later.
    QVERIFY((m_pWnd = OpenSignedInVelorn(m_cloud)));
    QTRY_VERIFY_WITH_TIMEOUT(tile(2001), 20000);
    QTest::qWait(1000);
    closeBanner();
}

void TestDesktopVelorn::mainWindowOpensCentredOnItsScreen()
{
    const QRect rectAvail = m_pWnd->screen()->availableGeometry();
    QCOMPARE(m_pWnd->size(), QSize(1366, 768));
    // A tolerance of 2 in Manhattan length allows the pixel that odd sizes lose when halved.
    QVERIFY2((m_pWnd->geometry().center() - rectAvail.center()).manhattanLength() <= 2,
             qPrintable(QStringLiteral("%1,%2").arg(m_pWnd->x()).arg(m_pWnd->y())));
}

void TestDesktopVelorn::dragAndResizeNeverTurnBlack()
{
    closeBanner();
    // Nothing blends windows here: the outline window never shows.
    auto *pBackdrop = m_pWnd->findChild<CBgShadowWnd *>();
    QVERIFY(pBackdrop);
    QVERIFY(!pBackdrop->isVisible());
    // Asking for the outline window without a compositor must leave it hidden; the compositor test
    // checks the opposite case.
    m_pWnd->showBkShadAndChgPos();
    QVERIFY(!pBackdrop->isVisible());

    // Dragged by the title bar, left of the enterprise name.
    const QPoint before = m_pWnd->pos();
    // The grip is 200 px right and 20 px down from the window's corner, inside the title bar.
    const QPoint grip = before + QPoint(200, 20);
    // The drag goes in two steps with 0.2 s pauses so that Qt sees pressed motion events rather
    // than one jump. The end point, +60,+40 from the grip, must move the window by exactly that
    // much.
    QVERIFY(xdotoolHandlingEvents({"mousemove", num(grip.x()), num(grip.y()), "mousedown", "1", "sleep", "0.2",
                                   "mousemove", num(grip.x() + 20), num(grip.y() + 15), "sleep", "0.2", "mousemove",
                                   num(grip.x() + 60), num(grip.y() + 40), "sleep", "0.2", "mouseup", "1"}));
    QTRY_COMPARE(m_pWnd->pos(), before + QPoint(60, 40));
    QVERIFY(!pBackdrop->isVisible());
    // Half a second for the moved window to repaint before the screen is grabbed; otherwise
    // exposed areas could still be black.
    QTest::qWait(500);
    QImage screen = screenImage();
    saveArtefact(screen, QStringLiteral("desktop-dragged.png"));
    QCOMPARE(blackPixels(screen, m_pWnd), 0);

    // Resized by its right edge.
    const int nWidth = m_pWnd->width();
    const QPoint edge = m_pWnd->mapToGlobal(QPoint(m_pWnd->width() - 1, 300));
    // The pointer first rests 20 px inside the edge and then on it, so the window can switch to
    // its resize cursor before the press. The drag goes 50 px out and then checks for at least 40,
    // leaving room for pixels lost to edge handling.
    QVERIFY(xdotoolHandlingEvents({"mousemove", num(edge.x() - 20), num(edge.y()), "sleep", "0.2", "mousemove",
                                   num(edge.x()), num(edge.y()), "sleep", "0.2", "mousedown", "1", "sleep", "0.2",
                                   "mousemove", num(edge.x() + 30), num(edge.y()), "sleep", "0.2", "mousemove",
                                   num(edge.x() + 50), num(edge.y()), "sleep", "0.2", "mouseup", "1"}));
    QTRY_VERIFY(m_pWnd->width() >= nWidth + 40);
    QTest::qWait(500);
    screen = screenImage();
    saveArtefact(screen, QStringLiteral("desktop-resized.png"));
    QCOMPARE(blackPixels(screen, m_pWnd), 0);
    QVERIFY(!pBackdrop->isVisible());

    // Back to the usual size for what follows.
    m_pWnd->resize(1366, 768);
    QTest::qWait(300);
}

void TestDesktopVelorn::switcherShowsOnlyItsList()
{
    closeBanner();
    auto *pCorpBtn = m_pWnd->findChild<QPushButton *>(QStringLiteral("corpBtn"));
    QVERIFY(pCorpBtn);
    const QPoint at = pCorpBtn->mapToGlobal(pCorpBtn->rect().center());
    QVERIFY(xdotoolHandlingEvents({"mousemove", num(at.x()), num(at.y()), "click", "1"}));
    CCorpWnd *pCorp = m_pWnd->corpWnd();
    QVERIFY(pCorp);
    QTRY_VERIFY(pCorp->isVisible());
    auto *pList = pCorp->findChild<QListWidget *>();
    // The switcher's list is filled from the cloud; at least two enterprises are needed before the
    // picture means anything.
    QTRY_VERIFY_WITH_TIMEOUT(pList->count() >= 2, 20000);
    QTest::qWait(500);
    const QImage screen = screenImage();
    saveArtefact(screen, QStringLiteral("desktop-switcher.png"));
    // Around the list (where its shadow would fall) the main window shows as it is.
    const QRect rectWnd(pCorp->mapToGlobal(QPoint(0, 0)), pCorp->size());
    const QRect rectList(pList->mapToGlobal(QPoint(0, 0)), pList->size());
    // The list must be strictly smaller than its window, or no ring would remain and the share
    // would be 0.
    QVERIFY(rectWnd.contains(rectList) && rectWnd != rectList);
    const double dShare = shareOfMainWindow(screen, rectWnd, rectList);
    QVERIFY2(dShare > 0.97, qPrintable(QString::number(dShare)));
    pCorp->hide();
}

void TestDesktopVelorn::dialogsLeaveTheWindowBehindAsItIs()
{
    // About, from the system menu: a card over the window, no veil.
    double dAbout = -1;
    bool bCardWhite = false;
    // Queued before the call, the lambda runs from the event loop that turns while the about
    // window is being shown. dAbout stays -1, and the check below fails, when the window does not
    // appear within 10 s.
    QTimer::singleShot(0, this, [&]() {
        auto *pAbout = m_pWnd->findChild<CCurVerWnd *>();
        if (!pAbout || !QTest::qWaitFor([&]() { return pAbout->isVisible(); }, 10000))
            return;
        QTest::qWait(500);
        const QImage screen = screenImage();
        saveArtefact(screen, QStringLiteral("desktop-about.png"));
        auto *pCard = pAbout->findChild<QFrame *>(QStringLiteral("aboutWnd"));
        const QRect rectCard(pCard->mapToGlobal(QPoint(0, 0)), pCard->size());
        dAbout = shareOfMainWindow(screen, QRect(m_pWnd->mapToGlobal(QPoint(0, 0)), m_pWnd->size()), rectCard);
        // One sample 20 px in from the card's lower-left corner must be white, which shows that
        // the card itself is painted and not see-through.
        bCardWhite = nearly(screen.pixel(rectCard.topLeft() + QPoint(20, rectCard.height() - 20)), qRgb(255, 255, 255));
        pAbout->findChild<QPushButton *>(QStringLiteral("closebtn"))->click();
    });
    m_pWnd->slot_showVerWnd();
    QVERIFY2(dAbout > 0.97, qPrintable(QString::number(dAbout)));
    QVERIFY(bCardWhite);

    // The new-version dialog of the main program, the same way.
    double dNewVer = -1;
    QTimer::singleShot(0, this, [&]() {
        CNewVersionWnd *pNewVer = nullptr;
        if (!QTest::qWaitFor([&]() { return (pNewVer = m_pWnd->findChild<CNewVersionWnd *>()) && pNewVer->isVisible(); },
                             10000))
            return;
        QTest::qWait(500);
        const QImage screen = screenImage();
        saveArtefact(screen, QStringLiteral("desktop-newversion.png"));
        auto *pCard = pNewVer->findChild<QFrame *>(QStringLiteral("frame"));
        const QRect rectCard(pCard->mapToGlobal(QPoint(0, 0)), pCard->size());
        dNewVer = shareOfMainWindow(screen, QRect(m_pWnd->mapToGlobal(QPoint(0, 0)), m_pWnd->size()), rectCard);
        pNewVer->findChild<QPushButton *>(QStringLiteral("closeBtn"))->click();
    });
    versionInfo ver;
    ver.ver = QStringLiteral("9.0.0");
    ver.updateContent = QStringLiteral("notes");
    ver.fileSize = 2048;
    ver.appId = 0;
    int nForce = -1;
    // A single optional version (appId 0, no force flag set); closing the dialog must leave nForce
    // at 0.
    m_pWnd->ShowNewVersionWnd({ver}, {}, m_pWnd, &nForce, QString(), 0);
    QCOMPARE(nForce, 0);
    QVERIFY2(dNewVer > 0.97, qPrintable(QString::number(dNewVer)));
}

void TestDesktopVelorn::popupShadowWithCompositor()
{
    closeBanner();
    m_compositor.start(QStringLiteral("xcompmgr"), {QStringLiteral("-n")});
    QVERIFY2(m_compositor.waitForStarted(5000), "xcompmgr is needed (Debian package xcompmgr)");
    QTRY_VERIFY(IsCompositingManagerRunning());

    // The system menu, opened by its button, with its drop shadow around it.
    auto *pSysBtn = m_pWnd->findChild<QPushButton *>(QStringLiteral("sysBtn"));
    const QPoint at = pSysBtn->mapToGlobal(pSysBtn->rect().center());
    QVERIFY(xdotoolHandlingEvents({"mousemove", num(at.x()), num(at.y()), "click", "1"}));
    auto *pMenu = m_pWnd->findChild<CSysCenWnd *>();
    QTRY_VERIFY(pMenu && pMenu->isVisible());
    // The menu has no mask, so its corners and shadow are left to the compositor rather than cut
    // out.
    QVERIFY(pMenu->mask().isEmpty());
    QTest::qWait(500);
    const QImage screen = screenImage();
    saveArtefact(screen, QStringLiteral("desktop-shadow.png"));
    auto *pFrame = pMenu->findChild<QFrame *>(QStringLiteral("frame"));
    QVERIFY(pFrame);
    const QRect rectFrame(pFrame->mapToGlobal(QPoint(0, 0)), pFrame->size());
    // Just below the card, where the shadow falls: darker than the window
    // behind, and far from black.
    const QRect band(rectFrame.left() + 20, rectFrame.bottom() + 3, rectFrame.width() - 40, 3);
    const QImage own = ownPixels(band);
    int nShadowed = 0;
    for (int y = 0; y < band.height(); ++y) {
        for (int x = 0; x < band.width(); ++x) {
            const QRgb onScreen = screen.pixel(band.topLeft() + QPoint(x, y));
            // A black pixel in the strip means the translucent area went unblended, which fails
            // the test at once.
            QVERIFY(!black(onScreen));
            if (qGray(onScreen) < qGray(own.pixel(x, y)))
                ++nShadowed;
        }
    }
    QVERIFY2(nShadowed > band.width() * band.height() * 9 / 10, qPrintable(QString::number(nShadowed)));
    pMenu->hide();

    // The window's outline comes back with the compositor.
    m_pWnd->showBkShadAndChgPos();
    QVERIFY(m_pWnd->findChild<CBgShadowWnd *>()->isVisible());

    m_compositor.terminate();
    QVERIFY(m_compositor.waitForFinished(5000));
    // Waits until the display reports no compositing manager, then asks for the outline again; it
    // must now stay hidden.
    QTRY_VERIFY(!IsCompositingManagerRunning());
    m_pWnd->showBkShadAndChgPos();
    QVERIFY(!m_pWnd->findChild<CBgShadowWnd *>()->isVisible());
}

void TestDesktopVelorn::sideWindowsOpenOverTheLoginWindow()
{
    const QString strMobile = QStringLiteral("13800000001");
    // Forces the cloud to ask this account for a captcha on every sign-in, so the captcha window
    // opens. The end of the test sets it back to "auto".
    QVERIFY(!m_cloud.control(QStringLiteral("account"), QJsonObject{{"mobile", strMobile}, {"captcha", "always"}})
                 .contains(QStringLiteral("error")));
    CLoginWnd login;
    login.show();
    QVERIFY(QTest::qWaitForWindowExposed(&login));
    // Where the login window is when its side windows open (under a window
    // manager the program learns its place a moment after it is shown).
    auto centre = [&login]() { return login.geometry().center(); };
    login.findChild<QTabWidget *>(QStringLiteral("loginTypeTabWgt"))->setCurrentIndex(1);
    login.findChild<QComboBox *>(QStringLiteral("usernamecombo"))->setEditText(strMobile);
    login.findChild<QLineEdit *>(QStringLiteral("passwd_edit"))->setText(QStringLiteral("Velorn2026"));
    login.findChild<QPushButton *>(QStringLiteral("loginbtn"))->click();

    CCaptchaWnd *pCaptcha = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((pCaptcha = login.findChild<CCaptchaWnd *>()) && pCaptcha->isVisible(), 20000);
    QCOMPARE(pCaptcha->windowTitle(), QStringLiteral("安全校验"));
    // The window manager takes a moment to map it where it was put.
    QTRY_VERIFY2_WITH_TIMEOUT((pCaptcha->geometry().center() - centre()).manhattanLength() <= 2,
                              qPrintable(QStringLiteral("%1,%2").arg(pCaptcha->x()).arg(pCaptcha->y())), 10000);
    pCaptcha->findChild<QPushButton *>(QStringLiteral("closeBtn"))->click();
    QTRY_VERIFY(!login.findChild<CCaptchaWnd *>());

    login.findChild<QPushButton *>(QStringLiteral("forgetPasswdBtn"))->click();
    CRetrPwdWnd *pRetrieve = nullptr;
    QTRY_VERIFY((pRetrieve = login.findChild<CRetrPwdWnd *>()) && pRetrieve->isVisible());
    QTRY_VERIFY2_WITH_TIMEOUT((pRetrieve->geometry().center() - centre()).manhattanLength() <= 2,
                              qPrintable(QStringLiteral("%1,%2").arg(pRetrieve->x()).arg(pRetrieve->y())), 10000);
    saveArtefact(screenImage(), QStringLiteral("desktop-retrieve.png"));
    pRetrieve->close();
    m_cloud.control(QStringLiteral("account"), QJsonObject{{"mobile", strMobile}, {"captcha", "auto"}});
}

void TestDesktopVelorn::webTabTitleAndDownloadBox()
{
    auto *pTabs = m_pWnd->findChild<QTabWidget *>(QStringLiteral("appTabWidget"));
    tile(2001)->OnCheckBtnClicked();
    QWidget *pPage = pTabs->currentWidget();
    const int nIndex = pTabs->currentIndex();
    QVERIFY(nIndex > 0);
    QWebEngineView *pView = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((pView = pPage->findChild<QWebEngineView *>()) && !pView->url().isEmpty(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(pTabs->tabText(nIndex), QStringLiteral("企业公告"), 30000);
    QVERIFY(pTabs->tabBar()->tabToolTip(nIndex).isEmpty());

    // The attachment's box speaks Chinese.
    QString strOk;
    QTimer poll;
    // The download box is modal and blocks the test, so a timer polling every 100 ms reads its OK
    // button's text and clicks it.
    connect(&poll, &QTimer::timeout, this, [&]() {
        auto *pBox = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!pBox)
            return;
        strOk = pBox->button(QMessageBox::Ok)->text();
        pBox->button(QMessageBox::Ok)->click();
    });
    poll.start(100);
    pView->page()->runJavaScript(QStringLiteral("document.getElementById('download').click()"));
    QTRY_VERIFY_WITH_TIMEOUT(!strOk.isEmpty(), 20000);
    poll.stop();
    QCOMPARE(strOk, QStringLiteral("确定"));

    // A title wider than the tab: cut before the close button, whole as tool tip.
    pView->page()->runJavaScript(QStringLiteral("document.getElementById('more').click()"));
    QTRY_COMPARE_WITH_TIMEOUT(pTabs->tabBar()->tabToolTip(nIndex), QStringLiteral("企业公告 - 详情"), 30000);
    const QString strShown = pTabs->tabText(nIndex);
    // A cut title ends with the horizontal ellipsis character, U+2026.
    QVERIFY2(strShown.endsWith(QChar(0x2026)), qPrintable(strShown));
    QTabBar *pBar = pTabs->tabBar();
    QWidget *pClose = pBar->tabButton(nIndex, QTabBar::RightSide);
    QVERIFY(pClose);
    // The shown text, measured from the tab's left edge, must end before the close button begins.
    QVERIFY(pBar->tabRect(nIndex).left() + pBar->fontMetrics().horizontalAdvance(strShown) < pClose->geometry().left());
    saveArtefact(m_pWnd->grab().toImage(), QStringLiteral("desktop-webtab.png"));
}

void TestDesktopVelorn::pushSwitchKeepsAlarmsAway()
{
    // The alarm the pop-up shows.
    auto shown = [this]() { return m_pWnd->pushMsgWnd() ? m_pWnd->pushMsgWnd()->msgInfo().id : -1; };
    auto alarmId = [](const QJsonObject &answer) { return answer.value("alarm").toObject().value("id").toInt(); };
    // The push socket listens once an alarm is delivered to it.
    QJsonObject answer;
    // Pushes are retried until the cloud accepts one, since the program's push socket may connect
    // late. The pushed alarm's id must then appear in the pop-up.
    QTRY_VERIFY_WITH_TIMEOUT(!(answer = m_cloud.push(QJsonObject{{"msgType", 10005}})).contains("error"), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(shown(), alarmId(answer), 20000);

    QVERIFY(setMessagePush(false));
    answer = m_cloud.push(QJsonObject{{"msgType", 10005}});
    QCOMPARE(answer.value("muted").toInt(), 1);
    QCOMPARE(answer.value("delivered").toInt(), 0);
    const int nMuted = alarmId(answer);
    // Two seconds for a muted alarm to arrive, if it wrongly did; the pop-up must not show its id.
    QTest::qWait(2000);
    QVERIFY(shown() != nMuted);

    QVERIFY(setMessagePush(true));
    answer = m_cloud.push(QJsonObject{{"msgType", 10005}});
    QCOMPARE(answer.value("delivered").toInt(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(shown(), alarmId(answer), 20000);
}

void TestDesktopVelorn::cleanupTestCase()
{
    // Stops xcompmgr if the compositor test failed before it could terminate it.
    if (m_compositor.state() != QProcess::NotRunning) {
        m_compositor.terminate();
        m_compositor.waitForFinished(5000);
    }
    CloseSignedInVelorn(m_pWnd);
}

int main(int argc, char *argv[])
{
    return RunAsTheProgram<TestDesktopVelorn>(argc, argv);
}

#include "tst_desktop_velorn.moc"
