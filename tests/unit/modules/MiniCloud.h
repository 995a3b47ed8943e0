#pragma once
// A plain-HTTP stand-in for the cloud REST API on loopback, enough for the
// module pages: it records every request and answers each path from a queue
// of replies (the last reply of a path repeats).
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTcpServer>

struct MiniRequest
{
    QByteArray method;
    QByteArray path;
    QMap<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
};

struct MiniReply
{
    int status = 200;
    QByteArray body;
};

class MiniCloud : public QObject
{
    Q_OBJECT
public:
    explicit MiniCloud(QObject *parent = nullptr);
    ~MiniCloud() override;
    bool listen();
    QString baseUrl() const;

    void queue(const QByteArray &path, int status, const QByteArray &body);
    // Requests of a held path wait for release() before they are answered.
    void hold(const QByteArray &path) { m_held.insert(path); }
    void release(const QByteArray &path);
    QList<MiniRequest> requests(const QByteArray &path) const;
    int count(const QByteArray &path) const { return requests(path).size(); }

    // An alarm list reply: items given as (id, serial, name, channel, alarmTime ms, isRead).
    struct Alarm
    {
        int id;
        QByteArray serial;
        QByteArray name;
        int channel;
        qint64 timeMs;
        int isRead;
    };
    static QByteArray alarmList(const QList<Alarm> &alarms, int total);

signals:
    void requestSeen(const QByteArray &path);

private:
    void onConnection();
    void serve(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const QByteArray &path);

    QTcpServer m_server;
    QHash<QByteArray, QList<MiniReply>> m_replies;
    QList<MiniRequest> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QSet<QByteArray> m_held;
    QList<QPair<QPointer<QTcpSocket>, QByteArray>> m_waiting;
};
