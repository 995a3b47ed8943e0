// Monitor in this process: its own writers with their files links to files
// outside (settings, login history, log), token copies that are none, and
// the web device monitor's token kept off the browser's command line.
#include "CClientConfig.h"
#include "CLoginHistory.h"
#include "FileText.h"
#include "LoginRes.h"
#include "MainClient.h"

#include <QCheckBox>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

namespace {

QTemporaryDir *g_pOutside = nullptr;
qint64 g_nSafeWriteLogFrom = 0;

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

const QByteArray kConfig = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Configure>\n"
                           "    <alarm_msic_on>true</alarm_msic_on>\n    <greenhand_guid>0</greenhand_guid>\n"
                           "</Configure>\n";
const QByteArray kHistory = "<?xml version=\"1.0\"?><history><userlist/></history>\n";
const QByteArray kLog = "precious log\n";

QString outside(const char *name)
{
    return g_pOutside->filePath(QLatin1String(name));
}

}

class TstHardeningMonitor : public QObject
{
    Q_OBJECT

private slots:
    // The links are made in the program's own folder, where the client reads and writes its
    // settings and login history, so each save meets a link to a file in g_pOutside.
    void savesRefuseToWriteThroughLinks()
    {
        const QString strDir = QCoreApplication::applicationDirPath();
        const QString strCfg = strDir + QStringLiteral("/CSC/default/global_cfg.cfg");
        const QString strHistory = strDir + QStringLiteral("/LoginHistory.xml");
        writeFile(outside("global_cfg.cfg"), kConfig);
        writeFile(outside("LoginHistory.xml"), kHistory);
        QDir().mkpath(QFileInfo(strCfg).absolutePath());
        // QFile::link does not replace an existing entry, so leftovers from an earlier run are
        // removed first.
        for (const QString &path : {strCfg, strHistory})
            QFile::remove(path);
        QVERIFY(QFile::link(outside("global_cfg.cfg"), strCfg));
        QVERIFY(QFile::link(outside("LoginHistory.xml"), strHistory));

        MainClient wnd;
        // The list is read like an argument vector: the program path first, then Key=value pairs.
        // The server is a loopback address on port 9.
        wnd.Initialize({QCoreApplication::applicationFilePath(), QStringLiteral("Token=t"),
                        QStringLiteral("ServerUrl=https://127.0.0.1:9")});
        wnd.show();
        // The window must be shown and exposed before the settings page's switch can be clicked.
        QVERIFY(QTest::qWaitForWindowExposed(&wnd));

        // A settings save: the alarm-sound switch of the settings page.
        QCheckBox *pSound = wnd.findChild<QCheckBox *>(QStringLiteral("alarmSoundCtrl"));
        QVERIFY(pSound);
        // Each click toggles the switch and saves the settings. Two clicks leave it as it was, so
        // only the refused writes are under test.
        pSound->click();
        pSound->click();
        // A save of the login history.
        CLoginHistory history;
        // The entry must be accepted, so that SaveHistory's false result comes from the write
        // itself.
        QVERIFY(history.SetUserAndPassword("13800000001", "Velorn2026", "https://127.0.0.1:9", "1", "0"));
        QVERIFY(!history.SaveHistory());

        // All three outside files keep their bytes, including the log that main linked before
        // anything logged.
        QCOMPARE(FileBytes(outside("global_cfg.cfg")), kConfig);
        QCOMPARE(FileBytes(outside("LoginHistory.xml")), kHistory);
        QCOMPARE(FileBytes(outside("MainClient.log")), kLog);
        // The links themselves stay links: no save replaced one with a regular file.
        for (const QString &path : {strCfg, strHistory})
            QVERIFY(QFileInfo(path).isSymLink());
        // Both writes were tried and refused.
        QFile log(qEnvironmentVariable("SCRIBO_DIR") + QStringLiteral("/SafeWrite.log"));
        // Seeking to the size recorded in main leaves only the refusals written during this run.
        QVERIFY(log.open(QIODevice::ReadOnly) && log.seek(g_nSafeWriteLogFrom));
        const QString strRefusals = QString::fromUtf8(log.readAll());
        QVERIFY(strRefusals.contains(QStringLiteral("/global_cfg.cfg (the destination is a symbolic link)")));
        QVERIFY(strRefusals.contains(QStringLiteral("/LoginHistory.xml (the destination is a symbolic link)")));
        // The window carries on: its switch still answers.
        QVERIFY(wnd.isVisible());
        // The switch is read again rather than assumed, and one more click must flip it, which
        // shows the window still handles input after the refusals.
        const bool bBefore = pSound->isChecked();
        pSound->click();
        QCOMPARE(pSound->isChecked(), !bBefore);
        // The links are removed so later runs find the real files' places free.
        for (const QString &path : {strCfg, strHistory})
            QFile::remove(path);
    }

    // The web device monitor with a recording stand-in for the desktop
    // browser first on PATH (QDesktopServices runs xdg-open): the browser's
    // argument vector, readable by every local user, holds no token; the
    // private page it is given leads to the address with the token; the page
    // is gone afterwards.
    void webMonitorPutsNoTokenOnTheBrowsersCommandLine()
    {
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        const QString strRecord = bin.filePath(QStringLiteral("argv"));
        QFile script(bin.filePath(QStringLiteral("xdg-open")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\n"
                                    "page=$(printf '%s' \"$1\" | sed 's|^file://||')\n"
                                    "cp \"$page\" '%1/page'\n"
                                    "stat -c %a \"$page\" > '%1/mode'\n"
                                    "stat -c %a \"$(dirname \"$page\")\" > '%1/folder-mode'\n"
                                    "printf '%s\\n' \"$0\" \"$@\" > '%1/argv.tmp' && mv '%1/argv.tmp' '%2'\n")
                         .arg(bin.path(), strRecord)
                         .toUtf8());
        script.close();
        QVERIFY(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
        const QByteArray path = qgetenv("PATH");
        // This folder comes first on PATH, so this xdg-open is found before any other. PATH is
        // restored as soon as the record exists.
        qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);

        const QString strToken = QStringLiteral("web-monitor-token-5f1e");
        MainClient wnd;
        wnd.Initialize({QCoreApplication::applicationFilePath(), QStringLiteral("Token=") + strToken,
                        QStringLiteral("ServerUrl=https://127.0.0.1:9"), QStringLiteral("AdmRgt=1")});
        // The page's lifetime is set to 3000, so its removal can be seen within the final wait.
        wnd.SetWebPageLifetime(3000);
        QCheckBox *pWebMonitor = wnd.findChild<QCheckBox *>(QStringLiteral("webMonitorChkBx"));
        QVERIFY(pWebMonitor);
        pWebMonitor->click();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(strRecord), 10000);
        qputenv("PATH", path);

        auto read = [&bin](const char *name) {
            return QString::fromUtf8(FileBytes(bin.filePath(QLatin1String(name)))).trimmed();
        };
        // The record holds $0 and then one line per argument. Two lines mean the browser got
        // exactly one argument: the page.
        const QStringList argv = read("argv").split(QLatin1Char('\n'));
        QCOMPARE(argv.size(), 2);
        QVERIFY(argv.first().endsWith(QStringLiteral("xdg-open")));
        // The match is case-sensitive, so "token" catches the query key of the address that holds
        // the token.
        QVERIFY2(!argv.join(QLatin1Char(' ')).contains(QStringLiteral("token")), qPrintable(argv.join(' ')));
        const QString strPage = QUrl(argv.at(1)).toLocalFile();
        QVERIFY2(strPage.endsWith(QStringLiteral(".html")), qPrintable(argv.at(1)));
        // The mode 600 page in a mode 700 folder can be read only by its owner.
        QCOMPARE(read("mode"), QStringLiteral("600"));
        QCOMPARE(read("folder-mode"), QStringLiteral("700"));
        // The page's address has its & written as &amp;, as HTML text needs.
        QVERIFY(read("page").contains(QStringLiteral("url=https://127.0.0.1:9/monitor/device?token=") + strToken
                                      + QStringLiteral("&amp;from=pc\"")));

        // The page exists right after the browser got it, and must be gone within 10000 ms.
        QVERIFY(QFile::exists(strPage));
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(strPage), 10000);
    }

    // Only a WM_COPYDATA with dwData 12 is a token update.
    void copyThatIsNoTokenUpdateChangesNoToken()
    {
        MainClient wnd;
        wnd.Initialize({QCoreApplication::applicationFilePath(), QStringLiteral("Token=session-token")});
        QByteArray bytes("foreign-token");
        // The third value has 12 in its low 32 bits, so it is passed over only if the whole
        // pointer-width dwData is compared.
        for (ULONG_PTR dwData : {ULONG_PTR(0), ULONG_PTR(13), ULONG_PTR(0x10000000C)}) {
            COPYDATASTRUCT data{dwData, DWORD(bytes.size()), bytes.data()};
            MSG msg{};
            msg.message = WM_COPYDATA;
            msg.wParam = 0;
            msg.lParam = reinterpret_cast<LPARAM>(&data);
            long result = 0;
            // The filter is called directly with the event type a native Windows message carries.
            wnd.nativeEventFilter("windows_generic_MSG", &msg, &result);
            QCOMPARE(QString::fromStdString(g_LoginRes.strToken), QStringLiteral("session-token"));
        }
        // With dwData 12 the token does change, which shows the earlier copies were reached and
        // refused rather than never handled.
        COPYDATASTRUCT data{12, DWORD(bytes.size()), bytes.data()};
        MSG msg{};
        msg.message = WM_COPYDATA;
        msg.lParam = reinterpret_cast<LPARAM>(&data);
        long result = 0;
        wnd.nativeEventFilter("windows_generic_MSG", &msg, &result);
        QCOMPARE(QString::fromStdString(g_LoginRes.strToken), QStringLiteral("foreign-token"));
    }
};

int main(int argc, char **argv)
{
    // The log file is a link before anything logs.
    QTemporaryDir dir;
    // The pointer must be set before outside() is used in main or in any test.
    g_pOutside = &dir;
    const QString strLogDir = qEnvironmentVariable("SCRIBO_DIR");
    QDir().mkpath(strLogDir);
    // The log folder is made owner-only before the log link is placed in it.
    QFile::setPermissions(strLogDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The size of a missing SafeWrite.log is 0, so the whole log is read later.
    g_nSafeWriteLogFrom = QFileInfo(strLogDir + QStringLiteral("/SafeWrite.log")).size();
    writeFile(outside("MainClient.log"), kLog);
    QFile::remove(strLogDir + QStringLiteral("/MainClient.log"));
    // The link replaces MainClient.log before QApplication or the client exists, so the logger
    // meets a link on its first write.
    QFile::link(outside("MainClient.log"), strLogDir + QStringLiteral("/MainClient.log"));
    QApplication app(argc, argv);
    TstHardeningMonitor test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hardening_monitor.moc"
