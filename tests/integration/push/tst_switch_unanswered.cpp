// An enterprise switch while the development cloud cannot be reached (every
// connection dropped) or refuses what the client asks meanwhile: within the
// switch time-out the user has the failed-switch page under the enterprise
// the session is on, and what the cloud has once it answers again; a refused
// refresh ends the session, and so does a log-out while the switch waits for
// the modules to close, without the switch ever being sent.
//
// A case that ends the session leaves the program's event loops stopped, so
// each runs on its own program run: VELORN_SWITCH_SESSION_END names its row,
// and such a run does nothing else.
#include "CCorpSwitchOutcome.h"
#include "CCorpWnd.h"
#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "DevCloud.h"
#include "FileText.h"
#include "ForcedNotice.h"
#include "SignedInVelorn.h"
#include "Velorn.h"
#include "WorkbenchTile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/types.h>

namespace {
const QString kStar = QStringLiteral("星河安防科技有限公司");     // 101
const QString kDawn = QStringLiteral("晨光连锁超市");             // 102
const QString kHarbour = QStringLiteral("远航物流有限公司");      // 103, this test's own
const char *const kSwitchPath = "/api/user/member/company/swith";
const char *const kRefreshPath = "/api/user/app/refresh/token";
const QList<int> kStarTiles{-1, -2, -3, 1, 1003, 1008, 2001};
const QList<int> kDawnTiles{1, 2001};
// The pages of the workbench: loading, failed, the tiles.
const int kLoadingPage = 0;
const int kFailedPage = 1;
const int kWorkbenchPage = 2;
const int kSwitchTimeoutMs = 10000;
// What a busy machine adds to a bound the program keeps.
const int kMarginMs = 3000;
}

class TestSwitchUnanswered : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void unreachableCloudIsToldAsFailedThenFollowed_data();
    void unreachableCloudIsToldAsFailedThenFollowed();
    void switchMadeAfterTheTimeOutIsFollowed();
    void secondSwitchWhileTheFirstIsUnresolved();
    void sessionEndsDuringTheSwitch_data();
    void sessionEndsDuringTheSwitch();
    void cleanup();
    void cleanupTestCase();

private:
    // The demo data with a third enterprise of the account.
    QString writeDemoWithThreeEnterprises();
    // The control interface once the session has ended: its end stops the
    // program's event loops, so the answer is waited for without one.
    QJsonObject controlAfterTheEnd(const QString &strPath, const QJsonObject &body = QJsonObject());
    void cloudUnreachable();
    void cloudBack();
    QJsonObject cloudSession();
    int shownPage();
    int chosenCompanyId();
    int requestCount(const char *pPath);
    void clickReload();
    // Back on the first enterprise with its workbench, whatever a case left.
    void backOnStar();

    DevCloud m_cloud;
    QTemporaryDir m_dir;
    Velorn *m_pWnd = nullptr;
    QByteArray m_strSessionEndRow;
};

QString TestSwitchUnanswered::writeDemoWithThreeEnterprises()
{
    QFile in(qEnvironmentVariable("VELORN_SOURCE_DIR") + QStringLiteral("/devcloud/demo.json"));
    if (!in.open(QIODevice::ReadOnly))
        return QString();
    QJsonObject demo = QJsonDocument::fromJson(in.readAll()).object();
    QJsonArray companies = demo.value("companies").toArray();
    QJsonObject harbour = companies.at(1).toObject();
    harbour.insert("companyId", 103);
    harbour.insert("corpId", "corp-4f2a103");
    harbour.insert("businessEntity", kHarbour);
    harbour.insert("sysOrgId", 3103);
    companies.append(harbour);
    demo.insert("companies", companies);
    QJsonArray accounts = demo.value("accounts").toArray();
    QJsonObject account = accounts.at(0).toObject();
    QJsonArray ids = account.value("companies").toArray();
    ids.append(103);
    account.insert("companies", ids);
    accounts[0] = account;
    demo.insert("accounts", accounts);
    const QString strPath = m_dir.filePath(QStringLiteral("demo.json"));
    QFile out(strPath);
    if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(demo).toJson()) <= 0)
        return QString();
    return strPath;
}

void TestSwitchUnanswered::initTestCase()
{
    m_strSessionEndRow = qgetenv("VELORN_SWITCH_SESSION_END");
    QVERIFY(m_dir.isValid());
    const QString strDemo = writeDemoWithThreeEnterprises();
    QVERIFY(!strDemo.isEmpty());
    QVERIFY2(m_cloud.start({QStringLiteral("--demo"), strDemo}), qPrintable(m_cloud.lastError()));
    QVERIFY(UseCloudConfig(m_cloud));
    qputenv("APPHOST_TRACE", m_dir.filePath(QStringLiteral("module.trace")).toUtf8());
    // Where a switch is to wait for the modules, Monitor (pre-started with
    // the workbench) takes its time over the close message.
    if (m_strSessionEndRow == "logout" || m_strSessionEndRow == "expired")
        qputenv("APPHOST_CLOSE_DELAY", "3000");
    QVERIFY((m_pWnd = OpenSignedInVelorn(m_cloud)));
    QTRY_COMPARE_WITH_TIMEOUT(m_pWnd->corpWnd()->listWidget()->count(), 3, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(WorkbenchTileIds(m_pWnd), kStarTiles, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_cloud.requests(QStringLiteral("/api/user/banner/list")).isEmpty(), 30000);
}

void TestSwitchUnanswered::init()
{
    const bool bEndCase = QByteArray(QTest::currentTestFunction()) == "sessionEndsDuringTheSwitch";
    if (bEndCase) {
        QFETCH(QString, road);
        if (m_strSessionEndRow != road.toUtf8())
            QSKIP("ends the session: runs on its own (VELORN_SWITCH_SESSION_END)");
    } else if (!m_strSessionEndRow.isEmpty()) {
        QSKIP("this run ends the session in its own case");
    }
    QCOMPARE(cloudSession().value("companyId").toInt(), 101);
    m_pWnd->switchOutcome()->setTimeoutMs(kSwitchTimeoutMs);
    m_pWnd->switchOutcome()->setRetryMs(5000);
}

void TestSwitchUnanswered::cleanup()
{
    m_cloud.control(QStringLiteral("fail/clear"));
}

void TestSwitchUnanswered::cloudUnreachable()
{
    // Every connection, on every path, dropped without an answer.
    QVERIFY(m_cloud.failNext(QStringLiteral("/*"), QStringLiteral("close"), 100000, {{"abrupt", true}}));
}

void TestSwitchUnanswered::cloudBack()
{
    m_cloud.control(QStringLiteral("fail/clear"));
}

QJsonObject TestSwitchUnanswered::controlAfterTheEnd(const QString &strPath, const QJsonObject &body)
{
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(
        manager.post(m_cloud.controlRequest(strPath), QJsonDocument(body).toJson(QJsonDocument::Compact)));
    if (!QTest::qWaitFor([&reply]() { return reply->isFinished(); }, 20000))
        return QJsonObject();
    return QJsonDocument::fromJson(reply->readAll()).object();
}

QJsonObject TestSwitchUnanswered::cloudSession()
{
    const QJsonArray sessions = m_cloud.sessions();
    return sessions.size() == 1 ? sessions.at(0).toObject() : QJsonObject();
}

int TestSwitchUnanswered::shownPage()
{
    return m_pWnd->findChild<QTabWidget *>(QStringLiteral("resTabWgt"))->currentIndex();
}

int TestSwitchUnanswered::chosenCompanyId()
{
    int nCompanyId = 0;
    QString strCorpId;
    m_pWnd->corpWnd()->GetCurCorpId(nCompanyId, strCorpId);
    return nCompanyId;
}

int TestSwitchUnanswered::requestCount(const char *pPath)
{
    return m_cloud.requests(QLatin1String(pPath)).size();
}

void TestSwitchUnanswered::clickReload()
{
    auto *pReload = m_pWnd->findChild<QPushButton *>(QStringLiteral("reloadBtn"));
    QVERIFY(pReload->isVisible());
    QTest::mouseClick(pReload, Qt::LeftButton);
}

void TestSwitchUnanswered::backOnStar()
{
    if (CGlobalParam::g_TokenInfo.nCompanyId != 101)
        m_pWnd->SwitchCorp(kStar);
    QTRY_COMPARE_WITH_TIMEOUT(CGlobalParam::g_TokenInfo.nCompanyId, 101, 20000);
    if (shownPage() == kFailedPage)
        clickReload();
    QTRY_COMPARE_WITH_TIMEOUT(WorkbenchTileIds(m_pWnd), kStarTiles, 20000);
    QCOMPARE(shownPage(), kWorkbenchPage);
}

// As measured: the cloud drops every connection while the switch is made.
// The loading page gives way to the failed-switch page within the switch
// time-out, under the enterprise the session is on; once the cloud answers
// again, found by the next retry or asked at once by 重新加载, the client
// shows what the cloud has (it never switched).
void TestSwitchUnanswered::unreachableCloudIsToldAsFailedThenFollowed_data()
{
    QTest::addColumn<bool>("reload");
    QTest::newRow("found by the retry") << false;
    QTest::newRow("asked by 重新加载") << true;
}

void TestSwitchUnanswered::unreachableCloudIsToldAsFailedThenFollowed()
{
    QFETCH(bool, reload);
    // Asked for by the user, the answer must not wait for a retry.
    m_pWnd->switchOutcome()->setRetryMs(reload ? 600000 : 5000);
    cloudUnreachable();
    QElapsedTimer elapsed;
    elapsed.start();
    m_pWnd->SwitchCorp(kDawn);
    QCOMPARE(ShownCorpName(m_pWnd), kDawn);
    QCOMPARE(shownPage(), kLoadingPage);

    QTRY_COMPARE_WITH_TIMEOUT(shownPage(), kFailedPage, kSwitchTimeoutMs + kMarginMs);
    QVERIFY2(elapsed.elapsed() >= kSwitchTimeoutMs - 1000, qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(ShownCorpName(m_pWnd), kStar);
    QCOMPARE(chosenCompanyId(), 101);
    QCOMPARE(m_pWnd->corpWnd()->listWidget()->selectedItems().value(0)->text(), kStar);
    QCOMPARE(m_pWnd->findChild<QLabel *>(QStringLiteral("label_3"))->text(), QStringLiteral("服务器开小差了~"));
    QVERIFY(WorkbenchTileIds(m_pWnd).isEmpty());
    QCOMPARE(CGlobalParam::g_TokenInfo.nCompanyId, 101);
    QVERIFY(m_pWnd->switchOutcome()->watching());

    if (reload) {
        // Still unreachable: asked at once, and told again.
        const int nRefreshes = requestCount(kRefreshPath);
        clickReload();
        QTRY_VERIFY_WITH_TIMEOUT(requestCount(kRefreshPath) > nRefreshes, kMarginMs);
        QTRY_COMPARE_WITH_TIMEOUT(shownPage(), kFailedPage, kMarginMs);
        QCOMPARE(ShownCorpName(m_pWnd), kStar);
        cloudBack();
        clickReload();
        QTRY_COMPARE_WITH_TIMEOUT(WorkbenchTileIds(m_pWnd), kStarTiles, kMarginMs + 2000);
    } else {
        cloudBack();
        QTRY_VERIFY_WITH_TIMEOUT(!m_pWnd->switchOutcome()->watching(), 5000 + kMarginMs);
        QCOMPARE(shownPage(), kFailedPage);
        clickReload();
        QTRY_COMPARE_WITH_TIMEOUT(WorkbenchTileIds(m_pWnd), kStarTiles, 20000);
    }
    QCOMPARE(ShownCorpName(m_pWnd), kStar);
    QCOMPARE(cloudSession().value("companyId").toInt(), 101);
    QCOMPARE(CGlobalParam::g_TokenInfo.strToken, cloudSession().value("token").toString());
    QVERIFY(!m_pWnd->sessionEnding());
}

// The cloud makes the switch, but answers only after the switch time-out:
// the failed-switch page first, then the enterprise switched to with its
// session and workbench.
void TestSwitchUnanswered::switchMadeAfterTheTimeOutIsFollowed()
{
    m_pWnd->switchOutcome()->setTimeoutMs(1500);
    QVERIFY(m_cloud.failNext(QLatin1String(kSwitchPath), QStringLiteral("delay"), 1, {{"seconds", 5}}));
    m_pWnd->SwitchCorp(kDawn);

    QTRY_COMPARE_WITH_TIMEOUT(shownPage(), kFailedPage, 1500 + kMarginMs);
    QCOMPARE(ShownCorpName(m_pWnd), kStar);
    QCOMPARE(chosenCompanyId(), 101);

    QTRY_COMPARE_WITH_TIMEOUT(CGlobalParam::g_TokenInfo.nCompanyId, 102, 20000);
    QCOMPARE(ShownCorpName(m_pWnd), kDawn);
    QCOMPARE(chosenCompanyId(), 102);
    QCOMPARE(cloudSession().value("companyId").toInt(), 102);
    QCOMPARE(CGlobalParam::g_TokenInfo.strToken, cloudSession().value("token").toString());
    QTRY_COMPARE_WITH_TIMEOUT(WorkbenchTileIds(m_pWnd), kDawnTiles, 20000);
    QCOMPARE(shownPage(), kWorkbenchPage);

    m_pWnd->switchOutcome()->setTimeoutMs(kSwitchTimeoutMs);
    backOnStar();
}

// A second switch chosen while the first is still unresolved, the cloud
// unreachable for both: once it answers (neither was made) the title names
// the enterprise the session is on, not the first switch's target.
void TestSwitchUnanswered::secondSwitchWhileTheFirstIsUnresolved()
{
    // Both switches are chosen and found out before anything is told.
    m_pWnd->switchOutcome()->setTimeoutMs(120000);
    m_pWnd->switchOutcome()->setRetryMs(1000);
    cloudUnreachable();
    const int nSwitches = requestCount(kSwitchPath);
    m_pWnd->SwitchCorp(kDawn);
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->switchOutcome()->watching(), 10000);
    QCOMPARE(ShownCorpName(m_pWnd), kDawn);
    m_pWnd->SwitchCorp(kHarbour);
    QCOMPARE(ShownCorpName(m_pWnd), kHarbour);
    QTRY_VERIFY_WITH_TIMEOUT(requestCount(kSwitchPath) >= nSwitches + 2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!CHttpClient::GetInstance()->IsRequestPending(QStringLiteral("ChangedCorp")), 10000);
    QCOMPARE(shownPage(), kLoadingPage);

    cloudBack();
    QTRY_VERIFY_WITH_TIMEOUT(!m_pWnd->switchOutcome()->watching(), 1000 + kMarginMs);
    QCOMPARE(shownPage(), kFailedPage);
    QCOMPARE(ShownCorpName(m_pWnd), kStar);
    QCOMPARE(chosenCompanyId(), 101);
    QCOMPARE(CGlobalParam::g_TokenInfo.nCompanyId, 101);
    QCOMPARE(cloudSession().value("companyId").toInt(), 101);
    backOnStar();
    QCOMPARE(ShownCorpName(m_pWnd), kStar);
}

// What ends the session while a switch is under way ends it for good: a
// refresh the cloud refuses while the client finds out (any code, or a plain
// 401) ends it as a refused refresh does, with no asking again; a log-out or
// an expired login while the switch waits for the modules to close ends it
// without the switch ever reaching the cloud.
void TestSwitchUnanswered::sessionEndsDuringTheSwitch_data()
{
    QTest::addColumn<QString>("road");
    QTest::newRow("refresh refused with a code") << "code";
    QTest::newRow("refresh refused with a plain 401") << "401";
    QTest::newRow("log-out while the switch is held") << "logout";
    QTest::newRow("expired login while the switch is held") << "expired";
}

void TestSwitchUnanswered::sessionEndsDuringTheSwitch()
{
    QFETCH(QString, road);
    const bool bHeld = road == QLatin1String("logout") || road == QLatin1String("expired");
    m_pWnd->setNoticeWaitMs(1500);
    m_pWnd->setRestartProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/module/Monitor/Monitor.exe"));
    ForceExitTextWatch notice;

    if (bHeld) {
        // Monitor open, slow to close: the switch waits for it.
        QTRY_VERIFY_WITH_TIMEOUT(!CGlobalParam::g_mapMonitorPermittion.isEmpty(), 20000);
        WorkbenchTile(m_pWnd, 1)->OnCheckBtnClicked();
        QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->startedProcMap().value(1).wid > 0, 30000);
        qunsetenv("APPHOST_CLOSE_DELAY");
    } else {
        QVERIFY(m_cloud.failNext(QLatin1String(kSwitchPath), QStringLiteral("close")));
        if (road == QLatin1String("code"))
            QVERIFY(m_cloud.failNext(QLatin1String(kRefreshPath), QStringLiteral("body"), 1,
                                     {{"status", 200}, {"body", QJsonObject{{"code", "20003"}, {"msg", "刷新令牌无效"}}}}));
        else
            QVERIFY(m_cloud.failNext(QLatin1String(kRefreshPath), QStringLiteral("401")));
        m_pWnd->switchOutcome()->setRetryMs(300);
    }
    const int nSwitches = requestCount(kSwitchPath);
    const int nRefreshes = requestCount(kRefreshPath);
    qputenv("APPHOST_TRACE", m_dir.filePath(QStringLiteral("restart.trace")).toUtf8());
    m_pWnd->SwitchCorp(kDawn);

    if (road == QLatin1String("logout")) {
        QTimer::singleShot(300, this, []() {
            if (QWidget *pModal = QApplication::activeModalWidget())
                pModal->findChild<QPushButton *>(QStringLiteral("okbtn"))->click();
        });
        m_pWnd->OnLogOutSlot();
    } else if (road == QLatin1String("expired")) {
        m_pWnd->slot_refreshRefused();
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->sessionEnding(), 20000);
    // The restart comes once everything the session had open has ended.
    QTRY_COMPARE_WITH_TIMEOUT(TraceLines(m_dir.filePath(QStringLiteral("restart.trace")), QStringLiteral("start ")).size(),
                              1, 30000);
    notice.stop();
    const auto countAfterTheEnd = [this](const char *pPath) {
        return controlAfterTheEnd(QStringLiteral("requests"), {{"path", QLatin1String(pPath)}})
            .value("requests").toArray().size();
    };
    if (bHeld) {
        QCOMPARE(countAfterTheEnd(kSwitchPath), nSwitches);
        const QJsonArray sessions = controlAfterTheEnd(QStringLiteral("sessions")).value("sessions").toArray();
        QCOMPARE(sessions.size(), 1);
        QCOMPARE(sessions.at(0).toObject().value("companyId").toInt(), 101);
    } else {
        QCOMPARE(notice.seen(), QStringLiteral("登录信息已失效，5秒后系统退出，回到登录界面"));
        // The restart of an expired login: one empty argument, the login window.
        QCOMPARE(TraceLines(m_dir.filePath(QStringLiteral("restart.trace")), QStringLiteral("argv ")),
                 QStringList{QString()});
        // One refresh, refused, and nothing asked again (a retry every 300 ms).
        QCOMPARE(countAfterTheEnd(kRefreshPath), nRefreshes + 1);
    }
}

void TestSwitchUnanswered::cleanupTestCase()
{
    m_cloud.control(QStringLiteral("fail/clear"));
    for (const QString &strFile : {QStringLiteral("module.trace"), QStringLiteral("restart.trace")})
        for (const QString &pid : TraceLines(m_dir.filePath(strFile), QStringLiteral("start ")))
            ::kill(pid_t(pid.toLongLong()), SIGKILL);
    if (m_pWnd)
        m_pWnd->CloseAllOpenProcess(1);
}

QTEST_MAIN(TestSwitchUnanswered)
#include "tst_switch_unanswered.moc"
