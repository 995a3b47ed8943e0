/*
 * Turns Monitor's JSON replies into plain values and records. Every function parses the text
 * first, and nearly all of them then require the top-level "code" to read as "200"; only the token
 * refresh also accepts two other codes. Missing or mistyped members are read through JsonAccess
 * helpers, and the TakeText/TakeInt helpers leave a field untouched instead of overwriting it.
 * Return values report whether the reply was accepted, not whether every output was written.
 */
#include "CJsonParse.h"

#include "JsonAccess.h"
#include "LoginRes.h"
#include "MonitorLog.h"
#include "LogExcerpt.h"
#include "PermissionInfo.h"

using namespace JsonAccess;

namespace {

// The code is read as text, so callers compare it with strings such as "200"; false means only
// that the text did not parse.
bool ParseWithCode(const std::string &strResult, Json::Value *pRoot, std::string *pStrCode)
{
    if (!Parse(strResult, pRoot))
        return false;
    *pStrCode = AsText(Member(*pRoot, "code"));
    return true;
}

// A member that is a non-empty string replaces the field; anything else keeps it.
void TakeText(const Json::Value &data, const char *pszKey, std::string *pField)
{
    const Json::Value &v = Member(data, pszKey);
    if (v.isString() && !v.asString().empty())
        *pField = v.asString();
}

void TakeInt(const Json::Value &data, const char *pszKey, int *pField)
{
    const Json::Value &v = Member(data, pszKey);
    if (v.isNumeric())
        *pField = AsInt(v);
}

} // namespace

bool CJsonParse::ParseRefreshTokenResult(std::string strResult, LoginRes *pLoginRes)
{
    Json::Value root;
    if (!pLoginRes || !Parse(strResult, &root))
        return false;

    const Json::Value &msg = Member(root, "msg");
    if (msg.isString())
        pLoginRes->strMsg = msg.asString();
    pLoginRes->strCode = AsText(Member(root, "code"));

    const std::string &strCode = pLoginRes->strCode;
    // Any other code fails with the server's "msg" copied into strErrMsg; an accepted code still
    // needs the token pair below.
    if (strCode != "200" && strCode != "10013" && strCode != "50011") {
        pLoginRes->strErrMsg = pLoginRes->strMsg;
        return false;
    }

    // A reply that does not carry a new token pair is no refresh: the session
    // keeps the tokens it has rather than losing them.
    const Json::Value &data = Member(root, "data");
    const Json::Value &token = Member(data, "token");
    const Json::Value &refresh = Member(data, "refreshToken");
    if (!token.isString() || token.asString().empty() || !refresh.isString() || refresh.asString().empty()) {
        MLOG(5, "refresh reply without token data, code:%s", LogExcerpt(strCode).constData());
        return false;
    }

    // These fields overwrite the record only when present with the right type, so values from the
    // earlier login survive a reply that leaves them out.
    TakeInt(data, "id", &pLoginRes->nId);
    pLoginRes->strToken = token.asString();
    pLoginRes->strRefreshToken = refresh.asString();
    TakeText(data, "accessToken", &pLoginRes->strAccessToken);
    TakeText(data, "trustAccessToken", &pLoginRes->strTrustAccessToken);
    TakeText(data, "appKey", &pLoginRes->strAppKey);
    TakeInt(data, "userType", &pLoginRes->nUserType);
    TakeText(data, "secretKey", &pLoginRes->strSecretKey);
    return true;
}

bool CJsonParse::ParseGetMsgFreeResult(std::string strResult, int *isFree)
{
    Json::Value root;
    std::string strCode;
    // An accepted reply with no object "data" still returns true and leaves *isFree as it was.
    if (!ParseWithCode(strResult, &root, &strCode) || strCode != "200")
        return false;
    const Json::Value &data = Member(root, "data");
    if (isFree && data.isObject())
        *isFree = AsInt(Member(data, "isFree"));
    return true;
}

bool CJsonParse::ParseSetMsgFreeResult(std::string strResult)
{
    Json::Value root;
    std::string strCode;
    return ParseWithCode(strResult, &root, &strCode) && strCode == "200";
}

bool CJsonParse::ParseUserPermission(std::string strResult, std::map<int, PermissionInfo> *pMapPermission)
{
    Json::Value root;
    std::string strCode;
    if (!pMapPermission || !ParseWithCode(strResult, &root, &strCode) || strCode != "200")
        return false;
    const Json::Value &data = Member(root, "data");
    if (!data.isArray())
        return false;

    // The map is cleared only after code and array are checked, so a rejected reply keeps the old
    // permissions; an empty array leaves it empty.
    pMapPermission->clear();
    for (Json::ArrayIndex i = 0; i < data.size(); ++i) {
        const Json::Value &item = data[i];
        if (!item.isObject())
            continue;
        PermissionInfo info;
        // Missing or non-numeric members come back from AsInt/AsText as whatever those helpers
        // return, so entries are not skipped for them.
        info.id = AsInt(Member(item, "id"));
        if (pMapPermission->count(info.id))
            continue; // the first entry of an id wins
        info.name = AsText(Member(item, "name"));
        info.permission = AsInt(Member(item, "permission"));
        pMapPermission->emplace(info.id, info);
    }
    return true;
}

bool CJsonParse::ParseCodeResult(std::string strResult, std::string *pStrMsg)
{
    Json::Value root;
    std::string strCode;
    if (!ParseWithCode(strResult, &root, &strCode))
        return false;
    if (strCode == "200")
        return true;
    if (pStrMsg)
        *pStrMsg = AsText(Member(root, "msg"));
    return false;
}

bool CJsonParse::ParseDataResult(std::string strResult, std::string *pStrData)
{
    Json::Value root;
    std::string strCode;
    if (!ParseWithCode(strResult, &root, &strCode) || strCode != "200")
        return false;
    const Json::Value &data = Member(root, "data");
    // True on "200" even when "data" is not a string; then *pStrData is left unwritten.
    if (pStrData && data.isString())
        *pStrData = data.asString();
    return true;
}

bool CJsonParse::ParseReservedResult(std::string strResult, std::string *pStrFirst, std::string *pStrSecond)
{
    (void)strResult;
    (void)pStrFirst;
    (void)pStrSecond;
    return false;
}
