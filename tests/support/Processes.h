#pragma once
// Processes as the tests look at them: through the programs' own process
// table, never a reader of /proc of their own.
#include <QFileInfo>
#include <QList>
#include <QString>

#include <functional>

#include <csignal>

#include "ProcessTable.h"

// Running and not ended (a zombie waiting for its parent has ended).
inline bool alive(qint64 nPid)
{
    ProcessEntry entry;
    return ProcessTable::read(nPid, &entry) && !entry.hasEnded();
}

// The parent of a process, or 0 when it cannot be read.
inline qint64 parentOf(qint64 nPid)
{
    ProcessEntry entry;
    return ProcessTable::read(nPid, &entry) ? entry.parentPid : 0;
}

// Every process that runs (of any user), or those of them that match.
inline QList<ProcessEntry> livingProcesses(const std::function<bool(const ProcessEntry &)> &fnMatch = {})
{
    QList<ProcessEntry> lstFound;
    for (const ProcessEntry &entry : ProcessTable::all()) {
        if (!entry.hasEnded() && (!fnMatch || fnMatch(entry)))
            lstFound.append(entry);
    }
    return lstFound;
}

inline QList<qint64> pidsOf(const QList<ProcessEntry> &lstEntries)
{
    QList<qint64> pids;
    for (const ProcessEntry &entry : lstEntries)
        pids.append(entry.pid);
    return pids;
}

// Processes running the given program file (links as the kernel resolved them).
// A program that starts another process forks first, and until the child
// calls exec it runs the same file: such children of a listed process are
// not processes of the program and are left out.
inline QList<qint64> processesOf(const QString &strExe)
{
    const QString strWanted = QFileInfo(strExe).canonicalFilePath();
    const QList<ProcessEntry> candidates =
        livingProcesses([&](const ProcessEntry &entry) { return entry.program == strWanted; });
    const QList<qint64> candidatePids = pidsOf(candidates);
    QList<qint64> pids;
    for (const ProcessEntry &entry : candidates)
        if (!candidatePids.contains(entry.parentPid))
            pids.append(entry.pid);
    return pids;
}

// Ends what still works in a folder of a test (an installer a failed run
// left waiting, and what it started): those of every user as root.
inline void endProcessesWorkingIn(const QString &strDir)
{
    const QString strRoot = QFileInfo(strDir).canonicalFilePath() + QLatin1Char('/');
    if (strRoot.size() <= 1)
        return;
    for (const ProcessEntry &entry :
         livingProcesses([&](const ProcessEntry &e) { return e.workingFolder.startsWith(strRoot); }))
        ::kill(pid_t(entry.pid), SIGKILL);
}
