#include "ModuleSecrets.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QQueue>
#include <QUrl>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace ModuleSecrets {
namespace {

using Pairs = QList<QPair<QString, QString>>;

void append(QByteArray *pChannel, const QString &strKey, const QString &strValue)
{
    if (!pChannel->isEmpty())
        pChannel->append('&');
    pChannel->append(QUrl::toPercentEncoding(strKey) + '=' + QUrl::toPercentEncoding(strValue));
}

// Values by key, each key's values in the order they came.
QHash<QString, QQueue<QString>> byKey(const QByteArray &baChannel)
{
    QHash<QString, QQueue<QString>> values;
    for (const auto &pair : DecodeChannel(baChannel))
        values[pair.first].enqueue(pair.second);
    return values;
}

} // namespace

bool IsSecretKey(const QString &strKey)
{
    // The application keys (the session's, and the conference module's
    // agent and key from the application list) open the application on the
    // service's side, as a token does. Personal data is kept as close: the
    // mobile number, the user id, the common statistics fields (which hold
    // the user id and the machine's MAC address), and the conference
    // module's login name (a phone number when the account has no nick name)
    // and service user id.
    static const char *const kKeys[] = {"Token",      "RefreshToken", "AccessToken", "TrustAccessToken",
                                        "SecretKey",  "AesKey",       "Code",        "Appkey",
                                        "AgentId",    "AuthAppKey",   "Phone",       "UserId",
                                        "CmDclogUrl", "LogNm",        "SaasUsId"};
    for (const char *pKey : kKeys) {
        if (strKey == QLatin1String(pKey))
            return true;
    }
    return false;
}

QStringList SplitArgs(const QStringList &args, QByteArray *pChannel)
{
    QStringList out;
    out.reserve(args.size());
    for (const QString &arg : args) {
        const int nEq = arg.indexOf(QLatin1Char('='));
        if (nEq > 0 && IsSecretKey(arg.left(nEq))) {
            append(pChannel, arg.left(nEq), arg.mid(nEq + 1));
            out.append(arg.left(nEq + 1));
        } else {
            out.append(arg);
        }
    }
    return out;
}

QString SplitParams(const QString &strParams, QByteArray *pChannel)
{
    QStringList pieces = strParams.split(QLatin1Char(';'));
    for (QString &piece : pieces) {
        const int nColon = piece.indexOf(QLatin1Char(':'));
        if (nColon > 0 && IsSecretKey(piece.left(nColon))) {
            append(pChannel, piece.left(nColon), piece.mid(nColon + 1));
            piece.truncate(nColon + 1);
        }
    }
    return pieces.join(QLatin1Char(';'));
}

Handover::Handover(const QByteArray &baChannel)
{
    if (baChannel.isEmpty())
        return;
    m_bFailed = true;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    // Written whole before the child starts, so that it never waits for us:
    // a pipe holds 64 KiB unless asked for more.
    bool bWritten = baChannel.size() <= 65536 || ::fcntl(fds[1], F_SETPIPE_SZ, baChannel.size()) >= baChannel.size();
    const char *p = baChannel.constData();
    qint64 nLeft = bWritten ? baChannel.size() : 0;
    while (nLeft > 0) {
        const ssize_t n = ::write(fds[1], p, size_t(nLeft));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            bWritten = false;
            break;
        }
        p += n;
        nLeft -= n;
    }
    ::close(fds[1]);
    if (!bWritten) {
        ::close(fds[0]);
        return;
    }
    m_nFd = fds[0];
    m_bFailed = false;
}

Handover::~Handover()
{
    if (m_nFd >= 0)
        ::close(m_nFd);
}

QProcessEnvironment Handover::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QLatin1String(kDescriptorVariable));
    if (m_nFd >= 0)
        env.insert(QLatin1String(kDescriptorVariable), QString::number(m_nFd));
    return env;
}

Pairs DecodeChannel(const QByteArray &baChannel)
{
    Pairs pairs;
    if (baChannel.isEmpty())
        return pairs;
    for (const QByteArray &item : baChannel.split('&')) {
        const int nEq = item.indexOf('=');
        if (nEq <= 0)
            continue;
        const QString strKey = QString::fromUtf8(QByteArray::fromPercentEncoding(item.left(nEq)));
        if (!IsSecretKey(strKey))
            continue;
        // With its length: fromUtf8 of a QByteArray alone would stop at a NUL.
        const QByteArray value = QByteArray::fromPercentEncoding(item.mid(nEq + 1));
        pairs.append(qMakePair(strKey, QString::fromUtf8(value.constData(), value.size())));
    }
    return pairs;
}

QStringList JoinArgs(const QStringList &args, const QByteArray &baChannel)
{
    QHash<QString, QQueue<QString>> values = byKey(baChannel);
    if (values.isEmpty())
        return args;
    QStringList out;
    out.reserve(args.size());
    for (const QString &arg : args) {
        const int nEq = arg.indexOf(QLatin1Char('='));
        const QString strKey = arg.left(nEq);
        if (nEq > 0 && nEq == arg.size() - 1 && !values.value(strKey).isEmpty())
            out.append(arg + values[strKey].dequeue());
        else
            out.append(arg);
    }
    return out;
}

QString JoinParams(const QString &strParams, const QByteArray &baChannel)
{
    QHash<QString, QQueue<QString>> values = byKey(baChannel);
    if (values.isEmpty())
        return strParams;
    QStringList pieces = strParams.split(QLatin1Char(';'));
    for (QString &piece : pieces) {
        const int nColon = piece.indexOf(QLatin1Char(':'));
        const QString strKey = piece.left(nColon);
        if (nColon > 0 && nColon == piece.size() - 1 && !values.value(strKey).isEmpty())
            piece.append(values[strKey].dequeue());
    }
    return pieces.join(QLatin1Char(';'));
}

} // namespace ModuleSecrets
