#pragma once
// Monitor's REST client with the session, the permission map and the parser
// its callers read replies with.
#include "CHttpClient.h"
#include "CJsonParse.h"
#include "LoginRes.h"
#include "Md5.h"
#include "MsgListParam.h"
#include "PermissionInfo.h"
