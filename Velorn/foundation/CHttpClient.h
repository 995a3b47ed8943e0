#pragma once
// The one HTTP(S) client of the main program: the cloud REST API, the
// open-authorisation server and the usage-statistics server.
//
// Every request is tagged with its request-type name and answered later, from
// the event loop, by a signal of its own. Most request types are guarded by an
// interface timer: one request of a type at a time, and a time-out answer when
// the server stays silent. Version queries and authorisation codes have one
// timer per application instead; pictures, banners, the trust token and
// statistics records have none.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkReply;
class QTimerEvent;

class CHttpClient : public QObject
{
    Q_OBJECT

public:
    // The process-wide client, constructed on first use. A client constructed
    // directly while none is registered becomes the process-wide one until it
    // is destroyed (tests build a fresh client per case this way).
    static CHttpClient *GetInstance();

    explicit CHttpClient(QObject *parent = nullptr);
    ~CHttpClient() override;

    QString getServerUrl();
    void setToken(QString strToken);
    void setRefreshToken(QString strRefreshToken);

    // Usage statistics: the common fields are set by the main window after
    // sign-in; records made before that are dropped.
    void setCmDclogUrl(QString strCmDclogUrl);
    QString getCmDclogUrl();
    QString getDcLogUrl();

    bool IsRequestPending(QString strInterface);
    // True while the last enterprise switch sent has had no reply of its own
    // (its requester may have had its time-out answer already).
    bool IsChangedCorpOut() const { return m_bChangedCorpOut; }
    // True when the last refresh answered was refused by the cloud (an answer
    // with a code other than success, or an HTTP 401) for the refresh token
    // still held: the cloud takes none of the session's tokens any more.
    bool IsRefreshRefused() const { return m_bRefreshRefused; }
    // True while a token refresh is running (the name is historical).
    bool ifRefreshEnd();
    void KillVerTimer(int nAppId);

    // A 401 from the cloud outside this client's replies (the push socket's
    // upgrade): the token is refreshed as after a request's 401. Refreshing:
    // one went out or was already running, its sigUpdateToken follows.
    // TooSoon: the last refresh went out less than the guard ago, nothing was
    // sent (msecsToRefreshAllowed tells how long to wait).
    enum class RefusedToken { Refreshing, TooSoon };
    RefusedToken RefreshRefusedToken();
    // How long the guard keeps a refresh for a refused token away: 0 when one
    // may go out. Counted from the last refresh sent, not from the client's
    // construction: the guard keeps refreshes apart.
    int msecsToRefreshAllowed();

    // Cloud REST requests.
    bool HttpRefreshToken();
    void HttpGetWebConfig();
    void HttpGetQRCode();
    void HttpGetUserInfo();
    void HttpGetCorpList(int pageNo, int pageSize);
    void HttpGetAppList();
    void HttpGetPicUrlContent(QString url, QString picName);
    void HttpChangedCorp(int companyId, QString corpId);
    void HttpGetVersion(QString strCurVer, int nAppId);
    void HttpGetMonitorPermittion();
    void HttpGetSignSms(QString account, QString password);
    void HttpSignAdd(QString account, QString password, QString code);
    void HttpOpenCountChk(QString account, QString type, bool bLogin);
    void HttpGetResetPaswdSms(QString mobile);
    void HttpResetPaswdChkSms(QString mobile, QString validateCode);
    void HttpResetPaswdSubmit(QString mobile, QString password, QString validateCode);
    void HttpAuthCode(int nAppId, QString appKey, QString agentId);
    void HttpGetTrustToken();
    void HttpGetBannerList();

    // Account login through the open-authorisation server: one call, one
    // sigGetLoginResponse.
    void HttpUserLogin(QString account, QString password, QString captcha);
    void HttpChkCountOwner(QString loginName);
    void HttpOpenAuthLogin(QString account, QString password, QString captcha);
    void HttpGetSaasToken(QString code);
    void HttpGetOpenAuthCaptcha(QString indexcode);

    // One usage-statistics record.
    void HttpUpLoadDcLog(QString content, QString type);

    // Knobs for tests; the defaults are the production values.
    void setInterfaceTimeOut(int nMSecs);   // 10000, also the authorisation-code timers
    void setVerTimeOut(int nMSecs);         // 10000
    void setRefreshTimeOut(int nMSecs);     // 20000
    void setRefreshGuard(int nMSecs);       // 60000: 401 replies within it are not acted upon
    void setClock(std::function<QDateTime()> fnNow);

public slots:
    bool StartTimeFunc(QString strInteface, int nMSecs = -1);
    void StopTimeFunc(QString strInteface, bool bEmit = false,
                      QString strErr = QStringLiteral("timerout error"));
    bool bLoginInterfaceBusy(QString strInterface);
    void serviceRequestFinished(QNetworkReply *reply);

signals:
    void GetWebConfigSig(QByteArray result);
    void GetQRCodeSig(QByteArray result);
    void GetUserInfoSig(QByteArray result);
    void GetCorpListSig(QByteArray result);
    void GetAppListSig(QByteArray result);
    void GetPicContentSig(QPixmap pixmap, QString picName);
    void ChangedCorpSig(QByteArray result);
    // The reply of the last enterprise switch sent, come after its requester
    // had its time-out answer: the body, or "服务异常" when it failed.
    void ChangedCorpLateSig(QByteArray result);
    void sigGetVer(QByteArray bytarrRes, int nAppId, int nErr);
    void sigGetLoginResponse(QString result, int code);
    void sigGetOpenAuthCaptcha(QPixmap pixmap);
    void sigAddSignResult(QByteArray result);
    void sigCountOpenCheck(QByteArray result);
    void sigGetResetPaswdSms(QByteArray result);
    void sigResetPaswdChkSmsResult(QByteArray result);
    void sigResetPaswdSubmitResult(QByteArray result);
    void sigAnotherLogin(QString strContent);
    void sigUpdateToken(int nErr, QString strErr);
    // The cloud refused the refresh token itself ("20027"): the session is over.
    void sigRefreshRefused();
    void sigRecvAuthCode(int nAppId, QByteArray byArrRes);
    // The monitoring-permission request has ended: answered (the permissions
    // are stored by then), failed or timed out.
    void sigMonitorPermittionEnd();
    void sigGetBannerLst(QByteArray result);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    // What the dispatcher knows about one finished reply.
    struct ReplyCtx {
        QNetworkReply *reply = nullptr;
        QString type;
        QString status;     // HTTP status as decimal text, empty when none came back
        int err = 0;        // QNetworkReply::NetworkError
        QString errText;    // the error's text
        QByteArray body;
    };
    using Handler = void (CHttpClient::*)(ReplyCtx &);

    enum class Tls { V12, Any };

    // Request attributes beyond the type tag (User) and the per-picture or
    // per-application value (UserMax).
    static constexpr QNetworkRequest::Attribute kAttrSeq = QNetworkRequest::Attribute(QNetworkRequest::User + 1);
    static constexpr QNetworkRequest::Attribute kAttrHops = QNetworkRequest::Attribute(QNetworkRequest::User + 2);
    static constexpr QNetworkRequest::Attribute kAttrRest = QNetworkRequest::Attribute(QNetworkRequest::User + 3);

    QNetworkRequest restRequest(const QString &strPath, const QString &strType,
                                const char *pszAuthHeader = nullptr, Tls tls = Tls::V12);
    void postRestJson(QNetworkRequest req, const QJsonObject &obj);
    void plainGet(const QNetworkRequest &req);
    void postOpenAuthForm(const QString &strPath, const QString &strType,
                          const QList<QPair<QString, QString>> &fields);
    void tagInterface(QNetworkRequest &req, const QString &strType);
    void waitTokenIdle();
    QString machineSignature();
    static QString passwordDigest(const QString &password);
    void applySsl(QNetworkRequest &req, Tls tls);
    QDateTime now() const;
    bool isCloudRestReply(QNetworkReply *reply) const;
    bool isLateReply(const ReplyCtx &ctx) const;

    // A 401 of a request while no refresh runs; false when the reply is to be
    // dropped unanswered (the last refresh is too recent).
    bool handleHttp401(ReplyCtx &ctx);
    // True (and sigAnotherLogin) when a 401's body says that another sign-in
    // took the session over.
    bool reportTakenOver(const ReplyCtx &ctx);
    void dispatchSuccess(ReplyCtx &ctx);
    void dispatchError(ReplyCtx &ctx);
    void emitLoginResult(const QString &strText, int nCode);
    void stopLoginChainTail();

    // Success handlers, one per request type.
    void onOpenAuthLogin(ReplyCtx &ctx);
    void onChkCountOwner(ReplyCtx &ctx);
    void onOpenCountChk(ReplyCtx &ctx);
    void onCountOpenChk(ReplyCtx &ctx);
    void onGetResetPaswdSms(ReplyCtx &ctx);
    void onResetPaswdChkSms(ReplyCtx &ctx);
    void onResetPaswdSubmit(ReplyCtx &ctx);
    void onGetOpenAuthCaptcha(ReplyCtx &ctx);
    void onGetSaasToken(ReplyCtx &ctx);
    void onGetTrustToken(ReplyCtx &ctx);
    void onGetSignSms(ReplyCtx &ctx);
    void onSignAdd(ReplyCtx &ctx);
    void onRefreshToken(ReplyCtx &ctx);
    void onGetWebConfig(ReplyCtx &ctx);
    void onGetQRCode(ReplyCtx &ctx);
    void onGetUserInfo(ReplyCtx &ctx);
    void onGetCorpList(ReplyCtx &ctx);
    void onGetAppList(ReplyCtx &ctx);
    void onGetPicContent(ReplyCtx &ctx);
    void onChangedCorp(ReplyCtx &ctx);
    void onGetVer(ReplyCtx &ctx);
    void onDcLogPost(ReplyCtx &ctx);
    void onGetMonitorPermittion(ReplyCtx &ctx);
    void onGetAuthCode(ReplyCtx &ctx);
    void onGetBannerList(ReplyCtx &ctx);

    // Picture and captcha requests.
    void sendPicRequest(const QUrl &url, const QString &picName, int nHops);
    // Version and authorisation-code bookkeeping by request sequence.
    bool finishVerQuery(quint64 nSeq);
    enum class AuthCodeReply { Current, Orphan, Superseded };
    AuthCodeReply finishAuthCode(int nAppId, quint64 nSeq);

    // Made on the first request: building one starts Qt's network bearer
    // (plugins and a thread), which the login window must not wait for.
    QNetworkAccessManager *netManager();
    QNetworkAccessManager *m_pNetManager = nullptr;
    QString m_strServerUrl;
    QString m_strToken;
    QString m_strRefreshToken;
    int m_nTimeOut = 10000;
    int m_nVerTimeOut = 10000;
    QMap<int, int> m_mapVerTimer;            // timer id -> application id
    QString m_strDcLogUrl;
    QMap<QString, int> m_mapInterfaceTimer;  // request type -> timer id, -1 when idle
    bool m_bTokenBusy = false;
    QString m_strCmDclogUrl;
    QString m_strOpenAuthUrl;
    QString m_strAccount;
    QString m_strPassword;
    QString m_strCaptcha;
    bool m_bSubAccount = false;
    QString m_strAuthCodeType = QStringLiteral("GetAuthCode");
    QMap<int, int> m_mapAuthCodeTimer;       // application id -> timer id, -1 once answered
    QDateTime m_dtLastRefresh;
    // A refresh has been sent by this client (m_dtLastRefresh is its time).
    bool m_bRefreshSent = false;
    QMutex m_mutexRefresh;
    QString m_strMac;

    // A request carries the sequence number it was sent under, so that a reply
    // that outlived its time-out never answers a newer request of its type.
    quint64 m_nSeq = 0;
    QMap<QString, quint64> m_mapInterfaceSeq;  // request type -> sequence of the running request
    QMap<int, quint64> m_mapVerTimerSeq;       // timer id -> sequence of its version query
    QMap<int, quint64> m_mapAuthCodeSeq;       // application id -> sequence of its running request
    // The last enterprise switch sent, and whether its reply is still to come.
    quint64 m_nChangedCorpSeq = 0;
    bool m_bChangedCorpOut = false;
    // The refresh token the running (or last) refresh was sent with: an
    // answer for one replaced meanwhile (an enterprise switch answered) is
    // about tokens no longer held.
    QString m_strRefreshSent;
    bool m_bRefreshRefused = false;
    int m_nRefreshTimeOut = 20000;
    int m_nRefreshGuard = 60000;
    std::function<QDateTime()> m_fnNow;
    QHash<QString, Handler> m_mapHandlers;

    // Requests for data of one enterprise (its rights, its applications) carry
    // the enterprise they were sent for; after a switch an answer for the
    // enterprise left must not fill the new one's data.
    static constexpr QNetworkRequest::Attribute kAttrCompany = QNetworkRequest::Attribute(QNetworkRequest::User + 4);
    QMap<QString, int> m_mapInterfaceCompany;  // request type -> enterprise of the running request
    // StartTimeFunc for such a request: one still out for another enterprise
    // gives way (its answer is then dropped as late) instead of refusing it.
    bool startForCurrentCompany(const QString &strType);
    bool isOfEnterpriseLeft(const ReplyCtx &ctx);

    static CHttpClient *s_pInstance;
};
