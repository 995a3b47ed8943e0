/*
 * Runs the update centre dialog, which holds one main-client row (velornUpItWgt, application id 0)
 * and the module rows in listWidget, all sharing at most kMaxDownloads downloads. A row click,
 * either update-all button or the log page's button asks freeDownloadSlots for room. With a free
 * slot, the row goes to state 1 and startDwningOneItem emits sigUpdwnRgtnw; otherwise the id joins
 * m_lstWaitForDwn and the row goes to state 6. When a download ends, fails or is cancelled,
 * slot_oneDwnSuc drops its id, and serveWaitQueue starts queued ids first-in first-out while slots
 * remain. m_vecDwningAppId is counted only when the parent is not a Velorn window; otherwise that
 * window's counts are used.
 */
#include "UpCtrlWnd.h"

#include "FieldFit.h"

#include "CGlobalParam.h"
#include "ElidedText.h"
#include "UpInfoItem.h"
#include "Velorn.h"
#include "VelornLog.h"
#include "LogExcerpt.h"

#include <QAbstractTextDocumentLayout>
#include <QColor>
#include <QGraphicsDropShadowEffect>
#include <QScrollBar>
#include <QTextDocument>

namespace {
// Example: with 3 downloads running, freeDownloadSlots reports 2 free.
const int kMaxDownloads = 5;
}

UpCtrlWnd::UpCtrlWnd(QWidget *parent)
    : QDialog(parent)
    , m_pMainWnd(qobject_cast<Velorn *>(parent))
{
    Q_INIT_RESOURCE(Update);
    m_ui.setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    setAttribute(Qt::WA_TranslucentBackground);
    auto *pShadow = new QGraphicsDropShadowEffect(m_ui.stackWgt);
    pShadow->setBlurRadius(20);
    pShadow->setColor(QColor(0, 0, 0, 51));
    pShadow->setOffset(0, 0);
    m_ui.stackWgt->setGraphicsEffect(pShadow);
    installEventFilter(this);
    InitCtrl();
}

UpCtrlWnd::~UpCtrlWnd()
{
    // The image is null when loading failed; deleting null does nothing.
    delete m_pLogoImg;
}

void UpCtrlWnd::InitCtrl()
{
    m_ui.allUpPshButSec->hide();
    m_ui.velornUpWgt->hide();

    m_pLogoImg = new QImage;
    // Loaded from the resource registered by Q_INIT_RESOURCE. On failure the pointer is reset to
    // null and the main row keeps no logo.
    if (!m_pLogoImg->load(QStringLiteral(":/Skin/Update/icn_orvane_pc.png"))) {
        VLOG(5, "load velorn log pic ../Skin/Update/icn_orvane_pc.png fail");
        delete m_pLogoImg;
        m_pLogoImg = nullptr;
    } else {
        m_ui.velornUpItWgt->setLogoPix(QPixmap::fromImage(*m_pLogoImg));
    }

    UpInfoItem *pMain = m_ui.velornUpItWgt;
    UpCtrlUILst *pList = m_ui.listWidget;
    // The main row and the list feed the same slots; the application id, 0 for the main row, tells
    // them apart.
    connect(pMain, &UpInfoItem::sigShwUpLog, this, &UpCtrlWnd::slot_shwUpLog);
    connect(pList, &UpCtrlUILst::sigShwUpLog, this, &UpCtrlWnd::slot_shwUpLog);
    connect(m_ui.upRgtnwOnePshBut, &QPushButton::clicked, this, &UpCtrlWnd::slot_clkLogUpRgtnw);
    connect(pMain, &UpInfoItem::sigSttUpdwn, this, &UpCtrlWnd::slot_clkItemUpstt);
    connect(pList, &UpCtrlUILst::sigSttUpdwn, this, &UpCtrlWnd::slot_clkItemUpstt);
    connect(m_ui.allUpPshBut, &QPushButton::clicked, this, &UpCtrlWnd::slot_clkAllUp);
    connect(m_ui.allUpPshButSec, &QPushButton::clicked, this, &UpCtrlWnd::slot_clkAllUp);
    connect(pMain, &UpInfoItem::sigOneDwnSuc, this, &UpCtrlWnd::slot_oneDwnSuc);
    connect(pList, &UpCtrlUILst::sigOneDwnSuc, this, &UpCtrlWnd::slot_oneDwnSuc);
    connect(pMain, &UpInfoItem::sigSttRepInst, this, &UpCtrlWnd::slot_sttRepInst);
    connect(pList, &UpCtrlUILst::sigSttRepInst, this, &UpCtrlWnd::slot_sttRepInst);
    connect(pMain, &UpInfoItem::sigCanclDwn, this, &UpCtrlWnd::slot_canclOneDwn);
    connect(pList, &UpCtrlUILst::sigCanclDwn, this, &UpCtrlWnd::slot_canclOneDwn);
    connect(m_ui.updateContent->document(), &QTextDocument::contentsChanged, this,
            &UpCtrlWnd::slot_autoChgTextEditHgt);
    connect(pList, &UpCtrlUILst::sigDelOneTask, this, &UpCtrlWnd::sigDelOneTask);
    connect(m_ui.returnPshBut, &QPushButton::clicked, this,
            [this]() { m_ui.stackWgt->setCurrentWidget(m_ui.shwUpSttPage); });
    WidenToFit(m_ui.returnPshBut, {m_ui.returnPshBut->text()}, false);
}

int UpCtrlWnd::freeDownloadSlots()
{
    int nInsing = 0;
    int nWait = 0;
    newAppCounts(nInsing, nWait);
    // Installs of missing applications that wait go first.
    if (nWait > 0)
        return 0;
    // The downloads of missing applications run in the same library and
    // are counted with the others there.
    return qMax(0, kMaxDownloads - runningDownloads());
}

int UpCtrlWnd::runningDownloads()
{
    return m_pMainWnd ? m_pMainWnd->runningDownloadCnt() : m_vecDwningAppId.size();
}

bool UpCtrlWnd::isDownloading(int nAppId)
{
    return m_pMainWnd ? m_pMainWnd->appDownloading(nAppId) : m_vecDwningAppId.contains(nAppId);
}

void UpCtrlWnd::newAppCounts(int &nInsing, int &nWait)
{
    nInsing = m_pMainWnd ? m_pMainWnd->getNewAppInsingCnt() : 0;
    nWait = m_pMainWnd ? m_pMainWnd->getNewAppWaitCnt() : 0;
}

int UpCtrlWnd::mainRowState()
{
    return m_ui.velornUpItWgt->getCurStat();
}

bool UpCtrlWnd::noModuleRowToStart()
{
    return m_ui.listWidget->getUnDwnAppIds().isEmpty();
}

int UpCtrlWnd::getWaitCnt()
{
    return m_lstWaitForDwn.size();
}

int UpCtrlWnd::getDwningCnt()
{
    return runningDownloads();
}

int UpCtrlWnd::getItemState(int nAppId)
{
    // Id 0 reads the main row. Module ids read the list, which gives -1 when there is no row.
    return nAppId == 0 ? mainRowState() : m_ui.listWidget->getItemState(nAppId);
}

taskInfo UpCtrlWnd::getItemTask(int nAppId)
{
    if (nAppId == 0)
        return m_ui.velornUpItWgt->getTskInfo(0);
    UpInfoItem *pRow = m_ui.listWidget->itemOfApp(nAppId);
    return pRow ? pRow->getTskInfo(nAppId) : taskInfo();
}

QMap<int, QString> UpCtrlWnd::getItemVerDcpFleDir(int nAppId)
{
    if (nAppId == 0)
        return m_ui.velornUpItWgt->verDcpFleDir(0);
    UpInfoItem *pRow = m_ui.listWidget->itemOfApp(nAppId);
    return pRow ? pRow->verDcpFleDir(nAppId) : QMap<int, QString>();
}

void UpCtrlWnd::showAllUpButton()
{
    if (m_ui.velornUpItWgt->isVisible()) {
        VLOG(3, "m_ui.allUpPshBut->show()");
        m_ui.allUpPshBut->show();
    } else {
        VLOG(3, "m_ui.allUpPshButSec->show()");
        m_ui.allUpPshButSec->show();
    }
}

void UpCtrlWnd::stopItemDownload(int nAppId)
{
    // Queued rows keep their idle or failed state ("全部更新" without a free
    // slot): whatever the state, the queue must not start later what the
    // main window has started now.
    if (m_lstWaitForDwn.removeAll(nAppId) > 0)
        VLOG(3, "nAppId:%d leaves the queue: the main window started it", nAppId);
    // Only a downloading (1) or waiting (6) row is reset to idle, and the update-all button is
    // offered again.
    const int nState = getItemState(nAppId);
    if (nState != 1 && nState != 6)
        return;
    VLOG(3, "download of nAppId:%d stopped by the main window", nAppId);
    m_vecDwningAppId.removeAll(nAppId);
    if (nAppId == 0)
        m_ui.velornUpItWgt->setCurStat(0);
    else
        m_ui.listWidget->setItemState(nAppId, 0);
    showAllUpButton();
}

void UpCtrlWnd::withdrawItem(int nAppId)
{
    const int nState = getItemState(nAppId);
    // The main row (0), ids without a row (-1) and rows in states 3, 4 or 5 are left alone.
    if (nAppId <= 0 || nState < 0 || nState == 3 || nState == 4 || nState == 5)
        return;
    VLOG(3, "offer of nAppId:%d withdrawn, its row in state %d leaves", nAppId, nState);
    dropItem(nAppId);
    // The slot or queue place freed by the dropped row goes straight to the next waiting id.
    serveWaitQueue();
    // When the last module row goes, the module title is hidden. If the main row is hidden too,
    // the dialog switches to the no-update page and emits sigNoneUp.
    if (m_ui.listWidget->count() == 0) {
        m_ui.appUpTtlLbl->hide();
        if (m_ui.velornUpWgt->isHidden()) {
            m_ui.stackWgt->setCurrentWidget(m_ui.withoutUpPage);
            emit sigNoneUp();
        }
    }
}

void UpCtrlWnd::dropItem(int nAppId)
{
    const bool bWaiting = m_lstWaitForDwn.removeAll(nAppId) > 0;
    // A download is assumed when either the main window reports one or the row itself is in state
    // 1.
    const bool bDownloading = isDownloading(nAppId) || getItemState(nAppId) == 1;
    m_vecDwningAppId.removeAll(nAppId);
    // Its download is of no use without the row that would install it.
    if (bDownloading) {
        VLOG(3, "row of nAppId:%d leaves while downloading: the download is cancelled", nAppId);
        emit sigCanclDwn(nAppId);
    } else if (bWaiting) {
        VLOG(3, "row of nAppId:%d leaves the queue", nAppId);
    }
    // The row leaves only after the cancel signal, which carries its id.
    m_ui.listWidget->removeItem(nAppId);
}

void UpCtrlWnd::startDwningOneItem(int nAppId, taskInfo tTskInfo)
{
    VLOG(3, "nAppId:%d nTaskType:%d", nAppId, tTskInfo.nTaskType);
    // Appended only once, so the local count stays one per application.
    if (!m_vecDwningAppId.contains(nAppId))
        m_vecDwningAppId.append(nAppId);
    // Started, from wherever: the queue must not start it a second time.
    m_lstWaitForDwn.removeAll(nAppId);
    // Ids below 0 start with the force flag 0.
    int nForceUp = 0;
    if (nAppId == 0)
        nForceUp = m_ui.velornUpItWgt->getForceUp(0);
    else if (nAppId > 0)
        nForceUp = m_ui.listWidget->getItemForceUp(nAppId);
    emit sigUpdwnRgtnw(tTskInfo, nForceUp);
}

int UpCtrlWnd::initMainUpItem(QVector<versionInfo> vecIncVerInfo, QVector<versionInfo> vecFullVerInfo,
                              QString &strVer)
{
    VLOG(3, "vecIncVerInfo.size:%d vecFullVerInfo.size:%d", int(vecIncVerInfo.size()),
         int(vecFullVerInfo.size()));
    if (vecIncVerInfo.isEmpty() && vecFullVerInfo.isEmpty()) {
        // Nothing offered any more: a download or a wait for the withdrawn
        // offer ends with it.
        UpInfoItem *pMain = m_ui.velornUpItWgt;
        const int nState = pMain->getCurStat();
        if (nState == 1) {
            VLOG(3, "client offer withdrawn while downloading");
            slot_canclOneDwn(0, 0);
            pMain->setCurStat(0);
        } else if (nState == 6) {
            m_lstWaitForDwn.removeAll(0);
            pMain->setCurStat(0);
        }
        // With the main row hidden, the second update-all button takes the place of the first.
        m_ui.velornUpWgt->hide();
        m_ui.allUpPshButSec->show();
        return 0;
    }
    UpInfoItem *pMain = m_ui.velornUpItWgt;
    // Only results 1 and 3 rebuild the row from the new offer. Any other result keeps the row and
    // its state, and the caller gets nRet together with whatever strVer the row filled in.
    const int nRet = pMain->compGetWthInItem(vecIncVerInfo, vecFullVerInfo, strVer);
    VLOG(3, "compGetWthInItem nRet:%d nAppId:0", nRet);
    m_ui.velornUpWgt->show();
    m_ui.allUpPshButSec->hide();

    if (nRet == 1 || nRet == 3) {
        if (nRet == 1) {
            // The older offer's download must neither hold a slot nor finish
            // as if it were the newer one: it is cancelled first.
            const int nState = pMain->getCurStat();
            if (nState == 1)
                slot_canclOneDwn(0, 0);
            else if (nState == 6)
                m_lstWaitForDwn.removeAll(0);
        }
        AppInfo info;
        info.appId = 0;
        info.appName = tr("OrvaneDwellixCS客户端");
        info.vecIncVerInfo = vecIncVerInfo;
        info.vecFullVerInfo = vecFullVerInfo;
        // Reset to idle before InitInfo so that the rebuilt row offers the new versions from the
        // start.
        pMain->setCurStat(0);
        pMain->InitInfo(info, 0);
    }
    return nRet;
}

void UpCtrlWnd::appOneAppItem(AppInfo tAppInfo, int nNew)
{
    const int nAppId = tAppInfo.appId;
    VLOG(3, "nAppId:%d nNew:%d", nAppId, nNew);
    UpCtrlUILst *pList = m_ui.listWidget;
    UpInfoItem *pRow = pList->itemOfApp(nAppId);
    int nRet = -1;
    // The state is read before appendOneHasNew, because that call may re-initialise the row.
    const int nOldState = pRow ? pRow->getCurStat() : -1;
    if (pRow) {
        QString strScratch;
        nRet = pRow->compGetWthInItem(tAppInfo.vecIncVerInfo, tAppInfo.vecFullVerInfo, strScratch);
    }
    pList->appendOneHasNew(tAppInfo, nNew, QPixmap());

    // nRet is 1 only when pRow was found, so pRow is not null here.
    if (nRet == 1 && nOldState == 1) {
        // A newer offer replaces a running download: the old one is cancelled
        // and its slot freed before the newer one asks for a slot, so that the
        // old download cannot finish as the newer offer.
        VLOG(3, "newer offer replaces the running download nAppId:%d", nAppId);
        slot_canclOneDwn(nAppId, 0);
        pRow->setCurStat(0);
        pRow->slot_clkUpdate();
    }
}

void UpCtrlWnd::setItemState(int nAppId, int nState)
{
    if (nAppId == 0)
        m_ui.velornUpItWgt->setCurStat(nState);
    else
        m_ui.listWidget->setItemState(nAppId, nState);
    // A download started from outside (state 1) is recorded as running here too.
    if (nState == 1) {
        if (!m_vecDwningAppId.contains(nAppId))
            m_vecDwningAppId.append(nAppId);
        // Started elsewhere while it waited here: it must not start twice.
        m_lstWaitForDwn.removeAll(nAppId);
    }
}

void UpCtrlWnd::setItemTaskStat(int nAppId, taskState tTskStt, int nInsProg)
{
    VLOG(3, "nAppId:%d tTskStt.nProcState:%d nInsProg:%d", nAppId, tTskStt.nProcState, nInsProg);
    if (tTskStt.nProcState != 0) {
        // A failed download frees its slot whatever its progress: a failure
        // at the start or after the last byte would otherwise hold the slot
        // until a retry. The freed slot goes to what waits.
        if (getItemState(nAppId) == 1 || m_vecDwningAppId.contains(nAppId))
            slot_oneDwnSuc(nAppId, QString(), QString(), 0);
        showAllUpButton();
    }

    // The main row always receives the task state. A module row receives it unless there is no
    // failure and the installation progress is 100, which means installed: the row is then
    // dropped.
    if (nAppId == 0) {
        m_ui.velornUpItWgt->setTskStat(tTskStt, 0);
    } else if (tTskStt.nProcState != 0 || nInsProg != 100) {
        m_ui.listWidget->setItemTaskStat(nAppId, tTskStt);
    } else {
        dropItem(nAppId);
        if (m_ui.listWidget->count() == 0) {
            m_ui.appUpTtlLbl->hide();
            if (m_ui.velornUpWgt->isHidden()) {
                m_ui.stackWgt->setCurrentWidget(m_ui.withoutUpPage);
                emit sigNoneUp();
            }
        }
    }
}

void UpCtrlWnd::setItemVerDcpFleDir(int nAppId, QMap<int, QString> mapVerDcpFleDir, int nIfFull)
{
    if (nAppId == 0)
        m_ui.velornUpItWgt->setVerDcpFleDir(0, mapVerDcpFleDir, nIfFull);
    else
        m_ui.listWidget->setItemVerDcpFleDir(nAppId, mapVerDcpFleDir, nIfFull);
}

int UpCtrlWnd::takeItemInstInfo(int nAppId, taskInfo &tTskInfo, QMap<int, QString> &mapVerDcpFleDir)
{
    // Id 0 asks the main row; a module id without a row yields 0.
    if (nAppId == 0)
        return m_ui.velornUpItWgt->takeInstInfo(0, tTskInfo, mapVerDcpFleDir);
    return m_ui.listWidget->takeItemInstInfo(nAppId, tTskInfo, mapVerDcpFleDir);
}

void UpCtrlWnd::saveItemDwnSucToFle(int nAppId, QString strExePath)
{
    if (nAppId == 0)
        m_ui.velornUpItWgt->saveDwnSucToFle(0, strExePath);
    else
        m_ui.listWidget->saveItemDwnSucToFle(nAppId, strExePath);
}

void UpCtrlWnd::slot_clkItemUpstt(int nAppId, taskInfo tTskInfo)
{
    int nNewState = 1;
    // With no free slot, the id is queued once and the row shows waiting (6) instead of
    // downloading (1).
    if (freeDownloadSlots() < 1) {
        if (!m_lstWaitForDwn.contains(nAppId))
            m_lstWaitForDwn.append(nAppId);
        nNewState = 6;
    } else {
        startDwningOneItem(nAppId, tTskInfo);
    }

    if (nAppId != 0) {
        m_ui.listWidget->setItemState(nAppId, nNewState);
        if (!m_ui.velornUpWgt->isHidden()) {
            const int nMain = mainRowState();
            // The first update-all button is hidden only when the main row is in states 3 to 6 and
            // no module row is idle or failed.
            if ((nMain == 3 || nMain == 4 || nMain == 5 || nMain == 6) && noModuleRowToStart()) {
                VLOG(3, "m_ui.allUpPshBut->hide()");
                m_ui.allUpPshBut->hide();
            }
        } else if (noModuleRowToStart()) {
            m_ui.allUpPshButSec->hide();
        }
    } else {
        m_ui.velornUpItWgt->setCurStat(nNewState);
        // For a click on the main row, the first update-all button is hidden when the module list
        // is shown or no module row can be started.
        if (!m_ui.listWidget->isHidden() || noModuleRowToStart())
            m_ui.allUpPshBut->hide();
    }
}

void UpCtrlWnd::slot_clkAllUp()
{
    const int nRemain = freeDownloadSlots();
    VLOG(3, "nRemainNum:%d", nRemain);
    // The two buttons are told apart by objectName; a call without a sender matches neither, so
    // nothing happens.
    const QString strSender = sender() ? sender()->objectName() : QString();
    if (strSender == QLatin1String("allUpPshBut")) {
        m_ui.allUpPshBut->hide();
        if (nRemain < 1) {
            // With no slot, the main row is queued first, then every idle or failed module row,
            // and all of them keep their states.
            m_lstWaitForDwn.append(0);
            appendUnCont(m_ui.listWidget->getUnDwnAppIds());
            return;
        }
        UpInfoItem *pMain = m_ui.velornUpItWgt;
        // The main row is started only when it is idle; in any other state it is left as it is.
        if (pMain->getCurStat() == 0) {
            pMain->setCurStat(1);
            startDwningOneItem(0, pMain->getTskInfo(0));
        }
        updateAllApp(nRemain);
    } else if (strSender == QLatin1String("allUpPshButSec")) {
        m_ui.allUpPshButSec->hide();
        if (nRemain < 1)
            appendUnCont(m_ui.listWidget->getUnDwnAppIds());
        else
            updateAllApp(nRemain);
    }
}

void UpCtrlWnd::updateAllApp(int nRemainNum)
{
    VLOG(3, "nRemainNum:%d", nRemainNum);
    QList<int> lstUnDwn = m_ui.listWidget->getUnDwnAppIds();
    const int nRunning = runningDownloads();
    VLOG(3, "m_vecDwningAppId.size:%d", nRunning);
    // A main-row download takes one of the free slots. For example, nRemainNum 4 with the main row
    // not downloading and 1 download running leaves room to start 3.
    if (isDownloading(0))
        --nRemainNum;
    if (nRunning < nRemainNum && !lstUnDwn.isEmpty()) {
        int nToStart = nRemainNum - nRunning;
        // The index moves on only when a row yields no task; a started id is removed, so the list
        // ends up holding exactly the rows that did not start.
        for (int i = 0; i < lstUnDwn.size() && nToStart > 0;) {
            const int nAppId = lstUnDwn.at(i);
            VLOG(3, "getItemUpInfAndSetStt nAppId:%d", nAppId);
            const taskInfo tTskInf = m_ui.listWidget->getItemUpInfAndSetStt(nAppId);
            if (tTskInf.nAppId > 0) {
                VLOG(3, "startDwningOneItem nAppId:%d tTskInf.nTaskType:%d", nAppId, tTskInf.nTaskType);
                startDwningOneItem(nAppId, tTskInf);
                lstUnDwn.removeAt(i);
                --nToStart;
            } else {
                ++i;
            }
        }
    }
    // Whatever did not start is queued and marked waiting (6).
    if (!lstUnDwn.isEmpty()) {
        VLOG(3, "appendUnCont size:%d", int(lstUnDwn.size()));
        appendUnCont(lstUnDwn);
        m_ui.listWidget->setWaitStt(lstUnDwn);
    }
}

void UpCtrlWnd::appendUnCont(QList<int> lstUnDwn)
{
    VLOG(3, "lstUnDwn.size:%d m_lstWaitForDwn.size:%d", int(lstUnDwn.size()), int(m_lstWaitForDwn.size()));
    // Ids already queued are skipped, so each id waits once, in the order given.
    for (int nAppId : qAsConst(lstUnDwn)) {
        if (!m_lstWaitForDwn.contains(nAppId))
            m_lstWaitForDwn.append(nAppId);
    }
}

void UpCtrlWnd::serveWaitQueue()
{
    // The number of free slots is asked afresh on each pass, so the loop stops as soon as the
    // slots are used up.
    while (!m_lstWaitForDwn.isEmpty() && freeDownloadSlots() > 0) {
        const int nAppId = m_lstWaitForDwn.takeFirst();
        // Only a row that still asks for a download may start: one that was
        // started, finished or removed meanwhile is dropped from the queue.
        if (nAppId == 0) {
            UpInfoItem *pMain = m_ui.velornUpItWgt;
            const int nState = pMain->getCurStat();
            // The main row may start from idle, failed or waiting; any other state just drops the
            // id from the queue.
            if (nState != 0 && nState != 2 && nState != 6)
                continue;
            pMain->setCurStat(1);
            startDwningOneItem(0, pMain->getTskInfo(0));
            continue;
        }
        const int nState = m_ui.listWidget->getItemState(nAppId);
        if (nState != 0 && nState != 2 && nState != 6)
            continue;
        const taskInfo tTskInf = m_ui.listWidget->getItemUpInfAndSetStt(nAppId);
        // An empty taskInfo, whose nAppId is not positive, means the row handed nothing out, and
        // nothing is started.
        if (tTskInf.nAppId > 0)
            startDwningOneItem(nAppId, tTskInf);
    }
}

void UpCtrlWnd::slot_oneDwnSuc(int nAppId, QString strAppNm, QString strVer, int nIfForceUp)
{
    VLOG(3, "nAppId:%d strAppNm:%s strVer:%s", nAppId, LogExcerpt(strAppNm).constData(), LogExcerpt(strVer).constData());
    // Negative ids are ignored.
    if (nAppId < 0)
        return;
    m_vecDwningAppId.removeAll(nAppId);
    // Failures and cancels in this dialog call this with an empty name and version; they free the
    // slot without announcing a finished download.
    const bool bAnnounce = !strAppNm.isEmpty() && !strVer.isEmpty();

    int nInsing = 0;
    int nWait = 0;
    newAppCounts(nInsing, nWait);
    // While new-application installs wait, the main window is asked to start one of them, and the
    // queue here is not served.
    if (nWait > 0) {
        if (bAnnounce)
            emit sigOneDwnSuc(nAppId, strAppNm, strVer, nIfForceUp);
        emit sigStartOneNewWait();
        return;
    }

    VLOG(3, "m_lstWaitForDwn.size():%d", int(m_lstWaitForDwn.size()));
    // With nothing queued, the main window's movie stops and whichever update-all button is shown
    // gets hidden.
    if (m_lstWaitForDwn.isEmpty()) {
        if (m_pMainWnd)
            m_pMainWnd->stopUpManagMovie();
        if (!m_ui.allUpPshBut->isHidden())
            m_ui.allUpPshBut->hide();
        else if (!m_ui.allUpPshButSec->isHidden())
            m_ui.allUpPshButSec->hide();
    } else {
        serveWaitQueue();
    }

    if (bAnnounce)
        emit sigOneDwnSuc(nAppId, strAppNm, strVer, nIfForceUp);
}

void UpCtrlWnd::slot_sttRepInst(int nAppId, QString strAppNm, QString strVer, int nIfForceUp)
{
    VLOG(3, "nAppId:%d strAppNm:%s strVer:%s nIfForceUp:%d", nAppId, LogExcerpt(strAppNm).constData(),
         LogExcerpt(strVer).constData(), nIfForceUp);
    if (nAppId >= 0)
        emit sigInstRgtNw(nAppId, strAppNm, strVer, nIfForceUp);
}

void UpCtrlWnd::slot_canclOneDwn(int nAppId, int nWait)
{
    VLOG(3, "nAppId:%d nWait:%d", nAppId, nWait);
    if (nWait != 0) {
        // A waiting cancel only takes the first queued occurrence of the id; no download is
        // touched.
        m_lstWaitForDwn.removeOne(nAppId);
    } else {
        // The download is stopped first, so that the slot it held is free
        // when the queue is served.
        emit sigCanclDwn(nAppId);
        // With empty strings, this frees the slot and serves the queue without announcing a
        // finished download.
        slot_oneDwnSuc(nAppId, QString(), QString(), 0);
    }
    showAllUpButton();
}

void UpCtrlWnd::slot_shwUpLog(int nAppId, QString strAppNm, QString strVer, QString strCont, int nFileSize,
                              QPixmap pixmap)
{
    VLOG(3, "nAppId:%d", nAppId);
    if (nAppId < 0)
        return;
    // Remembered so that the log page's update button knows which row it acts on.
    m_nCurLogAppId = nAppId;
    m_ui.stackWgt->setCurrentWidget(m_ui.someUpLogPage);
    if (!pixmap.isNull())
        m_ui.appLogoLbl->setPixmap(pixmap);
    SetElidedText(m_ui.orgAppNmLbl, strAppNm);
    m_ui.verLbl->setText(QStringLiteral("V%1").arg(strVer));
    m_ui.updateContent->setText(strCont);
    // The button text carries the offered size.
    m_ui.upRgtnwOnePshBut->setText(tr("立即更新(%1)").arg(CGlobalParam::getSizeStr(nFileSize)));
}

void UpCtrlWnd::slot_clkLogUpRgtnw()
{
    const int nRemain = freeDownloadSlots();
    VLOG(3, "slot_clkLogUpRgtnw nRemainNum:%d", nRemain);
    const int nAppId = m_nCurLogAppId;
    // A download started now would replace, and so cancel, the running
    // installation of what was downloaded.
    if (nAppId >= 0 && getItemState(nAppId) == 4) {
        VLOG(3, "nAppId:%d installs: nothing is started", nAppId);
        return;
    }
    // A row that downloads already starts afresh: the main window's new
    // download replaces the running one, so one slot stays one.
    if (nAppId >= 0 && getItemState(nAppId) >= 0) {
        if (nRemain < 1) {
            if (!m_lstWaitForDwn.contains(nAppId))
                m_lstWaitForDwn.append(nAppId);
            if (nAppId == 0)
                m_ui.velornUpItWgt->setCurStat(6);
            else
                m_ui.listWidget->setItemState(nAppId, 6);
        } else if (nAppId == 0) {
            m_ui.velornUpItWgt->setCurStat(1);
            startDwningOneItem(0, m_ui.velornUpItWgt->getTskInfo(0));
        } else {
            const taskInfo tTskInf = m_ui.listWidget->getItemUpInfAndSetStt(nAppId);
            if (tTskInf.nAppId > 0)
                startDwningOneItem(nAppId, tTskInf);
        }
    }
    m_ui.stackWgt->setCurrentWidget(m_ui.shwUpSttPage);
    // The first update-all button is shown exactly when something is still queued.
    m_ui.allUpPshBut->setVisible(!m_lstWaitForDwn.isEmpty());
}

void UpCtrlWnd::slot_autoChgTextEditHgt()
{
    auto *pDoc = qobject_cast<QTextDocument *>(sender());
    // Only changes to the update-content document resize the editor.
    if (!pDoc || pDoc != m_ui.updateContent->document())
        return;
    QTextEdit *pEdit = m_ui.updateContent;
    // The document height plus 4 is clamped between 24 and the dialog height less 278. For
    // example, a 600-pixel dialog caps the editor at 322 pixels and turns its scroll bar on beyond
    // that.
    const int nHeight = int(pDoc->documentLayout()->documentSize().height() + 4);
    const int nMax = height() - 278;
    if (nHeight <= 24) {
        pEdit->resize(320, 24);
    } else if (nHeight <= nMax) {
        pEdit->resize(320, nHeight);
    } else {
        pEdit->resize(320, nMax);
        pEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
    // The update button is kept 40 pixels below the editor's bottom edge.
    m_ui.upRgtnwOnePshBut->move(pEdit->x(), pEdit->y() + pEdit->height() + 40);
}

bool UpCtrlWnd::eventFilter(QObject *watched, QEvent *event)
{
    // Every event is passed on to QDialog unchanged.
    return QDialog::eventFilter(watched, event);
}

void UpCtrlWnd::showEvent(QShowEvent *event)
{
    Q_UNUSED(event)
    m_ui.stackWgt->setCurrentWidget(m_ui.shwUpSttPage);
    const bool bMainHidden = m_ui.velornUpWgt->isHidden();
    if (bMainHidden && m_ui.listWidget->count() == 0) {
        m_ui.stackWgt->setCurrentWidget(m_ui.withoutUpPage);
        emit sigNoneUp();
        return;
    }
    if (m_ui.listWidget->count() == 0) {
        m_ui.appUpTtlLbl->hide();
        m_ui.listWidget->hide();
    } else {
        m_ui.appUpTtlLbl->show();
        m_ui.listWidget->show();
        if (bMainHidden)
            m_ui.allUpPshButSec->show();
    }
    // The second update-all button is used only while the main row is hidden.
    if (!m_ui.velornUpWgt->isHidden())
        m_ui.allUpPshButSec->hide();
}
