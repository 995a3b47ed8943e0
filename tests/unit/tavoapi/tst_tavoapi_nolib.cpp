/*
 * Points CTavoApi at an SDK path that does not exist and checks that it degrades without crashing.
 * Every integer member returns -1 and every string member returns an empty string, twice over. The
 * load failure is logged exactly once, with the path, in Velorn.log. initTestCase deletes any
 * earlier Velorn.log so that only this run's lines are counted. The slots rely on running in
 * order: the calls must be made before the log is read.
 */
#include <QtTest>

#include <functional>

#include "CTavoApi.h"
#include "Scribo.h"

// No SDK in the program folder: every member answers -1 (texts empty), nothing
// crashes, and the failure is logged once.
class TestTavoApiNoLib : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Removes an earlier run's log so the count in failureLoggedOnce covers this run only.
        QFile::remove(QString::fromStdString(scribo::logDirectory()) + QStringLiteral("/Velorn.log"));
        CTavoApi::GetInstance()->SetLibraryPath(QDir::tempPath() + QStringLiteral("/no-such-dir/tavo/")
                                                + QString::fromLatin1(CTavoApi::kTavolinkFileName));
    }

    void everyMemberGivesMinusOne()
    {
        CTavoApi *api = CTavoApi::GetInstance();
        char *pData = nullptr;
        int nLen = 0;
        const QList<QPair<const char *, std::function<int()>>> calls = {
            {"Init", [=] { return api->Init("appkey"); }},
            {"SetAccessToken", [=] { return api->SetAccessToken("token"); }},
            {"DecryptPicture", [&] { return api->DecryptPicture("t", "https://x/p.jpg", "dev", "ABCDEFGH", &pData, &nLen); }},
            {"GetLastErrorCode", [=] { return api->GetLastErrorCode(); }},
            {"StartRealPlay", [=] { return api->StartRealPlay("c", nullptr, "s", "t", 1, 0, "k", 0); }},
            {"StartSearchEx", [=] { return api->StartSearchEx("s", "dev", 1, "t0", "t1", 1); }},
            {"GetVolume", [=] { return api->GetVolume("s"); }},
            {"Data_Free", [=] { return api->Data_Free(nullptr); }},
            {"Alarm_StopRecv", [=] { return api->Alarm_StopRecv(); }},
            {"FiniLib", [=] { return api->FiniLib(); }},
        };
        // The second round shows that repeated calls keep answering -1. failureLoggedOnce then
        // checks that they added no further log entries.
        for (int round = 0; round < 2; ++round) {
            for (const auto &call : calls)
                QVERIFY2(call.second() == -1, call.first);
            QCOMPARE(api->GetLastErrorDesc(), std::string());
            QCOMPARE(api->Mid_Login(), std::string());
            QCOMPARE(api->AllocSession(nullptr, nullptr, 1, 5000), std::string());
        }
        QVERIFY(pData == nullptr);
    }

    void failureLoggedOnce()
    {
        // Flushes buffered lines to the file before reading it.
        scribo::flush();
        QFile file(QString::fromStdString(scribo::logDirectory()) + QStringLiteral("/Velorn.log"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString log = QString::fromUtf8(file.readAll());
        QCOMPARE(log.count(QStringLiteral("load streaming SDK failed")), 1);
        QVERIFY(log.contains(QStringLiteral("/no-such-dir/tavo/libTavolink.so")));
        // The failure is not reported in the "not found in" form.
        QCOMPARE(log.count(QStringLiteral("not found in")), 0);
    }
};

QTEST_GUILESS_MAIN(TestTavoApiNoLib)
#include "tst_tavoapi_nolib.moc"
