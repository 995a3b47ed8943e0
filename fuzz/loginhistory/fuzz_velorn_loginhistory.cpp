// Velorn's remembered accounts: the bytes of LoginHistory.xml read with every
// password deciphered. Whatever the file holds, reading it may not crash, and
// a deciphered password is never longer than the text it came from.
#include "CLoginHistory.h"

#include <QBuffer>
#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    new QCoreApplication(*argc, *argv);
    return 0;
}

// The store's reader on the file's bytes (kept in memory: no file is shared
// between runs of the target), which deciphers each password.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CLoginHistory history;
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    for (const LoginUserInfo &user : history.ReadHistory(buffer)) {
        if (user.password.size() > int(size))
            std::abort();
    }
    // The cipher on its own, over the raw bytes.
    history.DecryptPasswd(QString::fromLatin1(reinterpret_cast<const char *>(data), int(size)));
    return 0;
}
