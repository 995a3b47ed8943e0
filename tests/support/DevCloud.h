#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The local development cloud as a test fixture. start() runs
// "/usr/bin/python3 <source>/devcloud/run --port 0" with its own state folder
// and Config.ini, and waits until it serves; the destructor stops it.
//
// The cloud speaks HTTPS with a certificate of its own CA. Programs and tests
// verify it against the system store, so the CA must be trusted first
// ("devcloud/trust", as root; the README's test command does it). The control
// interface is plain HTTP on a loopback port of its own and needs no trust;
// it answers only requests that carry the key of the run, which start() reads
// from the cloud's key file (control() and controlRequest() add it).
class DevCloud
{
public:
    DevCloud();
    ~DevCloud();
    DevCloud(const DevCloud &) = delete;
    DevCloud &operator=(const DevCloud &) = delete;

    // Extra arguments go to devcloud/run (for example "--no-sign").
    bool start(const QStringList &extraArgs = QStringList());
    void stop();
    bool isRunning() const;
    QString lastError() const { return m_strError; }

    QString baseUrl() const;      // Login/ServUrl, https://127.0.0.1:PORT
    QString openAuthUrl() const;  // Login/OpenAuthUrl
    QString dcLogUrl() const;     // Login/DcLogUrl
    QString controlUrl() const;   // http://127.0.0.1:CPORT/_control
    int port() const;
    QString configIniPath() const;
    QString stateDir() const;
    QString caFile() const;
    QString signKey() const;      // base64 Ed25519 public key of the packages, or empty
    // "wss://127.0.0.1:PORT/ws/<kind>/<tail>", kind 10002 (QR login) or 10003 (push).
    QString wsUrl(int nKind, const QString &strTail) const;

    // Control interface. control() posts a JSON object to <controlUrl>/<path>
    // and returns the JSON answer; an error answer holds "error" (and the
    // HTTP status in *pStatus when given).
    QJsonObject control(const QString &strPath, const QJsonObject &body = QJsonObject(),
                        int *pStatus = nullptr, int nTimeoutMs = 30000);
    // A request to <controlUrl>/<path> with the key and a JSON content type,
    // for callers that send it themselves.
    QNetworkRequest controlRequest(const QString &strPath) const;
    // Scans (and by default confirms) a QR login code; empty = the latest code.
    // options: "stage" (scanned|confirmed|both), "mobile", "companyId",
    // "status", "noTrustToken", "noEnterprise", "emptyTokenObj", "force".
    // Fails while no QR socket listens on the code (unless "force"), so
    // QTRY_VERIFY(cloud.scanQr()) waits for the program to connect.
    bool scanQr(const QString &strLoginCode = QString(), const QJsonObject &options = QJsonObject());
    // The same scan for a Velorn started as a process of its own: asked again
    // every 300 ms (one request each) until the login window listens on its
    // code, for at most a minute or until process nPid has ended.
    bool scanQrWhileRunning(qint64 nPid);
    // The login code the cloud handed out last (empty when none).
    QString latestLoginCode();
    // Pushes a message to the connected push sockets; message holds "msgType"
    // (10005 alarm, 20001, 20002, 20004) and optional fields ("count": a burst of
    // that many alarms, sent back to back). Returns the answer ("delivered", and
    // "alarm" for an alarm, "ids" for a burst); "error" while no push socket is
    // connected (unless "force"), so a test can retry until the program listens.
    QJsonObject push(const QJsonObject &message);
    // The next count requests of path answer with mode: timeout, delay, 5xx,
    // 401, kicked, garbage, status, body, close, cut, slow. extra: "status",
    // "seconds", "body", "fraction" (cut: the part of the real answer's body
    // sent before the connection drops, 0.5 unless given; "seconds" keeps the
    // line open that long first; slow: the real answer spread over "seconds").
    bool failNext(const QString &strPath, const QString &strMode, int nCount = 1,
                  const QJsonObject &extra = QJsonObject());
    // Requests the cloud received, oldest first; each with method, path,
    // query, headers, body, json, status (optionally only one path).
    QJsonArray requests(const QString &strPath = QString());
    bool reset();
    // The sessions the cloud holds (token, refreshToken, secretKey, companyId ...).
    QJsonArray sessions();

private:
    QString url(const char *key) const;
    bool readControlKey();

    QProcess m_process;
    QTemporaryDir m_dir;
    QJsonObject m_urls;
    QByteArray m_baKeyName;
    QByteArray m_baKey;
    QString m_strError;
};
