#pragma once
// A plain-http listener on loopback that only counts who connects and hangs
// up: what must never travel over plain http shows as a count above zero.
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

class PlainListener : public QTcpServer
{
public:
    PlainListener()
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this]() {
            while (QTcpSocket *pSocket = nextPendingConnection()) {
                ++m_nConnections;
                pSocket->close();
            }
        });
    }
    int connections() const { return m_nConnections; }
    // "http://127.0.0.1:<port><strPath>"
    QString url(const QString &strPath) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(strPath);
    }

private:
    int m_nConnections = 0;
};
