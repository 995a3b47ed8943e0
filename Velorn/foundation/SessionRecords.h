#pragma once
// The signed-in session: the tokens and keys every request, module and web
// page needs, and the member as the cloud describes them. One instance of each
// lives in CGlobalParam; the reply parsers fill them.

#include <QMetaType>
#include <QString>

struct TokenInfo
{
    QString strCode;
    int nAccountType = 0;
    int nUserType = 0;
    int nId = 0;
    QString strToken;
    QString strTokenType;
    QString strRefreshToken;
    QString strExpiresDate;
    QString strScope;
    QString strAccessToken;
    QString strTrustAccessToken;
    QString strExpireTime;
    QString strAppKey;
    QString strOrvaneEnv;
    int nCertStatus = 0;
    int nCompanyId = 0;
    QString strCorpId;
    QString strSecretKey;
    QString strMsg;
};

struct UserInfo
{
    int nId = 0;
    QString strLoginName;
    QString strMobile;
    int nUserType = 0;
    int nSysOrgId = 0;
    int nStatus = 0;
    int nSaasUserId = 0;
    QString strUserName;
    QString strNickName;
    QString strHeadPortraitUrl;
    int nIsFirst = 0;
    QString strBusinessEntity;
    QString strLogoUrl;
    int nChildAccountNum = 0;
    int nCertStatus = 0;
    int nLastAuditStatus = 0;
    int nLastAuditId = 0;
    int nAccountType = 0;
    int nLiveMealType = 0;
    int nRtmpUnit = 0;
    int nVtduUnit = 0;
    int nDeviceNum = 0;
    QString strPersonUrl;
    bool bCleanCache = false;
};

Q_DECLARE_METATYPE(TokenInfo)
Q_DECLARE_METATYPE(UserInfo)
