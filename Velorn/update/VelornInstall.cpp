// Installing what was downloaded: asking first, closing what the installation
// replaces, full installers with their install poll, incremental versions of
// modules through the update library and of the main program through the
// self-replacement program.
#include "Velorn.h"

#include "BefInsTipWnd.h"
#include "CAppItemWnd.h"
#include "CBgShadowWnd.h"
#include "CModalTipWnd.h"
#include "CModuleCloser.h"
#include "CNewVersionWnd.h"
#include "CTavoApi.h"
#include "MainForceUpWnd.h"
#include "PatchApply.h"
#include "SafeWrite.h"
#include "UpCtrlWnd.h"
#include "VelornLog.h"
#include "ProcessTable.h"
#include "Win32Port.h"
#include "LogExcerpt.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTabBar>
#include <QTimer>

#include <csignal>
#include <unistd.h>

namespace {

const int kLiveStreamHelperId = 1008;
const int kInstallPollTicks = 30;
const int kInstallerStartMs = 10000;

const int kProgramsEndMs = 5000;

// This user's processes (this one left out) whose program is the file
// strExe, or lies inside strDir when that is given.
QList<ProcessEntry> processesOf(const QString &strExe, const QString &strDir)
{
    QList<ProcessEntry> lstFound;
    const QString strWanted = strExe.isEmpty() ? QString() : QFileInfo(strExe).canonicalFilePath();
    const QString strInside = strDir.isEmpty() ? QString() : QFileInfo(strDir).canonicalFilePath() + QLatin1Char('/');
    if (strWanted.isEmpty() && strInside.size() <= 1)
        return lstFound;
    for (const ProcessEntry &entry : ProcessTable::ofThisUser()) {
        if (entry.pid <= 1 || entry.program.isEmpty())
            continue;
        if ((!strWanted.isEmpty() && entry.program == strWanted)
            || (strInside.size() > 1 && entry.program.startsWith(strInside)))
            lstFound.append(entry);
    }
    return lstFound;
}

// A process group of its own, so that the installer ends with whatever it
// started (a script's commands). The group is named by its leader as it was
// seen at the start (its id and start time), so that it is never taken for
// a later group of the same id, also once the leader has ended.
class CInstallerProcess : public Win32ChildProcess
{
public:
    // Right after the start, before the event loop can wait for the leader.
    void noteGroup()
    {
        m_nGroupId = processId();
        m_nLeaderStart = ProcessTable::startTime(m_nGroupId);
    }
    qint64 groupId() const { return m_nLeaderStart != 0 ? m_nGroupId : 0; }
    quint64 leaderStart() const { return m_nLeaderStart; }

protected:
    void setupChildProcess() override
    {
        Win32ChildProcess::setupChildProcess();
        ::setpgid(0, 0);
    }

private:
    qint64 m_nGroupId = 0;
    quint64 m_nLeaderStart = 0;
};

} // namespace

QString Velorn::appProgramFolder(int nAppId) const
{
    // A module's own folder in the program folder's module tree holds
    // nothing but its programs; anywhere else only its program file counts.
    const QString strExe = m_pAppPathList.value(nAppId);
    if (strExe.isEmpty())
        return QString();
    const QString strDir = QFileInfo(strExe).absolutePath();
    return PatchApply::isInside(strDir, m_strAppDir + QStringLiteral("/module")) ? strDir : QString();
}

void Velorn::rememberAppProcess(int nAppId, QProcess *pProcess)
{
    const qint64 nPid = pProcess ? pProcess->processId() : 0;
    const quint64 nStart = nPid > 0 ? ProcessTable::startTime(nPid) : 0;
    if (nStart == 0)
        return;
    // Processes that ended meanwhile are forgotten.
    for (auto it = m_mapAppIdStartedPids.begin(); it != m_mapAppIdStartedPids.end();) {
        if (ProcessTable::startTime(it->first) != it->second)
            it = m_mapAppIdStartedPids.erase(it);
        else
            ++it;
    }
    m_mapAppIdStartedPids.insert(nAppId, qMakePair(nPid, nStart));
}

bool Velorn::appProgramsRun(int nAppId)
{
    for (const auto &proc : m_mapAppIdStartedPids.values(nAppId)) {
        if (OwnProcess::hold(proc.first, proc.second).isHeld())
            return true;
    }
    return !processesOf(m_pAppPathList.value(nAppId), appProgramFolder(nAppId)).isEmpty();
}

void Velorn::endAppPrograms(int nAppId, const QString &strImageName, std::function<void()> fnThen)
{
    // Each one held as it was seen (the recorded ones by their start time,
    // the ones found by their start time in the table): a process that has
    // taken over one of these ids since is never hit.
    std::vector<OwnProcess> lstHeld;
    auto add = [&lstHeld](OwnProcess process) {
        for (const OwnProcess &held : lstHeld) {
            if (held.pid() == process.pid())
                return;
        }
        if (process.isHeld())
            lstHeld.push_back(std::move(process));
    };
    for (const auto &proc : m_mapAppIdStartedPids.values(nAppId))
        add(OwnProcess::hold(proc.first, proc.second));
    m_mapAppIdStartedPids.remove(nAppId);
    for (const ProcessEntry &entry : processesOf(m_pAppPathList.value(nAppId), appProgramFolder(nAppId)))
        add(OwnProcess::hold(entry));
    if (nAppId == kLiveStreamHelperId) {
        for (OwnProcess &helper : takeStartedHelpers())
            add(std::move(helper));
    }
    if (!strImageName.isEmpty()) {
        const QString strRoot = CModuleCloser::programRoot();
        for (const ProcessEntry &entry : CModuleCloser::installedProcessesNamed(strImageName, strRoot))
            add(OwnProcess::hold(entry));
    }
    // A wait that has not ended yet is taken over: the installation follows
    // the end of its programs as well, once, from here.
    std::vector<OwnProcess> lstWaited;
    if (ProcessEndWatch *pEarlier = m_mapAppEndWatch.take(nAppId)) {
        lstWaited = pEarlier->takeProcesses();
        delete pEarlier;
    }
    if (lstHeld.empty() && lstWaited.empty()) {
        fnThen();
        return;
    }
    // Gone (or only waiting to be reaped) before anything is replaced; the
    // window goes on meanwhile, and the tile cannot open the application.
    auto *pWatch = new ProcessEndWatch(this);
    for (OwnProcess &process : lstHeld) {
        VLOG(3, "appId:%d ending pid:%lld before its files are replaced", nAppId, process.pid());
        if (process.signal(SIGKILL))
            pWatch->add(std::move(process));
    }
    for (OwnProcess &process : lstWaited)
        pWatch->add(std::move(process));
    m_mapAppEndWatch.insert(nAppId, pWatch);
    setAppItemState(nAppId, 3);
    connect(pWatch, &ProcessEndWatch::finished, this, [this, pWatch, nAppId, fnThen](bool bAllEnded) {
        if (m_mapAppEndWatch.value(nAppId) == pWatch)
            m_mapAppEndWatch.remove(nAppId);
        pWatch->deleteLater();
        if (!bAllEnded)
            VLOG(5, "appId:%d a program did not end", nAppId);
        fnThen();
    });
    pWatch->start(kProgramsEndMs);
}

bool Velorn::startMainInstaller(const QMap<int, QString> &mapVerDcpFleDir)
{
    if (mapVerDcpFleDir.size() != 1)
        return false;
    const QString strSetup = mapVerDcpFleDir.first();
    // Only an installer the update library fetched and checked, that no one
    // else could have changed since, is run.
    QString strNotOurs;
    if (!PatchApply::isInside(strSetup, m_patchpilot.downloadRoot()) || !QFileInfo(strSetup).isFile()
        || !SafeOwnedPath(strSetup, QCoreApplication::applicationDirPath(), &strNotOurs)
        || !Win32StartDetached(strSetup, QStringList(), QFileInfo(strSetup).absolutePath())) {
        if (!strNotOurs.isEmpty())
            VLOG(5, "installer not run, another user could have placed it: %s", strNotOurs.toUtf8().constData());
        VLOG(3, "start velorn full install fail, dir:%s", strSetup.toUtf8().constData());
        return false;
    }
    return true;
}

void Velorn::slot_oneDwnSuc(int nAppId, QString strAppNm, QString strVer, int nIfForceUp)
{
    VLOG(3, "nAppId:%d strVer:%s nIfForceUp:%d", nAppId, LogExcerpt(strVer).constData(), nIfForceUp);
    // The ids are copied first: the loop deletes tasks.
    const QList<int> lstTaskIds = m_mapTaskIdAppId.keys(nAppId);
    for (int nTaskId : lstTaskIds) {
        int nVerType = -1;
        const QMap<int, QString> mapDirs = m_patchpilot.getMapVerDecpFleDir(nTaskId, nVerType);
        if (m_pUpCtrlWnd)
            m_pUpCtrlWnd->setItemVerDcpFleDir(nAppId, mapDirs, nVerType);
        forgetTask(nTaskId);

        if (nAppId != 0) {
            slot_instRgtNw(nAppId, strAppNm, strVer, nIfForceUp);
            continue;
        }
        if (!installMainDownload(mapDirs, nVerType, strAppNm, strVer, nIfForceUp))
            return;
    }
}

bool Velorn::installMainDownload(const QMap<int, QString> &mapDirs, int nVerType, const QString &strAppNm,
                                 const QString &strVer, int nIfForceUp)
{
    if (m_nMainForceUp == 1 && m_pMainForceUpWnd && m_pMainForceUpWnd->isVisible()) {
        m_pMainForceUpWnd->hide();
        bool bGone = false;
        if (nVerType == 1) {
            bGone = startMainInstaller(mapDirs);
            if (bGone)
                CloseWndFunc();
        } else if (nVerType == 0) {
            taskInfo tTskInfo;
            tTskInfo.strMainExeDir = m_strAppDir + QStringLiteral("/Velorn.exe");
            tTskInfo.nTaskType = 1;
            tTskInfo.nAppId = 0;
            bGone = repInstVelorn(tTskInfo, mapDirs, 1);
            if (bGone)
                endForReplacement();
        }
        if (!bGone) {
            // Nothing takes over: the forced window comes back with its failure
            // page instead of leaving a hidden program with nothing on screen.
            // It stays until the user tries again or leaves.
            VLOG(5, "forced update of the client could not be installed, type:%d", nVerType);
            taskState st;
            st.nProcState = kTaskFailInstall;
            st.strStateText = tr("安装失败");
            m_pMainForceUpWnd->setTskStat(st, 0);
            m_pMainForceUpWnd->show();
        }
        return false;
    }
    BefInsTipWnd *pTip = new BefInsTipWnd(0, nIfForceUp, strAppNm, strVer, tr("客户端"), window());
    if (m_pNewVerWnd)
        m_pNewVerWnd->close();
    if (pTip->exec() != 1)
        return true;
    if (nVerType == 1) {
        if (startMainInstaller(mapDirs))
            CloseWndFunc();
    } else if (nVerType == 0) {
        subInstRgtNw(0);
    }
    return true;
}

void Velorn::slot_instRgtNw(int nAppId, QString strAppNm, QString strVer, int nIfForceUp)
{
    VLOG(3, "nAppId:%d", nAppId);
    if (nAppId == kLiveStreamHelperId) {
        CAppItemWnd *pTile = firstTile(nAppId);
        if (!pTile)
            return;
        const QString strName = pTile->GetAppInfo().mainProcessName;
        const bool bPlainName = Win32IsSafeImageName(strName);
        // The helper runs on its own, not in a tab: whether it runs is seen by
        // its name, or by its program whatever name the list gives it, so that
        // a running helper is never replaced without asking.
        const bool bRunning = (bPlainName && IsProcessRunning(strName)) || appProgramsRun(nAppId);
        if (!bRunning) {
            if (!installFollowsEnds(nAppId))
                subInstRgtNw(nAppId);
            return;
        }
        BefInsTipWnd *pTip = new BefInsTipWnd(nAppId, nIfForceUp, strAppNm, strVer, tr("应用"), window());
        placeOverOffer(pTip, nAppId);
        if (pTip->exec() != 1)
            return;
        // Ended by the process ids recorded when it was started and by its
        // program file, wherever it lies and whatever name the list gives it;
        // by a plain name only among this installation's own programs.
        endAppPrograms(nAppId, bPlainName ? strName : QString(), [this, nAppId]() { subInstRgtNw(nAppId); });
        return;
    }
    // A program of the application that runs outside its tab (one the host
    // lost track of) is asked about and ended like an open one.
    if (m_pStartedProcMapList.contains(nAppId) || appProgramsRun(nAppId)) {
        BefInsTipWnd *pTip = new BefInsTipWnd(nAppId, nIfForceUp, strAppNm, strVer, tr("应用"), window());
        placeOverOffer(pTip, nAppId);
        if (pTip->exec() != 1)
            return;
        removeTabOfApp(nAppId);
        clsOneTabBefInstall(nAppId, -1);
        // Once the module has had its say and has gone.
        moduleCloser()->whenDone(this, [this, nAppId]() {
            endAppPrograms(nAppId, QString(), [this, nAppId]() { subInstRgtNw(nAppId); });
        });
        return;
    }
    if (!installFollowsEnds(nAppId))
        subInstRgtNw(nAppId);
}

bool Velorn::installFollowsEnds(int nAppId) const
{
    if (!m_mapAppEndWatch.contains(nAppId))
        return false;
    VLOG(3, "appId:%d: its installation follows the end of its programs", nAppId);
    return true;
}

void Velorn::subInstRgtNw(int nAppId)
{
    if (!m_pUpCtrlWnd)
        return;
    taskInfo tTskInfo;
    QMap<int, QString> mapDirs;
    const int nType = m_pUpCtrlWnd->takeItemInstInfo(nAppId, tTskInfo, mapDirs);
    VLOG(3, "nAppId:%d type:%d versions:%d", nAppId, nType, int(mapDirs.size()));
    if (nAppId == 0) {
        CModalTipWnd *pTip = new CModalTipWnd(tr("安装过程将关闭主程序,请确保做好数据保存"), 1, 0,
                                              QStringLiteral("changCorpWnd"), this, tr("立即安装"), tr("稍后安装"));
        if (pTip->exec() == 0) {
            m_pUpCtrlWnd->setItemState(0, 3);
            return;
        }
        if (nType != 0) {
            if (startMainInstaller(mapDirs))
                CloseWndFunc();
            else
                m_pUpCtrlWnd->setItemState(0, 5); // its retry asks and tries again
            return;
        }
        tTskInfo.strMainExeDir = m_strAppDir + QStringLiteral("/Velorn.exe");
        tTskInfo.nTaskType = 1;
        tTskInfo.nAppId = 0;
        if (repInstVelorn(tTskInfo, mapDirs, 1))
            endForReplacement();
        else
            m_pUpCtrlWnd->setItemState(0, 5);
        return;
    }
    if (tTskInfo.nAppId != nAppId) {
        // The update centre holds nothing of this application to install.
        VLOG(3, "nothing to install for appId:%d", nAppId);
        // After the caller's own state change (a tile's retry shows 3 after asking).
        QTimer::singleShot(0, this, [this, nAppId]() { setAppItemState(nAppId, 4); });
        return;
    }
    bool bUnpacked = !mapDirs.isEmpty();
    for (const QString &strDir : mapDirs)
        bUnpacked = bUnpacked && QFileInfo::exists(strDir);
    if (!bUnpacked) {
        // Nothing (left) to install: the download has to be made again, and
        // the row offers that; no task is started that would fetch it outside
        // the download slots.
        VLOG(5, "appId:%d has no unpacked download to install", nAppId);
        m_pUpCtrlWnd->setItemState(nAppId, 2);
        QTimer::singleShot(0, this, [this, nAppId]() { setAppItemState(nAppId, 6); });
        return;
    }
    if (nType == 1) {
        const QString strVerText = PatchApply::verIntToStr(mapDirs.lastKey());
        // What an installer of its own did cannot be taken back: it runs only
        // when its version can be recorded afterwards, so that the files and
        // the record never part.
        QString strWhy;
        if (!versionsRecordable(&strWhy)) {
            VLOG(5, "appId:%d not installed, its version could not be recorded: %s", nAppId,
                 strWhy.toUtf8().constData());
            installFailed(nAppId);
            return;
        }
        if (!startFullInstallOk(nAppId, mapDirs.first()))
            return;
        m_mapAppIdInstallerVer.insert(nAppId, strVerText);
        slot_fullStartInstall(nAppId, strVerText);
        setAppItemState(nAppId, 3);
        return;
    }
    setAppItemState(nAppId, 3);
    tTskInfo.nIfInsOnly = 1;
    tTskInfo.strMainExeDir = m_pAppPathList.value(nAppId);
    startUpdateTask(tTskInfo, mapDirs);
}

void Velorn::startFullInstall(int nAppId, QString strFile)
{
    startFullInstallOk(nAppId, strFile);
}

bool Velorn::startFullInstallOk(int nAppId, const QString &strFile)
{
    VLOG(3, "startFullInstall");
    if (QProcess *pInstaller = startInstallerProcess(nAppId, strFile)) {
        followInstaller(nAppId, pInstaller, m_pAppPathList.value(nAppId));
        return true;
    }
    if (m_pUpCtrlWnd) {
        taskState st;
        st.nProcState = 9;
        st.strStateText = tr("启动安装进程失败，进程路径:%1，可路径下找到程序安装").arg(strFile);
        VLOG(3, "m_pUpCtrlWnd->setItemTaskStat");
        m_pUpCtrlWnd->setItemTaskStat(nAppId, st, 0);
    }
    setAppItemState(nAppId, 4);
    return false;
}

QProcess *Velorn::startInstallerProcess(int nAppId, const QString &strFile)
{
    // One installer per application at a time: a second one would work on
    // the same folder beside the first.
    if (m_mapAppIdInstaller.contains(nAppId)) {
        VLOG(5, "appId:%d: an installer of it runs already, no second one:%s", nAppId, strFile.toUtf8().constData());
        return nullptr;
    }
    // Only an installer the update library fetched and checked is run.
    if (PatchApply::isInside(strFile, m_patchpilot.downloadRoot()) && QFileInfo(strFile).isFile()) {
        // The process has no parent, so that the end of this program neither
        // waits for the installer nor ends it.
        auto *pInstaller = new CInstallerProcess;
        pInstaller->setProgram(strFile);
        pInstaller->setWorkingDirectory(QFileInfo(strFile).absolutePath());
        // A module's installer installs where the application's tile starts
        // it from, and nowhere else.
        if (nAppId > 0 && m_pAppPathList.contains(nAppId)) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QString::fromLatin1(Patchpilot::installProgramVariable()), m_pAppPathList.value(nAppId));
            pInstaller->setProcessEnvironment(env);
        }
        pInstaller->setStandardInputFile(QProcess::nullDevice());
        pInstaller->setStandardOutputFile(QProcess::nullDevice());
        pInstaller->setStandardErrorFile(QProcess::nullDevice());
        connect(pInstaller, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), pInstaller,
                &QObject::deleteLater);
        pInstaller->start();
        if (pInstaller->waitForStarted(kInstallerStartMs)) {
            pInstaller->noteGroup();
            VLOG(3, "installer of appId:%d runs, pid:%lld", nAppId, pInstaller->processId());
            return pInstaller;
        }
        delete pInstaller;
    }
    VLOG(5, "installer did not start:%s", strFile.toUtf8().constData());
    return nullptr;
}

bool Velorn::startPolledInstaller(int nAppId, const QString &strSetup)
{
    QProcess *pInstaller = startInstallerProcess(nAppId, strSetup);
    if (!pInstaller)
        return false;
    // What the download's task expects of it: its program, its version.
    followInstaller(nAppId, pInstaller, m_mapNewAppExe.take(nAppId));
    const QString strVer = m_mapNewAppVer.take(nAppId);
    if (!strVer.isEmpty())
        m_mapAppIdInstallerVer.insert(nAppId, strVer);
    return true;
}

void Velorn::followInstaller(int nAppId, QProcess *pInstaller, const QString &strProgram)
{
    // Only the installer's own end tells whether it installed: the program
    // may be there before (an update, a reinstall) or be made by an installer
    // that fails afterwards.
    m_mapAppIdInstallerExe.insert(nAppId, strProgram);
    connect(pInstaller, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this, nAppId, pInstaller](int nExitCode, QProcess::ExitStatus status) {
                installerEnded(nAppId, pInstaller, status == QProcess::NormalExit ? nExitCode : -1);
            });
    m_mapAppIdInstaller.insert(nAppId, pInstaller);
}

void Velorn::endInstallers(int nAppId, const QList<QProcess *> &lstInstallers, std::function<void()> fnThen)
{
    // Each installer's group ends with it, also when its leader has ended
    // already: every member of this user's, stopped first so that none starts
    // another, then ended one by one. Members of other users (a command the
    // installer ran as someone else) are not ours to end, and the group as a
    // whole is never signalled.
    auto *pWatch = new ProcessEndWatch(this);
    for (QProcess *pInstaller : lstInstallers) {
        auto *pOwn = dynamic_cast<CInstallerProcess *>(pInstaller);
        if (!pOwn || pOwn->groupId() == 0)
            continue;
        std::vector<OwnProcess> lstMembers = StopOwnGroup(pOwn->groupId(), pOwn->leaderStart());
        VLOG(3, "appId:%d ending installer group:%lld, %d processes of this user", nAppId, pOwn->groupId(),
             int(lstMembers.size()));
        for (OwnProcess &member : lstMembers) {
            if (member.signal(SIGKILL))
                pWatch->add(std::move(member));
        }
    }
    connect(pWatch, &ProcessEndWatch::finished, this, [this, pWatch, nAppId, fnThen](bool bAllEnded) {
        pWatch->deleteLater();
        if (!bAllEnded)
            VLOG(5, "appId:%d an installer did not end", nAppId);
        fnThen();
    });
    pWatch->start(kProgramsEndMs);
}

void Velorn::slot_fullStartInstall(int nAppId, QString strVer)
{
    VLOG(3, "nAppId:%d strVer:%s", nAppId, LogExcerpt(strVer).constData());
    if (nAppId != 0) {
        // A poll of an earlier installer of the same application is replaced.
        endInstallPoll(nAppId);
        QTimer *pTimer = new QTimer;
        connect(pTimer, &QTimer::timeout, this, &Velorn::slot_instNewAppTmout);
        pTimer->start(m_nInstallPollMs);
        m_mapNewAppIdTimer.insert(nAppId, pTimer);
        m_mapNewAppIdAndNum.insert(nAppId, 0);
        return;
    }
    endForReplacement();
}

void Velorn::endForReplacement()
{
    VLOG(3, "the client is being replaced: it closes");
    if (!m_bSessionEnding)
        beginSessionEnd();
    if (m_pMainForceUpWnd)
        m_pMainForceUpWnd->hide();
    if (m_pBkShadowWnd) {
        m_pBkShadowWnd->hide();
        m_pBkShadowWnd->deleteLater();
        m_pBkShadowWnd = nullptr;
    }
    hide();
    // The main program's own download is not recorded: it is being installed.
    CloseAllOpenProcess(0);
    CTavoApi::GetInstance()->FiniLib();
    // The program ends by leaving its event loop, not by killing its own image name.
    quitProgram();
}

void Velorn::endInstallPoll(int nAppId)
{
    if (QTimer *pTimer = m_mapNewAppIdTimer.take(nAppId)) {
        pTimer->stop();
        pTimer->deleteLater();
    }
    m_mapNewAppIdAndNum.remove(nAppId);
}

void Velorn::installerEnded(int nAppId, QProcess *pInstaller, int nExitCode)
{
    // An installer whose poll has timed out, or that a later one replaced, is
    // no longer waited for.
    if (m_mapAppIdInstaller.value(nAppId) != pInstaller)
        return;
    m_mapAppIdInstaller.remove(nAppId);
    endInstallPoll(nAppId);
    const QString strVer = m_mapAppIdInstallerVer.take(nAppId);
    const QString strProgram = m_mapAppIdInstallerExe.take(nAppId);
    if (nExitCode != 0) {
        VLOG(5, "installer of appId:%d failed, exit status:%d", nAppId, nExitCode);
        installFailed(nAppId);
        return;
    }
    if (!strProgram.isEmpty() && !QFileInfo(strProgram).isFile()) {
        VLOG(5, "installer of appId:%d ended well but left no program:%s", nAppId, strProgram.toUtf8().constData());
        installFailed(nAppId);
        return;
    }
    VLOG(3, "installer of appId:%d ended well", nAppId);
    if (!recordInstalledVersion(nAppId, strVer)) {
        installFailed(nAppId);
        return;
    }
    showInstalled(nAppId, strVer);
    dropInstalledOffers(nAppId, strVer);
    if (m_pUpCtrlWnd)
        m_pUpCtrlWnd->setItemTaskStat(nAppId, taskState(), 100);
}

void Velorn::installFailed(int nAppId)
{
    setAppItemState(nAppId, 4);
    if (m_pUpCtrlWnd) {
        taskState st;
        st.nProcState = 10;
        st.strStateText = tr("安装失败");
        m_pUpCtrlWnd->setItemTaskStat(nAppId, st, 0);
    }
}

void Velorn::slot_instNewAppTmout()
{
    QTimer *pTimer = qobject_cast<QTimer *>(sender());
    const int nAppId = m_mapNewAppIdTimer.key(pTimer, -1);
    if (!pTimer || nAppId < 0) {
        if (pTimer) {
            pTimer->stop();
            pTimer->deleteLater();
        }
        return;
    }
    const int nNum = m_mapNewAppIdAndNum.value(nAppId) + 1;
    m_mapNewAppIdAndNum[nAppId] = nNum;
    VLOG(3, "nId:%d m_mapNewAppIdAndNum[nId]:%d", nAppId, nNum);
    if (!m_mapAppIdInstaller.contains(nAppId)) {
        // Nothing left to wait for: the installer's end has decided.
        endInstallPoll(nAppId);
        return;
    }
    // The installer's end decides, within the poll's time.
    if (nNum <= kInstallPollTicks)
        return;
    VLOG(5, "installer of appId:%d has not ended in time: it is ended", nAppId);
    // Ended with what it started before the tile and the row offer the retry:
    // a second installer must never work on the same folder beside it.
    QProcess *pInstaller = m_mapAppIdInstaller.take(nAppId);
    m_mapAppIdInstallerVer.remove(nAppId);
    m_mapAppIdInstallerExe.remove(nAppId);
    endInstallPoll(nAppId);
    endInstallers(nAppId, {pInstaller}, [this, nAppId]() { installFailed(nAppId); });
}
