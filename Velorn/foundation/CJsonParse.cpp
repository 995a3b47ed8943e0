/*
 * Turns the JSON bodies of server replies and push frames into the program's record types, filling
 * caller-supplied out-parameters and returning whether the reply was usable. Each public parser
 * first reads the bytes with readJson, then most check a top-level "code" that must be the string
 * "200", then copy fields through textOf and numberOf, which give an empty string or 0 for any
 * missing or mistyped value. ParseWebSocketRecvMsg writes into the shared
 * CGlobalParam::g_TokenInfo, and ParseTokenInfo passes the new tokens on through handOverTokens.
 * Failed replies that may hold tokens, keys or codes are logged only through describeSecretReply;
 * the others go through LogExcerpt.
 */
#include "CJsonParse.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <climits>
#include <cmath>

#include "CGlobalParam.h"
#include "VelornLog.h"
#include "LogExcerpt.h"

namespace {

// Succeeds for any well-formed JSON document, object or array. Callers that then call doc.object()
// on an array document get an empty object, so their key lookups all miss and a "code" check
// fails.
bool readJson(const QByteArray &byArr, QJsonDocument &doc)
{
    QJsonParseError error;
    doc = QJsonDocument::fromJson(byArr, &error);
    return !doc.isNull() && error.error == QJsonParseError::NoError;
}

// Texts only from JSON strings.
QString textOf(const QJsonObject &obj, const char *key)
{
    // A number such as 5 stored under a text key yields an empty string, not "5", so a caller
    // cannot tell a missing key from a mistyped one.
    const QJsonValue value = obj.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

// Numbers only from whole JSON numbers that fit an int.
bool wholeInt(const QJsonValue &value, int &nOut)
{
    if (!value.isDouble())
        return false;
    const double dValue = value.toDouble();
    // Rejects NaN, infinities, fractions and out-of-range values: 42.0 gives 42, while 42.5, 3e10
    // or the string "42" give false.
    if (!std::isfinite(dValue) || dValue != std::trunc(dValue) || dValue < double(INT_MIN)
        || dValue > double(INT_MAX))
        return false;
    // The range check above keeps this conversion within int; on every false return nOut is left
    // as the caller set it.
    nOut = static_cast<int>(dValue);
    return true;
}

// Any key that wholeInt rejects or that is absent reads as 0, so 0 doubles as "not present" in
// every record built below.
int numberOf(const QJsonObject &obj, const char *key)
{
    int nValue = 0;
    return wholeInt(obj.value(QLatin1String(key)), nValue) ? nValue : 0;
}

bool isSuccess(const QJsonObject &obj)
{
    const QJsonValue code = obj.value(QLatin1String("code"));
    // Only the string "200" counts: a numeric 200, a missing code or "0200" are all failures.
    return code.isString() && code.toString() == QLatin1String("200");
}

QJsonObject objectOf(const QJsonObject &obj, const char *key)
{
    return obj.value(QLatin1String(key)).toObject();
}

QJsonArray arrayOf(const QJsonObject &obj, const char *key)
{
    return obj.value(QLatin1String(key)).toArray();
}

// A reply that may hold a token, a key or an authorisation code is described
// in the log by its size and code only.
QByteArray describeSecretReply(const QByteArray &byArr)
{
    // Stays "none" when the reply is not JSON, not an object, or has a code that is neither a
    // string nor a number.
    QString strCode = QStringLiteral("none");
    QJsonDocument doc;
    if (readJson(byArr, doc) && doc.isObject()) {
        const QJsonValue code = doc.object().value(QLatin1String("code"));
        if (code.isString())
            strCode = QLatin1Char('"') + code.toString().left(16) + QLatin1Char('"');
        else if (code.isDouble())
            strCode = QString::number(code.toDouble(), 'g', 16);
    }
    // A 120-byte reply with code "200" logs as (120 bytes, code "200"); a reply with numeric code
    // 401 logs as (120 bytes, code 401).
    return QStringLiteral("(%1 bytes, code %2)").arg(byArr.size()).arg(strCode).toUtf8();
}

CorpInfo corpFrom(const QJsonObject &obj)
{
    // Fields absent from the object are left as 0 or empty through numberOf and textOf; companyId
    // becomes the key under which ParseCorpList stores the record.
    CorpInfo corp;
    corp.companyId = numberOf(obj, "companyId");
    corp.isDefaultEnv = numberOf(obj, "isDefaultEnv");
    corp.corpId = textOf(obj, "corpId");
    corp.businessEntity = textOf(obj, "businessEntity");
    corp.phone = textOf(obj, "phone");
    corp.auditStatus = numberOf(obj, "auditStatus");
    corp.userType = numberOf(obj, "userType");
    corp.logoUrl = textOf(obj, "logoUrl");
    return corp;
}

AppInfo appFrom(const QJsonObject &obj)
{
    // Every app is read in full regardless of appType or devType; a string field sent as a number
    // comes back empty.
    AppInfo app;
    app.categoryId = numberOf(obj, "categoryId");
    app.categoryName = textOf(obj, "categoryName");
    app.appId = numberOf(obj, "appId");
    app.appName = textOf(obj, "appName");
    app.agentId = textOf(obj, "agentId");
    app.appKey = textOf(obj, "appKey");
    app.appLogo = textOf(obj, "appLogo");
    app.appType = numberOf(obj, "appType");
    app.devType = numberOf(obj, "devType");
    app.routeUrl = textOf(obj, "routeUrl");
    app.msgCount = numberOf(obj, "msgCount");
    app.mainProcessName = textOf(obj, "mainProcessName");
    app.ver = textOf(obj, "ver");
    app.appBrief = textOf(obj, "appBrief");
    app.supportClientType = textOf(obj, "supportClientType");
    app.downLoadUrl = textOf(obj, "downLoadUrl");
    return app;
}

versionInfo versionFrom(const QJsonObject &obj)
{
    versionInfo info;
    info.ver = textOf(obj, "ver");
    info.packageUrl = textOf(obj, "packageUrl");
    info.updateContent = textOf(obj, "updateContent");
    // The numeric flags go through numberOf, so a missing isFullPackage reads as 0, which
    // ParseVerInfo files as an incremental package.
    info.isForceUpdate = numberOf(obj, "isForceUpdate");
    info.fileSize = numberOf(obj, "fileSize");
    info.isFullPackage = numberOf(obj, "isFullPackage");
    info.appId = numberOf(obj, "appId");
    return info;
}

BannerInfo bannerFrom(const QJsonObject &obj)
{
    // Banners with missing fields are still kept, with 0 or empty values.
    BannerInfo banner;
    banner.id = numberOf(obj, "id");
    banner.bannerName = textOf(obj, "bannerName");
    banner.bannerBrief = textOf(obj, "bannerBrief");
    banner.logoUrl = textOf(obj, "logoUrl");
    banner.redirectUrl = textOf(obj, "redirectUrl");
    return banner;
}

// On unreadable JSON both out-parameters keep their previous values; otherwise code and msg are
// always filled, even when the code is not "200", so callers can show the server's message.
bool parseCodeAndMsg(const QByteArray &byArr, QString &strCode, QString &strMsg)
{
    QJsonDocument doc;
    if (!readJson(byArr, doc))
        return false;
    const QJsonObject obj = doc.object();
    strCode = textOf(obj, "code");
    strMsg = textOf(obj, "msg");
    return strCode == QLatin1String("200");
}

} // namespace

QString CJsonParse::ParseWebConfigResult(QByteArray byArrRes)
{
    QString strUrl;
    QJsonDocument doc;
    // A failed read or a non-"200" code leaves strUrl empty, which the check below treats as
    // failure.
    if (readJson(byArrRes, doc) && isSuccess(doc.object())) {
        // "data" carries the configuration as JSON text of its own.
        const QJsonValue data = doc.object().value(QLatin1String("data"));
        QJsonDocument inner;
        // The configuration is decoded a second time from the string's UTF-8 bytes; a "data" that
        // is already an object, not a string, is not accepted.
        if (data.isString() && readJson(data.toString().toUtf8(), inner))
            strUrl = textOf(inner.object(), "web_downloadpage_url");
    }
    // An empty URL fails as well, even from a reply that parsed and reported "200".
    if (strUrl.isEmpty()) {
        VLOG(5, "Parse WebConfig Err,result=%s", LogExcerpt(byArrRes).constData());
        return QString();
    }
    VLOG(3, "Parse WebConfig Success");
    return strUrl;
}

QString CJsonParse::ParseQRCodeResult(QByteArray byArrRes)
{
    QString strLoginCode;
    QJsonDocument doc;
    // "data" must be an object holding a non-empty string "loginCode"; anything else ends in the
    // error branch below.
    if (readJson(byArrRes, doc) && doc.isObject() && isSuccess(doc.object())) {
        const QJsonValue data = doc.object().value(QLatin1String("data"));
        if (data.isObject())
            strLoginCode = textOf(data.toObject(), "loginCode");
    }
    if (strLoginCode.isEmpty()) {
        VLOG(5, "Parse QRCode Err,result=%s", LogExcerpt(byArrRes).constData());
        return QString();
    }
    VLOG(3, "Parse QRCode Success");
    return strLoginCode;
}

bool CJsonParse::ParseWebSocketRecvMsg(QString strFrame, QString &strCode, QString &strMsg,
                                       int &nStatus, int &nMsgType)
{
    // The frame has two layers: a top object with "msgType" and a "body" string that itself holds
    // JSON with code, msg, status and optionally tokenObj.
    const QByteArray frame = strFrame.toUtf8();
    QJsonDocument doc;
    if (!readJson(frame, doc)) {
        VLOG(5, "Parse WebSocketRecvMsg Err,result=%s", describeSecretReply(frame).constData());
        return false;
    }
    const QJsonObject top = doc.object();
    // nMsgType is set before the body is checked, so callers receive it even when the function
    // returns false.
    nMsgType = numberOf(top, "msgType");

    QJsonDocument bodyDoc;
    // A missing or non-string "body" becomes an empty byte array, which fails to parse and takes
    // this branch.
    if (!readJson(textOf(top, "body").toUtf8(), bodyDoc)) {
        VLOG(5, "Parse WebSocketRecvMsg Err,result=%s", describeSecretReply(frame).constData());
        return false;
    }
    const QJsonObject body = bodyDoc.object();
    // strCode and strMsg are filled only on this path; on success and on the parse failures above
    // they keep the caller's previous values.
    if (!isSuccess(body)) {
        strCode = textOf(body, "code");
        strMsg = textOf(body, "msg");
        return false;
    }

    nStatus = numberOf(body, "status");
    // Status 1 or 3 counts as success without touching the shared token; nStatus is not otherwise
    // range-checked.
    if (nStatus == 1 || nStatus == 3)
        return true;

    const QJsonValue tokenValue = body.value(QLatin1String("tokenObj"));
    // A missing, non-object or empty tokenObj also returns true and leaves g_TokenInfo as it was.
    if (!tokenValue.isObject() || tokenValue.toObject().isEmpty())
        return true;
    const QJsonObject tokenObj = tokenValue.toObject();
    // Writes straight into the program-wide token record: only the thirteen fields assigned below
    // change, and any other members of TokenInfo keep their earlier values.
    TokenInfo &token = CGlobalParam::g_TokenInfo;
    token.strAccessToken = textOf(tokenObj, "accessToken");
    token.strTrustAccessToken = textOf(tokenObj, "trustAccessToken");
    token.nAccountType = numberOf(tokenObj, "accountType");
    token.strAppKey = textOf(tokenObj, "appKey");
    token.nCertStatus = numberOf(tokenObj, "certStatus");
    token.nCompanyId = numberOf(tokenObj, "companyId");
    token.strCorpId = textOf(tokenObj, "corpId");
    token.strOrvaneEnv = textOf(tokenObj, "orvaneEnv");
    token.strRefreshToken = textOf(tokenObj, "refreshToken");
    token.strSecretKey = textOf(tokenObj, "secretKey");
    token.strToken = textOf(tokenObj, "token");
    token.nUserType = numberOf(tokenObj, "userType");
    token.nId = numberOf(tokenObj, "id");
    return true;
}

bool CJsonParse::ParseUserInfo(QByteArray byArrRes, UserInfo &userInfo, QString &strMsg)
{
    QJsonDocument doc;
    if (!readJson(byArrRes, doc)) {
        VLOG(5, "Parse UserInfo Err,result=%s", LogExcerpt(byArrRes).constData());
        return false;
    }
    const QJsonObject top = doc.object();
    // strMsg is filled before the code check, so a rejected reply still hands its message back.
    strMsg = textOf(top, "msg");
    if (!isSuccess(top)) {
        VLOG(5, "Parse UserInfo Err,result=%s", LogExcerpt(byArrRes).constData());
        return false;
    }

    // A missing or non-object "data" gives an empty object, and every userInfo field below is then
    // set to 0 or empty while the function still returns true.
    const QJsonObject data = objectOf(top, "data");
    userInfo.nId = numberOf(data, "id");
    userInfo.strLoginName = textOf(data, "loginName");
    userInfo.strMobile = textOf(data, "mobile");
    userInfo.nUserType = numberOf(data, "userType");
    userInfo.nSysOrgId = numberOf(data, "sysOrgId");
    userInfo.nStatus = numberOf(data, "status");
    userInfo.nSaasUserId = numberOf(data, "saasUserId");
    userInfo.strUserName = textOf(data, "userName");
    userInfo.strNickName = textOf(data, "nickName");
    userInfo.strHeadPortraitUrl = textOf(data, "headPortraitUrl");
    userInfo.nIsFirst = numberOf(data, "isFirst");
    userInfo.strBusinessEntity = textOf(data, "businessEntity");
    userInfo.strLogoUrl = textOf(data, "logoUrl");
    userInfo.nChildAccountNum = numberOf(data, "childAccountNum");
    userInfo.nCertStatus = numberOf(data, "certStatus");
    userInfo.nLastAuditStatus = numberOf(data, "lastAuditStatus");
    userInfo.nLastAuditId = numberOf(data, "lastAuditId");
    userInfo.nAccountType = numberOf(data, "accountType");
    userInfo.nLiveMealType = numberOf(data, "liveMealType");
    userInfo.nRtmpUnit = numberOf(data, "rtmpUnit");
    userInfo.nVtduUnit = numberOf(data, "vtduUnit");
    userInfo.nDeviceNum = numberOf(data, "deviceNum");
    userInfo.strPersonUrl = textOf(data, "personUrl");
    // Any non-zero whole number enables the flag; a boolean true reads as 0 through numberOf and
    // leaves it off.
    userInfo.bCleanCache = numberOf(data, "cleanCache") != 0;
    VLOG(3, "Parse UserInfo Success");
    return true;
}

bool CJsonParse::ParseCorpList(QByteArray byArrRes, QMap<int, CorpInfo> &mapCorp)
{
    // The map is emptied before parsing, so on failure the caller gets an empty map rather than
    // its old contents.
    mapCorp.clear();
    QJsonDocument doc;
    if (!readJson(byArrRes, doc) || !isSuccess(doc.object())) {
        VLOG(5, "Parse CorpList Err,result=%s", LogExcerpt(byArrRes).constData());
        return false;
    }
    const QJsonArray data = arrayOf(doc.object(), "data");
    for (const QJsonValue &item : data) {
        if (!item.isObject())
            continue;
        const CorpInfo corp = corpFrom(item.toObject());
        // QMap::insert replaces an existing key, so two companies with the same companyId keep
        // only the later one, and entries lacking a companyId share key 0.
        mapCorp.insert(corp.companyId, corp);
    }
    VLOG(3, "Parse CorpList Success");
    return true;
}

bool CJsonParse::ParseAppList(QByteArray byArrRes, QVector<AppInfo> &vecApp, int &nCode)
{
    vecApp.clear();
    // nCode is 0 on every failure and 200 once the reply's code check passes, whatever the app
    // list then holds.
    nCode = 0;
    QJsonDocument doc;
    if (!readJson(byArrRes, doc) || !isSuccess(doc.object())) {
        VLOG(5, "Parse AppList Err,result=%s", LogExcerpt(byArrRes).constData());
        return false;
    }
    nCode = 200;
    const QJsonArray categories = arrayOf(doc.object(), "data");
    // Apps from every category are flattened into one vector in reply order; non-object categories
    // and apps are skipped.
    for (const QJsonValue &category : categories) {
        if (!category.isObject())
            continue;
        const QJsonArray apps = arrayOf(category.toObject(), "appDataList");
        for (const QJsonValue &app : apps) {
            if (app.isObject())
                vecApp.append(appFrom(app.toObject()));
        }
    }
    VLOG(3, "Parse AppList Success");
    return true;
}

bool CJsonParse::ParseTokenInfo(QByteArray byArrRes, TokenInfo &tokenInfo)
{
    QJsonDocument doc;
    if (!readJson(byArrRes, doc)) {
        VLOG(5, "Parse TokenInfo Err,result=%s", describeSecretReply(byArrRes).constData());
        return false;
    }
    const QJsonObject top = doc.object();
    // Code and message are stored in tokenInfo before the check, so a caller sees them on failure
    // as well.
    tokenInfo.strCode = textOf(top, "code");
    tokenInfo.strMsg = textOf(top, "msg");
    if (tokenInfo.strCode != QLatin1String("200")) {
        VLOG(5, "Parse TokenInfo Err,result=%s", describeSecretReply(byArrRes).constData());
        return false;
    }

    const QJsonObject data = objectOf(top, "data");
    // These four survive a JSON null: a reply may leave them out that way.
    auto keepOnNull = [&data](const char *key, QString &strField) {
        // QJsonValue::isNull is true only for an explicit JSON null; a missing key is undefined,
        // not null, so it still overwrites the field with an empty string, and so does a number
        // such as 5.
        if (!data.value(QLatin1String(key)).isNull())
            strField = textOf(data, key);
    };
    tokenInfo.nAccountType = numberOf(data, "accountType");
    tokenInfo.nUserType = numberOf(data, "userType");
    tokenInfo.strToken = textOf(data, "token");
    tokenInfo.strTokenType = textOf(data, "token_type");
    tokenInfo.strRefreshToken = textOf(data, "refreshToken");
    tokenInfo.strExpiresDate = textOf(data, "expiresDate");
    tokenInfo.strScope = textOf(data, "scope");
    keepOnNull("accessToken", tokenInfo.strAccessToken);
    keepOnNull("trustAccessToken", tokenInfo.strTrustAccessToken);
    tokenInfo.strExpireTime = textOf(data, "expireTime");
    keepOnNull("appKey", tokenInfo.strAppKey);
    tokenInfo.strOrvaneEnv = textOf(data, "orvaneEnv");
    tokenInfo.nCertStatus = numberOf(data, "certStatus");
    tokenInfo.nCompanyId = numberOf(data, "companyId");
    tokenInfo.strCorpId = textOf(data, "corpId");
    keepOnNull("secretKey", tokenInfo.strSecretKey);
    tokenInfo.nId = numberOf(data, "id");

    // Only the lengths are logged, never the token text.
    VLOG(3, "TokenInfo token arrived, length %d, refresh token length %d",
         int(tokenInfo.strToken.size()), int(tokenInfo.strRefreshToken.size()));
    // Called only after every field has been copied, and only on the success path.
    handOverTokens(tokenInfo.strToken, tokenInfo.strRefreshToken);
    VLOG(3, "Parse TokenInfo Success");
    return true;
}

bool CJsonParse::ParseTrustToken(QByteArray byArrRes, TokenInfo &tokenInfo)
{
    QJsonDocument doc;
    if (!readJson(byArrRes, doc) || !isSuccess(doc.object())) {
        VLOG(5, "Parse TrustToken Err,result=%s", describeSecretReply(byArrRes).constData());
        return false;
    }
    // Only the trusted access token is replaced; the other fields of tokenInfo are not touched. A
    // missing value sets it to empty.
    tokenInfo.strTrustAccessToken = textOf(objectOf(doc.object(), "data"), "accessToken");
    VLOG(3, "Parse TrustToken Success");
    return true;
}

bool CJsonParse::ParseVerInfo(QByteArray byArrRes, QVector<versionInfo> &vecIncVer,
                              QVector<versionInfo> &vecFullVer)
{
    // Both vectors are cleared first, so they are empty on any failure and on the "92000" reply.
    vecIncVer.clear();
    vecFullVer.clear();
    QJsonDocument doc;
    if (readJson(byArrRes, doc) && doc.isObject()) {
        const QJsonObject top = doc.object();
        const QJsonValue code = top.value(QLatin1String("code"));
        // A "200" reply whose "data" is not an array falls through to the failure log; the string
        // "92000" returns true with both vectors left empty.
        if (isSuccess(top)) {
            const QJsonValue data = top.value(QLatin1String("data"));
            if (data.isArray()) {
                for (const QJsonValue &item : data.toArray()) {
                    if (!item.isObject())
                        continue;
                    const versionInfo info = versionFrom(item.toObject());
                    // isFullPackage 0 goes to the incremental list and 1 to the full list; any
                    // other value, such as 2, is dropped.
                    if (info.isFullPackage == 0)
                        vecIncVer.append(info);
                    else if (info.isFullPackage == 1)
                        vecFullVer.append(info);
                }
                VLOG(3, "ParseVerInfo success");
                return true;
            }
        } else if (code.isString() && code.toString() == QLatin1String("92000")) {
            return true;   // no newer version
        }
    }
    VLOG(3, "ParseVerInfo fail receive info:%s", LogExcerpt(byArrRes).constData());
    return false;
}

bool CJsonParse::ParseAlarmMsg(QString strBody, AlarmInfo &alarmInfo)
{
    const QByteArray body = strBody.toUtf8();
    QJsonDocument doc;
    if (!readJson(body, doc)) {
        // An alarm carries the device's validate code.
        VLOG(5, "Parse AlarmMsg Err,result=%s", describeSecretReply(body).constData());
        return false;
    }
    const QJsonObject top = doc.object();
    alarmInfo.id = numberOf(top, "id");
    alarmInfo.saasUserId = numberOf(top, "saasUserId");
    alarmInfo.userId = numberOf(top, "userId");
    alarmInfo.alarmType = textOf(top, "alarmType");
    alarmInfo.picUrl = textOf(top, "picUrl");

    // Milliseconds since the epoch; anything that is no usable 64-bit count reads as 0.
    const double dMs = top.value(QLatin1String("alarmTime")).toDouble();
    qint64 nMs = 0;
    // The bounds sit just inside the qint64 range, so the conversion stays defined; a missing
    // "alarmTime" reads as 0 and shows the epoch in local time.
    if (std::isfinite(dMs) && dMs > -9.2e18 && dMs < 9.2e18)
        nMs = static_cast<qint64>(dMs);
    // The timestamp is formatted in the local time zone as "yyyy-MM-dd hh:mm:ss".
    alarmInfo.alarmTime = QDateTime::fromMSecsSinceEpoch(nMs).toLocalTime().toString(
        QStringLiteral("yyyy-MM-dd hh:mm:ss"));

    alarmInfo.bEncrypt = false;
    // The flag is read from the '&'-separated pieces of the picture URL, and the last matching
    // piece wins: "a&isEncrypted=1&isEncrypted=0" ends as false.
    const QStringList pieces = alarmInfo.picUrl.split(QLatin1Char('&'));
    for (const QString &piece : pieces) {
        if (piece == QLatin1String("isEncrypted=1"))
            alarmInfo.bEncrypt = true;
        else if (piece == QLatin1String("isEncrypted=0"))
            alarmInfo.bEncrypt = false;
    }

    alarmInfo.deviceSerial = textOf(top, "deviceSerial");
    alarmInfo.deviceName = textOf(top, "deviceName");
    alarmInfo.channelNo = numberOf(top, "channelNo");
    // The JSON key "ipcValidateCode" fills strValidateCode; it is also why failures above are
    // logged only by size and code.
    alarmInfo.strValidateCode = textOf(top, "ipcValidateCode");
    alarmInfo.companyId = numberOf(top, "companyId");
    return true;
}

bool CJsonParse::ParsePushedMsg(QString strBody, PushedMsgInfo &pushedMsg)
{
    const QByteArray body = strBody.toUtf8();
    QJsonDocument doc;
    if (!readJson(body, doc)) {
        // A log-out notice carries the session token as its content.
        VLOG(5, "Parse PushedMsg Err,result=%s", describeSecretReply(body).constData());
        return false;
    }
    const QJsonObject top = doc.object();
    // A pushed message has no code check: any readable JSON is accepted, with absent fields set to
    // 0 or empty.
    pushedMsg.companyId = numberOf(top, "companyId");
    pushedMsg.pushContent = textOf(top, "pushContent");
    pushedMsg.pushTitle = textOf(top, "pushTitle");
    return true;
}

bool CJsonParse::ParseMonitorPermittion(QByteArray byArrRes, QMap<int, QString> &mapPermittion)
{
    QJsonDocument doc;
    if (!readJson(byArrRes, doc) || !isSuccess(doc.object())) {
        VLOG(5, "Parse MonitorPermittion Err,result=%s", LogExcerpt(byArrRes).constData());
        return false;
    }
    // Unlike ParseCorpList, the map is cleared only after the reply passes, so a failed call
    // leaves the previous permissions in place.
    mapPermittion.clear();
    for (const QJsonValue &item : arrayOf(doc.object(), "data")) {
        if (!item.isObject())
            continue;
        const QJsonObject obj = item.toObject();
        // Entries are keyed by the numeric "permission"; a repeated number keeps the last name,
        // and a missing one files under 0.
        mapPermittion.insert(numberOf(obj, "permission"), textOf(obj, "name"));
    }
    VLOG(3, "Parse MonitorPermittion Success");
    return true;
}

bool CJsonParse::ParseOpenAuthLoginResult(QByteArray byArrRes, QString &strRetCode, QString &strCode,
                                          QString &strPhone)
{
    QJsonDocument doc;
    if (!readJson(byArrRes, doc)) {
        VLOG(5, "Parse OpenAuthLoginResult Err,result=%s", describeSecretReply(byArrRes).constData());
        return false;
    }
    const QJsonObject top = doc.object();
    // Returns true for any readable JSON; the caller must judge success from strRetCode, which is
    // not checked here.
    strRetCode = textOf(top, "retcode");
    strPhone = textOf(top, "phone");
    // The authorisation code is the value of the redirect URL's first parameter.
    const QString strUrl = textOf(top, "redirectUrl");
    // For "x?code=ab12&state=9" the first '=' is found, the next '&' after it ends the value, and
    // strCode becomes "ab12"; without an '&' the rest of the URL is taken.
    const int nEq = strUrl.indexOf(QLatin1Char('='));
    if (nEq < 0) {
        // Without any '=' the whole URL, possibly empty, is handed back as the code.
        strCode = strUrl;
    } else {
        const int nAmp = strUrl.indexOf(QLatin1Char('&'), nEq + 1);
        strCode = nAmp < 0 ? strUrl.mid(nEq + 1) : strUrl.mid(nEq + 1, nAmp - nEq - 1);
    }
    VLOG(3, "Parse OpenAuthLoginResult Success");
    return true;
}

bool CJsonParse::ParseSignAddResult(QByteArray byArrRes, QString &strMsg, int &nRetCode)
{
    QJsonDocument doc;
    if (!readJson(byArrRes, doc)) {
        VLOG(5, "Parse SignAddResult Err,result=%s", LogExcerpt(byArrRes).constData());
        return false;
    }
    const QJsonObject top = doc.object();
    strMsg = textOf(top, "msg");
    const QJsonValue retcode = top.value(QLatin1String("retcode"));
    // nRetCode is set even on failure; a string "0" gives nRetCode 0 yet fails the numeric check
    // below.
    nRetCode = numberOf(top, "retcode");
    // A reply without a numeric retcode is no confirmation of the binding.
    if (!retcode.isDouble() || retcode.toDouble() != 0) {
        VLOG(5, "Parse SignAddResult Err,result=%s", LogExcerpt(byArrRes).constData());
        return false;
    }
    VLOG(3, "Parse SignAddResult Success");
    return true;
}

bool CJsonParse::ParseChkSubCountResult(QByteArray byArrRes, bool &bSubAccount, QString &strMsg)
{
    QJsonDocument doc;
    if (!readJson(byArrRes, doc)) {
        VLOG(5, "Parse ChkSubCountResult Err,result=%s", LogExcerpt(byArrRes).constData());
        return false;
    }
    const QJsonObject top = doc.object();
    strMsg = textOf(top, "msg");
    if (!isSuccess(top)) {
        VLOG(5, "Parse ChkSubCountResult Err,result=%s", LogExcerpt(byArrRes).constData());
        return false;
    }
    const QJsonValue sub = objectOf(top, "data").value(QLatin1String("saasSubAccount"));
    int nSub = 0;
    // Accepts the whole number 1 or a JSON true; 1.0 counts as 1, but the string "1" or the number
    // 2 give false.
    bSubAccount = (wholeInt(sub, nSub) && nSub == 1) || (sub.isBool() && sub.toBool());
    VLOG(3, "Parse ChkSubCountResult Success");
    return true;
}

bool CJsonParse::ParseOpenCountChkResult(QByteArray byArrRes, bool &bRegistered)
{
    QJsonDocument doc;
    if (!readJson(byArrRes, doc)) {
        VLOG(5, "Parse OpenCountChkResult Err,result=%s", LogExcerpt(byArrRes).constData());
        return false;
    }
    const QJsonValue registered = doc.object().value(QLatin1String("registered"));
    // A non-empty string in "registered" marks the reply as an error and leaves bRegistered
    // unchanged.
    if (registered.isString() && !registered.toString().isEmpty()) {
        VLOG(5, "Parse OpenCountChkResult Err,result=%s", LogExcerpt(byArrRes).constData());
        return false;
    }
    // Only a JSON true sets the flag; a missing key, null or the number 1 read as not registered
    // while the function still returns true.
    bRegistered = registered.isBool() && registered.toBool();
    VLOG(3, "Parse OpenCountChkResult Success");
    return true;
}

bool CJsonParse::ParseResetPaswdSmsResult(QByteArray byArrRes, QString &strCode, QString &strMsg)
{
    // All three password-reset parsers share this path: a false here means unreadable JSON or a
    // code other than "200", with code and msg already filled in the second case.
    if (!parseCodeAndMsg(byArrRes, strCode, strMsg)) {
        VLOG(5, "Parse ResetPaswdSmsResult Err,result=%s", LogExcerpt(byArrRes).constData());
        return false;
    }
    VLOG(3, "Parse ResetPaswdSmsResult Success");
    return true;
}

bool CJsonParse::ParseChkResetPaswdSmsResult(QByteArray byArrRes, QString &strCode, QString &strMsg)
{
    if (!parseCodeAndMsg(byArrRes, strCode, strMsg)) {
        VLOG(5, "Parse ChkResetPaswdSmsResult Err,result=%s", LogExcerpt(byArrRes).constData());
        return false;
    }
    VLOG(3, "Parse ChkResetPaswdSmsResult Success");
    return true;
}

bool CJsonParse::ParseResetPaswdSubmitResult(QByteArray byArrRes, QString &strCode, QString &strMsg)
{
    if (!parseCodeAndMsg(byArrRes, strCode, strMsg)) {
        VLOG(5, "Parse ResetPaswdSubmitResult Err,result=%s", LogExcerpt(byArrRes).constData());
        return false;
    }
    VLOG(3, "Parse ResetPaswdSubmitResult Success");
    return true;
}

bool CJsonParse::ParseHttp401Result(QByteArray byArrRes, int &nCode, QString &strMsg)
{
    QJsonDocument doc;
    if (!readJson(byArrRes, doc)) {
        VLOG(5, "Parse Http401Result Err,result=%s", LogExcerpt(byArrRes).constData());
        return false;
    }
    const QJsonObject top = doc.object();
    // Here the code is read as a number, unlike the string check in isSuccess; a string "401"
    // yields 0. The reply is accepted whenever it parses.
    nCode = numberOf(top, "code");
    strMsg = textOf(top, "msg");
    VLOG(3, "ParseHttp401Result Success");
    return true;
}

bool CJsonParse::ParseAuthCodeResult(QByteArray byArrRes, QString &strCode, QString &strMsg)
{
    // Silent by design: the reply is an authorisation code.
    if (byArrRes.isEmpty())
        return false;
    // Every failure path returns without logging, so nothing from the reply reaches the log.
    QJsonDocument doc;
    if (!readJson(byArrRes, doc))
        return false;
    const QJsonObject top = doc.object();
    // strMsg is filled before the code check; strCode is written only on success.
    strMsg = textOf(top, "msg");
    if (!isSuccess(top))
        return false;
    strCode = textOf(objectOf(top, "data"), "code");
    return true;
}

bool CJsonParse::ParseBannerList(QByteArray byArrRes, QList<BannerInfo> &lstBanner)
{
    QJsonDocument doc;
    if (!readJson(byArrRes, doc) || !isSuccess(doc.object())) {
        VLOG(5, "Parse BannerList Err,result=%s", LogExcerpt(byArrRes).constData());
        return false;
    }
    // The list is emptied only after the reply passes, so a failed call keeps the previous
    // banners.
    lstBanner.clear();
    for (const QJsonValue &item : arrayOf(doc.object(), "data")) {
        if (item.isObject())
            lstBanner.append(bannerFrom(item.toObject()));
    }
    VLOG(3, "Parse BannerList Success");
    return true;
}
