// Files of Velorn in its program folder that their owner made read-only
// (0444) are not rewritten: the settings file, the remembered accounts and
// the pending-install file each log their failure and keep their bytes.
#include "CGlobalParam.h"
#include "CLoginHistory.h"
#include "CPendingInstallFile.h"
#include "FileText.h"
#include "Scribo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Reads Velorn.log from nOffset on. The offset is clamped to the file's size, so a smaller log
// yields an empty text, and a log that cannot be opened yields an empty string.
QString logFrom(qint64 nOffset)
{
    QFile f(QString::fromStdString(scribo::logDirectory()) + QStringLiteral("/Velorn.log"));
    if (!f.open(QIODevice::ReadOnly) || !f.seek(qMin(nOffset, f.size())))
        return QString();
    return QString::fromUtf8(f.readAll());
}

// A missing log has size 0, so logFrom then reads everything written later.
qint64 logSize()
{
    return QFileInfo(QString::fromStdString(scribo::logDirectory()) + QStringLiteral("/Velorn.log")).size();
}

}

class TstHardeningReadOnlyVelorn : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives the file's path below the program folder, the bytes it starts with, and a
    // text its writer's log line must hold.
    void writersLeaveReadOnlyFiles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("logged");
        QTest::newRow("Config.ini") << "Config.ini" << QByteArray("[Login]\nDcLogUrl=https://kept.example\n")
                                    << "Config.ini not written: the destination is read-only";
        QTest::newRow("LoginHistory.xml")
            << "LoginHistory.xml"
            << QByteArray("<?xml version=\"1.0\"?>\n<LoginHistory>\n    <userlist/>\n</LoginHistory>\n")
            << "LoginHistory File";
        QTest::newRow("SubAppLstVerInfo.xml")
            << "dependConfig/SubAppLstVerInfo.xml"
            << QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<next_update>\n</next_update>\n")
            << "fail write open SubAppLstVerInfo.xml";
    }
    void writersLeaveReadOnlyFiles()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, contents);
        QFETCH(QString, logged);
        const QString strAppDir = QCoreApplication::applicationDirPath();
        const QString path = strAppDir + QLatin1Char('/') + file;
        // This creates the dependConfig folder for the pending-install row.
        QDir().mkpath(QFileInfo(path).absolutePath());
        // A file left at 0444 by an earlier run is made writable again before it is removed.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        QFile::remove(path);
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(contents);
        }
        // Mode 0444 leaves no write bit for anyone.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0444) == 0);
        // Only log lines written after this point are checked.
        const qint64 nFrom = logSize();

        if (file == QLatin1String("Config.ini")) {
            CGlobalParam::setCfgValue(QStringLiteral("Login/DcLogUrl"), QStringLiteral("https://changed.example"));
        } else if (file == QLatin1String("LoginHistory.xml")) {
            CLoginHistory history;
            // The existing list is loaded first, then PushItem saves it with the new account.
            history.getUserHistoryList();
            history.PushItem(LoginUserInfo{QStringLiteral("13800000001"), QString()});
        } else {
            QString why;
            // saveEntry must fail and give its reason through why.
            QVERIFY(!CPendingInstallFile::saveEntry(strAppDir, 2, 1, strAppDir + QStringLiteral("/module/Monitor/Monitor.exe"),
                                                    {{2, strAppDir + QStringLiteral("/UpDownload/1/2")}}, 0, &why));
            QCOMPARE(why, QStringLiteral("the destination is read-only"));
        }
        // The file keeps its bytes, and the log holds both the row's text and the reason.
        QCOMPARE(FileBytes(path), contents);
        const QString strLog = logFrom(nFrom);
        QVERIFY2(strLog.contains(logged) && strLog.contains(QStringLiteral("the destination is read-only")),
                 qPrintable(strLog));
        // Write permission is restored before cleanup, as at the start.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        QFile::remove(path);
    }
};

QTEST_GUILESS_MAIN(TstHardeningReadOnlyVelorn)
#include "tst_hardening_readonly_velorn.moc"
