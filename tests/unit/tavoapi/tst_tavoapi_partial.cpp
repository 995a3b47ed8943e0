/*
 * Runs the singleton CTavoApi against a library that loads but lacks some exported functions, then
 * reads the log to check how the missing ones were reported. initTestCase deletes the old log and
 * points the singleton at that library before any call is made. The second test slot counts lines
 * written by the first slot's calls, so it depends on QtTest running slots in the order they are
 * declared.
 */
#include <QtTest>

#include "CTavoApi.h"
#include "Scribo.h"

namespace {
QString logText()
{
    // Flushes first so lines the logger still holds reach the file; if the log cannot be opened it
    // reads as empty, which makes every count zero.
    scribo::flush();
    QFile file(QString::fromStdString(scribo::logDirectory()) + QStringLiteral("/Velorn.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
}

// The library loads but lacks functions: those members give -1, the others work.
class TestTavoApiPartial : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QFile::remove(QString::fromStdString(scribo::logDirectory()) + QStringLiteral("/Velorn.log"));
        CTavoApi::GetInstance()->SetLibraryPath(QStringLiteral(TAVOLINK_PARTIAL_PATH));
    }

    void missingFunctionsGiveMinusOne()
    {
        CTavoApi *api = CTavoApi::GetInstance();
        // The configuration items are missing too; their results are ignored.
        QCOMPARE(api->Init("appkey"), 7);
        QCOMPARE(api->GetLastErrorCode(), 42);
        QCOMPARE(api->FiniLib(), 0);
        // Each call is made twice, so the log check can show that a second use of a missing
        // function writes no second line.
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(api->SetAccessToken("token"), -1);
            QCOMPARE(api->GetLastErrorDesc(), std::string());
            QCOMPARE(api->StartSearchEx("s", "dev", 1, "t0", "t1", 3), -1);
            QCOMPARE(api->AllocSessionEx(nullptr, nullptr), std::string());
        }
    }

    void eachMissingFunctionLoggedOnce()
    {
        const QString log = logText();
        QCOMPARE(log.count(QStringLiteral("Tavo_SetAccessToken not found")), 1);
        QCOMPARE(log.count(QStringLiteral("Tavo_SetConfigInfo not found")), 1);
        QCOMPARE(log.count(QStringLiteral("Tavo_GetLastErrorDesc not found")), 1);
        QCOMPARE(log.count(QStringLiteral("Tavo_Init not found")), 0);
        QCOMPARE(log.count(QStringLiteral("load streaming SDK failed")), 0);
    }
};

QTEST_GUILESS_MAIN(TestTavoApiPartial)
#include "tst_tavoapi_partial.moc"
