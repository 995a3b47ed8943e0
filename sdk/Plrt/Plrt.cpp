/*
 * Checks a path with POSIX access after turning backslashes into slashes.
 */
#include "Plrt.h"

#include <unistd.h>

#include <algorithm>
#include <string>

extern "C" int PLRT_AccessFile(const char *szPath, int nMode)
{
    // A null or empty path fails without calling access.
    if (!szPath || !*szPath)
        return -1;
    std::string path(szPath);
    std::replace(path.begin(), path.end(), '\\', '/');
    int mode = F_OK;
    if (nMode & 2)
        mode |= W_OK;
    if (nMode & 4)
        mode |= R_OK;
    return access(path.c_str(), mode) == 0 ? 0 : -1;
}
