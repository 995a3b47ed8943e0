// The built program as real processes on the X server: one instance per
// machine, and closing the login window ends the process with 0.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString program()
{
    return qEnvironmentVariable("VELORN_DIST_DIR") + QStringLiteral("/Velorn.exe");
}

// Visible X11 windows of a process (xdotool), empty while it shows none.
QStringList visibleWindows(qint64 pid)
{
    QProcess xdo;
    xdo.start(QStringLiteral("xdotool"),
              {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid)});
    if (!xdo.waitForFinished(10000))
        return {};
    return QString::fromLatin1(xdo.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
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

private:
    void start(QProcess &proc, const QString &name)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELORN_MUTEX_TEST_SCOPE"), m_dir.filePath(QStringLiteral("mutex")));
        env.insert(QStringLiteral("SCRIBO_DIR"), m_dir.filePath(name));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        proc.setProcessEnvironment(env);
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc.start(program(), QStringList());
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
};

QTEST_GUILESS_MAIN(TstLoginProcess)
#include "tst_login_process.moc"
