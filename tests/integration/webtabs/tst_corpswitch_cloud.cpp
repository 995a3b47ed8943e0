// Changing the enterprise of the signed-in main window against the
// development cloud, and the check made by a click on the monitoring tab.
// The last case ends the session: it stays last.
#include "CAppItemWnd.h"
#include "CCorpWnd.h"
#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "CPushedMsgWnd.h"
#include "CWebSocketLink.h"
#include "DevCloud.h"
#include "SignedInVelorn.h"
#include "Tabs.h"
#include "ForceExit.h"
#include "Velorn.h"
#include "WorkbenchTile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

namespace {
// The enterprise with company id 101, in which the signed-in user also gets the administration
// entries -1, -2 and -3; every case that switches away switches back to it by this name.
const QString kStar = QStringLiteral("星河安防科技有限公司");
// The other enterprise, company id 102, the second row of the enterprise list; its workbench shows
// only tiles 1 and 2001.
const QString kDawn = QStringLiteral("晨光连锁超市");
// Path of the cloud's enterprise-switch call, used as it stands; cases count its recorded requests
// to tell whether and when a switch went out, and arm failures on it.
const char *const kSwitchPath = "/api/user/member/company/swith";
// Path of the permission query; permissionRequests counts requests to it, and the pending row of
// monitoringTabClick delays its answer.
const char *const kPermPath = "/api/user/member/app/menu/info";

// Signal 0 sends nothing and only checks that the pid exists and may be signalled, so zero means
// the process still runs; pids of 0 or less are refused first because kill treats them as process
// groups.
bool processAlive(qint64 nPid)
{
    return nPid > 0 && ::kill(pid_t(nPid), 0) == 0;
}

// Rights the cloud grants in monitoringTabClick: four entries with ids 1, 8, 9 and 24, each with a
// permission equal to its id, so id 8 becomes {"id":8,"permission":8} plus a generated name.
QJsonArray demoPermissions()
{
    QJsonArray items;
    for (int n : {1, 8, 9, 24})
        items.append(QJsonObject{{"id", n}, {"name", QStringLiteral("权限%1").arg(n)}, {"permission", n}});
    return items;
}
}

// Cases share one window and one cloud and run in the declared order, each starting from the
// enterprise the previous one left current: the first case leaves 102,
// failedSwitchKeepsTheEnterprise expects 102, directSwitchBack returns to 101, and later cases
// switch back to 101 themselves.
class TestCorpSwitchCloud : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void switchClosesEverythingAndShowsTheOtherEnterprise();
    void pushSocketOpensWithTheNewToken();
    void failedSwitchKeepsTheEnterprise_data();
    void failedSwitchKeepsTheEnterprise();
    void directSwitchBack();
    void listStaysOpenUnderAlarms();
    void switchGoesOnWhileModulesClose_data();
    void switchGoesOnWhileModulesClose();
    void monitoringTabClick_data();
    void monitoringTabClick();
    void cleanupTestCase();

private:
    // Callers poll this with QTRY waits until it is non-null, because tiles arrive only after the
    // cloud answers the application list.
    CAppItemWnd *tile(int nAppId);
    // Compared as a whole ordered list, so both an extra tile and a missing one fail a case.
    QList<int> tileIds();
    // Looked up by object name on every call, so it is never a stale pointer.
    QTabWidget *tabs() { return m_pWnd->findChild<QTabWidget *>(QStringLiteral("appTabWidget")); }
    QString shownCorpName();
    // Sessions marked kicked are skipped, so only the cloud's live session for the company counts;
    // with no match it returns an empty string, and a comparison with the client's token then
    // fails.
    QString sessionToken(int nCompanyId);
    // Permission requests of the main window (the monitoring module asks too,
    // with its own spelling of the header).
    int permissionRequests();
    // Polls the HTTP client for up to 20 s until no GetMonitorPermittion request is in flight, so
    // g_mapMonitorPermittion holds the cloud's latest answer before anything is checked.
    void waitPermissionsAnswered();
    // Needs rights already loaded: it clicks tile 1, waits for the module's window and for its tab
    // to become current, then waits out any permission request still in flight.
    void openMonitoringTab();
    // Clicks at the centre of the tab's rect, so the change goes through the tab bar's mouse
    // handling as a user's click does rather than through setCurrentIndex.
    void clickTab(int nIndex);
    // A failed save fails the calling case; the directory is created first and may already exist.
    void saveArtefact(const QString &strName);

    // Local development cloud shared by every case; it records requests and sessions, and
    // failNext, control and push change what it answers or sends.
    DevCloud m_cloud;
    // Holds the module host's trace files for the whole run; it is removed when the fixture ends.
    QTemporaryDir m_dir;
    // Opened once in initTestCase and kept across all cases; null only if signing in failed.
    Velorn *m_pWnd = nullptr;
};

CAppItemWnd *TestCorpSwitchCloud::tile(int nAppId)
{
    return WorkbenchTile(m_pWnd, nAppId);
}

QList<int> TestCorpSwitchCloud::tileIds()
{
    return WorkbenchTileIds(m_pWnd);
}

QString TestCorpSwitchCloud::shownCorpName()
{
    return ShownCorpName(m_pWnd);
}

QString TestCorpSwitchCloud::sessionToken(int nCompanyId)
{
    for (const QJsonValue &s : m_cloud.sessions()) {
        const QJsonObject obj = s.toObject();
        // A kicked session is one the cloud has replaced, so its token must not match.
        if (!obj.value(QStringLiteral("kicked")).toBool() && obj.value(QStringLiteral("companyId")).toInt() == nCompanyId)
            return obj.value(QStringLiteral("token")).toString();
    }
    return QString();
}

int TestCorpSwitchCloud::permissionRequests()
{
    int n = 0;
    // Each recorded request carries rawHeaders as [name, value] pairs; the break counts a request
    // once even if that header appears more than once.
    for (const QJsonValue &req : m_cloud.requests(QLatin1String(kPermPath))) {
        for (const QJsonValue &pair : req.toObject().value(QStringLiteral("rawHeaders")).toArray()) {
            if (pair.toArray().at(0).toString() == QLatin1String("authorization")) {
                ++n;
                break;
            }
        }
    }
    return n;
}

void TestCorpSwitchCloud::waitPermissionsAnswered()
{
    // Permission refreshes are asynchronous, so without this wait the map could still hold the
    // previous answer.
    QTRY_VERIFY_WITH_TIMEOUT(!CHttpClient::GetInstance()->IsRequestPending(QStringLiteral("GetMonitorPermittion")),
                             20000);
}

void TestCorpSwitchCloud::clickTab(int nIndex)
{
    QTabBar *pBar = tabs()->tabBar();
    QTest::mouseClick(pBar, Qt::LeftButton, {}, pBar->tabRect(nIndex).center());
}

void TestCorpSwitchCloud::openMonitoringTab()
{
    // The tile is clicked only once rights are present; monitoringTabClick shows what a click
    // leads to after the map is emptied.
    QTRY_VERIFY_WITH_TIMEOUT(!CGlobalParam::g_mapMonitorPermittion.isEmpty(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(tile(1), 20000);
    tile(1)->OnCheckBtnClicked();
    // The tab can only be compared once the module has reported its window, which may take up to
    // 30 s.
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->startedProcMap().value(1).wid > 0, 30000);
    // The module's page must be current, not merely added to the tab widget.
    QTRY_COMPARE_WITH_TIMEOUT(tabs()->currentWidget(), m_pWnd->startedProcMap().value(1).pTabWgt, 10000);
    waitPermissionsAnswered();
}

void TestCorpSwitchCloud::saveArtefact(const QString &strName)
{
    // Falls back to the system temp directory when VELORN_ARTIFACT_DIR is unset.
    const QString strDir = qEnvironmentVariable("VELORN_ARTIFACT_DIR", QDir::tempPath());
    QDir().mkpath(strDir);
    const QString strPath = strDir + QLatin1Char('/') + strName;
    QVERIFY(m_pWnd->grab().save(strPath));
    qInfo("screenshot: %s", qPrintable(strPath));
}

void TestCorpSwitchCloud::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The cloud must run before the configuration points the client at it and before sign-in.
    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
    QVERIFY(UseCloudConfig(m_cloud));
    QVERIFY((m_pWnd = OpenSignedInVelorn(m_cloud)));
    // Tiles 1003 and 2001 are the ones the first case clicks.
    QTRY_VERIFY_WITH_TIMEOUT(tile(1003) && tile(2001), 20000);
    // Two rows: the enterprises 101 and 102 that the cases switch between.
    QTRY_COMPARE_WITH_TIMEOUT(m_pWnd->corpWnd()->listWidget()->count(), 2, 20000);
}

void TestCorpSwitchCloud::switchClosesEverythingAndShowsTheOtherEnterprise()
{
    // A module, a web tab and the hidden monitoring module are open.
    qputenv("APPHOST_TRACE", (m_dir.path() + QStringLiteral("/huddlex.trace")).toUtf8());
    // Starts module 1003 as a process; its pid is kept to prove it ends on the switch.
    tile(1003)->OnCheckBtnClicked();
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->startedProcMap().value(1003).wid > 0, 20000);
    const qint64 nModulePid = m_pWnd->startedProcMap().value(1003).pProcess->processId();
    // The monitoring entry appears without its tile being clicked, and its pid is kept for the
    // same check.
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->startedProcMap().contains(1), 20000);
    const qint64 nMonitorPid = m_pWnd->startedProcMap().value(1).pProcess->processId();
    tile(2001)->OnCheckBtnClicked();
    // The workbench tab plus the module and the web page just opened.
    QCOMPARE(shownTabs(tabs()), 3);
    // Kept to prove the cloud issued a new token for the other enterprise.
    const QString strOldToken = CGlobalParam::g_TokenInfo.strToken;

    // The drop-down under the enterprise name, the other enterprise, confirmed.
    QTest::mouseClick(m_pWnd->findChild<QPushButton *>(QStringLiteral("corpBtn")), Qt::LeftButton);
    CCorpWnd *pCorp = m_pWnd->corpWnd();
    QTRY_VERIFY(pCorp->isVisible());
    QString strQuestion;
    // The confirmation dialog is modal and the click below blocks in its event loop; the timer
    // fires from inside that loop after 300 ms, records the dialog's object name and presses
    // okbtn. Without it the click would never return.
    QTimer::singleShot(300, this, [&strQuestion]() {
        if (QWidget *pModal = QApplication::activeModalWidget()) {
            strQuestion = pModal->objectName();
            pModal->findChild<QPushButton *>(QStringLiteral("okbtn"))->click();
        }
    });
    QListWidget *pList = pCorp->listWidget();
    // Row 1 is the enterprise that is not current.
    QTest::mouseClick(pList->viewport(), Qt::LeftButton, {}, pList->visualItemRect(pList->item(1)).center());
    QCOMPARE(strQuestion, QStringLiteral("changCorpWndFrm"));
    QVERIFY(!pCorp->isVisible());

    // Everything of the enterprise left is closed at once.
    QCOMPARE(tabs()->count(), 1);
    QVERIFY(m_pWnd->webPages().isEmpty());
    QVERIFY(!m_pWnd->startedProcMap().contains(1003));
    // Process exit may lag behind the window's closing, so both pids are polled for up to 10 s.
    QTRY_VERIFY_WITH_TIMEOUT(!processAlive(nModulePid), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!processAlive(nMonitorPid), 10000);
    QCOMPARE(shownCorpName(), kDawn);

    // The other enterprise's session and workbench.
    QTRY_COMPARE_WITH_TIMEOUT(CGlobalParam::g_TokenInfo.nCompanyId, 102, 20000);
    QVERIFY(CGlobalParam::g_TokenInfo.strToken != strOldToken);
    // The client now holds exactly the cloud's live session token for company 102.
    QCOMPARE(CGlobalParam::g_TokenInfo.strToken, sessionToken(102));
    QTRY_COMPARE_WITH_TIMEOUT(tileIds(), (QList<int>{1, 2001}), 20000);
    int nCompanyId = 0;
    QString strCorpId;
    // Both values are returned through the reference arguments.
    pCorp->GetCurCorpId(nCompanyId, strCorpId);
    QCOMPARE(nCompanyId, 102);
    // Its monitoring module is pre-started for the new enterprise.
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->startedProcMap().contains(1), 20000);
    // The restarted monitoring module must carry CompanyId=102 in its command line, not the old
    // company.
    QVERIFY(m_pWnd->startedProcMap().value(1).pProcess->arguments().contains(QStringLiteral("CompanyId=102")));
    saveArtefact(QStringLiteral("corp-switched.png"));
}

void TestCorpSwitchCloud::pushSocketOpensWithTheNewToken()
{
    // indexOfSlot takes the normalized signature and returns -1 when the slot does not exist,
    // which skips the case.
    if (m_pWnd->metaObject()->indexOfSlot("ConnectPushService()") < 0)
        QSKIP("no push channel in this build");
    // The socket path carries the current token, so a recorded request on it proves the channel
    // reconnected with the token issued by the switch.
    const QString strPath = QStringLiteral("/ws/10003/") + CGlobalParam::g_TokenInfo.strToken;
    QTRY_VERIFY_WITH_TIMEOUT(!m_cloud.requests(strPath).isEmpty(), 20000);
}

void TestCorpSwitchCloud::failedSwitchKeepsTheEnterprise_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QJsonObject>("extra");
    // The cloud answers with a readable body carrying code 40005 instead of success.
    QTest::newRow("refused") << QStringLiteral("body")
                             << QJsonObject{{"body", QStringLiteral("{\"code\":\"40005\",\"msg\":\"企业不存在\"}")}};
    // The cloud answers with a body that cannot be parsed.
    QTest::newRow("unreadable") << QStringLiteral("garbage") << QJsonObject();
    // The answer is held 4 s, longer than the 1500 ms client timeout set below, so the client
    // gives up first.
    QTest::newRow("no answer") << QStringLiteral("timeout") << QJsonObject{{"seconds", 4}};
}

void TestCorpSwitchCloud::failedSwitchKeepsTheEnterprise()
{
    QFETCH(QString, mode);
    QFETCH(QJsonObject, extra);
    const QString strToken = CGlobalParam::g_TokenInfo.strToken;
    // Lets the no-answer row fail within 1.5 s; it is set back to 10 s once the error page is up.
    CHttpClient::GetInstance()->setInterfaceTimeOut(1500);
    // The failure applies to the next single switch request only, so the reload below succeeds.
    QVERIFY(m_cloud.failNext(QLatin1String(kSwitchPath), mode, 1, extra));
    // Aimed at 101; each row makes this attempt fail.
    m_pWnd->SwitchCorp(kStar);
    auto *pPages = m_pWnd->findChild<QTabWidget *>(QStringLiteral("resTabWgt"));
    // Index 1 of resTabWgt is the error page, reached once the failed answer has been handled.
    QTRY_COMPARE_WITH_TIMEOUT(pPages->currentIndex(), 1, 20000);
    CHttpClient::GetInstance()->setInterfaceTimeOut(10000);
    // The name shown before, the session the cloud has (refreshed when the
    // answer did not say whether the cloud switched), the error page.
    QCOMPARE(shownCorpName(), kDawn);
    QCOMPARE(CGlobalParam::g_TokenInfo.strToken, sessionToken(102));
    // A clear refusal keeps the very token from before; in the other rows a refreshed token is
    // allowed, so only the live-session match above holds for them.
    if (mode == QLatin1String("body"))
        QCOMPARE(CGlobalParam::g_TokenInfo.strToken, strToken);
    QCOMPARE(CGlobalParam::g_TokenInfo.nCompanyId, 102);
    // No tiles stay while the error page is shown.
    QVERIFY(m_pWnd->appItemWnds().isEmpty());
    int nCompanyId = 0;
    QString strCorpId;
    m_pWnd->corpWnd()->GetCurCorpId(nCompanyId, strCorpId);
    QCOMPARE(nCompanyId, 102);
    // Corp id of enterprise 102 in the development cloud.
    QCOMPARE(strCorpId, QStringLiteral("corp-9c7e102"));
    // The error page's reload brings the workbench back.
    m_pWnd->findChild<QPushButton *>(QStringLiteral("reloadBtn"))->click();
    // The next case relies on 102 being current and its workbench back.
    QTRY_COMPARE_WITH_TIMEOUT(tileIds(), (QList<int>{1, 2001}), 20000);
}

void TestCorpSwitchCloud::directSwitchBack()
{
    // As an alarm of the other enterprise does it: no question.
    m_pWnd->SwitchCorp(kStar);
    // Checked right after the call: no modal question was opened.
    QVERIFY(!QApplication::activeModalWidget());
    QTRY_COMPARE_WITH_TIMEOUT(CGlobalParam::g_TokenInfo.nCompanyId, 101, 20000);
    QCOMPARE(shownCorpName(), kStar);
    QCOMPARE(CGlobalParam::g_TokenInfo.strToken, sessionToken(101));
    // An administrator again: the administration entries are back.
    QTRY_COMPARE_WITH_TIMEOUT(tileIds(), (QList<int>{-1, -2, -3, 1, 1003, 1008, 2001}), 20000);
}

// Alarms every half second while the enterprise list is open, with the real
// monitoring module told of each: the list stays open, the keyboard stays
// where it was, and a switch made from the list goes through.
void TestCorpSwitchCloud::listStaysOpenUnderAlarms()
{
    // Alarms are passed on to the monitoring module, so it must already run with a window.
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->startedProcMap().value(1).wid > 0, 30000);
    // pushLink can be null before the channel exists; -1 then keeps the comparison failing instead
    // of dereferencing null.
    QTRY_COMPARE_WITH_TIMEOUT(m_pWnd->pushLink() ? int(m_pWnd->pushLink()->linkState()) : -1,
                              int(CWebSocketLink::Connected), 20000);
    // Keeps each alarm popup up for 60 s, so it is still visible when checked after the 4 s loop.
    m_pWnd->setPushMsgShowMs(60000);
    QTimer alarms;
    int nPushed = 0;
    connect(&alarms, &QTimer::timeout, this, [&]() {
        // push returns how many connections received the alarm; the sum is checked against the
        // loop below.
        nPushed += m_cloud.push({{"msgType", 10005}}).value(QStringLiteral("delivered")).toInt();
    });
    alarms.start(500);
    // The first alarm has been shown before the list is opened.
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->pushMsgWnd() && m_pWnd->pushMsgWnd()->isVisible(), 10000);

    // The window is made active first, so the active window and focus recorded below are the
    // user's state with the list open.
    m_pWnd->activateWindow();
    QTRY_VERIFY(m_pWnd->isActiveWindow());
    QTest::mouseClick(m_pWnd->findChild<QPushButton *>(QStringLiteral("corpBtn")), Qt::LeftButton);
    CCorpWnd *pCorp = m_pWnd->corpWnd();
    QTRY_VERIFY(pCorp->isVisible());
    QWidget *pActive = QApplication::activeWindow();
    QWidget *pFocus = QApplication::focusWidget();
    // The id of the alarm shown now; a different id later proves newer alarms replaced it.
    const int nShownBefore = m_pWnd->pushMsgWnd()->msgInfo().id;
    const int nPushedBefore = nPushed;
    // Eight half-second checks, 4 s in all; qWait runs the event loop, so the alarm timer keeps
    // firing meanwhile.
    for (int i = 0; i < 8; ++i) {
        QTest::qWait(500);
        QVERIFY2(pCorp->isVisible(), qPrintable(QStringLiteral("closed after %1 ms").arg(500 * (i + 1))));
    }
    // Of about eight ticks in those 4 s, at least six must have been delivered.
    QVERIFY(nPushed - nPushedBefore >= 6);
    // The alarms were shown meanwhile, and took nothing from the user.
    QVERIFY(m_pWnd->pushMsgWnd()->isVisible());
    QVERIFY(m_pWnd->pushMsgWnd()->msgInfo().id != nShownBefore);
    QCOMPARE(QApplication::activeWindow(), pActive);
    QCOMPARE(QApplication::focusWidget(), pFocus);
    saveArtefact(QStringLiteral("corp-list-under-alarms.png"));

    // A switch from the open list, alarms still coming.
    const int nSwitches = m_cloud.requests(QLatin1String(kSwitchPath)).size();
    bool bAsked = false;
    // Same modal handling as in the first case; bAsked proves the question still comes while
    // alarms arrive.
    QTimer::singleShot(300, this, [&bAsked]() {
        if (QWidget *pModal = QApplication::activeModalWidget()) {
            bAsked = true;
            pModal->findChild<QPushButton *>(QStringLiteral("okbtn"))->click();
        }
    });
    QListWidget *pList = pCorp->listWidget();
    // Found by its text, not by row; value(0) yields null when the name is missing, which the
    // QVERIFY catches.
    QListWidgetItem *pDawn = pList->findItems(kDawn, Qt::MatchExactly).value(0);
    QVERIFY(pDawn);
    QTest::mouseClick(pList->viewport(), Qt::LeftButton, {}, pList->visualItemRect(pDawn).center());
    QVERIFY(bAsked);
    QTRY_COMPARE_WITH_TIMEOUT(m_cloud.requests(QLatin1String(kSwitchPath)).size(), nSwitches + 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(CGlobalParam::g_TokenInfo.nCompanyId, 102, 20000);
    // Stopped before the switch back, so no alarm is pushed into the cases that follow.
    alarms.stop();

    // Back for the cases that follow.
    m_pWnd->SwitchCorp(kStar);
    QTRY_COMPARE_WITH_TIMEOUT(CGlobalParam::g_TokenInfo.nCompanyId, 101, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(tileIds(), (QList<int>{-1, -2, -3, 1, 1003, 1008, 2001}), 20000);
    // Hides the 60 s popup so it does not linger into later cases.
    m_pWnd->pushMsgWnd()->HideMsgSlot();
}

// The switch closes what is open without waiting for it on the window: a
// module that takes its time over the close message (or never answers) is
// told, then ended, and only then is the cloud asked to switch; meanwhile the
// window already shows the other enterprise's name and its loading page.
void TestCorpSwitchCloud::switchGoesOnWhileModulesClose_data()
{
    QTest::addColumn<int>("closeDelayMs");
    QTest::addColumn<int>("answerBoundMs");
    QTest::addColumn<bool>("answers");
    // A 2.5 s close delay within a 10 s send bound: the module answers its close message late, and
    // then ends.
    QTest::newRow("module slow to answer") << 2500 << 10000 << true;
    // A 60 s delay against a 1.5 s bound: the module never answers in time and is ended without
    // having traced closed.
    QTest::newRow("module that never answers") << 60000 << 1500 << false;
}

void TestCorpSwitchCloud::switchGoesOnWhileModulesClose()
{
    QFETCH(int, closeDelayMs);
    QFETCH(int, answerBoundMs);
    QFETCH(bool, answers);
    // Relies on the previous case having switched back to 101.
    QCOMPARE(CGlobalParam::g_TokenInfo.nCompanyId, 101);
    // One trace per row, named by the delay, for example slow-close-2500.trace.
    const QString strTrace = m_dir.path() + QStringLiteral("/slow-close-%1.trace").arg(closeDelayMs);
    qputenv("APPHOST_TRACE", strTrace.toUtf8());
    // Read by the module host at start; it is unset once module 1003 runs, so modules started
    // later close promptly.
    qputenv("APPHOST_CLOSE_DELAY", QByteArray::number(closeDelayMs));
    // Monitor in its tab and the slow module in front of it.
    openMonitoringTab();
    const qint64 nMonitorPid = m_pWnd->startedProcMap().value(1).pProcess->processId();
    QTRY_VERIFY_WITH_TIMEOUT(tile(1003), 20000);
    tile(1003)->OnCheckBtnClicked();
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->startedProcMap().value(1003).wid > 0, 20000);
    qunsetenv("APPHOST_CLOSE_DELAY");
    const qint64 nModulePid = m_pWnd->startedProcMap().value(1003).pProcess->processId();
    const int nSwitches = m_cloud.requests(QLatin1String(kSwitchPath)).size();
    // Returns the previous bound, restored once the switch has gone out.
    const int nPreviousBound = Win32SetSendMessageTimeout(answerBoundMs);

    // From the moment the switch is confirmed: was the switch request out
    // while a module of the enterprise left still ran?
    bool bSentWhileRunning = false;
    bool bSent = false;
    QTimer watch;
    // Every 5 ms after confirmation it looks for the first moment ChangedCorp is in flight and
    // records whether either old process was alive then; bSent stops further checks.
    connect(&watch, &QTimer::timeout, this, [&]() {
        if (bSent || !CHttpClient::GetInstance()->IsRequestPending(QStringLiteral("ChangedCorp")))
            return;
        bSent = true;
        bSentWhileRunning = processAlive(nModulePid) || processAlive(nMonitorPid);
    });
    QTest::mouseClick(m_pWnd->findChild<QPushButton *>(QStringLiteral("corpBtn")), Qt::LeftButton);
    CCorpWnd *pCorp = m_pWnd->corpWnd();
    QTRY_VERIFY(pCorp->isVisible());
    // The watch starts inside the modal loop just before okbtn is pressed, so it covers everything
    // from the confirmation on.
    QTimer::singleShot(300, this, [&watch]() {
        if (QWidget *pModal = QApplication::activeModalWidget()) {
            watch.start(5);
            pModal->findChild<QPushButton *>(QStringLiteral("okbtn"))->click();
        }
    });
    QListWidget *pList = pCorp->listWidget();
    QListWidgetItem *pDawn = pList->findItems(kDawn, Qt::MatchExactly).value(0);
    QVERIFY(pDawn);
    QTest::mouseClick(pList->viewport(), Qt::LeftButton, {}, pList->visualItemRect(pDawn).center());

    // The window has moved on while the module is still at its close message.
    auto traced = [&strTrace](const QByteArray &line) {
        QFile file(strTrace);
        return file.open(QIODevice::ReadOnly) && file.readAll().split('\n').contains(line);
    };
    // Nothing of the module's close is traced yet.
    QVERIFY(!traced("closed"));
    QCOMPARE(shownCorpName(), kDawn);
    QCOMPARE(shownTabs(tabs()), 1);
    // Index 0 of resTabWgt is the loading page.
    QCOMPARE(m_pWnd->findChild<QTabWidget *>(QStringLiteral("resTabWgt"))->currentIndex(), 0);
    QVERIFY(processAlive(nModulePid));
    // The switch request must not be out while the module still runs.
    QVERIFY(!bSent);

    // Told, then ended, then the switch.
    QTRY_VERIFY_WITH_TIMEOUT(traced(QByteArray("msg ") + QByteArray::number(WM_USER + 1001) + " 0"), 10000);
    // The bound covers the close delay, the send bound and 10 s more: 2500 + 10000 + 10000 = 22500
    // ms in the first row.
    QTRY_VERIFY_WITH_TIMEOUT(!processAlive(nModulePid), closeDelayMs + answerBoundMs + 10000);
    QVERIFY(!processAlive(nMonitorPid));
    // closed appears only in the row where the module answers.
    QCOMPARE(traced("closed"), answers);
    QTRY_COMPARE_WITH_TIMEOUT(m_cloud.requests(QLatin1String(kSwitchPath)).size(), nSwitches + 1, 20000);
    QVERIFY(bSent);
    // When the switch request first appeared, no process of the enterprise left was alive.
    QVERIFY(!bSentWhileRunning);
    watch.stop();
    // Restored before later switches, which must use the normal bound.
    Win32SetSendMessageTimeout(nPreviousBound);
    QTRY_COMPARE_WITH_TIMEOUT(CGlobalParam::g_TokenInfo.nCompanyId, 102, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(tileIds(), (QList<int>{1, 2001}), 20000);
    saveArtefact(QStringLiteral("corp-switched-past-slow-module.png"));

    // Back for what follows.
    m_pWnd->SwitchCorp(kStar);
    QTRY_COMPARE_WITH_TIMEOUT(CGlobalParam::g_TokenInfo.nCompanyId, 101, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(tileIds(), (QList<int>{-1, -2, -3, 1, 1003, 1008, 2001}), 20000);
}

void TestCorpSwitchCloud::monitoringTabClick_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<int>("newRequests");
    QTest::addColumn<QString>("notice");
    // With rights held, a click on the tab sends one permission request and shows no notice.
    QTest::newRow("rights held") << "rights" << 1 << QString();
    // Rights gone, but a permission request is out: nothing until it answers
    // (the request out is the only one).
    QTest::newRow("request out") << "pending" << 1 << QString();
    // Without rights, the click sends no request and shows the notice expected by the row.
    QTest::newRow("rights gone, several applications")
        << "several" << 0 << QStringLiteral("操作无权限，5秒后应用退出，回到工作台");
    // Ends the session: the last row of the last case.
    QTest::newRow("rights gone, one application")
        << "one" << 0 << QStringLiteral("操作无权限，5秒后系统退出，回到登录界面");
}

void TestCorpSwitchCloud::monitoringTabClick()
{
    QFETCH(QString, situation);
    QFETCH(int, newRequests);
    QFETCH(QString, notice);
    // Full rights for 101 at the start of every row, since earlier rows withdraw them.
    m_cloud.control(QStringLiteral("permissions"), QJsonObject{{"companyId", 101}, {"items", demoPermissions()}});
    CHttpClient::GetInstance()->HttpGetMonitorPermittion();
    waitPermissionsAnswered();
    // The several row closes the monitoring tab, so it is reopened when missing.
    if (!m_pWnd->startedProcMap().value(1).pTabWgt
        || tabs()->indexOf(m_pWnd->startedProcMap().value(1).pTabWgt) < 0)
        openMonitoringTab();
    const int nTab = tabs()->indexOf(m_pWnd->startedProcMap().value(1).pTabWgt);
    // Must not be the workbench tab at index 0.
    QVERIFY(nTab > 0);
    const qint64 nMonitorPid = m_pWnd->startedProcMap().value(1).pProcess->processId();

    int nBefore = permissionRequests();
    if (situation == QLatin1String("pending")) {
        m_cloud.control(QStringLiteral("permissions"), QJsonObject{{"companyId", 101}, {"items", QJsonArray()}});
        CHttpClient::GetInstance()->HttpGetMonitorPermittion();
        waitPermissionsAnswered();
        QVERIFY(CGlobalParam::g_mapMonitorPermittion.isEmpty());
        m_pWnd->setNoticeWaitMs(500);
        // Baseline taken before the delayed request is sent, so that request is the one new
        // request the row expects.
        nBefore = permissionRequests();
        // Holds the next permission answer 3 s, so a request is still in flight when the tab is
        // clicked.
        m_cloud.failNext(QLatin1String(kPermPath), QStringLiteral("delay"), 1, QJsonObject{{"seconds", 3}});
        CHttpClient::GetInstance()->HttpGetMonitorPermittion();
        QVERIFY(CHttpClient::GetInstance()->IsRequestPending(QStringLiteral("GetMonitorPermittion")));
    } else if (situation == QLatin1String("several") || situation == QLatin1String("one")) {
        if (situation == QLatin1String("one")) {
            // A workbench with the monitoring application as its only real one.
            const QJsonObject app{{"appId", 1}, {"appName", QStringLiteral("视频监控应用")}, {"categoryId", 1},
                                  {"categoryName", QStringLiteral("视频应用")}, {"appType", 1}, {"devType", 1},
                                  {"routeUrl", ""}, {"supportClientType", "4,2,1"}, {"mainProcessName", "Monitor.exe"}};
            const QJsonObject list{{"code", "200"}, {"msg", "success"},
                                   {"data", QJsonArray{QJsonObject{{"categoryId", 1},
                                                                   {"categoryName", QStringLiteral("视频应用")},
                                                                   {"appDataList", QJsonArray{app}}}}}};
            // The list is fed to the window directly instead of being fetched from the cloud.
            m_pWnd->OnGetAppListSlot(QJsonDocument(list).toJson());
            // Only the administration entries and tile 1 remain: the monitoring application is the
            // only real one.
            QCOMPARE(tileIds(), (QList<int>{-1, -2, -3, 1}));
            qputenv("APPHOST_TRACE", (m_dir.path() + QStringLiteral("/restart.trace")).toUtf8());
            // The session end in this row is expected to run restart-probe; its trace file must
            // appear at the end.
            qputenv("APPHOST_MODE", "crash");
            m_pWnd->setRestartProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/restart-probe"));
        }
        // The monitoring rights are withdrawn while the module runs.
        m_cloud.control(QStringLiteral("permissions"), QJsonObject{{"companyId", 101}, {"items", QJsonArray()}});
        CHttpClient::GetInstance()->HttpGetMonitorPermittion();
        waitPermissionsAnswered();
        QVERIFY(CGlobalParam::g_mapMonitorPermittion.isEmpty());
        m_pWnd->setNoticeWaitMs(500);
    }

    // Here the baseline follows the refreshes above, so they are not counted.
    if (situation != QLatin1String("pending"))
        nBefore = permissionRequests();
    QStringList notices;
    QTimer poll;
    // Every 50 ms it collects the label texts of visible ForceExit notices, since a notice may be
    // gone by the end of the wait.
    connect(&poll, &QTimer::timeout, this, [&]() {
        for (ForceExit *pNotice : m_pWnd->findChildren<ForceExit *>()) {
            if (!pNotice->isVisible())
                continue;
            for (QLabel *pLabel : pNotice->findChildren<QLabel *>())
                if (!pLabel->text().isEmpty() && !notices.contains(pLabel->text()))
                    notices << pLabel->text();
        }
    });
    poll.start(50);
    clickTab(nTab);
    // 3.5 s outlasts the 3 s delayed answer in the pending row; 1 s is enough otherwise.
    QTest::qWait(situation == QLatin1String("pending") ? 3500 : 1000);
    poll.stop();
    // Once the session ended the fixture's own waits end at once too.
    if (situation != QLatin1String("one"))
        QCOMPARE(permissionRequests() - nBefore, newRequests);
    // Empty label texts are never collected, so an empty expected notice requires that no notice
    // was found.
    QCOMPARE(notices.contains(notice), !notice.isEmpty());

    if (situation == QLatin1String("several")) {
        // Only that application ends; the session goes on.
        QVERIFY(!m_pWnd->startedProcMap().contains(1));
        QTRY_VERIFY_WITH_TIMEOUT(!processAlive(nMonitorPid), 10000);
        QVERIFY(m_pWnd->isVisible());
        QVERIFY(!m_pWnd->sessionEnding());
    } else if (situation == QLatin1String("one")) {
        // The single-application row ends the session and hides the window.
        QVERIFY(m_pWnd->sessionEnding());
        QVERIFY(!m_pWnd->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!processAlive(nMonitorPid), 10000);
        QFile trace(m_dir.path() + QStringLiteral("/restart.trace"));
        QTRY_VERIFY_WITH_TIMEOUT(trace.exists(), 10000);
    } else {
        QVERIFY(m_pWnd->startedProcMap().contains(1));
        QVERIFY(processAlive(nMonitorPid));
        QVERIFY(!m_pWnd->sessionEnding());
    }
}

void TestCorpSwitchCloud::cleanupTestCase()
{
    // Closes any modules still running, including after the last row ended the session.
    if (m_pWnd)
        m_pWnd->CloseAllOpenProcess(1);
}

// QTEST_MAIN creates a QApplication because QtWidgets headers are included, then runs the cases in
// declared order.
QTEST_MAIN(TestCorpSwitchCloud)
#include "tst_corpswitch_cloud.moc"
