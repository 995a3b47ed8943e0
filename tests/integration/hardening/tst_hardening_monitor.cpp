// Monitor in this process: its own writers with their files links to files
// outside (settings, login history, log), and token copies that are none.
#include "CClientConfig.h"
#include "CLoginHistory.h"
#include "LoginRes.h"
#include "MainClient.h"

#include <QCheckBox>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QTemporaryDir *g_pOutside = nullptr;
qint64 g_nSafeWriteLogFrom = 0;

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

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
    void savesRefuseToWriteThroughLinks()
    {
        const QString strDir = QCoreApplication::applicationDirPath();
        const QString strCfg = strDir + QStringLiteral("/CSC/default/global_cfg.cfg");
        const QString strHistory = strDir + QStringLiteral("/LoginHistory.xml");
        writeFile(outside("global_cfg.cfg"), kConfig);
        writeFile(outside("LoginHistory.xml"), kHistory);
        QDir().mkpath(QFileInfo(strCfg).absolutePath());
        for (const QString &path : {strCfg, strHistory})
            QFile::remove(path);
        QVERIFY(QFile::link(outside("global_cfg.cfg"), strCfg));
        QVERIFY(QFile::link(outside("LoginHistory.xml"), strHistory));

        MainClient wnd;
        wnd.Initialize({QCoreApplication::applicationFilePath(), QStringLiteral("Token=t"),
                        QStringLiteral("ServerUrl=https://127.0.0.1:9")});
        wnd.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wnd));

        // A settings save: the alarm-sound switch of the settings page.
        QCheckBox *pSound = wnd.findChild<QCheckBox *>(QStringLiteral("alarmSoundCtrl"));
        QVERIFY(pSound);
        pSound->click();
        pSound->click();
        // A save of the login history.
        CLoginHistory history;
        QVERIFY(history.SetUserAndPassword("13800000001", "Velorn2026", "https://127.0.0.1:9", "1", "0"));
        QVERIFY(!history.SaveHistory());

        QCOMPARE(readFile(outside("global_cfg.cfg")), kConfig);
        QCOMPARE(readFile(outside("LoginHistory.xml")), kHistory);
        QCOMPARE(readFile(outside("MainClient.log")), kLog);
        for (const QString &path : {strCfg, strHistory})
            QVERIFY(QFileInfo(path).isSymLink());
        // Both writes were tried and refused.
        QFile log(qEnvironmentVariable("SCRIBO_DIR") + QStringLiteral("/SafeWrite.log"));
        QVERIFY(log.open(QIODevice::ReadOnly) && log.seek(g_nSafeWriteLogFrom));
        const QString strRefusals = QString::fromUtf8(log.readAll());
        QVERIFY(strRefusals.contains(QStringLiteral("/global_cfg.cfg (the destination is a symbolic link)")));
        QVERIFY(strRefusals.contains(QStringLiteral("/LoginHistory.xml (the destination is a symbolic link)")));
        // The window carries on: its switch still answers.
        QVERIFY(wnd.isVisible());
        const bool bBefore = pSound->isChecked();
        pSound->click();
        QCOMPARE(pSound->isChecked(), !bBefore);
        for (const QString &path : {strCfg, strHistory})
            QFile::remove(path);
    }

    // Only a WM_COPYDATA with dwData 12 is a token update.
    void copyThatIsNoTokenUpdateChangesNoToken()
    {
        MainClient wnd;
        wnd.Initialize({QCoreApplication::applicationFilePath(), QStringLiteral("Token=session-token")});
        QByteArray bytes("foreign-token");
        for (ULONG_PTR dwData : {ULONG_PTR(0), ULONG_PTR(13), ULONG_PTR(0x10000000C)}) {
            COPYDATASTRUCT data{dwData, DWORD(bytes.size()), bytes.data()};
            MSG msg{};
            msg.message = WM_COPYDATA;
            msg.wParam = 0;
            msg.lParam = reinterpret_cast<LPARAM>(&data);
            long result = 0;
            wnd.nativeEventFilter("windows_generic_MSG", &msg, &result);
            QCOMPARE(QString::fromStdString(g_LoginRes.strToken), QStringLiteral("session-token"));
        }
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
    g_pOutside = &dir;
    const QString strLogDir = qEnvironmentVariable("SCRIBO_DIR");
    QDir().mkpath(strLogDir);
    QFile::setPermissions(strLogDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    g_nSafeWriteLogFrom = QFileInfo(strLogDir + QStringLiteral("/SafeWrite.log")).size();
    writeFile(outside("MainClient.log"), kLog);
    QFile::remove(strLogDir + QStringLiteral("/MainClient.log"));
    QFile::link(outside("MainClient.log"), strLogDir + QStringLiteral("/MainClient.log"));
    QApplication app(argc, argv);
    TstHardeningMonitor test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hardening_monitor.moc"
