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
#include "UpCtrlWnd.h"
#include "VelornLog.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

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
    connect(m_pUpCtrlWnd, &UpCtrlWnd::sigDelOneTask, this, [this](int nTaskId) {
        m_patchpilot.delOneTask(nTaskId);
        m_mapTaskIdAppId.remove(nTaskId);
    });
}

void Velorn::cancelAppTasks(int nAppId)
{
    // The ids are copied first: cancelling changes the map.
    const QList<int> lstTaskIds = m_mapTaskIdAppId.keys(nAppId);
    for (int nTaskId : lstTaskIds) {
        m_patchpilot.cancelTask(nTaskId);
        m_mapTaskIdAppId.remove(nTaskId);
    }
}

int Velorn::startUpdateTask(taskInfo &tTskInfo, const QMap<int, QString> &mapVerDcpFleDir)
{
    if (mapVerDcpFleDir.isEmpty()) {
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
        // A new download of an application replaces whatever it was fetching before.
        cancelAppTasks(tTskInfo.nAppId);
    }
    m_patchpilot.startTask(tTskInfo, mapVerDcpFleDir);
    m_mapTaskIdAppId.insert(tTskInfo.nTaskId, tTskInfo.nAppId);
    VLOG(3, "task:%d appId:%d type:%d installOnly:%d versions:%d", tTskInfo.nTaskId, tTskInfo.nAppId,
         tTskInfo.nTaskType, tTskInfo.nIfInsOnly, int(mapVerDcpFleDir.isEmpty() ? tTskInfo.mapVerAndInfo.size()
                                                                                 : mapVerDcpFleDir.size()));
    return tTskInfo.nTaskId;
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
        startUpManagMovie();
        startUpdateTask(tTskInfo, QMap<int, QString>());
        if (m_pUpCtrlWnd)
            m_pUpCtrlWnd->setItemState(nAppId, 1);
        if (nForceUp == 1)
            setAppItemState(nAppId, 3);
        return;
    }
    tTskInfo.nTaskType = 1;
    tTskInfo.strMainExeDir = m_strAppDir + QStringLiteral("/Velorn.exe");
    tTskInfo.lstSubExeNms = m_mapAppExeNames.value(0);
    startUpManagMovie();
    startUpdateTask(tTskInfo, QMap<int, QString>());
    if (m_pUpCtrlWnd)
        m_pUpCtrlWnd->setItemState(0, 1);
    if (m_nMainForceUp == 1)
        enterMainForceUp(mapVerAndInfo, nVerType, nAppId, nForceUp);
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
    taskInfo tTskInfo;
    tTskInfo.mapVerAndInfo = mapVerAndInfo;
    tTskInfo.nAppId = 0;
    tTskInfo.nTaskType = 1;
    tTskInfo.strMainExeDir = m_strAppDir + QStringLiteral("/Velorn.exe");
    tTskInfo.lstSubExeNms = m_mapAppExeNames.value(0);
    startUpManagMovie();
    startUpdateTask(tTskInfo, QMap<int, QString>());
    if (m_pUpCtrlWnd)
        m_pUpCtrlWnd->setItemState(0, 1);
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

    if (m_mapLstDwnAppIdVer.contains(nAppId)) {
        // An installation started at start-up from the pending-install file.
        // Once it has ended, later tasks of the application are ordinary
        // updates again and report to the update centre.
        if (tTskStat.nProcState == 0 && nProg == 100) {
            setAppItemState(nAppId, 0);
            lstUpSucChgCfgFile(nAppId);
            recordInstalledVersion(nAppId);
            m_mapLstDwnAppIdVer.remove(nAppId);
        } else if (tTskStat.nProcState != 0) {
            VLOG(5, "pending install of appId:%d failed: %s", nAppId, tTskStat.strStateText.toUtf8().constData());
            setAppItemState(nAppId, 4);
            m_mapLstDwnAppIdVer.remove(nAppId);
        }
        return;
    }

    if (!m_lstNewAppInsing.contains(nAppId)) {
        if (m_pUpCtrlWnd) {
            VLOG(3, "m_pUpCtrlWnd->setItemTaskStat");
            m_pUpCtrlWnd->setItemTaskStat(nAppId, tTskStat, nProg);
        }
        if (nAppId == 0 && m_nMainForceUp == 1 && m_pMainForceUpWnd && m_pMainForceUpWnd->isVisible()) {
            m_pMainForceUpWnd->setTskStat(tTskStat, nAppId);
            return;
        }
        if (nProg > 0) {
            if (tTskStat.nProcState == 0 && nProg == 100) {
                setAppItemState(nAppId, 0);
                recordInstalledVersion(nAppId);
            } else if (tTskStat.nProcState != 0)
                setAppItemState(nAppId, 4);
        } else if (tTskStat.nProcState != 0) {
            setAppItemState(nAppId, 4);
        }
        return;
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
                VLOG(5, "appId:%d names no usable program:%s", nAppId, strExeName.toUtf8().constData());
                setAppItemState(nAppId, 4);
                m_lstNewAppInsing.removeAll(nAppId);
                slot_startOneNewWait();
                return;
            }
            const int nExe = strExeName.indexOf(QLatin1String(".exe"));
            strTarget = m_strAppDir + QStringLiteral("/module/") + (nExe > 0 ? strExeName.left(nExe) : strExeName);
            QDir().mkpath(strTarget);
        }
        if (mapDirs.isEmpty() || !safeExeName(strExeName)) {
            VLOG(5, "appId:%d downloaded nothing to install", nAppId);
            setAppItemState(nAppId, 4);
            m_lstNewAppInsing.removeAll(nAppId);
            slot_startOneNewWait();
            return;
        }
        tInst.strMainExeDir = strTarget + QLatin1Char('/') + strExeName;
        tInst.nIfInsOnly = 1;
        startUpdateTask(tInst, mapDirs);
        return;
    }
    if (tTskStat.nProcState == 0 && nProg == 100) {
        setAppItemState(nAppId, 0);
        m_lstNewAppInsing.removeAll(nAppId);
        // Installed in place by the library: its version is recorded here, or it
        // would count as missing and be installed again at every start. An
        // installer that runs on its own is recorded by its install poll.
        if (!m_mapNewAppIdTimer.contains(nAppId))
            recordInstalledVersion(nAppId);
        slot_startOneNewWait();
    } else if (tTskStat.nProcState != 0) {
        VLOG(5, "new application appId:%d failed: %s", nAppId, tTskStat.strStateText.toUtf8().constData());
        setAppItemState(nAppId, 4);
        m_lstNewAppInsing.removeAll(nAppId);
        slot_startOneNewWait();
    }
}

void Velorn::recordInstalledVersion(int nAppId)
{
    // What is installed is recorded, or the next start would count the
    // application as missing (and install it again) or as older than it is
    // (and offer the same update again).
    if (nAppId <= 0)
        return;
    if (CAppItemWnd *pTile = firstTile(nAppId))
        chgVerXmlFile(nAppId, pTile->GetAppInfo().ver);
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
    // Only while a download slot is free: the update centre's running downloads
    // and the new-application installs share five.
    const int nUpRunning = m_pUpCtrlWnd ? m_pUpCtrlWnd->getDwningCnt() : 0;
    while (!m_lstNewAppWait.isEmpty() && 5 - m_lstNewAppInsing.size() - nUpRunning > 0) {
        const int nAppId = m_lstNewAppWait.first();
        CAppItemWnd *pTile = firstTile(nAppId);
        m_lstNewAppWait.removeFirst();
        if (!pTile) {
            // Gone from the workbench: it must not hold up the ones behind it.
            VLOG(3, "waiting appId:%d has no tile any more", nAppId);
            continue;
        }
        VLOG(3, "start waiting new application appId:%d", nAppId);
        startNewAppInstall(pTile);
        return;
    }
}

void Velorn::slot_noneUp()
{
    stopUpManagMovie();
    ui->ntRedLbl->hide();
}

void Velorn::slot_appClkRetryUp(AppInfo tApInf, int nNew)
{
    VLOG(3, "appId:%d nNew:%d", tApInf.appId, nNew);
    if (tApInf.appId <= 0)
        return;
    if (nNew == 1) {
        taskInfo tTskInfo;
        fillNewAppTskInfo(tApInf, tTskInfo);
        startUpdateTask(tTskInfo, QMap<int, QString>());
        if (!m_lstNewAppInsing.contains(tApInf.appId))
            m_lstNewAppInsing.append(tApInf.appId);
        return;
    }
    subInstRgtNw(tApInf.appId);
}

void Velorn::fillNewAppTskInfo(AppInfo tAppInfo, taskInfo &tTskInfo)
{
    versionInfo ver;
    ver.ver = tAppInfo.ver;
    ver.updateContent = tAppInfo.appBrief;
    ver.packageUrl = tAppInfo.downLoadUrl;
    ver.appId = tAppInfo.appId;
    ver.isForceUpdate = 1;
    ver.isFullPackage = 1;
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
    if (CAppItemWnd *pTile = firstTile(nAppId)) {
        const AppInfo info = pTile->GetAppInfo();
        strExeName = info.mainProcessName;
        fillNewAppTskInfo(info, tTskInfo);
    }
}
