#pragma once
// A member signed in as Velorn signs in with an account and its password:
// the open-authorisation form, then the login with the code it hands out.
// The answer's "data" (the session's tokens and keys), empty when refused.
#include "DevCloud.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>

inline QByteArray WaitForReplyBody(QNetworkReply *pReply)
{
    QSignalSpy spy(pReply, &QNetworkReply::finished);
    if (!pReply->isFinished())
        spy.wait(20000);
    pReply->deleteLater();
    return pReply->readAll();
}

// strSign names the caller in the form's "sign" field.
inline QJsonObject SignInByAccount(DevCloud &cloud, const QByteArray &strSign,
                                   const QByteArray &strAccount = "13800000001",
                                   const QByteArray &strPassword = "Velorn2026")
{
    QNetworkAccessManager nam;
    QNetworkRequest login(QUrl(cloud.openAuthUrl() + QStringLiteral("/doLogin")));
    login.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    const QByteArray form = "account=" + strAccount + "&password="
        + QCryptographicHash::hash(strPassword, QCryptographicHash::Md5).toHex()
        + "&client_id=7a1e5f60d2b84c9e81f3a6d0c47e2b95&from=d6305529073360582043&r=123&redirect_uri=default"
          "&response_type=code&returnUrl=default&scope=basic&sign="
        + strSign + "&state=123&captcha=";
    const QJsonObject answer = QJsonDocument::fromJson(WaitForReplyBody(nam.post(login, form))).object();
    const QString strCode = answer.value(QStringLiteral("redirectUrl")).toString().section('=', 1).section('&', 0, 0);
    if (strCode.isEmpty())
        return QJsonObject();
    QNetworkRequest codeLogin(QUrl(cloud.baseUrl() + QStringLiteral("/api/user/openauth/code/login")));
    codeLogin.setRawHeader("userType", "enterprise");
    codeLogin.setRawHeader("Content-Type", "application/json");
    const QJsonObject body{{"clientType", 4}, {"kvq_code", strCode}};
    return QJsonDocument::fromJson(WaitForReplyBody(nam.post(codeLogin, QJsonDocument(body).toJson())))
        .object()
        .value(QStringLiteral("data"))
        .toObject();
}
