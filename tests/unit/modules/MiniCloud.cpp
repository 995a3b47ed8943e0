/*
 * Runs a loopback HTTP server for tests. Bytes from each connection are buffered per socket and
 * split into requests at the blank line plus Content-Length. Each request is recorded in arrival
 * order and answered from a per-path queue of replies. A held path parks its sockets in a waiting
 * list until release() answers them in arrival order. requestSeen fires once a request is recorded
 * and either answered or parked. A path with nothing queued gets a 404 with a small JSON body.
 */
#include "MiniCloud.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

MiniCloud::MiniCloud(QObject *parent)
    : QObject(parent)
{
    // Made once here, so every accepted connection goes through onConnection; no client can
    // connect until listen() has succeeded.
    connect(&m_server, &QTcpServer::newConnection, this, &MiniCloud::onConnection);
}

MiniCloud::~MiniCloud()
{
    // Sockets go first, while the buffers their handlers touch still exist.
    for (QTcpSocket *s : m_server.findChildren<QTcpSocket *>()) {
        // The server creates accepted sockets as its children. Cutting their links to this object
        // first keeps the disconnected lambda, which touches m_buffers and calls deleteLater, from
        // running during teardown.
        s->disconnect(this);
        delete s;
    }
}

bool MiniCloud::listen()
{
    // Port 0 lets the system pick a free port. baseUrl() reads it back, so it is only meaningful
    // after a successful listen().
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QString MiniCloud::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

void MiniCloud::queue(const QByteArray &path, int status, const QByteArray &body)
{
    // Replies of one path are answered front first. Queuing a 401 and then a 200 gives the first
    // request the 401 and every later request the 200.
    m_replies[path].append({status, body});
}

QList<MiniRequest> MiniCloud::requests(const QByteArray &path) const
{
    QList<MiniRequest> out;
    // Matches the path as bytes, query string included, and keeps the order in which the requests
    // arrived.
    for (const MiniRequest &r : m_requests) {
        if (r.path == path)
            out.append(r);
    }
    return out;
}

// The item count and total are independent: total goes into the page block as given, next to a
// fixed page 1 and size 30. Each item also gets a fixed alarmType, isEncrypt 0 and an empty
// picUrl.
QByteArray MiniCloud::alarmList(const QList<Alarm> &alarms, int total)
{
    QJsonArray data;
    for (const Alarm &a : alarms) {
        QJsonObject o;
        o.insert(QStringLiteral("id"), a.id);
        o.insert(QStringLiteral("deviceSerial"), QString::fromUtf8(a.serial));
        o.insert(QStringLiteral("deviceName"), QString::fromUtf8(a.name));
        o.insert(QStringLiteral("channelNo"), a.channel);
        // A double holds integers exactly up to 2^53, which is far above epoch milliseconds.
        o.insert(QStringLiteral("alarmTime"), static_cast<double>(a.timeMs));
        o.insert(QStringLiteral("alarmType"), QStringLiteral("移动侦测"));
        o.insert(QStringLiteral("isRead"), a.isRead);
        o.insert(QStringLiteral("isEncrypt"), 0);
        o.insert(QStringLiteral("picUrl"), QString());
        data.append(o);
    }
    QJsonObject page{{QStringLiteral("page"), 1}, {QStringLiteral("size"), 30}, {QStringLiteral("total"), total}};
    // code is sent as the string "200", not as a number.
    QJsonObject root{{QStringLiteral("code"), QStringLiteral("200")},
                     {QStringLiteral("msg"), QStringLiteral("ok")},
                     {QStringLiteral("data"), data},
                     {QStringLiteral("page"), page}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

void MiniCloud::onConnection()
{
    // Drains every pending connection, because one newConnection signal can stand for several
    // clients.
    while (QTcpSocket *s = m_server.nextPendingConnection()) {
        connect(s, &QTcpSocket::readyRead, this, [this, s] { serve(s); });
        connect(s, &QTcpSocket::disconnected, this, [this, s] {
            // The buffer is dropped before the socket goes, so m_buffers never keeps a key for a
            // deleted socket.
            m_buffers.remove(s);
            s->deleteLater();
        });
    }
}

void MiniCloud::serve(QTcpSocket *socket)
{
    // The first read of a socket creates its empty buffer. The reference stays valid through the
    // loop because no other entry is inserted meanwhile.
    QByteArray &buf = m_buffers[socket];
    buf += socket->readAll();
    // Loops because one read can carry several requests or only part of one. An incomplete request
    // stays in buf until the next readyRead.
    for (;;) {
        const int end = buf.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // Lines are split at '\n' only; the '\r' left at the end of each line is removed by
        // trimmed().
        const QList<QByteArray> lines = buf.left(end).split('\n');
        MiniRequest req;
        // A request line such as "POST /api/msg/list HTTP/1.1" gives method POST and path
        // /api/msg/list. A malformed line yields empty arrays instead of failing.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        req.method = first.value(0);
        req.path = first.value(1);
        int length = 0;
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines.at(i).indexOf(':');
            // Lines with no colon, or with the colon first, carry no header name and are skipped.
            if (colon <= 0)
                continue;
            // Names are lower-cased, so lookups in tests are independent of the client's spelling;
            // a repeated header keeps its last value.
            const QByteArray name = lines.at(i).left(colon).trimmed().toLower();
            req.headers.insert(name, lines.at(i).mid(colon + 1).trimmed());
            if (name == "content-length")
                length = lines.at(i).mid(colon + 1).trimmed().toInt();
        }
        // Waits for the whole body. With the header end at 100 and Content-Length 20, 124 bytes
        // must be buffered before the request is taken.
        if (buf.size() < end + 4 + length)
            return;
        req.body = buf.mid(end + 4, length);
        // Only this request's bytes are removed, leaving any following request for the next pass
        // of the loop.
        buf.remove(0, end + 4 + length);
        m_requests.append(req);
        // A held request is recorded at once but answered later. The QPointer lets release() tell
        // whether the socket has closed in the meantime.
        if (m_held.contains(req.path))
            m_waiting.append(qMakePair(QPointer<QTcpSocket>(socket), req.path));
        else
            answer(socket, req.path);
        emit requestSeen(req.path);
    }
}

void MiniCloud::answer(QTcpSocket *socket, const QByteArray &path)
{
    // An unknown path gets an empty list inserted here, which leads to the 404 branch.
    QList<MiniReply> &q = m_replies[path];
    MiniReply reply;
    if (q.isEmpty())
        reply = {404, QByteArray("{\"code\":\"404\"}")};
    else
        reply = q.size() > 1 ? q.takeFirst() : q.first();
    // Content-Length is always sent, so the client can find where the body ends on a connection
    // that stays open.
    socket->write("HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\n"
                  + "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(reply.body.size())
                  + "\r\n\r\n" + reply.body);
}

void MiniCloud::release(const QByteArray &path)
{
    // Unholding first means requests that arrive from now on are answered directly.
    m_held.remove(path);
    // The index only advances past entries of other paths, because takeAt shifts the later entries
    // down. Parked requests of this path are answered in the order they arrived.
    for (int i = 0; i < m_waiting.size();) {
        if (m_waiting.at(i).second != path) {
            ++i;
            continue;
        }
        const auto w = m_waiting.takeAt(i);
        // A socket closed while it waited is null here. It is skipped and takes no reply from the
        // queue.
        if (w.first)
            answer(w.first, path);
    }
}
