// Helpers fed with outside text: the validate code of a pushed alarm with the
// session's key, and version texts from the cloud.
#include <cstdlib>

#include "CGlobalParam.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // First line: the key; the rest: cipher text, also read as version texts.
    const QByteArray input = fuzzsupport::bytes(data, size);
    const int nl = input.indexOf('\n');
    const QString key = QString::fromUtf8(nl < 0 ? QByteArray() : input.left(nl));
    const QString rest = QString::fromUtf8(nl < 0 ? input : input.mid(nl + 1));

    if (CGlobalParam::aesDecrypt(rest, key).size() > 48)
        abort();   // one block of plain text, at most three bytes per character

    const QStringList versions = rest.split(QLatin1Char(','));
    const int parts = CGlobalParam::getMaxVerSegCnt(versions);
    for (const QString &ver : versions) {
        CGlobalParam::verStrToInt(ver, parts);
        const int cmp = CGlobalParam::compVerIntAndStr(int(size) * 997, ver);
        if (cmp < 1 || cmp > 4)
            abort();
    }
    return 0;
}
