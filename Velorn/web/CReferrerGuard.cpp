#include "CReferrerGuard.h"

#include "WebUrl.h"

#include <QUrl>

CReferrerGuard::CReferrerGuard(QObject *parent)
    : QWebEngineUrlRequestInterceptor(parent)
{
}

void CReferrerGuard::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    // The engine's own policy already trims such a Referer to the origin,
    // unless the page asked for whole addresses: this holds whatever the
    // page asked for.
    const QUrl initiator = info.initiator();
    if (WebUrl::sameOrigin(initiator, info.requestUrl()))
        return;
    QByteArray baOrigin;
    if (initiator.isValid() && !initiator.host().isEmpty())
        baOrigin = initiator.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery
                                      | QUrl::RemoveFragment).toEncoded() + '/';
    // An empty value sends none.
    info.setHttpHeader("Referer", baOrigin);
}
