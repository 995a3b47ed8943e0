// The main window's update tasks: starting, cancelling and following the
// update library's tasks, the forced update of the main program and the
// automatic installation of applications missing from this computer.
#include "Velorn.h"

#include "CAppItemWnd.h"
#include "CBgShadowWnd.h"
#include "CCurVerWnd.h"
#include "CGlobalParam.h"
#include "CNewVersionWnd.h"
#include "MainForceUpWnd.h"
#include "PatchApply.h"
#include "UpCtrlWnd.h"
#include "VelornLog.h"
#include "SafeWrite.h"
#include "LogExcerpt.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

namespace {

// At most this many downloads run at once.
const int kMaxDownloads = 5;

// A name the server supplies may name a folder or a process only when it is
// a plain file name.
bool safeExeName(const QString &strName)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9._-]+$"));
    return re.match(strName).hasMatch() && strName != QLatin1String(".") && strName != QLatin1String("..");
}

} // namespace

void Velorn::connectUpdateWnds()
{
    if (m_pCurVerWnd)
        connect(m_pCurVerWnd, &CCurVerWnd::sigAbtClkRgtUp, this, &Velorn::slot_abtClkRgtUp, Qt::UniqueConnection);
    if (!m_pUpCtrlWnd)
        return;
    connect(m_pUpCtrlWnd, &UpCtrlWnd::sigUpdwnRgtnw, this, &Velorn::slot_startDwnDecpOne, Qt::UniqueConnection);
    connect(m_pUpCtrlWnd, &UpCtrlWnd::sigCanclDwn, this, &Velorn::slot_canclDwn, Qt::UniqueConnection);
    connect(m_pUpCtrlWnd, &UpCtrlWnd::sigOneDwnSuc, this, &Velorn::slot_oneDwnSuc, Qt::UniqueConnection);
    connect(m_pUpCtrlWnd, &UpCtrlWnd::sigStartOneNewWait, this, &Velorn::slot_startOneNewWait,
            Qt::UniqueConnection);
    connect(m_pUpCtrlWnd, &UpCtrlWnd::sigInstRgtNw, this, &Velorn::slot_instRgtNw, Qt::UniqueConnection);
    connect(m_pUpCtrlWnd, &UpCtrlWnd::sigDelOneTask, this, [this](int nTaskId) { forgetTask(nTaskId); });
}

bool Velorn::appDownloading(int nAppId) const
{
    for (auto it = m_mapTaskIdAppId.constBegin(); it != m_mapTaskIdAppId.constEnd(); ++it) {
        if (it.value() == nAppId && m_patchpilot.isDownloading(it.key()))
            return true;
    }
    return false;
}

int Velorn::freeDownloadSlots() const
{
    return qMax(0, kMaxDownloads - runningDownloadCnt());
}

void Velorn::forgetTask(int nTaskId)
{
    const bool bDownload = m_patchpilot.isDownloading(nTaskId);
    m_patchpilot.delOneTask(nTaskId);
    m_mapTaskIdAppId.remove(nTaskId);
    m_setDownloadTasks.remove(nTaskId);
    m_mapTaskIdInsVer.remove(nTaskId);
    if (bDownload)
        scheduleServeSlots();
}

int Velorn::cancelAppTasks(int nAppId)
{
    // The ids are copied first: cancelling changes the map.
    const QList<int> lstTaskIds = m_mapTaskIdAppId.keys(nAppId);
    int nDownloads = 0;
    for (int nTaskId : lstTaskIds) {
        if (m_patchpilot.isDownloading(nTaskId))
            ++nDownloads;
        VLOG(3, "cancel task:%d appId:%d", nTaskId, nAppId);
        m_patchpilot.cancelTask(nTaskId);
        forgetTask(nTaskId);
    }
    if (nDownloads > 0)
        scheduleServeSlots();
    return nDownloads;
}

void Velorn::scheduleServeSlots()
{
    if (m_bServeScheduled)
        return;
    m_bServeScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this]() {
            m_bServeScheduled = false;
            slot_startOneNewWait();
            if (m_pUpCtrlWnd)
                m_pUpCtrlWnd->serveWaitQueue();
        },
        Qt::QueuedConnection);
}

int Velorn::startUpdateTask(taskInfo &tTskInfo, const QMap<int, QString> &mapVerDcpFleDir)
{
    const bool bDownload = tTskInfo.nIfInsOnly != 1;
    if (bDownload) {
        // Of several full packages only the newest is of use.
        bool bAllFull = tTskInfo.mapVerAndInfo.size() > 1;
        for (const versionInfo &ver : qAsConst(tTskInfo.mapVerAndInfo))
            bAllFull = bAllFull && ver.isFullPackage == 1;
        if (bAllFull) {
            const int nLast = tTskInfo.mapVerAndInfo.lastKey();
            const versionInfo newest = tTskInfo.mapVerAndInfo.value(nLast);
            tTskInfo.mapVerAndInfo.clear();
            tTskInfo.mapVerAndInfo.insert(nLast, newest);
        }
        // A new download of an application replaces whatever it was fetching
        // before; the slot the old one held is the new one's.
        const int nReplaced = cancelAppTasks(tTskInfo.nAppId);
        if (tTskInfo.nTaskType == 3) {
            // The install of a missing application takes over from an update
            // the update centre was fetching or waiting to fetch.
            if (m_pUpCtrlWnd)
                m_pUpCtrlWnd->stopItemDownload(tTskInfo.nAppId);
        } else if (m_lstNewAppInsing.removeAll(tTskInfo.nAppId) > 0) {
            VLOG(3, "appId:%d: an update replaces its install", tTskInfo.nAppId);
        }
        if (nReplaced > 0)
            VLOG(3, "appId:%d: a new download replaces %d running", tTskInfo.nAppId, nReplaced);
    }
    m_patchpilot.startTask(tTskInfo, mapVerDcpFleDir);
    m_mapTaskIdAppId.insert(tTskInfo.nTaskId, tTskInfo.nAppId);
    if (bDownload) {
        m_setDownloadTasks.insert(tTskInfo.nTaskId);
    } else if (!mapVerDcpFleDir.isEmpty()) {
        m_mapTaskIdInsVer.insert(tTskInfo.nTaskId, PatchApply::verIntToStr(mapVerDcpFleDir.lastKey()));
    }
    VLOG(3, "task:%d appId:%d type:%d installOnly:%d versions:%d downloads:%d", tTskInfo.nTaskId, tTskInfo.nAppId,
         tTskInfo.nTaskType, tTskInfo.nIfInsOnly,
         int(bDownload ? tTskInfo.mapVerAndInfo.size() : mapVerDcpFleDir.size()), runningDownloadCnt());
    return tTskInfo.nTaskId;
}

void Velorn::requestDownload(taskInfo &tTskInfo)
{
    if (!m_pUpCtrlWnd) {
        startUpManagMovie();
        startUpdateTask(tTskInfo, QMap<int, QString>());
        return;
    }
    // The row that shows the download and installs it afterwards: a tile's
    // offer that has none (yet) gets one.
    if (tTskInfo.nAppId > 0 && m_pUpCtrlWnd->getItemState(tTskInfo.nAppId) < 0) {
        if (CAppItemWnd *pTile = firstTile(tTskInfo.nAppId))
            m_pUpCtrlWnd->appOneAppItem(pTile->GetAppInfo(), 0);
    }
    m_pUpCtrlWnd->slot_clkItemUpstt(tTskInfo.nAppId, tTskInfo);
}

void Velorn::slot_rtnwUp(QMap<int, versionInfo> mapVerAndInfo, int nVerType, int nAppId, int nForceUp)
{
    VLOG(3, "nAppId:%d nVerType:%d nForceUp:%d versions:%d", nAppId, nVerType, nForceUp, int(mapVerAndInfo.size()));
    if (nVerType == 1 && !mapVerAndInfo.isEmpty()) {
        const int nLast = mapVerAndInfo.lastKey();
        const versionInfo newest = mapVerAndInfo.value(nLast);
        mapVerAndInfo.clear();
        mapVerAndInfo.insert(nLast, newest);
    }
    taskInfo tTskInfo;
    tTskInfo.mapVerAndInfo = mapVerAndInfo;
    tTskInfo.nAppId = nAppId;
    if (nAppId != 0) {
        tTskInfo.nTaskType = 2;
        tTskInfo.strMainExeDir = m_pAppPathList.value(nAppId);
        tTskInfo.lstSubExeNms = m_mapAppExeNames.value(nAppId);
        // Through the update centre, within the download slots.
        requestDownload(tTskInfo);
        if (nForceUp == 1)
            setAppItemState(nAppId, 3);
        return;
    }
    if (m_nMainForceUp == 1)
        enterMainForceUp(mapVerAndInfo, nVerType, nAppId, nForceUp);
    if (installKeptMain(mapVerAndInfo, nVerType, nForceUp))
        return;
    tTskInfo.nTaskType = 1;
    tTskInfo.strMainExeDir = m_strAppDir + QStringLiteral("/Velorn.exe");
    tTskInfo.lstSubExeNms = m_mapAppExeNames.value(0);
    requestDownload(tTskInfo);
}

bool Velorn::installKeptMain(const QMap<int, versionInfo> &mapVerAndInfo, int nVerType, int nForceUp)
{
    QMap<int, QString> mapKept;
    if (!takeKeptMainDownload(mapVerAndInfo, nVerType, &mapKept))
        return false;
    const QString strVer = mapVerAndInfo.isEmpty() ? QString() : mapVerAndInfo.last().ver;
    VLOG(3, "the client's download of version %s is kept: installed, not fetched again",
         LogExcerpt(strVer).constData());
    // As when a download ends: from the event loop, not from inside the
    // window's button.
    QTimer::singleShot(0, this, [this, mapKept, nVerType, strVer, nForceUp]() {
        installMainDownload(mapKept, nVerType, QString(), strVer, nForceUp);
    });
    return true;
}

bool Velorn::takeKeptMainDownload(const QMap<int, versionInfo> &mapWanted, int nVerType, QMap<int, QString> *pDirs)
{
    if (!m_pUpCtrlWnd || (nVerType != 0 && nVerType != 1))
        return false;
    // One whose installation failed before this start, which the row has
    // not taken (it was busy when the offer came), goes to the row now.
    if (!m_mapFailedMainDirs.isEmpty() && m_nFailedMainVerType == nVerType
        && downloadHolds(m_mapFailedMainDirs, nVerType, mapWanted.keys())) {
        m_pUpCtrlWnd->setItemVerDcpFleDir(0, m_mapFailedMainDirs, m_nFailedMainVerType);
        m_pUpCtrlWnd->setItemState(0, 5);
        m_mapFailedMainDirs.clear();
    }
    const int nState = m_pUpCtrlWnd->getItemState(0);
    if (nState != 3 && nState != 5)
        return false;
    const QMap<int, QString> mapDirs = m_pUpCtrlWnd->getItemVerDcpFleDir(0);
    // An installer is a file, unpacked versions are folders.
    const int nKeptType = !mapDirs.isEmpty() && QFileInfo(mapDirs.first()).isFile() ? 1 : 0;
    if (nKeptType != nVerType || !downloadHolds(mapDirs, nVerType, mapWanted.keys()))
        return false;
    *pDirs = mapDirs;
    return true;
}

void Velorn::enterMainForceUp(const QMap<int, versionInfo> &mapVerAndInfo, int nVerType, int nAppId, int nForceUp)
{
    if (m_pNewVerWnd)
        m_pNewVerWnd->hide();
    if (!m_pMainForceUpWnd) {
        m_pMainForceUpWnd = new MainForceUpWnd(this);
        connect(m_pMainForceUpWnd, &MainForceUpWnd::sigForceUpExit, this, &Velorn::slot_forceUpExit);
        connect(m_pMainForceUpWnd, &MainForceUpWnd::sigRedown, this, &Velorn::slot_redown);
    }
    m_pMainForceUpWnd->setVerInfo(mapVerAndInfo, nVerType, nAppId, nForceUp);
    const QPoint ptTopLeft = mapToGlobal(QPoint(0, 0));
    m_pMainForceUpWnd->move(ptTopLeft.x() + (width() - m_pMainForceUpWnd->width()) / 2,
                            ptTopLeft.y() + (height() - m_pMainForceUpWnd->height()) / 2);
    if (m_pBkShadowWnd) {
        m_pBkShadowWnd->deleteLater();
        m_pBkShadowWnd = nullptr;
    }
    hide();
    m_pMainForceUpWnd->show();
}

void Velorn::slot_redown(QMap<int, versionInfo> mapVerAndInfo, int nVerType, int nAppId, int nForceUp)
{
    VLOG(3, "nAppId:%d nVerType:%d nForceUp:%d", nAppId, nVerType, nForceUp);
    if (nAppId != 0)
        return;
    if (nVerType == 1 && !mapVerAndInfo.isEmpty()) {
        const int nLast = mapVerAndInfo.lastKey();
        const versionInfo newest = mapVerAndInfo.value(nLast);
        mapVerAndInfo.clear();
        mapVerAndInfo.insert(nLast, newest);
    }
    // What was downloaded and could not be installed is tried again as it is.
    if (installKeptMain(mapVerAndInfo, nVerType, nForceUp))
        return;
    taskInfo tTskInfo;
    tTskInfo.mapVerAndInfo = mapVerAndInfo;
    tTskInfo.nAppId = 0;
    tTskInfo.nTaskType = 1;
    tTskInfo.strMainExeDir = m_strAppDir + QStringLiteral("/Velorn.exe");
    tTskInfo.lstSubExeNms = m_mapAppExeNames.value(0);
    requestDownload(tTskInfo);
}

void Velorn::slot_forceUpExit(int nAppId)
{
    VLOG(3, "nAppId:%d", nAppId);
    if (nAppId != 0)
        return;
    CloseAllOpenProcess(1);
    close();
}

void Velorn::slot_startDwnDecpOne(taskInfo tTskInfo, int nForceUp)
{
    startUpManagMovie();
    if (tTskInfo.nAppId == 0)
        tTskInfo.strMainExeDir = m_strAppDir + QStringLiteral("/Velorn.exe");
    else if (tTskInfo.nAppId > 0)
        tTskInfo.strMainExeDir = m_pAppPathList.value(tTskInfo.nAppId);
    startUpdateTask(tTskInfo, QMap<int, QString>());
    if (nForceUp == 1)
        setAppItemState(tTskInfo.nAppId, 3);
}

void Velorn::slot_canclDwn(int nAppId)
{
    VLOG(3, "nAppId:%d", nAppId);
    cancelAppTasks(nAppId);
}

void Velorn::slot_tskState(int nTaskId, taskState tTskStat)
{
    VLOG(3, "nTaskId:%d tTskStat.nDownProg:%d tTskStat.nProcState:%d", nTaskId, tTskStat.nDownProg,
         tTskStat.nProcState);
    if (!m_mapTaskIdAppId.contains(nTaskId))
        return;
    const int nAppId = m_mapTaskIdAppId.value(nTaskId);
    if (nAppId < 0)
        return;
    int nProg = 0;
    if (tTskStat.nVerWeight * tTskStat.nVerCnt > 0)
        nProg = ((tTskStat.nCurVerIdx - 1) * tTskStat.nVerWeight + tTskStat.nVerProg) * 100
                / (tTskStat.nVerWeight * tTskStat.nVerCnt);
    const bool bDownload = m_setDownloadTasks.contains(nTaskId);

    const bool bEndedFailed = followTask(nTaskId, nAppId, tTskStat, nProg);

    // A task that has ended and that nobody took over (a failure, the end of
    // an installation, a download whose row is gone) is released here: the
    // library keeps nothing for it, and its slot is free.
    if (!m_mapTaskIdAppId.contains(nTaskId) || m_patchpilot.isDownloading(nTaskId))
        return;
    const bool bFailed = tTskStat.nProcState != 0 || bEndedFailed;
    const bool bDownloadEnd = bDownload && tTskStat.nDownProg == 100 && tTskStat.nCurVerIdx == 0;
    const bool bInstallEnd = !bDownload && nProg == 100;
    if (bFailed || bDownloadEnd || bInstallEnd) {
        VLOG(3, "task:%d appId:%d done with (failed:%d)", nTaskId, nAppId, bFailed ? 1 : 0);
        forgetTask(nTaskId);
        if (bDownload)
            scheduleServeSlots();
    }
}

bool Velorn::followTask(int nTaskId, int nAppId, const taskState &tTskReport, int nProg)
{
    const bool bDownload = m_setDownloadTasks.contains(nTaskId);
    // The library records what it installed before it lets go of what the
    // files replaced, and takes the installation back when it cannot: an
    // installation that ended well is recorded, one that failed left the
    // application (and its record) as it was.
    const taskState tTskStat = tTskReport;
    const bool bInstalled = !bDownload && tTskStat.nProcState == 0 && nProg == 100;
    const QString strInsVer = m_mapTaskIdInsVer.value(nTaskId);
    if (!bDownload && tTskStat.nProcState != 0)
        VLOG(5, "installation of appId:%d failed: %s", nAppId, LogExcerpt(tTskStat.strStateText).constData());
    const bool bForced = nAppId == 0 && m_nMainForceUp == 1 && m_pMainForceUpWnd && m_pMainForceUpWnd->isVisible();
    if (m_mapLstDwnAppIdVer.contains(nAppId)) {
        // An installation started at start-up from the pending-install file.
        // Once it has ended, later tasks of the application are ordinary
        // updates again and report to the update centre.
        if (bInstalled) {
            showInstalled(nAppId, strInsVer);
            lstUpSucChgCfgFile(nAppId);
            dropInstalledOffers(nAppId, strInsVer);
            m_mapLstDwnAppIdVer.remove(nAppId);
        } else if (tTskStat.nProcState != 0) {
            VLOG(5, "pending install of appId:%d failed: %s", nAppId, LogExcerpt(tTskStat.strStateText).constData());
            setAppItemState(nAppId, 4);
            m_mapLstDwnAppIdVer.remove(nAppId);
        }
        return tTskStat.nProcState != 0;
    }

    if (!m_lstNewAppInsing.contains(nAppId)) {
        // The forced window hears first: the update centre's handling of the
        // end of the download installs it, and what that installation puts on
        // the forced window (its failure page when nothing could take over)
        // must stay there.
        if (bForced)
            m_pMainForceUpWnd->setTskStat(tTskStat, nAppId);
        if (tTskStat.nProcState != 0 && bDownload) {
            VLOG(5, "download of appId:%d failed: %s", nAppId, LogExcerpt(tTskStat.strStateText).constData());
            // The window that asked for it offers the download again.
            if (nAppId == 0 && m_pNewVerWnd && m_pNewVerWnd->getAppId() == 0)
                m_pNewVerWnd->showDownFailed(tTskStat.nProcState);
            if (nAppId > 0) {
                if (CNewVersionWnd *pWnd = m_mapAppIdNewVerWnd.value(nAppId))
                    pWnd->showDownFailed(tTskStat.nProcState);
            }
        }
        if (m_pUpCtrlWnd) {
            VLOG(3, "m_pUpCtrlWnd->setItemTaskStat");
            m_pUpCtrlWnd->setItemTaskStat(nAppId, tTskStat, nProg);
        }
        if (bForced)
            return tTskStat.nProcState != 0;
        if (bInstalled) {
            showInstalled(nAppId, strInsVer);
            dropInstalledOffers(nAppId, strInsVer);
        } else if (tTskStat.nProcState != 0) {
            // The tile names the step that failed, as the row does.
            setAppItemState(nAppId, bDownload ? 6 : 4);
        }
        return tTskStat.nProcState != 0;
    }

    // A new application.
    if (tTskStat.nProcState == 0 && tTskStat.nDownProg == 100 && tTskStat.nCurVerIdx == 0) {
        taskInfo tInst;
        QString strExeName;
        getNewAppTskInfo(nAppId, tInst, strExeName);
        int nVerType = -1;
        const QMap<int, QString> mapDirs = m_patchpilot.getMapVerDecpFleDir(nAppId, nVerType);
        QString strTarget = QFileInfo(m_pAppPathList.value(nAppId)).absolutePath();
        if (m_pAppPathList.value(nAppId).isEmpty() || !QFileInfo(strTarget).isDir()) {
            if (!safeExeName(strExeName)) {
                VLOG(5, "appId:%d names no usable program:%s", nAppId, LogExcerpt(strExeName).constData());
                setAppItemState(nAppId, 4);
                m_lstNewAppInsing.removeAll(nAppId);
                scheduleServeSlots();
                return true;
            }
            const int nExe = strExeName.indexOf(QLatin1String(".exe"));
            strTarget = m_strAppDir + QStringLiteral("/module/") + (nExe > 0 ? strExeName.left(nExe) : strExeName);
            SafeMakeFolder(strTarget);
        }
        if (mapDirs.isEmpty() || !safeExeName(strExeName)) {
            VLOG(5, "appId:%d downloaded nothing to install", nAppId);
            setAppItemState(nAppId, 4);
            m_lstNewAppInsing.removeAll(nAppId);
            scheduleServeSlots();
            return true;
        }
        tInst.strMainExeDir = strTarget + QLatin1Char('/') + strExeName;
        tInst.nIfInsOnly = 1;
        // The installer, once started, has installed only when it ends well
        // and leaves this program; the version is the one downloaded.
        m_mapNewAppExe.insert(nAppId, tInst.strMainExeDir);
        m_mapNewAppVer.insert(nAppId, tInst.mapVerAndInfo.isEmpty() ? QString() : tInst.mapVerAndInfo.last().ver);
        startUpdateTask(tInst, mapDirs);
        return false;
    }
    if (bInstalled) {
        // The library's part is done. An installer that runs on its own is
        // followed to its end, and the tile says installing until then;
        // anything else the library installed in place and recorded.
        if (installAwaited(nAppId))
            setAppItemState(nAppId, 3);
        else
            showInstalled(nAppId, strInsVer);
        m_lstNewAppInsing.removeAll(nAppId);
        scheduleServeSlots();
    } else if (tTskStat.nProcState != 0) {
        VLOG(5, "new application appId:%d failed: %s", nAppId, LogExcerpt(tTskStat.strStateText).constData());
        setAppItemState(nAppId, bDownload ? 6 : 4);
        m_lstNewAppInsing.removeAll(nAppId);
        scheduleServeSlots();
    }
    return tTskStat.nProcState != 0;
}

bool Velorn::recordInstalledVersion(int nAppId, const QString &strVer)
{
    // What is installed is recorded, or the next start would count the
    // application as missing (and install it again) or as older than it is
    // (and offer the same update again); the version installed, not the one
    // the list names now, or a newer one on offer would count as installed.
    if (nAppId <= 0)
        return true;
    CAppItemWnd *pTile = firstTile(nAppId);
    const QString strInstalled = strVer.isEmpty() && pTile ? pTile->GetAppInfo().ver : strVer;
    if (strInstalled.isEmpty() || chgVerXmlFile(nAppId, strInstalled))
        return true;
    VLOG(5, "appId:%d installed files whose version could not be recorded: the installation failed", nAppId);
    return false;
}

void Velorn::showInstalled(int nAppId, const QString &strVer)
{
    // The tile's own change to "current" takes the list's version as the
    // installed one; the version that was installed is what counts.
    setAppItemState(nAppId, 0);
    if (nAppId > 0 && !strVer.isEmpty())
        m_mapAppIdLocVer[nAppId] = strVer;
}

void Velorn::dropInstalledOffers(int nAppId, const QString &strInstalled)
{
    CAppItemWnd *pTile = nAppId > 0 ? firstTile(nAppId) : nullptr;
    if (!pTile)
        return;
    AppInfo info = pTile->GetAppInfo();
    const int nBefore = info.vecIncVerInfo.size() + info.vecFullVerInfo.size();
    info.vecIncVerInfo = versionsNewerThan(offersNewerThanInstalled(nAppId, info.vecIncVerInfo), strInstalled);
    info.vecFullVerInfo = versionsNewerThan(offersNewerThanInstalled(nAppId, info.vecFullVerInfo), strInstalled);
    const int nAfter = info.vecIncVerInfo.size() + info.vecFullVerInfo.size();
    if (nAfter == nBefore)
        return;
    VLOG(3, "appId:%d offers %d of its %d versions after the installation", nAppId, nAfter, nBefore);
    pTile->SetAppInfo(info);
}

void Velorn::slot_tskDwnSucToIns(int nAppId, int nIfNew, int nMustBefAft)
{
    Q_UNUSED(nMustBefAft)
    if (nAppId <= 0)
        return;
    setAppItemState(nAppId, 3);
    if (nIfNew != 1 && m_pUpCtrlWnd)
        m_pUpCtrlWnd->setItemState(nAppId, 4);
}

void Velorn::slot_startOneNewWait()
{
    // Missing applications go first, while download slots are free.
    while (!m_lstNewAppWait.isEmpty() && freeDownloadSlots() > 0) {
        const int nAppId = m_lstNewAppWait.takeFirst();
        CAppItemWnd *pTile = firstTile(nAppId);
        if (!pTile) {
            // Gone from the workbench: it must not hold up the ones behind it.
            VLOG(3, "waiting appId:%d has no tile any more", nAppId);
            continue;
        }
        VLOG(3, "start waiting new application appId:%d", nAppId);
        startNewAppInstall(pTile);
    }
}

void Velorn::startOrQueueNewApp(CAppItemWnd *pTile)
{
    const int nAppId = pTile->GetAppInfo().appId;
    const int nUpWaiting = m_pUpCtrlWnd ? m_pUpCtrlWnd->getWaitCnt() : 0;
    if (m_lstNewAppWait.isEmpty() && nUpWaiting == 0 && freeDownloadSlots() > 0) {
        startNewAppInstall(pTile);
        return;
    }
    if (!m_lstNewAppWait.contains(nAppId))
        m_lstNewAppWait.append(nAppId);
    setAppItemState(nAppId, 5);
}

void Velorn::slot_noneUp()
{
    stopUpManagMovie();
    ui->ntRedLbl->hide();
}

void Velorn::slot_appClkRetryUp(AppInfo tApInf, int nNew)
{
    const int nAppId = tApInf.appId;
    VLOG(3, "appId:%d nNew:%d", nAppId, nNew);
    if (nAppId <= 0)
        return;
    CAppItemWnd *pTile = firstTile(nAppId);
    if (nNew == 1) {
        // The install of a missing application again, within the download slots.
        if (pTile)
            startOrQueueNewApp(pTile);
        return;
    }
    if (!m_pUpCtrlWnd)
        return;
    // What was downloaded and is still there is installed; anything else is
    // downloaded again, within the download slots.
    const QMap<int, QString> mapDirs = m_pUpCtrlWnd->getItemVerDcpFleDir(nAppId);
    const int nState = m_pUpCtrlWnd->getItemState(nAppId);
    bool bUnpacked = !mapDirs.isEmpty() && (nState == 3 || nState == 5);
    for (const QString &strDir : mapDirs)
        bUnpacked = bUnpacked && QFileInfo::exists(strDir);
    if (bUnpacked) {
        VLOG(3, "appId:%d retry installs what was downloaded", nAppId);
        subInstRgtNw(nAppId);
        return;
    }
    if (nState < 0 && (!pTile || (pTile->GetAppInfo().vecIncVerInfo.isEmpty()
                                  && pTile->GetAppInfo().vecFullVerInfo.isEmpty()))) {
        VLOG(3, "appId:%d has nothing to retry", nAppId);
        // After the tile's own change to "installing".
        QTimer::singleShot(0, this, [this, nAppId]() { setAppItemState(nAppId, 4); });
        return;
    }
    VLOG(3, "appId:%d retry downloads again", nAppId);
    if (nState < 0 && pTile)
        m_pUpCtrlWnd->appOneAppItem(pTile->GetAppInfo(), 0);
    // The row's own offer is what is fetched.
    taskInfo tTskInfo = m_pUpCtrlWnd->getItemTask(nAppId);
    tTskInfo.strMainExeDir = m_pAppPathList.value(nAppId);
    tTskInfo.lstSubExeNms = m_mapAppExeNames.value(nAppId);
    m_pUpCtrlWnd->slot_clkItemUpstt(nAppId, tTskInfo);
    if (m_pUpCtrlWnd->getItemState(nAppId) == 6)
        QTimer::singleShot(0, this, [this, nAppId]() { setAppItemState(nAppId, 5); });
}

void Velorn::fillNewAppTskInfo(AppInfo tAppInfo, taskInfo &tTskInfo)
{
    versionInfo ver;
    ver.ver = tAppInfo.ver;
    ver.updateContent = tAppInfo.appBrief;
    ver.packageUrl = tAppInfo.downLoadUrl;
    // The list's download address is the application's installer package,
    // and the update library tells an installer package from one of files to
    // copy only by this flag: without it the installer, its set-up and the
    // files below it would be copied into the application's folder as they
    // are. An application that is missing must be installed (forced), and the
    // list gives no size.
    ver.isFullPackage = 1;
    ver.isForceUpdate = 1;
    ver.appId = tAppInfo.appId;
    ver.fileSize = 0;
    tTskInfo.mapVerAndInfo.clear();
    tTskInfo.mapVerAndInfo.insert(
        CGlobalParam::verStrToInt(tAppInfo.ver, CGlobalParam::getMaxVerSegCnt(QStringList{tAppInfo.ver})), ver);
    tTskInfo.nTaskType = 3;
    tTskInfo.nAppId = tAppInfo.appId;
    tTskInfo.strMainExeDir = m_pAppPathList.value(tAppInfo.appId);
    tTskInfo.lstSubExeNms = m_mapAppExeNames.value(tAppInfo.appId);
}

void Velorn::getNewAppTskInfo(int nAppId, taskInfo &tTskInfo, QString &strExeName)
{
    if (nAppId <= 0)
        return;
    // With several tiles of the application the last one wins.
    for (CAppItemWnd *pTile : qAsConst(m_listAppItemWnd)) {
        if (!pTile || pTile->GetAppInfo().appId != nAppId)
            continue;
        const AppInfo info = pTile->GetAppInfo();
        strExeName = info.mainProcessName;
        fillNewAppTskInfo(info, tTskInfo);
    }
}
