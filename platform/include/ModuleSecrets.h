#pragma once
// Session secrets for a started module program, kept off its argument vector
// and out of every environment.
//
// Every local user can read /proc/<pid>/cmdline, and whatever a program
// starts inherits its environment. A module's command line (key=value
// arguments) or parameter text (key:value pairs joined by ";") therefore
// keeps its text, keys and order, but each secret value is cut out of it,
// leaving the key with an empty value ("Token=", "Token:"). The values cut
// out (the channel: one "Key=<percent-encoded value>" per secret, joined by
// "&", in the order of the command line) are written into a pipe before the
// child starts; the child inherits the pipe's read end, and the variable
// VELORN_MODULE_SECRETS_FD names its number (the variable holds no secret).
// The child reads the pipe to its end while its program is being loaded,
// before its main() runs and so before it could start anything itself, then
// closes it and removes the variable; each value goes back into the first
// empty argument of its key.
//
// Parent:
//   QByteArray channel;
//   const QStringList args = ModuleSecrets::SplitArgs(fullArgs, &channel);
//   ModuleSecrets::Handover handover(channel);
//   process.setProcessEnvironment(handover.environment());
//   ... started with handover.descriptor() left open for the child
//   (Win32ChildProcess::setInheritedDescriptor, Win32StartDetached)
// Child:
//   const QStringList args = ModuleSecrets::JoinArgs(QCoreApplication::arguments());

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace ModuleSecrets {

constexpr const char *kDescriptorVariable = "VELORN_MODULE_SECRETS_FD";

// The one list of what a module must never show: Token, RefreshToken,
// AccessToken, TrustAccessToken, SecretKey, AesKey, Code, the application
// keys Appkey, AgentId and AuthAppKey, and the personal data Phone, UserId,
// CmDclogUrl, LogNm and SaasUsId. Command lines and parameter texts leave
// their values out; logs and call records show them by their length.
bool IsSecretKey(const QString &strKey);

// key=value arguments: the secret values are appended to *pChannel and
// removed from the returned list (key and "=" stay).
QStringList SplitArgs(const QStringList &args, QByteArray *pChannel);
// key:value pairs joined by ";": the same for a parameter text.
QString SplitParams(const QString &strParams, QByteArray *pChannel);

// The channel of one start, put into a pipe whose write end is closed
// already: the child reads it to its end. This process's copy of the read
// end is closed when the object goes (after the start). The pipe's ends are
// close-on-exec here: only the child it is handed to gets it.
class Handover
{
public:
    explicit Handover(const QByteArray &baChannel);
    ~Handover();
    Handover(const Handover &) = delete;
    Handover &operator=(const Handover &) = delete;

    // The read end for the child; -1 when there is nothing to hand over or
    // the pipe could not be made (failed() then tells).
    int descriptor() const { return m_nFd; }
    // There were secrets, but no pipe could carry them (logged by the caller).
    bool failed() const { return m_bFailed; }
    // This process's environment with the variable naming the descriptor (or
    // without it when nothing is handed over).
    QProcessEnvironment environment() const;

private:
    int m_nFd = -1;
    bool m_bFailed = false;
};

// Child side: with the channel this process inherited (nothing when it was
// started without one).
QStringList JoinArgs(const QStringList &args);
QString JoinParams(const QString &strParams);
// The same with a given channel text (tests, fuzzing).
QStringList JoinArgs(const QStringList &args, const QByteArray &baChannel);
QString JoinParams(const QString &strParams, const QByteArray &baChannel);

// The channel this process inherited, as it was read at its start.
QByteArray InheritedChannel();

// The channel text decoded into (key, value) pairs; pairs that cannot be
// read are skipped. Exposed for tests and fuzzing.
QList<QPair<QString, QString>> DecodeChannel(const QByteArray &baChannel);

} // namespace ModuleSecrets
