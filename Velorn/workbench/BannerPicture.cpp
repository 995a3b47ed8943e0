/*
 * Fetches a banner picture and follows redirects by hand: get sends each request carrying its hop
 * count in a user attribute, and the caller hands each finished reply to read. read either decodes
 * the picture, sends a new get to the redirect target with the count raised by one, or fails. The
 * tag attributes are copied onto every hop, so the reply at the end still reads as the logo
 * request.
 */
#include "BannerPicture.h"

#include "VelornLog.h"
#include "LogExcerpt.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <Win32Port.h>

namespace {
// The hop count travels in this attribute; QNetworkRequest::User carries the tag.
const QNetworkRequest::Attribute kAttrHops = QNetworkRequest::Attribute(QNetworkRequest::User + 2);
}

namespace BannerPicture {

void get(QNetworkAccessManager &manager, const QUrl &url, bool bTagged, int nHops)
{
    QNetworkRequest req(url);
    if (bTagged) {
        req.setAttribute(QNetworkRequest::User, QStringLiteral("GetLogo"));
        req.setAttribute(QNetworkRequest::UserMax, 0);
    }
    req.setAttribute(kAttrHops, nHops);
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    conf.setProtocol(QSsl::TlsV1_2);
    req.setSslConfiguration(conf);
    manager.get(req);
}

Result read(QNetworkAccessManager &manager, QNetworkReply *reply, QPixmap &pixmap)
{
    // Deferred, so the reply stays usable for the rest of this call and is released on every
    // return path.
    reply->deleteLater();
    const QString strStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toString();
    const QNetworkRequest req = reply->request();
    // The tag is read back from the finished request so the next hop carries it on.
    const bool bTagged = req.attribute(QNetworkRequest::User).toString() == QLatin1String("GetLogo");
    if (reply->error() != QNetworkReply::NoError) {
        VLOG(5, "Get Banner Logo Err:%s,State:%s", LogExcerpt(reply->errorString()).constData(),
             strStatus.toUtf8().constData());
        return Result::Failed;
    }
    // The status is compared as text: a reply without an HTTP status gives an empty string and
    // matches none of these.
    static const char *const kRedirects[] = {"301", "308", "302", "303", "307"};
    for (const char *pszCode : kRedirects) {
        if (strStatus != QLatin1String(pszCode))
            continue;
        const int nHops = req.attribute(kAttrHops).toInt();
        const QUrl target =
            reply->url().resolved(reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
        // The first request has 0 hops, so redirects at hops 0 to 9 are followed and the one
        // arriving at hop 10 fails.
        if (nHops >= kMaxRedirects) {
            VLOG(5, "Get Banner Logo Err:too many redirects,State:%s", strStatus.toUtf8().constData());
            return Result::Failed;
        }
        // The hop limit is checked before the target; a refusal logs both schemes.
        if (!Win32RedirectAllowed(reply->url(), target)) {
            VLOG(5, "Get Banner Logo Err:redirect from %s to scheme %s,State:%s",
                 LogExcerpt(reply->url().scheme()).constData(), LogExcerpt(target.scheme()).constData(),
                 strStatus.toUtf8().constData());
            return Result::Failed;
        }
        get(manager, target, bTagged, nHops + 1);
        return Result::Redirected;
    }
    // A body that is no picture, such as a page sent with status 200, fails here.
    if (!pixmap.loadFromData(reply->readAll())) {
        VLOG(5, "Get Banner Logo Err:not a picture,State:%s", strStatus.toUtf8().constData());
        return Result::Failed;
    }
    return Result::Picture;
}

}
