/*
 * Runs the development cloud as a child Python process and talks to its control interface. start()
 * launches devcloud/run with a fresh state folder, reads its standard output until a line begins
 * with the ready marker, and takes the JSON object of URLs after it. It then reads the control key
 * named by the "controlKeyFile" entry; isRunning() holds only once both steps succeed. control()
 * posts JSON with that key and waits for the answer in a local event loop with a timeout. The QR,
 * push, fail, requests, reset and sessions helpers each post to one path and either read one field
 * of the answer or check it for "error".
 */
#include "DevCloud.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTest>
#include <QTimer>

#include <signal.h>

#ifndef VELORN_SOURCE_DIR_DEFAULT
#define VELORN_SOURCE_DIR_DEFAULT ""
#endif

namespace {
const char kReady[] = "devcloud ready ";
const int kStartTimeoutMs = 30000;
}

DevCloud::DevCloud()
{
    // Only standard output is read (for the ready line); the cloud's standard error goes straight
    // to the test's own.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

DevCloud::~DevCloud()
{
    stop();
}

bool DevCloud::start(const QStringList &extraArgs)
{
    // isRunning() also needs the URLs, so a repeated call after a successful start is a no-op,
    // while a process that never got ready is started again.
    if (isRunning())
        return true;
    if (!m_dir.isValid()) {
        m_strError = QStringLiteral("no temporary folder");
        return false;
    }
    QString strSource = qEnvironmentVariable("VELORN_SOURCE_DIR");
    if (strSource.isEmpty())
        strSource = QStringLiteral(VELORN_SOURCE_DIR_DEFAULT);
    const QString strRun = QDir(strSource).filePath(QStringLiteral("devcloud/run"));
    // The port actually used is not known here; port() and wsUrl() read it from the "port" field
    // of the ready line.
    QStringList args{strRun, QStringLiteral("--port"), QStringLiteral("0"),
                     QStringLiteral("--config-out"), m_dir.filePath(QStringLiteral("Config.ini")),
                     QStringLiteral("--state"), m_dir.path()};
    args += extraArgs;
    m_process.start(QStringLiteral("/usr/bin/python3"), args, QIODevice::ReadOnly);
    if (!m_process.waitForStarted(kStartTimeoutMs)) {
        m_strError = QStringLiteral("devcloud did not start: ") + m_process.errorString();
        return false;
    }
    QDeadlineTimer deadline(kStartTimeoutMs);
    while (!deadline.hasExpired()) {
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line.startsWith(kReady)) {
                // sizeof counts the terminating NUL, so subtracting one gives the marker's 15
                // characters. The JSON starts right after its trailing space, which the trimmed()
                // call above leaves in place.
                m_urls = QJsonDocument::fromJson(line.mid(int(sizeof(kReady)) - 1)).object();
                if (m_urls.isEmpty()) {
                    m_strError = QStringLiteral("devcloud printed no URLs");
                    // Stopped on each failure after the ready line, so a failed start leaves no
                    // cloud running.
                    stop();
                    return false;
                }
                if (!readControlKey()) {
                    stop();
                    return false;
                }
                return true;
            }
        }
        // Checked only after the buffered lines are drained, so a ready line printed just before
        // exit is still taken.
        if (m_process.state() != QProcess::Running) {
            m_strError = QStringLiteral("devcloud exited with %1").arg(m_process.exitCode());
            return false;
        }
        // Clamped to at least 1 ms: a waitForReadyRead of -1 would block without limit.
        m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    m_strError = QStringLiteral("devcloud was not ready in time");
    stop();
    return false;
}

void DevCloud::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // Asks politely first, waits 10 s, then kills and waits up to 5 s more.
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool DevCloud::isRunning() const
{
    return m_process.state() == QProcess::Running && !m_urls.isEmpty();
}

// The key file holds one header line: "<name>: <key>".
bool DevCloud::readControlKey()
{
    QFile file(url("controlKeyFile"));
    if (!file.open(QIODevice::ReadOnly)) {
        m_strError = QStringLiteral("devcloud control key not readable: ") + file.fileName();
        return false;
    }
    const QByteArray line = file.readAll().trimmed();
    const int nColon = line.indexOf(':');
    // For "Name: k1", nColon is 4, giving name "Name" and key "k1". With no colon, nColon is -1:
    // the name is empty and the key is the whole line. With a leading colon the name is also
    // empty; both cases are rejected below.
    m_baKeyName = line.left(qMax(nColon, 0)).trimmed();
    m_baKey = line.mid(nColon + 1).trimmed();
    if (nColon <= 0 || m_baKey.isEmpty()) {
        m_strError = QStringLiteral("devcloud control key file is malformed");
        return false;
    }
    return true;
}

QNetworkRequest DevCloud::controlRequest(const QString &strPath) const
{
    QNetworkRequest request(QUrl(controlUrl() + QLatin1Char('/') + strPath));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader(m_baKeyName, m_baKey);
    return request;
}

QString DevCloud::url(const char *key) const
{
    return m_urls.value(QLatin1String(key)).toString();
}

QString DevCloud::baseUrl() const { return url("servUrl"); }
QString DevCloud::openAuthUrl() const { return url("openAuthUrl"); }
QString DevCloud::dcLogUrl() const { return url("dcLogUrl"); }
QString DevCloud::controlUrl() const { return url("controlUrl"); }
int DevCloud::port() const { return m_urls.value(QLatin1String("port")).toInt(); }
QString DevCloud::configIniPath() const { return url("configIni"); }
QString DevCloud::stateDir() const { return m_dir.path(); }
QString DevCloud::caFile() const { return url("caFile"); }
QString DevCloud::signKey() const { return url("signKey"); }

QString DevCloud::wsUrl(int nKind, const QString &strTail) const
{
    return QStringLiteral("wss://127.0.0.1:%1/ws/%2/%3").arg(port()).arg(nKind).arg(strTail);
}

QJsonObject DevCloud::control(const QString &strPath, const QJsonObject &body, int *pStatus,
                              int nTimeoutMs)
{
    // Stays 0 whenever no HTTP answer arrives: not started, or timed out.
    if (pStatus)
        *pStatus = 0;
    // Checked before building a request, since an empty controlUrl would otherwise yield a
    // relative URL.
    if (controlUrl().isEmpty())
        return QJsonObject{{QStringLiteral("error"), QStringLiteral("devcloud not started")}};
    QNetworkAccessManager manager;
    QNetworkReply *reply =
        manager.post(controlRequest(strPath), QJsonDocument(body).toJson(QJsonDocument::Compact));
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(nTimeoutMs);
    // Returns on whichever comes first, the reply finishing or the timer firing; isFinished()
    // below tells the two apart.
    loop.exec();
    QJsonObject answer;
    if (!reply->isFinished()) {
        reply->abort();
        answer.insert(QStringLiteral("error"), QStringLiteral("control request timed out"));
    } else {
        if (pStatus)
            *pStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
        answer = doc.object();
        // An empty, garbled or failed body gets the reply's error string. A JSON object sent with
        // an HTTP error status keeps its own fields, including any "error" the cloud put in.
        if (!doc.isObject())
            answer.insert(QStringLiteral("error"), reply->errorString());
    }
    delete reply;
    return answer;
}

bool DevCloud::scanQr(const QString &strLoginCode, const QJsonObject &options)
{
    QJsonObject body = options;
    if (!strLoginCode.isEmpty())
        body.insert(QStringLiteral("loginCode"), strLoginCode);
    // Success means only that the answer holds no "error" key.
    return !control(QStringLiteral("qr/scan"), body).contains(QStringLiteral("error"));
}

QString DevCloud::latestLoginCode()
{
    return control(QStringLiteral("qr")).value(QStringLiteral("latest")).toString();
}

QJsonObject DevCloud::push(const QJsonObject &message)
{
    return control(QStringLiteral("push"), message);
}

bool DevCloud::failNext(const QString &strPath, const QString &strMode, int nCount,
                        const QJsonObject &extra)
{
    QJsonObject body = extra;
    body.insert(QStringLiteral("path"), strPath);
    body.insert(QStringLiteral("mode"), strMode);
    body.insert(QStringLiteral("count"), nCount);
    return !control(QStringLiteral("fail"), body).contains(QStringLiteral("error"));
}

QJsonArray DevCloud::requests(const QString &strPath)
{
    QJsonObject body;
    if (!strPath.isEmpty())
        body.insert(QStringLiteral("path"), strPath);
    // A missing "requests" field, or an error answer, gives an empty array.
    return control(QStringLiteral("requests"), body).value(QStringLiteral("requests")).toArray();
}

bool DevCloud::reset()
{
    return !control(QStringLiteral("reset")).contains(QStringLiteral("error"));
}

QJsonArray DevCloud::sessions()
{
    return control(QStringLiteral("sessions")).value(QStringLiteral("sessions")).toArray();
}

bool DevCloud::scanQrWhileRunning(qint64 nPid)
{
    QElapsedTimer timer;
    timer.start();
    // Signal 0 only probes whether the process still exists. The loop also ends after 60 s.
    // QTest::qWait keeps events flowing between attempts.
    while (timer.elapsed() < 60000 && ::kill(pid_t(nPid), 0) == 0) {
        if (scanQr())
            return true;
        QTest::qWait(300);
    }
    return false;
}
