/*
 * HTTP client for the main program's REST, login-chain, version, picture and statistics calls. A
 * request carries its interface name in QNetworkRequest::User, and each interface has a timer id
 * and a sequence number. One QNetworkAccessManager reports every reply to serviceRequestFinished,
 * which drops late replies, handles 401s (takeover or token refresh), stops the interface's timer
 * and hands the reply to a success handler from m_mapHandlers or to dispatchError. timerEvent
 * turns expired interface, version and auth-code timers into failure signals. Tokens, timer maps
 * and the global TokenInfo are shared between these paths.
 */
#include "CHttpClient.h"

#include "CGlobalParam.h"
#include "CJsonParse.h"
#include "SendOnce.h"
#include "VelornLog.h"
#include "LogExcerpt.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimerEvent>

#include <Win32Port.h>

namespace {

// A picture request may follow at most this many redirects; the next one is refused.
const int kMaxPicRedirects = 10;

} // namespace

// The first constructed instance registers itself here.
CHttpClient *CHttpClient::s_pInstance = nullptr;

CHttpClient *CHttpClient::GetInstance()
{
    // The constructor stores the new object in s_pInstance, which is what is returned.
    if (!s_pInstance)
        new CHttpClient(nullptr);
    return s_pInstance;
}

CHttpClient::CHttpClient(QObject *parent)
    : QObject(parent)
{
    // Only the first instance becomes the process-wide one; later instances work but GetInstance
    // never returns them.
    if (!s_pInstance)
        s_pInstance = this;

    // The addresses are read once, at construction, so later Config.ini edits do not reach this
    // instance; a refused address comes back empty.
    m_strServerUrl = CGlobalParam::getCfgValue(QStringLiteral("Login/ServUrl"),
                                               QString::fromLatin1(CGlobalParam::kDefServUrl)).toString();
    m_strDcLogUrl = CGlobalParam::getCfgValue(QStringLiteral("Login/DcLogUrl"),
                                              QString::fromLatin1(CGlobalParam::kDefDcLogUrl)).toString();
    // A refused statistics address stays empty: no record is sent.
    if (!m_strDcLogUrl.isEmpty())
        m_strDcLogUrl += QStringLiteral("/statistics.do?systemName=");
    m_strOpenAuthUrl = CGlobalParam::getCfgValue(QStringLiteral("Login/OpenAuthUrl"),
                                                 QString::fromLatin1(CGlobalParam::kDefOpenAuthUrl)).toString();

    m_bSubAccount = false;

    // Starting the last-refresh time at construction makes the refresh guard apply from the start.
    m_dtLastRefresh = now();
    m_strMac = CGlobalParam::getMacAddr();

    // Maps an interface name to its success handler for dispatchSuccess; a name missing here gets
    // no success action.
    m_mapHandlers = {
        {QStringLiteral("OpenAuthLogin"), &CHttpClient::onOpenAuthLogin},
        {QStringLiteral("ChkCountOwner"), &CHttpClient::onChkCountOwner},
        {QStringLiteral("OpenCountChk"), &CHttpClient::onOpenCountChk},
        {QStringLiteral("CountOpenChk"), &CHttpClient::onCountOpenChk},
        {QStringLiteral("GetResetPaswdSms"), &CHttpClient::onGetResetPaswdSms},
        {QStringLiteral("ResetPaswdChkSms"), &CHttpClient::onResetPaswdChkSms},
        {QStringLiteral("ResetPaswdSubmit"), &CHttpClient::onResetPaswdSubmit},
        {QStringLiteral("GetOpenAuthCaptcha"), &CHttpClient::onGetOpenAuthCaptcha},
        {QStringLiteral("GetSaasToken"), &CHttpClient::onGetSaasToken},
        {QStringLiteral("GetTrustToken"), &CHttpClient::onGetTrustToken},
        {QStringLiteral("GetSignSms"), &CHttpClient::onGetSignSms},
        {QStringLiteral("SignAdd"), &CHttpClient::onSignAdd},
        {QStringLiteral("RefreshToken"), &CHttpClient::onRefreshToken},
        {QStringLiteral("GetWebConfig"), &CHttpClient::onGetWebConfig},
        {QStringLiteral("GetQRCode"), &CHttpClient::onGetQRCode},
        {QStringLiteral("GetUserInfo"), &CHttpClient::onGetUserInfo},
        {QStringLiteral("GetCorpList"), &CHttpClient::onGetCorpList},
        {QStringLiteral("GetAppList"), &CHttpClient::onGetAppList},
        {QStringLiteral("GetPicContent"), &CHttpClient::onGetPicContent},
        {QStringLiteral("ChangedCorp"), &CHttpClient::onChangedCorp},
        {QStringLiteral("GetVer"), &CHttpClient::onGetVer},
        {QStringLiteral("DcLogPost"), &CHttpClient::onDcLogPost},
        {QStringLiteral("GetMonitorPermittion"), &CHttpClient::onGetMonitorPermittion},
        {QStringLiteral("GetAuthCode"), &CHttpClient::onGetAuthCode},
        {QStringLiteral("GetBannerList"), &CHttpClient::onGetBannerList},
    };
}

CHttpClient::~CHttpClient()
{
    // Clears the singleton only when it is this object, so GetInstance then builds a new one.
    if (s_pInstance == this)
        s_pInstance = nullptr;
}

QNetworkAccessManager *CHttpClient::netManager()
{
    // Created on first use and parented to this object; the single finished connection covers
    // every reply.
    if (!m_pNetManager) {
        m_pNetManager = new QNetworkAccessManager(this);
        connect(m_pNetManager, &QNetworkAccessManager::finished, this, &CHttpClient::serviceRequestFinished);
    }
    return m_pNetManager;
}

QString CHttpClient::getServerUrl()
{
    return m_strServerUrl;
}

void CHttpClient::setToken(QString strToken)
{
    m_bTokenBusy = true;
    m_strToken = strToken;
    m_bTokenBusy = false;
}

void CHttpClient::setRefreshToken(QString strRefreshToken)
{
    m_bTokenBusy = true;
    m_strRefreshToken = strRefreshToken;
    m_bTokenBusy = false;
}

void CHttpClient::setCmDclogUrl(QString strCmDclogUrl)
{
    m_strCmDclogUrl = strCmDclogUrl;
}

QString CHttpClient::getCmDclogUrl()
{
    return m_strCmDclogUrl;
}

QString CHttpClient::getDcLogUrl()
{
    return m_strDcLogUrl;
}

void CHttpClient::setInterfaceTimeOut(int nMSecs) { m_nTimeOut = nMSecs; }
void CHttpClient::setVerTimeOut(int nMSecs) { m_nVerTimeOut = nMSecs; }
void CHttpClient::setRefreshTimeOut(int nMSecs) { m_nRefreshTimeOut = nMSecs; }
void CHttpClient::setRefreshGuard(int nMSecs) { m_nRefreshGuard = nMSecs; }
void CHttpClient::setClock(std::function<QDateTime()> fnNow) { m_fnNow = std::move(fnNow); }

QDateTime CHttpClient::now() const
{
    // An empty injected clock falls back to the real current time.
    return m_fnNow ? m_fnNow() : QDateTime::currentDateTime();
}

// ---------------------------------------------------------------------------
// Interface timers

bool CHttpClient::StartTimeFunc(QString strInteface, int nMSecs)
{
    // -1 means the default interface timeout m_nTimeOut.
    if (nMSecs == -1)
        nMSecs = m_nTimeOut;
    auto it = m_mapInterfaceTimer.constFind(strInteface);
    // A second start while the interface's timer runs is refused with false; -1 marks a stopped
    // timer.
    if (it != m_mapInterfaceTimer.constEnd() && it.value() != -1)
        return false;
    // The sequence number rises on every start, so isLateReply can tell this request's reply from
    // an earlier one's.
    m_mapInterfaceTimer[strInteface] = startTimer(nMSecs, Qt::CoarseTimer);
    m_mapInterfaceSeq[strInteface] = ++m_nSeq;
    return true;
}

void CHttpClient::StopTimeFunc(QString strInteface, bool bEmit, QString strErr)
{
    auto it = m_mapInterfaceTimer.find(strInteface);
    // Does nothing when the interface never started or already stopped, so a timeout and a reply
    // cannot both emit.
    if (it == m_mapInterfaceTimer.end() || it.value() == -1)
        return;
    killTimer(it.value());
    // The entry stays at -1 rather than being removed, because IsRequestPending tells stopped
    // interfaces from unknown ones by it.
    it.value() = -1;
    if (!bEmit)
        return;

    // The error text goes out through the same signal as a success body, so listeners get either a
    // reply body or an error text.
    const QByteArray byErr = strErr.toLocal8Bit();
    if (strInteface == QLatin1String("GetWebConfig"))
        emit GetWebConfigSig(byErr);
    else if (strInteface == QLatin1String("GetQRCode"))
        emit GetQRCodeSig(byErr);
    else if (strInteface == QLatin1String("GetUserInfo"))
        emit GetUserInfoSig(byErr);
    else if (strInteface == QLatin1String("GetCorpList"))
        emit GetCorpListSig(byErr);
    else if (strInteface == QLatin1String("GetAppList"))
        emit GetAppListSig(byErr);
    else if (strInteface == QLatin1String("ChangedCorp"))
        emit ChangedCorpSig(byErr);
    else if (strInteface == QLatin1String("CountOpenChk"))
        emit sigCountOpenCheck(byErr);
    else if (strInteface == QLatin1String("GetResetPaswdSms"))
        emit sigGetResetPaswdSms(byErr);
    else if (strInteface == QLatin1String("ResetPaswdChkSms"))
        emit sigResetPaswdChkSmsResult(byErr);
    else if (strInteface == QLatin1String("ResetPaswdSubmit"))
        emit sigResetPaswdSubmitResult(byErr);
    else if (strInteface == QLatin1String("OpenAuthLogin") || strInteface == QLatin1String("OpenCountChk")
             || strInteface == QLatin1String("GetSaasToken") || strInteface == QLatin1String("ChkCountOwner"))
        emitLoginResult(strErr == QLatin1String("timerout error") ? tr("登录超时") : strErr, -1);
    else if (strInteface == QLatin1String("SignAdd"))
        emit sigAddSignResult(byErr);
    else if (strInteface == QLatin1String("GetMonitorPermittion"))
        emit sigMonitorPermittionEnd();
}

bool CHttpClient::bLoginInterfaceBusy(QString strInterface)
{
    auto it = m_mapInterfaceTimer.constFind(strInterface);
    return it != m_mapInterfaceTimer.constEnd() && it.value() != -1;
}

bool CHttpClient::IsRequestPending(QString strInterface)
{
    auto it = m_mapInterfaceTimer.constFind(strInterface);
    // True unless the entry exists and is stopped: an interface never started counts as pending.
    return !(it != m_mapInterfaceTimer.constEnd() && it.value() == -1);
}

bool CHttpClient::ifRefreshEnd()
{
    // True while a RefreshToken request's timer still runs.
    if (bLoginInterfaceBusy(QStringLiteral("RefreshToken"))) {
        VLOG(3, "RefreshToken un end");
        return true;
    }
    return false;
}

void CHttpClient::KillVerTimer(int nAppId)
{
    // Iterates a copy because matching entries are removed from the member maps inside the loop;
    // every timer of that app id ends.
    const QMap<int, int> copy = m_mapVerTimer;
    for (auto it = copy.constBegin(); it != copy.constEnd(); ++it) {
        if (it.value() == nAppId && it.key() != -1) {
            killTimer(it.key());
            m_mapVerTimer.remove(it.key());
            m_mapVerTimerSeq.remove(it.key());
        }
    }
}

bool CHttpClient::finishVerQuery(quint64 nSeq)
{
    // Matched by sequence, not by app id, so only the query this reply belongs to ends; false when
    // it already timed out.
    for (auto it = m_mapVerTimerSeq.begin(); it != m_mapVerTimerSeq.end(); ++it) {
        if (it.value() == nSeq) {
            const int nTimerId = it.key();
            killTimer(nTimerId);
            m_mapVerTimerSeq.erase(it);
            m_mapVerTimer.remove(nTimerId);
            return true;
        }
    }
    return false;
}

CHttpClient::AuthCodeReply CHttpClient::finishAuthCode(int nAppId, quint64 nSeq)
{
    const int nTimerId = m_mapAuthCodeTimer.value(nAppId, -1);
    // Timer ids are positive, so -1 or no entry means no query runs (Orphan); a different sequence
    // means a newer query replaced this one (Superseded).
    if (nTimerId > 0) {
        if (m_mapAuthCodeSeq.value(nAppId) != nSeq)
            return AuthCodeReply::Superseded;
        killTimer(nTimerId);
        m_mapAuthCodeTimer[nAppId] = -1;
        m_mapAuthCodeSeq.remove(nAppId);
        return AuthCodeReply::Current;
    }
    return AuthCodeReply::Orphan;
}

void CHttpClient::timerEvent(QTimerEvent *event)
{
    const int nId = event->timerId();

    // Interface timers are checked first, then version timers, then auth-code timers; the first
    // match handles the event.
    for (auto it = m_mapInterfaceTimer.constBegin(); it != m_mapInterfaceTimer.constEnd(); ++it) {
        if (it.value() == nId) {
            const QString strName = it.key();
            VLOG(3, "interface time out:%s", qUtf8Printable(strName));
            StopTimeFunc(strName, true, QStringLiteral("timerout error"));
            if (strName == QLatin1String("RefreshToken"))
                emit sigUpdateToken(1, tr("网络异常"));
            return;
        }
    }

    auto verIt = m_mapVerTimer.find(nId);
    if (verIt != m_mapVerTimer.end()) {
        const int nAppId = verIt.value();
        killTimer(nId);
        m_mapVerTimer.erase(verIt);
        m_mapVerTimerSeq.remove(nId);
        // 4 as the third argument marks a timeout, where a network failure passes its error code.
        emit sigGetVer(QByteArray("error: get Velorn Ver Timeout"), nAppId, 4);
        return;
    }

    for (auto it = m_mapAuthCodeTimer.begin(); it != m_mapAuthCodeTimer.end(); ++it) {
        if (it.value() == nId) {
            const int nAppId = it.key();
            killTimer(nId);
            it.value() = -1;
            m_mapAuthCodeSeq.remove(nAppId);
            // A timed-out auth code gets a JSON body with code -1 and a message, the same shape as
            // a server answer.
            QJsonObject obj;
            obj.insert(QStringLiteral("code"), -1);
            obj.insert(QStringLiteral("msg"), tr("网络异常"));
            const QByteArray body = QString::fromUtf8(QJsonDocument(obj).toJson(QJsonDocument::Compact))
                                        .toLocal8Bit();
            emit sigRecvAuthCode(nAppId, body);
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// Reply dispatcher

bool CHttpClient::isCloudRestReply(QNetworkReply *reply) const
{
    const QNetworkRequest req = reply->request();
    // Only requests flagged kAttrRest can count as the cloud's REST replies.
    if (!req.attribute(kAttrRest).toBool())
        return false;
    const QUrl base(m_strServerUrl, QUrl::TolerantMode);
    const QUrl url = req.url();
    return url.scheme().compare(base.scheme(), Qt::CaseInsensitive) == 0
           && url.host().compare(base.host(), Qt::CaseInsensitive) == 0
           && url.port(url.scheme() == QLatin1String("http") ? 80 : 443)
                  == base.port(base.scheme() == QLatin1String("http") ? 80 : 443);
}

bool CHttpClient::isLateReply(const ReplyCtx &ctx) const
{
    // A stopped interface's reply is late: its timeout was already reported.
    if (!const_cast<CHttpClient *>(this)->IsRequestPending(ctx.type))
        return true;
    // The interface runs again, but for a newer request than this reply's.
    auto it = m_mapInterfaceTimer.constFind(ctx.type);
    if (it != m_mapInterfaceTimer.constEnd() && it.value() != -1) {
        const QVariant seq = ctx.reply->request().attribute(kAttrSeq);
        // A request without a sequence attribute is never late by this test.
        if (seq.isValid() && seq.toULongLong() != m_mapInterfaceSeq.value(ctx.type))
            return true;
    }
    return false;
}

void CHttpClient::serviceRequestFinished(QNetworkReply *reply)
{
    if (!reply)
        return;
    ReplyCtx ctx;
    ctx.reply = reply;
    const QVariant vStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    ctx.status = vStatus.isValid() ? QString::number(vStatus.toInt()) : QString();
    ctx.type = reply->request().attribute(QNetworkRequest::User).toString();
    VLOG(3, "requestType:%s", qUtf8Printable(ctx.type));

    const bool bLate = isLateReply(ctx);
    // For the newest outstanding ChangedCorp the outstanding flag is cleared; if its time ran out,
    // the body or an error text goes to ChangedCorpLateSig instead of being dropped.
    if (ctx.type == QLatin1String("ChangedCorp")
        && reply->request().attribute(kAttrSeq).toULongLong() == m_nChangedCorpSeq && m_bChangedCorpOut) {
        m_bChangedCorpOut = false;
        if (bLate) {
            // The cloud may have switched after all: whoever waits to know hears it.
            const bool bReply = reply->error() == QNetworkReply::NoError;
            const QByteArray result = bReply ? reply->readAll() : tr("服务异常").toLocal8Bit();
            VLOG(3, "ChangedCorp answered after its time-out: %s, reply size:%d", bReply ? "reply" : "failed",
                 int(result.size()));
            reply->deleteLater();
            emit ChangedCorpLateSig(result);
            return;
        }
    }
    if (bLate) {
        VLOG(3, "late reply dropped:%s", qUtf8Printable(ctx.type));
        reply->deleteLater();
        return;
    }
    if (isOfEnterpriseLeft(ctx)) {
        reply->deleteLater();
        return;
    }

    ctx.err = reply->error();
    ctx.errText = reply->errorString();
    // A reply SendOnce marks dropped is handled as a closed connection; one it timed out keeps its
    // error code but takes SendOnce's text.
    if (SendOnce::Dropped(reply)) {
        ctx.err = QNetworkReply::RemoteHostClosedError;
        ctx.errText = SendOnce::DroppedText();
    } else if (SendOnce::TimedOut(reply)) {
        ctx.errText = SendOnce::TimedOutText(reply);
    }
    ctx.body = reply->readAll();
    // A 401 counts only when it comes from the configured REST server.
    const bool b401 = ctx.status == QLatin1String("401") && isCloudRestReply(reply);
    // The refresh's own 401 comes while its own timer still runs: it is no
    // "401 while a refresh runs".
    const bool bOwnRefresh = ctx.type == QLatin1String("RefreshToken");
    // When handleHttp401 returns false the reply is dropped with its timer still running, so the
    // interface later reports a timeout.
    if (b401 && !bOwnRefresh && !ifRefreshEnd()) {
        if (!handleHttp401(ctx)) {
            reply->deleteLater();
            return;
        }
    } else {
        // On error StopTimeFunc already emits the failure signal, and dispatchError below may add
        // type-specific signals.
        if (ctx.err == QNetworkReply::NoError)
            StopTimeFunc(ctx.type, false);
        else
            StopTimeFunc(ctx.type, true, tr("服务异常"));
        // Whatever else is under way, a session taken over by another sign-in
        // ends: the refresh's own answer says so as a request's does.
        if (b401)
            reportTakenOver(ctx);
    }

    // A 401 accepted by handleHttp401 still reaches the dispatchers, with the interface's timer
    // already stopped or left running as that method decided.
    if (ctx.err != QNetworkReply::NoError)
        dispatchError(ctx);
    else
        dispatchSuccess(ctx);
    reply->deleteLater();
}

bool CHttpClient::reportTakenOver(const ReplyCtx &ctx)
{
    int nCode = 0;
    QString strMsg;
    const bool bParsed = CJsonParse::ParseHttp401Result(ctx.body, nCode, strMsg);
    VLOG(3, "401 body:%s code:%d", LogExcerpt(ctx.body).constData(), nCode);
    // Only a body that parses with code 401 means a takeover; any other 401 body returns false.
    if (!bParsed || nCode != 401)
        return false;
    VLOG(3, "401 strMsg:%s", LogExcerpt(strMsg).constData());
    emit sigAnotherLogin(strMsg);
    return true;
}

bool CHttpClient::handleHttp401(ReplyCtx &ctx)
{
    // A session taken over ends whenever that is said: the guard below keeps
    // refreshes apart, it does not hide the end of the session. The
    // interface's timer is left running.
    if (reportTakenOver(ctx))
        return true;
    // A clock set back makes nDif negative, which also counts as too soon.
    const qint64 nDif = m_dtLastRefresh.msecsTo(now());
    if (nDif < m_nRefreshGuard) {
        VLOG(3, "nDif:%d return", int(nDif));
        return false;
    }
    int nCode = 0;
    QString strMsg;
    if (CJsonParse::ParseHttp401Result(ctx.body, nCode, strMsg))
        VLOG(3, "940 HttpRefreshToken");
    else
        VLOG(3, "947 HttpRefreshToken");
    HttpRefreshToken();
    // After the refresh starts, the waiting interface ends with the timeout text, so its caller
    // hears of a failure.
    StopTimeFunc(ctx.type, true, QStringLiteral("timerout error"));
    return true;
}

CHttpClient::RefusedToken CHttpClient::RefreshRefusedToken()
{
    if (ifRefreshEnd())
        return RefusedToken::Refreshing;
    // A non-zero wait means the last refresh is too recent.
    if (const int nWait = msecsToRefreshAllowed()) {
        VLOG(3, "token refused outside a request: the last refresh is %d ms too recent", nWait);
        return RefusedToken::TooSoon;
    }
    VLOG(3, "token refused outside a request: HttpRefreshToken");
    HttpRefreshToken();
    return RefusedToken::Refreshing;
}

int CHttpClient::msecsToRefreshAllowed()
{
    // Before any refresh was sent, refreshing is allowed at once.
    if (!m_bRefreshSent)
        return 0;
    const qint64 nDif = m_dtLastRefresh.msecsTo(now());
    if (nDif >= m_nRefreshGuard)
        return 0;
    // A clock set back waits one guard, not the jump.
    return int(qBound<qint64>(1, m_nRefreshGuard - nDif, m_nRefreshGuard));
}

void CHttpClient::dispatchSuccess(ReplyCtx &ctx)
{
    QString strKey = ctx.type;
    // GetVer and the auth-code type are matched ignoring case and mapped onto their map keys.
    if (strKey.compare(QLatin1String("GetVer"), Qt::CaseInsensitive) == 0)
        strKey = QStringLiteral("GetVer");
    else if (strKey.compare(m_strAuthCodeType, Qt::CaseInsensitive) == 0)
        strKey = QStringLiteral("GetAuthCode");
    // A type without a handler is ignored.
    const Handler handler = m_mapHandlers.value(strKey, nullptr);
    if (handler)
        (this->*handler)(ctx);
}

void CHttpClient::dispatchError(ReplyCtx &ctx)
{
    VLOG(5, "Http Service Error API=%s:%s,ErrCode=%d,httpStatus=%s", qUtf8Printable(ctx.type),
         LogExcerpt(ctx.errText).constData(), ctx.err, qUtf8Printable(ctx.status));

    const QNetworkRequest req = ctx.reply->request();
    // Other types are only logged here, besides the signal StopTimeFunc gave.
    if (ctx.type == QLatin1String("GetPicContent")) {
        VLOG(5, "GetPicContent Error API=%s:%s\n", qUtf8Printable(ctx.type),
             LogExcerpt(req.attribute(QNetworkRequest::UserMax).toString()).constData());
    } else if (ctx.type.compare(QLatin1String("GetVer"), Qt::CaseInsensitive) == 0) {
        const int nAppId = req.attribute(QNetworkRequest::UserMax).toInt();
        finishVerQuery(req.attribute(kAttrSeq).toULongLong());
        // The HTTP status text, empty when there was none, stands in for the body, and the network
        // error code is the third argument.
        emit sigGetVer(ctx.status.toUtf8(), nAppId, ctx.err);
    } else if (ctx.type.compare(m_strAuthCodeType, Qt::CaseInsensitive) == 0) {
        const int nAppId = req.attribute(QNetworkRequest::UserMax).toInt();
        // Only a superseded reply is dropped; Current and Orphan replies both emit an empty body.
        if (finishAuthCode(nAppId, req.attribute(kAttrSeq).toULongLong()) == AuthCodeReply::Superseded) {
            VLOG(3, "GetAuthCode reply of an older request dropped, appId:%d", nAppId);
            return;
        }
        emit sigRecvAuthCode(nAppId, QByteArray());
    } else if (ctx.type == QLatin1String("RefreshToken")) {
        // A 401 is the cloud's answer, not a lost one: it takes the refresh
        // token held no more.
        m_bRefreshRefused = ctx.status == QLatin1String("401") && m_strRefreshToken == m_strRefreshSent;
        // A refresh that did not get through must not look like one that did.
        emit sigUpdateToken(1, tr("网络异常"));
    }
}

// ---------------------------------------------------------------------------
// Success handlers

void CHttpClient::onCountOpenChk(ReplyCtx &ctx) { emit sigCountOpenCheck(ctx.body); }
// These handlers pass the raw body to their signal without parsing it.
void CHttpClient::onGetResetPaswdSms(ReplyCtx &ctx) { emit sigGetResetPaswdSms(ctx.body); }
void CHttpClient::onResetPaswdChkSms(ReplyCtx &ctx) { emit sigResetPaswdChkSmsResult(ctx.body); }
void CHttpClient::onResetPaswdSubmit(ReplyCtx &ctx) { emit sigResetPaswdSubmitResult(ctx.body); }
void CHttpClient::onSignAdd(ReplyCtx &ctx) { emit sigAddSignResult(ctx.body); }
void CHttpClient::onGetWebConfig(ReplyCtx &ctx) { emit GetWebConfigSig(ctx.body); }
void CHttpClient::onGetQRCode(ReplyCtx &ctx) { emit GetQRCodeSig(ctx.body); }
void CHttpClient::onGetUserInfo(ReplyCtx &ctx) { emit GetUserInfoSig(ctx.body); }
void CHttpClient::onGetCorpList(ReplyCtx &ctx) { emit GetCorpListSig(ctx.body); }
void CHttpClient::onGetAppList(ReplyCtx &ctx) { emit GetAppListSig(ctx.body); }
void CHttpClient::onGetBannerList(ReplyCtx &ctx) { emit sigGetBannerLst(ctx.body); }

void CHttpClient::onGetSignSms(ReplyCtx &)
{
    // The binding window learns nothing from this reply.
}

void CHttpClient::onGetOpenAuthCaptcha(ReplyCtx &ctx)
{
    QPixmap pixmap;
    // A body that is no image leaves the pixmap null, and the null pixmap is still emitted.
    pixmap.loadFromData(ctx.body);
    emit sigGetOpenAuthCaptcha(pixmap);
}

void CHttpClient::onGetTrustToken(ReplyCtx &ctx)
{
    // The parse result is not checked and no signal follows.
    CJsonParse::ParseTrustToken(ctx.body, CGlobalParam::g_TokenInfo);
}

void CHttpClient::onRefreshToken(ReplyCtx &ctx)
{
    // m_strRefreshSent is the refresh token the request carried.
    if (m_strRefreshToken != m_strRefreshSent) {
        // Newer tokens came meanwhile (an enterprise switch answered): this
        // answer, a refusal included, is about tokens no longer held.
        VLOG(3, "RefreshToken answered for a refresh token replaced meanwhile: the newer tokens stay");
        emit sigUpdateToken(0, QString());
        return;
    }
    // Code and message must describe this reply, not an earlier one, even
    // when this one is no JSON at all.
    CGlobalParam::g_TokenInfo.strCode.clear();
    CGlobalParam::g_TokenInfo.strMsg.clear();
    const bool bOk = CJsonParse::ParseTokenInfo(ctx.body, CGlobalParam::g_TokenInfo);
    if (bOk) {
        // The parser hands the tokens to the process-wide client; this one may
        // be another instance.
        if (this != s_pInstance) {
            if (!CGlobalParam::g_TokenInfo.strToken.isEmpty())
                setToken(CGlobalParam::g_TokenInfo.strToken);
            if (!CGlobalParam::g_TokenInfo.strRefreshToken.isEmpty())
                setRefreshToken(CGlobalParam::g_TokenInfo.strRefreshToken);
        }
        emit sigUpdateToken(0, QString());
        return;
    }
    // A refused refresh keeps the old tokens; whoever waits for it must know.
    VLOG(5, "RefreshToken refused, code:%s reply size:%d",
         LogExcerpt(CGlobalParam::g_TokenInfo.strCode).constData(), int(ctx.body.size()));
    // An answer without a code could not be read; one with a code refused.
    m_bRefreshRefused = !CGlobalParam::g_TokenInfo.strCode.isEmpty();
    const QString strMsg = CGlobalParam::g_TokenInfo.strMsg;
    emit sigUpdateToken(1, strMsg.isEmpty() ? tr("网络异常") : strMsg);
    // Every later refresh would be refused the same way: whoever holds the
    // session ends it instead of retrying for ever.
    if (CGlobalParam::g_TokenInfo.strCode == QLatin1String("20027"))
        emit sigRefreshRefused();
}

void CHttpClient::onGetPicContent(ReplyCtx &ctx)
{
    const QNetworkRequest req = ctx.reply->request();
    const QString picName = req.attribute(QNetworkRequest::UserMax).toString();
    // Redirects are followed here by hand: the target is resolved against the reply URL, so
    // relative locations work.
    static const char *const redirects[] = {"301", "308", "302", "303", "307"};
    for (const char *code : redirects) {
        if (ctx.status != QLatin1String(code))
            continue;
        // The hop count travels on the request: the first request has 0, so ten redirects are
        // followed and the eleventh refused.
        const int nHops = req.attribute(kAttrHops).toInt();
        const QUrl target = ctx.reply->url().resolved(
            ctx.reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
        if (nHops >= kMaxPicRedirects) {
            VLOG(5, "HttpGetPicUrlContent Err:%s too many redirects", LogExcerpt(picName).constData());
            return;
        }
        if (!Win32RedirectAllowed(ctx.reply->url(), target)) {
            VLOG(5, "HttpGetPicUrlContent Err:%s redirect from %s to scheme:%s", LogExcerpt(picName).constData(),
                 LogExcerpt(ctx.reply->url().scheme()).constData(), LogExcerpt(target.scheme()).constData());
            return;
        }
        // The redirect is sent again as a new picture request with the hop count raised by one.
        sendPicRequest(target, picName, nHops + 1);
        return;
    }
    QPixmap pixmap;
    // An undecodable body is only logged, and no signal is sent.
    if (pixmap.loadFromData(ctx.body)) {
        emit GetPicContentSig(pixmap, picName);
        return;
    }
    VLOG(5, "HttpGetPicUrlContent Err:%s", LogExcerpt(picName).constData());
}

void CHttpClient::onChangedCorp(ReplyCtx &ctx)
{
    // The reply carries the new enterprise's tokens: its size only.
    VLOG(3, "ChangedCorp: reply size:%d", int(ctx.body.size()));
    emit ChangedCorpSig(ctx.body);
}

void CHttpClient::onGetVer(ReplyCtx &ctx)
{
    const QNetworkRequest req = ctx.reply->request();
    const int nAppId = req.attribute(QNetworkRequest::UserMax).toInt();
    // The reply's own sequence ends its timer, and code 0 in the emit marks success.
    finishVerQuery(req.attribute(kAttrSeq).toULongLong());
    VLOG(3, "GetVer:%s", LogExcerpt(ctx.body).constData());
    emit sigGetVer(ctx.body, nAppId, 0);
}

void CHttpClient::onDcLogPost(ReplyCtx &ctx)
{
    const QString strRes = QString::fromUtf8(ctx.body);
    // Only the exact text "true" counts as an upload success.
    if (strRes == QLatin1String("true"))
        SCRIBO_LOG(3, "GlobalApplication", "Upload Dclog Success");
    else
        SCRIBO_LOG(3, "GlobalApplication", "Upload Dclog Error:%s", LogExcerpt(strRes).constData());
}

void CHttpClient::onGetMonitorPermittion(ReplyCtx &ctx)
{
    // The end signal follows whether or not the parse succeeded.
    CJsonParse::ParseMonitorPermittion(ctx.body, CGlobalParam::g_mapMonitorPermittion);
    emit sigMonitorPermittionEnd();
}

void CHttpClient::onGetAuthCode(ReplyCtx &ctx)
{
    const QNetworkRequest req = ctx.reply->request();
    const int nAppId = req.attribute(QNetworkRequest::UserMax).toInt();
    // A superseded reply is dropped as on the error path.
    if (finishAuthCode(nAppId, req.attribute(kAttrSeq).toULongLong()) == AuthCodeReply::Superseded) {
        VLOG(3, "GetAuthCode reply of an older request dropped, appId:%d", nAppId);
        return;
    }
    emit sigRecvAuthCode(nAppId, ctx.body);
}

// Login-chain answers.

void CHttpClient::emitLoginResult(const QString &strText, int nCode)
{
    emit sigGetLoginResponse(strText, nCode);
}

void CHttpClient::stopLoginChainTail()
{
    // Stops the token-exchange timer silently, so a failed chain does not report a second time.
    StopTimeFunc(QStringLiteral("GetSaasToken"), false);
}

void CHttpClient::onChkCountOwner(ReplyCtx &ctx)
{
    QString strMsg;
    bool bSub = false;
    const bool bOk = CJsonParse::ParseChkSubCountResult(ctx.body, bSub, strMsg);
    // The sub-account flag is stored even when parsing fails.
    m_bSubAccount = bSub;
    if (!bOk) {
        emitLoginResult(strMsg, -1);
        return;
    }
    // A sub-account first goes through the open-account check with "2"; any other account signs in
    // at once with the stored credentials.
    if (m_bSubAccount)
        HttpOpenCountChk(m_strAccount, QStringLiteral("2"), true);
    else
        HttpOpenAuthLogin(m_strAccount, m_strPassword, m_strCaptcha);
}

void CHttpClient::onOpenCountChk(ReplyCtx &ctx)
{
    bool bRegistered = false;
    if (!CJsonParse::ParseOpenCountChkResult(ctx.body, bRegistered)) {
        emitLoginResult(tr("服务异常"), -1);
        return;
    }
    // A registered account continues to sign-in; otherwise the upgrade message goes out with code
    // 1.
    if (bRegistered)
        HttpOpenAuthLogin(m_strAccount, m_strPassword, m_strCaptcha);
    else
        emitLoginResult(QString::fromUtf8("账户体系已全面升级，请先前往OrvaneDwellixapp完成账户升级"), 1);
}

void CHttpClient::onOpenAuthLogin(ReplyCtx &ctx)
{
    QString strRetCode, strCode, strPhone;
    if (!CJsonParse::ParseOpenAuthLoginResult(ctx.body, strRetCode, strCode, strPhone)) {
        stopLoginChainTail();
        emitLoginResult(tr("服务异常"), -1);
        return;
    }
    // Retcode "0" carries on to the token exchange with the returned code.
    if (strRetCode == QLatin1String("0")) {
        HttpGetSaasToken(strCode);
        return;
    }
    stopLoginChainTail();
    // An unknown retcode gives empty text, and its code is the retcode's integer value (0 if not
    // numeric).
    QString strText;
    if (strRetCode == QLatin1String("1001"))
        strText = tr("用户名不存在");
    else if (strRetCode == QLatin1String("1002"))
        strText = m_bSubAccount ? tr("密码错误，请使用Orvane账号密码登录") : tr("密码不正确");
    else if (strRetCode == QLatin1String("1003"))
        strText = tr("验证码错误");
    else if (strRetCode == QLatin1String("1004"))
        strText = tr("您的账户已冻结");
    else if (strRetCode == QLatin1String("1005"))
        strText = tr("请输入验证码");
    else if (strRetCode == QLatin1String("1006"))
        strText = strPhone;
    else if (strRetCode == QLatin1String("1007"))
        strText = tr("参数不完整");
    else if (strRetCode == QLatin1String("1008"))
        strText = tr("账户无权限登陆");
    else if (strRetCode == QLatin1String("1025"))
        strText = tr("登录账号和开发者账号不符或无操作权限,请通过官方邮件申请权限");
    VLOG(3, "OpenAuthLogin retcode:%s", LogExcerpt(strRetCode).constData());
    emitLoginResult(strText, strRetCode.toInt());
}

void CHttpClient::onGetSaasToken(ReplyCtx &ctx)
{
    TokenInfo &token = CGlobalParam::g_TokenInfo;
    // A stale "200" of an earlier sign-in must never make a broken reply
    // look like a successful one.
    token.strCode.clear();
    token.strMsg.clear();
    const bool bOk = CJsonParse::ParseTokenInfo(ctx.body, token);
    VLOG(3, "GetSaasToken code:%s", LogExcerpt(token.strCode).constData());
    if (bOk) {
        if (this != s_pInstance) {
            if (!token.strToken.isEmpty())
                setToken(token.strToken);
            if (!token.strRefreshToken.isEmpty())
                setRefreshToken(token.strRefreshToken);
        }
        // Both outcomes pass the parsed code; an empty code becomes 0.
        emitLoginResult(token.strMsg, token.strCode.toInt());
        return;
    }
    emitLoginResult(token.strMsg.isEmpty() ? tr("服务异常") : token.strMsg, token.strCode.toInt());
}
