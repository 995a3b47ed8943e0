// The main window signed in against the development cloud when the push
// socket's upgrade is refused with HTTP 401: the token is refreshed as after
// a request's 401 and the socket opens again with the new one, so alarms
// reach the user again; a refused refresh ends the session at the login
// window. The second case is the road on which a session lost its push
// channel: an enterprise switch that the cloud completed after the client
// had given up waiting, leaving the client with a token the cloud no longer
// takes.
#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "CPushedMsgWnd.h"
#include "CWebSocketLink.h"
#include "DevCloud.h"
#include "ForceExit.h"
#include "SignInByScan.h"
#include "SignedInVelorn.h"
#include "Velorn.h"

#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

class TestPushRefusal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refusedTokenIsRefreshedAndAlarmsComeAgain();
    void switchCompletedAfterTheTimeOutEndsTheSession();
    void cleanupTestCase();

private:
    QString pushSocketToken();
    int refreshes() { return m_cloud.requests(QStringLiteral("/api/user/app/refresh/token")).size(); }
    // Pushes an alarm; true once the pop-up shows it.
    bool alarmShown();
    QStringList trace(const QString &strFile, const QString &strPrefix) const;

    DevCloud m_cloud;
    QTemporaryDir m_dir;
    Velorn *m_pWnd = nullptr;
};

QStringList TestPushRefusal::trace(const QString &strFile, const QString &strPrefix) const
{
    QFile file(m_dir.filePath(strFile));
    QStringList lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(strPrefix.toUtf8()))
            lines.append(QString::fromUtf8(line.mid(strPrefix.size())));
    return lines;
}

void TestPushRefusal::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
    QVERIFY(UseCloudConfig(m_cloud));
    qputenv("APPHOST_TRACE", m_dir.filePath(QStringLiteral("module.trace")).toUtf8());

    m_pWnd = new Velorn;
    qApp->installNativeEventFilter(m_pWnd);
    m_pWnd->readLocaVerInfo();
    QVERIFY(SignInByScan(m_cloud, m_pWnd));
    m_pWnd->InitCtrl();
    m_pWnd->setPushMsgShowMs(60000);
    m_pWnd->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_pWnd));
    QTRY_COMPARE_WITH_TIMEOUT(m_pWnd->pushLink() ? int(m_pWnd->pushLink()->linkState()) : -1,
                              int(CWebSocketLink::Connected), 20000);
    // A refused socket tries again after half a second instead of a minute,
    // and a 401 in the client's first minute is acted upon.
    m_pWnd->pushLink()->setReconnectDelay(500);
    CHttpClient::GetInstance()->setRefreshGuard(0);
    QVERIFY(alarmShown());
    // The start's requests are done (the banners come last): from here on
    // the cases' own requests are the only ones.
    QTRY_VERIFY_WITH_TIMEOUT(!m_cloud.requests(QStringLiteral("/api/user/banner/list")).isEmpty(), 30000);
}

QString TestPushRefusal::pushSocketToken()
{
    const QJsonArray sockets = m_cloud.control(QStringLiteral("sockets")).value("push").toArray();
    return sockets.size() == 1 ? sockets.at(0).toObject().value("token").toString() : QString();
}

bool TestPushRefusal::alarmShown()
{
    const int nId = m_cloud.push({{"msgType", 10005}}).value("alarm").toObject().value("id").toInt();
    if (nId <= 0)
        return false;
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        CPushedMsgWnd *pPop = m_pWnd->pushMsgWnd();
        if (pPop && pPop->isVisible() && pPop->msgInfo().id == nId)
            return true;
        QTest::qWait(20);
    }
    return false;
}

// The reopened socket is refused with 401 while the refresh token still
// holds: the token is refreshed once, and the socket opens with the new
// token without waiting for its next attempt.
void TestPushRefusal::refusedTokenIsRefreshedAndAlarmsComeAgain()
{
    const QString strOld = CGlobalParam::g_TokenInfo.strToken;
    QCOMPARE(pushSocketToken(), strOld);
    const int nRefreshes = refreshes();
    QVERIFY(m_cloud.failNext(QStringLiteral("/ws/10003/*"), QStringLiteral("401")));
    QCOMPARE(m_cloud.control(QStringLiteral("sockets/drop"), {{"kind", "push"}}).value("dropped").toInt(), 1);

    QTRY_VERIFY_WITH_TIMEOUT(CGlobalParam::g_TokenInfo.strToken != strOld, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(pushSocketToken(), CGlobalParam::g_TokenInfo.strToken, 20000);
    QCOMPARE(refreshes(), nRefreshes + 1);
    // Refused with the old token once: the new one went out on the refresh's
    // answer, not after another wait and refusal.
    int nRefused = 0;
    for (const QJsonValue &v : m_cloud.requests(QStringLiteral("/ws/10003/") + strOld))
        nRefused += v.toObject().value("status").toInt() == 401;
    QCOMPARE(nRefused, 1);
    QTRY_COMPARE(int(m_pWnd->pushLink()->linkState()), int(CWebSocketLink::Connected));
    // The user sees alarms again.
    QVERIFY(alarmShown());
    QVERIFY(!m_pWnd->sessionEnding());
}

// The cloud answers the switch after the client's time-out: it has switched
// and replaced the tokens, the client stays where it was with the old ones.
// When the push socket opens again it is refused, the refresh with the old
// refresh token is refused, and the session ends at the login window.
void TestPushRefusal::switchCompletedAfterTheTimeOutEndsTheSession()
{
    const QString strOld = CGlobalParam::g_TokenInfo.strToken;
    const QString strOldRefresh = CGlobalParam::g_TokenInfo.strRefreshToken;
    const int nOldCompany = CGlobalParam::g_TokenInfo.nCompanyId;
    // A token replaced by the switch is refused at once.
    QVERIFY(!m_cloud.control(QStringLiteral("config"), {{"tokenGraceSeconds", 0}}).contains(QStringLiteral("error")));
    const int nSince = m_cloud.requests().size();
    CHttpClient *pClient = CHttpClient::GetInstance();
    pClient->setInterfaceTimeOut(1000);
    QVERIFY(m_cloud.failNext(QStringLiteral("/api/user/member/company/swith"), QStringLiteral("delay"), 1,
                             {{"seconds", 2}}));
    m_pWnd->SwitchCorp(QStringLiteral("晨光连锁超市"));
    // The cloud completes the switch; the client has given up by then.
    QTRY_VERIFY_WITH_TIMEOUT(m_cloud.sessions().at(0).toObject().value("companyId").toInt() == 102, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!pClient->bLoginInterfaceBusy(QStringLiteral("ChangedCorp")), 10000);
    pClient->setInterfaceTimeOut(10000);
    QCOMPARE(CGlobalParam::g_TokenInfo.strToken, strOld);
    QCOMPARE(CGlobalParam::g_TokenInfo.nCompanyId, nOldCompany);

    qputenv("APPHOST_TRACE", m_dir.filePath(QStringLiteral("restart.trace")).toUtf8());
    m_pWnd->setRestartProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/module/Monitor/Monitor.exe"));
    m_pWnd->setNoticeWaitMs(1500);
    // What the user sees while the session ends: the notice, and the main
    // window gone.
    QString strNotice;
    bool bMainShownWithNotice = false;
    // What the cloud had received by then: once the session has ended the
    // program leaves its event loop, and no control request gets through.
    QJsonArray received;
    QTimer look;
    connect(&look, &QTimer::timeout, this, [&]() {
        for (QWidget *pTop : QApplication::topLevelWidgets()) {
            if (qobject_cast<ForceExit *>(pTop) && pTop->isVisible()) {
                for (QLabel *pLabel : pTop->findChildren<QLabel *>())
                    if (!pLabel->text().isEmpty())
                        strNotice = pLabel->text();
                bMainShownWithNotice = bMainShownWithNotice || m_pWnd->isVisible();
                if (received.isEmpty())
                    received = m_cloud.requests();
            }
        }
    });
    look.start(50);
    QCOMPARE(m_cloud.control(QStringLiteral("sockets/drop"), {{"kind", "push"}}).value("dropped").toInt(), 1);

    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->sessionEnding(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(trace(QStringLiteral("restart.trace"), QStringLiteral("start ")).size(), 1, 20000);
    look.stop();
    QVERIFY2(strNotice.contains(QStringLiteral("登录信息已失效")), qPrintable(strNotice));
    QVERIFY(!bMainShownWithNotice);
    QVERIFY(!m_pWnd->isVisible());
    // The restart of an expired login: one empty argument, the login window.
    QCOMPARE(trace(QStringLiteral("restart.trace"), QStringLiteral("argv ")), QStringList{QString()});
    // The old token was refused on the socket, and the refresh that ended
    // the session went out with the old refresh token.
    // No request of the client's was refused meanwhile: the socket's refusal
    // is what led there.
    QVERIFY(received.size() > nSince);
    bool bRefused = false;
    QJsonObject lastRefresh;
    for (int i = nSince; i < received.size(); ++i) {
        const QJsonObject r = received.at(i).toObject();
        const QString strPath = r.value("path").toString();
        bRefused = bRefused || (strPath == QStringLiteral("/ws/10003/") + strOld && r.value("status").toInt() == 401);
        if (strPath == QLatin1String("/api/user/app/refresh/token"))
            lastRefresh = r;
        else
            QVERIFY2(!(strPath.startsWith(QLatin1String("/api/")) && r.value("status").toInt() == 401), qPrintable(strPath));
    }
    QVERIFY(bRefused);
    QCOMPARE(lastRefresh.value("json").toObject().value("refreshToken").toString(), strOldRefresh);
}

void TestPushRefusal::cleanupTestCase()
{
    for (const QString &strFile : {QStringLiteral("module.trace"), QStringLiteral("restart.trace")})
        for (const QString &pid : trace(strFile, QStringLiteral("start ")))
            ::kill(pid_t(pid.toLongLong()), SIGKILL);
    if (m_pWnd)
        m_pWnd->CloseAllOpenProcess(1);
}

QTEST_MAIN(TestPushRefusal)
#include "tst_push_refusal.moc"
