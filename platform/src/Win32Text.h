#pragma once
// Text of the A and W calls in the form used inside: A is UTF-8, W is wchar_t.

#include <QByteArray>
#include <QString>

namespace win32text {

inline QString fromWide(const wchar_t *s)
{
    return s ? QString::fromWCharArray(s) : QString();
}
inline QString fromUtf16(const char16_t *s)
{
    return s ? QString::fromUtf16(s) : QString();
}
inline QString fromUtf16(const unsigned short *s)
{
    return s ? QString::fromUtf16(s) : QString();
}
inline QString fromUtf8(const char *s)
{
    return s ? QString::fromUtf8(s) : QString();
}
inline QByteArray utf8(const wchar_t *s)
{
    return s ? fromWide(s).toUtf8() : QByteArray();
}

}
