#pragma once
// The pending-install files in the program folder's dependConfig:
// VelornLstVerInfo.xml (the main program) and SubAppLstVerInfo.xml (module
// applications). Each holds, per application, the versions that were
// downloaded and unpacked but not installed yet, so that a later start can
// install them:
//
//   <next_update>
//       <main_exe_path app_id="1" path="<exe>" task_type="2" [install_failed="1"]
//                      [installer_pid="<pid>" installer_start="<start time>"]>
//           <update_ver_info verintvalue="10001" vertype="0" verpath="<folder>"/>
//
// Both files are always those of the program folder given, whatever path the
// entry names, and are replaced through SafeWriteFile.

#include <QMap>
#include <QString>

class CPendingInstallFile
{
public:
    // dependConfig/VelornLstVerInfo.xml for task type 1, SubAppLstVerInfo.xml
    // for 2; empty for any other type (new-application installs are not kept).
    static QString filePath(const QString &strAppDir, int nTaskType);

    // Replaces the entry of nAppId (the new one goes last) or appends it.
    // mapVerDcpFleDir: version number -> unpacked folder or installer file,
    // written in ascending order, all with nVerType (1 full, 0 incremental).
    // An existing file that cannot be read as XML is left alone and nothing
    // is written; a file shorter than 40 bytes is started afresh.
    // bInstallFailed marks the entry (install_failed="1") as one whose
    // installation failed: it waits for the user's retry instead of being
    // installed by the next start.
    static bool saveEntry(const QString &strAppDir, int nTaskType, int nAppId, const QString &strMainExePath,
                          const QMap<int, QString> &mapVerDcpFleDir, int nVerType, QString *pstrError = nullptr,
                          bool bInstallFailed = false);

    // Notes on the main program's entry (VelornLstVerInfo.xml) the installer
    // that was started for it (installer_pid, installer_start: its process
    // id and start time), so that a later start can tell an installer that
    // still runs from one that ended without taking its entry over. A file
    // without the entry is left alone.
    static bool markInstallerStarted(const QString &strAppDir, qint64 nPid, quint64 nStartTime,
                                     QString *pstrError = nullptr);

    // Removes the first entry of nAppId from SubAppLstVerInfo.xml.
    static bool removeSubAppEntry(const QString &strAppDir, int nAppId, QString *pstrError = nullptr);
};
