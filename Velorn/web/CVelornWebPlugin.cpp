#include "CVelornWebPlugin.h"

#include "CWebPage.h"
#include "WebHost.h"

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
}

QWidget *CVelornWebPlugin::createWebPage(const QString &strUrl, bool bBanner, QWidget *parent)
{
    return new CWebPage(strUrl, bBanner, parent);
}
