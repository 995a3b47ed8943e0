// The main window's version handling: the installed-versions file, the
// answers to version queries, the workbench pass over the listed
// applications and the new-version windows.
#include "Velorn.h"

#include "CAppItemWnd.h"
#include "CCurVerWnd.h"
#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "CJsonParse.h"
#include "CNewVersionWnd.h"
#include "CPushedMsgWnd.h"
#include "MainForceUpWnd.h"
#include "UpCtrlWnd.h"
#include "VelornLog.h"
#include "VersionRecord.h"
#include "LogExcerpt.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStackedWidget>

#include <algorithm>

namespace {

// Every offered version must come with the types the client reads: a dotted
// version text, a package address, and whole numbers for the flags, the size
// and the application. A reply that breaks this is refused as a whole rather
// than read with silent defaults (a wrongly typed size would switch off the
// size check, a wrongly typed package kind would turn a full package into an
// incremental one).
bool versionReplyWellTyped(const QByteArray &baReply, int nAppId)
{
    const QJsonDocument doc = QJsonDocument::fromJson(baReply);
    if (!doc.isObject())
        return false;
    const QJsonValue data = doc.object().value(QLatin1String("data"));
    if (doc.object().value(QLatin1String("code")).toString() != QLatin1String("200") || !data.isArray())
        return true; // "no newer version" and refusals are the parser's to judge
    static const QRegularExpression reVer(QStringLiteral("^[0-9]{1,2}(\\.[0-9]{1,2}){0,3}$"));
    for (const QJsonValue &item : data.toArray()) {
        if (!item.isObject())
            return false;
        const QJsonObject obj = item.toObject();
        const QJsonValue ver = obj.value(QLatin1String("ver"));
        if (!ver.isString() || !reVer.match(ver.toString()).hasMatch())
            return false;
        if (!obj.value(QLatin1String("packageUrl")).isString()
            || obj.value(QLatin1String("packageUrl")).toString().isEmpty())
            return false;
        const QJsonValue notes = obj.value(QLatin1String("updateContent"));
        if (!notes.isUndefined() && !notes.isNull() && !notes.isString())
            return false;
        for (const char *pszKey : {"isForceUpdate", "fileSize", "isFullPackage", "appId"}) {
            const QJsonValue value = obj.value(QLatin1String(pszKey));
            if (!value.isDouble() || value.toDouble() != double(qint64(value.toDouble())) || value.toDouble() < 0)
                return false;
        }
        if (obj.value(QLatin1String("appId")).toInt() != nAppId)
            return false;
    }
    return true;
}

} // namespace

bool Velorn::chgVerXmlFile(int nAppId, QString strLastVer)
{
    if (nAppId <= 0) {
        VLOG(5, "no installed version is kept for appId:%d", nAppId);
        return false;
    }
    m_strAppDir = QCoreApplication::applicationDirPath();
    QString strWhy;
    if (!writeAppVersion(m_strAppDir, nAppId, strLastVer, &strWhy)) {
        VLOG(5, "appId:%d version not recorded: %s", nAppId, strWhy.toUtf8().constData());
        return false;
    }
    // Known as installed only once it is recorded: what is not recorded is
    // offered again.
    m_mapAppIdLocVer[nAppId] = strLastVer;
    VLOG(2, "change version xml");
    return true;
}

bool Velorn::writeAppVersion(const QString &strAppDir, int nAppId, const QString &strVer, QString *pstrError)
{
    if (nAppId <= 0) {
        *pstrError = QStringLiteral("no installed version is kept for application %1").arg(nAppId);
        return false;
    }
    return VersionRecord::write(strAppDir, nAppId, strVer, pstrError);
}

bool Velorn::versionsRecordable(QString *pstrError)
{
    return VersionRecord::writable(QCoreApplication::applicationDirPath(), pstrError);
}

QVector<versionInfo> Velorn::versionsNewerThan(const QVector<versionInfo> &vecOffer, const QString &strHave)
{
    if (strHave.isEmpty())
        return vecOffer;
    QVector<versionInfo> vecNewer;
    for (const versionInfo &ver : vecOffer) {
        const int nSeg = qMax(CGlobalParam::getMaxVerSegCnt(QStringList{strHave}),
                              CGlobalParam::getMaxVerSegCnt(QStringList{ver.ver}));
        if (CGlobalParam::verStrToInt(ver.ver, nSeg) > CGlobalParam::verStrToInt(strHave, nSeg))
            vecNewer << ver;
    }
    return vecNewer;
}

QVector<versionInfo> Velorn::offersNewerThanInstalled(int nAppId, const QVector<versionInfo> &vecOffer) const
{
    return versionsNewerThan(vecOffer, m_mapAppIdLocVer.value(nAppId));
}

CAppItemWnd *Velorn::firstTile(int nAppId) const
{
    for (CAppItemWnd *pTile : m_listAppItemWnd) {
        if (pTile->GetAppInfo().appId == nAppId)
            return pTile;
    }
    return nullptr;
}

void Velorn::slot_getVer(QByteArray bytarrRes, int nAppId, int nErr)
{
    if (!isVisible())
        return;

    if (nAppId != 0) {
        if (nErr != 0) {
            VLOG(5, "nAppId:%d error num:%d, description:%s", nAppId, nErr, LogExcerpt(bytarrRes).constData());
            return;
        }
        CAppItemWnd *pTile = firstTile(nAppId);
        if (!pTile)
            return;
        AppInfo info = pTile->GetAppInfo();
        info.vecIncVerInfo.clear();
        info.vecFullVerInfo.clear();
        if (!versionReplyWellTyped(bytarrRes, nAppId)
            || !CJsonParse::ParseVerInfo(bytarrRes, info.vecIncVerInfo, info.vecFullVerInfo)) {
            VLOG(5, "parse app version failed, appId:%d", nAppId);
            return;
        }
        // A version already installed is no offer, whatever the server says.
        const int nOffered = info.vecIncVerInfo.size() + info.vecFullVerInfo.size();
        info.vecIncVerInfo = offersNewerThanInstalled(nAppId, info.vecIncVerInfo);
        info.vecFullVerInfo = offersNewerThanInstalled(nAppId, info.vecFullVerInfo);
        if (info.vecIncVerInfo.size() + info.vecFullVerInfo.size() < nOffered)
            VLOG(3, "appId:%d: %d offered versions are installed already", nAppId,
                 nOffered - int(info.vecIncVerInfo.size() + info.vecFullVerInfo.size()));
        if (!info.vecIncVerInfo.isEmpty() || !info.vecFullVerInfo.isEmpty()) {
            pTile->SetAppInfo(info);
            setAppItemState(nAppId, 1);
            if (m_pUpCtrlWnd) {
                ui->ntRedLbl->show();
                m_pUpCtrlWnd->appOneAppItem(info, 0);
            }
        } else {
            // Nothing (new) on offer: the tile drops what it offered, and a row
            // that has not finished its download leaves with its download.
            pTile->SetAppInfo(info);
            if (m_pUpCtrlWnd)
                m_pUpCtrlWnd->withdrawItem(nAppId);
            setAppItemState(nAppId, 0);
        }
        return;
    }

    if (nErr != 0) {
        VLOG(5, "nAppId:%d error num:%d, description:%s", nAppId, nErr, LogExcerpt(bytarrRes).constData());
        if (m_pCurVerWnd && m_pCurVerWnd->isVisible())
            m_pCurVerWnd->setCurState(4);
        afterVersionAnswer();
        return;
    }
    QVector<versionInfo> vecInc;
    QVector<versionInfo> vecFull;
    if (!versionReplyWellTyped(bytarrRes, 0) || !CJsonParse::ParseVerInfo(bytarrRes, vecInc, vecFull)) {
        VLOG(5, "parse velorn version failed, length:%d", int(bytarrRes.size()));
        if (m_pCurVerWnd && m_pCurVerWnd->isVisible())
            m_pCurVerWnd->setCurState(4);
        afterVersionAnswer();
        return;
    }
    m_vecIncVerInfo = vecInc;
    m_vecFullVerInfo = vecFull;
    if (m_vecIncVerInfo.isEmpty() && m_vecFullVerInfo.isEmpty()) {
        if (m_pCurVerWnd && m_pCurVerWnd->isVisible())
            m_pCurVerWnd->setCurState(3);
        afterVersionAnswer();
        return;
    }
    int nRet = -1;
    if (m_pUpCtrlWnd) {
        ui->ntRedLbl->show();
        QString strVer;
        nRet = m_pUpCtrlWnd->initMainUpItem(m_vecIncVerInfo, m_vecFullVerInfo, strVer);
        offerFailedMainInstall();
    }
    if (m_pCurVerWnd && !m_pCurVerWnd->isVisible() && nRet == 3) {
        int nForceUp = 0;
        ShowNewVersionWnd(m_vecIncVerInfo, m_vecFullVerInfo, this, &nForceUp, QString(), 0);
    }
    afterVersionAnswer();
    if (m_pCurVerWnd && (!m_vecIncVerInfo.isEmpty() || !m_vecFullVerInfo.isEmpty())) {
        m_pCurVerWnd->setCurState(2);
        m_pCurVerWnd->setVecVerInfo(m_vecIncVerInfo, m_vecFullVerInfo, nRet);
    }
}

bool Velorn::downloadHolds(const QMap<int, QString> &mapDirs, int nVerType, const QList<int> &lstWanted)
{
    if (mapDirs.isEmpty() || lstWanted.isEmpty())
        return false;
    // The newest version wanted is the one downloaded, and no version wanted
    // is missing from the download.
    bool bSame = mapDirs.lastKey() == *std::max_element(lstWanted.begin(), lstWanted.end());
    if (bSame && nVerType == 0) {
        for (int nKey : lstWanted)
            bSame = bSame && mapDirs.contains(nKey);
    }
    for (const QString &strPath : mapDirs)
        bSame = bSame && QFileInfo::exists(strPath);
    return bSame;
}

void Velorn::offerFailedMainInstall()
{
    if (m_mapFailedMainDirs.isEmpty() || !m_pUpCtrlWnd || m_pUpCtrlWnd->getItemState(0) != 0)
        return;
    const taskInfo offer = m_pUpCtrlWnd->getItemTask(0);
    if (!downloadHolds(m_mapFailedMainDirs, m_nFailedMainVerType, offer.mapVerAndInfo.keys()))
        return;
    VLOG(3, "the client's download whose installation failed is offered for a retry, versions:%d",
         int(m_mapFailedMainDirs.size()));
    m_pUpCtrlWnd->setItemVerDcpFleDir(0, m_mapFailedMainDirs, m_nFailedMainVerType);
    m_pUpCtrlWnd->setItemState(0, 5);
    m_mapFailedMainDirs.clear();
}

void Velorn::afterVersionAnswer()
{
    // The banners follow the first answer about the main program.
    requestBannerListOnce();
}

void Velorn::depLocVerAndGetLtstVerChgStt()
{
    const QList<CAppItemWnd *> tiles = m_listAppItemWnd;
    for (CAppItemWnd *pTile : tiles) {
        const AppInfo info = pTile->GetAppInfo();
        if (info.appId < 0 || !ifAppSupportPc(info.supportClientType))
            continue;
        // A web application names no program and no package: there is nothing
        // to install, and it must not be shown as a failed installation.
        if (info.mainProcessName.isEmpty() && info.downLoadUrl.isEmpty())
            continue;
        const QString strExe = m_pAppPathList.value(info.appId, m_strAppDir);
        const bool bMissing = !m_mapAppIdLocVer.contains(info.appId)
                              || (!strExe.isEmpty() && !info.mainProcessName.isEmpty() && !QFileInfo::exists(strExe));
        if (bMissing)
            pTile->setNewFlag(1);
        // Its installation is under way: the tile (made anew with the list)
        // says so, and nothing starts beside it.
        if (m_lstNewAppInsing.contains(info.appId) || installAwaited(info.appId)) {
            setAppItemState(info.appId, 3);
            continue;
        }
        if (m_lstNewAppWait.contains(info.appId)) {
            setAppItemState(info.appId, 5);
            continue;
        }
        if (bMissing) {
            startOrQueueNewApp(pTile);
            continue;
        }
        const QString strLocVer = m_mapAppIdLocVer.value(info.appId);
        if (strLocVer.isEmpty()) {
            VLOG(3, "ver get from local file is wrong, ver:%s", strLocVer.toUtf8().constData());
            return;
        }
        const int nSeg = qMax(CGlobalParam::getMaxVerSegCnt(QStringList{strLocVer}),
                              CGlobalParam::getMaxVerSegCnt(QStringList{info.ver}));
        if (CGlobalParam::verStrToInt(strLocVer, nSeg) < CGlobalParam::verStrToInt(info.ver, nSeg)) {
            setAppItemState(info.appId, 1);
            VLOG(3, "app HttpGetVersion nAppId:%d strLocVer:%s", info.appId, strLocVer.toUtf8().constData());
            CHttpClient::GetInstance()->HttpGetVersion(strLocVer, info.appId);
        }
    }
}

void Velorn::startNewAppInstall(CAppItemWnd *pTile)
{
    const AppInfo info = pTile->GetAppInfo();
    setAppItemState(info.appId, 3);
    if (installAwaited(info.appId)) {
        VLOG(3, "appId:%d: its installer runs, no second installation", info.appId);
        return;
    }
    taskInfo tTskInfo;
    fillNewAppTskInfo(info, tTskInfo);
    QMap<int, QString> mapNone;
    startUpdateTask(tTskInfo, mapNone);
    if (!m_lstNewAppInsing.contains(info.appId))
        m_lstNewAppInsing.append(info.appId);
}

void Velorn::ShowNewVersionWnd(QVector<versionInfo> vecIncVerInfo, QVector<versionInfo> vecFullVerInfo,
                               QWidget *parent, int *pnForceUp, QString strAppNm, int nAppId)
{
    int nForce = 0;
    if (strAppNm.isEmpty() && nAppId == 0) {
        if (!m_pNewVerWnd) {
            m_pNewVerWnd = new CNewVersionWnd(parent);
            connect(m_pNewVerWnd, &CNewVersionWnd::sigRtnwUp, this, &Velorn::slot_rtnwUp);
            connect(m_pNewVerWnd, &CNewVersionWnd::sigForceUpExit, this, &Velorn::slot_forceUpExit);
        }
        nForce = m_pNewVerWnd->setVerInfo(vecIncVerInfo, vecFullVerInfo, strAppNm, nAppId);
        if (pnForceUp)
            *pnForceUp = nForce;
        VLOG(3, "new version window of the main program, forced:%d", nForce);
        const bool bTellFailure = nForce == 1 && m_bMainFailureToTell && m_pUpCtrlWnd
                                  && m_pUpCtrlWnd->getItemState(0) == 5;
        m_bMainFailureToTell = false;
        if (bTellFailure) {
            // The installation of this very version failed before this start
            // (the program was started again after it): the forced window
            // says so and offers the retry, as after a failure seen here,
            // instead of offering the same update as if nothing had happened.
            QMap<int, versionInfo> mapVerAndInfo;
            int nVerType = 0;
            int nOfferAppId = 0;
            m_pNewVerWnd->getVerInfo(mapVerAndInfo, nVerType, nOfferAppId);
            m_pNewVerWnd->deleteLater();
            m_pNewVerWnd = nullptr;
            m_nMainForceUp = 1;
            if (m_pPushMsgWnd)
                m_pPushMsgWnd->HideMsgSlot();
            VLOG(5, "forced update of the client: its last installation failed, the retry is offered");
            enterMainForceUp(mapVerAndInfo, nVerType, 0, 1);
            taskState st;
            st.nProcState = kTaskFailInstall;
            st.strStateText = tr("安装失败");
            m_pMainForceUpWnd->setTskStat(st, 0);
            return;
        }
        m_pNewVerWnd->setCloseBtnVisible(nForce != 1);
        m_pNewVerWnd->resize(size());
        m_pNewVerWnd->move(mapToGlobal(QPoint(0, 0)));
        m_nMainForceUp = nForce;
        // Pushed alarms are not shown while the user is led through a forced
        // update; hidden, not only transparent, since without a compositing
        // manager opacity has no effect.
        if (m_nMainForceUp == 1 && m_pPushMsgWnd)
            m_pPushMsgWnd->HideMsgSlot();
        CNewVersionWnd *pWnd = m_pNewVerWnd;
        pWnd->exec();
        m_pNewVerWnd = nullptr;
        return;
    }

    CNewVersionWnd *pWnd = m_mapAppIdNewVerWnd.value(nAppId);
    if (vecIncVerInfo.isEmpty() && vecFullVerInfo.isEmpty()) {
        // Nothing on offer (any more): a window kept from an earlier offer
        // must not come back with it.
        if (pnForceUp)
            *pnForceUp = 0;
        if (pWnd) {
            pWnd->close();
            pWnd->deleteLater();
        }
        m_mapAppIdNewVerWnd.remove(nAppId);
        return;
    }
    bool bNew = false;
    if (!pWnd) {
        pWnd = new CNewVersionWnd(parent);
        pWnd->setCloseBtnVisible(false);
        bNew = true;
    }
    nForce = pWnd->setVerInfo(vecIncVerInfo, vecFullVerInfo, strAppNm, nAppId);
    if (pnForceUp)
        *pnForceUp = nForce;
    if (nForce != 0) {
        if (bNew) {
            connect(pWnd, &CNewVersionWnd::sigRtnwUp, this, &Velorn::slot_rtnwUp);
            connect(pWnd, &CNewVersionWnd::sigForceUpExit, this, &Velorn::slot_forceUpExit);
            // The application's page itself, opaque: a veil over an empty page
            // would only show where a compositing manager blends it, and
            // differently on every desktop. Only the main window's rounded
            // bottom corners stay clear.
            pWnd->setStyleSheet(QStringLiteral(
                "QWidget#NewVersionWnd{background:transparent;background-color:#ffffff;"
                "border-top-left-radius:0px;border-top-right-radius:0px;border-bottom-left-radius:4px;"
                "border-bottom-right-radius:4px;border:none;}"));
        }
        m_mapAppIdNewVerWnd[nAppId] = pWnd;
        pWnd->setGeometry(appPageRect());
        pWnd->show();
    } else {
        pWnd->deleteLater();
        m_mapAppIdNewVerWnd.remove(nAppId);
    }
}

QRect Velorn::appPageRect()
{
    // Where the tabs show their pages, right below the strip.
    const QWidget *pPages = ui->tabWidget->findChild<QStackedWidget *>(QString(), Qt::FindDirectChildrenOnly);
    if (!pPages)
        pPages = ui->tabWidget;
    return QRect(pPages->mapToGlobal(QPoint(0, 0)), pPages->size());
}

void Velorn::moveAppNewVerWnds()
{
    const QRect rect = appPageRect();
    for (const QPointer<CNewVersionWnd> &pWnd : qAsConst(m_mapAppIdNewVerWnd)) {
        if (pWnd)
            pWnd->setGeometry(rect);
    }
}

void Velorn::placeOverOffer(QWidget *pDialog, int nAppId) const
{
    // Over the middle of the application's offer, whose card the page
    // centres, not over the whole window: there the box would cover the
    // offer's picture.
    const CNewVersionWnd *pOffer = m_mapAppIdNewVerWnd.value(nAppId);
    if (!pDialog || !pOffer || !pOffer->isVisible())
        return;
    pDialog->move(pOffer->geometry().center() - QPoint(pDialog->width() / 2, pDialog->height() / 2));
}

void Velorn::slot_abtClkRgtUp(QVector<versionInfo> vecIncVerInfo, QVector<versionInfo> vecFullVerInfo, int nGetNew)
{
    // 3 is the update centre's answer for a first offer (its row held no
    // version yet): the about window's link must lead somewhere then too, and
    // a first offer is shown like a newer one.
    if (nGetNew == 1 || nGetNew == 3) {
        VLOG(3, "about click right up show new version window");
        int nForceUp = 0;
        ShowNewVersionWnd(vecIncVerInfo, vecFullVerInfo, this, &nForceUp, QString(), 0);
    } else if (nGetNew == 0) {
        VLOG(3, "about click right up show up ctrl window");
        slot_showUpCtrlWnd();
    }
}
