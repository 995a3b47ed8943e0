/*
 * Tests CTavoApi against the SDK in VELORN_DIST_DIR/tavo, which writes one line per call to the
 * file named by TAVOLINK_TRACE. takeTrace reads that file and deletes it, so each check sees only
 * the calls made since the previous one. Secret arguments appear in the trace as their length and
 * the first eight hex digits of their SHA-256, and secret() rebuilds that form for the expected
 * lines. libraryMapped reads /proc/self/maps to tell whether the SDK has been loaded. All slots
 * share the one CTavoApi instance and depend on running in order: the first before anything loads
 * the SDK, Init before the calls that reach it, and FiniLib last.
 */
#include <QtTest>

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <functional>

#include "CTavoApi.h"

namespace {

// Path of the trace file inside m_dir. It is set once in initTestCase.
QString g_strTracePath;

// Calls the SDK recorded since the last look, one "Tavo_Name<TAB>args" each.
QStringList takeTrace()
{
    QFile file(g_strTracePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    file.close();
    // Deleting the file means the next read sees only calls made after this one.
    file.remove();
    return lines;
}

QString secret(const char *value)
{
    return QStringLiteral("secret(len=%1,sha256=%2)")
        .arg(qstrlen(value))
        .arg(QString::fromLatin1(QCryptographicHash::hash(value, QCryptographicHash::Sha256).toHex().left(8)));
}

// Checks whether the SDK's file name appears among this process's memory mappings, that is,
// whether the library is loaded.
bool libraryMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(CTavoApi::kTavolinkFileName);
}

} // namespace

// Runs in declaration order: the first test proves that bad arguments (and the
// reserved entries) never load the SDK; the ones after it talk to the program folder's SDK.
class TestTavoApi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void badArgumentsNeverLoadTheLibrary();
    void initSendsConfigurationThenKeyThenToken();
    void decryptKeyLength_data();
    void decryptKeyLength();
    void pictureUrlMustBeHttps_data();
    void pictureUrlMustBeHttps();
    void searchSelector_data();
    void searchSelector();
    void forwardsValuesInOrder();
    void videoFunctionsAreNotSupported();
    void finiEndsTheSession();

private:
    // Holds the trace file. It lives as long as the test object.
    QTemporaryDir m_dir;
};

void TestTavoApi::initTestCase()
{
    QVERIFY(m_dir.isValid());
    g_strTracePath = m_dir.filePath(QStringLiteral("tavolink-trace.txt"));
    // Set before anything loads the SDK, so the library sees the variable.
    qputenv("TAVOLINK_TRACE", g_strTracePath.toLocal8Bit());
    const QString library = qEnvironmentVariable("VELORN_DIST_DIR") + QStringLiteral("/tavo/")
                            + QString::fromLatin1(CTavoApi::kTavolinkFileName);
    QVERIFY2(QFile::exists(library), qPrintable(library));
    CTavoApi::GetInstance()->SetLibraryPath(library);
    QCOMPARE(CTavoApi::GetInstance()->GetLibraryPath(), library);
}

void TestTavoApi::badArgumentsNeverLoadTheLibrary()
{
    CTavoApi *api = CTavoApi::GetInstance();
    char *pData = nullptr;
    int nLen = 0;
    const QByteArray key32(32, 'K'), key64(64, 'K');
    // [&] is used where the lambda must write through the local pData and nLen; [=] copies only
    // the api pointer.
    const QList<QPair<const char *, std::function<int()>>> calls = {
        {"Init without key", [=] { return api->Init(nullptr); }},
        {"decrypt without token", [&] { return api->DecryptPicture(nullptr, "https://h/p", "dev", "ABCDEFGH", &pData, &nLen); }},
        {"decrypt without URL", [&] { return api->DecryptPicture("tok", nullptr, "dev", "ABCDEFGH", &pData, &nLen); }},
        {"decrypt without serial", [&] { return api->DecryptPicture("tok", "https://h/p", nullptr, "ABCDEFGH", &pData, &nLen); }},
        {"decrypt without key", [&] { return api->DecryptPicture("tok", "https://h/p", "dev", nullptr, &pData, &nLen); }},
        {"decrypt, 32-character key", [&] { return api->DecryptPicture("tok", "https://h/p", "dev", key32.constData(), &pData, &nLen); }},
        {"decrypt, 64-character key", [&] { return api->DecryptPicture("tok", "https://h/p", "dev", key64.constData(), &pData, &nLen); }},
        {"real play without safe key", [=] { return api->StartRealPlay("cam", nullptr, "s", "t", 1, 1, nullptr, 0); }},
        {"playback without stop time", [=] { return api->StartPlayBack("cam", nullptr, "s", "t", 1, "k", "t0", nullptr, 1); }},
        {"playback ex without start time", [=] { return api->StartPlayBackEx("s", nullptr, "dev", 1, "k", nullptr, "t1"); }},
        {"search without session", [=] { return api->StartSearch("cam", nullptr, "t", "t0", "t1", 0); }},
        {"download without file", [=] { return api->StartDownloadCloudFile("s", "dev", 1, "t0", "t1", nullptr); }},
        {"alarm list without end", [=] { return api->Data_GetAlarmList("t", "cam", "t0", nullptr, 0, 0, 0, 10, nullptr, nullptr); }},
        {"volume without session", [=] { return api->GetVolume(nullptr); }},
        {"kv service without code", [=] { return api->OpenKvService("t", nullptr); }},
        // The reserved entries answer -1 whatever they are given.
        {"reserved 1", [=] { return api->Reserved1(7); }},
        {"reserved 2", [=] { return api->Reserved2("a", "b", "c", "d"); }},
        {"reserved 2 without arguments", [=] { return api->Reserved2(nullptr, nullptr, nullptr, nullptr); }},
        {"reserved 3", [=] { return api->Reserved3("a", "b"); }},
        {"reserved 3 without second", [=] { return api->Reserved3("a", nullptr); }},
        {"reserved 4", [=] { return api->Reserved4("a", "b", "c", "d"); }},
        {"reserved 4 without last", [=] { return api->Reserved4("a", "b", "c", nullptr); }},
        {"reserved 5", [=] { return api->Reserved5("a", 1, 2); }},
    };
    for (const auto &call : calls)
        QVERIFY2(call.second() == -1, call.first);
    // No rejected call wrote to the output pointer.
    QVERIFY(pData == nullptr);
    QVERIFY(api->MarkInited());
    // MarkInited succeeds twice in a row, and does so without loading the SDK, as the next check
    // shows.
    QVERIFY(api->MarkInited());

    QVERIFY2(!libraryMapped(), "no SDK call was made, so the library is not loaded");
    // The trace file was never created.
    QCOMPARE(takeTrace(), QStringList());
}

void TestTavoApi::initSendsConfigurationThenKeyThenToken()
{
    CTavoApi *api = CTavoApi::GetInstance();
    QCOMPARE(api->Init("demo-app-key"), TAVO_OK);
    QCOMPARE(api->SetAccessToken("at.demo-access-token"), TAVO_OK);
    QVERIFY(libraryMapped());
    // Init sends three configuration calls, then Tavo_Init with the key in clear text.
    // SetAccessToken sends the token in its hashed form.
    const QStringList expected = {
        QStringLiteral("Tavo_SetConfigInfo\t4\t3"),
        QStringLiteral("Tavo_SetConfigInfo\t2\t1"),
        QStringLiteral("Tavo_SetConfigInfo\t3\t1"),
        QStringLiteral("Tavo_Init\t\"demo-app-key\""),
        QStringLiteral("Tavo_SetAccessToken\t") + secret("at.demo-access-token"),
    };
    QCOMPARE(takeTrace(), expected);

    // Another enterprise: initialised again, without finalising in between.
    QCOMPARE(api->Init("other-app-key"), TAVO_OK);
    // mid(3) drops three lines without checking them. The comparison therefore needs exactly four
    // lines with Tavo_Init fourth: the same three-line lead-in is expected before the new key.
    QCOMPARE(takeTrace().mid(3), QStringList{QStringLiteral("Tavo_Init\t\"other-app-key\"")});
}

void TestTavoApi::decryptKeyLength_data()
{
    QTest::addColumn<int>("keyLength");
    QTest::addColumn<bool>("reachesSdk");

    QTest::newRow("8 (a validate code)") << 8 << true;
    QTest::newRow("31") << 31 << true;
    // Keys of 32 characters or more are refused with -1 before any SDK call. 31 still passes.
    QTest::newRow("32") << 32 << false;
    QTest::newRow("33") << 33 << false;
}

void TestTavoApi::decryptKeyLength()
{
    QFETCH(int, keyLength);
    QFETCH(bool, reachesSdk);

    const QByteArray key(keyLength, 'V');
    char *pData = nullptr;
    // Starting at -5 shows that the SDK path sets the length to 0 on failure.
    int nLen = -5;
    // Nothing listens on port 1 of loopback: the SDK fails after trying.
    const int result = CTavoApi::GetInstance()->DecryptPicture("tok", "https://127.0.0.1:1/alarm.jpg", "D123",
                                                               key.constData(), &pData, &nLen);
    const QStringList trace = takeTrace();
    if (!reachesSdk) {
        QCOMPARE(result, -1);
        QCOMPARE(trace, QStringList());
        return;
    }
    QCOMPARE(result, TAVO_ERR_NETWORK);
    QVERIFY(pData == nullptr);
    QCOMPARE(nLen, 0);
    QCOMPARE(trace, QStringList{QStringLiteral("Tavo_DecryptPicture\t%1\t\"https://127.0.0.1:1/alarm.jpg\"\t\"D123\"\t%2\tptr\tptr")
                                    .arg(secret("tok"), secret(key.constData()))});
    // The SDK's last error matches the value DecryptPicture returned.
    QCOMPARE(CTavoApi::GetInstance()->GetLastErrorCode(), TAVO_ERR_NETWORK);
    // Discards anything GetLastErrorCode recorded, so the next row's trace starts empty.
    takeTrace();
}

void TestTavoApi::pictureUrlMustBeHttps_data()
{
    QTest::addColumn<QByteArray>("url");
    QTest::newRow("local file") << QByteArray("file:///etc/hostname");
    QTest::newRow("plain http") << QByteArray("http://127.0.0.1:1/alarm.jpg");
    QTest::newRow("resource") << QByteArray("qrc:/Image/TipWnd/icon_hint.png");
    QTest::newRow("no scheme") << QByteArray("/etc/hostname");
    QTest::newRow("garbage") << QByteArray("https://");
}

void TestTavoApi::pictureUrlMustBeHttps()
{
    QFETCH(QByteArray, url);
    CTavoApi *api = CTavoApi::GetInstance();
    char *pData = nullptr;
    int nLen = 0;
    // Each URL is refused with TAVO_ERR_INVALID_PARAM, and the description mentions https.
    QCOMPARE(api->DecryptPicture("tok", url.constData(), "D123", "ABCDEFGH", &pData, &nLen), TAVO_ERR_INVALID_PARAM);
    QVERIFY(pData == nullptr);
    QCOMPARE(api->GetLastErrorCode(), TAVO_ERR_INVALID_PARAM);
    QVERIFY(QString::fromStdString(api->GetLastErrorDesc()).contains(QStringLiteral("https")));
    takeTrace();
}

void TestTavoApi::searchSelector_data()
{
    QTest::addColumn<int>("selector");
    QTest::addColumn<QString>("call");

    // Selectors 1 and 2 both go to Tavo_StartSearchExtend, which receives the selector as its last
    // argument. Selector 3 goes to Tavo_StartSearchEx without it.
    QTest::newRow("1: extended search") << 1 << "Tavo_StartSearchExtend\t\"S1\"\t\"DEV9\"\t2\t\"t0\"\t\"t1\"\t1";
    QTest::newRow("2: extended search") << 2 << "Tavo_StartSearchExtend\t\"S1\"\t\"DEV9\"\t2\t\"t0\"\t\"t1\"\t2";
    QTest::newRow("3: search ex") << 3 << "Tavo_StartSearchEx\t\"S1\"\t\"DEV9\"\t2\t\"t0\"\t\"t1\"";
    QTest::newRow("0: nothing") << 0 << "";
    QTest::newRow("4: nothing") << 4 << "";
}

void TestTavoApi::searchSelector()
{
    QFETCH(int, selector);
    QFETCH(QString, call);

    const int result = CTavoApi::GetInstance()->StartSearchEx("S1", "DEV9", 2, "t0", "t1", selector);
    const QStringList trace = takeTrace();
    if (call.isEmpty()) {
        // Any other selector gives -1 and makes no SDK call.
        QCOMPARE(result, -1);
        QCOMPARE(trace, QStringList());
    } else {
        QCOMPARE(result, TAVO_ERR_NOT_SUPPORTED);
        QCOMPARE(trace, QStringList{call});
    }
}

void TestTavoApi::forwardsValuesInOrder()
{
    CTavoApi *api = CTavoApi::GetInstance();
    int marker = 0;
    // The address of marker travels as the user pointer and shows in the trace only as "ptr".
    api->StartRealPlay("CAM-1", &marker, "S1", "tok", 2, 1, "ABCDEFGH", 0);
    // The trace expects 4464, which is 70000 reduced modulo 65536.
    api->SetVolume("S1", 70000);
    // The trace expects 1 for the 5 passed here.
    api->DefenceDeviceBySerial("DEV9", "tok", 5);
    api->Data_GetDevDetailInfo("tok", "DEV9", 0, nullptr, nullptr);
    // No session id came back: nothing to release.
    QCOMPARE(api->AllocSession(nullptr, &marker, 1, 5000), std::string());
    QCOMPARE(api->AllocSessionEx(nullptr, nullptr), std::string());
    QCOMPARE(api->Mid_Login(), std::string());
    QCOMPARE(api->Data_Free(nullptr), TAVO_OK);

    const QStringList expected = {
        QStringLiteral("Tavo_StartRealPlay\t\"CAM-1\"\tptr\t\"S1\"\t%1\t2\t1\t%2\t0").arg(secret("tok"), secret("ABCDEFGH")),
        QStringLiteral("Tavo_SetVolume\t\"S1\"\t4464"),
        QStringLiteral("Tavo_DefenceDeviceBySerial\t\"DEV9\"\t%1\t1").arg(secret("tok")),
        QStringLiteral("Tavo_Data_GetDevDetailInfo\t%1\t\"DEV9\"\t0\tnull\tnull").arg(secret("tok")),
        QStringLiteral("Tavo_AllocSession\tnull\tptr\tptr\tptr\t1\t5000"),
        QStringLiteral("Tavo_AllocSessionEx\tnull\tnull\tptr\tptr"),
        QStringLiteral("Tavo_Mid_Login\tptr\tptr"),
        QStringLiteral("Tavo_Data_Free\tnull"),
    };
    QCOMPARE(takeTrace(), expected);
}

void TestTavoApi::videoFunctionsAreNotSupported()
{
    CTavoApi *api = CTavoApi::GetInstance();
    const QList<QPair<const char *, std::function<int()>>> calls = {
        {"StartRealPlayEx", [=] { return api->StartRealPlayEx("S1", nullptr, "DEV9", 1, 1); }},
        {"StartPlayBack", [=] { return api->StartPlayBack("CAM", nullptr, "S1", "tok", 1, "k", "t0", "t1", 1); }},
        {"StartVoiceTalk", [=] { return api->StartVoiceTalk("S1", "CAM", "tok"); }},
        {"CapturePicture", [=] { return api->CapturePicture("S1", "/tmp/x.jpg"); }},
        {"PTZCtrl", [=] { return api->PTZCtrl("CAM", "tok", "UP", 0, 3, 0, 1); }},
    };
    for (const auto &call : calls) {
        QVERIFY2(call.second() == TAVO_ERR_NOT_SUPPORTED, call.first);
        QCOMPARE(api->GetLastErrorCode(), TAVO_ERR_NOT_SUPPORTED);
        const QString desc = QString::fromStdString(api->GetLastErrorDesc());
        QVERIFY2(desc.contains(QStringLiteral("not supported")), qPrintable(desc));
    }
    // The test expects 0xffff from GetVolume here.
    QCOMPARE(api->GetVolume("S1"), 0xffff);
    takeTrace();
}

void TestTavoApi::finiEndsTheSession()
{
    CTavoApi *api = CTavoApi::GetInstance();
    QCOMPARE(api->FiniLib(), TAVO_OK);
    // After FiniLib, calls that need the SDK answer TAVO_ERR_NOT_INITIALISED until Init is called
    // again.
    QCOMPARE(api->SetAccessToken("tok"), TAVO_ERR_NOT_INITIALISED);
    char *pData = nullptr;
    int nLen = 0;
    QCOMPARE(api->DecryptPicture("tok", "https://127.0.0.1:1/a.jpg", "D", "ABCDEFGH", &pData, &nLen),
             TAVO_ERR_NOT_INITIALISED);
    QCOMPARE(api->GetLastErrorCode(), TAVO_ERR_NOT_INITIALISED);
    // first() needs a non-empty trace: FiniLib is recorded first, and later lines are not checked.
    QCOMPARE(takeTrace().first(), QStringLiteral("Tavo_FiniLib"));
}

QTEST_GUILESS_MAIN(TestTavoApi)
#include "tst_tavoapi.moc"
