#pragma once
// The instance lock of a test's scope (VELORN_MUTEX_TEST_SCOPE) as the
// kernel shows it: held while its bound name is among the Unix sockets.
#include <QCryptographicHash>
#include <QFile>
#include <QString>

inline bool instanceLockHeld(const QString &strScope)
{
    const QByteArray scope =
        QCryptographicHash::hash(QFile::encodeName(strScope), QCryptographicHash::Sha256).toHex().left(16);
    QFile sockets(QStringLiteral("/proc/net/unix"));
    return sockets.open(QIODevice::ReadOnly)
           && sockets.readAll().contains(" @velorn-mutex/" + scope + "/Global%5CQvClientVelorn\n");
}
