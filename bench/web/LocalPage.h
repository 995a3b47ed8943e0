#pragma once
// A page served over HTTPS from inside the benchmark process, so that the
// network plays no part: every request gets the same small page with a
// solid background that tells when it is painted. Web tabs open only https
// addresses; the page uses the development cloud's certificate, whose CA the
// machine trusts (devcloud/trust), made first when it is missing.
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QWidget>

#include <memory>

class LocalPage : public QTcpServer
{
public:
    static QColor background() { return QColor(0x21, 0x96, 0xf3); }

    explicit LocalPage(QObject *parent = nullptr)
        : QTcpServer(parent)
    {
        QString strHome = qEnvironmentVariable("VELORN_DEVCLOUD_HOME");
        if (strHome.isEmpty())
            strHome = QDir::homePath() + QStringLiteral("/.velorn-devcloud");
        const QString strCert = strHome + QStringLiteral("/server.pem");
        const QString strKey = strHome + QStringLiteral("/server.key");
        if (!QFile::exists(strCert) || !QFile::exists(strKey))
            QProcess::execute(QStringLiteral("/usr/bin/python3"),
                              {QStringLiteral(VELORN_SOURCE_DIR "/devcloud/run"), QStringLiteral("--certs-only")});
        QFile cert(strCert);
        QFile key(strKey);
        if (cert.open(QIODevice::ReadOnly))
            m_cert = QSslCertificate(cert.readAll(), QSsl::Pem);
        if (key.open(QIODevice::ReadOnly))
            m_key = QSslKey(key.readAll(), QSsl::Ec, QSsl::Pem);
        listen(QHostAddress::LocalHost, 0);
    }

    bool ready() const { return isListening() && !m_cert.isNull() && !m_key.isNull(); }
    QString url() const { return QStringLiteral("https://127.0.0.1:%1/web/app/9001").arg(serverPort()); }

protected:
    void incomingConnection(qintptr nDescriptor) override
    {
        auto *pSocket = new QSslSocket(this);
        if (!pSocket->setSocketDescriptor(nDescriptor)) {
            delete pSocket;
            return;
        }
        pSocket->setLocalCertificate(m_cert);
        pSocket->setPrivateKey(m_key);
        auto request = std::make_shared<QByteArray>();
        connect(pSocket, &QSslSocket::readyRead, pSocket, [pSocket, request]() {
            *request += pSocket->readAll();
            if (!request->contains("\r\n\r\n"))
                return;
            request->clear();
            const QByteArray body =
                "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>page</title></head>"
                "<body style=\"margin:0;background:#2196f3\"><h1>web tab</h1></body></html>";
            pSocket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
                           + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            pSocket->disconnectFromHost();
        });
        connect(pSocket, &QSslSocket::disconnected, pSocket, &QObject::deleteLater);
        pSocket->startServerEncryption();
    }

private:
    QSslCertificate m_cert;
    QSslKey m_key;
};

// True once the widget shows the page's background in its lower half (the
// tool strip of a web tab sits at the top).
inline bool showsPage(QWidget *pWidget)
{
    if (!pWidget || !pWidget->isVisible())
        return false;
    const QImage image = pWidget->grab().toImage();
    if (image.isNull())
        return false;
    return QColor(image.pixel(image.width() / 2, image.height() * 3 / 4)) == LocalPage::background();
}
