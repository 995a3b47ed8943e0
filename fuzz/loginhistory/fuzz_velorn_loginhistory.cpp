// Velorn's remembered accounts: the bytes of LoginHistory.xml read with every
// password deciphered. Whatever the file holds, reading it may not crash, and
// a deciphered password is never longer than the text it came from.
#include "CLoginHistory.h"

#include <QCoreApplication>
#include <QDomDocument>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    new QCoreApplication(*argc, *argv);
    return 0;
}

// The reader's own steps on the file's bytes: the document, then every
// "userlist" element through the store's parser, which deciphers each
// password (kept in memory: no file is shared between runs of the target).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CLoginHistory history;
    QDomDocument doc;
    if (doc.setContent(QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size)))) {
        for (QDomNode node = doc.documentElement().firstChild(); !node.isNull(); node = node.nextSibling()) {
            if (node.toElement().tagName() != QLatin1String("userlist"))
                continue;
            for (const LoginUserInfo &user : history.ParseUserList(node)) {
                if (user.password.size() > int(size))
                    std::abort();
            }
        }
    }
    // The cipher on its own, over the raw bytes.
    history.DecryptPasswd(QString::fromLatin1(reinterpret_cast<const char *>(data), int(size)));
    return 0;
}
