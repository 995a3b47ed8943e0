#pragma once
// Monitor's reply parser. Each function takes the reply text (UTF-8) and what
// it fills; a reply that is not JSON makes it return false without writing.
#include <map>
#include <string>

struct LoginRes;
struct PermissionInfo;

class CJsonParse
{
public:
    virtual ~CJsonParse() = default;

    // Token refresh into the session record; codes "200", "10013" and "50011" succeed.
    bool ParseRefreshTokenResult(std::string strResult, LoginRes *pLoginRes);
    // Message-push switch: *isFree = "data"."isFree" when "data" is given.
    bool ParseGetMsgFreeResult(std::string strResult, int *isFree);
    bool ParseSetMsgFreeResult(std::string strResult);
    // Menu permissions; the map is replaced only by an accepted reply.
    bool ParseUserPermission(std::string strResult, std::map<int, PermissionInfo> *pMapPermission);
    // On a code other than "200", *pStrMsg = "msg".
    bool ParseCodeResult(std::string strResult, std::string *pStrMsg);
    // On "200" with a string "data", *pStrData = "data".
    bool ParseDataResult(std::string strResult, std::string *pStrData);
    // Reserved: reads nothing, writes nothing, returns false.
    bool ParseReservedResult(std::string strResult, std::string *pStrFirst, std::string *pStrSecond);
};
