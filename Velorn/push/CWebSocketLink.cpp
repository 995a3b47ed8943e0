#include "CWebSocketLink.h"

#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "CJsonParse.h"
#include "PushRecords.h"
#include "VelornLog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTimer>
#include <QTimerEvent>
#include <QWebSocket>

#include <cmath>

namespace {
const int kAlarmMsgType = 10005;
const int kAnotherLoginMsgType = 20002;
const int kHttpUnauthorized = 401;

// The text with which Qt's web socket reports an upgrade the server answered
// with another status than 101; "%1" is the status, "%2" its reason.
const char kRefusedUpgradeContext[] = "QWebSocket";
const char kRefusedUpgradeText[] = "QWebSocketPrivate::processHandshake: Unhandled http status code: %1 (%2).";

int statusIn(const QString &strTemplate, const QString &strError)
{
    QString strPattern = QRegularExpression::escape(strTemplate);
    const QString strStatus = QRegularExpression::escape(QStringLiteral("%1"));
    const QString strReason = QRegularExpression::escape(QStringLiteral("%2"));
    if (!strPattern.contains(strStatus))
        return 0;
    strPattern.replace(strStatus, QStringLiteral("(\\d{3})"));
    strPattern.replace(strReason, QStringLiteral(".*"));
    const QRegularExpressionMatch match =
        QRegularExpression(QLatin1Char('^') + strPattern + QLatin1Char('$')).match(strError);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

QJsonObject objectOf(const QString &strText, bool &bOk)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(strText.toUtf8(), &error);
    bOk = error.error == QJsonParseError::NoError && doc.isObject();
    return doc.object();
}

// A whole JSON number that fits an int.
bool wholeInt(const QJsonValue &value, int &nOut)
{
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    if (!std::isfinite(d) || d != std::floor(d) || d < -2147483648.0 || d > 2147483647.0)
        return false;
    nOut = int(d);
    return true;
}
}

CWebSocketLink::CWebSocketLink(QObject *parent)
    : QObject(parent)
{
    m_pWebSocket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
    QSslConfiguration sslCfg = QSslConfiguration::defaultConfiguration();
    sslCfg.setProtocol(QSsl::TlsV1_2);
    sslCfg.setPeerVerifyMode(QSslSocket::VerifyPeer);
    m_pWebSocket->setSslConfiguration(sslCfg);
    m_pWebSocket->setMaxAllowedIncomingMessageSize(kMaxSocketMessage);
    m_pWebSocket->setMaxAllowedIncomingFrameSize(kMaxSocketMessage);

    m_pOpenTimer = new QTimer(this);
    m_pOpenTimer->setInterval(10000);
    m_pReconnectTimer = new QTimer(this);
    m_pReconnectTimer->setSingleShot(true);
    m_pReconnectTimer->setInterval(60000);

    connect(this, &CWebSocketLink::sig_startConnect, this, &CWebSocketLink::ConnectWebSocket);
    connect(this, &CWebSocketLink::sig_stopConnect, this, &CWebSocketLink::StopWebSocket);
    connect(m_pWebSocket, &QWebSocket::connected, this, &CWebSocketLink::WebSocketConnectedSlot);
    connect(m_pWebSocket, &QWebSocket::textMessageReceived, this, &CWebSocketLink::WebSocketRecvMsgSlot);
    connect(m_pWebSocket, &QWebSocket::stateChanged, this, &CWebSocketLink::slot_connectSttChged);
    connect(m_pOpenTimer, &QTimer::timeout, this, &CWebSocketLink::slot_openTmOut);
    m_pQueueTimer = new QTimer(this);
    m_pQueueTimer->setSingleShot(true);
    m_pQueueTimer->setInterval(0);
    connect(m_pQueueTimer, &QTimer::timeout, this, &CWebSocketLink::handleQueuedFrames);
    connect(m_pReconnectTimer, &QTimer::timeout, this, [this]() {
        if (m_state == Waiting)
            ConnectWebSocket();
    });
}

CWebSocketLink::~CWebSocketLink()
{
    m_pReconnectTimer->stop();
    killBeat();
    // Closed here rather than left to a deferred delete: the link may die with
    // the event loop already gone, and the cloud must see the socket end.
    m_pWebSocket->disconnect(this);
    m_pWebSocket->close(QWebSocketProtocol::CloseCodeNormal, QString());
    delete m_pWebSocket;
    m_pWebSocket = nullptr;
}

void CWebSocketLink::setOpenTimeOut(int nMs)
{
    m_pOpenTimer->setInterval(nMs);
}

void CWebSocketLink::setReconnectDelay(int nMs)
{
    m_pReconnectTimer->setInterval(nMs);
}

void CWebSocketLink::setBeatInterval(int nMs)
{
    m_nBeatInterval = nMs;
}

QUrl CWebSocketLink::PushUrl(const QString &strServUrl, const QString &strToken)
{
    const QStringList parts = strServUrl.split(QStringLiteral("//"), Qt::KeepEmptyParts, Qt::CaseSensitive);
    QString strHost = parts.value(1);
    // "https://host/" names the same server as "https://host".
    while (strHost.endsWith(QLatin1Char('/')))
        strHost.chop(1);
    if (parts.size() < 2 || strHost.isEmpty() || strToken.isEmpty())
        return QUrl();
    const QUrl url(QStringLiteral("wss://") + strHost + QStringLiteral("/ws/10003/") + strToken, QUrl::TolerantMode);
    return url.host().isEmpty() ? QUrl() : url;
}

int CWebSocketLink::RefusedUpgradeStatus(const QString &strSocketError)
{
    // In the program's language if Qt's catalogue has the text, else as Qt wrote it.
    const QString strTranslated = QCoreApplication::translate(kRefusedUpgradeContext, kRefusedUpgradeText);
    if (const int nStatus = statusIn(strTranslated, strSocketError))
        return nStatus;
    return statusIn(QLatin1String(kRefusedUpgradeText), strSocketError);
}

void CWebSocketLink::ConnectWebSocket()
{
    if (!m_pWebSocket) {
        VLOG(3, "!m_pWebSocket ");
        return;
    }
    if (m_state == Connecting || m_state == Connected) {
        VLOG(3, "push socket already %s", m_state == Connected ? "connected" : "connecting");
        return;
    }
    m_pReconnectTimer->stop();

    // The token is read at every attempt, so a reconnect uses the current one.
    m_strAttemptToken = CGlobalParam::g_TokenInfo.strToken;
    const QUrl url = PushUrl(CHttpClient::GetInstance()->getServerUrl(), m_strAttemptToken);
    if (!url.isValid()) {
        VLOG(3, "push socket not opened: no server host or no session token");
        m_state = Idle;
        return;
    }

    auto errSignal = QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error);
    connect(m_pWebSocket, &QWebSocket::disconnected, this, &CWebSocketLink::WebSocketDisconnectedSlot,
            Qt::UniqueConnection);
    connect(m_pWebSocket, errSignal, this, &CWebSocketLink::WebSocketErrSlot, Qt::UniqueConnection);

    // State and timer first: opening may report an error at once.
    m_state = Connecting;
    m_pOpenTimer->start();
    VLOG(3, "connect push serviec");
    // The address without its path: the path ends in the session token.
    VLOG(3, "push host %s:%d", url.host().toUtf8().constData(), url.port());
    m_pWebSocket->open(url);
}

void CWebSocketLink::killBeat()
{
    if (m_nBeatTimerId != -1) {
        killTimer(m_nBeatTimerId);
        m_nBeatTimerId = -1;
    }
}

void CWebSocketLink::tearDown()
{
    auto errSignal = QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error);
    disconnect(m_pWebSocket, &QWebSocket::disconnected, this, &CWebSocketLink::WebSocketDisconnectedSlot);
    disconnect(m_pWebSocket, errSignal, this, &CWebSocketLink::WebSocketErrSlot);
    killBeat();
    m_pWebSocket->close(QWebSocketProtocol::CloseCodeNormal, QString());
    m_pOpenTimer->stop();
}

void CWebSocketLink::StopWebSocket()
{
    m_pReconnectTimer->stop();
    // Nothing that came in before the stop is handed on after it.
    m_pQueueTimer->stop();
    m_queuedFrames.clear();
    m_sliceClock.invalidate();
    tearDown();
    m_state = Stopped;
    VLOG(3, "stop push websocket");
}

void CWebSocketLink::WebSocketConnectedSlot()
{
    if (m_state != Connecting) {
        // A late report of an attempt that was given up meanwhile.
        VLOG(3, "push socket connected while not connecting (state %d): ignored", int(m_state));
        return;
    }
    VLOG(3, "websocket about pushmsg is connected");
    m_pOpenTimer->stop();
    killBeat();
    m_nBeatTimerId = startTimer(m_nBeatInterval, Qt::CoarseTimer);
    m_state = Connected;
}

void CWebSocketLink::dropAndWait()
{
    tearDown();
    m_state = Waiting;
    m_pReconnectTimer->start();
}

void CWebSocketLink::WebSocketDisconnectedSlot()
{
    VLOG(3, "websocket about pushmsg is disconnected");
    const bool bAttempt = m_state == Connecting;
    dropAndWait();
    // An attempt that ended before the socket said why.
    if (bAttempt)
        reportUnreadRefusal();
}

void CWebSocketLink::reportUnreadRefusal()
{
    // Whether the server refused the session token is not known: whoever
    // holds the session finds out with a request of its own.
    VLOG(3, "push socket: the attempt failed without a readable answer");
    emit sigRefusalUnread();
}

void CWebSocketLink::WebSocketErrSlot(QAbstractSocket::SocketError error)
{
    VLOG(3, "websocket about pushmsg err:%d", int(error));
    // Qt reports a refused upgrade as a refused connection. The socket keeps
    // the text of its last refusal whatever comes after: only that error,
    // reported now while the upgrade is being asked for, is read.
    const bool bAttempt = m_state == Connecting;
    const int nStatus = bAttempt && error == QAbstractSocket::ConnectionRefusedError
        ? RefusedUpgradeStatus(m_pWebSocket->errorString())
        : 0;
    VLOG(3, "websocket about pushmsg is disconnected");
    dropAndWait();
    if (!bAttempt)
        return;
    if (nStatus == kHttpUnauthorized && m_strAttemptToken != CGlobalParam::g_TokenInfo.strToken) {
        // Refused a token that has been replaced meanwhile: the new one at once.
        VLOG(3, "push socket: the server refused a token replaced meanwhile (HTTP %d)", nStatus);
        // Not from inside the socket's own signal.
        QTimer::singleShot(0, this, [this]() {
            if (m_state == Waiting)
                ConnectWebSocket();
        });
    } else if (nStatus == kHttpUnauthorized) {
        // Reconnecting with the same token gets the same answer every time:
        // whoever holds the session renews it first.
        VLOG(3, "push socket: the server refused the session token (HTTP %d)", nStatus);
        emit sigTokenRefused();
    } else if (nStatus != 0) {
        VLOG(3, "push socket: the server refused the upgrade (HTTP %d)", nStatus);
    } else {
        // No status in the text: a refusal Qt words otherwise, or no answer at all.
        reportUnreadRefusal();
    }
}

void CWebSocketLink::slot_connectSttChged(QAbstractSocket::SocketState state)
{
    VLOG(3, "SocketState:%d", int(state));
}

void CWebSocketLink::slot_openTmOut()
{
    VLOG(3, "slot_openTmOut");
    tearDown();
    m_state = Idle;
    ConnectWebSocket();
}

void CWebSocketLink::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_nBeatTimerId) {
        QObject::timerEvent(event);
        return;
    }
    if (m_pWebSocket && m_pWebSocket->state() == QAbstractSocket::ConnectedState)
        m_pWebSocket->sendTextMessage(QStringLiteral("Beat"));
}

CWebSocketLink::FrameKind CWebSocketLink::ParseFrame(const QString &strFrame, const QString &strSessionToken,
                                                     QVariant &record)
{
    const int nSize = strFrame.size();
    if (nSize > kMaxFrameChars) {
        VLOG(3, "frame dropped: too large, size %d", nSize);
        return FrameDropped;
    }
    bool bOk = false;
    const QJsonObject frame = objectOf(strFrame, bOk);
    if (!bOk) {
        VLOG(3, "frame dropped: not a JSON object, size %d", nSize);
        return FrameDropped;
    }

    // A type that is missing or no whole number reads as 0: such a frame is
    // a notice the main window does not act on.
    int nMsgType = 0;
    if (!wholeInt(frame.value(QLatin1String("msgType")), nMsgType))
        nMsgType = 0;
    VLOG(3, "nMsgType:%d", nMsgType);

    const QJsonValue body = frame.value(QLatin1String("body"));
    if (!body.isString()) {
        VLOG(3, "frame dropped: body is no text, type %d size %d", nMsgType, nSize);
        return FrameDropped;
    }
    const QJsonObject inner = objectOf(body.toString(), bOk);
    const QJsonValue eps = inner.value(QLatin1String("eps"));
    if (!eps.isObject()) {
        VLOG(3, "eps is not jsobject");
        return FrameDropped;
    }
    const QJsonValue alert = eps.toObject().value(QLatin1String("alert"));
    if (!alert.isArray()) {
        VLOG(3, "alert is not array");
        return FrameDropped;
    }
    const QJsonArray jsAryAlt = alert.toArray();
    if (jsAryAlt.size() <= 0) {
        VLOG(3, "alert array size <= 0");
        return FrameDropped;
    }
    if (!jsAryAlt.at(0).isObject()) {
        VLOG(3, "jsAryAlt.at(0) is not jsobject");
        return FrameDropped;
    }
    const QJsonValue msgBody = jsAryAlt.at(0).toObject().value(QLatin1String("body"));
    const QString strMsgBody = msgBody.toString();
    // The record itself must be an object: the parsers accept any JSON and
    // would log the text of anything else, which may carry keys and tokens.
    objectOf(strMsgBody, bOk);
    if (!msgBody.isString() || !bOk) {
        VLOG(3, "frame dropped: record is no JSON object, type %d size %d", nMsgType, nSize);
        return FrameDropped;
    }

    if (nMsgType == kAlarmMsgType) {
        // An alarm without a whole-number id is still an alarm: the record
        // parser gives it id 0.
        AlarmInfo alarm;
        if (!CJsonParse::ParseAlarmMsg(strMsgBody, alarm))
            return FrameDropped;
        record = QVariant::fromValue(alarm);
        VLOG(3, "sigGetAlarmMsg msgId:%d", alarm.id);
        return FrameAlarm;
    }

    PushedMsgInfo notice;
    notice.nMsgType = nMsgType;
    if (!CJsonParse::ParsePushedMsg(strMsgBody, notice))
        return FrameDropped;
    if (nMsgType == kAnotherLoginMsgType && (strSessionToken.isEmpty() || notice.pushContent != strSessionToken)) {
        VLOG(3, "20002 return");
        return FrameDropped;
    }
    record = QVariant::fromValue(notice);
    VLOG(3, "sigGetPushedMsg");
    return FrameNotice;
}

void CWebSocketLink::WebSocketRecvMsgSlot(const QString &message)
{
    // The socket hands over every frame that came in at once. A frame is
    // handled at once while the running slice has time left; after that the
    // rest wait, in order, for the next slice, so that the event loop (and
    // every window) gets its turn in between.
    if (m_queuedFrames.isEmpty() && (!m_sliceClock.isValid() || m_sliceClock.elapsed() < kSliceMs)) {
        if (!m_sliceClock.isValid()) {
            m_sliceClock.start();
            // The slice ends when the event loop is back.
            m_pQueueTimer->start();
        }
        handleFrame(message);
        return;
    }
    if (m_queuedFrames.size() >= kMaxQueuedFrames) {
        VLOG(3, "push frames arrive faster than they are handled: oldest of %d dropped",
             int(m_queuedFrames.size()));
        m_queuedFrames.removeFirst();
    }
    m_queuedFrames.append(message);
    if (!m_pQueueTimer->isActive())
        m_pQueueTimer->start();
}

void CWebSocketLink::handleFrame(const QString &strFrame)
{
    QVariant record;
    switch (ParseFrame(strFrame, CGlobalParam::g_TokenInfo.strToken, record)) {
    case FrameAlarm:
        emit sigGetAlarmMsg(record);
        break;
    case FrameNotice:
        emit sigGetPushedMsg(record);
        break;
    case FrameDropped:
        break;
    }
}

void CWebSocketLink::handleQueuedFrames()
{
    m_sliceClock.start();
    while (!m_queuedFrames.isEmpty() && m_sliceClock.elapsed() < kSliceMs)
        handleFrame(m_queuedFrames.takeFirst());
    if (m_queuedFrames.isEmpty())
        m_sliceClock.invalidate();
    else
        m_pQueueTimer->start();
}
