#pragma once
// Session secrets for a started module program, kept off its argument vector.
//
// Every local user can read /proc/<pid>/cmdline; /proc/<pid>/environ only
// the process's owner. A module's command line (key=value arguments) or
// parameter text (key:value pairs joined by ";") therefore keeps its text,
// keys and order, but each secret value is cut out of it, leaving the key
// with an empty value ("Token=", "Token:"). The values cut out travel in the
// environment variable VELORN_MODULE_SECRETS of the child, one
// "Key=<percent-encoded value>" per secret, joined by "&", in the order of
// the command line. The child takes them out of its environment at once
// (so nothing it starts inherits them), overwrites the bytes its environment
// started with, and puts each value back into the first empty argument of
// its key.
//
// Parent:
//   QByteArray channel;
//   const QStringList args = ModuleSecrets::SplitArgs(fullArgs, &channel);
//   process.setProcessEnvironment(ModuleSecrets::Environment(channel));
//   process.start(program, args);
// The channel never goes into the parent's own environment: other threads
// may read the environment while it changes.
// Child:
//   const QStringList args = ModuleSecrets::JoinArgs(QCoreApplication::arguments());

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace ModuleSecrets {

constexpr const char *kVariable = "VELORN_MODULE_SECRETS";

// Token, RefreshToken, AccessToken, TrustAccessToken, SecretKey, AesKey, Code,
// the application keys Appkey, AgentId and AuthAppKey, and the personal data
// Phone, UserId, CmDclogUrl, LogNm and SaasUsId.
bool IsSecretKey(const QString &strKey);

// key=value arguments: the secret values are appended to *pChannel and
// removed from the returned list (key and "=" stay).
QStringList SplitArgs(const QStringList &args, QByteArray *pChannel);
// key:value pairs joined by ";": the same for a parameter text.
QString SplitParams(const QString &strParams, QByteArray *pChannel);

// This process's environment with the channel added (or, for an empty
// channel, without any channel inherited from our own parent).
QProcessEnvironment Environment(const QByteArray &baChannel);

// Child side. The first call takes the channel out of the environment; the
// values are kept for later calls of this process.
QStringList JoinArgs(const QStringList &args);
QString JoinParams(const QString &strParams);
// The same with a given channel text (tests, fuzzing).
QStringList JoinArgs(const QStringList &args, const QByteArray &baChannel);
QString JoinParams(const QString &strParams, const QByteArray &baChannel);

// The channel text decoded into (key, value) pairs; pairs that cannot be
// read are skipped. Exposed for tests and fuzzing.
QList<QPair<QString, QString>> DecodeChannel(const QByteArray &baChannel);

} // namespace ModuleSecrets
