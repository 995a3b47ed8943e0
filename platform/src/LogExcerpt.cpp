#include "LogExcerpt.h"

QByteArray LogExcerpt(const QByteArray &text, int nMaxBytes)
{
    if (nMaxBytes < 0)
        nMaxBytes = 0;
    if (text.size() <= nMaxBytes)
        return text;
    // Back off to the start of a UTF-8 character, so the cut never leaves half of one.
    int nCut = nMaxBytes;
    while (nCut > 0 && (static_cast<unsigned char>(text.at(nCut)) & 0xC0) == 0x80)
        --nCut;
    return text.left(nCut) + "... (" + QByteArray::number(text.size()) + " bytes)";
}

QByteArray LogExcerpt(const QString &text, int nMaxBytes)
{
    return LogExcerpt(text.toUtf8(), nMaxBytes);
}

QByteArray LogExcerpt(const std::string &text, int nMaxBytes)
{
    return LogExcerpt(QByteArray::fromStdString(text), nMaxBytes);
}

QByteArray LogExcerpt(const char *text, int nMaxBytes)
{
    return LogExcerpt(QByteArray(text ? text : ""), nMaxBytes);
}
