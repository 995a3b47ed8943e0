/*
 * Formats call arguments as trace fields and appends one tab-separated line per call to the file
 * named by TAVOLINK_TRACE. Text becomes a quoted, escaped string, a secret becomes its length and
 * the first 8 hex digits of its SHA-256, and a pointer becomes ptr or null. TraceCall serialises
 * writes with a static mutex and opens the file afresh on each call.
 */
#include "TavoTrace.h"

#include <QCryptographicHash>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace tavo {

std::string TraceText(const char *text)
{
    if (!text)
        return "null";
    std::string out = "\"";
    // Escaping tab and newline keeps each argument within one field of one line.
    for (const char *p = text; *p; ++p) {
        switch (*p) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default: out += *p; break;
        }
    }
    out += '"';
    return out;
}

std::string TraceSecret(const char *secret)
{
    if (!secret)
        return "null";
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray(secret), QCryptographicHash::Sha256).toHex().left(8);
    return "secret(len=" + std::to_string(std::strlen(secret)) + ",sha256=" + digest.toStdString() + ")";
}

std::string TracePtr(const void *ptr)
{
    return ptr ? "ptr" : "null";
}

std::string TraceNum(long long value)
{
    return std::to_string(value);
}

void TraceCall(const char *name, std::initializer_list<std::string> args)
{
    const char *path = std::getenv("TAVOLINK_TRACE");
    // An unset or empty variable returns before any file work.
    if (!path || !*path)
        return;
    std::string line = name;
    for (const std::string &arg : args) {
        line += '\t';
        line += arg;
    }
    line += '\n';

    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    // A trace file is appended to like a log: never through a link.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    // fdopen takes ownership of fd, so fclose closes it; only when fdopen fails is fd closed
    // directly.
    if (FILE *file = ::fdopen(fd, "a")) {
        std::fwrite(line.data(), 1, line.size(), file);
        std::fclose(file);
    } else {
        ::close(fd);
    }
}

} // namespace tavo
