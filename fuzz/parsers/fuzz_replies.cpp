// Small replies: web configuration, QR code, member, sign-in side paths, password retrieval.
#include <cstdlib>

#include "CJsonParse.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray reply = fuzzsupport::bytes(data, size);
    // The code, msg, retcode and flag values carry over between calls, so each parser starts from
    // what the previous one left in them.
    QString code, msg;
    int retcode = 0;
    bool flag = false;

    CJsonParse::ParseWebConfigResult(reply);
    CJsonParse::ParseQRCodeResult(reply);
    UserInfo user;
    CJsonParse::ParseUserInfo(reply, user, msg);
    // An accepted sign-add reply must leave retcode at 0; it starts at 0, so a parser that never
    // sets it passes too.
    if (CJsonParse::ParseSignAddResult(reply, msg, retcode) && retcode != 0)
        abort();
    CJsonParse::ParseChkSubCountResult(reply, flag, msg);
    CJsonParse::ParseOpenCountChkResult(reply, flag);
    // An accepted reset-password SMS reply must have set code to the text 200.
    if (CJsonParse::ParseResetPaswdSmsResult(reply, code, msg) && code != QLatin1String("200"))
        abort();
    CJsonParse::ParseChkResetPaswdSmsResult(reply, code, msg);
    CJsonParse::ParseResetPaswdSubmitResult(reply, code, msg);
    return 0;
}
