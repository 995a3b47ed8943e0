// The built program as real processes on the X server: one instance per
// machine, closing the login window ends the process with 0, and however the
// program ends at the login window, its QR socket closes with code 1000 and
// no reason.
#include "DevCloud.h"
#include "ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// After Qt's headers: Xlib's macros clash with names Qt uses.
#include "ProcessWindows.h"

#include <csignal>
#include <sys/types.h>

namespace {

QString program()
{
    return qEnvironmentVariable("VELORN_DIST_DIR") + QStringLiteral("/Velorn.exe");
}

QString readLog(const QString &dir)
{
    QFile f(dir + QStringLiteral("/Velorn.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

class TstLoginProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(program()), qPrintable(program()));
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X server (xvfb-run)");
        QVERIFY(m_dir.isValid());
    }

    void singleInstanceAndClose()
    {
        QProcess first;
        start(first, QStringLiteral("first"));
        QTRY_VERIFY_WITH_TIMEOUT(!visibleWindows(first.processId()).isEmpty(), 30000);

        // A second start finds the claim taken, says so and ends with 0.
        QProcess second;
        start(second, QStringLiteral("second"));
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(readLog(m_dir.filePath(QStringLiteral("second"))).contains(
            QStringLiteral("QvClientVelorn Has Already Opened")));
        QVERIFY(visibleWindows(second.processId()).isEmpty() || second.state() == QProcess::NotRunning);

        // The first instance carries on undisturbed.
        QTest::qWait(500);
        QCOMPARE(first.state(), QProcess::Running);
        const QStringList windows = visibleWindows(first.processId());
        QCOMPARE(windows.size(), 1);
        QVERIFY(!readLog(m_dir.filePath(QStringLiteral("first"))).contains(QStringLiteral("Has Already Opened")));

        // Its login window's close button ends it with 0.
        closeLoginWindow(windows.first());
        QVERIFY(first.waitForFinished(30000));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);

        // The claim went with it: the next start shows its login window.
        QProcess third;
        start(third, QStringLiteral("third"));
        QTRY_VERIFY_WITH_TIMEOUT(!visibleWindows(third.processId()).isEmpty(), 30000);
        closeLoginWindow(visibleWindows(third.processId()).first());
        QVERIFY(third.waitForFinished(30000));
        QCOMPARE(third.exitCode(), 0);
    }

    // The cloud sees the QR socket closed as the window closes it whenever it
    // is done with it, also when the program ends with the window open.
    void qrSocketClosedNormallyAtTheEnd_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("SIGTERM") << QStringLiteral("SIGTERM");
        QTest::newRow("close button") << QStringLiteral("close button");
    }

    void qrSocketClosedNormallyAtTheEnd()
    {
        QFETCH(QString, how);
        if (!m_cloud.isRunning())
            QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
        QVERIFY(m_cloud.reset());
        const QString strDir = m_dir.filePath(QStringLiteral("qr-") + QString(how).replace(QLatin1Char(' '), QLatin1Char('-')));
        QVERIFY(programfolder::make(strDir, {QStringLiteral("Config.ini")}));
        QVERIFY(QFile::copy(m_cloud.configIniPath(), strDir + QStringLiteral("/Config.ini")));

        QProcess proc;
        start(proc, strDir + QStringLiteral("/log"), strDir + QStringLiteral("/Velorn.exe"));
        // The login window listens on its code.
        QTRY_VERIFY_WITH_TIMEOUT(m_cloud.control(QStringLiteral("sockets")).value("qr").toInt() == 1, 60000);

        if (how == QLatin1String("SIGTERM")) {
            QCOMPARE(::kill(pid_t(proc.processId()), SIGTERM), 0);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!visibleWindows(proc.processId()).isEmpty(), 30000);
            closeLoginWindow(visibleWindows(proc.processId()).first());
        }
        QVERIFY(proc.waitForFinished(30000));
        QCOMPARE(proc.exitStatus(), QProcess::NormalExit);

        QJsonArray closes;
        QTRY_VERIFY_WITH_TIMEOUT(!(closes = m_cloud.requests(QStringLiteral("/ws/10002/close"))).isEmpty(), 10000);
        QCOMPARE(closes.size(), 1);
        const QJsonObject close = closes.first().toObject();
        QCOMPARE(close.value("code").toInt(), 1000);
        QCOMPARE(close.value("reason").toString(QStringLiteral("<none>")), QString());
    }

private:
    void start(QProcess &proc, const QString &name)
    {
        start(proc, m_dir.filePath(name), program());
    }

    void start(QProcess &proc, const QString &strLogDir, const QString &strProgram)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELORN_MUTEX_TEST_SCOPE"), m_dir.filePath(QStringLiteral("mutex")));
        env.insert(QStringLiteral("SCRIBO_DIR"), strLogDir);
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        proc.setProcessEnvironment(env);
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc.start(strProgram, QStringList());
        QVERIFY(proc.waitForStarted(10000));
    }

    // The close button sits at (264, 13) of the title bar inside the
    // window's 10-pixel margin.
    static void closeLoginWindow(const QString &window)
    {
        QProcess xdo;
        xdo.start(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                                              QStringLiteral("282"), QStringLiteral("31"), QStringLiteral("click"),
                                              QStringLiteral("1")});
        QVERIFY(xdo.waitForFinished(10000));
        QCOMPARE(xdo.exitCode(), 0);
    }

    QTemporaryDir m_dir;
    DevCloud m_cloud;
};

QTEST_GUILESS_MAIN(TstLoginProcess)
#include "tst_login_process.moc"
