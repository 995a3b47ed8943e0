// Monitor's main window against the development cloud, in one process: the
// unread badge and the tool bar's permissions from the signed-in user's
// enterprise, the message-push switch as the server holds it, and the
// page-flow records the statistics server receives.
#include "CMsgBox.h"
#include "DevCloud.h"
#include "HttpClient.h"
#include "MainClient.h"
#include "ui_MainClient.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QtTest>
#include <memory>

namespace {

QByteArray WaitBody(QNetworkReply *reply)
{
    QSignalSpy spy(reply, &QNetworkReply::finished);
    if (!reply->isFinished())
        spy.wait(20000);
    reply->deleteLater();
    return reply->readAll();
}

// Answers the next modal box with OK once it is up and hands back its text.
void AnswerNextBox(QString *pText)
{
    QTimer::singleShot(0, [pText]() {
        CMsgBox *pBox = qobject_cast<CMsgBox *>(QApplication::activeModalWidget());
        if (!pBox) {
            AnswerNextBox(pText);
            return;
        }
        *pText = pBox->findChild<QLabel *>("msgtext")->text();
        pBox->findChild<QPushButton *>("okbtn")->click();
    });
}

const char kCommonFields[] = "Ver=2.0.0&PlatAddr=https://127.0.0.1&uid=17&OS=linux&MacId=aa:bb";

} // namespace

class TestMonitorCloud : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void badgeShowsTheUnreadCount();
    void impossiblePageNumbersHideTheBadge();
    void toolBarRefusesPagesWithoutPermission();
    void messagePushSwitchFollowsTheServer();
    void pageFlowRecords();

private:
    bool SignIn();
    MainClient *NewWindow(const QStringList &extra = {});
    QJsonObject Cloud(const QString &strPath, const QJsonObject &body);
    QJsonArray UnreadRequests();
    QList<QStringList> PageFlowRecords();
    bool Deliver(UINT nMsg, WPARAM wParam = 0, LPARAM lParam = 0);

    DevCloud m_cloud;
    QJsonObject m_tokens;
    std::unique_ptr<MainClient> m_pWnd;
};

void TestMonitorCloud::initTestCase()
{
    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
    MainClient::SetWatchdogPeriod(3600 * 1000);
    // A settings file as the program folder ships it.
    const QString strCfg = QCoreApplication::applicationDirPath() + "/CSC/default/global_cfg.cfg";
    QDir().mkpath(QFileInfo(strCfg).absolutePath());
    QFile::remove(strCfg);
    QVERIFY(QFile::copy(qEnvironmentVariable("VELORN_SOURCE_DIR") + "/client/MainClient/CSC/default/global_cfg.cfg",
                        strCfg));
    QFile::setPermissions(strCfg, QFile::ReadOwner | QFile::WriteOwner);
}

void TestMonitorCloud::init()
{
    QVERIFY(m_cloud.reset());
    QVERIFY(SignIn());
    g_LoginRes = LoginRes();
    g_mapPermission.clear();
    m_cloud.control("requests/clear");
}

void TestMonitorCloud::cleanup()
{
    m_pWnd.reset();
}

bool TestMonitorCloud::SignIn()
{
    QNetworkAccessManager nam;
    QNetworkRequest login(QUrl(m_cloud.openAuthUrl() + "/doLogin"));
    login.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    const QByteArray form = "account=13800000001&password="
        + QCryptographicHash::hash("Velorn2026", QCryptographicHash::Md5).toHex()
        + "&client_id=7a1e5f60d2b84c9e81f3a6d0c47e2b95&from=d6305529073360582043&r=123&redirect_uri=default"
          "&response_type=code&returnUrl=default&scope=basic&sign=monitor-cloud&state=123&captcha=";
    const QJsonObject answer = QJsonDocument::fromJson(WaitBody(nam.post(login, form))).object();
    const QString code = answer.value("redirectUrl").toString().section('=', 1).section('&', 0, 0);
    if (code.isEmpty())
        return false;
    m_tokens = Cloud("/api/user/openauth/code/login", {{"clientType", 4}, {"kvq_code", code}})
                   .value("data")
                   .toObject();
    return !m_tokens.value("token").toString().isEmpty();
}

// A cloud REST request as the signed-in user.
QJsonObject TestMonitorCloud::Cloud(const QString &strPath, const QJsonObject &body)
{
    QNetworkAccessManager nam;
    QNetworkRequest request(QUrl(m_cloud.baseUrl() + strPath));
    request.setRawHeader("userType", "enterprise");
    request.setRawHeader("Content-Type", "application/json");
    if (!m_tokens.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + m_tokens.value("token").toString().toUtf8());
    return QJsonDocument::fromJson(WaitBody(nam.post(request, QJsonDocument(body).toJson()))).object();
}

MainClient *TestMonitorCloud::NewWindow(const QStringList &extra)
{
    auto t = [this](const char *k) { return m_tokens.value(QLatin1String(k)).toString(); };
    m_pWnd.reset(new MainClient());
    m_pWnd->Initialize(QStringList{QCoreApplication::applicationFilePath(), "Token=" + t("token"),
                                   "RefreshToken=" + t("refreshToken"), "AccessToken=" + t("accessToken"),
                                   "TrustAccessToken=" + t("trustAccessToken"), "Appkey=" + t("appKey"),
                                   "SecretKey=" + t("secretKey"), "ServerUrl=" + m_cloud.baseUrl(), "AdmRgt=0"}
                       + extra);
    return m_pWnd.get();
}

// Monitor's own unread requests: the alarm list asked for unread messages
// only (the module pages ask for the list without that filter).
QJsonArray TestMonitorCloud::UnreadRequests()
{
    QJsonArray out;
    for (const QJsonValue &v : m_cloud.requests("/api/msg/list")) {
        if (v.toObject().value("json").toObject().contains("isRead"))
            out.append(v);
    }
    return out;
}

// The page-flow records the statistics server received, as their fields after the common ones.
QList<QStringList> TestMonitorCloud::PageFlowRecords()
{
    QList<QStringList> out;
    for (const QJsonValue &v : m_cloud.requests("/dclog/statistics.do")) {
        const QJsonObject o = v.toObject();
        if (o.value("systemName").toString() != "saas_pcclient_pagflow")
            continue;
        QStringList fields;
        for (const QJsonValue &f : o.value("fields").toArray())
            fields << f.toArray().at(0).toString() + "=" + f.toArray().at(1).toString();
        if (!o.value("accepted").toBool() || fields.mid(0, 5).join('&') != kCommonFields)
            fields.prepend("<not accepted>");
        out << fields.mid(5);
    }
    return out;
}

bool TestMonitorCloud::Deliver(UINT nMsg, WPARAM wParam, LPARAM lParam)
{
    MSG msg = {};
    msg.hwnd = reinterpret_cast<HWND>(m_pWnd->winId());
    msg.message = nMsg;
    msg.wParam = wParam;
    msg.lParam = lParam;
    long result = 0;
    return m_pWnd->nativeEventFilter("windows_generic_MSG", &msg, &result);
}

// The first permission reply starts the one unread request; its total is the badge.
void TestMonitorCloud::badgeShowsTheUnreadCount()
{
    CHttpClient::GetInstance()->SetUnReadMarkTime(500);
    MainClient *w = NewWindow();
    QCOMPARE(w->ui->numLbl->text(), QString("..."));
    QTRY_COMPARE_WITH_TIMEOUT(w->ui->numLbl->text(), QString("3"), 20000);
    QVERIFY(!w->ui->numLbl->isHidden());

    const QJsonArray unread = UnreadRequests();
    QCOMPARE(unread.size(), 1);
    const QJsonObject request = unread.first().toObject();
    QCOMPARE(request.value("json").toObject(),
             QJsonObject({{"clientType", 4}, {"pageNo", 1}, {"pageSize", 30}, {"isRead", 0}}));
    QCOMPARE(request.value("headers").toObject().value("Authorization").toString(),
             "Bearer " + m_tokens.value("token").toString());
    // Another permission request follows it at once: the first one, which
    // started the unread request, and this one.
    QTRY_COMPARE_WITH_TIMEOUT(m_cloud.requests("/api/user/member/app/menu/info").size(), 2, 20000);

    // The time-out notice that follows changes nothing, and nothing asks again.
    QTest::qWait(1500);
    QCOMPARE(w->ui->numLbl->text(), QString("3"));
    w->ui->playbackbtn->click();
    QTest::qWait(500);
    QCOMPARE(UnreadRequests().size(), 1);

    // A pushed alarm counts on from the cloud's number.
    QVERIFY(Deliver(WM_PROCESS_GETPUSHEDMSG));
    QCOMPARE(w->ui->numLbl->text(), QString("4"));
    CHttpClient::GetInstance()->SetUnReadMarkTime(10000);
}

// A total and a page size whose division traps (INT_MIN / -1): the window
// keeps running and the badge, which has no count to show, is hidden.
void TestMonitorCloud::impossiblePageNumbersHideTheBadge()
{
    const QJsonObject reply{{"code", "200"},
                            {"data", QJsonArray{QJsonObject{{"id", 1}, {"alarmTime", 1700000000000.0}}}},
                            {"page", QJsonObject{{"page", 1}, {"size", -1}, {"total", -2147483648.0}}}};
    // The module pages ask for the list too: each answer is this one.
    QVERIFY(m_cloud.failNext("/api/msg/list", "body", 5, {{"body", reply}}));
    MainClient *w = NewWindow();
    QTRY_COMPARE_WITH_TIMEOUT(UnreadRequests().size(), 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(w->ui->numLbl->isHidden(), 20000);
    QCOMPARE(w->m_nUnReadMsgNum, 0);
    // A pushed alarm still counts.
    QVERIFY(Deliver(WM_PROCESS_GETPUSHEDMSG));
    QCOMPARE(w->ui->numLbl->text(), QString("1"));
}

// Without the alarm permission (9) and playback (8): the pages are refused,
// the badge is hidden and the unread count is never asked for, also once a
// later permission reply holds 9.
void TestMonitorCloud::toolBarRefusesPagesWithoutPermission()
{
    m_cloud.control("permissions", {{"companyId", 101},
                                    {"items", QJsonArray{QJsonObject{{"id", 1}, {"name", "实时预览"},
                                                                     {"permission", 1}}}}});
    MainClient *w = NewWindow();
    QTRY_VERIFY_WITH_TIMEOUT(w->ui->numLbl->isHidden(), 20000);

    for (QCheckBox *pBtn : {w->ui->messagebtn, w->ui->playbackbtn, w->ui->devSetupBtn}) {
        QString strText;
        AnswerNextBox(&strText);
        pBtn->click();
        QCOMPARE(strText, QString("操作无权限"));
        QVERIFY(!pBtn->isChecked());
    }
    QVERIFY(!w->m_pModuleMsgClient && !w->m_PModulePlayBack && !w->m_pModuleLocalDev);
    QCOMPARE(w->m_pAppType, 1);

    // The permission comes back: the pages open, the unread count stays unasked.
    m_cloud.control("permissions",
                    {{"companyId", 101},
                     {"items", QJsonArray{QJsonObject{{"id", 1}, {"name", "实时预览"}, {"permission", 1}},
                                          QJsonObject{{"id", 8}, {"name", "录像回放"}, {"permission", 8}},
                                          QJsonObject{{"id", 9}, {"name", "告警消息"}, {"permission", 9}}}}});
    const int nAsked = m_cloud.requests("/api/user/member/app/menu/info").size();
    w->ui->playrealbtn->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_cloud.requests("/api/user/member/app/menu/info").size() > nAsked, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(g_mapPermission.count(9) == 1, 20000);
    w->ui->messagebtn->click();
    QVERIFY(w->m_pModuleMsgClient);
    QTest::qWait(500);
    QCOMPARE(UnreadRequests().size(), 0);
    QVERIFY(w->ui->numLbl->isHidden());
}

// The switch shows the server's state at start and after every change; a
// change the server refuses goes back to what the server holds.
void TestMonitorCloud::messagePushSwitchFollowsTheServer()
{
    QCOMPARE(Cloud("/api/msg/user/free/update", {{"clientType", 4}, {"isFree", 1}}).value("code").toString(),
             QString("200"));
    MainClient *w = NewWindow();
    w->m_nMsgFreeWaitMs = 2000;
    w->ui->msgPushCtrl->setChecked(true);
    QTRY_VERIFY_WITH_TIMEOUT(!w->ui->msgPushCtrl->isChecked(), 20000);

    const int nUpdates = m_cloud.requests("/api/msg/user/free/update").size();
    w->ui->msgPushCtrl->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_cloud.requests("/api/msg/user/free/update").size(), nUpdates + 1, 20000);
    QCOMPARE(m_cloud.requests("/api/msg/user/free/update").last().toObject().value("json").toObject(),
             QJsonObject({{"clientType", 4}, {"isFree", 0}}));
    QTRY_COMPARE_WITH_TIMEOUT(
        Cloud("/api/msg/user/free/info", {{"clientType", 4}}).value("data").toObject().value("isFree").toInt(), 0,
        20000);
    QVERIFY(w->ui->msgPushCtrl->isChecked());

    // Refused by the server (HTTP 500): the switch returns to the server's state.
    QVERIFY(m_cloud.failNext("/api/msg/user/free/update", "5xx"));
    const int nInfoAsked = m_cloud.requests("/api/msg/user/free/info").size();
    w->ui->msgPushCtrl->click();
    QVERIFY(!w->ui->msgPushCtrl->isChecked());
    QTRY_VERIFY_WITH_TIMEOUT(w->ui->msgPushCtrl->isChecked(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(m_cloud.requests("/api/msg/user/free/info").size() > nInfoAsked, 20000);
    QCOMPARE(Cloud("/api/msg/user/free/info", {{"clientType", 4}}).value("data").toObject().value("isFree").toInt(),
             0);

    // Opening the page asks the server again.
    const int nBefore = m_cloud.requests("/api/msg/user/free/info").size();
    w->ui->setupCheckBtn->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_cloud.requests("/api/msg/user/free/info").size() > nBefore, 20000);
}

// Nothing is reported before Velorn first makes the window current (2068);
// afterwards every page change gives an entering and a leaving record with one
// time, and 2025 a last leaving record.
void TestMonitorCloud::pageFlowRecords()
{
    MainClient *w = NewWindow({"DcLogUrl=" + m_cloud.dcLogUrl() + "/statistics.do?systemName=",
                               QString("CmDclogUrl=") + kCommonFields});
    g_mapPermission[8] = PermissionInfo();
    w->ui->setupCheckBtn->click();
    w->ui->playrealbtn->click();
    QTest::qWait(1000);
    QCOMPARE(PageFlowRecords().size(), 0);

    w->ui->playbackbtn->click(); // in front while 2068 arrives
    QVERIFY(Deliver(WM_SUBAPP_ACTIVE));
    w->ui->setupCheckBtn->click();
    QVERIFY(Deliver(WM_SUBAPP_CLOSE));
    QTRY_COMPARE_WITH_TIMEOUT(PageFlowRecords().size(), 4, 20000);
    // Records travel on separate requests and may arrive in any order.
    QMap<QString, QString> times;
    for (const QStringList &record : PageFlowRecords()) {
        QCOMPARE(record.size(), 3);
        QVERIFY2(record.at(2).startsWith("st="), qPrintable(record.join('&')));
        times.insert(record.mid(0, 2).join('&'), record.at(2).mid(3));
    }
    QCOMPARE(times.keys(), (QStringList{"page=MainClientClass_PlayBackTabWnd&type=2",
                                        "page=MainClientClass_PlayRealTabWnd&type=1",
                                        "page=MainClientClass_setupTab&type=1", "page=MainClientClass_setupTab&type=2"}));
    QVERIFY(qAbs(times.first().toLongLong() - QDateTime::currentSecsSinceEpoch()) < 60);
    // One change: entering and leaving carry one time.
    QCOMPARE(times.value("page=MainClientClass_setupTab&type=1"), times.value("page=MainClientClass_PlayBackTabWnd&type=2"));
}

QTEST_MAIN(TestMonitorCloud)
#include "tst_MonitorCloud.moc"
