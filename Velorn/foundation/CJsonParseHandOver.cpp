// Kept apart from the parsers so that they can be built without the REST
// client (the fuzz targets bring their own hand-over).
#include "CHttpClient.h"
#include "CJsonParse.h"

void CJsonParse::handOverTokens(const QString &strToken, const QString &strRefreshToken)
{
    if (!strToken.isEmpty())
        CHttpClient::GetInstance()->setToken(strToken);
    if (!strRefreshToken.isEmpty())
        CHttpClient::GetInstance()->setRefreshToken(strRefreshToken);
}
