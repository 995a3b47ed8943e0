// The page of a web tab against the development cloud's pages: the loading
// view, the token reload, back and forward over the pages a site opened in
// a new tab, and downloads after the notice.
#include "CWebPage.h"
#include "CWebView.h"
#include "DevCloud.h"
#include "IVelornWeb.h"
#include "Velorn.h"
#include "WebHost.h"
#include "WebUrl.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineProfile>
#include <QtTest>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace {
QString g_strToken;
int g_nRefreshes = 0;

QString hostToken()
{
    return g_strToken;
}

void hostRefresh()
{
    ++g_nRefreshes;
}

void hostLog(int, const char *, const char *pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    vfprintf(stderr, pszFormat, args);
    va_end(args);
    fputc('\n', stderr);
}

// What the page shows in an element, read through the page's own script.
QString elementText(CWebView *pView, const char *pszId)
{
    QString strText;
    bool bDone = false;
    pView->page()->runJavaScript(
        QStringLiteral("(function(){var e=document.getElementById('%1');return e?e.textContent:'';})()")
            .arg(QLatin1String(pszId)),
        [&](const QVariant &v) {
            strText = v.toString();
            bDone = true;
        });
    for (int i = 0; i < 200 && !bDone; ++i)
        QTest::qWait(50);
    return bDone ? strText : QStringLiteral("<no answer>");
}

void clickElement(CWebView *pView, const char *pszId)
{
    pView->page()->runJavaScript(QStringLiteral("document.getElementById('%1').click()").arg(QLatin1String(pszId)));
}

// A plain-http site on loopback (another origin than the https cloud) that
// answers every request with a small page and keeps what it received in the
// form of the cloud's request log: path, query and headers.
class PlainSite : public QTcpServer
{
public:
    PlainSite()
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this]() {
            while (QTcpSocket *pSocket = nextPendingConnection()) {
                auto *pBuffer = new QByteArray;
                connect(pSocket, &QObject::destroyed, pSocket, [pBuffer]() { delete pBuffer; });
                connect(pSocket, &QTcpSocket::disconnected, pSocket, &QObject::deleteLater);
                connect(pSocket, &QTcpSocket::readyRead, pSocket, [this, pSocket, pBuffer]() {
                    pBuffer->append(pSocket->readAll());
                    if (!pBuffer->contains("\r\n\r\n"))
                        return;
                    record(pBuffer->left(pBuffer->indexOf("\r\n\r\n")));
                    pBuffer->clear();
                    static const QByteArray baPage("<html><head><title>plain</title></head><body>plain</body></html>");
                    pSocket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
                                   + QByteArray::number(baPage.size()) + "\r\nConnection: close\r\n\r\n" + baPage);
                    pSocket->disconnectFromHost();
                });
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }
    // What arrived, only those of strPath when given.
    QJsonArray requests(const QString &strPath = QString()) const
    {
        QJsonArray out;
        for (const QJsonValue &req : m_requests) {
            if (strPath.isEmpty() || req.toObject().value(QStringLiteral("path")).toString() == strPath)
                out.append(req);
        }
        return out;
    }

private:
    void record(const QByteArray &baHead)
    {
        const QList<QByteArray> lines = baHead.split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        const QUrl target(QString::fromLatin1(requestLine.value(1)));
        QJsonObject headers;
        for (int i = 1; i < lines.size(); ++i) {
            const int nColon = lines.at(i).indexOf(':');
            if (nColon > 0)
                headers.insert(QString::fromLatin1(lines.at(i).left(nColon).trimmed()),
                               QString::fromLatin1(lines.at(i).mid(nColon + 1).trimmed()));
        }
        m_requests.append(QJsonObject{{QStringLiteral("path"), target.path()},
                                      {QStringLiteral("query"), target.query()},
                                      {QStringLiteral("headers"), headers}});
    }

    QJsonArray m_requests;
};
}

class TestWebPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void loadingViewUntilTheFirstLoad();
    void failedFirstLoadStillEndsLoading();
    void reloadPutsTheCurrentToken();
    void reloadButtonOnlyAsksForARefresh();
    void bannerPageReloadsAsItIs();
    void plainHttpPageReloadsWithoutTheToken();
    void noRequestToAnotherOriginCarriesTheToken_data();
    void noRequestToAnotherOriginCarriesTheToken();
    void newTabStaysInTheViewAndBackWalksThePages();
    void backOnTheStartPageReloads();
    void downloadAfterTheNotice();
    void cleanupTestCase();

private:
    QString appUrl(const QString &strToken) const
    {
        return m_cloud.baseUrl() + QStringLiteral("/web/app/2001?token=") + strToken + QStringLiteral("&from=pc");
    }
    CWebPage *openPage(const QString &strUrl, bool bBanner = false);
    QString signIn();
    // What the cloud's second site (another origin) received, only those of
    // strPath when given (the browser asks it for its icon too).
    QJsonArray otherSiteRequests(const QString &strPath = QString());

    DevCloud m_cloud;
    QString m_strToken;
    QTemporaryDir m_downloads;
    QList<CWebPage *> m_pages;
};

void TestWebPage::initTestCase()
{
    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
    VelornWebHost host;
    host.token = &hostToken;
    host.refreshToken = &hostRefresh;
    host.log = &hostLog;
    setWebHost(host);
    QVERIFY(m_downloads.isValid());
    QWebEngineProfile::defaultProfile()->setDownloadPath(m_downloads.path());
    // Pages show their links to a signed-in member only.
    m_strToken = signIn();
    QVERIFY(!m_strToken.isEmpty());
    g_strToken = m_strToken;
}

void TestWebPage::cleanupTestCase()
{
    // Pages go before the profile does.
    qDeleteAll(m_pages);
    m_pages.clear();
}

QString TestWebPage::signIn()
{
    QNetworkAccessManager manager;
    QNetworkRequest req(QUrl(m_cloud.baseUrl() + QStringLiteral("/api/user/qrcode/login/code/get")));
    req.setRawHeader("userType", "enterprise");
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *pReply = manager.post(req, QByteArray("{\"clientType\":4,\"mac\":\"00:00:00:00:00:01\"}"));
    QSignalSpy finished(pReply, &QNetworkReply::finished);
    if (!finished.wait(10000))
        return QString();
    const QString strCode = QJsonDocument::fromJson(pReply->readAll())
                                .object().value(QStringLiteral("data")).toObject()
                                .value(QStringLiteral("loginCode")).toString();
    pReply->deleteLater();
    if (!m_cloud.scanQr(strCode, QJsonObject{{QStringLiteral("force"), true}}))
        return QString();
    const QJsonArray sessions = m_cloud.sessions();
    return sessions.isEmpty() ? QString() : sessions.last().toObject().value(QStringLiteral("token")).toString();
}

QJsonArray TestWebPage::otherSiteRequests(const QString &strPath)
{
    QJsonArray out;
    for (const QJsonValue &req : m_cloud.requests()) {
        if (req.toObject().value(QStringLiteral("site")).toString() == QLatin1String("other")
            && (strPath.isEmpty() || req.toObject().value(QStringLiteral("path")).toString() == strPath))
            out.append(req);
    }
    return out;
}

CWebPage *TestWebPage::openPage(const QString &strUrl, bool bBanner)
{
    auto *pPage = new CWebPage(strUrl, bBanner);
    pPage->resize(900, 600);
    pPage->show();
    m_pages.append(pPage);
    return pPage;
}

void TestWebPage::loadingViewUntilTheFirstLoad()
{
    CWebPage *pPage = openPage(appUrl(m_strToken));
    QStackedWidget *pStack = pPage->findChild<QStackedWidget *>(QStringLiteral("stckWgt"));
    QCOMPARE(pStack->currentWidget()->objectName(), QStringLiteral("loadingPage"));
    QSignalSpy titles(pPage, &CWebPage::sig_titleChanged);
    // The first page of the run starts the web engine and its helper
    // processes, which takes long on a machine busy with other tests.
    QTRY_VERIFY_WITH_TIMEOUT(!pPage->isLoading(), 60000);
    QCOMPARE(pStack->currentWidget(), static_cast<QWidget *>(pPage->view()));
    QTRY_VERIFY_WITH_TIMEOUT(!titles.isEmpty(), 10000);
    QCOMPARE(titles.last().first().toString(), QStringLiteral("企业公告"));
    QCOMPARE(elementText(pPage->view(), "token"), m_strToken);
}

void TestWebPage::failedFirstLoadStillEndsLoading()
{
    // Nothing listens there: the browser's error page, not an endless wait.
    CWebPage *pPage = openPage(QStringLiteral("https://127.0.0.1:1/web/app/2001?token=T1&from=pc"));
    QTRY_VERIFY_WITH_TIMEOUT(!pPage->isLoading(), 20000);
    QCOMPARE(pPage->findChild<QStackedWidget *>(QStringLiteral("stckWgt"))->currentWidget(),
             static_cast<QWidget *>(pPage->view()));
}

void TestWebPage::reloadPutsTheCurrentToken()
{
    CWebPage *pPage = openPage(appUrl(m_strToken));
    QTRY_VERIFY_WITH_TIMEOUT(!pPage->isLoading(), 20000);
    g_strToken = QStringLiteral("T2");
    QSignalSpy loads(pPage->view(), &QWebEngineView::loadFinished);
    pPage->slot_reloadBtnClicked();
    QTRY_VERIFY_WITH_TIMEOUT(!loads.isEmpty(), 20000);
    QCOMPARE(pPage->view()->url().toString(), appUrl(QStringLiteral("T2")));
    QCOMPARE(elementText(pPage->view(), "token"), QStringLiteral("T2"));
    g_strToken = m_strToken;
}

void TestWebPage::reloadButtonOnlyAsksForARefresh()
{
    CWebPage *pPage = openPage(appUrl(m_strToken));
    QTRY_VERIFY_WITH_TIMEOUT(!pPage->isLoading(), 20000);
    const int nBefore = g_nRefreshes;
    QSignalSpy loads(pPage->view(), &QWebEngineView::loadStarted);
    pPage->findChild<QPushButton *>(QStringLiteral("reloadBtn"))->click();
    QCOMPARE(g_nRefreshes, nBefore + 1);
    // The page reloads when the refresh has answered, not before.
    QTest::qWait(500);
    QCOMPARE(loads.count(), 0);
}

// A page that went on to a plain http address: a reload must not put the
// session token into it. The listener records each request line.
void TestWebPage::plainHttpPageReloadsWithoutTheToken()
{
    QTcpServer plain;
    QVERIFY(plain.listen(QHostAddress::LocalHost));
    QStringList requestLines;
    connect(&plain, &QTcpServer::newConnection, &plain, [&plain, &requestLines]() {
        while (QTcpSocket *pSocket = plain.nextPendingConnection()) {
            connect(pSocket, &QTcpSocket::readyRead, pSocket, [pSocket, &requestLines]() {
                if (!pSocket->canReadLine())
                    return;
                requestLines.append(QString::fromLatin1(pSocket->readLine()).trimmed());
                pSocket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 13\r\n"
                               "Connection: close\r\n\r\n<p>plain</p>\n");
                pSocket->disconnectFromHost();
            });
        }
    });
    const QString strUrl = QStringLiteral("http://127.0.0.1:%1/elsewhere").arg(plain.serverPort());
    CWebPage *pPage = openPage(strUrl);
    QTRY_VERIFY_WITH_TIMEOUT(!pPage->isLoading(), 20000);
    g_strToken = QStringLiteral("T2");
    QSignalSpy loads(pPage->view(), &QWebEngineView::loadFinished);
    pPage->slot_reloadBtnClicked();
    QTRY_VERIFY_WITH_TIMEOUT(!loads.isEmpty(), 20000);
    g_strToken = m_strToken;
    QVERIFY(requestLines.size() >= 2);
    for (const QString &strLine : requestLines)
        QVERIFY2(!strLine.contains(QLatin1String("token")), qPrintable(strLine));
    QCOMPARE(pPage->view()->url().toString(), strUrl);
}

// The page of a web application goes on to another origin: a link to
// another host, an address on another port of the cloud's host, a redirect
// of the service, a picture of another host. Under the default policy those
// requests name at most the service's origin; pages and links that ask for
// no Referer at all (the usual markup of outbound links, a policy of the
// page, a step down from https to http) still load. Neither those requests
// nor the reload after a token refresh may carry the token.
void TestWebPage::noRequestToAnotherOriginCarriesTheToken_data()
{
    // Without a policy and link attributes the cloud's own page is shown,
    // else one of the cloud's address with that <meta name="referrer"> and
    // link.
    QTest::addColumn<QString>("strPolicy");
    QTest::addColumn<QString>("strLinkAttrs");
    QTest::addColumn<bool>("bPlainSite");  // the other site is a plain http one
    QTest::addColumn<bool>("bRedirect");   // the service's next page sends on to it
    QTest::addColumn<QString>("strScript");
    QTest::addColumn<QString>("strPath");
    QTest::addColumn<bool>("bPageMoves");
    const QString strAway = QStringLiteral("document.getElementById('away').click()");
    const QString strPicture = QStringLiteral("new Image().src='{site}/pixel.png'");
    QTest::newRow("link to another host") << QString() << QString() << false << false << strAway
                                          << QStringLiteral("/landing") << true;
    QTest::newRow("another port of the same host")
        << QString() << QString() << false << false << QStringLiteral("location.href='https://127.0.0.1:{port}/landing'")
        << QStringLiteral("/landing") << true;
    QTest::newRow("redirect to another host") << QString() << QString() << false << true
                                              << QStringLiteral("document.getElementById('more').click()")
                                              << QStringLiteral("/landing") << true;
    QTest::newRow("picture of another host") << QString() << QString() << false << false << strPicture
                                             << QStringLiteral("/pixel.png") << false;
    QTest::newRow("link marked noreferrer") << QString() << QStringLiteral("rel=\"noreferrer\"") << false << false
                                            << strAway << QStringLiteral("/landing") << true;
    QTest::newRow("link from a same-origin page") << QStringLiteral("same-origin") << QString() << false << false
                                                  << strAway << QStringLiteral("/landing") << true;
    QTest::newRow("link from a no-referrer page") << QStringLiteral("no-referrer") << QString() << false << false
                                                  << strAway << QStringLiteral("/landing") << true;
    QTest::newRow("picture on a no-referrer page") << QStringLiteral("no-referrer") << QString() << false << false
                                                   << strPicture << QStringLiteral("/pixel.png") << false;
    QTest::newRow("link from https to an http site") << QString() << QString() << true << false << strAway
                                                     << QStringLiteral("/landing") << true;
}

void TestWebPage::noRequestToAnotherOriginCarriesTheToken()
{
    QFETCH(QString, strPolicy);
    QFETCH(QString, strLinkAttrs);
    QFETCH(bool, bPlainSite);
    QFETCH(bool, bRedirect);
    QFETCH(QString, strScript);
    QFETCH(QString, strPath);
    QFETCH(bool, bPageMoves);
    PlainSite plain;
    QVERIFY(plain.isListening());
    const QUrl other = bPlainSite ? QUrl(plain.url())
                                  : QUrl(m_cloud.control(QStringLiteral("info")).value(QStringLiteral("urls")).toObject()
                                             .value(QStringLiteral("otherSiteUrl")).toString());
    QVERIFY(other.isValid() && other.port() > 0);
    if (!strPolicy.isEmpty() || !strLinkAttrs.isEmpty() || bPlainSite) {
        const QString strMeta = strPolicy.isEmpty()
                                    ? QString()
                                    : QStringLiteral("<meta name=\"referrer\" content=\"%1\">").arg(strPolicy);
        const QString strHtml = QStringLiteral("<html><head>%1<title>t</title></head><body>"
                                               "<a id=\"away\" %2 href=\"%3/landing\">x</a></body></html>")
                                    .arg(strMeta, strLinkAttrs, other.toString());
        QVERIFY(m_cloud.failNext(QStringLiteral("/web/app/2001"), QStringLiteral("status"), 1,
                                 {{QStringLiteral("status"), 200}, {QStringLiteral("body"), strHtml},
                                  {QStringLiteral("headers"),
                                   QJsonObject{{QStringLiteral("Content-Type"), QStringLiteral("text/html")}}}}));
    }
    CWebPage *pPage = openPage(appUrl(m_strToken));
    QTRY_VERIFY_WITH_TIMEOUT(!pPage->isLoading(), 20000);
    m_cloud.control(QStringLiteral("requests/clear"));
    if (bRedirect) {
        QVERIFY(m_cloud.failNext(QStringLiteral("/web/app/2001/more"), QStringLiteral("status"), 1,
                                 {{QStringLiteral("status"), 302},
                                  {QStringLiteral("headers"),
                                   QJsonObject{{QStringLiteral("Location"), other.toString() + strPath}}}}));
    }
    const auto received = [&](const QString &strOnly = QString()) {
        return bPlainSite ? plain.requests(strOnly) : otherSiteRequests(strOnly);
    };
    strScript.replace(QLatin1String("{port}"), QString::number(other.port()));
    strScript.replace(QLatin1String("{site}"), other.toString());
    pPage->view()->page()->runJavaScript(strScript);
    QTRY_COMPARE_WITH_TIMEOUT(received(strPath).size(), 1, 20000);
    const bool bNoneAsked = !strPolicy.isEmpty() || !strLinkAttrs.isEmpty() || bPlainSite;
    // Sites that check where a request comes from (keys bound to a site, as
    // maps services use) still see the service's origin.
    if (!bNoneAsked)
        QCOMPARE(received(strPath).first().toObject().value(QStringLiteral("headers")).toObject()
                     .value(QStringLiteral("Referer")).toString(),
                 QUrl(m_cloud.baseUrl()).adjusted(QUrl::RemovePath).toString() + QLatin1Char('/'));
    if (bPageMoves) {
        QTRY_COMPARE_WITH_TIMEOUT(pPage->view()->url().path(), strPath, 20000);
        const QUrl away = pPage->view()->url();
        QCOMPARE(away.port(), other.port());
        // A token refresh reloads the page where it is.
        g_strToken = QStringLiteral("REFRESHED-TOKEN");
        pPage->slot_reloadBtnClicked();
        QTRY_COMPARE_WITH_TIMEOUT(received(strPath).size(), 2, 20000);
        g_strToken = m_strToken;
        QTRY_COMPARE_WITH_TIMEOUT(pPage->view()->url(), away, 20000);
    }
    for (const QJsonValue &value : received()) {
        const QJsonObject req = value.toObject();
        const QString strReferer = req.value(QStringLiteral("headers")).toObject().value(QStringLiteral("Referer")).toString();
        const QString strSeen = req.value(QStringLiteral("path")).toString() + QLatin1Char('?')
                                + req.value(QStringLiteral("query")).toString() + QStringLiteral(" Referer: ")
                                + strReferer;
        QVERIFY2(!strSeen.contains(m_strToken) && !strSeen.contains(QLatin1String("REFRESHED-TOKEN"))
                     && !strSeen.contains(QLatin1String("token=")),
                 qPrintable(strSeen));
        // Of the service's pages, at most their origin.
        const QUrl referer(strReferer);
        QVERIFY2(!WebUrl::sameOrigin(referer, QUrl(m_cloud.baseUrl())) || referer.path() == QLatin1String("/"),
                 qPrintable(strSeen));
        // Where the service's page asked for none, none (the other site's
        // own requests, as for its icon, name its page).
        if (bNoneAsked && req.value(QStringLiteral("path")).toString() == strPath)
            QVERIFY2(strReferer.isEmpty(), qPrintable(strSeen));
    }
}

void TestWebPage::bannerPageReloadsAsItIs()
{
    const QString strUrl = m_cloud.baseUrl() + QStringLiteral("/web/banner/1");
    CWebPage *pPage = openPage(strUrl, true);
    QTRY_VERIFY_WITH_TIMEOUT(!pPage->isLoading(), 20000);
    QSignalSpy loads(pPage->view(), &QWebEngineView::loadFinished);
    pPage->slot_reloadBtnClicked();
    QTRY_VERIFY_WITH_TIMEOUT(!loads.isEmpty(), 20000);
    QCOMPARE(pPage->view()->url().toString(), strUrl);
}

void TestWebPage::newTabStaysInTheViewAndBackWalksThePages()
{
    CWebPage *pPage = openPage(appUrl(m_strToken));
    QTRY_VERIFY_WITH_TIMEOUT(!pPage->isLoading(), 20000);
    CWebView *pView = pPage->view();
    QWebEnginePage *pFirst = pView->page();
    QCOMPARE(pView->pages().size(), 1);
    // The site opens a link in a new tab: no window, a new page of this view.
    clickElement(pView, "newtab");
    QTRY_COMPARE_WITH_TIMEOUT(pView->pages().size(), 2, 10000);
    QWebEnginePage *pSecond = pView->pages().last();
    QCOMPARE(pView->page(), pSecond);
    QTRY_VERIFY_WITH_TIMEOUT(pView->url().path().endsWith(QLatin1String("/more")), 10000);
    const QWidgetList tops = QApplication::topLevelWidgets();
    QCOMPARE(int(std::count_if(tops.begin(), tops.end(), [](QWidget *w) { return w->isVisible(); })),
             m_pages.size());
    // The new page has no history: back shows the page before it.
    pPage->findChild<QPushButton *>(QStringLiteral("preBtn"))->click();
    QCOMPARE(pView->page(), pFirst);
    pPage->findChild<QPushButton *>(QStringLiteral("nextBtn"))->click();
    QCOMPARE(pView->page(), pSecond);
    QCOMPARE(pView->pages().size(), 2);
}

void TestWebPage::backOnTheStartPageReloads()
{
    CWebPage *pPage = openPage(appUrl(QStringLiteral("EXPIRED")));
    QTRY_VERIFY_WITH_TIMEOUT(!pPage->isLoading(), 20000);
    CWebView *pView = pPage->view();
    // After a token reload the address differs from the opened one, and it
    // is still the start page: back reloads it instead of going to the page
    // with the old token.
    QSignalSpy loads(pView, &QWebEngineView::loadFinished);
    pPage->slot_reloadBtnClicked();
    QTRY_COMPARE_WITH_TIMEOUT(loads.count(), 1, 20000);
    pPage->slot_backPage();
    QTRY_COMPARE_WITH_TIMEOUT(loads.count(), 2, 20000);
    QCOMPARE(pView->url().toString(), appUrl(m_strToken));
    // Away from the start page, back goes back.
    clickElement(pView, "more");
    QTRY_COMPARE_WITH_TIMEOUT(loads.count(), 3, 20000);
    pPage->slot_backPage();
    QTRY_COMPARE_WITH_TIMEOUT(loads.count(), 4, 20000);
    QCOMPARE(pView->url().path(), QStringLiteral("/web/app/2001"));
}

void TestWebPage::downloadAfterTheNotice()
{
    // Two tabs share the profile: only the asking one answers.
    CWebPage *pOther = openPage(appUrl(m_strToken));
    CWebPage *pPage = openPage(appUrl(m_strToken));
    QTRY_VERIFY_WITH_TIMEOUT(!pPage->isLoading() && !pOther->isLoading(), 20000);
    int nBoxes = 0;
    QString strText;
    QString strTitle;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&]() {
        auto *pBox = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!pBox)
            return;
        ++nBoxes;
        strText = pBox->text();
        strTitle = pBox->windowTitle();
        pBox->button(QMessageBox::Ok)->click();
    });
    poll.start(100);
    clickElement(pPage->view(), "download");
    const QString strFile = m_downloads.filePath(QStringLiteral("2001.txt"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(strFile) && QFileInfo(strFile).size() > 0, 20000);
    QTest::qWait(500);
    QCOMPARE(nBoxes, 1);
    QCOMPARE(strTitle, QStringLiteral("下载路径"));
    QCOMPARE(strText, strFile);
}

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_UseOpenGLES, true);
    QApplication app(argc, argv);
    // The engine's flags as the program chooses them, sandbox or not, before
    // any page exists.
    Velorn::prepareEnvironment();
    TestWebPage test;
    const int nResult = QTest::qExec(&test, argc, argv);
    return nResult;
}

#include "tst_webpage.moc"
