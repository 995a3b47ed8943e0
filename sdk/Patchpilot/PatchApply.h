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

    // How an apply ended.
    enum Outcome {
        Applied,    // every file in place and recorded
        Undone,     // failed, and everything was put back as it was
        UndoFailed  // failed, and putting back failed too: the backup and its
                    // journal stay for the next start to finish the undo
    };

    // Copies lstVerDirs (ascending versions) over strTargetDir. strBackupDir
    // must not exist yet or be empty; it is removed after success. Source
    // trees may hold regular files and folders only; a target path that is a
    // link, or a folder where a file should go, fails the whole apply, and so
    // does a commit that says no. On failure every change is undone and
    // *pstrError says why.
    //
    // Each step is written ahead into a journal beside the backup
    // (strBackupDir + ".journal"), held locked while the apply runs, with the
    // application and the version the commit records: an apply that is cut
    // short (a crash, a kill, a power cut) is finished or undone from it by
    // recover() at the next start.
    static Outcome run(const QString &strTargetDir, const QStringList &lstVerDirs, const QString &strBackupDir,
                       int nAppId, const QString &strVersion, const Progress &progress = Progress(),
                       QString *pstrError = nullptr, const std::atomic_bool *pbStop = nullptr,
                       const Commit &commit = Commit());
    static bool apply(const QString &strTargetDir, const QStringList &lstVerDirs, const QString &strBackupDir,
                      const Progress &progress = Progress(), QString *pstrError = nullptr,
                      const std::atomic_bool *pbStop = nullptr, const Commit &commit = Commit());

    // Whether the version of nAppId is recorded as strVersion: tells an apply
    // cut short after its commit from one cut short before.
    using IsRecorded = std::function<bool(int nAppId, const QString &strVersion)>;
    enum Recovery {
        NothingLeft,  // no journal, or one of an apply that had not begun
        Finished,     // it had been recorded: its backup is let go
        PutBack,      // it had not been recorded: every change is undone
        NotPutBack,   // the undo failed: the backup and journal stay
        Running,      // the apply still runs in another process (its lock is held)
        Untrusted     // the journal or backup could have been placed by someone else: left alone
    };
    // Finishes or undoes the apply whose backup is strBackupDir, from its
    // journal. Only an apply to a folder inside strProgramDir is touched, and
    // only when the journal, the backup and the folders above them up to
    // strProgramDir are this user's and closed to others. *pstrReport says
    // what was done, for the log.
    static Recovery recover(const QString &strBackupDir, const QString &strProgramDir, const IsRecorded &isRecorded,
                            QString *pstrReport);
    // recover() for every "backup-*" journal directly in strFolder; one line
    // per apply found in *plstReport. Returns how many could not be put back
    // (NotPutBack or Untrusted).
    static int recoverAll(const QString &strFolder, const QString &strProgramDir, const IsRecorded &isRecorded,
                          QStringList *plstReport);
    // Whether strFolder holds the journal of an apply that is not finished or
    // undone.
    static bool hasJournal(const QString &strFolder);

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
