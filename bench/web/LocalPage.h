#pragma once
// A page served over plain HTTP from inside the benchmark process, so that
// the network plays no part: every request gets the same small page with a
// solid background that tells when it is painted.
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QWidget>
#include <QTcpServer>
#include <QTcpSocket>

class LocalPage : public QTcpServer
{
public:
    static QColor background() { return QColor(0x21, 0x96, 0xf3); }

    explicit LocalPage(QObject *parent = nullptr)
        : QTcpServer(parent)
    {
        connect(this, &QTcpServer::newConnection, this, [this]() {
            while (QTcpSocket *pSocket = nextPendingConnection()) {
                connect(pSocket, &QTcpSocket::readyRead, pSocket, [pSocket]() {
                    if (!pSocket->readAll().contains("\r\n\r\n"))
                        return;
                    const QByteArray body =
                        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>page</title></head>"
                        "<body style=\"margin:0;background:#2196f3\"><h1>web tab</h1></body></html>";
                    pSocket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
                                   + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    pSocket->disconnectFromHost();
                });
                connect(pSocket, &QTcpSocket::disconnected, pSocket, &QObject::deleteLater);
            }
        });
        listen(QHostAddress::LocalHost, 0);
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1/web/app/9001").arg(serverPort()); }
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
