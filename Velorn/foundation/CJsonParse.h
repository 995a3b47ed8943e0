#pragma once
// Turns the JSON replies of the cloud REST API, the open-authorisation server
// and the two web sockets into records and values. Every parser takes any
// bytes and returns its failure result for anything it cannot use.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QVector>

#include "GlobalDefine.h"

class CJsonParse
{
public:
    // Download-page URL from the web-configuration reply, or empty.
    static QString ParseWebConfigResult(QByteArray byArrRes);
    // Login code of the QR-code reply, or empty.
    static QString ParseQRCodeResult(QByteArray byArrRes);
    // A frame of the QR-login socket. On sign-in writes CGlobalParam::g_TokenInfo.
    // code/msg are written only for a failed body, status only for code "200".
    static bool ParseWebSocketRecvMsg(QString strFrame, QString &strCode, QString &strMsg,
                                      int &nStatus, int &nMsgType);
    static bool ParseUserInfo(QByteArray byArrRes, UserInfo &userInfo, QString &strMsg);
    static bool ParseCorpList(QByteArray byArrRes, QMap<int, CorpInfo> &mapCorp);
    static bool ParseAppList(QByteArray byArrRes, QVector<AppInfo> &vecApp, int &nCode);
    // Token refresh, sign-in and enterprise-switch replies. On success also
    // hands the token and refresh token to the REST client.
    static bool ParseTokenInfo(QByteArray byArrRes, TokenInfo &tokenInfo);
    static bool ParseTrustToken(QByteArray byArrRes, TokenInfo &tokenInfo);
    static bool ParseVerInfo(QByteArray byArrRes, QVector<versionInfo> &vecIncVer,
                             QVector<versionInfo> &vecFullVer);
    static bool ParseAlarmMsg(QString strBody, AlarmInfo &alarmInfo);
    static bool ParsePushedMsg(QString strBody, PushedMsgInfo &pushedMsg);
    static bool ParseMonitorPermittion(QByteArray byArrRes, QMap<int, QString> &mapPermittion);
    static bool ParseOpenAuthLoginResult(QByteArray byArrRes, QString &strRetCode, QString &strCode,
                                         QString &strPhone);
    static bool ParseSignAddResult(QByteArray byArrRes, QString &strMsg, int &nRetCode);
    static bool ParseChkSubCountResult(QByteArray byArrRes, bool &bSubAccount, QString &strMsg);
    static bool ParseOpenCountChkResult(QByteArray byArrRes, bool &bRegistered);
    static bool ParseResetPaswdSmsResult(QByteArray byArrRes, QString &strCode, QString &strMsg);
    static bool ParseChkResetPaswdSmsResult(QByteArray byArrRes, QString &strCode, QString &strMsg);
    static bool ParseResetPaswdSubmitResult(QByteArray byArrRes, QString &strCode, QString &strMsg);
    static bool ParseHttp401Result(QByteArray byArrRes, int &nCode, QString &strMsg);
    static bool ParseAuthCodeResult(QByteArray byArrRes, QString &strCode, QString &strMsg);
    static bool ParseBannerList(QByteArray byArrRes, QList<BannerInfo> &lstBanner);

private:
    // Gives a freshly accepted token and refresh token to the REST client;
    // an empty text is not handed over.
    static void handOverTokens(const QString &strToken, const QString &strRefreshToken);
};
