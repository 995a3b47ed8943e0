#pragma once
// A module's own line to the cloud REST API: the alarm list ("/api/msg/list")
// with the session's bearer token. An HTTP 401 is handled as the cloud asks:
// a body whose integer "code" is 401 means the account signed in elsewhere
// (anotherLogin). Any other 401 means the token has expired; the feed never
// refreshes the session itself (the refresh token rotates, and the host
// programs refresh it already: a second refresher would race them and one of
// the two would be refused). It waits instead until the host hands it a newer
// token (setTokens) and then asks again.
#include "CAlarmRecord.h"

#include <QObject>
#include <QString>

class CModuleParams;
class QNetworkAccessManager;
class QNetworkReply;

class CCloudFeed : public QObject
{
    Q_OBJECT
public:
    // logModule: the log module name of the owner ("Alarmdesk" ...).
    CCloudFeed(const char *logModule, const CModuleParams &params, QObject *parent = nullptr);

    // Empty texts leave the token of that kind as it is.
    void setTokens(const QString &token, const QString &refreshToken, const QString &accessToken,
                   const QString &trustAccessToken);
    QString token() const { return m_token; }
    QString refreshToken() const { return m_refreshToken; }
    QString accessToken() const { return m_accessToken; }
    QString trustAccessToken() const { return m_trustAccessToken; }
    QString serverUrl() const { return m_serverUrl; }

    // Asks for the first page of the newest alarms; a request already on its
    // way is asked again once it has answered.
    void fetchAlarms();
    bool isFetching() const { return m_pending != nullptr; }
    // True after a 401 until the host hands over a token other than the refused one.
    bool isWaitingForToken() const { return !m_refusedToken.isEmpty(); }
    const CAlarmPage &lastPage() const { return m_page; }
    bool hasPage() const { return m_hasPage; }

    static const int kPageSize = 30;
    static const int kTimeoutMs = 15000;

signals:
    void alarmsChanged();
    void fetchFailed(const QString &reason);
    void anotherLogin(const QString &message);

private:
    void sendList();
    void onListFinished(QNetworkReply *reply);
    void fail(const QString &reason);

    const char *m_logModule;
    QNetworkAccessManager *m_nam = nullptr;  // made on the first request
    QString m_serverUrl;
    QString m_token;
    QString m_refreshToken;
    QString m_accessToken;
    QString m_trustAccessToken;
    QString m_sentToken;    // the bearer of the list request on its way
    QString m_refusedToken; // the bearer the cloud refused last; empty when none
    QNetworkReply *m_pending = nullptr;
    bool m_again = false;
    bool m_hasPage = false;
    CAlarmPage m_page;
};
