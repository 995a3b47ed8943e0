// The banner windows with their pictures from the development cloud:
// redirects followed step by step up to ten, to http and https only; the
// pop-up's clicks announce once; the small banner fetches what the pop-up
// could not.
#include "CBannerWnd.h"
#include "CBigBannerWnd.h"
#include "CGlobalParam.h"
#include "DevCloud.h"
#include "PlainListener.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

// Lets a QVariant hold a QPixmap, because the close spy in clicksAnnounceOnce reads its first
// argument back with value<QPixmap>().
Q_DECLARE_METATYPE(QPixmap)

class TestBanners : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pictureBehindRedirects_data();
    void pictureBehindRedirects();
    void neverFromHttpsToPlainHttp();
    void clicksAnnounceOnce();
    void smallBannerFetchesWhatThePopUpCouldNot();
    void smallBannerOpensItsPage();

private:
    // Builds banner id 1 with its picture at strPicturePath on the development cloud and its page
    // always at /web/banner/1; clicksAnnounceOnce checks the signal arguments against these two
    // URLs.
    BannerInfo banner(const QString &strPicturePath) const;
    DevCloud m_cloud;
};

BannerInfo TestBanners::banner(const QString &strPicturePath) const
{
    BannerInfo info;
    info.id = 1;
    info.logoUrl = m_cloud.baseUrl() + strPicturePath;
    info.redirectUrl = m_cloud.baseUrl() + QStringLiteral("/web/banner/1");
    return info;
}

void TestBanners::initTestCase()
{
    // Registered before any window exists, so a spy can record signals that carry a QPixmap; if
    // the cloud does not start, the case stops with the cloud's own error text.
    qRegisterMetaType<QPixmap>();
    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
}

void TestBanners::pictureBehindRedirects_data()
{
    // Each row gives a picture path and whether a picture must appear.
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("shown");
    QTest::newRow("direct") << "/media/banner1.png" << true;
    QTest::newRow("one redirect") << "/media/r/banner1.png" << true;
    // hops/n answers with n + 1 redirects.
    QTest::newRow("ten redirects") << "/media/hops/9/banner1.png" << true;
    // This path gets 10 + 1 = 11 redirects, one past the limit of ten, so no picture appears;
    // hops/9 gets exactly ten and passes.
    QTest::newRow("eleven redirects") << "/media/hops/10/banner1.png" << false;
    QTest::newRow("redirect to ftp") << "/media/scheme/ftp/banner1.png" << false;
    QTest::newRow("redirect to a file") << "/media/scheme/file/banner1.png" << false;
    QTest::newRow("no such picture") << "/media/none.png" << false;
}

void TestBanners::pictureBehindRedirects()
{
    QFETCH(QString, path);
    QFETCH(bool, shown);
    // Clears the request log so that the counts below see only this row.
    m_cloud.control(QStringLiteral("requests/clear"));
    // The second banner is there only to prove it is never fetched while the first is shown.
    CBigBannerWnd wnd({banner(path), banner(QStringLiteral("/media/banner2.png"))});
    wnd.resize(1366, 768);
    wnd.show();
    if (shown) {
        QTRY_VERIFY_WITH_TIMEOUT(!wnd.picture().isNull(), 15000);
        // The picture keeps its own 800x480 size and is not scaled to the 1366x768 window.
        QCOMPARE(wnd.picture().size(), QSize(800, 480));
        QVERIFY(!wnd.bannerBtn()->icon().isNull());
    } else {
        // Every request the window made has been answered: nothing follows.
        QTest::qWait(1500);
        QVERIFY(wnd.picture().isNull());
    }
    // Only the first banner is fetched, and at most ten redirects of it.
    const QJsonArray requests = m_cloud.requests();
    int nFetches = 0;
    for (const QJsonValue &req : requests) {
        const QString strPath = req.toObject().value(QStringLiteral("path")).toString();
        QVERIFY2(!strPath.contains(QLatin1String("banner2")), qPrintable(strPath));
        if (strPath.startsWith(QLatin1String("/media/")))
            ++nFetches;
    }
    // The first request plus at most ten redirects gives the bound of 11 fetches under /media/.
    QVERIFY(nFetches <= 11);
}

// A picture asked for over https never continues over plain http, whichever
// hop sends it there: a plain listener hears nothing.
void TestBanners::neverFromHttpsToPlainHttp()
{
    // Counts every connection made to a plain http port, so any hop that reaches it shows up as a
    // nonzero count.
    PlainListener plain;
    QVERIFY(plain.isListening());
    const QString strFirst = QStringLiteral("/media/first-hop.png");
    const QString strSecond = QStringLiteral("/media/second-hop.png");
    const QString strPlain = plain.url(QStringLiteral("/media/banner1.png"));
    // The first hop redirects to a second path on the same cloud, and that second hop redirects to
    // the plain listener.
    QVERIFY(m_cloud.failNext(strFirst, QStringLiteral("status"), 1,
                             QJsonObject{{"status", 302},
                                         {"body", ""},
                                         {"headers", QJsonObject{{"Location", m_cloud.baseUrl() + strSecond}}}}));
    QVERIFY(m_cloud.failNext(strSecond, QStringLiteral("status"), 1,
                             QJsonObject{{"status", 302}, {"body", ""}, {"headers", QJsonObject{{"Location", strPlain}}}}));
    m_cloud.control(QStringLiteral("requests/clear"));
    CBigBannerWnd wnd({banner(strFirst)});
    wnd.resize(1366, 768);
    wnd.show();
    // Seeing the second hop requested proves the first redirect was followed; the extra second
    // gives any further hop time to arrive.
    QTRY_COMPARE_WITH_TIMEOUT(m_cloud.requests(strSecond).size(), 1, 15000);
    QTest::qWait(1000);
    QCOMPARE(plain.connections(), 0);
    QVERIFY(wnd.picture().isNull());
}

void TestBanners::clicksAnnounceOnce()
{
    QWidget host;
    host.resize(1366, 768);
    host.show();
    // Runs twice, leaving once by the banner button and once by the close button; each way must
    // announce the close exactly once.
    for (bool bPicture : {true, false}) {
        auto *pWnd = new CBigBannerWnd({banner(QStringLiteral("/media/banner1.png"))}, &host);
        // Tracks the window, which deletes itself after closing, so later lines touch it only
        // while it still exists.
        QPointer<CBigBannerWnd> guard(pWnd);
        pWnd->resize(host.size());
        pWnd->show();
        QSignalSpy closes(pWnd, &CBigBannerWnd::sig_bigBannerClose);
        QSignalSpy opens(pWnd, &CBigBannerWnd::sig_OpenBannerWeb);
        // The picture must be loaded first, so the close signal carries it at 800x480.
        QTRY_VERIFY_WITH_TIMEOUT(!pWnd->picture().isNull(), 15000);
        if (bPicture) {
            pWnd->bannerBtn()->click();
            QCOMPARE(opens.count(), 1);
            QCOMPARE(opens.first().first().toString(), m_cloud.baseUrl() + QStringLiteral("/web/banner/1"));
        } else {
            pWnd->closeBtn()->click();
            QCOMPARE(opens.count(), 0);
        }
        // A second click while it goes changes nothing.
        if (guard)
            guard->slot_closeBtnClicked();
        QCOMPARE(closes.count(), 1);
        const QList<QVariant> args = closes.first();
        // The close arguments come in this order: the picture, the page URL, then the picture URL.
        QCOMPARE(args.at(0).value<QPixmap>().size(), QSize(800, 480));
        QCOMPARE(args.at(1).toString(), m_cloud.baseUrl() + QStringLiteral("/web/banner/1"));
        QCOMPARE(args.at(2).toString(), m_cloud.baseUrl() + QStringLiteral("/media/banner1.png"));
        // It deletes itself.
        QTRY_VERIFY(guard.isNull());
    }
}

void TestBanners::smallBannerFetchesWhatThePopUpCouldNot()
{
    CBannerWnd wnd;
    wnd.show();
    // A null pixmap with a picture URL behind one redirect makes the small banner fetch the
    // picture itself.
    wnd.SetBannerInfo(QPixmap(), m_cloud.baseUrl() + QStringLiteral("/web/banner/1"),
                      m_cloud.baseUrl() + QStringLiteral("/media/r/banner1.png"));
    QTRY_VERIFY_WITH_TIMEOUT(wnd.hasPicture(), 15000);
    // Rounded at the card's size: its corner pixel is clear.
    const QImage shown = wnd.bannerBtn()->icon().pixmap(QSize(240, 144)).toImage();
    QCOMPARE(shown.size(), QSize(240, 144));
    QCOMPARE(qAlpha(shown.pixel(0, 0)), 0);
    // The centre stays fully opaque, so only the corners are cut.
    QVERIFY(qAlpha(shown.pixel(120, 72)) == 255);
}

void TestBanners::smallBannerOpensItsPage()
{
    CBannerWnd wnd;
    QPixmap picture(800, 480);
    picture.fill(Qt::darkCyan);
    // The picture is passed in directly with an empty picture URL, so nothing is fetched and
    // hasPicture holds at once.
    wnd.SetBannerInfo(picture, QStringLiteral("https://example.invalid/page"), QString());
    QVERIFY(wnd.hasPicture());
    QSignalSpy opens(&wnd, &CBannerWnd::sig_bannerBtnClicked);
    QSignalSpy closes(&wnd, &CBannerWnd::sig_closeBtnClicked);
    wnd.bannerBtn()->click();
    wnd.bannerBtn()->click();
    // Unlike the pop-up, the small banner announces every click, so two clicks give two signals.
    QCOMPARE(opens.count(), 2);
    QCOMPARE(opens.first().first().toString(), QStringLiteral("https://example.invalid/page"));
    wnd.closeBtn()->click();
    QCOMPARE(closes.count(), 1);
}

// Builds the application and runs the private slots in their declared order; the moc include is
// needed because the Q_OBJECT class lives in this file.
QTEST_MAIN(TestBanners)
#include "tst_banners.moc"
