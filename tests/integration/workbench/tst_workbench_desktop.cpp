// The signed-in main window with the real monitoring module, under a window
// manager (with and without a compositing manager) and driven by real pointer
// events: the forced new-version window over a module tab stays over the tab
// pages when the window is maximised and restored, and a pushed log-out
// notice closes the open enterprise list with the main window.
#include "CAppItemWnd.h"
#include "CBigBannerWnd.h"
#include "CCorpWnd.h"
#include "CGlobalParam.h"
#include "CNewVersionWnd.h"
#include "DevCloud.h"
#include "ForceExit.h"
#include "GlobalApplication.h"
#include "SignedInVelorn.h"
#include "Velorn.h"

#include <QCheckBox>
#include <QDir>
#include <QJsonArray>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QStackedWidget>
#include <QtTest>

// After Qt's headers: Xlib's macros would clash with them.
#include "WorkbenchTile.h"
#include "XWindows.h"
#include "Xdotool.h"

namespace {

QString num(int n)
{
    return QString::number(n);
}

// A real click at the middle of a widget.
bool clickOn(QWidget *pWidget)
{
    if (!pWidget)
        return false;
    const QPoint at = pWidget->mapToGlobal(pWidget->rect().center());
    return xdotoolHandlingEvents({QStringLiteral("mousemove"), num(at.x()), num(at.y()), QStringLiteral("click"),
                                  QStringLiteral("1")});
}

} // namespace

class TestWorkbenchDesktop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void forcedUpdateFollowsMaximiseAndRestore();
    // Ends the session: last.
    void forcedLogOutClosesTheEnterpriseList();
    void cleanupTestCase();

private:
    CAppItemWnd *tile(int nAppId);
    QTabWidget *tabs() { return m_pWnd->findChild<QTabWidget *>(QStringLiteral("appTabWidget")); }
    // Where the forced new-version windows belong: over the tab pages, below
    // the title bar and the tab strip, as wide as the main window.
    QRect forcedWndPlace() const;
    void saveScreen(const QString &strName);

    DevCloud m_cloud;
    QTemporaryDir m_dir;
    Velorn *m_pWnd = nullptr;
};

CAppItemWnd *TestWorkbenchDesktop::tile(int nAppId)
{
    return WorkbenchTile(m_pWnd, nAppId);
}

QRect TestWorkbenchDesktop::forcedWndPlace() const
{
    // Where the tabs show their pages, right below the strip.
    const QWidget *pPages = m_pWnd->findChild<QTabWidget *>(QStringLiteral("appTabWidget"))
                                ->findChild<QStackedWidget *>(QString(), Qt::FindDirectChildrenOnly);
    return QRect(pPages->mapToGlobal(QPoint(0, 0)), pPages->size());
}

void TestWorkbenchDesktop::saveScreen(const QString &strName)
{
    const QString strDir = qEnvironmentVariable("VELORN_ARTIFACT_DIR", QDir::tempPath());
    QDir().mkpath(strDir);
    const QString strPath = strDir + QLatin1Char('/') + qEnvironmentVariable("VELORN_TEST_COMPOSITOR", "0")
                            + QStringLiteral("-") + strName;
    QGuiApplication::primaryScreen()->grabWindow(0).save(strPath);
    qInfo("screenshot: %s", qPrintable(strPath));
}

void TestWorkbenchDesktop::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X server");
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
    QVERIFY(UseCloudConfig(m_cloud));
    QVERIFY((m_pWnd = OpenSignedInVelorn(m_cloud)));
    QTRY_VERIFY_WITH_TIMEOUT(tile(1) && tile(1003), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(m_pWnd->corpWnd()->listWidget()->count(), 2, 20000);
    // The monitoring module is pre-started hidden once the rights are in.
    QTRY_VERIFY_WITH_TIMEOUT(!CGlobalParam::g_mapMonitorPermittion.isEmpty(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->startedProcMap().value(1).wid > 0, 60000);
    // The big banner covers the workbench when it comes: out of the way of the clicks.
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->bigBannerWnd() && m_pWnd->bigBannerWnd()->isVisible(), 20000);
    QVERIFY(clickOn(m_pWnd->bigBannerWnd()->findChild<QPushButton *>(QStringLiteral("bigBannerCloseBtn"))));
    QTRY_VERIFY_WITH_TIMEOUT(!m_pWnd->bigBannerWnd() || !m_pWnd->bigBannerWnd()->isVisible(), 10000);
    saveScreen(QStringLiteral("workbench.png"));
}

// A forced update of the monitoring module shows over its tab; maximising and
// restoring with the title bar's button resize the main window, and the
// forced window follows each time, as the X server shows it.
void TestWorkbenchDesktop::forcedUpdateFollowsMaximiseAndRestore()
{
    QVERIFY(clickOn(tile(1)));
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->startedProcMap().value(1).pTabWgt, 20000);
    QWidget *pPage = m_pWnd->startedProcMap().value(1).pTabWgt;
    QTRY_COMPARE_WITH_TIMEOUT(tabs()->currentWidget(), pPage, 20000);

    versionInfo ver;
    ver.ver = QStringLiteral("9.0.0");
    ver.fileSize = 2048;
    ver.isForceUpdate = 1;
    ver.isFullPackage = 0;
    ver.appId = 1;
    ver.updateContent = QStringLiteral("必须更新");
    int nForce = 0;
    m_pWnd->ShowNewVersionWnd({ver}, {}, pPage, &nForce, QStringLiteral("视频监控应用"), 1);
    QCOMPARE(nForce, 1);
    CNewVersionWnd *pForced = pPage->findChild<CNewVersionWnd *>();
    QVERIFY(pForced);
    QTRY_VERIFY_WITH_TIMEOUT(pForced->isVisible(), 10000);

    XWindows x;
    QVERIFY(x.isOpen());
    const Window forcedWin = Window(pForced->winId());
    auto *pMaxBtn = m_pWnd->findChild<QCheckBox *>(QStringLiteral("maxbtn"));
    QVERIFY(pMaxBtn);
    const QSize sizeNormal = m_pWnd->size();
    const QRect rectAvail = m_pWnd->screen()->availableGeometry();
    QVERIFY2(rectAvail.width() > sizeNormal.width(), "the screen must leave room to maximise");

    QVERIFY(clickOn(pMaxBtn));
    QTRY_VERIFY_WITH_TIMEOUT(pMaxBtn->isChecked(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_pWnd->size(), rectAvail.size(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(x.rect(forcedWin), forcedWndPlace(), 10000);
    // The whole width but for the window's frame.
    QVERIFY(m_pWnd->geometry().contains(forcedWndPlace()));
    QVERIFY(forcedWndPlace().width() >= rectAvail.width() - 8);
    // Over the main window in the X server's stacking.
    const QList<Window> tops = x.children(x.root());
    QVERIFY(tops.indexOf(x.topLevelOf(forcedWin)) > tops.indexOf(x.topLevelOf(Window(m_pWnd->winId()))));
    saveScreen(QStringLiteral("forced-update-maximised.png"));

    QVERIFY(clickOn(pMaxBtn));
    QTRY_VERIFY_WITH_TIMEOUT(!pMaxBtn->isChecked(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_pWnd->size(), QSize(1366, 768), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(x.rect(forcedWin), forcedWndPlace(), 10000);
    QVERIFY(m_pWnd->geometry().contains(forcedWndPlace()));
    QVERIFY(forcedWndPlace().width() >= 1366 - 8);
    const QList<Window> topsRestored = x.children(x.root());
    QVERIFY(topsRestored.indexOf(x.topLevelOf(forcedWin))
            > topsRestored.indexOf(x.topLevelOf(Window(m_pWnd->winId()))));
    saveScreen(QStringLiteral("forced-update-restored.png"));
}

// The enterprise list is open when the log-out notice comes: it goes with the
// main window and is never left on the bare desktop during the notice.
void TestWorkbenchDesktop::forcedLogOutClosesTheEnterpriseList()
{
    // The restart of the program after the notice starts a stand-in that ends at once.
    qputenv("APPHOST_TRACE", (m_dir.path() + QStringLiteral("/restart.trace")).toUtf8());
    qputenv("APPHOST_MODE", "crash");
    m_pWnd->setRestartProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/restart-probe"));
    m_pWnd->setNoticeWaitMs(2000);
    tabs()->setCurrentIndex(0);
    QTRY_COMPARE_WITH_TIMEOUT(m_cloud.control(QStringLiteral("sockets")).value("push").toArray().size(), 1, 30000);

    CCorpWnd *pCorp = m_pWnd->corpWnd();
    QVERIFY(clickOn(m_pWnd->findChild<QPushButton *>(QStringLiteral("corpBtn"))));
    QTRY_VERIFY_WITH_TIMEOUT(pCorp->isVisible(), 10000);
    XWindows x;
    QVERIFY(x.isOpen());
    const Window corpWin = Window(pCorp->winId());
    QTRY_COMPARE_WITH_TIMEOUT(x.mapState(corpWin), int(IsViewable), 10000);

    // Seen while the notice shows (the notice's wait runs inside the push's
    // handling, so only a timer looks meanwhile).
    bool bNoticeSeen = false;
    bool bMainShownWithNotice = false;
    bool bListShownWithNotice = false;
    bool bScreenSaved = false;
    QTimer probe;
    connect(&probe, &QTimer::timeout, this, [&]() {
        for (ForceExit *pNotice : m_pWnd->findChildren<ForceExit *>()) {
            if (!pNotice->isVisible())
                continue;
            bNoticeSeen = true;
            bMainShownWithNotice |= m_pWnd->isVisible();
            bListShownWithNotice |= pCorp->isVisible() || x.mapState(corpWin) == IsViewable;
            if (!bScreenSaved) {
                bScreenSaved = true;
                saveScreen(QStringLiteral("logout-notice-with-list.png"));
            }
        }
    });
    probe.start(20);
    QCOMPARE(m_cloud.push({{"msgType", 20001}, {"pushContent", QStringLiteral("账号已被移出企业")}})
                 .value("delivered").toInt(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(bNoticeSeen, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->findChildren<ForceExit *>().isEmpty()
                                 || !m_pWnd->findChildren<ForceExit *>().first()->isVisible(),
                             20000);
    probe.stop();
    QVERIFY(!bMainShownWithNotice);
    QVERIFY(!bListShownWithNotice);
    QVERIFY(!pCorp->isVisible());
    QVERIFY(x.mapState(corpWin) != IsViewable);
}

void TestWorkbenchDesktop::cleanupTestCase()
{
    delete m_pWnd;
    m_pWnd = nullptr;
}

int main(int argc, char *argv[])
{
    // As the program starts: its application object keeps Qt's idea of where
    // each top-level window is in step with the window manager's frame, which
    // the clicks are aimed by.
    GlobalApplication app(argc, argv);
    TestWorkbenchDesktop test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_workbench_desktop.moc"
