// Service addresses that are not https: the built programs refuse them at
// start, say so in their log, send nothing (neither to the development cloud
// nor to anything listening on the address) and keep running; the login
// window shows the service-error text.
#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "CLoginWnd.h"
#include "DevCloud.h"
#include "FileText.h"
#include "ProgramFolder.h"

#include <QLabel>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

class TstHardeningHttps : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
        QVERIFY(m_listener.listen(QHostAddress::LocalHost));
        connect(&m_listener, &QTcpServer::newConnection, this, [this]() {
            while (QTcpSocket *pSocket = m_listener.nextPendingConnection()) {
                ++m_nConnections;
                pSocket->deleteLater();
            }
        });
    }

    // Each address in turn is plain http (pointing at the development cloud's
    // own port, or at a listener that counts connections), the others https.
    void refusedAtStartNothingSent_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("atCloud");
        QTest::newRow("cloud address, at the cloud") << "ServUrl" << true;
        QTest::newRow("cloud address, at a listener") << "ServUrl" << false;
        QTest::newRow("open-authorisation address") << "OpenAuthUrl" << false;
        QTest::newRow("statistics address") << "DcLogUrl" << false;
    }
    void refusedAtStartNothingSent()
    {
        QFETCH(QString, key);
        QFETCH(bool, atCloud);
        const QString strFolder = m_dir.filePath(QString::number(++m_nCase));
        QVERIFY(programfolder::make(strFolder, {QStringLiteral("Config.ini")}));
        const QString strPlain = atCloud ? QStringLiteral("http://127.0.0.1:%1").arg(m_cloud.port())
                                         : QStringLiteral("http://127.0.0.1:%1").arg(m_listener.serverPort());
        QMap<QString, QString> urls{{"ServUrl", m_cloud.baseUrl()},
                                    {"DcLogUrl", m_cloud.dcLogUrl()},
                                    {"OpenAuthUrl", m_cloud.openAuthUrl()}};
        urls[key] = strPlain + (key == QLatin1String("ServUrl") ? QString() : QStringLiteral("/x"));
        QFile ini(strFolder + QStringLiteral("/Config.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Login]\n");
        for (auto it = urls.cbegin(); it != urls.cend(); ++it)
            ini.write((it.key() + QLatin1Char('=') + it.value() + QLatin1Char('\n')).toUtf8());
        ini.close();

        QVERIFY(m_cloud.control(QStringLiteral("requests/clear")).value(QStringLiteral("error")).isUndefined());
        const int nConnectionsBefore = m_nConnections;
        QProcess velorn;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SCRIBO_DIR"), strFolder + QStringLiteral("/log"));
        env.insert(QStringLiteral("VELORN_MUTEX_TEST_SCOPE"), strFolder + QStringLiteral("/mutex"));
        velorn.setProcessEnvironment(env);
        velorn.start(strFolder + QStringLiteral("/Velorn.exe"), QStringList());
        QVERIFY(velorn.waitForStarted(10000));
        const QString strLog = strFolder + QStringLiteral("/log/Velorn.log");
        QTRY_VERIFY_WITH_TIMEOUT(FileText(strLog).contains(QStringLiteral("Login/%1 refused").arg(key)), 30000);
        // Long enough for the login window's first requests to have gone out.
        QTest::qWait(3000);
        QCOMPARE(velorn.state(), QProcess::Running);
        QCOMPARE(m_nConnections, nConnectionsBefore);
        if (key == QLatin1String("ServUrl")) {
            QCOMPARE(m_cloud.requests().size(), 0);
        } else {
            // Only the refused address is left alone; the rest of the service
            // is used as usual.
            for (const QJsonValue &request : m_cloud.requests()) {
                const QString strPath = request.toObject().value(QStringLiteral("path")).toString();
                QVERIFY2(!strPath.startsWith(QUrl(urls.value(key)).path()), qPrintable(strPath));
            }
        }
        QVERIFY(!FileText(strLog).contains(strPlain));
        velorn.kill();
        velorn.waitForFinished(10000);
    }

    // The login window of a program whose cloud address was refused says the
    // service failed, without asking anyone.
    void loginWindowShowsTheServiceError()
    {
        const QString strIni = QCoreApplication::applicationDirPath() + QStringLiteral("/Config.ini");
        QFile::remove(strIni);
        QFile ini(strIni);
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[Login]\nServUrl=http://127.0.0.1:%1\n").arg(m_listener.serverPort()).toUtf8());
        ini.close();
        CGlobalParam::g_strConfigPath = strIni;
        CHttpClient client;
        CLoginWnd wnd;
        wnd.show();
        QLabel *pQr = wnd.findChild<QLabel *>(QStringLiteral("qrcodeLabel"));
        QVERIFY(pQr);
        QTRY_COMPARE_WITH_TIMEOUT(pQr->text(), QStringLiteral("服务异常"), 10000);
        QTest::qWait(500);
        QCOMPARE(m_nConnections, 0);
        QFile::remove(strIni);
    }

    // Monitor given a plain address on its command line sends nothing there.
    void monitorRefusesAPlainServerUrl()
    {
        const QString strFolder = m_dir.filePath(QStringLiteral("monitor"));
        QVERIFY(programfolder::make(strFolder, {}));
        const int nBefore = m_nConnections;
        QProcess monitor;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SCRIBO_DIR"), strFolder + QStringLiteral("/log"));
        monitor.setProcessEnvironment(env);
        const QString strPlain = QStringLiteral("http://127.0.0.1:%1").arg(m_listener.serverPort());
        monitor.start(strFolder + QStringLiteral("/module/Monitor/Monitor.exe"),
                      {QStringLiteral("ServerUrl=") + strPlain, QStringLiteral("DcLogUrl=") + strPlain,
                       QStringLiteral("CmDclogUrl=Ver=1"), QStringLiteral("Token=")});
        QVERIFY(monitor.waitForStarted(10000));
        const QString strLog = strFolder + QStringLiteral("/log/MainClient.log");
        QTRY_VERIFY_WITH_TIMEOUT(FileText(strLog).contains(QStringLiteral("ServerUrl refused")), 30000);
        QVERIFY(FileText(strLog).contains(QStringLiteral("DcLogUrl refused")));
        QTest::qWait(3000);
        QCOMPARE(m_nConnections, nBefore);
        monitor.kill();
        monitor.waitForFinished(10000);
    }

private:
    DevCloud m_cloud;
    QTemporaryDir m_dir;
    QTcpServer m_listener;
    int m_nConnections = 0;
    int m_nCase = 0;
};

QTEST_MAIN(TstHardeningHttps)
#include "tst_hardening_https.moc"
