#pragma once
// The two records the main window and the update library exchange: a task to
// run (what to download or install, for which application) and one progress
// report of a task. Plain values, copied freely; the library and the main
// window never share one.

#include <QMap>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include "CatalogueRecords.h"

struct taskInfo
{
    int nTaskId = 0;         // written by Patchpilot::startTask
    int nTaskType = 0;       // 1 main program, 2 module update, 3 install of a missing application
    int nIfInsOnly = 0;      // 1: install versions already downloaded and unpacked
    int nAppId = -1;         // 0 is the main program
    QString strMainExeDir;   // full path of the application's main executable
    QStringList lstSubExeNms; // executable names of the application
    QMap<int, versionInfo> mapVerAndInfo; // version as a number -> version
};

// nProcState values the user is told apart from the other failures: the
// disk had no room left for a download; what was downloaded could not be
// installed (the installation was put back).
const int kTaskFailDiskFull = 7;
const int kTaskFailInstall = 8;

struct taskState
{
    int nDownProg = 0;   // progress of the download, 0 to 100
    int nDownSped = 0;   // Kb/s
    int nProcState = 0;  // 0 running or done; anything else: the task failed
    int nCurVerIdx = 0;  // version being processed, from 1; 0 with nDownProg 100 ends a download
    int nVerWeight = 0;  // weight of one version in the overall progress
    int nVerProg = 0;    // progress within the current version, 0 to nVerWeight
    int nVerCnt = 0;     // versions of the task
    QString strStateText;
};

Q_DECLARE_METATYPE(taskInfo)
Q_DECLARE_METATYPE(taskState)
