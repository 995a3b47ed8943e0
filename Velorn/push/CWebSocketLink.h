#pragma once
// The push channel of a signed-in session: one secure web socket to the
// cloud's push endpoint, kept alive by a heartbeat and opened again after a
// time-out or a drop. Every accepted frame becomes an alarm record or a
// notice record, handed on by a signal in the GUI thread.

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

class QTimer;
class QTimerEvent;
class QWebSocket;

class CWebSocketLink : public QObject
{
    Q_OBJECT

public:
    explicit CWebSocketLink(QObject *parent = nullptr);
    ~CWebSocketLink() override;

    enum LinkState { Idle, Connecting, Connected, Waiting, Stopped };
    LinkState linkState() const { return m_state; }

    // What one frame carries.
    enum FrameKind { FrameAlarm, FrameNotice, FrameDropped };
    // Reads one frame; the record (AlarmInfo or PushedMsgInfo) goes into
    // record. Dropped frames are logged by kind and size, never by content.
    // A 20002 notice counts only when its content is strSessionToken.
    static FrameKind ParseFrame(const QString &strFrame, const QString &strSessionToken, QVariant &record);

    // "wss://" + what follows the first "//" of the server URL + "/ws/10003/" +
    // the token; invalid when the server URL names no host or the token is empty.
    static QUrl PushUrl(const QString &strServUrl, const QString &strToken);

    // The HTTP status with which the server refused to upgrade the socket,
    // read from the socket's error text (the socket reports nothing else of
    // its handshake's answer, and words it as the Qt in use does); 0 when no
    // status can be read from it.
    static int RefusedUpgradeStatus(const QString &strSocketError);

    // Longer frames are dropped unread and the channel stays up; the socket
    // itself refuses messages beyond kMaxSocketMessage (and then reconnects).
    static const int kMaxFrameChars = 256 * 1024;
    static const int kMaxSocketMessage = 8 * 1024 * 1024;
    // Frames waiting to be handled; a flood beyond this loses its oldest frames.
    static const int kMaxQueuedFrames = 10000;
    // Frames are handled in slices of about this long, so that a burst never
    // keeps the event loop (and the windows) waiting.
    static const int kSliceMs = 8;

    // Knobs for tests; the defaults are the production values.
    void setOpenTimeOut(int nMs);       // 10000
    void setReconnectDelay(int nMs);    // 60000
    void setBeatInterval(int nMs);      // 10000

public slots:
    // Opens the socket unless it is already opening or open.
    void ConnectWebSocket();
    // Closes the socket; a pending reconnect is cancelled.
    void StopWebSocket();

signals:
    void sig_startConnect();
    void sig_stopConnect();
    void sigGetAlarmMsg(QVariant alarm);
    void sigGetPushedMsg(QVariant notice);
    // The server refused the session token (HTTP 401 to the upgrade). The
    // link waits as after any failed attempt; a new token ends the wait
    // (ConnectWebSocket).
    void sigTokenRefused();
    // An attempt failed before the upgrade without an answer that could be
    // read (no status in the socket's error text, or the line ended first):
    // the token may have been refused. The link waits as after any failed
    // attempt; a new token ends the wait (ConnectWebSocket).
    void sigRefusalUnread();

protected:
    void timerEvent(QTimerEvent *event) override;

private slots:
    void WebSocketConnectedSlot();
    void WebSocketDisconnectedSlot();
    void WebSocketErrSlot(QAbstractSocket::SocketError error);
    void WebSocketRecvMsgSlot(const QString &message);
    void slot_connectSttChged(QAbstractSocket::SocketState state);
    void slot_openTmOut();

private:
    void tearDown();
    void dropAndWait();
    void reportUnreadRefusal();
    void killBeat();
    void handleFrame(const QString &strFrame);
    void handleQueuedFrames();

    QWebSocket *m_pWebSocket = nullptr;
    QTimer *m_pOpenTimer = nullptr;
    int m_nBeatTimerId = -1;
    int m_nBeatInterval = 10000;
    // One single-shot timer: a drop never schedules a second reconnect.
    QTimer *m_pReconnectTimer = nullptr;
    LinkState m_state = Idle;
    // The session token the running attempt was opened with.
    QString m_strAttemptToken;
    QStringList m_queuedFrames;
    QTimer *m_pQueueTimer = nullptr;
    // Runs while a slice of frame handling is open.
    QElapsedTimer m_sliceClock;
};
