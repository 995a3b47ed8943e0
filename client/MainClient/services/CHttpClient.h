#pragma once
// Monitor's REST client: every request of Monitor to the cloud REST API, the
// open-authorisation server and the statistics server goes through the one
// instance; every reply comes back through serviceRequestFinished, which
// answers with one signal per request type.
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPixmap>
#include <QString>

#include <string>

class QNetworkReply;
class QNetworkRequest;
class QTimerEvent;

class CHttpClient : public QObject
{
    Q_OBJECT

public:
    explicit CHttpClient(QObject *parent = nullptr);

    static CHttpClient *GetInstance();

    // Statistics upload: the URL the record type is appended to, and the
    // common fields every record starts with.
    void SetDcLogUrl(QString strUrl);
    void SetCmDclogUrl(QString strFields);
    void HttpUpLoadDcLog(QString content, QString type);

    // Starts a token refresh unless one is outstanding.
    void RefreshToken();
    // True while a refresh is outstanding (it has not ended yet).
    bool ifRefreshEnd();

    // Requests Monitor sends.
    void HttpSetMsgFreeStatus(int isFree);
    void HttpGetMsgFreeStatus();
    void HttpGetUserPermission();
    void HttpGetNotReadMsg();

    // Requests of the class that Monitor itself does not send.
    void HttpAppLogin(QString strLoginName, QString strPassword, QString strCode);
    void HttpEnterpriseLogin(QString strAccount, QString strPassword, QString strCaptcha);
    void HttpCodeLogin(QString strCode);
    void HttpGetMemberInfo(QString strToken);
    void HttpGetAouth(QString strIndexCode);
    void HttpChangePsw(QString strOldPsw, QString strNewPsw);
    void HttpGetVersionList(QString strVer, QString strBaseUrl);
    void HttpCheckAccountExist(QString strAccount, bool bOpenAuth);
    void HttpGetPhoneAouth(QString strAccount, bool bOpenAuth);
    void HttpCheckPhoneAouth(QString strCode, QString strId, QString strAccount, bool bOpenAuth);
    void HttpFindModifyPwd(QString strId, QString strNewPsw, QString strCode, QString strAccount, bool bOpenAuth);
    void HttpFirstResetChangePwd(QString strId, QString strOldPsw, QString strNewPsw);
    void HttpGetPhoneAouthForChangePhone(QString strId, QString strMobile);
    void HttpCheckPhoneAouthForChangePhone(QString strId, QString strOldMobile, QString strOldCode,
                                           QString strNewMobile, QString strNewCode);
    void HttpChangeNickName(QString strSysOrgId, QString strUserName);
    void HttpGetPushedMsgUrl();
    void HttpGetAlarmPic(QString strUrl);
    void CheckNetWorkState();

    // Settings of the client; defaults in CHttpClient.cpp.
    void SetOpenAuthUrl(const std::string &strUrl) { m_strOpenAuthUrl = strUrl; }
    std::string GetOpenAuthUrl() const { return m_strOpenAuthUrl; }
    void SetOpenAuthClientId(const std::string &strId) { m_strClientId = strId; }
    void SetOpenAuthAppId(const std::string &strId) { m_strOpenAppId = strId; }
    void SetProbeHost(const QString &strHost) { m_strProbeHost = strHost; }

    // Time-outs, the refresh guard and the clock, for tests; defaults as the
    // service expects them.
    void SetRequestTimeOut(int nMs) { m_nReqTimeOut = nMs; }
    void SetRefreshTimeOut(int nMs) { m_nRefreshTimeOut = nMs; }
    void SetRefreshGuard(int nMs) { m_nRefreshGuard = nMs; }
    void SetUnReadMarkTime(int nMs) { m_nUnReadMark = nMs; }
    void SetRefreshTime(const QDateTime &dt) { m_dtRefreshTime = dt; }
    QDateTime GetRefreshTime() const { return m_dtRefreshTime; }

    // How a 401 body and an open-authorisation login reply read; pure
    // functions of the reply text.
    static bool IsAnotherLoginBody(const QByteArray &body, QString *pStrMsg);
    static bool ReadOpenAuthResult(const QByteArray &body, std::string *pStrCode, QString *pStrError);

signals:
    void GetLoginResultSignal(QString result);
    void GetUserInfoSignal(QString result);
    void GetAouthSignal(QString result, QPixmap pixmap);
    void GetChangePswSignal(QString result);
    void GetVersionListSignal(QString result);
    void GetAccountExistResultSignal(QString result);
    void GetPhoneAouthResultSignal(QString result);
    void CheckPhoneAouthResultSignal(QString result);
    void FindModifyPwdResultSignal(QString result);
    void FirstResetChangePwdSignal(QString result);
    void GetPhoneAouthForChangePhoneSignal(QString result);
    void CheckPhoneAouthForChangePhoneSignal(QString result);
    void SetMsgFreeStatusSignal(QString result);
    void GetMsgFreeStatusSignal(QString result);
    void ChangeUserNickNameSignal(QString result);
    void GetPushedMsgUrlSignal(QString result);
    void GetUserPermissionSignal(QString result, int size);
    void GetAlarmPicSignal(QByteArray bytes);
    void GetLogOutSignal(QString result);
    void NetWorkStateSignal(bool isOnline);
    void sigGetUnReadMsgNum(QByteArray bytes, int nRet);
    void sigAnotherLogin(QString result);
    void sigUpdatemToken(QString strToken, QString strRefreshToken, QString strAccToken, QString strTrstAccToken);

public slots:
    void serviceRequestFinished(QNetworkReply *reply);
    void NetWorkResponse(QHostInfo host);
    void slot_getUnReadMsgNumTmOut();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    enum BodyKind { NoBody, JsonBody, FormBody };
    typedef void (CHttpClient::*TextSignal)(QString result);
    typedef void (CHttpClient::*ReplyBranch)(QNetworkReply *reply, const QByteArray &body, const QString &strStatus);

    QNetworkRequest MakeRequest(const std::string &strUrl, const char *pszType, BodyKind kind,
                                bool bCloudApi, bool bBearer, bool bTls12 = false) const;
    void PostJson(const std::string &strUrl, const char *pszType, const std::string &strJson,
                  bool bBearer, bool bTls12 = false);
    void PostOpenAuthForm(const std::string &strPath, const char *pszType, const QByteArray &form);
    bool IsCloudApiUrl(const QUrl &url) const;
    void KillTimerOf(int *pTimer);
    void PlainGet(const QNetworkRequest &request);
    void StartTimerOf(int *pTimer, int nMs);
    void HandleUnauthorized(QNetworkReply *reply, const QByteArray &body);

    void OnLoginReply(QNetworkReply *reply, const QByteArray &body, const QString &strStatus);
    void OnEnterPriseLoginReply(QNetworkReply *reply, const QByteArray &body, const QString &strStatus);
    void OnUserInfoReply(QNetworkReply *reply, const QByteArray &body, const QString &strStatus);
    void OnAouthReply(QNetworkReply *reply, const QByteArray &body, const QString &strStatus);
    void OnRefreshTokenReply(QNetworkReply *reply, const QByteArray &body, const QString &strStatus);
    void OnVersionListReply(QNetworkReply *reply, const QByteArray &body, const QString &strStatus);
    void OnAccountExistReply(QNetworkReply *reply, const QByteArray &body, const QString &strStatus);
    void OnPhoneAouthReply(QNetworkReply *reply, const QByteArray &body, const QString &strStatus);
    void OnCheckPhoneAouthReply(QNetworkReply *reply, const QByteArray &body, const QString &strStatus);
    void OnUserPermissionReply(QNetworkReply *reply, const QByteArray &body, const QString &strStatus);
    void OnAlarmPicReply(QNetworkReply *reply, const QByteArray &body, const QString &strStatus);
    void OnDcLogReply(QNetworkReply *reply, const QByteArray &body, const QString &strStatus);
    void OnNotReadMsgReply(QNetworkReply *reply, const QByteArray &body, const QString &strStatus);
    void OnTextReply(QNetworkReply *reply, const QByteArray &body, const QString &strStatus);

    // Made on the first request: building one starts Qt's network bearer,
    // which start-up must not wait for.
    QNetworkAccessManager *netManager();
    QNetworkAccessManager *m_pNetManager = nullptr;
    std::string m_strCodeLoginUrl;     // base URL the code login uses, copied at the open-authorisation login
    int m_nAccountChkTimer = -1;
    int m_nPhoneCodeTimer = -1;
    int m_nPhoneCodeChkTimer = -1;
    int m_nReqTimeOut = 10000;
    int m_nLoginTimer = -1;
    int m_nUserInfoTimer = -1;
    int m_nRefreshTimer = -1;          // not -1 while a refresh is outstanding
    std::string m_strOpenAuthUrl;      // scheme and host, no trailing "/"
    QString m_strDcLogUrl;
    QString m_strCmDclogUrl;
    QDateTime m_dtRefreshTime;         // start of the latest refresh (construction before the first)

    int m_nRefreshTimeOut = 20000;
    int m_nRefreshGuard = 60000;
    int m_nUnReadMark = 10000;
    std::string m_strClientId;
    std::string m_strOpenAppId;
    QString m_strProbeHost;
    QHash<QString, ReplyBranch> m_mapBranches;
    QHash<QString, TextSignal> m_mapTextSignals;
};
