// The alarm pop-up on its own, with the development cloud's pictures and the
// streaming SDK: a decrypted picture that comes too late (newer alarm shown,
// pop-up closed or gone) is never shown and its buffer is still released; a
// newer encrypted alarm gets its own picture; a validate code too short to be
// enciphered hides the pop-up; bad pictures and other bad validate codes leave
// the texts and a placeholder.
#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "CPushedMsgWnd.h"
#include "CTavoApi.h"
#include "DevCloud.h"
#include "Scribo.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QtTest>

#include <openssl/evp.h>

#include <memory>

namespace {
// Secret key for the session; encipher uses it as the AES-128 key, and initTestCase gives the same
// string to the client as the session's secret key, so the pop-up can decipher codes made here.
const char *const kSecretKey = "0123456789abcdefXYZ";
const char *const kDevice = "D10002";
// Eight characters: with PKCS#7 it fills one 16-byte AES block, which base64 turns into 24
// characters.
const char *const kValidateCode = "QWERTYUP";

// The validate code as the cloud pushes it: AES-128-ECB with the session's
// secret key (first 16 bytes), PKCS#7, base64.
QString encipher(const QByteArray &plain)
{
    // Room for at most 64 bytes of ciphertext, so the plaintext must stay under 64 bytes; PKCS#7
    // always adds 1 to 16 bytes.
    unsigned char out[64];
    int n1 = 0, n2 = 0;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, reinterpret_cast<const unsigned char *>(kSecretKey), nullptr);
    EVP_EncryptUpdate(ctx, out, &n1, reinterpret_cast<const unsigned char *>(plain.constData()), plain.size());
    // Final writes the padding block after the n1 bytes already written; the ciphertext length is
    // n1 + n2.
    EVP_EncryptFinal_ex(ctx, out + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(out), n1 + n2).toBase64());
}

// The colour the test expects to find in an alarm's picture: three bytes of the MD5 of
// "alarm-<id>", each mapped into 64..223. For example a byte of 255 gives 64 + 255 % 160 = 159.
QColor baseColour(int nAlarmId)
{
    const QByteArray md5 = QCryptographicHash::hash(QByteArrayLiteral("alarm-") + QByteArray::number(nAlarmId),
                                                    QCryptographicHash::Md5);
    return QColor(64 + quint8(md5[0]) % 160, 64 + quint8(md5[1]) % 160, 64 + quint8(md5[2]) % 160);
}

// True only when the label holds a picture whose pixel at (6, 6) is within 8 of that alarm's
// colour in each channel. A null pixmap counts as showing nothing, even if a placeholder style is
// set.
bool shows(QLabel *pLabel, int nAlarmId)
{
    const QPixmap pix = pLabel->pixmap(Qt::ReturnByValue);
    if (pix.isNull())
        return false;
    // The label is grabbed as rendered, so scaling and style are taken into account rather than
    // the source pixmap alone.
    const QColor c = pLabel->grab().toImage().pixelColor(6, 6);
    const QColor want = baseColour(nAlarmId);
    return qAbs(c.red() - want.red()) <= 8 && qAbs(c.green() - want.green()) <= 8 && qAbs(c.blue() - want.blue()) <= 8;
}

// Counts every occurrence of the needle in the whole file, not lines. A file that cannot be opened
// counts as 0, so a log not yet written reads as no events.
int countLines(const QString &strFile, const QByteArray &needle)
{
    QFile file(strFile);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().count(needle);
}
}

class TestPushPopup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void newerAlarmHidesTheOlderPicture();
    void closedPopupShowsNoLatePicture();
    void newerEncryptedAlarmGetsItsOwnPicture();
    void destroyedWhileDecrypting();
    void shortValidateCodeHidesThePopUp();
    void badPicturesLeaveTextsAndPlaceholder_data();
    void badPicturesLeaveTextsAndPlaceholder();
    void longPictureAddressLoggedInPart_data();
    void longPictureAddressLoggedInPart();

private:
    // A new alarm of the cloud (its picture encrypted or not), as pushed.
    AlarmInfo alarm(bool bEncrypted);
    // Makes the cloud hold the next fetch of this alarm's picture for dSeconds, once, so the
    // worker is still busy while the test acts.
    void slowPicture(const AlarmInfo &a, double dSeconds);
    int decrypted() const;
    int released() const;
    QString traceFile() const { return QCoreApplication::applicationDirPath() + QStringLiteral("/tavolink.trace"); }

    DevCloud m_cloud;
};

void TestPushPopup::initTestCase()
{
    // A trace left by an earlier run is removed; each case also compares counts before and after,
    // so only growth matters.
    QFile::remove(traceFile());
    // Set before Init is called at the end of this method, so the variable is in place whenever
    // the SDK reads it.
    qputenv("TAVOLINK_TRACE", traceFile().toUtf8());
    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
    const QString strIni = QCoreApplication::applicationDirPath() + QStringLiteral("/Config.ini");
    QFile::remove(strIni);
    QVERIFY(QFile::copy(m_cloud.configIniPath(), strIni));
    // Called only after Config.ini has been copied, so the process-wide client is made with the
    // development cloud's file already in place.
    CHttpClient::GetInstance();
    CGlobalParam::g_TokenInfo.strSecretKey = QString::fromLatin1(kSecretKey);
    CGlobalParam::g_TokenInfo.strAccessToken = QStringLiteral("access-token");
    QCOMPARE(CTavoApi::GetInstance()->Init("app-key"), 0);
}

void TestPushPopup::init()
{
    // Drops failures injected by an earlier case; a reply with an "error" member fails the case.
    QVERIFY(m_cloud.control(QStringLiteral("fail/clear")).value("error").isUndefined());
}

AlarmInfo TestPushPopup::alarm(bool bEncrypted)
{
    // force and the device serial make the cloud create a real alarm whose id the picture address
    // and the expected colour both use.
    const QJsonObject made = m_cloud.push(
        {{"msgType", 10005}, {"force", true}, {"encrypted", bEncrypted}, {"deviceSerial", kDevice}});
    AlarmInfo a;
    a.id = made.value("alarm").toObject().value("id").toInt();
    a.companyId = 101;
    a.alarmType = QStringLiteral("移动侦测告警");
    // The seconds come from the id, e.g. id 125 gives "2026-01-02 03:04:05".
    a.alarmTime = QStringLiteral("2026-01-02 03:04:%1").arg(a.id % 60, 2, 10, QLatin1Char('0'));
    a.deviceSerial = QString::fromLatin1(kDevice);
    a.deviceName = QStringLiteral("camera %1").arg(a.id);
    a.bEncrypt = bEncrypted;
    a.picUrl = m_cloud.baseUrl()
        + QStringLiteral("/media/alarm/%1.png?dev=%2&isEncrypted=%3").arg(a.id).arg(kDevice).arg(bEncrypted ? 1 : 0);
    // Each alarm carries the fixed code enciphered as the cloud would push it; cases that need a
    // bad code overwrite it.
    a.strValidateCode = encipher(kValidateCode);
    return a;
}

void TestPushPopup::slowPicture(const AlarmInfo &a, double dSeconds)
{
    QVERIFY(m_cloud.failNext(QStringLiteral("/media/alarm/%1.png").arg(a.id), QStringLiteral("delay"), 1,
                             {{"seconds", dSeconds}}));
}

// Pictures the SDK handed out, and buffers given back to it.
int TestPushPopup::decrypted() const
{
    // Buffered log lines are written out first; otherwise recent decryptions would not be counted
    // yet.
    scribo::flush();
    return countLines(QString::fromStdString(scribo::logDirectory()) + QStringLiteral("/Velorn.log"),
                      "<CPushedPicWorker::decryptPicture>,UpdatePicSignal");
}

int TestPushPopup::released() const
{
    // Each call the SDK traces to give a buffer back appears once with this prefix and a tab.
    return countLines(traceFile(), "Tavo_Data_Free\t");
}

void TestPushPopup::newerAlarmHidesTheOlderPicture()
{
    CPushedMsgWnd pop;
    pop.show();
    const AlarmInfo older = alarm(true);
    const AlarmInfo newer = alarm(false);
    // Only the older, encrypted alarm is delayed; the newer plain picture arrives first.
    slowPicture(older, 1.0);
    const int nDecrypted = decrypted();
    const int nReleased = released();

    pop.SetMsgInfo(older);
    QVERIFY(pop.workerBusy());
    pop.SetMsgInfo(newer);
    QTRY_VERIFY_WITH_TIMEOUT(shows(pop.picLabel(), newer.id), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!pop.workerBusy(), 10000);
    // Gives a late picture of the older alarm time to arrive before the label is checked again.
    QTest::qWait(200);
    QVERIFY(shows(pop.picLabel(), newer.id));
    QCOMPARE(pop.msgInfo().id, newer.id);
    // The older picture was still decrypted once (the newer one is plain and needs no decryption)
    // and its buffer released once, though it was never shown.
    QCOMPARE(decrypted(), nDecrypted + 1);
    QCOMPARE(released(), nReleased + 1);
}

void TestPushPopup::closedPopupShowsNoLatePicture()
{
    CPushedMsgWnd pop;
    pop.show();
    const AlarmInfo a = alarm(true);
    slowPicture(a, 1.0);
    const int nReleased = released();
    pop.SetMsgInfo(a);
    QVERIFY(pop.workerBusy());
    // Closing while the delayed fetch runs: the worker must finish, but its picture must never
    // reach the label.
    QTest::mouseClick(pop.findChild<QPushButton *>(QStringLiteral("closeBtn")), Qt::LeftButton);
    QVERIFY(!pop.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!pop.workerBusy(), 10000);
    QVERIFY(pop.picLabel()->pixmap(Qt::ReturnByValue).isNull());
    QCOMPARE(released(), nReleased + 1);
}

void TestPushPopup::newerEncryptedAlarmGetsItsOwnPicture()
{
    CPushedMsgWnd pop;
    pop.show();
    const AlarmInfo older = alarm(true);
    const AlarmInfo newer = alarm(true);
    slowPicture(older, 1.0);
    const int nReleased = released();
    pop.SetMsgInfo(older);
    pop.SetMsgInfo(newer);
    QTRY_VERIFY_WITH_TIMEOUT(shows(pop.picLabel(), newer.id), 15000);
    // Both encrypted pictures were handed out by the SDK, so two buffers must come back: one
    // shown, one dropped.
    QTRY_COMPARE_WITH_TIMEOUT(released(), nReleased + 2, 5000);
}

void TestPushPopup::destroyedWhileDecrypting()
{
    std::unique_ptr<CPushedMsgWnd> pPop(new CPushedMsgWnd);
    pPop->show();
    const AlarmInfo a = alarm(true);
    // Three seconds is longer than the 2000 ms the destruction may take, so finishing in time
    // shows the worker was stopped rather than waited out.
    slowPicture(a, 3.0);
    const int nDecrypted = decrypted();
    const int nReleased = released();
    pPop->SetMsgInfo(a);
    QVERIFY(pPop->workerBusy());
    QTest::qWait(200);
    QElapsedTimer timer;
    timer.start();
    pPop.reset();
    // The worker is stopped, not waited out for the whole transfer.
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    // Nothing the SDK handed out stayed unreleased.
    QTest::qWait(200);
    // Equal growth means each picture the SDK decrypted was released, whether the transfer was cut
    // before decryption (0 and 0) or not.
    QCOMPARE(released() - nReleased, decrypted() - nDecrypted);
}

void TestPushPopup::shortValidateCodeHidesThePopUp()
{
    CPushedMsgWnd pop;
    pop.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pop));
    AlarmInfo a = alarm(true);
    // Six characters, one fewer than the 7-character row of badPicturesLeaveTextsAndPlaceholder,
    // which keeps the pop-up shown.
    a.strValidateCode = QStringLiteral("abcdef");
    // Requests for this picture are counted before, so a fetch caused by SetMsgInfo would show up
    // as growth.
    const int nRequests = m_cloud.requests(QStringLiteral("/media/alarm/%1.png").arg(a.id)).size();
    pop.SetMsgInfo(a);
    QTRY_VERIFY_WITH_TIMEOUT(!pop.isVisible(), 5000);
    QVERIFY(!pop.showingAlarm());
    QVERIFY(!pop.workerBusy());
    // Nothing was fetched for a picture nobody may see.
    QCOMPARE(m_cloud.requests(QStringLiteral("/media/alarm/%1.png").arg(a.id)).size(), nRequests);
}

void TestPushPopup::badPicturesLeaveTextsAndPlaceholder_data()
{
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<QString>("validateCode");
    QTest::addColumn<QString>("picUrl");
    // Part of the label's style sheet expected when no picture is shown: one for encrypted alarms,
    // another for plain ones.
    QTest::addColumn<QString>("placeholder");

    const QString strCode = encipher(kValidateCode);
    QTest::newRow("encrypted, no validate code") << true << QString() << QString() << "image_encrypted";
    // One character more than a code that hides the pop-up.
    QTest::newRow("encrypted, 7-character code") << true << "abcdefg" << QString() << "image_encrypted";
    // A well-formed base64 code that was not made with kSecretKey.
    QTest::newRow("encrypted, code of another key") << true << "QUJDREVGR0hJSktMTU5PUA==" << QString()
                                                    << "image_encrypted";
    QTest::newRow("encrypted, code not base64") << true << "!!!!not-base64!!!!" << QString() << "image_encrypted";
    QTest::newRow("encrypted over http") << true << strCode << "http" << "image_encrypted";
    QTest::newRow("plain over http") << false << strCode << "http" << "image_default_cover";
    // The address is replaced outright, so no fetch reaches the cloud.
    QTest::newRow("plain, local file") << false << strCode << "file:///etc/passwd" << "image_default_cover";
    QTest::newRow("plain, no URL") << false << strCode << "none" << "image_default_cover";
    QTest::newRow("plain, not a picture") << false << strCode << "garbage" << "image_default_cover";
}

void TestPushPopup::badPicturesLeaveTextsAndPlaceholder()
{
    QFETCH(bool, encrypted);
    QFETCH(QString, validateCode);
    QFETCH(QString, picUrl);
    QFETCH(QString, placeholder);

    CPushedMsgWnd pop;
    pop.show();
    AlarmInfo a = alarm(encrypted);
    a.strValidateCode = validateCode;
    // "http" lowers the scheme, "none" clears the address, "garbage" makes the cloud answer this
    // picture once with a body that is not an image, any other non-empty value replaces the
    // address, and an empty value keeps it.
    if (picUrl == QLatin1String("http"))
        a.picUrl.replace(QStringLiteral("https://"), QStringLiteral("http://"));
    else if (picUrl == QLatin1String("none"))
        a.picUrl.clear();
    else if (picUrl == QLatin1String("garbage"))
        QVERIFY(m_cloud.failNext(QStringLiteral("/media/alarm/%1.png").arg(a.id), QStringLiteral("garbage")));
    else if (!picUrl.isEmpty())
        a.picUrl = picUrl;
    const int nRequests = m_cloud.requests(QStringLiteral("/media/alarm/%1.png").arg(a.id)).size();

    pop.SetMsgInfo(a);
    QTRY_VERIFY_WITH_TIMEOUT(!pop.workerBusy(), 10000);
    // The garbage row waits longer before the checks below; the others need only a short settle.
    QTest::qWait(picUrl == QLatin1String("garbage") ? 1500 : 300);

    // The alarm stays on screen with its texts and no picture of its own.
    QVERIFY(pop.isVisible());
    QVERIFY(pop.showingAlarm());
    QCOMPARE(pop.findChild<QLabel *>(QStringLiteral("devNameLab"))->text(), a.deviceName);
    QVERIFY(pop.picLabel()->pixmap(Qt::ReturnByValue).isNull());
    // The style sheet is printed on failure so the placeholder actually set can be seen.
    QVERIFY2(pop.picLabel()->styleSheet().contains(placeholder), qPrintable(pop.picLabel()->styleSheet()));
    // Nothing but https is ever fetched.
    if (!a.picUrl.startsWith(QLatin1String("https://")))
        QCOMPARE(m_cloud.requests(QStringLiteral("/media/alarm/%1.png").arg(a.id)).size(), nRequests);
}

// An alarm whose picture address is 200 KB long and fails to load: the log
// lines about it hold a part of the address and its size, never all of it.
void TestPushPopup::longPictureAddressLoggedInPart_data()
{
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<QByteArray>("failureLine");
    // True when the failure line quotes the address; then it must hold its start and its size.
    QTest::addColumn<bool>("holdsAddress");  // the failure's text names the address
    // The plain row fails while fetching, and the HTTP error line names the address.
    QTest::newRow("plain") << false << QByteArray("Http Service Error API=GetPicContent:") << true;
    // The encrypted row fails when decoding the picture, whose error text does not hold the
    // address.
    QTest::newRow("encrypted") << true << QByteArray("decoded image error=") << false;
}

void TestPushPopup::longPictureAddressLoggedInPart()
{
    QFETCH(bool, encrypted);
    QFETCH(QByteArray, failureLine);
    QFETCH(bool, holdsAddress);
    scribo::flush();
    QFile log(QString::fromStdString(scribo::logDirectory()) + QStringLiteral("/Velorn.log"));
    // The log's size before this case: only lines written from here on are read.
    const qint64 nFrom = QFileInfo(log).size();

    CPushedMsgWnd pop;
    pop.show();
    AlarmInfo a = alarm(encrypted);
    // About 200000 characters are appended to the query, far beyond the 2000-byte limit on each
    // line checked below.
    a.picUrl += QStringLiteral("&pad=") + QString(200000, QLatin1Char('a'));
    pop.SetMsgInfo(a);

    auto newLines = [&] {
        scribo::flush();
        // The file is opened once and kept open; each call seeks back to nFrom and rereads
        // everything written since.
        if (!log.isOpen() && !log.open(QIODevice::ReadOnly))
            return QByteArray();
        log.seek(nFrom);
        return log.readAll();
    };
    QTRY_VERIFY_WITH_TIMEOUT(newLines().contains(failureLine), 20000);
    bool bSeen = false;
    for (const QByteArray &line : newLines().split('\n')) {
        // Every new line, not only the failure line, must stay under 2000 bytes; on failure only
        // its first 200 bytes are printed.
        QVERIFY2(line.size() < 2000, line.left(200).constData());
        if (line.contains(failureLine)) {
            bSeen = true;
            if (holdsAddress)
                QVERIFY2(line.contains("&pad=aaaa") && line.contains(" bytes)"), line.constData());
        }
    }
    QVERIFY(bSeen);
}

QTEST_MAIN(TestPushPopup)
#include "tst_push_popup.moc"
