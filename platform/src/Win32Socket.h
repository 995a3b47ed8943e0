#pragma once
// Socket plumbing of the message ports.

#include <QByteArray>
#include <QString>
#include <sys/types.h>

namespace win32sock {

qint64 nowMs();
// A listening socket at path (replacing a stale one), mode 0600; -1 on failure.
int listenAt(const QString &path);
// A connection to the port of pid, accepted only when the listening process
// is that pid and runs as our user; -1 otherwise (errno tells why).
int connectPort(pid_t pid, int timeoutMs);
// The peer's credentials; false when the kernel cannot tell.
bool peerCredentials(int fd, pid_t *pid, uid_t *uid);
// Writes everything before the deadline (nowMs() scale).
bool writeAll(int fd, const QByteArray &data, qint64 deadline);
// Reads what is there without blocking; false on end of stream or error.
bool readAvailable(int fd, QByteArray &buf);

}
