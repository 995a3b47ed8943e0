// Monitor's login history: the file read through its XML document class with
// every password deciphered, then the password lookup by account and address.
// Whatever the file holds, nothing may crash and the lists stay bounded.
#include "CLoginHistory.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string g_strPath;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Memory-backed storage: a file written per input would make the disk
    // the bottleneck.
    static QTemporaryDir store(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/velorn-fuzz-XXXXXX")
                                                                         : QDir::tempPath() + QStringLiteral("/velorn-fuzz-XXXXXX"));
    g_strPath = store.filePath(QStringLiteral("LoginHistory.xml")).toStdString();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *f = std::fopen(g_strPath.c_str(), "wb");
    if (!f)
        std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    CLoginHistory history(g_strPath);
    const auto users = history.GetUserList();
    const auto servers = history.GetServerList();
    if (users.size() > 100 || servers.size() > 100)
        std::abort();
    for (const auto &user : users) {
        if (user.password.size() > size)
            std::abort();
        history.GetUserPassword(user.username, user.relativeurl);
    }
    history.GetUserPassword(std::string(reinterpret_cast<const char *>(data), size), std::string());
    return 0;
}
