/*
 * Listens on loopback and answers each complete HTTP request head it reads with a 302 whose
 * Location points back at this server under /loop/N, where N is the running request count. Bytes
 * are buffered per socket until a blank line ends a head, and bodies are not parsed. A socket's
 * buffer is dropped and the socket deleted when it disconnects.
 */
#pragma once
// A plain-HTTP peer on loopback that answers every request with a redirect to
// itself: the one thing the development cloud cannot do.
#include <QTcpServer>
#include <QTcpSocket>

class RedirectLoop : public QTcpServer
{
public:
    RedirectLoop()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *pSocket = nextPendingConnection()) {
                connect(pSocket, &QTcpSocket::readyRead, this, [this, pSocket] {
                    m_buffers[pSocket] += pSocket->readAll();
                    QByteArray &buf = m_buffers[pSocket];
                    int nEnd;
                    while ((nEnd = buf.indexOf("\r\n\r\n")) >= 0) {
                        buf.remove(0, nEnd + 4);
                        ++m_nRequests;
                        const QByteArray location = "http://127.0.0.1:" + QByteArray::number(serverPort()) +
                                                    "/loop/" + QByteArray::number(m_nRequests);
                        pSocket->write("HTTP/1.1 302 Found\r\nLocation: " + location +
                                       "\r\nContent-Length: 0\r\n\r\n");
                    }
                });
                connect(pSocket, &QTcpSocket::disconnected, this, [this, pSocket] {
                    m_buffers.remove(pSocket);
                    pSocket->deleteLater();
                });
            }
        });
    }
    int requests() const { return m_nRequests; }

private:
    QHash<QTcpSocket *, QByteArray> m_buffers;
    int m_nRequests = 0;
};
