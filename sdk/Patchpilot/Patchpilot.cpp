#include "Patchpilot.h"

class PatchpilotPrivate
{
public:
    int nNextTaskId = 1 << 30;
};

Patchpilot::Patchpilot()
    : d(new PatchpilotPrivate)
{
    qRegisterMetaType<taskInfo>("taskInfo");
    qRegisterMetaType<taskState>("taskState");
    qRegisterMetaType<QMap<int, QString>>("QMap<int,QString>");
    qRegisterMetaType<QMap<int, versionInfo>>("QMap<int,versionInfo>");
}

Patchpilot::~Patchpilot()
{
    delete d;
}

void Patchpilot::startTask(taskInfo &tTskInfo, QMap<int, QString> mapVerDcpFleDir)
{
    Q_UNUSED(mapVerDcpFleDir);
    tTskInfo.nTaskId = d->nNextTaskId++;
}

void Patchpilot::cancelTask(int nTaskId)
{
    Q_UNUSED(nTaskId);
}

void Patchpilot::delOneTask(int nTaskId)
{
    Q_UNUSED(nTaskId);
}

QMap<int, QString> Patchpilot::getMapVerDecpFleDir(int nId, int &nVerType)
{
    Q_UNUSED(nId);
    Q_UNUSED(nVerType);
    return {};
}
