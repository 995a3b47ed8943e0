/*
 * Holds the permission map and looks an id up in a passed copy.
 */
#include "PermissionInfo.h"

std::map<int, PermissionInfo> g_mapPermission;

bool HasPermission(int nId, std::map<int, PermissionInfo> mapPermission)
{
    return mapPermission.find(nId) != mapPermission.end();
}
