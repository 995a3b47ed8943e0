// The request functions of CHttpClient: the cloud REST catalogue, the
// account-login chain through the open-authorisation server and the
// usage-statistics upload. Replies come back through serviceRequestFinished.

#include "CHttpClient.h"

#include "CGlobalParam.h"
#include "SendOnce.h"
#include "VelornLog.h"
#include "libGetMachsig.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QHostInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QSslSocket>

namespace {

// Identifiers of this deployment at the open-authorisation server; settings
// so that another deployment needs no new build.
const char *const kDefOpenAuthClientId = "7a1e5f60d2b84c9e81f3a6d0c47e2b95";
// Read in HttpOpenAuthLogin as the default of the setting Login/OpenAuthFrom, and sent as the
// form's "from" field.
const char *const kDefOpenAuthFrom = "d6305529073360582043";

// An enterprise switch the cloud has not answered in this long is given up
// (a gateway in front of the cloud has given it up by then).
const int kSwitchAnswerGiveUpMs = 60000;

// A record's application key ("appid") opens the application on the
// service's side, as a token does: the log shows it by its length only.
QString dcLogBodyForLog(const QString &strBody)
{
    // Splits the record body at each '&' and replaces only the value of a field beginning "appid="
    // with its length, then joins the fields back in order. For example, "a=1&appid=abcd&b=2" is
    // logged as "a=1&appid=<len 4>&b=2", since 10 characters minus the 6 of "appid=" leaves 4.
    QStringList fields = strBody.split(QLatin1Char('&'));
    for (QString &field : fields) {
        if (field.startsWith(QLatin1String("appid=")))
            field = QStringLiteral("appid=<len %1>").arg(field.size() - 6);
    }
    return fields.join(QLatin1Char('&'));
}

} // namespace

// ---------------------------------------------------------------------------
// Common form of a request

void CHttpClient::applySsl(QNetworkRequest &req, Tls tls)
{
    // Every request built through here verifies the server's certificate. V12 pins the protocol to
    // TLS 1.2, while Any keeps whatever protocol the default configuration allows.
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (tls == Tls::V12)
        conf.setProtocol(QSsl::TlsV1_2);
    req.setSslConfiguration(conf);
}

// Builds a request to the cloud REST API. The URL is the server URL joined directly to the path.
// The caller names the authorisation header, or passes none, and that header carries the bearer
// token held at the moment of building.
QNetworkRequest CHttpClient::restRequest(const QString &strPath, const QString &strType,
                                         const char *pszAuthHeader, Tls tls)
{
    QNetworkRequest req(QUrl(m_strServerUrl + strPath, QUrl::TolerantMode));
    req.setRawHeader("userType", "enterprise");
    req.setRawHeader("Content-Type", "application/json");
    if (pszAuthHeader)
        req.setRawHeader(pszAuthHeader, QStringLiteral("Bearer %1").arg(m_strToken).toUtf8());
    // The request-type name rides on the User attribute, so the reply can be dispatched by that
    // name once it comes back.
    req.setAttribute(QNetworkRequest::User, strType);
    // Only requests to the cloud REST API carry kAttrRest. Open-authorisation forms, the captcha,
    // pictures and statistics records are built without it.
    req.setAttribute(kAttrRest, true);
    applySsl(req, tls);
    return req;
}

// Copies the sequence number recorded for the type's running request onto the request. It must
// therefore come after a successful StartTimeFunc for that type; an earlier call would stamp the
// previous request's number.
void CHttpClient::tagInterface(QNetworkRequest &req, const QString &strType)
{
    req.setAttribute(kAttrSeq, m_mapInterfaceSeq.value(strType));
}

void CHttpClient::postRestJson(QNetworkRequest req, const QJsonObject &obj)
{
    // The body is the object written as indented JSON text.
    SendOnce::Post(netManager(), req, QJsonDocument(obj).toJson(QJsonDocument::Indented));
}

// Pictures and the captcha go out as the bare URL: no body and no header of
// ours. Reading them again changes nothing on the cloud, so unlike the POSTs
// they may be asked again by the network stack when a kept-alive connection
// closes under them (the answer to the last asking is the one shown). They
// go on connections the POSTs never use, and are given up after the
// interface time-out.
void CHttpClient::plainGet(const QNetworkRequest &req)
{
    SendOnce::Get(netManager(), req, m_nTimeOut);
}

// Keys go in as UTF-8 text, and only the values are percent-encoded. For example, account "a b"
// followed by password "x" becomes "account=a%20b&password=x".
void CHttpClient::postOpenAuthForm(const QString &strPath, const QString &strType,
                                   const QList<QPair<QString, QString>> &fields)
{
    QByteArray body;
    for (const auto &field : fields) {
        if (!body.isEmpty())
            body += '&';
        body += field.first.toUtf8() + '=' + QUrl::toPercentEncoding(field.second);
    }
    QNetworkRequest req(QUrl(m_strOpenAuthUrl + strPath, QUrl::TolerantMode));
    req.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    req.setAttribute(QNetworkRequest::User, strType);
    // The sequence is taken here, so callers start the type's interface timer before calling this
    // function.
    tagInterface(req, strType);
    applySsl(req, Tls::V12);
    SendOnce::Post(netManager(), req, body);
}

void CHttpClient::waitTokenIdle()
{
    // Runs the event loop in slices of at most 10 ms until m_bTokenBusy clears, and handles other
    // replies and timers meanwhile. Callers build their request only after this returns, so the
    // bearer header reads the token as it is after the refresh.
    while (m_bTokenBusy)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QString CHttpClient::machineSignature()
{
    // The buffer starts zeroed, so a signature call that writes nothing yields an empty string.
    // The forced terminator in the last byte keeps fromUtf8 inside the buffer.
    char szSig[HD_MACHSIG_LEN] = {0};
    if (HD_GetMachsig(szSig) != 0)
        VLOG(5, "Get Machsig Error");
    szSig[HD_MACHSIG_LEN - 1] = '\0';
    return QString::fromUtf8(szSig);
}

QString CHttpClient::passwordDigest(const QString &password)
{
    // The MD5 of the UTF-8 password, written as 32 lowercase hexadecimal digits.
    return QString::fromLatin1(QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5).toHex());
}

bool CHttpClient::startForCurrentCompany(const QString &strType)
{
    const int nCompanyId = CGlobalParam::g_TokenInfo.nCompanyId;
    // A request of this type still out for another enterprise has its timer stopped without an
    // answer. For example, if GetAppList is running for company 7 and the user is now in company
    // 9, the company-7 request gives way. When the running request is for the same enterprise,
    // StartTimeFunc decides as it does for any request.
    if (bLoginInterfaceBusy(strType) && m_mapInterfaceCompany.value(strType) != nCompanyId) {
        // The request out was for an enterprise the user has left: waiting for
        // it would leave the current enterprise without its own answer.
        VLOG(3, "%s of companyId:%d gives way to companyId:%d", qUtf8Printable(strType),
             m_mapInterfaceCompany.value(strType), nCompanyId);
        StopTimeFunc(strType, false);
    }
    if (!StartTimeFunc(strType))
        return false;
    // Recorded only after StartTimeFunc succeeds, so a refused start leaves the running request's
    // enterprise in place.
    m_mapInterfaceCompany[strType] = nCompanyId;
    return true;
}

bool CHttpClient::isOfEnterpriseLeft(const ReplyCtx &ctx)
{
    const QVariant vCompany = ctx.reply->request().attribute(kAttrCompany);
    // Replies without kAttrCompany, meaning every type but the per-enterprise ones, are never
    // dropped here.
    if (!vCompany.isValid() || vCompany.toInt() == CGlobalParam::g_TokenInfo.nCompanyId)
        return false;
    VLOG(3, "%s answer of companyId:%d dropped, current companyId:%d", qUtf8Printable(ctx.type), vCompany.toInt(),
         CGlobalParam::g_TokenInfo.nCompanyId);
    // Its interface is free for the current enterprise's request.
    const QVariant vSeq = ctx.reply->request().attribute(kAttrSeq);
    // The interface is freed only when the dropped reply is the type's running request. A newer
    // request for the current enterprise keeps its timer.
    if (vSeq.isValid() && vSeq.toULongLong() == m_mapInterfaceSeq.value(ctx.type))
        StopTimeFunc(ctx.type, false);
    return true;
}

// ---------------------------------------------------------------------------
// Cloud REST requests

bool CHttpClient::HttpRefreshToken()
{
    const QString strType = QStringLiteral("RefreshToken");
    // Returns false while a refresh is already running for this type. Its time-out is
    // m_nRefreshTimeOut, 20000 ms by default, rather than the interface time-out.
    if (!StartTimeFunc(strType, m_nRefreshTimeOut))
        return false;
    waitTokenIdle();
    // The lock is held until the request is posted. The time of sending feeds
    // msecsToRefreshAllowed's guard, the token it was sent with is kept so an answer for a
    // replaced token can be recognised, and the refused flag is cleared for this new attempt.
    QMutexLocker lock(&m_mutexRefresh);
    m_dtLastRefresh = now();
    m_bRefreshSent = true;
    m_strRefreshSent = m_strRefreshToken;
    m_bRefreshRefused = false;
    // Logs the time-out in whole seconds: 20000 ms is printed as 20.
    VLOG(3, "RefreshToken in time out:%d *1000", m_nRefreshTimeOut / 1000);

    // The refresh carries the refresh token in its body and sends no authorisation header.
    QNetworkRequest req = restRequest(QStringLiteral("/api/user/app/refresh/token"), strType);
    tagInterface(req, strType);
    QJsonObject obj;
    obj.insert(QStringLiteral("clientType"), 4);
    obj.insert(QStringLiteral("refreshToken"), m_strRefreshToken);
    postRestJson(req, obj);
    return true;
}

void CHttpClient::HttpGetWebConfig()
{
    const QString strType = QStringLiteral("GetWebConfig");
    if (!StartTimeFunc(strType))
        return;
    QNetworkRequest req = restRequest(QStringLiteral("/api/user/front/web/config"), strType);
    tagInterface(req, strType);
    QJsonObject obj;
    obj.insert(QStringLiteral("clientType"), 4);
    postRestJson(req, obj);
}

void CHttpClient::HttpGetQRCode()
{
    const QString strType = QStringLiteral("GetQRCode");
    if (!StartTimeFunc(strType))
        return;
    QNetworkRequest req = restRequest(QStringLiteral("/api/user/qrcode/login/code/get"), strType);
    tagInterface(req, strType);
    QJsonObject obj;
    obj.insert(QStringLiteral("clientType"), 4);
    // Sends the machine value held in m_strMac, and no authorisation header.
    obj.insert(QStringLiteral("mac"), m_strMac);
    postRestJson(req, obj);
}

void CHttpClient::HttpGetUserInfo()
{
    const QString strType = QStringLiteral("GetUserInfo");
    if (!StartTimeFunc(strType))
        return;
    // Bearer-token requests wait for any running refresh to end before their header is built.
    waitTokenIdle();
    QNetworkRequest req = restRequest(QStringLiteral("/api/user/member/login/info"), strType, "authorization");
    tagInterface(req, strType);
    QJsonObject obj;
    obj.insert(QStringLiteral("clientType"), 4);
    postRestJson(req, obj);
}

void CHttpClient::HttpGetCorpList(int pageNo, int pageSize)
{
    const QString strType = QStringLiteral("GetCorpList");
    if (!StartTimeFunc(strType))
        return;
    waitTokenIdle();
    QNetworkRequest req = restRequest(QStringLiteral("/api/user/member/company/list"), strType, "authorization");
    tagInterface(req, strType);
    QJsonObject obj;
    obj.insert(QStringLiteral("clientType"), 4);
    obj.insert(QStringLiteral("pageNo"), pageNo);
    obj.insert(QStringLiteral("pageSize"), pageSize);
    obj.insert(QStringLiteral("mac"), m_strMac);
    postRestJson(req, obj);
}

void CHttpClient::HttpGetAppList()
{
    const QString strType = QStringLiteral("GetAppList");
    // Per-enterprise request: startForCurrentCompany may let a request still out for the
    // enterprise left give way to this one.
    if (!startForCurrentCompany(strType))
        return;
    waitTokenIdle();
    QNetworkRequest req = restRequest(QStringLiteral("/api/user/company/app/list"), strType, "authorization");
    tagInterface(req, strType);
    // Tags the request with the enterprise just recorded by startForCurrentCompany, which is the
    // current one, so isOfEnterpriseLeft can drop an answer that arrives after a switch.
    req.setAttribute(kAttrCompany, m_mapInterfaceCompany.value(strType));
    QJsonObject obj;
    obj.insert(QStringLiteral("clientType"), 4);
    obj.insert(QStringLiteral("categoryId"), 0);
    postRestJson(req, obj);
}

void CHttpClient::HttpGetPicUrlContent(QString url, QString picName)
{
    // Pictures have no interface timer, so requests for several pictures may be out at once. Their
    // replies are told apart by picName, carried on UserMax.
    sendPicRequest(QUrl(url, QUrl::TolerantMode), picName, 0);
}

void CHttpClient::sendPicRequest(const QUrl &url, const QString &picName, int nHops)
{
    QNetworkRequest req(url);
    req.setAttribute(QNetworkRequest::User, QStringLiteral("GetPicContent"));
    req.setAttribute(QNetworkRequest::UserMax, picName);
    // A request started by HttpGetPicUrlContent carries 0 here.
    req.setAttribute(kAttrHops, nHops);
    applySsl(req, Tls::V12);
    plainGet(req);
}

void CHttpClient::HttpChangedCorp(int companyId, QString corpId)
{
    const QString strType = QStringLiteral("ChangedCorp");
    if (!StartTimeFunc(strType))
        return;
    waitTokenIdle();
    QNetworkRequest req = restRequest(QStringLiteral("/api/user/member/company/swith"), strType, "authorization");
    tagInterface(req, strType);
    // Remembers which switch was sent last and marks its reply as still due, for IsChangedCorpOut
    // and ChangedCorpLateSig.
    m_nChangedCorpSeq = m_mapInterfaceSeq.value(strType);
    m_bChangedCorpOut = true;
    // Its answer is waited for beyond the interface's time-out (the cloud may
    // still switch), but not for ever.
    req.setTransferTimeout(kSwitchAnswerGiveUpMs);
    QJsonObject obj;
    obj.insert(QStringLiteral("clientType"), 4);
    obj.insert(QStringLiteral("companyId"), companyId);
    obj.insert(QStringLiteral("corpId"), corpId);
    obj.insert(QStringLiteral("mac"), m_strMac);
    postRestJson(req, obj);
}

void CHttpClient::HttpGetVersion(QString strCurVer, int nAppId)
{
    // An empty version is answered at once with error 2, and no request goes out.
    if (strCurVer.isEmpty()) {
        emit sigGetVer(QByteArray("strCurVer is empty"), nAppId, 2);
        return;
    }
    // An older query for the same application loses its timer; its reply,
    // when it comes, is still delivered.
    KillVerTimer(nAppId);
    // One coarse timer per query. The timer id leads both to the application and to the query's
    // sequence number, so a late reply can be told from the current query's.
    const int nTimerId = startTimer(m_nVerTimeOut, Qt::CoarseTimer);
    const quint64 nSeq = ++m_nSeq;
    m_mapVerTimer.insert(nTimerId, nAppId);
    m_mapVerTimerSeq.insert(nTimerId, nSeq);

    // Sent without an authorisation header and without an interface timer; the per-query timer
    // above takes that role.
    QNetworkRequest req = restRequest(QStringLiteral("/api/operation/ver/upgrade/pc/get"), QStringLiteral("GetVer"));
    req.setAttribute(QNetworkRequest::UserMax, nAppId);
    req.setAttribute(kAttrSeq, nSeq);
    QJsonObject obj;
    obj.insert(QStringLiteral("clientType"), 4);
    obj.insert(QStringLiteral("ver"), strCurVer);
    obj.insert(QStringLiteral("appId"), nAppId);
    postRestJson(req, obj);
}

void CHttpClient::HttpGetMonitorPermittion()
{
    const QString strType = QStringLiteral("GetMonitorPermittion");
    if (!startForCurrentCompany(strType))
        return;
    waitTokenIdle();
    QNetworkRequest req = restRequest(QStringLiteral("/api/user/member/app/menu/info"), strType, "authorization");
    tagInterface(req, strType);
    req.setAttribute(kAttrCompany, m_mapInterfaceCompany.value(strType));
    QJsonObject obj;
    obj.insert(QStringLiteral("clientType"), 4);
    obj.insert(QStringLiteral("appId"), 1);
    postRestJson(req, obj);
}

void CHttpClient::HttpGetSignSms(QString account, QString password)
{
    const QString strType = QStringLiteral("GetSignSms");
    if (!StartTimeFunc(strType))
        return;
    // The open-authorisation server receives the password only as its MD5 digest.
    postOpenAuthForm(QStringLiteral("/sign/sms"), strType,
                     {{QStringLiteral("account"), account},
                      {QStringLiteral("password"), passwordDigest(password)}});
}

void CHttpClient::HttpSignAdd(QString account, QString password, QString code)
{
    const QString strType = QStringLiteral("SignAdd");
    if (!StartTimeFunc(strType))
        return;
    // The host name is sent Base64-encoded from UTF-8. postOpenAuthForm then percent-encodes the
    // '+', '/' and '=' characters it may contain.
    const QString strHost = QString::fromLatin1(QHostInfo::localHostName().toUtf8().toBase64());
    postOpenAuthForm(QStringLiteral("/sign/add"), strType,
                     {{QStringLiteral("account"), account},
                      {QStringLiteral("password"), passwordDigest(password)},
                      {QStringLiteral("sign"), machineSignature()},
                      {QStringLiteral("cname"), strHost},
                      {QStringLiteral("code"), code}});
}

void CHttpClient::HttpOpenCountChk(QString account, QString type, bool bLogin)
{
    // Two type names for the same /chk request, chosen by bLogin. A check during login and one
    // made elsewhere keep separate timers and separate success handlers.
    const QString strType = bLogin ? QStringLiteral("OpenCountChk") : QStringLiteral("CountOpenChk");
    if (!StartTimeFunc(strType))
        return;
    postOpenAuthForm(QStringLiteral("/chk"), strType,
                     {{QStringLiteral("v"), account}, {QStringLiteral("t"), type}});
}

void CHttpClient::HttpGetResetPaswdSms(QString mobile)
{
    const QString strType = QStringLiteral("GetResetPaswdSms");
    if (!StartTimeFunc(strType))
        return;
    QNetworkRequest req = restRequest(QStringLiteral("/api/user/member/reset/passwd/sms"), strType);
    tagInterface(req, strType);
    QJsonObject obj;
    obj.insert(QStringLiteral("mobile"), mobile);
    obj.insert(QStringLiteral("clientType"), 4);
    postRestJson(req, obj);
}

void CHttpClient::HttpResetPaswdChkSms(QString mobile, QString validateCode)
{
    const QString strType = QStringLiteral("ResetPaswdChkSms");
    if (!StartTimeFunc(strType))
        return;
    QNetworkRequest req = restRequest(QStringLiteral("/api/user/member/reset/passwd/sms/chk"), strType);
    tagInterface(req, strType);
    QJsonObject obj;
    obj.insert(QStringLiteral("mobile"), mobile);
    obj.insert(QStringLiteral("validateCode"), validateCode);
    obj.insert(QStringLiteral("clientType"), 4);
    postRestJson(req, obj);
}

void CHttpClient::HttpResetPaswdSubmit(QString mobile, QString password, QString validateCode)
{
    const QString strType = QStringLiteral("ResetPaswdSubmit");
    if (!StartTimeFunc(strType))
        return;
    QNetworkRequest req = restRequest(QStringLiteral("/api/user/member/reset/passwd"), strType);
    tagInterface(req, strType);
    QJsonObject obj;
    obj.insert(QStringLiteral("mobile"), mobile);
    obj.insert(QStringLiteral("validateCode"), validateCode);
    // The password goes into the JSON body as given. Only the open-authorisation forms carry its
    // digest.
    obj.insert(QStringLiteral("password"), password);
    obj.insert(QStringLiteral("clientType"), 4);
    postRestJson(req, obj);
}

void CHttpClient::HttpAuthCode(int nAppId, QString appKey, QString agentId)
{
    // A positive timer id means a request for this application is still unanswered, so a second
    // call returns without sending. Both an answered application (-1) and an unknown one (default
    // -1) may send.
    if (m_mapAuthCodeTimer.value(nAppId, -1) > 0) {
        VLOG(3, "continue HttpSearchOrgAccnt");
        return;
    }
    // The application's timer uses the interface time-out. Its sequence number lets finishAuthCode
    // tell the current reply from an orphaned or superseded one.
    m_mapAuthCodeTimer[nAppId] = startTimer(m_nTimeOut, Qt::CoarseTimer);
    const quint64 nSeq = ++m_nSeq;
    m_mapAuthCodeSeq[nAppId] = nSeq;
    VLOG(3, "HttpAuthCode in m_strServerUrl:%s", qUtf8Printable(m_strServerUrl));

    QNetworkRequest req = restRequest(QStringLiteral("/api/user/open-app/auth/getcode"), m_strAuthCodeType,
                                      "Authorization", Tls::Any);
    // The application id is carried as text here, while version queries carry it as an int.
    req.setAttribute(QNetworkRequest::UserMax, QString::number(nAppId));
    req.setAttribute(kAttrSeq, nSeq);
    QJsonObject obj;
    obj.insert(QStringLiteral("agentId"), agentId);
    obj.insert(QStringLiteral("appKey"), appKey);
    postRestJson(req, obj);
}

void CHttpClient::HttpGetTrustToken()
{
    // No timer and no sequence tag: each call sends, and concurrent answers are not told apart.
    // The same holds for the banner list below.
    QNetworkRequest req = restRequest(QStringLiteral("/api/resource/trust/token/get"), QStringLiteral("GetTrustToken"),
                                      "Authorization", Tls::Any);
    QJsonObject obj;
    obj.insert(QStringLiteral("clientType"), 4);
    postRestJson(req, obj);
}

void CHttpClient::HttpGetBannerList()
{
    QNetworkRequest req = restRequest(QStringLiteral("/api/user/banner/list"), QStringLiteral("GetBannerList"),
                                      "Authorization", Tls::Any);
    QJsonObject obj;
    obj.insert(QStringLiteral("clientType"), 4);
    postRestJson(req, obj);
}

// ---------------------------------------------------------------------------
// Account-login chain

void CHttpClient::HttpUserLogin(QString account, QString password, QString captcha)
{
    // The whole login chain is refused while any of its four steps is pending, so a second login
    // call never starts a parallel chain.
    for (const char *name : {"ChkCountOwner", "OpenCountChk", "OpenAuthLogin", "GetSaasToken"}) {
        if (bLoginInterfaceBusy(QString::fromLatin1(name)))
            return;
    }
    HttpChkCountOwner(account);
    m_strAccount = account;
    m_strPassword = password;
    m_strCaptcha = captcha;
}

void CHttpClient::HttpChkCountOwner(QString loginName)
{
    const QString strType = QStringLiteral("ChkCountOwner");
    if (!StartTimeFunc(strType))
        return;
    QNetworkRequest req = restRequest(QStringLiteral("/api/user/member/account/owner"), strType);
    tagInterface(req, strType);
    QJsonObject obj;
    obj.insert(QStringLiteral("clientType"), 4);
    obj.insert(QStringLiteral("loginName"), loginName);
    postRestJson(req, obj);
}

void CHttpClient::HttpOpenAuthLogin(QString account, QString password, QString captcha)
{
    const QString strType = QStringLiteral("OpenAuthLogin");
    if (!StartTimeFunc(strType))
        return;
    // Client id and origin come from settings, falling back to the built-in defaults above when
    // unset.
    const QString strClientId = CGlobalParam::getCfgValue(QStringLiteral("Login/OpenAuthClientId"),
                                                          QString::fromLatin1(kDefOpenAuthClientId)).toString();
    const QString strFrom = CGlobalParam::getCfgValue(QStringLiteral("Login/OpenAuthFrom"),
                                                      QString::fromLatin1(kDefOpenAuthFrom)).toString();
    postOpenAuthForm(QStringLiteral("/doLogin"), strType,
                     {{QStringLiteral("account"), account},
                      {QStringLiteral("password"), passwordDigest(password)},
                      {QStringLiteral("client_id"), strClientId},
                      {QStringLiteral("from"), strFrom},
                      {QStringLiteral("r"), QStringLiteral("123")},
                      {QStringLiteral("redirect_uri"), QStringLiteral("default")},
                      {QStringLiteral("response_type"), QStringLiteral("code")},
                      {QStringLiteral("returnUrl"), QStringLiteral("default")},
                      {QStringLiteral("scope"), QStringLiteral("basic")},
                      {QStringLiteral("sign"), machineSignature()},
                      {QStringLiteral("state"), QStringLiteral("123")},
                      {QStringLiteral("captcha"), captcha}});
}

void CHttpClient::HttpGetSaasToken(QString code)
{
    const QString strType = QStringLiteral("GetSaasToken");
    if (!StartTimeFunc(strType))
        return;
    // Only the code's length is logged, never the code itself.
    VLOG(3, "GetSaasToken authorisation code length:%d", int(code.size()));
    QNetworkRequest req = restRequest(QStringLiteral("/api/user/openauth/code/login"), strType);
    tagInterface(req, strType);
    QJsonObject obj;
    obj.insert(QStringLiteral("kvq_code"), code);
    obj.insert(QStringLiteral("clientType"), 4);
    obj.insert(QStringLiteral("isAgree"), 1);
    obj.insert(QStringLiteral("mac"), m_strMac);
    postRestJson(req, obj);
}

void CHttpClient::HttpGetOpenAuthCaptcha(QString indexcode)
{
    const QString strType = QStringLiteral("GetOpenAuthCaptcha");
    if (!StartTimeFunc(strType))
        return;
    // The index code is percent-encoded into the query string. The captcha then goes out as a bare
    // GET with no body.
    const QString strUrl = m_strOpenAuthUrl + QStringLiteral("/captcha?indexcode=")
                           + QString::fromLatin1(QUrl::toPercentEncoding(indexcode));
    QNetworkRequest req(QUrl(strUrl, QUrl::TolerantMode));
    req.setAttribute(QNetworkRequest::User, strType);
    tagInterface(req, strType);
    applySsl(req, Tls::V12);
    plainGet(req);
}

// ---------------------------------------------------------------------------
// Usage statistics

void CHttpClient::HttpUpLoadDcLog(QString content, QString type)
{
    // Records are dropped until both the statistics URL and the common fields are set.
    if (m_strDcLogUrl.isEmpty() || m_strCmDclogUrl.isEmpty())
        return;
    // The record type is appended to the statistics URL as it is, with no separator added.
    const QString strUrl = m_strDcLogUrl + type;
    // The statistics server reads the body unencoded.
    const QString strBody = m_strCmDclogUrl + QLatin1Char('&') + content;
    // The logged copy has the application key replaced by its length.
    SCRIBO_LOG(3, "GlobalApplication", "Buried Type:%s content:%s", qUtf8Printable(type),
               qUtf8Printable(dcLogBodyForLog(strBody)));

    QNetworkRequest req(QUrl(strUrl, QUrl::TolerantMode));
    req.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    req.setAttribute(QNetworkRequest::User, QStringLiteral("DcLogPost"));
    // Peer verification with the default protocol, the same settings applySsl gives for Tls::Any.
    // The record has no timer and no sequence tag.
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    req.setSslConfiguration(conf);
    SendOnce::Post(netManager(), req, strBody.toUtf8());
}
