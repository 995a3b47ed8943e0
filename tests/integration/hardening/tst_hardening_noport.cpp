// Without a message port (its folder is refused: here a link instead of a
// folder of the user's own) no module can report its window: opening one
// ends at once as every failed opening does, instead of waiting for ever.
#include "CTipMsg.h"
#include "Velorn.h"

#include <QLabel>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <Win32Port.h>

class TstHardeningNoPort : public QObject
{
    Q_OBJECT

private slots:
    void moduleStartFailsAtOnce()
    {
        QVERIFY(!Win32MessagePortReady());
        Velorn wnd;
        AppInfo app;
        app.appId = 1;
        app.appName = QStringLiteral("视频监控应用");
        qputenv("APPHOST_TRACE", m_trace.filePath(QStringLiteral("module.trace")).toUtf8());
        QElapsedTimer clock;
        clock.start();
        wnd.OpenModule(QStringLiteral(APPHOST_TEST_MODULE), app, true);
        QVERIFY(clock.elapsed() < 10000);
        QVERIFY(!wnd.startedProcMap().contains(1));
        CTipMsg *pTip = wnd.findChild<CTipMsg *>();
        QVERIFY(pTip);
        QCOMPARE(pTip->findChild<QLabel *>(QStringLiteral("msgtext"))->text(),
                 QStringLiteral("视频监控应用打开失败，稍后重试"));
        wnd.CloseAllOpenProcess(1);
    }

private:
    QTemporaryDir m_trace;
};

int main(int argc, char **argv)
{
    // The port's folder is a link: refused, so this process gets no port.
    QTemporaryDir dir;
    QDir().mkdir(dir.filePath(QStringLiteral("real")));
    QFile::link(dir.filePath(QStringLiteral("real")), dir.filePath(QStringLiteral("runtime")));
    qputenv("VELORN_WIN32_RUNTIME_DIR", QFile::encodeName(dir.filePath(QStringLiteral("runtime"))));
    QApplication app(argc, argv);
    TstHardeningNoPort test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hardening_noport.moc"
