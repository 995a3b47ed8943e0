// The session token in a web tab's address: rebuilt on reload, and the start
// page recognised by its address without the token.
#include "WebUrl.h"

#include <QUrl>
#include <QtTest>

class TestWebUrl : public QObject
{
    Q_OBJECT

private slots:
    void rebuildToken_data();
    void rebuildToken();
    void startPage_data();
    void startPage();
    void tokenOnlyOnTheOpenedSite_data();
    void tokenOnlyOnTheOpenedSite();
};

void TestWebUrl::rebuildToken_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("rebuilt");
    const QString h = QStringLiteral("https://h:1/web/app/2001");
    QTest::newRow("as opened") << h + "?token=OLD&from=pc" << h + "?token=NEW&from=pc";
    QTest::newRow("route without query") << h << h + "?token=NEW&from=pc";
    // A route with a query of its own got "?token=" appended as text: two "?".
    QTest::newRow("route with a query") << h + "?a=1?token=OLD&from=pc" << h + "?a=1?token=NEW&from=pc";
    QTest::newRow("last of two token parts") << h + "?token=A&x=1?token=B&from=pc"
                                             << h + "?token=A&x=1?token=NEW&from=pc";
    // Parameters before "&token=" stay, those after it go.
    QTest::newRow("token amid parameters") << h + "?a=1&token=OLD&b=2" << h + "?a=1&token=NEW&from=pc";
    QTest::newRow("query without token") << h + "?a=1" << h + "?a=1&token=NEW&from=pc";
}

void TestWebUrl::rebuildToken()
{
    QFETCH(QString, url);
    QFETCH(QString, rebuilt);
    QCOMPARE(WebUrl::rebuildToken(url, QStringLiteral("NEW")), rebuilt);
}

void TestWebUrl::startPage_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("opened");
    QTest::addColumn<bool>("start");
    const QString h = QStringLiteral("https://h:1/web/app/2001");
    QTest::newRow("as opened") << h + "?token=T&from=pc" << h + "?token=T&from=pc" << true;
    QTest::newRow("part of the opened address") << h + "?token=T" << h + "?token=T&from=pc" << true;
    // After a reload the token is newer than the one the tab was opened with.
    QTest::newRow("reloaded with a new token") << h + "?token=NEW&from=pc" << h + "?token=T&from=pc" << true;
    QTest::newRow("another page") << h + "/more?token=T&from=pc" << h + "?token=T&from=pc" << false;
    // A banner page has no token part: back always goes back.
    QTest::newRow("banner page") << QStringLiteral("https://h:1/web/banner/1")
                                 << QStringLiteral("https://h:1/web/banner/1") << false;
}

void TestWebUrl::startPage()
{
    QFETCH(QString, current);
    QFETCH(QString, opened);
    QFETCH(bool, start);
    QCOMPARE(WebUrl::isStartPage(current, opened), start);
}

// A reload puts the session token only into an https address of the site
// (scheme, host and port) the tab was opened on.
void TestWebUrl::tokenOnlyOnTheOpenedSite_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("allowed");
    // The tab was opened on https://cloud.example:8443/web/app/2001?token=T&from=pc.
    QTest::newRow("start page") << QStringLiteral("https://cloud.example:8443/web/app/2001?token=T&from=pc") << true;
    QTest::newRow("another page of the site") << QStringLiteral("https://cloud.example:8443/web/app/2001/more") << true;
    QTest::newRow("host in capitals") << QStringLiteral("https://CLOUD.example:8443/x") << true;
    QTest::newRow("another host") << QStringLiteral("https://other.example:8443/landing") << false;
    QTest::newRow("a subdomain") << QStringLiteral("https://a.cloud.example:8443/x") << false;
    QTest::newRow("another port") << QStringLiteral("https://cloud.example:9443/x") << false;
    QTest::newRow("default port") << QStringLiteral("https://cloud.example/x") << false;
    QTest::newRow("plain http") << QStringLiteral("http://cloud.example:8443/x") << false;
    QTest::newRow("user info") << QStringLiteral("https://cloud.example:8443@other.example/x") << false;
    QTest::newRow("error page") << QStringLiteral("chrome-error://chromewebdata/") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestWebUrl::tokenOnlyOnTheOpenedSite()
{
    QFETCH(QString, current);
    QFETCH(bool, allowed);
    const QUrl opened(QStringLiteral("https://cloud.example:8443/web/app/2001?token=T&from=pc"));
    QCOMPARE(WebUrl::tokenAllowed(QUrl(current), opened), allowed);
    // A missing port is the scheme's own.
    QVERIFY(WebUrl::sameOrigin(QUrl(QStringLiteral("https://h/a")), QUrl(QStringLiteral("https://h:443/b"))));
    QVERIFY(!WebUrl::sameOrigin(QUrl(QStringLiteral("https://h/a")), QUrl(QStringLiteral("http://h:443/b"))));
}

QTEST_APPLESS_MAIN(TestWebUrl)
#include "tst_weburl.moc"
