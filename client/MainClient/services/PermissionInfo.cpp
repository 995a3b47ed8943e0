#include "PermissionInfo.h"

std::map<int, PermissionInfo> g_mapPermission;
