#pragma once
// The update library: downloads the versions of a task, checks and unpacks
// them, installs unpacked versions of a module application, and tells its
// owner about progress and ends through signals delivered on the thread that
// owns the object (never from inside a call into the library).

#include <QMap>
#include <QObject>
#include <QString>

#include "TaskRecords.h"

#if defined(PATCHPILOT_BUILD)
#define PATCHPILOT_EXPORT Q_DECL_EXPORT
#else
#define PATCHPILOT_EXPORT Q_DECL_IMPORT
#endif

class PatchpilotPrivate;

class PATCHPILOT_EXPORT Patchpilot : public QObject
{
    Q_OBJECT

public:
    Patchpilot();
    ~Patchpilot() override;

    // Starts a task and writes its id into tTskInfo.nTaskId. With an empty map
    // the task downloads the versions of tTskInfo.mapVerAndInfo; with a map
    // (version number -> unpacked folder or installer file) and nIfInsOnly 1
    // it installs those versions for tTskInfo.strMainExeDir.
    void startTask(taskInfo &tTskInfo, QMap<int, QString> mapVerDcpFleDir);
    // Stops a task; what it had downloaded so far is deleted.
    void cancelTask(int nTaskId);
    // Forgets a finished task; its downloaded files stay.
    void delOneTask(int nTaskId);
    // The downloaded versions of a task (by task id) or of the last finished
    // download of an application (by application id): version number -> the
    // unpacked folder, or -> the installer file of a full package. nVerType
    // becomes 1 for a full package, 0 for incremental ones, and stays as it
    // was when nothing is known.
    QMap<int, QString> getMapVerDecpFleDir(int nId, int &nVerType);

signals:
    void sigTskStt(int nTaskId, taskState tTskStat);
    void sigTskDwnSucToIns(int nAppId, int nIfNew, int nMustBefAft);
    void sigFullStartInstall(int nAppId, QString strVer);
    void sigRepInstVelorn(taskInfo tTskInfo, QMap<int, QString> mapVerDcpFleDir, int nIfSave);

private:
    PatchpilotPrivate *d;
};
