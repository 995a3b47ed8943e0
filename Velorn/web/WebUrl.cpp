#include "WebUrl.h"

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
    if (strBase.isEmpty())
        return false;
    if (strOpened.contains(strCurrent))
        return true;
    // After a reload the address carries a newer token than the one the tab
    // was opened with; it is still the start page.
    return strBase == withoutToken(strOpened);
}

}
