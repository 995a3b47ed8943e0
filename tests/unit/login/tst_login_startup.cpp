// Start-up pieces that need no cloud: the installed versions from
// dependConfig/Version.xml, the SDK search path and the QR socket address.
#include "CLoginWnd.h"
#include "Scribo.h"
#include "Velorn.h"
#include "VelornStartup.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <cstdlib>

using VersionMap = QMap<int, QString>;
// Registers the map type so that QTest can carry it in a data column.
Q_DECLARE_METATYPE(VersionMap)

namespace {

// The folder that Velorn's version reading looks in. cleanup() deletes it after every row.
QString cfgDir()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/dependConfig");
}

// Flushes the logger first, so the lines written so far are in the file. Returns an empty string
// when the log cannot be opened.
QString logText()
{
    scribo::flush();
    QFile f(QString::fromStdString(scribo::logDirectory()) + QStringLiteral("/Velorn.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

class TstLoginStartup : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each data row, so that no row sees the previous row's folder or file.
    void cleanup() { QDir(cfgDir()).removeRecursively(); }

    void readsInstalledVersions_data()
    {
        QTest::addColumn<bool>("makeDir");
        QTest::addColumn<QByteArray>("xml");  // empty with makeDir: no file
        QTest::addColumn<QString>("mainVer");
        QTest::addColumn<VersionMap>("apps");

        QTest::newRow("no dependConfig folder") << false << QByteArray() << QString() << VersionMap();
        QTest::newRow("no Version.xml") << true << QByteArray() << QString() << VersionMap();
        QTest::newRow("main program and modules")
            << true
            << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><velorn ver=\"2.3.0\"/>"
                          "<appver app_id=\"1\" ver=\"1.2.0\"/><appver app_id=\"1003\" ver=\"3.0.1\"/></root>")
            << QStringLiteral("2.3.0") << VersionMap{{1, QStringLiteral("1.2.0")}, {1003, QStringLiteral("3.0.1")}};
        QTest::newRow("nested, any order, later wins")
            << true
            << QByteArray("<x><a><appver app_id=\"1\" ver=\"1.0\"/></a><b><velorn ver=\"1.1\"/>"
                          "<appver app_id=\"1\" ver=\"1.5\"/></b><velorn ver=\"2.0\"/></x>")
            << QStringLiteral("2.0") << VersionMap{{1, QStringLiteral("1.5")}};
        QTest::newRow("ids that are no positive number, missing ver")
            << true
            << QByteArray("<r><appver app_id=\"0\" ver=\"1\"/><appver app_id=\"-4\" ver=\"1\"/>"
                          "<appver app_id=\"abc\" ver=\"1\"/><appver ver=\"1\"/><appver app_id=\"7\"/>"
                          "<appver app_id=\"8\" ver=\"\"/></r>")
            << QString() << VersionMap{{8, QString()}};
        QTest::newRow("velorn without ver, names compared with case")
            << true
            << QByteArray("<r><velorn ver=\"1.0\"/><velorn/><Velorn ver=\"9\"/><AppVer app_id=\"1\" ver=\"9\"/></r>")
            << QString() << VersionMap();
        QTest::newRow("damaged after the first elements")
            << true
            << QByteArray("<r><velorn ver=\"2.1.0\"/><appver app_id=\"1\" ver=\"1.0.0\"/>\n<appver app_id=\"2\" ver=\"x\"<broken/>"
                          "<appver app_id=\"3\" ver=\"3.0\"/></r>")
            << QStringLiteral("2.1.0") << VersionMap{{1, QStringLiteral("1.0.0")}};
    }
    void readsInstalledVersions()
    {
        QFETCH(bool, makeDir);
        QFETCH(QByteArray, xml);
        QFETCH(QString, mainVer);
        QFETCH(VersionMap, apps);
        if (makeDir)
            QVERIFY(QDir().mkpath(cfgDir()));
        if (!xml.isEmpty()) {
            QFile f(cfgDir() + QStringLiteral("/Version.xml"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(xml);
        }
        // The log accumulates across rows, so the test counts error lines before and after, rather
        // than expecting a fixed number.
        const int nLogBefore = logText().count(QStringLiteral("version.xml parse Error:"));

        Velorn wnd;
        wnd.readLocaVerInfo();
        QCOMPARE(wnd.appDir(), QCoreApplication::applicationDirPath());
        QCOMPARE(wnd.curVelornVer(), mainVer);
        QCOMPARE(wnd.appIdLocVer(), apps);

        // Only a damaged document is worth an error line, with its position.
        const bool bDamaged = QByteArray(QTest::currentDataTag()).startsWith("damaged");
        const QString strLog = logText();
        QCOMPARE(strLog.count(QStringLiteral("version.xml parse Error:")), nLogBefore + (bDamaged ? 1 : 0));
        if (bDamaged)
            QVERIFY(strLog.contains(QStringLiteral("Row num:2 ")));
    }

    // The expected value is the existing search path, then the list separator, then "<dir>/tavo".
    // This holds for both spellings of the variable name. A missing or empty variable ends up
    // holding only "<dir>/tavo".
    void appendsSdkSearchPath_data()
    {
        QTest::addColumn<QByteArray>("name");   // variable present before, empty: none
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("expected");
        const QString tavo = QStringLiteral("/opt/velorn/tavo");
        const QString sep = QString(QDir::listSeparator());
        QTest::newRow("existing PATH") << QByteArray("PATH") << QByteArray("/usr/bin:/bin")
                                       << QStringLiteral("/usr/bin:/bin") + sep + tavo;
        QTest::newRow("spelt Path") << QByteArray("Path") << QByteArray("/usr/bin")
                                    << QStringLiteral("/usr/bin") + sep + tavo;
        QTest::newRow("no search path") << QByteArray() << QByteArray() << tavo;
        QTest::newRow("empty search path") << QByteArray("PATH") << QByteArray("") << tavo;
    }
    void appendsSdkSearchPath()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        QFETCH(QString, expected);
        // Saves PATH and removes both spellings, so that only the row's variable exists when the
        // function runs. PATH is restored at the end.
        const QByteArray saved = qgetenv("PATH");
        ::unsetenv("PATH");
        ::unsetenv("Path");
        if (!name.isEmpty())
            ::setenv(name.constData(), value.constData(), 1);

        appendSdkSearchPath(QStringLiteral("/opt/velorn"));
        // With no variable set beforehand, both spellings are read and joined. This matches the
        // expected value only if exactly one of them was created.
        const QByteArray got = name.isEmpty() ? qgetenv("PATH") + qgetenv("Path") : qgetenv(name.constData());
        ::unsetenv("Path");
        ::setenv("PATH", saved.constData(), 1);
        QCOMPARE(QString::fromLocal8Bit(got), expected);
    }

    // The test expects the scheme replaced by "wss", any path after the host kept, and
    // "/ws/10002/" plus the code appended. A server without a host part gives an empty string. The
    // code is percent-encoded, so "../x?y" becomes "..%2Fx%3Fy" and stays a single path segment.
    void buildsQrSocketAddress_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("url");
        QTest::newRow("scheme and host") << QStringLiteral("https://127.0.0.1:8443") << QStringLiteral("abc123")
                                         << QStringLiteral("wss://127.0.0.1:8443/ws/10002/abc123");
        QTest::newRow("path after the host kept") << QStringLiteral("https://cloud.example/api")
                                                  << QStringLiteral("c1")
                                                  << QStringLiteral("wss://cloud.example/api/ws/10002/c1");
        QTest::newRow("no host part") << QStringLiteral("cloud.example") << QStringLiteral("c1") << QString();
        QTest::newRow("code stays one segment") << QStringLiteral("https://h") << QStringLiteral("../x?y")
                                                << QStringLiteral("wss://h/ws/10002/..%2Fx%3Fy");
    }
    void buildsQrSocketAddress()
    {
        QFETCH(QString, server);
        QFETCH(QString, code);
        QFETCH(QString, url);
        QCOMPARE(CLoginWnd::qrSocketUrl(server, code), url);
    }
};

// Runs the slots in declaration order, with cleanup() after every row of every case.
QTEST_MAIN(TstLoginStartup)
#include "tst_login_startup.moc"
