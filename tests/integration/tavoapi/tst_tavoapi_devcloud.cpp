/*
 * Decrypts an encrypted alarm picture from the development cloud through the tavo library and
 * checks that it matches the same picture fetched unencrypted. initTestCase starts the cloud,
 * finds a demo device's serial and validate code, loads and initialises the library, then pushes
 * the alarm plain and encrypted. It keeps the plain bytes and the encrypted URL in members that
 * every later case reads. The cases decrypt on the test thread, on a worker thread without an
 * event loop, and with a wrong key, a missing picture or a plain picture, each expecting the
 * matching library error code.
 */
#include <QtTest>

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>

#include "CTavoApi.h"
#include "DevCloud.h"

namespace {

// The first demo device with its validate code, found anywhere in the demo data.
bool findDevice(const QJsonValue &value, QString *serial, QString *validateCode)
{
    // Depth-first: an object holding both keys wins before its children are searched, and arrays
    // are searched in order. Any other value yields false and leaves the outputs untouched.
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        if (object.contains(QLatin1String("deviceSerial")) && object.contains(QLatin1String("validateCode"))) {
            *serial = object.value(QLatin1String("deviceSerial")).toString();
            *validateCode = object.value(QLatin1String("validateCode")).toString();
            return true;
        }
        for (const QJsonValue &child : object)
            if (findDevice(child, serial, validateCode))
                return true;
    } else if (value.isArray()) {
        for (const QJsonValue &child : value.toArray())
            if (findDevice(child, serial, validateCode))
                return true;
    }
    return false;
}

QByteArray fetch(const QString &url, int *status)
{
    QNetworkAccessManager manager;
    // The scoped pointer deletes the reply on return, before the manager on the stack goes.
    QScopedPointer<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(url))));
    QSignalSpy finished(reply.data(), &QNetworkReply::finished);
    // The spy is connected before isFinished is checked, so a reply that finishes in between is
    // still caught. After a 30 s timeout with no status attribute set, the status reads as 0.
    if (!reply->isFinished())
        finished.wait(30000);
    *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return reply->readAll();
}

// Holds the result of one DecryptPicture call. nResult starts at -1 and then holds the call's
// return; data is filled only on success, and the error code and text only otherwise.
struct Decrypted
{
    int nResult = -1;
    QByteArray data;
    int nErrorCode = 0;
    QString strErrorDesc;
};

Decrypted decrypt(const QString &url, const QString &validateCode)
{
    CTavoApi *api = CTavoApi::GetInstance();
    Decrypted out;
    char *pData = nullptr;
    int nLen = 0;
    const QByteArray urlBytes = url.toUtf8();
    const QByteArray key = validateCode.toUtf8();
    out.nResult = api->DecryptPicture("access-token", urlBytes.constData(), "D", key.constData(), &pData, &nLen);
    // A zero result with a null buffer also counts as a failure and reads the last error. The
    // buffer is copied before Data_Free releases it.
    if (out.nResult == 0 && pData) {
        out.data = QByteArray(pData, nLen);
        api->Data_Free(pData);
    } else {
        out.nErrorCode = api->GetLastErrorCode();
        out.strErrorDesc = QString::fromStdString(api->GetLastErrorDesc());
    }
    return out;
}

} // namespace

class TestTavoApiDevCloud : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void encryptedAlarmPictureDecryptsToTheOriginal();
    void decryptsOnAWorkerThread();
    void failures_data();
    void failures();

private:
    DevCloud m_cloud;
    QString m_strSerial;
    QString m_strValidateCode;
    QString m_strPicUrl;
    QByteArray m_original;
};

void TestTavoApiDevCloud::initTestCase()
{
    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
    QFile demo(qEnvironmentVariable("VELORN_SOURCE_DIR") + QStringLiteral("/devcloud/demo.json"));
    QVERIFY(demo.open(QIODevice::ReadOnly));
    QVERIFY(findDevice(QJsonDocument::fromJson(demo.readAll()).object(), &m_strSerial, &m_strValidateCode));

    // VELORN_DIST_DIR must hold tavo/ with the library. Init and SetAccessToken must both return 0
    // before any decrypt.
    CTavoApi *api = CTavoApi::GetInstance();
    api->SetLibraryPath(qEnvironmentVariable("VELORN_DIST_DIR") + QStringLiteral("/tavo/")
                        + QString::fromLatin1(CTavoApi::kTavolinkFileName));
    QCOMPARE(api->Init("demo-app-key"), 0);
    QCOMPARE(api->SetAccessToken("access-token"), 0);

    // The same alarm first unencrypted, then encrypted: its picture is the
    // same, so the plain one is the original to compare with.
    const int alarmId = 7301;
    // No push socket listens here: "force" makes the alarm anyway.
    QJsonObject alarm{{"msgType", 10005}, {"id", alarmId}, {"deviceSerial", m_strSerial}, {"encrypted", false},
                      {"force", true}};
    QVERIFY(m_cloud.push(alarm).contains(QLatin1String("alarm")));
    const QString plainUrl = m_cloud.baseUrl() + QStringLiteral("/media/alarm/%1.png").arg(alarmId);
    int status = 0;
    m_original = fetch(plainUrl, &status);
    QCOMPARE(status, 200);
    QVERIFY(QImage::fromData(m_original).width() > 0);

    alarm.insert(QStringLiteral("encrypted"), true);
    QVERIFY(m_cloud.push(alarm).contains(QLatin1String("alarm")));
    m_strPicUrl = m_cloud.baseUrl()
                  + QStringLiteral("/media/alarm/%1.png?dev=%2&isEncrypted=1").arg(alarmId).arg(m_strSerial);
    const QByteArray sealed = fetch(m_strPicUrl, &status);
    QCOMPARE(status, 200);
    // If the sealed bytes equalled the plain ones, a decrypt that returned its input unchanged
    // would still pass.
    QVERIFY(sealed != m_original);

    // Alarm 7302 (7301 + 1) is plain, so the "picture is not encrypted" row of failures has a
    // picture to fetch.
    QVERIFY(m_cloud.push(QJsonObject{{"msgType", 10005}, {"id", alarmId + 1}, {"deviceSerial", m_strSerial},
                                     {"encrypted", false}, {"force", true}})
                .contains(QLatin1String("alarm")));
}

void TestTavoApiDevCloud::encryptedAlarmPictureDecryptsToTheOriginal()
{
    const Decrypted result = decrypt(m_strPicUrl, m_strValidateCode);
    QVERIFY2(result.nResult == 0, qPrintable(QStringLiteral("%1 %2").arg(result.nErrorCode).arg(result.strErrorDesc)));
    QCOMPARE(result.data, m_original);
    QVERIFY(!QImage::fromData(result.data).isNull());
}

void TestTavoApiDevCloud::decryptsOnAWorkerThread()
{
    // The alarm pop-up decrypts on a thread of its own, without an event loop.
    Decrypted result;
    // The lambda writes result by reference. wait() returning true means the worker has finished,
    // so the compares read the finished value.
    QScopedPointer<QThread> worker(QThread::create([&] { result = decrypt(m_strPicUrl, m_strValidateCode); }));
    worker->start();
    QVERIFY(worker->wait(60000));
    QCOMPARE(result.nResult, 0);
    QCOMPARE(result.data, m_original);
}

void TestTavoApiDevCloud::failures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("validateCode");
    QTest::addColumn<int>("errorCode");

    // An empty path stands for the encrypted URL from initTestCase, and an empty code for the
    // device's real one. Row one thus changes only the key. Picture 999999 was never pushed, so
    // the cloud answers with an error status.
    QTest::newRow("wrong validate code") << "" << "WRONGKEY" << int(TAVO_ERR_DECRYPT);
    QTest::newRow("no such picture") << "/media/alarm/999999.png?isEncrypted=1" << "" << int(TAVO_ERR_HTTP_STATUS);
    QTest::newRow("picture is not encrypted") << "/media/alarm/7302.png?isEncrypted=0" << "" << int(TAVO_ERR_DECRYPT);
}

void TestTavoApiDevCloud::failures()
{
    QFETCH(QString, path);
    QFETCH(QString, validateCode);
    QFETCH(int, errorCode);

    const QString url = path.isEmpty() ? m_strPicUrl : m_cloud.baseUrl() + path;
    const Decrypted result = decrypt(url, validateCode.isEmpty() ? m_strValidateCode : validateCode);
    // The return value and GetLastErrorCode must both equal the row's code, with a non-empty
    // description and no data.
    QCOMPARE(result.nResult, errorCode);
    QCOMPARE(result.nErrorCode, errorCode);
    QVERIFY(!result.strErrorDesc.isEmpty());
    QVERIFY(result.data.isEmpty());
}

QTEST_GUILESS_MAIN(TestTavoApiDevCloud)
#include "tst_tavoapi_devcloud.moc"
