// Installing what was downloaded: asking first, closing what the installation
// replaces, full installers with their install poll, incremental versions of
// modules through the update library and of the main program through the
// self-replacement program.
#include "Velorn.h"

#include "BefInsTipWnd.h"
#include "CAppItemWnd.h"
#include "CBgShadowWnd.h"
#include "CModalTipWnd.h"
#include "CNewVersionWnd.h"
#include "CTavoApi.h"
#include "MainForceUpWnd.h"
#include "PatchApply.h"
#include "UpCtrlWnd.h"
#include "VelornLog.h"
#include "LogExcerpt.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTabBar>
#include <QTimer>

namespace {

const int kLiveStreamHelperId = 1008;
const int kInstallPollTicks = 30;

} // namespace

bool Velorn::startMainInstaller(const QMap<int, QString> &mapVerDcpFleDir)
{
    if (mapVerDcpFleDir.size() != 1)
        return false;
    const QString strSetup = mapVerDcpFleDir.first();
    // Only an installer the update library fetched and checked is run.
    if (!PatchApply::isInside(strSetup, m_patchpilot.downloadRoot()) || !QFileInfo(strSetup).isFile()
        || !QProcess::startDetached(strSetup, QStringList(), QFileInfo(strSetup).absolutePath())) {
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
                // It stays until the user downloads again or leaves.
                VLOG(5, "forced update of the client could not be installed, type:%d", nVerType);
                taskState st;
                st.nProcState = 8;
                st.strStateText = tr("安装失败");
                m_pMainForceUpWnd->setTskStat(st, 0);
                m_pMainForceUpWnd->show();
            }
            return;
        }
        BefInsTipWnd *pTip = new BefInsTipWnd(nAppId, nIfForceUp, strAppNm, strVer, tr("客户端"), window());
        if (m_pNewVerWnd)
            m_pNewVerWnd->close();
        if (pTip->exec() != 1)
            continue;
        if (nVerType == 1) {
            if (startMainInstaller(mapDirs))
                CloseWndFunc();
        } else if (nVerType == 0) {
            subInstRgtNw(0);
        }
    }
}

void Velorn::slot_instRgtNw(int nAppId, QString strAppNm, QString strVer, int nIfForceUp)
{
    VLOG(3, "nAppId:%d", nAppId);
    if (nAppId == kLiveStreamHelperId) {
        CAppItemWnd *pTile = firstTile(nAppId);
        if (!pTile)
            return;
        const QString strName = pTile->GetAppInfo().mainProcessName;
        static const QRegularExpression reName(QStringLiteral("^[A-Za-z0-9._-]+$"));
        if (strName.isEmpty()) {
            subInstRgtNw(nAppId);
        } else if (reName.match(strName).hasMatch() && IsProcessRunning(strName)) {
            BefInsTipWnd *pTip = new BefInsTipWnd(nAppId, nIfForceUp, strAppNm, strVer, tr("应用"), window());
            if (pTip->exec() == 1) {
                // By process id, among this installation's own programs only.
                killInstalledProcesses(strName);
                subInstRgtNw(nAppId);
            }
        } else {
            subInstRgtNw(nAppId);
        }
        return;
    }
    if (m_pStartedProcMapList.contains(nAppId)) {
        BefInsTipWnd *pTip = new BefInsTipWnd(nAppId, nIfForceUp, strAppNm, strVer, tr("应用"), window());
        if (pTip->exec() != 1)
            return;
        for (int i = 0; i < ui->tabWidget->count(); ++i) {
            const int nData = ui->tabWidget->tabBar()->tabData(i).toInt();
            if (nData > 0 && nData == nAppId) {
                ui->tabWidget->removeTab(i);
                break;
            }
        }
        clsOneTabBefInstall(nAppId, -1);
    }
    subInstRgtNw(nAppId);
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
        QTimer::singleShot(0, this, [this, nAppId]() { setAppItemState(nAppId, 4); });
        return;
    }
    if (nType == 1) {
        const QString strVerText = PatchApply::verIntToStr(mapDirs.lastKey());
        if (!startFullInstallOk(nAppId, mapDirs.first()))
            return;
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
    // Only an installer the update library fetched and checked is run.
    if (PatchApply::isInside(strFile, m_patchpilot.downloadRoot()) && QFileInfo(strFile).isFile()
        && QProcess::startDetached(strFile, QStringList(), QFileInfo(strFile).absolutePath()))
        return true;
    VLOG(5, "installer did not start:%s", strFile.toUtf8().constData());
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
    CAppItemWnd *pTile = firstTile(nAppId);
    const QString strExe = m_pAppPathList.value(nAppId, m_strAppDir);
    const QString strName = pTile ? pTile->GetAppInfo().mainProcessName : QString();
    if (!strExe.isEmpty() && !strName.isEmpty() && QFileInfo::exists(strExe)) {
        setAppItemState(nAppId, 0);
        chgVerXmlFile(nAppId, pTile->GetAppInfo().ver);
        dropInstalledOffers(nAppId);
        endInstallPoll(nAppId);
        if (m_pUpCtrlWnd)
            m_pUpCtrlWnd->setItemTaskStat(nAppId, taskState(), 100);
        return;
    }
    if (nNum > kInstallPollTicks) {
        VLOG(5, "installer of appId:%d left no program behind", nAppId);
        setAppItemState(nAppId, 4);
        endInstallPoll(nAppId);
    }
}
