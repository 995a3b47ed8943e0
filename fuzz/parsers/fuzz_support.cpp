#include "fuzz_support.h"

#include <cstdlib>

#include "CJsonParse.h"

// The parsers hand accepted tokens to the REST client; the targets link no client.
void CJsonParse::handOverTokens(const QString &, const QString &) {}

namespace fuzzsupport {

void init()
{
    setenv("SCRIBO_LEVEL", "9", 0);
}

QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), int(size));
}

} // namespace fuzzsupport
