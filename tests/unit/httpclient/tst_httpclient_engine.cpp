// The REST client's bookkeeping without a peer: interface timers, time-out
// answers and transport failures (every base URL points at a closed port).

#include "CHttpClient.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QNetworkReply>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTextCodec>
#include <QtTest>

#include <memory>

namespace {

// Turns a UTF-8 literal into locale-encoded bytes. initTestCase sets the locale codec to UTF-8, so
// from then on the result holds the same bytes as the literal.
QByteArray local8(const char *utf8)
{
    return QString::fromUtf8(utf8).toLocal8Bit();
}

// Every answer signal of the client, spied at once, so that a case can check
// that exactly one answer came and that it was the expected one.
class AnswerSpies
{
public:
    // Walks only the methods from methodOffset() on. These are the ones the client's own class
    // declares, so inherited QObject signals such as destroyed() get no spy. Each signal gets its
    // own spy, keyed by its bare name. An overloaded signal would appear twice under one name.
    explicit AnswerSpies(CHttpClient *client)
    {
        const QMetaObject *meta = client->metaObject();
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod m = meta->method(i);
            if (m.methodType() == QMetaMethod::Signal)
                m_spies.emplace_back(m.name(), std::make_unique<QSignalSpy>(client, m));
        }
    }

    // Returns the first spy whose name matches, or nullptr when the client has no signal of that
    // name. Callers QVERIFY the pointer before they use it.
    QSignalSpy *spy(const QByteArray &name)
    {
        for (auto &entry : m_spies) {
            if (entry.first == name)
                return entry.second.get();
        }
        return nullptr;
    }

    // Sum over every spy. A total of 1 proves that one answer came and that no other signal fired
    // alongside it.
    int total() const
    {
        int n = 0;
        for (const auto &entry : m_spies)
            n += entry.second->count();
        return n;
    }

    // Builds text such as "sigGetVer(1) ": each signal that fired, its count in brackets, then a
    // space, in declaration order. It is empty when nothing fired. silentRequests compares against
    // this exact text.
    QByteArray fired() const
    {
        QByteArray names;
        for (const auto &entry : m_spies) {
            if (entry.second->count())
                names += entry.first + '(' + QByteArray::number(entry.second->count()) + ") ";
        }
        return names;
    }

private:
    // A vector rather than a map, so that declaration order is kept. The unique_ptr owns each spy
    // for as long as this object lives.
    std::vector<std::pair<QByteArray, std::unique_ptr<QSignalSpy>>> m_spies;
};

} // namespace

class TestHttpClientEngine : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every other case and writes Config.ini before any CHttpClient exists.
    // settingsAreRead expects a new client to read these keys.
    void initTestCase()
    {
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
        // A port that nobody listens on: every request fails at once with
        // "connection refused".
        QTcpServer probe;
        // Port 0 lets the system pick a free port. Closing the server right after leaves a port
        // that nobody listens on.
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const QString base = QStringLiteral("https://127.0.0.1:%1").arg(probe.serverPort());
        probe.close();

        QSettings ini(QCoreApplication::applicationDirPath() + QStringLiteral("/Config.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("Login/ServUrl"), base);
        ini.setValue(QStringLiteral("Login/DcLogUrl"), base);
        ini.setValue(QStringLiteral("Login/OpenAuthUrl"), base + QStringLiteral("/oauth"));
        // sync() writes the file to disk now, rather than when the QSettings object is destroyed.
        ini.sync();
        m_strBase = base;
    }

    void settingsAreRead()
    {
        CHttpClient client;
        // The expected values follow from initTestCase: the server URL is the bare base, and the
        // log URL gets "/statistics.do?systemName=" appended. The Cm log URL stays empty until
        // setCmDclogUrl is called.
        QCOMPARE(client.getServerUrl(), m_strBase);
        QCOMPARE(client.getDcLogUrl(), m_strBase + QStringLiteral("/statistics.do?systemName="));
        QVERIFY(client.getCmDclogUrl().isEmpty());
        QCOMPARE(CHttpClient::GetInstance(), &client);
    }

    // What the requester of each interface hears when its timer runs out.
    void timeoutAnswers_data()
    {
        // "name" is the interface key given to StartTimeFunc. "signal" is the answer expected when
        // its timer runs out, and "args" are that answer's arguments.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("signal");
        QTest::addColumn<QVariantList>("args");

        // Compared byte for byte with the argument the client sends, spelling included.
        const QByteArray timeout("timerout error");
        // Each "Interface:Signal" string is split on ':' into the row name and the signal. All
        // eleven of these interfaces answer with the single timeout byte array.
        for (const char *pair : {"GetWebConfig:GetWebConfigSig", "GetQRCode:GetQRCodeSig",
                                 "GetUserInfo:GetUserInfoSig", "GetCorpList:GetCorpListSig",
                                 "GetAppList:GetAppListSig", "ChangedCorp:ChangedCorpSig",
                                 "CountOpenChk:sigCountOpenCheck", "GetResetPaswdSms:sigGetResetPaswdSms",
                                 "ResetPaswdChkSms:sigResetPaswdChkSmsResult",
                                 "ResetPaswdSubmit:sigResetPaswdSubmitResult", "SignAdd:sigAddSignResult"}) {
            const QList<QByteArray> parts = QByteArray(pair).split(':');
            QTest::newRow(parts[0]) << QString::fromLatin1(parts[0]) << parts[1] << QVariantList{timeout};
        }
        // Four login-chain interfaces share sigGetLoginResponse. Their answer carries a QString
        // text and -1 rather than bytes.
        for (const char *name : {"OpenAuthLogin", "OpenCountChk", "GetSaasToken", "ChkCountOwner"})
            QTest::newRow(name) << QString::fromLatin1(name) << QByteArray("sigGetLoginResponse")
                                << QVariantList{QString::fromUtf8("登录超时"), -1};
        QTest::newRow("RefreshToken") << QStringLiteral("RefreshToken") << QByteArray("sigUpdateToken")
                                      << QVariantList{1, QString::fromUtf8("网络异常")};
        // The monitoring rights' end is told without a text: whoever waits
        // for them reads the rights themselves.
        QTest::newRow("GetMonitorPermittion") << QStringLiteral("GetMonitorPermittion")
                                              << QByteArray("sigMonitorPermittionEnd") << QVariantList{};
        // An empty signal name tells timeoutAnswers to expect that no signal fires at all.
        for (const char *name : {"GetOpenAuthCaptcha", "GetSignSms"})
            QTest::newRow(name) << QString::fromLatin1(name) << QByteArray() << QVariantList{};
    }

    // Starts the interface with a short timeout (30) and waits up to 5000 ms for the busy flag to
    // drop. It then checks that nothing more is said on a stop after expiry. Finally it starts the
    // interface again with a much longer timeout and stops it at once, so only the stop can end
    // that second run.
    void timeoutAnswers()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, signal);
        QFETCH(QVariantList, args);

        CHttpClient client;
        AnswerSpies spies(&client);
        QVERIFY(client.IsRequestPending(name));  // never started counts as pending
        // The first start succeeds. The repeat is refused while the first timer runs, which is
        // what the next check expects.
        QVERIFY(client.StartTimeFunc(name, 30));
        QVERIFY(!client.StartTimeFunc(name, 30)); // one at a time
        QVERIFY(client.bLoginInterfaceBusy(name));

        // Polls, running the event loop, so that the client's timer can fire.
        QTRY_VERIFY_WITH_TIMEOUT(!client.bLoginInterfaceBusy(name), 5000);
        QVERIFY(!client.IsRequestPending(name));
        if (signal.isEmpty()) {
            QCOMPARE(spies.total(), 0);
        } else {
            QSignalSpy *spy = spies.spy(signal);
            QVERIFY(spy);
            QCOMPARE(spies.total(), 1);
            QCOMPARE(spy->count(), 1);
            // A QSignalSpy entry is the list of the signal's arguments. It is compared with the
            // row's args as a whole.
            QCOMPARE(spy->at(0), args);
        }
        if (name == QLatin1String("RefreshToken"))
            QVERIFY(!client.ifRefreshEnd());

        // Answered once only: a second stop says nothing more, and the
        // interface may be started again.
        client.StopTimeFunc(name, true);
        // A stop after the time-out answer must not add a second answer.
        QCOMPARE(spies.total(), signal.isEmpty() ? 0 : 1);
        // Starting again succeeds, so the expired run no longer blocks the interface.
        QVERIFY(client.StartTimeFunc(name, 60000));
        client.StopTimeFunc(name, false);
        QCOMPARE(spies.total(), signal.isEmpty() ? 0 : 1);
    }

    void emptyVersionAnswersAtOnce()
    {
        // The count is checked right after the call, with no event loop in between, so an empty
        // version must be answered synchronously. The answer is the message, the app id 1003
        // passed through unchanged, and the code 2.
        CHttpClient client;
        QSignalSpy spy(&client, &CHttpClient::sigGetVer);
        client.HttpGetVersion(QString(), 1003);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0), (QVariantList{QByteArray("strCurVer is empty"), 1003, 2}));
    }

    // A peer that cannot be reached: each requester hears its failure once,
    // in the form its Part of the program expects.
    void transportFailure_data()
    {
        // "call" is a key that send() maps to a client method. Most failures carry the fixed text
        // as locale bytes, built with local8.
        QTest::addColumn<QString>("call");
        QTest::addColumn<QByteArray>("signal");
        QTest::addColumn<QVariantList>("args");

        const QByteArray failed = local8("服务异常");
        QTest::newRow("web config") << "GetWebConfig" << QByteArray("GetWebConfigSig") << QVariantList{failed};
        QTest::newRow("user info") << "GetUserInfo" << QByteArray("GetUserInfoSig") << QVariantList{failed};
        QTest::newRow("corp list") << "GetCorpList" << QByteArray("GetCorpListSig") << QVariantList{failed};
        QTest::newRow("switch corp") << "ChangedCorp" << QByteArray("ChangedCorpSig") << QVariantList{failed};
        QTest::newRow("account check") << "CountOpenChk" << QByteArray("sigCountOpenCheck") << QVariantList{failed};
        QTest::newRow("reset submit") << "ResetPaswdSubmit" << QByteArray("sigResetPaswdSubmitResult")
                                      << QVariantList{failed};
        QTest::newRow("sign add") << "SignAdd" << QByteArray("sigAddSignResult") << QVariantList{failed};
        // The login chain answers through sigGetLoginResponse with a QString and -1, as it does on
        // a time-out.
        QTest::newRow("login chain") << "UserLogin" << QByteArray("sigGetLoginResponse")
                                     << QVariantList{QString::fromUtf8("服务异常"), -1};
        // The auth code answer echoes the app id 1008 that send() passes in, followed by empty
        // bytes.
        QTest::newRow("auth code") << "GetAuthCode" << QByteArray("sigRecvAuthCode")
                                   << QVariantList{1008, QByteArray()};
        QTest::newRow("refresh") << "RefreshToken" << QByteArray("sigUpdateToken")
                                 << QVariantList{1, QString::fromUtf8("网络异常")};
    }

    // Waits up to 10 s for the refused connection to be reported. A total of exactly 1 shows that
    // the duplicate send neither answered nor fired any other signal.
    void transportFailure()
    {
        QFETCH(QString, call);
        QFETCH(QByteArray, signal);
        QFETCH(QVariantList, args);

        CHttpClient client;
        AnswerSpies spies(&client);
        QSignalSpy *spy = spies.spy(signal);
        QVERIFY(spy);
        // Twice in a row: the second call finds the first one running and is
        // dropped without an answer of its own.
        send(client, call);
        send(client, call);
        QTRY_COMPARE_WITH_TIMEOUT(spy->count(), 1, 10000);
        QCOMPARE(spy->at(0), args);
        QCOMPARE(spies.total(), 1);

        // After the answer the same request goes out again.
        send(client, call);
        QTRY_COMPARE_WITH_TIMEOUT(spy->count(), 2, 10000);
        QCOMPARE(spies.total(), 2);
    }

    // Version queries run side by side, one timer per application; a failure
    // carries the platform's error code and the (absent) HTTP status.
    void versionFailure()
    {
        // Versions for app ids 0 and 1 are requested back to back. The two answers may arrive in
        // either order, so the ids are collected in a set instead of being checked by position.
        CHttpClient client;
        QSignalSpy spy(&client, &CHttpClient::sigGetVer);
        client.HttpGetVersion(QStringLiteral("1.0.0"), 0);
        client.HttpGetVersion(QStringLiteral("1.0.0"), 1);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 10000);
        QSet<int> apps;
        for (const QVariantList &args : spy) {
            QCOMPARE(args.at(0).toByteArray(), QByteArray());
            // Argument 2 is compared with Qt's ConnectionRefusedError, because the base URL points
            // at a port that was closed in initTestCase.
            QCOMPARE(args.at(2).toInt(), int(QNetworkReply::ConnectionRefusedError));
            apps.insert(args.at(1).toInt());
        }
        QCOMPARE(apps, (QSet<int>{0, 1}));
    }

    // Statistics and pictures answer nobody, whatever happens.
    void silentRequests()
    {
        // Four requests that must stay silent are sent first, then a version query that does
        // answer. fired() must end up listing that one answer alone.
        CHttpClient client;
        AnswerSpies spies(&client);
        // Sets the common log parameters before the log upload that uses them.
        client.setCmDclogUrl(QStringLiteral("Ver=1.0.0&PlatAddr=x&uid=1&OS=linux&MacId=00"));
        client.HttpUpLoadDcLog(QStringLiteral("btn=a_b_c&state=1"), QStringLiteral("saas_pcclient_btnclick"));
        client.HttpGetPicUrlContent(m_strBase + QStringLiteral("/pic.png"), QStringLiteral("logo"));
        client.HttpGetTrustToken();
        client.HttpGetBannerList();
        // A request that does answer, sent last, marks the end of the others.
        QSignalSpy *ver = spies.spy("sigGetVer");
        client.HttpGetVersion(QStringLiteral("1.0.0"), 7);
        QTRY_COMPARE_WITH_TIMEOUT(ver->count(), 1, 10000);
        // Gives the earlier silent requests time to fail before the list of fired signals is read.
        QTest::qWait(200);
        QCOMPARE(spies.fired(), QByteArray("sigGetVer(1) "));
    }

private:
    // Maps a data row's key to one client call with fixed arguments. An unknown key fails the
    // running case.
    void send(CHttpClient &client, const QString &call)
    {
        if (call == QLatin1String("GetWebConfig"))
            client.HttpGetWebConfig();
        else if (call == QLatin1String("GetUserInfo"))
            client.HttpGetUserInfo();
        else if (call == QLatin1String("GetCorpList"))
            client.HttpGetCorpList(1, 20);
        else if (call == QLatin1String("ChangedCorp"))
            client.HttpChangedCorp(7, QStringLiteral("corp7"));
        else if (call == QLatin1String("CountOpenChk"))
            client.HttpOpenCountChk(QStringLiteral("13800000000"), QStringLiteral("2"), false);
        else if (call == QLatin1String("ResetPaswdSubmit"))
            client.HttpResetPaswdSubmit(QStringLiteral("13800000000"), QStringLiteral("pw"), QStringLiteral("1234"));
        else if (call == QLatin1String("SignAdd"))
            client.HttpSignAdd(QStringLiteral("13800000000"), QStringLiteral("pw"), QStringLiteral("1234"));
        else if (call == QLatin1String("UserLogin"))
            client.HttpUserLogin(QStringLiteral("13800000000"), QStringLiteral("pw"), QString());
        else if (call == QLatin1String("GetVer"))
            client.HttpGetVersion(QStringLiteral("1.0.0"), 0);
        else if (call == QLatin1String("GetAuthCode"))
            client.HttpAuthCode(1008, QStringLiteral("key"), QStringLiteral("agent"));
        else if (call == QLatin1String("RefreshToken"))
            client.HttpRefreshToken();
        else
            QFAIL("unknown call");
    }

    // The base URL written to Config.ini in initTestCase. Later cases use it to build expected
    // values.
    QString m_strBase;
};

// Runs the private slots in declaration order, so initTestCase comes before the cases that
// construct clients.
QTEST_MAIN(TestHttpClientEngine)
#include "tst_httpclient_engine.moc"
