// Downloads waiting for installation: recorded in the pending-install files
// when the program ends, completed at the next start, and the hand-over of
// the main program's versions to the self-replacement program.
#include "Velorn.h"

#include "CAppItemWnd.h"
#include "CGlobalParam.h"
#include "CPendingInstallFile.h"
#include "DownloadLock.h"
#include "PatchApply.h"
#include "SafeWrite.h"
#include "UpCtrlWnd.h"
#include "VelornLog.h"
#include "VersionRecord.h"

#include <QCoreApplication>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QXmlStreamReader>

#include <sys/stat.h>

#include <ProcessTable.h>
#include <Win32Port.h>

namespace {

struct PendingEntry
{
    taskInfo task;
    QMap<int, QString> mapDirs;
    bool bUsable = true;
    // Handed over once and failed with its download left usable: offered
    // for the user's retry, never installed again by itself.
    bool bInstallFailed = false;
    // The installer started for it earlier, by process id and start time.
    qint64 nInstallerPid = 0;
    quint64 nInstallerStart = 0;
};

} // namespace

int Velorn::CheckIfNeedToInsatll(int nTskType)
{
    const int nStarted = completePending(nTskType);
    // At start, before the sign-in: nothing downloads yet, and what the
    // pending files name (also what was just handed over) stays.
    if (nTskType == 1)
        dropUnnamedDownloads();
    return nStarted;
}

void Velorn::recoverInterruptedInstalls()
{
    const QString strAppDir = QCoreApplication::applicationDirPath();
    const PatchApply::IsRecorded isRecorded = [strAppDir](int nAppId, const QString &strVer) {
        return VersionRecord::isRecorded(strAppDir, nAppId, strVer);
    };
    QStringList lstFolders{strAppDir + QStringLiteral("/VelornTmpUp")};
    const QString strRoot = m_patchpilot.downloadRoot();
    for (const QFileInfo &app : QDir(strRoot).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks))
        lstFolders << app.absoluteFilePath();
    for (const QString &strFolder : qAsConst(lstFolders)) {
        QStringList lstReport;
        PatchApply::recoverAll(strFolder, strAppDir, isRecorded, &lstReport);
        // Each says whether it was finished or undone: an interruption is a fault either way.
        for (const QString &strLine : qAsConst(lstReport))
            VLOG(5, "%s", strLine.toUtf8().constData());
    }
}

int Velorn::completePending(int nTskType)
{
    VLOG(3, "nTskType:%d", nTskType);
    if (!QDir(m_strAppDir + QStringLiteral("/dependConfig")).exists())
        return 0;
    const QString strFile = CPendingInstallFile::filePath(m_strAppDir, nTskType);
    if (nTskType == 2)
        m_mapLstDwnAppIdVer.clear();
    VLOG(3, "strLstDwnFile:%s", strFile.toUtf8().constData());
    if (strFile.isEmpty() || !QFileInfo::exists(strFile)) {
        VLOG(3, "fLstDwn didn't exists");
        return 0;
    }
    // What the file names is installed, by this user: only a file that no
    // one else could have written or put there is read.
    QString strWhyNotOurs;
    if (!SafeOwnedPath(strFile, m_strAppDir, &strWhyNotOurs)) {
        VLOG(5, "pending-install file not used, another user could have written it: %s",
             strWhyNotOurs.toUtf8().constData());
        return 0;
    }
    QFile file(strFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        VLOG(5, "fLstDwn.open fail!");
        return 0;
    }

    // What the file names is read back only where it can be ours: the entry's
    // program is this program (or the module's own), every version lies in
    // this program folder's downloads.
    const QString strRoot = m_patchpilot.downloadRoot();
    const QString strOwnExe = QDir::cleanPath(m_strAppDir + QStringLiteral("/Velorn.exe"));
    int nVerType = 0;
    int nStarted = 0;
    PendingEntry last;
    QXmlStreamReader reader(&file);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isEndElement() && reader.name() == QLatin1String("next_update"))
            break;
        if (!reader.isStartElement() || reader.name() != QLatin1String("main_exe_path"))
            continue;
        VLOG(3, "find main_exe_path");
        PendingEntry entry;
        const QXmlStreamAttributes attrs = reader.attributes();
        if (attrs.hasAttribute(QLatin1String("path")))
            entry.task.strMainExeDir = QDir::fromNativeSeparators(attrs.value(QLatin1String("path")).toString());
        if (attrs.hasAttribute(QLatin1String("task_type")))
            entry.task.nTaskType = attrs.value(QLatin1String("task_type")).toInt();
        if (attrs.hasAttribute(QLatin1String("app_id")))
            entry.task.nAppId = attrs.value(QLatin1String("app_id")).toInt();
        entry.bInstallFailed = attrs.value(QLatin1String("install_failed")) == QLatin1String("1");
        entry.nInstallerPid = attrs.value(QLatin1String("installer_pid")).toLongLong();
        entry.nInstallerStart = attrs.value(QLatin1String("installer_start")).toULongLong();
        QString strWhyNot;
        while (!reader.atEnd()) {
            reader.readNext();
            if (reader.isEndElement() && reader.name() == QLatin1String("main_exe_path"))
                break;
            if (!reader.isStartElement() || reader.name() != QLatin1String("update_ver_info"))
                continue;
            VLOG(3, "find update_ver_info");
            const QXmlStreamAttributes ver = reader.attributes();
            const int nVer = ver.value(QLatin1String("verintvalue")).toInt();
            if (nVer >= 1 && ver.hasAttribute(QLatin1String("verpath"))) {
                const QString strPath = QDir::fromNativeSeparators(ver.value(QLatin1String("verpath")).toString());
                // A path that is not there has nothing to resolve: it is
                // missing from the downloads, or it names a place elsewhere.
                const bool bThere = QFileInfo::exists(strPath) || QFileInfo(strPath).isSymLink();
                QString strWhy;
                if (!QDir::isAbsolutePath(strPath))
                    strWhy = QStringLiteral("version %1 names no full path").arg(nVer);
                else if (!bThere && PatchApply::wouldBeInside(strPath, strRoot))
                    strWhy = QStringLiteral("version %1 does not exist in the downloads").arg(nVer);
                else if (!PatchApply::isInside(strPath, strRoot))
                    strWhy = QStringLiteral("version %1 lies outside the downloads").arg(nVer);
                else if (!SafeOwnedPath(strPath, m_strAppDir, &strWhy))
                    strWhy = QStringLiteral("version %1 could have been placed by another user: %2").arg(nVer).arg(strWhy);
                if (!strWhy.isEmpty()) {
                    entry.bUsable = false;
                    if (strWhyNot.isEmpty())
                        strWhyNot = strWhy;
                }
                entry.mapDirs.insert(nVer, strPath);
            }
            if (ver.hasAttribute(QLatin1String("vertype")))
                nVerType = ver.value(QLatin1String("vertype")).toInt();
        }

        const QString strExe = QDir::cleanPath(entry.task.strMainExeDir);
        bool bOurs = true;
        if (!QDir::isAbsolutePath(strExe) || entry.task.nTaskType != nTskType)
            bOurs = false;
        else if (nTskType == 1 && (strExe != strOwnExe || entry.task.nAppId != 0))
            bOurs = false;
        else if (nTskType == 2 && (entry.task.nAppId <= 0 || !m_pAppPathList.contains(entry.task.nAppId)
                                   || strExe != QDir::cleanPath(m_pAppPathList.value(entry.task.nAppId))))
            bOurs = false;
        // One line with the true reason.
        if (!bOurs) {
            entry.bUsable = false;
            VLOG(5, "pending entry of appId:%d does not belong to this program folder, ignored", entry.task.nAppId);
        } else if (!entry.bUsable) {
            VLOG(5, "pending entry of appId:%d ignored: %s", entry.task.nAppId, strWhyNot.toUtf8().constData());
        }

        if (nTskType == 2 && entry.bUsable && !entry.task.strMainExeDir.isEmpty() && !entry.mapDirs.isEmpty()
            && nVerType == 0 && ifAppVerLower(entry.task.nAppId, entry.mapDirs.lastKey()) == 1) {
            taskInfo tTskInfo = entry.task;
            tTskInfo.strMainExeDir = strExe;
            tTskInfo.nIfInsOnly = 1;
            tTskInfo.nTaskType = 2;
            startUpdateTask(tTskInfo, entry.mapDirs);
            m_mapLstDwnAppIdVer.insert(tTskInfo.nAppId, entry.mapDirs.lastKey());
            setAppItemState(tTskInfo.nAppId, 3);
            nStarted = 1;
        }
        last = entry;
    }
    if (reader.hasError()) {
        VLOG(3, "Last Down File parse Error:%s Row num:%d Col num:%d byte diff:%d",
             reader.errorString().toUtf8().constData(), int(reader.lineNumber()), int(reader.columnNumber()),
             int(reader.characterOffset()));
    }
    file.close();

    if (nTskType == 2)
        return nStarted;

    VLOG(3, "tTskInfo.strMainExeDir.length():%d mapVerDcpFleDir.size():%d", int(last.task.strMainExeDir.size()),
         int(last.mapDirs.size()));
    if (last.task.strMainExeDir.isEmpty() || last.mapDirs.isEmpty())
        return 0;
    // An entry that is not newer than what runs is done with (also when its
    // folders are gone because it was installed); only a newer one is acted on,
    // and only when it is this program's own.
    const int nVer = nVerType == 1 ? last.mapDirs.firstKey() : last.mapDirs.lastKey();
    if ((nVerType == 0 || nVerType == 1) && CGlobalParam::compVerIntAndStr(nVer, m_strCurVelornVer) != 1) {
        QFile::remove(strFile);
        return 0;
    }
    if (!last.bUsable)
        return 0;
    if (last.bInstallFailed && (nVerType == 0 || nVerType == 1)) {
        // Its installation failed once and put everything back: the update
        // centre offers it for the user's retry once the version check
        // offers that version again. Never installed by itself, or the
        // program started again after that failure would hand it over again.
        VLOG(3, "pending install of the client failed before: offered for a retry");
        m_mapFailedMainDirs = last.mapDirs;
        m_nFailedMainVerType = nVerType;
        m_bMainFailureToTell = true;
        return 0;
    }
    if (nVerType == 1) {
        if (CGlobalParam::compVerIntAndStr(last.mapDirs.firstKey(), m_strCurVelornVer) == 1) {
            // The installer of the oldest version recorded.
            const QString strSetup = last.mapDirs.first();
            if (last.nInstallerPid > 0) {
                // Started at an earlier start: an installer takes its entry
                // over (or refuses it) by removing it. Still there, it is
                // waited for while it runs; once it has ended, it failed.
                // One that has ended but whose parent has not reaped it yet has ended too.
                ProcessEntry installer;
                if (last.nInstallerStart != 0 && ProcessTable::read(last.nInstallerPid, &installer)
                    && installer.startTime == last.nInstallerStart && !installer.hasEnded()) {
                    VLOG(3, "pending full install still runs, pid:%lld: not started again", last.nInstallerPid);
                    return 0;
                }
                VLOG(5, "pending full install of version %s ended without taking its entry over: it failed, "
                        "offered for a retry",
                     PatchApply::verIntToStr(last.mapDirs.firstKey()).toUtf8().constData());
                markMainInstallFailed(last.mapDirs, nVerType);
                return 0;
            }
            qint64 nPid = 0;
            if (QFileInfo(strSetup).isFile()
                && Win32StartDetached(strSetup, QStringList(), QFileInfo(strSetup).absolutePath(),
                                      QProcessEnvironment(), &nPid)) {
                // The entry stays until the installer has taken the job over
                // for good; ended before that, the next start finds it ended
                // and shows the failure.
                QString strWhy;
                if (!CPendingInstallFile::markInstallerStarted(m_strAppDir, nPid, ProcessTable::startTime(nPid), &strWhy))
                    VLOG(5, "the started installer is not noted on its entry: %s", strWhy.toUtf8().constData());
                VLOG(3, "pending full install started:%s", strSetup.toUtf8().constData());
                return 1;
            }
            // Sign-in goes on, with the failure shown for a retry.
            VLOG(5, "start velorn full install fail, dir:%s", strSetup.toUtf8().constData());
            markMainInstallFailed(last.mapDirs, nVerType);
            return 0;
        }
        QFile::remove(strFile);
        return 0;
    }
    if (nVerType == 0) {
        if (CGlobalParam::compVerIntAndStr(last.mapDirs.lastKey(), m_strCurVelornVer) == 1) {
            VLOG(3, "0 == nVerType slot_RepInstVelorn");
            last.task.strMainExeDir = strOwnExe;
            // Only a started hand-over ends this process; otherwise sign-in goes on.
            // The entry stays until the self-replacement program has taken
            // the job over for good (the old program has ended); ended
            // before that, it is handed over again at the next start.
            if (!repInstVelorn(last.task, last.mapDirs, 0)) {
                // Sign-in goes on, with the failure shown for a retry, not
                // handed over again by itself at every start.
                markMainInstallFailed(last.mapDirs, nVerType);
                return 0;
            }
            return 1;
        }
        QFile::remove(strFile);
        return 0;
    }
    return 0;
}

void Velorn::markMainInstallFailed(const QMap<int, QString> &mapDirs, int nVerType)
{
    QString strWhy;
    if (!CPendingInstallFile::saveEntry(m_strAppDir, 1, 0, m_strAppDir + QStringLiteral("/Velorn.exe"), mapDirs,
                                        nVerType, &strWhy, true))
        VLOG(5, "the failed installation is not recorded for a retry: %s", strWhy.toUtf8().constData());
    m_mapFailedMainDirs = mapDirs;
    m_nFailedMainVerType = nVerType;
    m_bMainFailureToTell = true;
}

void Velorn::dropUnnamedDownloads()
{
    const QString strRoot = m_patchpilot.downloadRoot();
    if (strRoot.isEmpty() || !QDir(strRoot).exists())
        return;
    // Whoever else can write in these folders could rename what the sweep is
    // about to remove: nothing is touched in a folder that is not ours alone.
    const QString strTop = PatchApply::isInside(strRoot, m_strAppDir) ? m_strAppDir : strRoot;
    QString strNotOurs;
    if (!SafeOwnedPath(strRoot, strTop, &strNotOurs)) {
        VLOG(5, "left-over downloads not swept: %s", strNotOurs.toUtf8().constData());
        return;
    }
    QStringList lstNamed;
    for (int nType : {1, 2}) {
        QFile file(CPendingInstallFile::filePath(m_strAppDir, nType));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QXmlStreamReader reader(&file);
        while (!reader.atEnd()) {
            reader.readNext();
            if (reader.isStartElement() && reader.name() == QLatin1String("update_ver_info"))
                lstNamed << QDir::cleanPath(
                    QDir::fromNativeSeparators(reader.attributes().value(QLatin1String("verpath")).toString()));
        }
    }
    // A folder in which a program still runs (an installer started before)
    // is in use, named or not.
    QStringList lstInUse;
    const QString strCanonRoot = QFileInfo(strRoot).canonicalFilePath();
    for (const ProcessEntry &entry : ProcessTable::all()) {
        for (const QString &strTarget : {entry.program, entry.workingFolder}) {
            if (strTarget.startsWith(strCanonRoot + QLatin1Char('/')))
                lstInUse << strTarget;
        }
    }
    // Each download lies in root/<application>/<version>; backups of
    // installations lie beside them and are not downloads.
    const QFileInfoList apps = QDir(strRoot).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo &app : apps) {
        if (!SafeOwnedPath(app.absoluteFilePath(), strTop, &strNotOurs)) {
            VLOG(5, "left-over downloads not swept: %s", strNotOurs.toUtf8().constData());
            continue;
        }
        const QFileInfoList vers = QDir(app.absoluteFilePath()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QFileInfo &ver : vers) {
            const QString strVerDir = ver.absoluteFilePath();
            if (ver.fileName().startsWith(QLatin1String("backup-")))
                continue;
            bool bKeep = false;
            for (const QString &strPath : qAsConst(lstNamed) + lstInUse)
                bKeep = bKeep || PatchApply::isInside(strPath, strVerDir);
            if (bKeep)
                continue;
            if (ver.isSymLink()) {
                const bool bGone = QFile::remove(strVerDir);
                VLOG(bGone ? 3 : 5, "download no pending entry names %s: %s", bGone ? "removed" : "not removed",
                     strVerDir.toUtf8().constData());
                continue;
            }
            // A self-replacement program of this folder that applies it (its
            // entry already released) holds it: it stays.
            const DownloadLock::Sweep sweep = DownloadLock::removeUnlessHeld(strVerDir);
            if (sweep == DownloadLock::Held) {
                VLOG(3, "download no pending entry names is being applied, kept: %s", strVerDir.toUtf8().constData());
                continue;
            }
            const bool bGone = sweep == DownloadLock::Removed;
            VLOG(bGone ? 3 : 5, "download no pending entry names %s: %s", bGone ? "removed" : "not removed",
                 strVerDir.toUtf8().constData());
        }
    }
}

void Velorn::saveAllDwnSucToFle(int nIfSaveMain)
{
    if (!m_pUpCtrlWnd)
        return;
    if (nIfSaveMain == 1)
        m_pUpCtrlWnd->saveItemDwnSucToFle(0, m_strAppDir + QStringLiteral("/Velorn.exe"));
    for (CAppItemWnd *pTile : qAsConst(m_listAppItemWnd)) {
        const AppInfo info = pTile->GetAppInfo();
        if (info.appId > 0 && ifAppSupportPc(info.supportClientType) && m_pAppPathList.contains(info.appId))
            m_pUpCtrlWnd->saveItemDwnSucToFle(info.appId, m_pAppPathList.value(info.appId));
    }
}

void Velorn::lstUpSucChgCfgFile(int nAppId)
{
    CPendingInstallFile::removeSubAppEntry(m_strAppDir, nAppId);
}

void Velorn::slot_RepInstVelorn(taskInfo tTskInfo, QMap<int, QString> mapVerDcpFleDir, int nIfSave)
{
    if (repInstVelorn(tTskInfo, mapVerDcpFleDir, nIfSave))
        endForReplacement();
}

bool Velorn::repInstVelorn(const taskInfo &tTskInfo, const QMap<int, QString> &mapVerDcpFleDir, int nIfSave)
{
    QStringList lstArgs;
    lstArgs << QStringLiteral("mainexe:") + tTskInfo.strMainExeDir
            << QStringLiteral("subexeNms:") + tTskInfo.lstSubExeNms.join(QLatin1Char('?'))
            << QStringLiteral("allVerNums:") + QString::number(mapVerDcpFleDir.size())
            << QStringLiteral("uptsktype:") + QString::number(tTskInfo.nTaskType)
            << QStringLiteral("appid:") + QString::number(tTskInfo.nAppId);
    for (auto it = mapVerDcpFleDir.constBegin(); it != mapVerDcpFleDir.constEnd(); ++it)
        lstArgs << QStringLiteral("version:") + QString::number(it.key()) + QStringLiteral("decpDir:") + it.value();
    VLOG(3, "tTskInfo.nTaskType:%d", tTskInfo.nTaskType);

    if (QDir::cleanPath(tTskInfo.strMainExeDir) != QDir::cleanPath(m_strAppDir + QStringLiteral("/Velorn.exe"))
        || mapVerDcpFleDir.isEmpty()) {
        VLOG(5, "hand-over refused: not this program's versions");
        return false;
    }

    // The self-replacement program takes only versions no one else could
    // have placed: one it would refuse is refused here, where the user is
    // told, rather than after this program has ended for it.
    for (auto it = mapVerDcpFleDir.constBegin(); it != mapVerDcpFleDir.constEnd(); ++it) {
        QString strWhy;
        if (!SafeOwnedPath(it.value(), m_strAppDir, &strWhy)) {
            VLOG(5, "hand-over refused: version %d could have been placed by another user: %s", it.key(),
                 strWhy.toUtf8().constData());
            return false;
        }
    }
    const QString strTmpDir = m_strAppDir + QStringLiteral("/VelornTmpUp");
    // A backup that an earlier installation cut short could not be put back
    // from is all that can still undo it.
    if (PatchApply::hasJournal(strTmpDir)) {
        VLOG(5, "hand-over refused: an earlier installation in %s is neither finished nor undone",
             strTmpDir.toUtf8().constData());
        return false;
    }
    if (QDir(strTmpDir).exists()) {
        const bool bSuc = CGlobalParam::deleDir(strTmpDir);
        VLOG(3, "deleDir strTmpDir%s bSuc:%d", strTmpDir.toUtf8().constData(), int(bSuc));
        if (bSuc && !QDir(strTmpDir).exists()) {
            QThread::msleep(ulong(qMax(0, m_nRepInstWaitMs)));
            if (!SafeMakeFolder(strTmpDir))
                VLOG(3, "mkpath:%s after deleDir it fail", strTmpDir.toUtf8().constData());
        } else {
            VLOG(3, "deleDir %s fail", strTmpDir.toUtf8().constData());
        }
    } else {
        SafeMakeFolder(strTmpDir);
    }
    if (!QDir(strTmpDir).exists()) {
        VLOG(3, "mkpath %s fail", strTmpDir.toUtf8().constData());
        return false;
    }

    // The self-replacement program runs from the copy with its own copy of
    // the library, since the program folder's files are what it replaces.
    const QString strLib = m_strAppDir + QStringLiteral("/Patchpilot.dll");
    if (!QFileInfo::exists(strLib)) {
        VLOG(3, "Patchpilot.dll isn't exist");
        return false;
    }
    QFile::remove(strTmpDir + QStringLiteral("/Patchpilot.dll"));
    if (!SafeCopyFile(strLib, strTmpDir + QStringLiteral("/Patchpilot.dll"), nullptr, 0755)) {
        VLOG(3, "copy Patchpilot.dll to %s fail", strTmpDir.toUtf8().constData());
        return false;
    }
    const bool bCopied = CGlobalParam::copyFileInDir(m_strAppDir + QStringLiteral("/Patchswap"), strTmpDir);
    VLOG(3, "copyFileInDir bSuc:%d", int(bCopied));
    const QString strExe = strTmpDir + QStringLiteral("/Patchswap.exe");
    if (!bCopied || !QFileInfo(strExe).isFile()) {
        VLOG(5, "no Patchswap.exe to hand over to in %s", strTmpDir.toUtf8().constData());
        return false;
    }
    ::chmod(QFile::encodeName(strExe).constData(), 0755);
    if (nIfSave == 1) {
        saveAllDwnSucToFle(0);
        // Handed over while the program runs: the versions are named by a
        // pending entry, as those of a hand-over at start are, until the
        // self-replacement program, holding them, takes the job over. A start
        // of the program meanwhile (once this one has ended) leaves them;
        // ended before it takes over, the next start hands them over again.
        QString strWhy;
        if (!CPendingInstallFile::saveEntry(m_strAppDir, 1, 0, QDir::cleanPath(tTskInfo.strMainExeDir),
                                            mapVerDcpFleDir, 0, &strWhy))
            VLOG(5, "the hand-over is not recorded for the next start: %s", strWhy.toUtf8().constData());
    }
    VLOG(3, "startDetached strTmpUpExeDir:%s", strExe.toUtf8().constData());
    if (!Win32StartDetached(strExe, lstArgs, strTmpDir)) {
        VLOG(5, "Patchswap did not start");
        return false;
    }
    return true;
}
