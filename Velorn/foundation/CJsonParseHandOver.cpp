// Kept apart from the parsers so that they can be built without the REST
// client (the fuzz targets bring their own hand-over).
#include "CJsonParse.h"

#if __has_include("CHttpClient.h")
#include "CHttpClient.h"
#define VELORN_HAS_HTTP_CLIENT 1
#endif

void CJsonParse::handOverTokens(const QString &strToken, const QString &strRefreshToken)
{
#ifdef VELORN_HAS_HTTP_CLIENT
    if (!strToken.isEmpty())
        CHttpClient::GetInstance()->setToken(strToken);
    if (!strRefreshToken.isEmpty())
        CHttpClient::GetInstance()->setRefreshToken(strRefreshToken);
#else
    Q_UNUSED(strToken);
    Q_UNUSED(strRefreshToken);
#endif
}
