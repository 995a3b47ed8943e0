#include "SendOnce.h"

#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <cstring>

namespace {

const char kDroppedProperty[] = "_velorn_send_once_dropped";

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
        return false;
    }

protected:
    qint64 readData(char *pOut, qint64 nMax) override
    {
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

QNetworkReply *send(QNetworkAccessManager *pManager, const QNetworkRequest &request, const QByteArray &verb,
                    const QByteArray &body)
{
    QNetworkRequest once(request);
    once.setRawHeader("Connection", "close");
    auto *pBody = new OnceBody(body);
    QNetworkReply *pReply = verb == "POST" ? pManager->post(once, pBody)
                                           : pManager->sendCustomRequest(once, verb, pBody);
    pBody->setParent(pReply);
    return pReply;
}

} // namespace

namespace SendOnce {

QNetworkReply *Post(QNetworkAccessManager *pManager, const QNetworkRequest &request, const QByteArray &body)
{
    return send(pManager, request, QByteArrayLiteral("POST"), body);
}

QNetworkReply *Get(QNetworkAccessManager *pManager, const QNetworkRequest &request)
{
    return send(pManager, request, QByteArrayLiteral("GET"), QByteArray());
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
