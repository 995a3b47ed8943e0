// Replies that carry tokens, keys and authorisation codes, and the QR-login frames.
#include <cstdlib>

#include "CGlobalParam.h"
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

    // Both fields start as kept: an accepted reply must carry code 200, and a refused one must
    // leave token and secret key untouched.
    TokenInfo token;
    token.strSecretKey = QStringLiteral("kept");
    token.strToken = QStringLiteral("kept");
    if (CJsonParse::ParseTokenInfo(reply, token)) {
        if (token.strCode != QLatin1String("200"))
            abort();
    } else if (token.strToken != QLatin1String("kept") || token.strSecretKey != QLatin1String("kept")) {
        abort();   // a refused reply leaves the session as it was
    }
    // Runs on the same token, whatever the first parse wrote into it.
    CJsonParse::ParseTrustToken(reply, token);

    QString code, msg, phone;
    int status = 0, msgType = 0, number = 0;
    // Reset per input, so whatever an earlier input left in the global token does not reach the
    // parsers below.
    CGlobalParam::g_TokenInfo = TokenInfo();
    // The websocket frame parser takes text, so the reply is decoded as UTF-8 first; this and the
    // calls after it are checked only for crashes.
    CJsonParse::ParseWebSocketRecvMsg(QString::fromUtf8(reply), code, msg, status, msgType);
    CJsonParse::ParseOpenAuthLoginResult(reply, code, msg, phone);
    CJsonParse::ParseAuthCodeResult(reply, code, msg);
    CJsonParse::ParseHttp401Result(reply, number, msg);
    return 0;
}
