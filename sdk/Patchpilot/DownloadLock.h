#pragma once
// A download that a program is working with (applying its files, running
// the installer it holds) is held: its version folder (<root>/<application>/
// <version>) is locked shared for as long as the holder keeps it open, and
// the kernel lets go whenever the holder ends, however it ends. What the
// holder claims rests on the descriptor it holds, not on a process name or
// a file anyone could write. The start-up sweep of left-over downloads
// removes a version only while no one holds it.

#include <QString>

#include "PatchpilotExport.h"

class PATCHPILOT_EXPORT DownloadLock
{
public:
    DownloadLock() = default;
    ~DownloadLock();
    DownloadLock(const DownloadLock &) = delete;
    DownloadLock &operator=(const DownloadLock &) = delete;

    // The version folder below strRoot that strPath lies in (strPath itself
    // when it is one); empty when strPath is not below strRoot's versions.
    static QString versionFolderOf(const QString &strPath, const QString &strRoot);

    // Holds the version folder strDir, waiting while a sweep is removing it.
    // False, with the reason, when it does not exist (also when the sweep
    // removed it meanwhile) or is no folder.
    bool hold(const QString &strDir, QString *pstrError);
    bool isHeld() const { return m_nFd >= 0; }

    enum Sweep { Removed, Held, NotRemoved };
    // Removes the version folder strDir unless a program holds it; the lock
    // is kept while it goes, so that no one can take it up half removed.
    static Sweep removeUnlessHeld(const QString &strDir);

private:
    int m_nFd = -1;
};
