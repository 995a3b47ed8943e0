// Velorn's remembered accounts: LoginHistory.xml as found beside the program,
// read with every password deciphered. Whatever the file holds, reading it
// may not crash, and a deciphered password is never longer than the text it
// came from.
#include "CLoginHistory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    new QCoreApplication(*argc, *argv);
    // The reader takes the file beside the program; the bytes themselves are
    // kept in memory-backed storage, a file written per input would make the
    // disk the bottleneck.
    static QTemporaryDir store(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/velorn-fuzz-XXXXXX")
                                                                               : QDir::tempPath() + QStringLiteral("/velorn-fuzz-XXXXXX"));
    const QString strBeside = CLoginHistory().filePath();
    QFile::remove(strBeside);
    QFile::link(store.filePath(QStringLiteral("LoginHistory.xml")), strBeside);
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
