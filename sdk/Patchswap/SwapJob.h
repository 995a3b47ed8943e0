#pragma once
// What the self-replacement program does, apart from main(): read its command
// line (or, as a package's installer, the setup.ini beside it), wait for the
// program it replaces to end, apply the versions with a backup, record the
// new main-program version and start the program again.

#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>
#include <sys/types.h>

class DownloadLock;

struct SwapJob
{
    QString strMainExe;        // the program to replace and start again
    QString strProgramDir;     // folder of the program
    QString strTargetDir;      // folder the versions are applied to
    QStringList lstSubExeNms;  // further executables that must not run
    int nTaskType = 0;
    int nAppId = -1;
    QMap<int, QString> mapVerDirs; // version number -> unpacked folder
    QString strVersion;        // version text recorded for the main program
    bool bRestart = true;
    int nGraceMs = 5000;       // how long the program may take to end by itself
    // The version folders held while the job runs, so that no start-up sweep
    // of another run of the program removes what is being applied.
    std::vector<std::shared_ptr<DownloadLock>> lstHeld;
};

namespace Swap {

// "mainexe:" ... "version:<n>decpDir:<folder>" as the main program passes
// them. False with the reason for anything unexpected: a relative or missing
// program, names other than [A-Za-z0-9._-]+, folders outside the program
// folder's download root or missing there, a version count that does not
// match. The version folders are held from here on.
bool parseArguments(const QStringList &lstArgs, SwapJob *pJob, QString *pstrError);

// setup.ini beside an installer (own folder strSetupDir) inside a program
// folder's download root: [Setup] AppId, Target (folder below the program
// folder, empty for the program itself), MainExe, Version; the files to
// install are in "files" beside it. The target must be where the
// application runs from: the program folder itself for the main program
// (application 0), a folder of its own in the program folder's module tree
// ("module/<name>") for a module. The installer's version folder is held.
bool readSetup(const QString &strSetupDir, SwapJob *pJob, QString *pstrError);

struct Proc
{
    pid_t pid = 0;
    QString strExe;
    // With the id, names the process found for good.
    quint64 nStartTime = 0;
};

// Processes of this user (this one left out) whose program is strMainExe,
// lies inside strInsideDir (when not empty), or is one of lstNames inside
// strProgramDir.
QList<Proc> findBlockers(const SwapJob &job, const QString &strInsideDir);

// Waits for the blockers to end by themselves for nGraceMs, then asks them to
// end, then ends them. False when one survives.
bool waitForBlockers(const SwapJob &job, const QString &strInsideDir, int nGraceMs);

// Sets the ver of the velorn element in dependConfig/Version.xml (the shared
// writer: a file that cannot be read is refused and kept).
bool recordMainVersion(const QString &strProgramDir, const QString &strVersion, QString *pstrError);

// The program folder a copy of this program in strSelfDir belongs to: the
// nearest folder above with the program whose VelornTmpUp or download root
// holds it; empty when there is none. Where this copy lies is the one thing
// its arguments cannot choose.
QString programDirOf(const QString &strSelfDir);

// Removes the main program's pending-install entry: the one a hand-over
// comes from, or, for an installer, the entry that names this installer.
void releasePendingEntry(const QString &strProgramDir, bool bInstaller);

// The main program's pending-install entry for the job's versions, marked as
// an installation that failed: the program started again offers it in its
// update centre for the user's retry instead of handing it over by itself.
bool keepForRetry(const SwapJob &job, bool bInstaller, QString *pstrError);

// The main program's pending-install entry that led here (for an installer,
// only one that names it) marked as an installation that failed, as it
// stands: the program started again tells the user and offers the retry.
bool markPendingFailed(const QString &strProgramDir, bool bInstaller, QString *pstrError);

// A refused command line or setup: logged, the main program's entry that led
// here marked as failed (removed when it cannot be), and the program of
// strProgramDir started again once it has ended (within nWaitMs) unless it
// runs on. Returns the exit code.
int refuse(const QString &strProgramDir, bool bInstaller, const QString &strReason, int nWaitMs);

// Everything: wait, apply, record, restart. Returns the exit code: 0 done;
// 2 the program did not end; 3 the target cannot be made; 4 the versions
// could not be applied (or an earlier apply cut short could not be undone);
// 5 the new version could not be recorded (the files were put back). In each
// failure the installation is as it was, unless putting the files back
// failed too: then the log says so and the backup's journal stays for the
// next start of the program to finish the undo.
int run(SwapJob job, bool bInstaller);

} // namespace Swap
