// An enterprise switch that ends without a definite answer from the
// development cloud, with alarms pushed all along: the client finds out which
// enterprise the cloud has the session on and shows that one with the
// cloud's session, or ends the session as for a refused refresh; no alarm is
// ever shown under the name of an enterprise the session is not on. The last
// case ends the session: it stays last.
#include "CAppItemWnd.h"
#include "CCorpWnd.h"
#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "CPushedMsgWnd.h"
#include "CWebSocketLink.h"
#include "DevCloud.h"
#include "FileText.h"
#include "ForcedNotice.h"
#include "SignedInVelorn.h"
#include "Velorn.h"
#include "WorkbenchTile.h"

#include <QJsonArray>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

namespace {
const QString kStar = QStringLiteral("星河安防科技有限公司");  // 101
const QString kDawn = QStringLiteral("晨光连锁超市");          // 102
const char *const kSwitchPath = "/api/user/member/company/swith";
}

class TestSwitchOutcome : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cloudThatSwitchesLateIsFollowed();
    void cloudSlowOnEveryAnswerIsFollowed();
    void switchTheCloudNeverMadeKeepsTheEnterprise();
    void switchWhoseAnswerIsLostEndsTheSession();
    void cleanup();
    void cleanupTestCase();

private:
    QString shownCorpName();
    // The cloud's session and the enterprise it is on.
    QJsonObject cloudSession();
    QList<int> tileIds();
    QStringList trace(const QString &strFile, const QString &strPrefix) const;
    // Alarms go on being pushed every 300 ms from now on; each one the
    // pop-up shows is written down with the enterprise name then shown.
    void startAlarms();
    void stopAlarms();
    // Every alarm shown was shown under its own enterprise's name.
    void verifyAlarmsUnderTheirNames();
    // An alarm pushed now is shown, under that name.
    bool alarmShownUnder(const QString &strName);

    DevCloud m_cloud;
    QTemporaryDir m_dir;
    Velorn *m_pWnd = nullptr;
    QTimer m_pushing;
    QTimer m_looking;
    QMap<int, int> m_mapPushedCompany;  // alarm id -> its enterprise
    QMap<int, QString> m_mapShownUnder; // alarm id -> the enterprise name shown when it appeared
    int m_nLastShown = -1;
};

QStringList TestSwitchOutcome::trace(const QString &strFile, const QString &strPrefix) const
{
    return TraceLines(m_dir.filePath(strFile), strPrefix);
}

QString TestSwitchOutcome::shownCorpName()
{
    return ShownCorpName(m_pWnd);
}

QJsonObject TestSwitchOutcome::cloudSession()
{
    const QJsonArray sessions = m_cloud.sessions();
    return sessions.size() == 1 ? sessions.at(0).toObject() : QJsonObject();
}

QList<int> TestSwitchOutcome::tileIds()
{
    return WorkbenchTileIds(m_pWnd);
}

void TestSwitchOutcome::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
    QVERIFY(UseCloudConfig(m_cloud));
    qputenv("APPHOST_TRACE", m_dir.filePath(QStringLiteral("module.trace")).toUtf8());
    QVERIFY((m_pWnd = OpenSignedInVelorn(m_cloud)));
    m_pWnd->setPushMsgShowMs(60000);
    QTRY_COMPARE_WITH_TIMEOUT(m_pWnd->pushLink() ? int(m_pWnd->pushLink()->linkState()) : -1,
                              int(CWebSocketLink::Connected), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(m_pWnd->corpWnd()->listWidget()->count(), 2, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_cloud.requests(QStringLiteral("/api/user/banner/list")).isEmpty(), 30000);

    m_pushing.setInterval(300);
    connect(&m_pushing, &QTimer::timeout, this, [this]() {
        const QJsonObject alarm = m_cloud.push({{"msgType", 10005}, {"force", true}}).value("alarm").toObject();
        if (alarm.value("id").toInt() > 0)
            m_mapPushedCompany.insert(alarm.value("id").toInt(), alarm.value("companyId").toInt());
    });
    m_looking.setInterval(5);
    connect(&m_looking, &QTimer::timeout, this, [this]() {
        CPushedMsgWnd *pPop = m_pWnd->pushMsgWnd();
        if (!pPop || !pPop->isVisible() || pPop->windowOpacity() <= 0 || pPop->msgInfo().id == m_nLastShown)
            return;
        m_nLastShown = pPop->msgInfo().id;
        m_mapShownUnder.insert(m_nLastShown, shownCorpName());
    });
    m_looking.start();
}

void TestSwitchOutcome::init()
{
    m_mapPushedCompany.clear();
    m_mapShownUnder.clear();
    // A client that gives up on the switch quickly; the cloud answers later.
    CHttpClient::GetInstance()->setInterfaceTimeOut(1500);
}

void TestSwitchOutcome::cleanup()
{
    stopAlarms();
    CHttpClient::GetInstance()->setInterfaceTimeOut(10000);
}

void TestSwitchOutcome::startAlarms()
{
    m_pushing.start();
}

void TestSwitchOutcome::stopAlarms()
{
    m_pushing.stop();
}

void TestSwitchOutcome::verifyAlarmsUnderTheirNames()
{
    const QMap<int, QString> names{{101, kStar}, {102, kDawn}};
    for (auto it = m_mapShownUnder.constBegin(); it != m_mapShownUnder.constEnd(); ++it) {
        if (!m_mapPushedCompany.contains(it.key()))
            continue;
        const int nCompanyId = m_mapPushedCompany.value(it.key());
        QVERIFY2(names.value(nCompanyId) == it.value(),
                 qPrintable(QStringLiteral("alarm %1 of companyId %2 shown under %3")
                                .arg(it.key())
                                .arg(nCompanyId)
                                .arg(it.value())));
    }
}

bool TestSwitchOutcome::alarmShownUnder(const QString &strName)
{
    const int nId = m_cloud.push({{"msgType", 10005}}).value("alarm").toObject().value("id").toInt();
    if (nId <= 0)
        return false;
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (m_mapShownUnder.contains(nId))
            return m_mapShownUnder.value(nId) == strName;
        QTest::qWait(20);
    }
    return false;
}

// The client gives up on the switch; the cloud makes it a moment later and
// answers then. The client shows the enterprise the cloud switched to, with
// its session, and its push socket on the new token.
void TestSwitchOutcome::cloudThatSwitchesLateIsFollowed()
{
    QCOMPARE(cloudSession().value("companyId").toInt(), 101);
    QVERIFY(m_cloud.failNext(QLatin1String(kSwitchPath), QStringLiteral("delay"), 1, {{"seconds", 3}}));
    startAlarms();
    QTRY_VERIFY_WITH_TIMEOUT(m_mapShownUnder.size() >= 2, 20000);
    m_pWnd->SwitchCorp(kDawn);

    QTRY_COMPARE_WITH_TIMEOUT(cloudSession().value("companyId").toInt(), 102, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(CGlobalParam::g_TokenInfo.nCompanyId, 102, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(CGlobalParam::g_TokenInfo.strToken, cloudSession().value("token").toString(), 20000);
    QCOMPARE(shownCorpName(), kDawn);
    int nCompanyId = 0;
    QString strCorpId;
    m_pWnd->corpWnd()->GetCurCorpId(nCompanyId, strCorpId);
    QCOMPARE(nCompanyId, 102);
    QTRY_COMPARE_WITH_TIMEOUT(tileIds(), (QList<int>{1, 2001}), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(
        !m_cloud.requests(QStringLiteral("/ws/10003/") + CGlobalParam::g_TokenInfo.strToken).isEmpty(), 20000);
    stopAlarms();
    QVERIFY(alarmShownUnder(kDawn));
    QVERIFY(m_mapPushedCompany.size() >= 5);
    verifyAlarmsUnderTheirNames();
    QVERIFY(!m_pWnd->sessionEnding());
}

// Every answer comes late, the refresh that asks what the cloud has
// included: the switch's own answer comes first and is followed; the
// refresh, refused since the switch replaced its refresh token, is about
// tokens no longer held and ends nothing.
void TestSwitchOutcome::cloudSlowOnEveryAnswerIsFollowed()
{
    QCOMPARE(cloudSession().value("companyId").toInt(), 102);
    QVERIFY(m_cloud.failNext(QLatin1String(kSwitchPath), QStringLiteral("delay"), 1, {{"seconds", 3}}));
    QVERIFY(m_cloud.failNext(QStringLiteral("/api/user/app/refresh/token"), QStringLiteral("delay"), 1,
                             {{"seconds", 3}}));
    startAlarms();
    QTRY_VERIFY_WITH_TIMEOUT(m_mapShownUnder.size() >= 2, 20000);
    m_pWnd->SwitchCorp(kStar);

    QTRY_COMPARE_WITH_TIMEOUT(CGlobalParam::g_TokenInfo.nCompanyId, 101, 20000);
    QCOMPARE(cloudSession().value("companyId").toInt(), 101);
    QCOMPARE(CGlobalParam::g_TokenInfo.strToken, cloudSession().value("token").toString());
    QCOMPARE(shownCorpName(), kStar);
    QTRY_COMPARE_WITH_TIMEOUT(tileIds(), (QList<int>{-1, -2, -3, 1, 1003, 1008, 2001}), 20000);
    // The refresh has had its answer by now: nothing it said ended the session.
    QTRY_COMPARE_WITH_TIMEOUT(m_cloud.requests(QStringLiteral("/api/user/app/refresh/token")).last().toObject()
                                  .value("status").toInt(),
                              200, 20000);
    QVERIFY(!m_pWnd->sessionEnding());
    QCOMPARE(CGlobalParam::g_TokenInfo.strToken, cloudSession().value("token").toString());
    stopAlarms();
    QVERIFY(alarmShownUnder(kStar));
    verifyAlarmsUnderTheirNames();
}

// The client gives up on the switch and the cloud never makes it (it gives
// up too, later, with a gateway time-out): the client stays in the
// enterprise it was in, with the session the cloud has.
void TestSwitchOutcome::switchTheCloudNeverMadeKeepsTheEnterprise()
{
    QCOMPARE(cloudSession().value("companyId").toInt(), 101);
    QVERIFY(m_cloud.failNext(QLatin1String(kSwitchPath), QStringLiteral("timeout"), 1, {{"seconds", 4}}));
    startAlarms();
    QTRY_VERIFY_WITH_TIMEOUT(m_mapShownUnder.size() >= 2, 20000);
    m_pWnd->SwitchCorp(kDawn);

    auto *pPages = m_pWnd->findChild<QTabWidget *>(QStringLiteral("resTabWgt"));
    QTRY_COMPARE_WITH_TIMEOUT(pPages->currentIndex(), 1, 20000);
    QCOMPARE(shownCorpName(), kStar);
    QCOMPARE(cloudSession().value("companyId").toInt(), 101);
    QCOMPARE(CGlobalParam::g_TokenInfo.nCompanyId, 101);
    QCOMPARE(CGlobalParam::g_TokenInfo.strToken, cloudSession().value("token").toString());
    int nCompanyId = 0;
    QString strCorpId;
    m_pWnd->corpWnd()->GetCurCorpId(nCompanyId, strCorpId);
    QCOMPARE(nCompanyId, 101);
    // The switch's own request had to be over before the client could know.
    QVERIFY(!CHttpClient::GetInstance()->IsChangedCorpOut());
    stopAlarms();
    QVERIFY(alarmShownUnder(kStar));
    QVERIFY(m_mapPushedCompany.size() >= 5);
    verifyAlarmsUnderTheirNames();
    // The error page's reload brings the workbench back.
    m_pWnd->findChild<QPushButton *>(QStringLiteral("reloadBtn"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(tileIds(), (QList<int>{-1, -2, -3, 1, 1003, 1008, 2001}), 20000);
}

// The cloud makes the switch and the connection drops before its answer: the
// client holds tokens the cloud has replaced, so the session ends as for a
// refused refresh, and the alarms of the enterprise the cloud moved to are
// never shown under the old name.
void TestSwitchOutcome::switchWhoseAnswerIsLostEndsTheSession()
{
    QCOMPARE(cloudSession().value("companyId").toInt(), 101);
    qputenv("APPHOST_TRACE", m_dir.filePath(QStringLiteral("restart.trace")).toUtf8());
    m_pWnd->setRestartProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/module/Monitor/Monitor.exe"));
    m_pWnd->setNoticeWaitMs(1500);
    ForceExitTextWatch notice;
    QVERIFY(m_cloud.failNext(QLatin1String(kSwitchPath), QStringLiteral("cut"), 1, {{"fraction", 0}}));
    startAlarms();
    QTRY_VERIFY_WITH_TIMEOUT(m_mapShownUnder.size() >= 2, 20000);
    m_pWnd->SwitchCorp(kDawn);

    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->sessionEnding(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(trace(QStringLiteral("restart.trace"), QStringLiteral("start ")).size(), 1, 20000);
    notice.stop();
    stopAlarms();
    QCOMPARE(notice.seen(), QStringLiteral("登录信息已失效，5秒后系统退出，回到登录界面"));
    // The restart of an expired login: one empty argument, the login window.
    QCOMPARE(trace(QStringLiteral("restart.trace"), QStringLiteral("argv ")), QStringList{QString()});
    verifyAlarmsUnderTheirNames();
}

void TestSwitchOutcome::cleanupTestCase()
{
    m_looking.stop();
    for (const QString &strFile : {QStringLiteral("module.trace"), QStringLiteral("restart.trace")})
        for (const QString &pid : trace(strFile, QStringLiteral("start ")))
            ::kill(pid_t(pid.toLongLong()), SIGKILL);
    if (m_pWnd)
        m_pWnd->CloseAllOpenProcess(1);
}

QTEST_MAIN(TestSwitchOutcome)
#include "tst_switch_outcome.moc"
