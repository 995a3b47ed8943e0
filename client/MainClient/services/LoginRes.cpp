/*
 * Storage for the session, server URL and config path declared in LoginRes.h.
 */
#include "LoginRes.h"

LoginRes g_LoginRes;
std::string g_strServerUrl;
std::string g_strCfgPath;
