// Velorn's remembered accounts: LoginHistory.xml as found beside the program,
// read with every password deciphered. Whatever the file holds, reading it
// may not crash, and a deciphered password is never longer than the text it
// came from.
#include "CLoginHistory.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    new QCoreApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CLoginHistory history;
    {
        QFile file(history.filePath());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    const QList<LoginUserInfo> users = history.getUserHistoryList();
    for (const LoginUserInfo &user : users) {
        if (user.password.size() > int(size))
            std::abort();
    }
    // The cipher on its own, over the raw bytes.
    history.DecryptPasswd(QString::fromLatin1(reinterpret_cast<const char *>(data), int(size)));
    return 0;
}
