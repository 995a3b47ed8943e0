#pragma once
// The update library: downloads the versions of a task, checks and unpacks
// them, installs unpacked versions of a module application, and tells its
// owner about progress and ends through signals delivered on the thread that
// owns the object (never from inside a call into the library).

#include <QMap>
#include <QObject>
#include <QString>

#include <functional>

#include "PatchpilotExport.h"
#include "TaskRecords.h"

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

    // Whether the task is a download that has not ended: fetching, checking or
    // unpacking. A cancelled, failed or finished task is not.
    bool isDownloading(int nTaskId) const;
    // The downloads that have not ended, of every application.
    int runningDownloads() const;

    // Where the library keeps downloads: the program folder's "UpDownload"
    // unless set. Unpacked versions stay there across restarts until they
    // are installed.
    QString downloadRoot() const;
    void setDownloadRoot(const QString &strDir);
    // The folder whose applications may be installed into (the program folder
    // unless set).
    void setProgramDir(const QString &strDir);
    // Hosts packages may come from. Unless set: the host of Config.ini's
    // Login/ServUrl and those listed in Update/Hosts.
    void setAllowedHosts(const QStringList &lstHosts);
    // Raw 32-byte Ed25519 public key that signs packages; empty turns
    // checking off. Unless set: Config.ini's Update/SignKey (base64).
    void setSignKey(const QByteArray &baKey);
    // Most bytes one package may unpack to (default 4 GiB, or
    // Update/MaxUnpackedMB of Config.ini).
    void setMaxUnpackedBytes(qint64 nBytes);
    // A download that receives nothing for this long fails (default 60000 ms).
    void setStallTimeoutMs(int nMs);
    // Records the version of a module application once an installation has
    // put its files in place and before what they replaced is let go: false,
    // with the reason, takes the installation back and fails the task, and
    // its unpacked versions stay for another try. Runs on a worker thread.
    // Unset, nothing is recorded.
    using InstallRecorder = std::function<bool(int nAppId, const QString &strVer, QString *pstrError)>;
    void setInstallRecorder(InstallRecorder fnRecord);
    // How the installer of a full package is started, for an owner that keeps
    // track of the installers it runs: true when it runs. Unless set, the
    // library starts it detached.
    void setInstallerStart(std::function<bool(int nAppId, const QString &strSetup)> fnStart);

    // The download root of a program folder when nothing else is set.
    static QString defaultDownloadRoot(const QString &strProgramDir);
    // The file inside an unpacked full package that installs it.
    static QString installerName();
    // The environment variable through which a module's installer is told
    // the program the application's tile starts: it installs into that
    // program's folder and nowhere else.
    static const char *installProgramVariable();

signals:
    void sigTskStt(int nTaskId, taskState tTskStat);
    void sigTskDwnSucToIns(int nAppId, int nIfNew, int nMustBefAft);
    void sigFullStartInstall(int nAppId, QString strVer);
    void sigRepInstVelorn(taskInfo tTskInfo, QMap<int, QString> mapVerDcpFleDir, int nIfSave);

private:
    PatchpilotPrivate *d;
};
