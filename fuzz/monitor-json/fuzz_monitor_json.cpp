// Every parse function of Monitor's reply parser, and the client's readers of
// a 401 body and an open-authorisation login result, over one arbitrary
// reply: none may crash, read out of bounds or let a jsoncpp exception
// escape, and a failed parse must leave what it fills as it was.
#include "AlarmMsgItem.h"
#include "CHttpClient.h"
#include "CJsonParse.h"
#include "LoginRes.h"
#include "PermissionInfo.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("SCRIBO_LEVEL", "9", 1); // keep the fuzzer's log quiet
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string reply(reinterpret_cast<const char *>(data), size);
    CJsonParse parser;

    LoginRes res;
    res.strToken = "t";
    res.strRefreshToken = "r";
    const bool bRefreshed = parser.ParseRefreshTokenResult(reply, &res);
    if (!bRefreshed && (res.strToken != "t" || res.strRefreshToken != "r"))
        std::abort(); // a failed refresh never changes the tokens
    if (bRefreshed && (res.strToken.empty() || res.strRefreshToken.empty()))
        std::abort(); // nor does a successful one empty them

    int nFree = -7;
    parser.ParseGetMsgFreeResult(reply, &nFree);
    parser.ParseSetMsgFreeResult(reply);

    std::map<int, PermissionInfo> map;
    map[-1] = PermissionInfo{-1, "keep", 1};
    if (!parser.ParseUserPermission(reply, &map) && (map.size() != 1 || map.count(-1) != 1))
        std::abort();
    for (const auto &kv : map) {
        if (kv.first != kv.second.id)
            std::abort();
    }

    std::vector<AlarmMsgItem> items(1);
    int nPage = -3, nPages = -3, nTotal = -3;
    if (!ParseAlarmMsgList(reply, &items, &nPage, &nPages, &nTotal) && !reply.empty() && !items.empty())
        std::abort(); // a reply that is read at all starts from an empty list
    if ((nTotal != -3 && nTotal < 0) || (nPages != -3 && nPages < 0))
        std::abort(); // a count, when one is given, is never negative

    std::string strText;
    parser.ParseCodeResult(reply, &strText);
    parser.ParseDataResult(reply, &strText);

    const QByteArray body(reinterpret_cast<const char *>(data), static_cast<int>(size));
    QString strMsg;
    if (CHttpClient::IsAnotherLoginBody(body, &strMsg) && strMsg.isEmpty())
        std::abort(); // a take-over always has a text to show
    std::string strCode;
    QString strError;
    const bool bCode = CHttpClient::ReadOpenAuthResult(body, &strCode, &strError);
    if (bCode != !strCode.empty() || (bCode && strCode.find('&') != std::string::npos))
        std::abort();
    return 0;
}
