// QR-code sign-in end to end against the development cloud: the code shown
// is the one the cloud handed out, a scan signs in, an expired code is
// replaced, and every socket outcome reaches the screen.
#include "LoginFixture.h"

#include <QDesktopServices>
#include <QMovie>
#include <QTabWidget>
#include <QtPlugin>

#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>

#include <vector>

// The program loads the QR encoder plugin from its folder; here it is linked in.
Q_IMPORT_PLUGIN(CVelornQrPlugin)

namespace {

QString decodeQr(const QPixmap &pixmap)
{
    const QImage gray = pixmap.toImage().convertToFormat(QImage::Format_Grayscale8);
    if (gray.isNull())
        return QString();
    std::vector<uint8_t> buf(size_t(gray.width()) * size_t(gray.height()));
    for (int y = 0; y < gray.height(); ++y)
        memcpy(buf.data() + size_t(y) * size_t(gray.width()), gray.constScanLine(y), size_t(gray.width()));
    const ZXing::Result res =
        ZXing::ReadBarcode(ZXing::ImageView(buf.data(), gray.width(), gray.height(), ZXing::ImageFormat::Lum));
    return res.isValid() ? QString::fromStdString(res.text()) : QString();
}

QString shownQrText(CLoginWnd &wnd)
{
    const QPixmap *pix = LoginFixture::child<QLabel>(wnd, "qrcodeLabel")->pixmap();
    return pix ? decodeQr(*pix) : QString();
}

QString expectedQrText(DevCloud &cloud, const QString &code)
{
    return cloud.baseUrl() + QStringLiteral("/download?uuid=") + code + QStringLiteral("&from=pc");
}

// The login code inside the shown QR text.
QString shownCode(CLoginWnd &wnd)
{
    const QString text = shownQrText(wnd);
    const int a = text.indexOf(QStringLiteral("?uuid="));
    const int b = text.indexOf(QStringLiteral("&from=pc"));
    return a < 0 || b < a ? QString() : text.mid(a + 6, b - a - 6);
}

int page(CLoginWnd &wnd)
{
    return LoginFixture::child<QTabWidget>(wnd, "loginTabWgt")->currentIndex();
}

QString qrLabelText(CLoginWnd &wnd)
{
    return LoginFixture::child<QLabel>(wnd, "qrcodeLabel")->text();
}

} // namespace

// Stands in for the desktop browser.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }
};

class TstLoginQr : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_fx.start()); }
    void init() { m_fx.beginCase(); }
    void cleanup() { m_fx.endCase(); }
    void cleanupTestCase()
    {
        const QStringList leaked = m_fx.leakedLogLines(QStringList());
        QVERIFY2(leaked.isEmpty(), qPrintable(leaked.join(QLatin1Char('\n'))));
    }

    // The shown code reads as the download page with the cloud's code; a scan
    // accepts the dialog with the session in the globals and asks for the
    // newest version of the program.
    void scanSignsIn_data()
    {
        QTest::addColumn<QJsonObject>("options");
        QTest::newRow("signed in, status 0") << QJsonObject();
        QTest::newRow("signed in, status 2") << QJsonObject{{"status", 2}};
        QTest::newRow("no trust token in the session") << QJsonObject{{"noTrustToken", true}};
    }
    void scanSignsIn()
    {
        QFETCH(QJsonObject, options);
        CLoginWnd wnd;
        wnd.setCurVelornVer(QStringLiteral("1.0.0"));
        QSignalSpy finished(&wnd, &QDialog::finished);
        wnd.show();

        QTRY_VERIFY_WITH_TIMEOUT(!shownCode(wnd).isEmpty(), 20000);
        const QString code = shownCode(wnd);
        QCOMPARE(m_fx.cloud().latestLoginCode(), code);
        QCOMPARE(shownQrText(wnd), expectedQrText(m_fx.cloud(), code));

        QVERIFY(m_fx.scanWhenListening(code, options));
        QVERIFY(finished.wait(20000) || !finished.isEmpty());
        QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));

        const TokenInfo &tok = CGlobalParam::g_TokenInfo;
        QVERIFY(!tok.strToken.isEmpty());
        bool bFound = false;
        for (const QJsonValue &v : m_fx.cloud().sessions()) {
            const QJsonObject s = v.toObject();
            if (s.value(QStringLiteral("token")).toString() == tok.strToken) {
                bFound = true;
                QCOMPARE(tok.strRefreshToken, s.value(QStringLiteral("refreshToken")).toString());
                QCOMPARE(tok.nCompanyId, s.value(QStringLiteral("companyId")).toInt());
            }
        }
        QVERIFY2(bFound, "the session token is none the cloud issued");
        QVERIFY(!CGlobalParam::g_UserInfo.strBusinessEntity.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!CGlobalParam::g_TokenInfo.strTrustAccessToken.isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_fx.cloud().requests(QStringLiteral("/api/operation/ver/upgrade/pc/get")).isEmpty(),
                                 20000);
    }

    // The window's first requests wait for its first frame on the screen:
    // built but not shown, it asks the cloud nothing; shown, it fetches the web
    // configuration and a code at once.
    void firstRequestsFollowTheFirstFrame()
    {
        CLoginWnd wnd;
        QTest::qWait(500);
        QVERIFY(m_fx.cloud().requests(QStringLiteral("/api/user/front/web/config")).isEmpty());
        QVERIFY(m_fx.cloud().requests(QStringLiteral("/api/user/qrcode/login/code/get")).isEmpty());
        wnd.show();
        QTRY_VERIFY_WITH_TIMEOUT(!shownCode(wnd).isEmpty(), 20000);
        QCOMPARE(m_fx.cloud().requests(QStringLiteral("/api/user/front/web/config")).size(), 1);
        QCOMPARE(m_fx.cloud().requests(QStringLiteral("/api/user/qrcode/login/code/get")).size(), 1);
    }

    // The cloud expires the code: a new one is fetched at once, shown, and the
    // socket listens on it (a scan of the new code signs in).
    void expiredCodeIsReplaced()
    {
        CLoginWnd wnd;
        QSignalSpy finished(&wnd, &QDialog::finished);
        wnd.show();
        QTRY_VERIFY_WITH_TIMEOUT(!shownCode(wnd).isEmpty(), 20000);
        const QString first = shownCode(wnd);
        QCOMPARE(m_fx.cloud().latestLoginCode(), first);
        // The expiry reaches a socket that listens on the code.
        QVERIFY(m_fx.deliverWhenListening(QStringLiteral("qr/expire"), QJsonObject{{"loginCode", first}}));

        QTRY_VERIFY_WITH_TIMEOUT(!shownCode(wnd).isEmpty() && shownCode(wnd) != first, 20000);
        const QString second = shownCode(wnd);
        QCOMPARE(m_fx.cloud().latestLoginCode(), second);
        QVERIFY(m_fx.scanWhenListening(second));
        QVERIFY(finished.wait(20000) || !finished.isEmpty());
        QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));
        // The web configuration was fetched once; only the code again.
        QCOMPARE(m_fx.cloud().requests(QStringLiteral("/api/user/front/web/config")).size(), 1);
    }

    // Scanned: the confirmation page. The cloud then closes the socket before
    // any sign-in, cut off or with a close frame: the code has expired, and
    // nothing fetches a new one.
    void scannedThenClosedByCloud_data()
    {
        QTest::addColumn<bool>("abrupt");
        QTest::newRow("connection cut") << true;
        QTest::newRow("close frame") << false;
    }
    void scannedThenClosedByCloud()
    {
        QFETCH(bool, abrupt);
        CLoginWnd wnd;
        wnd.show();
        QTRY_VERIFY_WITH_TIMEOUT(!shownCode(wnd).isEmpty(), 20000);
        QVERIFY(m_fx.scanWhenListening(shownCode(wnd), QJsonObject{{"stage", "scanned"}}));
        QTRY_COMPARE_WITH_TIMEOUT(page(wnd), 2, 20000);
        // The page, built when first shown, shows its way back and fills the
        // same place as the first page.
        QVERIFY(LoginFixture::child<QPushButton>(wnd, "backQrcBtn")->isVisible());
        QCOMPARE(LoginFixture::child<QWidget>(wnd, "tab")->geometry(),
                 LoginFixture::child<QWidget>(wnd, "loginTab1Wgt")->geometry());

        const int codesBefore = m_fx.cloud().requests(QStringLiteral("/api/user/qrcode/login/code/get")).size();
        m_fx.cloud().control(QStringLiteral("sockets/drop"), QJsonObject{{"kind", "qr"}, {"abrupt", abrupt}});
        QTRY_COMPARE_WITH_TIMEOUT(qrLabelText(wnd), QStringLiteral("二维码已过期"), 20000);
        QCOMPARE(page(wnd), 0);
        QTest::qWait(500);
        QCOMPARE(m_fx.cloud().requests(QStringLiteral("/api/user/qrcode/login/code/get")).size(), codesBefore);

        // The refresh button starts over.
        LoginFixture::child<QPushButton>(wnd, "updateCodeBtn")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!shownQrText(wnd).isEmpty(), 20000);
    }

    // A member without an enterprise is sent to create or join one; the
    // dialog stays open.
    void withoutEnterprise_data()
    {
        QTest::addColumn<QJsonObject>("options");
        QTest::newRow("session without company") << QJsonObject{{"noEnterprise", true}};
        QTest::newRow("empty tokenObj") << QJsonObject{{"emptyTokenObj", true}};
    }
    void withoutEnterprise()
    {
        QFETCH(QJsonObject, options);
        CLoginWnd wnd;
        QSignalSpy finished(&wnd, &QDialog::finished);
        wnd.show();
        QTRY_VERIFY_WITH_TIMEOUT(!shownCode(wnd).isEmpty(), 20000);
        QVERIFY(m_fx.scanWhenListening(shownCode(wnd), options));
        QTRY_COMPARE_WITH_TIMEOUT(page(wnd), 1, 20000);
        QTest::qWait(300);
        QVERIFY(finished.isEmpty());
        QVERIFY(wnd.isVisible());
        QVERIFY(LoginFixture::child<QPushButton>(wnd, "creatCorpBtn")->isVisible());
        QVERIFY(LoginFixture::child<QPushButton>(wnd, "backBtn")->isVisible());
        QCOMPARE(LoginFixture::child<QWidget>(wnd, "tab_2")->geometry(),
                 LoginFixture::child<QWidget>(wnd, "loginTab1Wgt")->geometry());

        // "马上去创建" opens the web sign-in page in the desktop browser.
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        LoginFixture::child<QPushButton>(wnd, "creatCorpBtn")->click();
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl(m_fx.cloud().baseUrl() + QStringLiteral("/login"))});
        QVERIFY(wnd.isVisible());

        // "返回" goes back to a fresh code.
        const QString used = shownCode(wnd);
        LoginFixture::child<QPushButton>(wnd, "backBtn")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!shownCode(wnd).isEmpty() && shownCode(wnd) != used, 20000);
        QCOMPARE(page(wnd), 0);
    }

    // Frames that are no JSON or carry an error code close the socket and
    // show the frame's message, or the service-error text.
    void badFrames_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no JSON") << QStringLiteral("garbage{") << QStringLiteral("服务异常");
        QTest::newRow("error code with message")
            << QStringLiteral("{\"msgType\":10002,\"body\":\"{\\\"code\\\":\\\"500\\\",\\\"msg\\\":\\\"二维码无效\\\"}\"}")
            << QStringLiteral("二维码无效");
        QTest::newRow("error code without message")
            << QStringLiteral("{\"msgType\":10002,\"body\":\"{\\\"code\\\":\\\"500\\\"}\"}") << QStringLiteral("服务异常");
    }
    void badFrames()
    {
        QFETCH(QString, frame);
        QFETCH(QString, shown);
        CLoginWnd wnd;
        wnd.show();
        QTRY_VERIFY_WITH_TIMEOUT(!shownCode(wnd).isEmpty(), 20000);
        const QString code = shownCode(wnd);
        QVERIFY(m_fx.deliverWhenListening(QStringLiteral("qr/send"), QJsonObject{{"loginCode", code}, {"text", frame}}));
        QTRY_COMPARE_WITH_TIMEOUT(qrLabelText(wnd), shown, 20000);
        QCOMPARE(page(wnd), 0);
    }

    // The web configuration or the code cannot be had: the QR label says so
    // and the refresh button tries again, configuration first.
    void codeUnavailable_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("mode");
        QTest::newRow("web configuration fails") << QStringLiteral("/api/user/front/web/config") << QStringLiteral("5xx");
        QTest::newRow("web configuration garbage") << QStringLiteral("/api/user/front/web/config") << QStringLiteral("garbage");
        QTest::newRow("login code fails") << QStringLiteral("/api/user/qrcode/login/code/get") << QStringLiteral("5xx");
    }
    void codeUnavailable()
    {
        QFETCH(QString, path);
        QFETCH(QString, mode);
        QVERIFY(m_fx.cloud().failNext(path, mode));
        CLoginWnd wnd;
        wnd.show();
        QTRY_COMPARE_WITH_TIMEOUT(qrLabelText(wnd), QStringLiteral("二维码获取失败"), 20000);
        QCOMPARE(m_fx.cloud().requests(QStringLiteral("/api/user/qrcode/login/code/get")).isEmpty(),
                 path.contains(QLatin1String("config")));

        LoginFixture::child<QPushButton>(wnd, "updateCodeBtn")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!shownQrText(wnd).isEmpty(), 20000);
        QCOMPARE(shownQrText(wnd), expectedQrText(m_fx.cloud(), m_fx.cloud().latestLoginCode()));
    }

    // The member's record cannot be had after the scan: the QR label says
    // why and the dialog stays open.
    void userRecordRefused_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<QString>("shown");
        QTest::newRow("timed out") << QStringLiteral("timeout") << QJsonObject{{"seconds", 5}}
                                   << QStringLiteral("获取用户信息超时");
        QTest::newRow("refused with a message")
            << QStringLiteral("body") << QJsonObject{{"body", "{\"code\":\"500\",\"msg\":\"用户状态异常\"}"}}
            << QStringLiteral("用户状态异常");
    }
    void userRecordRefused()
    {
        QFETCH(QString, mode);
        QFETCH(QJsonObject, extra);
        QFETCH(QString, shown);
        m_fx.client()->setInterfaceTimeOut(1500);
        QVERIFY(m_fx.cloud().failNext(QStringLiteral("/api/user/member/login/info"), mode, 1, extra));
        CLoginWnd wnd;
        QSignalSpy finished(&wnd, &QDialog::finished);
        wnd.show();
        QTRY_VERIFY_WITH_TIMEOUT(!shownCode(wnd).isEmpty(), 20000);
        QVERIFY(m_fx.scanWhenListening(shownCode(wnd)));
        QTRY_COMPARE_WITH_TIMEOUT(qrLabelText(wnd), shown, 20000);
        QCOMPARE(page(wnd), 0);
        QVERIFY(finished.isEmpty());
    }

    // The socket sends its heartbeat while it is open.
    void heartbeat()
    {
        CLoginWnd wnd;
        wnd.setHeartBeatInterval(200);
        wnd.show();
        QTRY_VERIFY_WITH_TIMEOUT(!shownQrText(wnd).isEmpty(), 20000);
        LoginFixture::child<QPushButton>(wnd, "updateCodeBtn")->click();
        auto beats = [this]() {
            int n = 0;
            for (const QJsonValue &v : m_fx.cloud().requests()) {
                const QJsonObject o = v.toObject();
                if (o.value(QStringLiteral("method")).toString() == QLatin1String("WS")
                    && o.value(QStringLiteral("text")).toString() == QLatin1String("SocketHeartBeat"))
                    ++n;
            }
            return n;
        };
        QTRY_VERIFY_WITH_TIMEOUT(beats() >= 3, 20000);
    }

private:
    LoginFixture m_fx;
};

QTEST_MAIN(TstLoginQr)
#include "tst_login_qr.moc"
