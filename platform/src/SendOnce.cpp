/*
 * Sends a POST whose body can be read only once, and a GET that is aborted after a time limit.
 * Each outcome is recorded as a dynamic property on the reply, so a caller holding only the reply
 * can ask TimedOut or Dropped and get matching text. The OnceBody device marks its reply when Qt
 * asks it to rewind.
 */
#include "SendOnce.h"

#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <cstring>

namespace {

const char kDroppedProperty[] = "_velorn_send_once_dropped";
const char kTimedOutProperty[] = "_velorn_plain_get_timed_out";
const char kGetManagerName[] = "_velorn_plain_get_manager";

// The manager of plain GETs beside pManager, made on first use.
QNetworkAccessManager *getManager(QNetworkAccessManager *pManager)
{
    // The GET manager is found by object name among direct children, so each pManager gets at most
    // one, owned and deleted by it.
    auto *pGets = pManager->findChild<QNetworkAccessManager *>(QLatin1String(kGetManagerName),
                                                              Qt::FindDirectChildrenOnly);
    if (!pGets) {
        pGets = new QNetworkAccessManager(pManager);
        pGets->setObjectName(QLatin1String(kGetManagerName));
        pGets->setRedirectPolicy(pManager->redirectPolicy());
        // Forwarding finished lets code connected to pManager see GET replies too.
        QObject::connect(pGets, &QNetworkAccessManager::finished, pManager, &QNetworkAccessManager::finished);
    }
    return pGets;
}

// A request body that can be read once. Qt asks to rewind it only when it
// wants to send the request again; the first sending never rewinds.
class OnceBody : public QIODevice
{
public:
    explicit OnceBody(const QByteArray &data)
        : m_data(data)
    {
        open(QIODevice::ReadOnly);
    }

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_data.size(); }

    bool reset() override
    {
        // Runs on the thread of the reply, which is this device's parent.
        if (QObject *pReply = parent())
            pReply->setProperty(kDroppedProperty, true);
        // Refusing the rewind keeps Qt from sending the request again. The property lets Dropped
        // report the loss.
        return false;
    }

protected:
    qint64 readData(char *pOut, qint64 nMax) override
    {
        // With 10 bytes, pos 8 and nMax 4, two bytes are copied; at pos 10 the result is 0, the
        // end of the body.
        const qint64 nLeft = m_data.size() - pos();
        const qint64 n = qMin(nMax, nLeft);
        if (n <= 0)
            return nLeft < 0 ? -1 : 0;
        std::memcpy(pOut, m_data.constData() + pos(), size_t(n));
        return n;
    }

    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const QByteArray m_data;
};

} // namespace

namespace SendOnce {

QNetworkReply *Post(QNetworkAccessManager *pManager, const QNetworkRequest &request, const QByteArray &body)
{
    QNetworkRequest once(request);
    once.setRawHeader("Connection", "close");
    auto *pBody = new OnceBody(body);
    QNetworkReply *pReply = pManager->post(once, pBody);
    // Parenting to the reply deletes the body with it, and lets reset find the reply through
    // parent().
    pBody->setParent(pReply);
    return pReply;
}

QNetworkReply *Get(QNetworkAccessManager *pManager, const QNetworkRequest &request, int nTimeOutMs)
{
    QNetworkReply *pReply = getManager(pManager)->get(request);
    // The timer is a child of the reply, so it goes away with it; a reply already finished is left
    // alone.
    auto *pTimer = new QTimer(pReply);
    pTimer->setSingleShot(true);
    QObject::connect(pTimer, &QTimer::timeout, pReply, [pReply, nTimeOutMs] {
        if (pReply->isFinished())
            return;
        // The property is set before abort, so handlers of the finished signal that abort causes
        // already see TimedOut as true.
        pReply->setProperty(kTimedOutProperty, nTimeOutMs);
        pReply->abort();
    });
    pTimer->start(nTimeOutMs);
    return pReply;
}

bool TimedOut(const QNetworkReply *pReply)
{
    return pReply && pReply->property(kTimedOutProperty).isValid();
}

QString TimedOutText(const QNetworkReply *pReply)
{
    return QStringLiteral("no answer within %1 ms (the request was given up)")
        .arg(pReply ? pReply->property(kTimedOutProperty).toInt() : 0);
}

bool Dropped(const QNetworkReply *pReply)
{
    return pReply && pReply->property(kDroppedProperty).toBool();
}

QString DroppedText()
{
    return QStringLiteral("the connection closed before the answer came (the request is not sent again)");
}

} // namespace SendOnce
