#pragma once
// Menu permissions of the monitoring application for the signed-in user.
#include <map>
#include <string>

struct PermissionInfo
{
    int id = 0;
    std::string name;
    int permission = 0;
};

// Keyed by id; refilled by every permission reply the REST client receives.
extern std::map<int, PermissionInfo> g_mapPermission;

// Whether the map holds the permission id.
bool HasPermission(int nId, std::map<int, PermissionInfo> mapPermission);
