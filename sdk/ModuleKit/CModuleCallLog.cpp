/*
 * Appends one tab-separated line per recorded call to the file named by VELORN_MODULE_CALL_LOG.
 * Nothing happens when that variable is unset or empty.
 */
#include "CModuleCallLog.h"
#include "CModuleParams.h"

#include <QByteArray>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

QString CModuleCallLog::path()
{
    const char *p = std::getenv("VELORN_MODULE_CALL_LOG");
    return p ? QString::fromLocal8Bit(p) : QString();
}

QString CModuleCallLog::secret(const QString &s)
{
    return CModuleParams::lengthMarker(s);
}

void CModuleCallLog::record(const char *className, const char *member, const QStringList &args)
{
    const QByteArray file = qgetenv("VELORN_MODULE_CALL_LOG");
    if (file.isEmpty())
        return;
    QStringList escaped;
    // Escaping tabs and line ends keeps each call on one line with exactly four fields.
    for (QString a : args) {
        a.replace(QLatin1Char('\t'), QLatin1String("\\t"));
        a.replace(QLatin1Char('\n'), QLatin1String("\\n"));
        a.replace(QLatin1Char('\r'), QLatin1String("\\r"));
        escaped.append(a);
    }
    const QByteArray line = QByteArray::number(static_cast<qlonglong>(::getpid())) + '\t'
        + className + '\t' + member + '\t' + escaped.join(QLatin1Char(',')).toUtf8() + '\n';

    // The file is opened afresh for each line, with O_APPEND and mode 0600. O_NOFOLLOW refuses a
    // symbolic link in its place, and a failed open drops the line.
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    const char *p = line.constData();
    qint64 left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        // An interrupted write is retried and a partial write resumes at the rest of the line. Any
        // other error gives up.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        p += n;
        left -= n;
    }
    ::close(fd);
}
