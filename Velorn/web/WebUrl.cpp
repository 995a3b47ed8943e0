/*
 * Finds and replaces the session token in an address by plain text search for the last "?token="
 * or "&token=", and compares origins through QUrl. isStartPage builds on withoutToken, and
 * tokenAllowed on sameOrigin, which fills in 443 or 80 where an address names no port.
 */
#include "WebUrl.h"

#include <QUrl>

namespace WebUrl {

QString rebuildToken(const QString &strUrl, const QString &strToken)
{
    QString strOut = strUrl;
    const int nQueryToken = strOut.lastIndexOf(QLatin1String("?token="));
    if (nQueryToken >= 0) {
        strOut = strOut.left(nQueryToken) + QLatin1String("?token=");
    } else if (!strOut.contains(QLatin1Char('?'))) {
        strOut += QLatin1String("?token=");
    } else {
        const int nAmpToken = strOut.lastIndexOf(QLatin1String("&token="));
        if (nAmpToken >= 0)
            strOut = strOut.left(nAmpToken);
        strOut += QLatin1String("&token=");
    }
    return strOut + strToken + QLatin1String("&from=pc");
}

QString withoutToken(const QString &strUrl)
{
    const int n = strUrl.lastIndexOf(QLatin1String("?token="));
    return n < 0 ? QString() : strUrl.left(n);
}

bool isStartPage(const QString &strCurrent, const QString &strOpened)
{
    const QString strBase = withoutToken(strCurrent);
    // An address without "?token=" is never the start page.
    if (strBase.isEmpty())
        return false;
    // Holds when the current address is a substring of the opened one.
    if (strOpened.contains(strCurrent))
        return true;
    // After a reload the address carries a newer token than the one the tab
    // was opened with; it is still the start page.
    return strBase == withoutToken(strOpened);
}

namespace {
int defaultPort(const QString &strScheme)
{
    if (strScheme == QLatin1String("https") || strScheme == QLatin1String("wss"))
        return 443;
    if (strScheme == QLatin1String("http") || strScheme == QLatin1String("ws"))
        return 80;
    return -1;
}
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    // An address without a host matches nothing, not even itself.
    if (!a.isValid() || !b.isValid() || a.host().isEmpty())
        return false;
    const QString strScheme = a.scheme().toLower();
    return strScheme == b.scheme().toLower() && a.host() == b.host()
           && a.port(defaultPort(strScheme)) == b.port(defaultPort(strScheme));
}

bool tokenAllowed(const QUrl &current, const QUrl &opened)
{
    return current.scheme() == QLatin1String("https") && sameOrigin(current, opened);
}

}
