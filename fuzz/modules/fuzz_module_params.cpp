// A module's parameter text on its way to the module: the host cuts the
// secret values out into the environment channel, the text goes through the
// program start's argument splitting, the helper joins its arguments back,
// puts the secrets back and reads its pairs. Nothing may crash, the secrets
// must come back exactly, and none may stay on the argument vector.
#include "CModuleParams.h"
#include "ModuleHelperMain.h"
#include "ModuleSecrets.h"
#include "Win32Port.h"

#include <QStringList>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// Every piece of a secret key carries no value on the argument vector.
void noSecretLeft(const QString &strText)
{
    for (const QString &piece : strText.split(QLatin1Char(';'))) {
        const int n = piece.indexOf(QLatin1Char(':'));
        if (n > 0 && ModuleSecrets::IsSecretKey(piece.left(n)))
            check(n == piece.size() - 1);
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString strText = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));

    // The parameter text of a helper program.
    QByteArray channel;
    const QString strShown = ModuleSecrets::SplitParams(strText, &channel);
    noSecretLeft(strShown);
    check(strShown.count(QLatin1Char(';')) == strText.count(QLatin1Char(';')));
    check(ModuleSecrets::JoinParams(strShown, channel) == strText);

    // As the helper receives it: split by the start's rules, joined by blanks.
    const QStringList argv = Win32SplitCommandLine(strShown);
    std::vector<QByteArray> storage;
    std::vector<char *> pointers{const_cast<char *>("helper")};
    for (const QString &arg : argv)
        storage.push_back(arg.toUtf8());
    for (QByteArray &arg : storage)
        pointers.push_back(arg.data());
    const QString strReceived =
        ModuleSecrets::JoinParams(ModuleHelperParamText(int(pointers.size()), pointers.data()), channel);
    const CModuleParams params(strReceived);
    for (const char *key : {"ParentWnd", "Token", "RefreshToken", "AesKey", "CfgPath", "NewWnd", "PushedMsgId"}) {
        params.value(QLatin1String(key));
        params.intValue(QLatin1String(key), -1);
        params.contains(QLatin1String(key));
    }
    const QString strMasked = params.masked();
    check(strMasked.count(QLatin1Char(';')) == strReceived.count(QLatin1Char(';')));

    // The same text as a module's key=value command line, one argument a line.
    const QStringList args = strText.split(QLatin1Char('\n'));
    QByteArray argChannel;
    const QStringList shownArgs = ModuleSecrets::SplitArgs(args, &argChannel);
    check(shownArgs.size() == args.size());
    for (const QString &arg : shownArgs) {
        const int n = arg.indexOf(QLatin1Char('='));
        if (n > 0 && ModuleSecrets::IsSecretKey(arg.left(n)))
            check(n == arg.size() - 1);
    }
    check(ModuleSecrets::JoinArgs(shownArgs, argChannel) == args);

    // And the raw bytes as a channel someone else wrote.
    const QByteArray raw(reinterpret_cast<const char *>(data), int(size));
    for (const auto &pair : ModuleSecrets::DecodeChannel(raw))
        check(ModuleSecrets::IsSecretKey(pair.first));
    ModuleSecrets::JoinArgs(args, raw);
    ModuleSecrets::JoinParams(strText, raw);
    return 0;
}
