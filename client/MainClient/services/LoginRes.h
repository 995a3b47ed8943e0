#pragma once
// The session of this Monitor process: what Velorn handed over on the command
// line, kept up to date by token updates and token refreshes.
#include <string>

struct LoginRes
{
    std::string strMsg;       // "msg" of the last token-refresh reply
    std::string strCode;      // "code" of the last token-refresh reply
    std::string strErrMsg;    // error text of a failed refresh
    int nUserType = 0;
    int nId = 0;
    std::string strToken;             // bearer token of the session
    std::string strRefreshToken;
    std::string strAccessToken;       // streaming-service access token
    std::string strTrustAccessToken;
    std::string strAppKey;
    std::string strSecretKey;
};

// One GUI thread reads and writes these; nothing locks them.
extern LoginRes g_LoginRes;
extern std::string g_strServerUrl;   // cloud REST base URL, no trailing "/"
extern std::string g_strCfgPath;     // full path of global_cfg.cfg
