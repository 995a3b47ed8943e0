/*
 * Fetches the first page of the cloud alarm list with the session bearer, and keeps the last page
 * that parsed. fetchAlarms starts a request; while one is out, it sets m_again so that a single
 * follow-up is sent after the answer. sendList posts the request and records the bearer it used.
 * onListFinished sorts the answer into signed-in-elsewhere, expired token, network failure,
 * unusable body or a new page. After an expired-token 401 the feed stays idle, holding
 * m_refusedToken, until setTokens brings a different token.
 */
#include "CCloudFeed.h"
#include "CModuleParams.h"

#include "Scribo.h"
#include "SendOnce.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {

QNetworkRequest cloudRequest(const QString &url, const QString &bearer)
{
    // The bearer header is left out when no token is known.
    QNetworkRequest req(QUrl(url, QUrl::TolerantMode));
    req.setRawHeader("userType", "enterprise");
    req.setRawHeader("Content-Type", "application/json");
    if (!bearer.isEmpty())
        req.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    req.setTransferTimeout(CCloudFeed::kTimeoutMs);
    return req;
}

} // namespace

CCloudFeed::CCloudFeed(const char *logModule, const CModuleParams &params, QObject *parent)
    : QObject(parent)
    , m_logModule(logModule)
    , m_serverUrl(params.value(QStringLiteral("ServerUrl")))
    , m_token(params.value(QStringLiteral("Token")))
    , m_refreshToken(params.value(QStringLiteral("RefreshToken")))
    , m_accessToken(params.value(QStringLiteral("AccessToken")))
    , m_trustAccessToken(params.value(QStringLiteral("TrustAccessToken")))
{
    while (m_serverUrl.endsWith(QLatin1Char('/')))
        m_serverUrl.chop(1);
}

void CCloudFeed::setTokens(const QString &token, const QString &refreshToken, const QString &accessToken,
                           const QString &trustAccessToken)
{
    if (!token.isEmpty())
        m_token = token;
    if (!refreshToken.isEmpty())
        m_refreshToken = refreshToken;
    if (!accessToken.isEmpty())
        m_accessToken = accessToken;
    if (!trustAccessToken.isEmpty())
        m_trustAccessToken = trustAccessToken;
    // A page that was refused goes on as soon as it has a token it has not
    // been refused with; while its own request is out, its answer decides.
    if (isWaitingForToken() && m_token != m_refusedToken && !m_pending) {
        WriteLog(3, m_logModule, "<%d>\t<%s>,new session from the host, asking again", __LINE__, SCRIBO_FUNC);
        sendList();
    }
}

void CCloudFeed::fetchAlarms()
{
    // Calls made while a request is out collapse into one follow-up. That follow-up is sent from
    // onListFinished or fail.
    if (isFetching()) {
        m_again = true;
        return;
    }
    if (m_serverUrl.isEmpty()) {
        fail(QStringLiteral("no server address"));
        return;
    }
    sendList();
}

void CCloudFeed::sendList()
{
    QJsonObject body;
    body.insert(QStringLiteral("clientType"), 4);
    body.insert(QStringLiteral("pageNo"), 1);
    body.insert(QStringLiteral("pageSize"), kPageSize);
    // Made on the first request: building one starts Qt's network bearer,
    // which a page being built must not wait for.
    if (!m_nam)
        m_nam = new QNetworkAccessManager(this);
    // Sent once, as the host programs send theirs: a connection that closes
    // before the answer fails the request at once instead of Qt sending it
    // again.
    QNetworkReply *reply = SendOnce::Post(m_nam, cloudRequest(m_serverUrl + QStringLiteral("/api/msg/list"), m_token),
                                          QJsonDocument(body).toJson(QJsonDocument::Compact));
    m_pending = reply;
    // The bearer that was sent is kept, so a 401 can tell whether the host handed over a newer
    // token meanwhile.
    m_sentToken = m_token;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onListFinished(reply); });
}

void CCloudFeed::onListFinished(QNetworkReply *reply)
{
    // deleteLater keeps the reply readable for the rest of this method. m_pending is cleared
    // first, so that fetchAlarms, sendList and setTokens may start a new request from here.
    reply->deleteLater();
    m_pending = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();

    // A 401 is examined before the network error, because Qt also reports it as a reply error.
    if (status == 401) {
        const QJsonObject o = QJsonDocument::fromJson(body).object();
        const QJsonValue code = o.value(QStringLiteral("code"));
        if (code.isDouble() && code.toDouble() == 401) {
            QString msg = o.value(QStringLiteral("msg")).toString();
            if (msg.isEmpty())
                msg = QStringLiteral("您的账户在其他地方登陆客户端");
            WriteLog(3, m_logModule, "<%d>\t<%s>,alarm list: signed in elsewhere", __LINE__, SCRIBO_FUNC);
            emit anotherLogin(msg);
            fail(QStringLiteral("signed in elsewhere"));
            return;
        }
        // The host may have handed over newer tokens while the request was
        // out (its own refresh): use those at once.
        if (m_token != m_sentToken && !m_token.isEmpty()) {
            // m_again is left untouched here, so a follow-up that was asked for still runs once
            // the resent request answers.
            sendList();
            return;
        }
        // An empty bearer is recorded as "-", so that isWaitingForToken turns true even then.
        m_refusedToken = m_sentToken.isEmpty() ? QStringLiteral("-") : m_sentToken;
        WriteLog(3, m_logModule, "<%d>\t<%s>,alarm list answered 401, waiting for the host's new session",
                 __LINE__, SCRIBO_FUNC);
        fail(QStringLiteral("HTTP 401"));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        const QString error = SendOnce::Dropped(reply) ? SendOnce::DroppedText() : reply->errorString();
        WriteLog(5, m_logModule, "<%d>\t<%s>,alarm list failed: %s, httpStatus=%d", __LINE__, SCRIBO_FUNC,
                 qPrintable(error), status);
        fail(error);
        return;
    }
    CAlarmPage page;
    QString error;
    if (!ParseAlarmList(body, &page, &error)) {
        WriteLog(5, m_logModule, "<%d>\t<%s>,alarm list reply unusable: %s (%d bytes)", __LINE__, SCRIBO_FUNC,
                 qPrintable(error), static_cast<int>(body.size()));
        fail(error);
        return;
    }
    // A usable page ends any wait for a new token.
    m_refusedToken.clear();
    m_page = page;
    m_hasPage = true;
    WriteLog(3, m_logModule, "<%d>\t<%s>,alarm list: %d items, total %d", __LINE__, SCRIBO_FUNC,
             static_cast<int>(page.items.size()), page.total);
    emit alarmsChanged();
    if (m_again) {
        m_again = false;
        fetchAlarms();
    }
}

void CCloudFeed::fail(const QString &reason)
{
    emit fetchFailed(reason);
    // A failure also sends a follow-up that was asked for meanwhile, so a failed answer does not
    // swallow a later fetchAlarms call.
    if (m_again) {
        m_again = false;
        fetchAlarms();
    }
}
