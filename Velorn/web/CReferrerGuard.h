#pragma once
// Keeps the addresses of the service's pages, which carry the session token
// in their query, from reaching other sites in the Referer header.

#include <QWebEngineUrlRequestInterceptor>

class CReferrerGuard : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT

public:
    explicit CReferrerGuard(QObject *parent = nullptr);

    // A request to another origin than the document that made it, or one
    // that no document made (a reload, an address the program loads), names
    // at most the origin it comes from, never a whole address.
    void interceptRequest(QWebEngineUrlRequestInfo &info) override;
};
