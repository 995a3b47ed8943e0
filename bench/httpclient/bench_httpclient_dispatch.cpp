// Replies per second through CHttpClient (request building, tagging, the
// reply dispatcher and the answer signal) against a bare
// QNetworkAccessManager posting the same bytes to the same loopback server.
//
// The client speaks only HTTPS: the server runs in its own thread with the
// development cloud's server certificate (its CA trusted by devcloud/trust, as
// for the programs) and answers every request on the connection it came on.
// The client asks for a connection of its own per request ("Connection:
// close"), so the bare side does too: both pay the same handshakes, and the
// difference left is the client's own work. Both sides keep the same number
// of requests in flight (one per application id for the client's version
// query, which is the request type that may run several times at once).
//
// Usage: bench_httpclient_dispatch [requests=3000] [inflight=6]

#include "CHttpClient.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSettings>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

const QByteArray kReply =
    "{\"code\":\"92000\",\"msg\":\"no newer version\",\"data\":[]}";

// Minimal HTTPS/1.1 responder: reads a request head and its body, answers,
// and closes the connection when the request asks for it.
class LoopbackServer : public QTcpServer
{
public:
    QSslCertificate certificate;
    QSslKey key;

protected:
    void incomingConnection(qintptr fd) override
    {
        auto *sock = new QSslSocket(this);
        sock->setSocketDescriptor(fd);
        sock->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        sock->setLocalCertificate(certificate);
        sock->setPrivateKey(key);
        sock->startServerEncryption();
        auto *buf = new QByteArray;
        connect(sock, &QSslSocket::readyRead, sock, [sock, buf] {
            buf->append(sock->readAll());
            // Acknowledge at once: the client writes a request's head and body
            // separately, and a delayed acknowledgement would hold the body back
            // and measure the kernel's timer instead of the client.
            int one = 1;
            setsockopt(int(sock->socketDescriptor()), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof(one));
            for (;;) {
                const int headEnd = buf->indexOf("\r\n\r\n");
                if (headEnd < 0)
                    return;
                int length = 0;
                const int cl = buf->toLower().indexOf("content-length:");
                if (cl >= 0 && cl < headEnd)
                    length = buf->mid(cl + 15, buf->indexOf("\r\n", cl) - cl - 15).trimmed().toInt();
                if (buf->size() < headEnd + 4 + length)
                    return;
                const bool close = buf->left(headEnd).toLower().contains("connection: close");
                buf->remove(0, headEnd + 4 + length);
                sock->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                            + QByteArray::number(kReply.size()) + (close ? "\r\nConnection: close" : "")
                            + "\r\n\r\n" + kReply);
                if (close) {
                    sock->disconnectFromHost();
                    return;
                }
            }
        });
        connect(sock, &QSslSocket::disconnected, sock, [sock, buf] {
            delete buf;
            sock->deleteLater();
        });
    }
};

double runClient(int total, int inflight)
{
    CHttpClient *client = CHttpClient::GetInstance();
    int sent = 0;
    int answered = 0;
    QEventLoop loop;
    QObject::connect(client, &CHttpClient::sigGetVer, &loop, [&](QByteArray, int appId, int err) {
        if (err != 0) {
            std::fprintf(stderr, "client: error %d\n", err);
            loop.exit(1);
            return;
        }
        if (++answered == total)
            loop.quit();
        else if (sent < total) {
            ++sent;
            client->HttpGetVersion(QStringLiteral("1.0.0"), appId);
        }
    });
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < inflight && sent < total; ++i, ++sent)
        client->HttpGetVersion(QStringLiteral("1.0.0"), i);
    if (loop.exec() != 0)
        return 0;
    return answered * 1000.0 / qMax<qint64>(1, t.elapsed());
}

double runBare(const QString &base, int total, int inflight)
{
    QNetworkAccessManager nam;
    QNetworkRequest req(QUrl(base + QStringLiteral("/api/operation/ver/upgrade/pc/get")));
    req.setRawHeader("userType", "enterprise");
    req.setRawHeader("Content-Type", "application/json");
    req.setRawHeader("Connection", "close");
    QJsonObject obj;
    obj.insert(QStringLiteral("clientType"), 4);
    obj.insert(QStringLiteral("ver"), QStringLiteral("1.0.0"));
    obj.insert(QStringLiteral("appId"), 0);
    const QByteArray body = QJsonDocument(obj).toJson(QJsonDocument::Indented);

    int sent = 0;
    int answered = 0;
    QEventLoop loop;
    QObject::connect(&nam, &QNetworkAccessManager::finished, &loop, [&](QNetworkReply *reply) {
        reply->readAll();
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            std::fprintf(stderr, "bare: error %d\n", int(reply->error()));
            loop.exit(1);
            return;
        }
        if (++answered == total)
            loop.quit();
        else if (sent < total) {
            ++sent;
            nam.post(req, body);
        }
    });
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < inflight && sent < total; ++i, ++sent)
        nam.post(req, body);
    if (loop.exec() != 0)
        return 0;
    return answered * 1000.0 / qMax<qint64>(1, t.elapsed());
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int total = argc > 1 ? QByteArray(argv[1]).toInt() : 3000;
    const int inflight = argc > 2 ? QByteArray(argv[2]).toInt() : 6;

    // The development cloud's certificates, made once per machine.
    const QString strSource = qEnvironmentVariable("VELORN_SOURCE_DIR", QStringLiteral(VELORN_SOURCE_DIR_DEFAULT));
    if (QProcess::execute(QStringLiteral("/usr/bin/python3"),
                          {strSource + QStringLiteral("/devcloud/run"), QStringLiteral("--certs-only")}) != 0) {
        std::fprintf(stderr, "cannot make the development cloud's certificates\n");
        return 2;
    }
    const QString strHome = qEnvironmentVariable("VELORN_DEVCLOUD_HOME", QDir::homePath() + QStringLiteral("/.velorn-devcloud"));
    QFile certFile(strHome + QStringLiteral("/server.pem"));
    QFile keyFile(strHome + QStringLiteral("/server.key"));
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "no server certificate in %s\n", qPrintable(strHome));
        return 2;
    }

    QThread serverThread;
    LoopbackServer server;
    server.certificate = QSslCertificate(certFile.readAll());
    const QByteArray baKey = keyFile.readAll();
    server.key = QSslKey(baKey, QSsl::Ec);
    if (server.key.isNull())
        server.key = QSslKey(baKey, QSsl::Rsa);
    if (server.certificate.isNull() || server.key.isNull()) {
        std::fprintf(stderr, "cannot read the server certificate or its key\n");
        return 2;
    }
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "cannot listen\n");
        return 2;
    }
    server.moveToThread(&serverThread);
    serverThread.start();
    const QString base = QStringLiteral("https://127.0.0.1:%1").arg(server.serverPort());

    const QString ini = QCoreApplication::applicationDirPath() + QStringLiteral("/Config.ini");
    QFile::remove(ini);
    {
        QSettings settings(ini, QSettings::IniFormat);
        settings.setValue(QStringLiteral("Login/ServUrl"), base);
        settings.setValue(QStringLiteral("Login/DcLogUrl"), base);
        settings.setValue(QStringLiteral("Login/OpenAuthUrl"), base);
    }

    // Warm both paths up (connections, first-use costs), then alternate runs.
    runBare(base, 200, inflight);
    runClient(200, inflight);
    double bare = 0, client = 0;
    const int rounds = 3;
    for (int i = 0; i < rounds; ++i) {
        bare += runBare(base, total / rounds, inflight);
        client += runClient(total / rounds, inflight);
    }
    bare /= rounds;
    client /= rounds;
    const double ratio = bare > 0 ? client / bare : 0;
    std::printf("bare QNetworkAccessManager: %.0f replies/s\n", bare);
    std::printf("CHttpClient dispatcher:     %.0f replies/s\n", client);
    std::printf("ratio: %.2f (target >= 0.80) %s\n", ratio, ratio >= 0.8 ? "OK" : "BELOW TARGET");

    serverThread.quit();
    serverThread.wait();
    return ratio >= 0.8 ? 0 : 1;
}
