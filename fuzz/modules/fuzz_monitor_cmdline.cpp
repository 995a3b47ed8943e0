// Monitor's command line as Velorn (or anyone) starts it: the first line of
// the input is the environment channel of secret values, every further line
// one argument. Monitor puts the secrets back and reads its session from the
// arguments; nothing may crash, and an argument without "=" or with an
// unknown key changes nothing.
#include "CHttpClient.h"
#include "MainClient.h"
#include "ModuleSecrets.h"

#include <QApplication>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

struct MonitorCommandLineFuzz {
    static void parse(MainClient &wnd, const QStringList &args, int *pMsgId, bool *pShow)
    {
        wnd.ParseArguments(args, pMsgId, pShow);
    }
};

namespace {
MainClient *g_pWnd = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(*argc, *argv);
    g_pWnd = new MainClient();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const int nLine = bytes.indexOf('\n');
    const QByteArray channel = nLine < 0 ? QByteArray() : bytes.left(nLine);
    QStringList args{QStringLiteral("Monitor.exe")};
    if (nLine >= 0)
        args += QString::fromUtf8(bytes.mid(nLine + 1)).split(QLatin1Char('\n'));

    int nMsgId = -1;
    bool bShow = true;
    MonitorCommandLineFuzz::parse(*g_pWnd, ModuleSecrets::JoinArgs(args, channel), &nMsgId, &bShow);
    bool bHasShow = false;
    bool bHasMsgId = false;
    for (const QString &arg : args.mid(1)) {
        bHasShow = bHasShow || arg.startsWith(QLatin1String("Show="));
        bHasMsgId = bHasMsgId || arg.startsWith(QLatin1String("MsgId="));
    }
    if ((!bHasShow && !bShow) || (!bHasMsgId && nMsgId != -1))
        std::abort();
    return 0;
}
