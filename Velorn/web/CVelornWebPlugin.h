#pragma once
// The web plugin's entry: the main window loads it with QPluginLoader from the
// program folder when the first web tab opens.

#include "IVelornWeb.h"

#include <QObject>

class CVelornWebPlugin : public QObject, public IVelornWeb
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID IVelornWeb_iid FILE "VelornWeb.json")
    Q_INTERFACES(IVelornWeb)

public:
    void setHost(const VelornWebHost &host) override;
    QWidget *createWebPage(const QString &strUrl, bool bBanner, QWidget *parent) override;
};
