#include "CVelornWebPlugin.h"

#include "CWebPage.h"
#include "WebHost.h"

#include <QLoggingCategory>

namespace {
VelornWebHost &hostRecord()
{
    static VelornWebHost host;
    return host;
}
}

const VelornWebHost &webHost()
{
    return hostRecord();
}

void setWebHost(const VelornWebHost &host)
{
    hostRecord() = host;
}

void CVelornWebPlugin::setHost(const VelornWebHost &host)
{
    setWebHost(host);
    // The engine prints the pages' console messages with the page address,
    // which carries the session token: they stay unprinted.
    QLoggingCategory::setFilterRules(QStringLiteral("js=false"));
}

QWidget *CVelornWebPlugin::createWebPage(const QString &strUrl, bool bBanner, QWidget *parent)
{
    return new CWebPage(strUrl, bBanner, parent);
}
