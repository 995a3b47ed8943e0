/*
 * Sends the client's HTTP requests to the cloud REST API and to an open-authorisation service, and
 * turns each reply into a Qt signal. Every request is built by MakeRequest, which stores a type
 * string in the User attribute. All replies arrive through one QNetworkAccessManager in
 * serviceRequestFinished, which handles 401s and network errors first and then looks the type up
 * in m_mapBranches to call a handler. Some requests start a per-request timer; the reply handler
 * kills it, and if the timer fires first, timerEvent emits a time-out result. A running timer also
 * blocks repeats of some requests. A cloud 401 starts a token refresh unless one is already
 * pending or started less than m_nRefreshGuard ms ago.
 */
#include "CHttpClient.h"

#include "CJsonParse.h"
#include "JsonAccess.h"
#include "LoginRes.h"
#include "Md5.h"
#include "MonitorLog.h"
#include "LogExcerpt.h"
#include "MsgListParam.h"
#include "PermissionInfo.h"
#include "SendOnce.h"
#include "Win32Helper.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>
#include <QTimerEvent>
#include <QUrl>

#include <Win32Port.h>

#include <cstring>
#include <exception>

#if __has_include("libGetMachsig.h")
#include "libGetMachsig.h"
// Defined only when the signature header is present; without it, MachineSignature logs an error
// and returns an empty string.
#define MONITOR_HAS_MACHSIG 1
#endif

namespace {

// Settings of the client and their defaults, stated once.
const char kDefaultOpenAuthUrl[] = "https://127.0.0.1:8443/openauth";
const char kDefaultClientId[] = "7a1e5f60d2b84c9e81f3a6d0c47e2b95";
const char kDefaultOpenAppId[] = "d6305529073360582043";
const char kDefaultProbeHost[] = "www.baidu.com";


// Redirect hops of a picture download so far.
const QNetworkRequest::Attribute kHopsAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 1);
// The first request carries 0 hops, so ten redirections are followed. A redirect reply to the
// request that already carries 10 hops is logged and dropped.
const int kMaxRedirects = 10;

// Created on demand by GetInstance with no parent, and never deleted in this code.
CHttpClient *g_pHttpClient = nullptr;

std::string ToStd(const QString &str)
{
    return str.toUtf8().toStdString();
}

// Open-authorisation form values travel percent-encoded, so that an "&" or
// "=" in an account or captcha cannot add or change fields.
QByteArray FormValue(const QString &str)
{
    return QUrl::toPercentEncoding(str);
}

QByteArray FormValue(const std::string &str)
{
    return QUrl::toPercentEncoding(QString::fromStdString(str));
}

// Hashes the UTF-8 password and then hashes that result again. App login and password changes send
// this form, while the open-auth forms send a single MD5.
std::string DoubleMd5(const QString &strPassword)
{
    const std::string strOnce = GetMD5String(strPassword.toUtf8().constData());
    return GetMD5String(strOnce.c_str());
}

// The sentinels leave fields out: 2 omits isEncrypt or isRead, a channelNo of -1 omits both the
// device and the channel, and empty strings omit the times and the type. HttpGetNotReadMsg's
// isRead 0 and isEncrypt 2, for example, give "isRead":0 and no isEncrypt field.
std::string MsgListBody(const MsgListParam &param)
{
    Json::Value body(Json::objectValue);
    body["clientType"] = 4;
    body["pageNo"] = param.pageNo;
    body["pageSize"] = param.pageSize;
    if (!param.alarmType.empty())
        body["alarmType"] = param.alarmType;
    if (param.isEncrypt != 2)
        body["isEncrypt"] = param.isEncrypt;
    if (param.devChannel.channelNo != -1) {
        body["deviceSerial"] = param.devChannel.deviceSerial;
        body["channelNo"] = param.devChannel.channelNo;
    }
    if (!param.startTime.empty())
        body["startTime"] = param.startTime;
    if (!param.endTime.empty())
        body["endTime"] = param.endTime;
    if (param.isRead != 2)
        body["isRead"] = param.isRead;
    return JsonAccess::Write(body);
}

// The buffer is zeroed and its last byte forced to NUL, so the text stays bounded even if the call
// fills all 128 bytes. On failure the buffer is still returned after the error is logged.
QString MachineSignature()
{
    char szSig[128];
    std::memset(szSig, 0, sizeof(szSig));
#ifdef MONITOR_HAS_MACHSIG
    const int nRet = HD_GetMachsig(szSig);
#else
    const int nRet = -1;
#endif
    if (nRet != 0)
        MLOG(5, "Get Machsig Error");
    szSig[sizeof(szSig) - 1] = '\0';
    return QString::fromUtf8(szSig);
}

} // namespace

// m_dtRefreshTime starts at construction time, so the 401 guard also applies during the first
// m_nRefreshGuard ms of the object's life.
CHttpClient::CHttpClient(QObject *parent)
    : QObject(parent)
    , m_strOpenAuthUrl(kDefaultOpenAuthUrl)
    , m_dtRefreshTime(QDateTime::currentDateTime())
    , m_strClientId(kDefaultClientId)
    , m_strOpenAppId(kDefaultOpenAppId)
    , m_strProbeHost(QString::fromLatin1(kDefaultProbeHost))
{
    // Keys must match the type strings passed to MakeRequest exactly, spellings included. A reply
    // whose type is in neither table is dropped without a signal.
    m_mapBranches.insert(QStringLiteral("Login"), &CHttpClient::OnLoginReply);
    m_mapBranches.insert(QStringLiteral("EnterPriseLogin"), &CHttpClient::OnEnterPriseLoginReply);
    m_mapBranches.insert(QStringLiteral("GetUserInfo"), &CHttpClient::OnUserInfoReply);
    m_mapBranches.insert(QStringLiteral("GetAouth"), &CHttpClient::OnAouthReply);
    m_mapBranches.insert(QStringLiteral("RefreshToken"), &CHttpClient::OnRefreshTokenReply);
    m_mapBranches.insert(QStringLiteral("GetVersionList"), &CHttpClient::OnVersionListReply);
    m_mapBranches.insert(QStringLiteral("CheckAccoutnExit"), &CHttpClient::OnAccountExistReply);
    m_mapBranches.insert(QStringLiteral("GetPhoneAouth"), &CHttpClient::OnPhoneAouthReply);
    m_mapBranches.insert(QStringLiteral("CheckPhoneAouth"), &CHttpClient::OnCheckPhoneAouthReply);
    m_mapBranches.insert(QStringLiteral("GetUserPermission"), &CHttpClient::OnUserPermissionReply);
    m_mapBranches.insert(QStringLiteral("GetAlarmPic"), &CHttpClient::OnAlarmPicReply);
    m_mapBranches.insert(QStringLiteral("DcLogPost"), &CHttpClient::OnDcLogReply);
    m_mapBranches.insert(QStringLiteral("GetNotReadMsg"), &CHttpClient::OnNotReadMsgReply);

    // Replies that are handed on as they are, one signal per request type.
    m_mapTextSignals.insert(QStringLiteral("changePsw"), &CHttpClient::GetChangePswSignal);
    m_mapTextSignals.insert(QStringLiteral("FirstRestChangePwd"), &CHttpClient::FirstResetChangePwdSignal);
    m_mapTextSignals.insert(QStringLiteral("FindModifyPwd"), &CHttpClient::FindModifyPwdResultSignal);
    m_mapTextSignals.insert(QStringLiteral("GetPhoneAouthForChangePhone"),
                            &CHttpClient::GetPhoneAouthForChangePhoneSignal);
    m_mapTextSignals.insert(QStringLiteral("CheckPhoneAouthForChangePhone"),
                            &CHttpClient::CheckPhoneAouthForChangePhoneSignal);
    m_mapTextSignals.insert(QStringLiteral("SetMsgFreeStatus"), &CHttpClient::SetMsgFreeStatusSignal);
    m_mapTextSignals.insert(QStringLiteral("GetMsgFreeStatus"), &CHttpClient::GetMsgFreeStatusSignal);
    m_mapTextSignals.insert(QStringLiteral("ChangeNickName"), &CHttpClient::ChangeUserNickNameSignal);
    m_mapTextSignals.insert(QStringLiteral("GetPushUrl"), &CHttpClient::GetPushedMsgUrlSignal);
    // Sends every pass-through type to OnTextReply. This has to come after the inserts above, and
    // any key present in both tables ends up with OnTextReply.
    for (auto it = m_mapTextSignals.constBegin(); it != m_mapTextSignals.constEnd(); ++it)
        m_mapBranches.insert(it.key(), &CHttpClient::OnTextReply);
}

// Created on first use. With manual redirects, a redirect arrives as an ordinary reply carrying
// RedirectionTargetAttribute, which OnAlarmPicReply follows itself. The finished connection is
// made only here, once.
QNetworkAccessManager *CHttpClient::netManager()
{
    if (!m_pNetManager) {
        m_pNetManager = new QNetworkAccessManager(this);
        m_pNetManager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        connect(m_pNetManager, &QNetworkAccessManager::finished, this, &CHttpClient::serviceRequestFinished);
    }
    return m_pNetManager;
}

CHttpClient *CHttpClient::GetInstance()
{
    if (!g_pHttpClient)
        g_pHttpClient = new CHttpClient();
    return g_pHttpClient;
}

void CHttpClient::SetDcLogUrl(QString strUrl)
{
    m_strDcLogUrl = strUrl;
}

void CHttpClient::SetCmDclogUrl(QString strFields)
{
    m_strCmDclogUrl = strFields;
}

// ---------------------------------------------------------------- forming requests

QNetworkRequest CHttpClient::MakeRequest(const std::string &strUrl, const char *pszType, BodyKind kind,
                                         bool bCloudApi, bool bBearer, bool bTls12) const
{
    // With TolerantMode, common mistakes in the URL text are accepted rather than rejected. NoBody
    // sets no Content-Type. The bearer token is read from g_LoginRes when the request is built, so
    // a later refresh does not change it.
    QNetworkRequest request(QUrl(QString::fromUtf8(strUrl.c_str()), QUrl::TolerantMode));
    if (bCloudApi)
        request.setRawHeader("userType", "enterprise");
    if (kind == JsonBody)
        request.setRawHeader("Content-Type", "application/json");
    else if (kind == FormBody)
        request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    if (bBearer)
        request.setRawHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(g_LoginRes.strToken));

    // Peer verification is always on. TLS 1.2 is forced only for the callers that pass bTls12.
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (bTls12)
        conf.setProtocol(QSsl::TlsV1_2);
    request.setSslConfiguration(conf);
    // serviceRequestFinished and OnTextReply dispatch on this attribute; it is the only link
    // between a reply and its handler.
    request.setAttribute(QNetworkRequest::User, QString::fromLatin1(pszType));
    return request;
}

void CHttpClient::PostJson(const std::string &strUrl, const char *pszType, const std::string &strJson,
                           bool bBearer, bool bTls12)
{
    const QNetworkRequest request = MakeRequest(strUrl, pszType, JsonBody, true, bBearer, bTls12);
    // Cloud JSON posts always get the userType header and never a hop count or a time-out.
    SendOnce::Post(netManager(), request, QString::fromUtf8(strJson.c_str()).toUtf8());
}

void CHttpClient::PostOpenAuthForm(const std::string &strPath, const char *pszType, const QByteArray &form)
{
    // Open-auth forms carry neither the userType header nor a bearer token.
    const QNetworkRequest request = MakeRequest(m_strOpenAuthUrl + strPath, pszType, FormBody, false, false);
    SendOnce::Post(netManager(), request, form);
}

// The member information, the captcha and alarm pictures are plain GETs: no
// body and no "Connection: close". Asked again by the network stack when a
// kept-alive connection closes under them, they change nothing on the cloud.
// They never share a connection with the POSTs, and are given up after the
// request time-out.
void CHttpClient::PlainGet(const QNetworkRequest &request)
{
    SendOnce::Get(netManager(), request, m_nReqTimeOut);
}

void CHttpClient::StartTimerOf(int *pTimer, int nMs)
{
    // Kills the previous timer in the slot first, so each slot holds at most one live id; -1 means
    // idle.
    KillTimerOf(pTimer);
    *pTimer = startTimer(nMs);
}

void CHttpClient::KillTimerOf(int *pTimer)
{
    if (*pTimer != -1)
        killTimer(*pTimer);
    *pTimer = -1;
}

// ---------------------------------------------------------------- token refresh

void CHttpClient::RefreshToken()
{
    // m_nRefreshTimer also serves as the "refresh pending" flag: while it is set, further calls do
    // nothing. The flag clears on the reply or on the time-out.
    if (m_nRefreshTimer != -1)
        return;
    StartTimerOf(&m_nRefreshTimer, m_nRefreshTimeOut);
    // Marks the start time that serviceRequestFinished compares against m_nRefreshGuard.
    m_dtRefreshTime = QDateTime::currentDateTime();
    MLOG(3, "RefreshToken in time out:20 *1000");

    Json::Value body(Json::objectValue);
    body["clientType"] = 4;
    body["refreshToken"] = g_LoginRes.strRefreshToken;
    // Sent without a bearer header; the body carries the refresh token.
    PostJson(g_strServerUrl + "/api/user/app/refresh/token", "RefreshToken", JsonAccess::Write(body), false);
}

// True while a refresh is still pending, meaning its timer is set, and false once it has finished
// or timed out.
bool CHttpClient::ifRefreshEnd()
{
    if (m_nRefreshTimer != -1) {
        MLOG(3, "RefreshToken un end");
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- requests Monitor sends

void CHttpClient::HttpSetMsgFreeStatus(int isFree)
{
    Json::Value body(Json::objectValue);
    body["clientType"] = 4;
    body["isFree"] = isFree;
    PostJson(g_strServerUrl + "/api/msg/user/free/update", "SetMsgFreeStatus", JsonAccess::Write(body), true);
}

void CHttpClient::HttpGetMsgFreeStatus()
{
    Json::Value body(Json::objectValue);
    body["clientType"] = 4;
    PostJson(g_strServerUrl + "/api/msg/user/free/info", "GetMsgFreeStatus", JsonAccess::Write(body), true);
}

void CHttpClient::HttpGetUserPermission()
{
    Json::Value body(Json::objectValue);
    body["appId"] = 1;
    body["clientType"] = 4;
    PostJson(g_strServerUrl + "/api/user/member/app/menu/info", "GetUserPermission", JsonAccess::Write(body), true);
}

void CHttpClient::HttpGetNotReadMsg()
{
    MsgListParam param;
    param.pageNo = 1;
    param.pageSize = 30;
    param.isRead = 0;
    param.isEncrypt = 2;

    const QNetworkRequest request = MakeRequest(g_strServerUrl + "/api/msg/list", "GetNotReadMsg", JsonBody, true, true);
    // Emits sigGetUnReadMsgNum with -1 after m_nUnReadMark ms whether or not the reply has come;
    // nothing cancels it, so a receiver can see both a 0 and a -1 emission.
    QTimer::singleShot(m_nUnReadMark, this, &CHttpClient::slot_getUnReadMsgNumTmOut);
    SendOnce::Post(netManager(), request, QByteArray::fromStdString(MsgListBody(param)));
    // Each unread check also requests the user's permissions again.
    HttpGetUserPermission();
}

void CHttpClient::HttpUpLoadDcLog(QString content, QString type)
{
    // Does nothing unless both URL pieces have been set.
    if (m_strDcLogUrl.isEmpty() || m_strCmDclogUrl.isEmpty())
        return;
    const QString strUrl = m_strDcLogUrl + type;
    // The content is appended as given, without percent-encoding.
    const QString strBody = m_strCmDclogUrl + "&" + content;
    SCRIBO_LOG(3, "GlobalApplication", "Buried Type:%s content:%s", type.toUtf8().constData(),
               strBody.toUtf8().constData());
    const QNetworkRequest request = MakeRequest(ToStd(strUrl), "DcLogPost", FormBody, false, false);
    SendOnce::Post(netManager(), request, strBody.toUtf8());
}

// ---------------------------------------------------------------- requests nothing in Monitor sends

void CHttpClient::HttpAppLogin(QString strLoginName, QString strPassword, QString strCode)
{
    Json::Value body(Json::objectValue);
    body["loginName"] = ToStd(strLoginName);
    body["password"] = DoubleMd5(strPassword);
    body["clientType"] = 4;
    body["code"] = ToStd(strCode);
    StartTimerOf(&m_nLoginTimer, m_nReqTimeOut);
    PostJson(g_strServerUrl + "/api/user/app/login", "Login", JsonAccess::Write(body), false);
}

void CHttpClient::HttpEnterpriseLogin(QString strAccount, QString strPassword, QString strCaptcha)
{
    // Records the server at login start; HttpCodeLogin posts to this base after the open-auth
    // reply, not to g_strServerUrl.
    m_strCodeLoginUrl = g_strServerUrl;
    QByteArray form;
    form += "account=" + FormValue(strAccount);
    form += "&password=" + FormValue(GetMD5String(strPassword.toUtf8().constData()));
    form += "&client_id=" + FormValue(m_strClientId);
    form += "&from=" + FormValue(m_strOpenAppId);
    // Fixed form fields, followed by the percent-encoded machine signature.
    form += "&r=123&redirect_uri=default&response_type=code&returnUrl=default&scope=basic&sign=" +
            FormValue(MachineSignature());
    form += "&state=123&captcha=" + FormValue(strCaptcha);
    StartTimerOf(&m_nLoginTimer, m_nReqTimeOut);
    PostOpenAuthForm("/doLogin", "EnterPriseLogin", form);
}

void CHttpClient::HttpCodeLogin(QString strCode)
{
    Json::Value body(Json::objectValue);
    body["kvq_code"] = ToStd(strCode);
    body["clientType"] = 4;
    StartTimerOf(&m_nLoginTimer, m_nReqTimeOut);
    // Reuses the "Login" type and the login timer, so the reply is handled by OnLoginReply like an
    // app login.
    PostJson(m_strCodeLoginUrl + "/api/user/openauth/code/login", "Login", JsonAccess::Write(body), false);
}

void CHttpClient::HttpGetMemberInfo(QString strToken)
{
    QNetworkRequest request = MakeRequest(g_strServerUrl + "/api/user/member/info/app", "GetUserInfo", JsonBody,
                                          true, false, true);
    // Uses the token passed in, not the one in g_LoginRes.
    request.setRawHeader("Authorization", "Bearer " + strToken.toUtf8());
    StartTimerOf(&m_nUserInfoTimer, m_nReqTimeOut);
    PlainGet(request);
}

void CHttpClient::HttpGetAouth(QString strIndexCode)
{
    // Without an index code, an empty POST goes to the cloud. With one, the open-auth captcha is
    // fetched by GET, with the code appended unencoded. Both replies go to OnAouthReply.
    if (strIndexCode.isEmpty()) {
        const QNetworkRequest request = MakeRequest(g_strServerUrl + "/api/user/auth/code", "GetAouth", JsonBody,
                                                    true, false);
        SendOnce::Post(netManager(), request, QByteArray());
        return;
    }
    const QNetworkRequest request = MakeRequest(m_strOpenAuthUrl + "/captcha?indexcode=" + ToStd(strIndexCode),
                                                "GetAouth", NoBody, false, false);
    PlainGet(request);
}

void CHttpClient::HttpChangePsw(QString strOldPsw, QString strNewPsw)
{
    Json::Value body(Json::objectValue);
    body["password"] = DoubleMd5(strOldPsw);
    body["newPassword"] = DoubleMd5(strNewPsw);
    body["clientType"] = 4;
    PostJson(g_strServerUrl + "/api/user/modify/ent/password", "changePsw", JsonAccess::Write(body), true, true);
}

void CHttpClient::HttpGetVersionList(QString strVer, QString strBaseUrl)
{
    MLOG(2, "http get version request");
    Json::Value body(Json::objectValue);
    body["clientType"] = 4;
    body["ver"] = ToStd(strVer);
    PostJson(ToStd(strBaseUrl) + "/api/operation/ver/upgrade/pc/get", "GetVersionList", JsonAccess::Write(body),
             false);
}

void CHttpClient::HttpCheckAccountExist(QString strAccount, bool bOpenAuth)
{
    // While this check's timer runs, repeated calls are dropped; the reply or the time-out clears
    // it.
    if (m_nAccountChkTimer != -1)
        return;
    StartTimerOf(&m_nAccountChkTimer, m_nReqTimeOut);
    if (bOpenAuth) {
        PostOpenAuthForm("/chk", "CheckAccoutnExit", "v=" + FormValue(strAccount) + "&t=2");
        return;
    }
    Json::Value body(Json::objectValue);
    body["clientType"] = 4;
    body["loginName"] = ToStd(strAccount);
    PostJson(g_strServerUrl + "/api/user/auth/exist/name", "CheckAccoutnExit", JsonAccess::Write(body), false);
}

void CHttpClient::HttpGetPhoneAouth(QString strAccount, bool bOpenAuth)
{
    // The same guard, kept by its own timer, so each of the three checks blocks only its own
    // repeats.
    if (m_nPhoneCodeTimer != -1)
        return;
    StartTimerOf(&m_nPhoneCodeTimer, m_nReqTimeOut);
    if (bOpenAuth) {
        const QByteArray form = "client_id=" + FormValue(m_strClientId) + "&from=" + FormValue(m_strOpenAppId) +
                                "&account=" + FormValue(strAccount);
        PostOpenAuthForm("/user/reset/sms", "GetPhoneAouth", form);
        return;
    }
    Json::Value body(Json::objectValue);
    body["clientType"] = 4;
    body["loginName"] = ToStd(strAccount);
    PostJson(g_strServerUrl + "/api/user/auth/find/code", "GetPhoneAouth", JsonAccess::Write(body), false);
}

void CHttpClient::HttpCheckPhoneAouth(QString strCode, QString strId, QString strAccount, bool bOpenAuth)
{
    if (m_nPhoneCodeChkTimer != -1)
        return;
    StartTimerOf(&m_nPhoneCodeChkTimer, m_nReqTimeOut);
    if (bOpenAuth) {
        const QByteArray form = "client_id=" + FormValue(m_strClientId) + "&from=" + FormValue(m_strOpenAppId) +
                                "&account=" + FormValue(strAccount) + "&smsCode=" + FormValue(strCode);
        PostOpenAuthForm("/user/reset/chk", "CheckPhoneAouth", form);
        return;
    }
    Json::Value body(Json::objectValue);
    body["clientType"] = 4;
    body["id"] = ToStd(strId);
    body["validateCode"] = ToStd(strCode);
    PostJson(g_strServerUrl + "/api/user/auth/find/check", "CheckPhoneAouth", JsonAccess::Write(body), false);
}

void CHttpClient::HttpFindModifyPwd(QString strId, QString strNewPsw, QString strCode, QString strAccount,
                                    bool bOpenAuth)
{
    // No timer and no repeat guard here: the reply's only route to a signal is OnTextReply.
    if (bOpenAuth) {
        const QByteArray form = "from=" + FormValue(m_strOpenAppId) + "&account=" + FormValue(strAccount) +
                                "&password=" + FormValue(GetMD5String(strNewPsw.toUtf8().constData())) +
                                "&smsCode=" + FormValue(strCode);
        PostOpenAuthForm("/user/reset/submit", "FindModifyPwd", form);
        return;
    }
    Json::Value body(Json::objectValue);
    body["clientType"] = 4;
    body["id"] = ToStd(strId);
    body["password"] = DoubleMd5(strNewPsw);
    body["validateCode"] = ToStd(strCode);
    PostJson(g_strServerUrl + "/api/user/auth/find/modify", "FindModifyPwd", JsonAccess::Write(body), false);
}

void CHttpClient::HttpFirstResetChangePwd(QString strId, QString strOldPsw, QString strNewPsw)
{
    Json::Value body(Json::objectValue);
    body["id"] = ToStd(strId);
    body["password"] = DoubleMd5(strOldPsw);
    body["newPassword"] = DoubleMd5(strNewPsw);
    body["clientType"] = 4;
    PostJson(g_strServerUrl + "/api/user/auth/password/first/modify", "FirstRestChangePwd",
             JsonAccess::Write(body), false, true);
}

void CHttpClient::HttpGetPhoneAouthForChangePhone(QString strId, QString strMobile)
{
    Json::Value body(Json::objectValue);
    body["id"] = ToStd(strId);
    body["mobile"] = ToStd(strMobile);
    body["clientType"] = 4;
    PostJson(g_strServerUrl + "/api/user/auth/mobile/sendcode", "GetPhoneAouthForChangePhone",
             JsonAccess::Write(body), false, true);
}

void CHttpClient::HttpCheckPhoneAouthForChangePhone(QString strId, QString strOldMobile, QString strOldCode,
                                                    QString strNewMobile, QString strNewCode)
{
    Json::Value body(Json::objectValue);
    body["id"] = ToStd(strId);
    if (!strOldMobile.isEmpty())
        body["oldMobile"] = ToStd(strOldMobile);
    if (!strOldCode.isEmpty())
        body["oldMobileCode"] = ToStd(strOldCode);
    if (!strNewMobile.isEmpty())
        body["newMobile"] = ToStd(strNewMobile);
    if (!strNewCode.isEmpty())
        body["newMobileCode"] = ToStd(strNewCode);
    body["clientType"] = 4;
    PostJson(g_strServerUrl + "/api/user/auth/mobile/checkcode", "CheckPhoneAouthForChangePhone",
             JsonAccess::Write(body), false, true);
}

void CHttpClient::HttpChangeNickName(QString strSysOrgId, QString strUserName)
{
    Json::Value body(Json::objectValue);
    body["sysOrgId"] = ToStd(strSysOrgId);
    body["userName"] = ToStd(strUserName);
    body["clientType"] = 4;
    PostJson(g_strServerUrl + "/api/user/member/modify/oneself", "ChangeNickName", JsonAccess::Write(body), true,
             true);
}

void CHttpClient::HttpGetPushedMsgUrl()
{
    std::string strIp;
    std::string strMac;
    GetLocalIpAndMac(strIp, strMac);
    // The MAC is followed directly by the literal "QvClient" in the same field. Neither value is
    // percent-encoded, and the token also travels in the Authorization header.
    const QByteArray form = "macAddress=" + QByteArray::fromStdString(strMac) + "QvClient" + "&accessToken=" +
                            QByteArray::fromStdString(g_LoginRes.strToken);
    const QNetworkRequest request = MakeRequest(g_strServerUrl + "/api/message/push/server/info", "GetPushUrl",
                                                FormBody, true, true);
    SendOnce::Post(netManager(), request, form);
}

void CHttpClient::HttpGetAlarmPic(QString strUrl)
{
    QNetworkRequest request = MakeRequest(ToStd(strUrl), "GetAlarmPic", NoBody, false, false);
    // Starts the hop count that OnAlarmPicReply increases on each redirect.
    request.setAttribute(kHopsAttribute, 0);
    PlainGet(request);
}

void CHttpClient::CheckNetWorkState()
{
    // Only tests name resolution: NetWorkResponse reports true when the lookup ends with no error.
    QHostInfo::lookupHost(m_strProbeHost, this, SLOT(NetWorkResponse(QHostInfo)));
}

void CHttpClient::NetWorkResponse(QHostInfo host)
{
    emit NetWorkStateSignal(host.error() == QHostInfo::NoError);
}

void CHttpClient::slot_getUnReadMsgNumTmOut()
{
    // -1 marks the time-out case; OnNotReadMsgReply sends 0 with a real reply.
    emit sigGetUnReadMsgNum(QByteArray(), -1);
}

// ---------------------------------------------------------------- time-outs

void CHttpClient::timerEvent(QTimerEvent *event)
{
    // Compares the id with each timer slot. A refresh time-out only logs and clears the pending
    // flag, so the next cloud 401 can start a new refresh. Any other id goes to the base class.
    const int nId = event->timerId();
    if (nId == m_nAccountChkTimer) {
        KillTimerOf(&m_nAccountChkTimer);
        emit GetAccountExistResultSignal(QStringLiteral("Network Error"));
    } else if (nId == m_nPhoneCodeTimer) {
        KillTimerOf(&m_nPhoneCodeTimer);
        emit GetPhoneAouthResultSignal(QStringLiteral("Network Error"));
    } else if (nId == m_nPhoneCodeChkTimer) {
        KillTimerOf(&m_nPhoneCodeChkTimer);
        emit CheckPhoneAouthResultSignal(QStringLiteral("Network Error"));
    } else if (nId == m_nLoginTimer) {
        KillTimerOf(&m_nLoginTimer);
        emit GetLoginResultSignal(QStringLiteral("登录超时"));
    } else if (nId == m_nUserInfoTimer) {
        KillTimerOf(&m_nUserInfoTimer);
        emit GetUserInfoSignal(QStringLiteral("登录超时"));
    } else if (nId == m_nRefreshTimer) {
        KillTimerOf(&m_nRefreshTimer);
        MLOG(3, "RefreshToken time out");
    } else {
        QObject::timerEvent(event);
    }
}

// ---------------------------------------------------------------- replies

bool CHttpClient::IsCloudApiUrl(const QUrl &url) const
{
    const QUrl base(QString::fromUtf8(g_strServerUrl.c_str()), QUrl::TolerantMode);
    if (!base.isValid() || base.host().isEmpty())
        return false;
    const QString strScheme = base.scheme().toLower();
    const int nDefaultPort = strScheme == QLatin1String("https") ? 443 : 80;
    if (url.scheme().toLower() != strScheme || url.host().compare(base.host(), Qt::CaseInsensitive) != 0 ||
        url.port(nDefaultPort) != base.port(nDefaultPort))
        return false;
    QString strBasePath = base.path();
    while (strBasePath.endsWith(QLatin1Char('/')))
        strBasePath.chop(1);
    const QString strPath = url.path();
    return strBasePath.isEmpty() || strPath == strBasePath || strPath.startsWith(strBasePath + QLatin1Char('/'));
}

void CHttpClient::HandleUnauthorized(QNetworkReply *reply, const QByteArray &body)
{
    Q_UNUSED(reply);
    QString strMsg;
    // A body saying the session was taken over elsewhere emits sigAnotherLogin instead of starting
    // a refresh.
    if (IsAnotherLoginBody(body, &strMsg)) {
        MLOG(3, "session taken over elsewhere");
        emit sigAnotherLogin(strMsg);
        return;
    }
    RefreshToken();
}

void CHttpClient::serviceRequestFinished(QNetworkReply *reply)
{
    if (!reply)
        return;
    // Scheduled before anything else, so the reply is freed on every return path, the early ones
    // included.
    reply->deleteLater();
    // A reply is outside input: whatever it holds, nothing may escape the slot.
    try {
        const QVariant vStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const QString strStatus = vStatus.isValid() ? QString::number(vStatus.toInt()) : QString();

        QByteArray body;
        bool bBodyRead = false;
        // Only the cloud REST API's 401 speaks about this session's token; a
        // 401 of any other host must not trigger a refresh or a log-out.
        if (strStatus == QLatin1String("401") && IsCloudApiUrl(reply->request().url()) && !ifRefreshEnd()) {
            const qint64 nDif = m_dtRefreshTime.msecsTo(QDateTime::currentDateTime());
            // A 401 that arrives sooner than m_nRefreshGuard ms after the last refresh start is
            // dropped entirely: it is neither dispatched nor logged as an error.
            if (nDif < m_nRefreshGuard) {
                MLOG(3, "nDif:%d return", static_cast<int>(nDif));
                return;
            }
            // readAll consumes the data, so the body is kept here and bBodyRead stops a second
            // read from giving an empty body.
            body = reply->readAll();
            bBodyRead = true;
            HandleUnauthorized(reply, body);
        }

        // Qt reports HTTP error statuses such as 401 as reply errors, so such replies end here
        // after logging, without reaching a handler. Any timer for that request is then left to
        // fire.
        if (reply->error() != QNetworkReply::NoError) {
            const QString strError = SendOnce::Dropped(reply)    ? SendOnce::DroppedText()
                                     : SendOnce::TimedOut(reply) ? SendOnce::TimedOutText(reply)
                                                                 : reply->errorString();
            MLOG(5, "Http Service Error:%s,httpStatus=%s", LogExcerpt(strError).constData(),
                 strStatus.toUtf8().constData());
            return;
        }
        if (!bBodyRead)
            body = reply->readAll();

        const QString strType = reply->request().attribute(QNetworkRequest::User).toString();
        // Calls the handler through the member-function pointer chosen by the request type.
        const auto it = m_mapBranches.constFind(strType);
        if (it != m_mapBranches.constEnd())
            (this->*it.value())(reply, body, strStatus);
    } catch (const std::exception &e) {
        MLOG(5, "reply could not be handled: %s", LogExcerpt(e.what()).constData());
    }
}

void CHttpClient::OnLoginReply(QNetworkReply *, const QByteArray &body, const QString &strStatus)
{
    KillTimerOf(&m_nLoginTimer);
    // Under the manual redirect policy a 302 arrives without an error, and it is turned into a
    // fixed failure text rather than the body.
    if (strStatus == QLatin1String("302"))
        emit GetLoginResultSignal(QStringLiteral("登录失败"));
    else
        emit GetLoginResultSignal(QString::fromUtf8(body));
}

void CHttpClient::OnEnterPriseLoginReply(QNetworkReply *, const QByteArray &body, const QString &)
{
    KillTimerOf(&m_nLoginTimer);
    std::string strCode;
    QString strError;
    // On success it goes straight on to the code login, which starts the login timer again;
    // otherwise it emits the error text read from the reply.
    if (ReadOpenAuthResult(body, &strCode, &strError)) {
        HttpCodeLogin(QString::fromStdString(strCode));
        return;
    }
    emit GetLoginResultSignal(strError);
}

void CHttpClient::OnUserInfoReply(QNetworkReply *, const QByteArray &body, const QString &)
{
    KillTimerOf(&m_nUserInfoTimer);
    emit GetUserInfoSignal(QString::fromUtf8(body));
}

void CHttpClient::OnAouthReply(QNetworkReply *, const QByteArray &body, const QString &)
{
    QPixmap pixmap;
    // If the body is not an image, the pixmap stays null; the raw body is sent as text either way.
    pixmap.loadFromData(body);
    emit GetAouthSignal(QString::fromUtf8(body), pixmap);
}

void CHttpClient::OnRefreshTokenReply(QNetworkReply *, const QByteArray &body, const QString &)
{
    KillTimerOf(&m_nRefreshTimer);
    CJsonParse parser;
    // The parser writes into g_LoginRes, strCode included, even when it fails; the failure branch
    // below relies on that.
    if (parser.ParseRefreshTokenResult(body.toStdString(), &g_LoginRes)) {
        MLOG(3, "RefreshToken success, code:%s", LogExcerpt(g_LoginRes.strCode).constData());
        emit sigUpdatemToken(QString::fromStdString(g_LoginRes.strToken),
                             QString::fromStdString(g_LoginRes.strRefreshToken),
                             QString::fromStdString(g_LoginRes.strAccessToken),
                             QString::fromStdString(g_LoginRes.strTrustAccessToken));
        HttpGetMsgFreeStatus();
        return;
    }
    MLOG(5, "RefreshToken failed, code:%s", LogExcerpt(g_LoginRes.strCode).constData());
    // Only this result code emits the log-out signal; other failures only log.
    if (g_LoginRes.strCode == "20027")
        emit GetLogOutSignal(QString::fromUtf8(body));
}

void CHttpClient::OnVersionListReply(QNetworkReply *, const QByteArray &body, const QString &)
{
    MLOG(2, "http get version answer");
    emit GetVersionListSignal(QString::fromUtf8(body));
}

void CHttpClient::OnAccountExistReply(QNetworkReply *, const QByteArray &body, const QString &)
{
    KillTimerOf(&m_nAccountChkTimer);
    emit GetAccountExistResultSignal(QString::fromUtf8(body));
}

void CHttpClient::OnPhoneAouthReply(QNetworkReply *, const QByteArray &body, const QString &)
{
    KillTimerOf(&m_nPhoneCodeTimer);
    emit GetPhoneAouthResultSignal(QString::fromUtf8(body));
}

void CHttpClient::OnCheckPhoneAouthReply(QNetworkReply *, const QByteArray &body, const QString &)
{
    KillTimerOf(&m_nPhoneCodeChkTimer);
    emit CheckPhoneAouthResultSignal(QString::fromUtf8(body));
}

void CHttpClient::OnUserPermissionReply(QNetworkReply *, const QByteArray &body, const QString &)
{
    MLOG(3, "GetUserPermission  :=%s", LogExcerpt(body).constData());
    // Counted before parsing, so the signal carries the map size from before this reply.
    const int nSize = static_cast<int>(g_mapPermission.size());
    CJsonParse parser;
    if (!parser.ParseUserPermission(body.toStdString(), &g_mapPermission))
        MLOG(5, "Parse Permission info faild！");
    emit GetUserPermissionSignal(QString::fromUtf8(body), nSize);
}

void CHttpClient::OnAlarmPicReply(QNetworkReply *reply, const QByteArray &body, const QString &)
{
    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    // No redirect target means the body is the picture itself.
    if (target.isEmpty()) {
        emit GetAlarmPicSignal(body);
        return;
    }
    const int nHops = reply->request().attribute(kHopsAttribute).toInt();
    // A relative target is resolved against the URL of the reply; the scheme is only used in the
    // refusal log.
    const QUrl next = reply->url().resolved(target);
    const QString strScheme = next.scheme().toLower();
    if (nHops >= kMaxRedirects) {
        MLOG(5, "alarm picture: too many redirections (%d)", nHops);
        return;
    }
    if (!Win32RedirectAllowed(reply->url(), next)) {
        MLOG(5, "alarm picture: redirection to scheme %s refused", LogExcerpt(strScheme).constData());
        return;
    }
    QNetworkRequest request = MakeRequest(ToStd(next.toString(QUrl::FullyEncoded)), "GetAlarmPic", NoBody, false,
                                          false);
    request.setAttribute(kHopsAttribute, nHops + 1);
    PlainGet(request);
}

void CHttpClient::OnDcLogReply(QNetworkReply *, const QByteArray &body, const QString &)
{
    // Counts as success only when the body is exactly "true".
    if (body == "true")
        MLOG(3, "Upload Dclog Success");
    else
        MLOG(3, "Upload Dclog Error:%s", LogExcerpt(body).constData());
}

void CHttpClient::OnNotReadMsgReply(QNetworkReply *, const QByteArray &body, const QString &)
{
    emit sigGetUnReadMsgNum(body, 0);
}

void CHttpClient::OnTextReply(QNetworkReply *reply, const QByteArray &body, const QString &)
{
    // Reads the type again to pick the signal; a type with no entry emits nothing.
    const QString strType = reply->request().attribute(QNetworkRequest::User).toString();
    const auto it = m_mapTextSignals.constFind(strType);
    if (it != m_mapTextSignals.constEnd())
        emit(this->*it.value())(QString::fromUtf8(body));
}
