#pragma once
// Applies unpacked versions to an installed application: the files of each
// version folder, oldest version first, replace or join the files below the
// target folder. Every file that is replaced is first moved into a backup
// folder, so that a failure part of the way puts everything back as it was.
// Used by the update library for module applications and by the
// self-replacement program for the main program.

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

#include "PatchpilotExport.h"

class PATCHPILOT_EXPORT PatchApply
{
public:
    // nVerIdx from 1; nPermille of that version, 0 to 1000.
    using Progress = std::function<void(int nVerIdx, int nPermille)>;
    // Runs once every file is in place, while what they replaced can still be
    // put back: records what was installed. False, with the reason, takes the
    // whole apply back, so that the files never say more than the record.
    using Commit = std::function<bool(QString *pstrError)>;

    // Copies lstVerDirs (ascending versions) over strTargetDir. strBackupDir
    // must not exist yet or be empty; it is removed after success. Source
    // trees may hold regular files and folders only; a target path that is a
    // link, or a folder where a file should go, fails the whole apply, and so
    // does a commit that says no. On failure every change is undone and
    // *pstrError says why.
    static bool apply(const QString &strTargetDir, const QStringList &lstVerDirs, const QString &strBackupDir,
                      const Progress &progress = Progress(), QString *pstrError = nullptr,
                      const std::atomic_bool *pbStop = nullptr, const Commit &commit = Commit());

    // Whether strPath lies inside strDir (both resolved; links followed);
    // a path equal to strDir is not inside.
    static bool isInside(const QString &strPath, const QString &strDir);
    // Whether a path that does not exist (yet) would lie inside strDir: the
    // part of it that exists resolved, the rest as written. Tells a missing
    // folder of the downloads from one elsewhere; it decides nothing about
    // an existing path, which isInside judges.
    static bool wouldBeInside(const QString &strPath, const QString &strDir);

    // "10203" -> "1.2.3": two digits per part from the right, the rest first.
    static QString verIntToStr(int nVer);
};
