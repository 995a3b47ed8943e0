/*
 * Keeps m_mapAppItem (application id to UpInfoItem row) in step with the list's items.
 * appendOneHasNew creates a row, connects six of its signals to the list's own and sets it as the
 * widget of a new item; removeItem deletes the item and forgets the id. Every per-application
 * method finds its row through itemOfApp; when there is none it does nothing or returns a default
 * value. The row state is an int set through setCurStat: here 0 and 2 count as startable, 1 is set
 * when a task is handed out, and 6 marks waiting rows.
 */
#include "UpCtrlUILst.h"

#include "UpInfoItem.h"
#include "VelornLog.h"

#include <QScrollBar>

UpCtrlUILst::UpCtrlUILst(QWidget *parent)
    : QListWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::NoSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setContextMenuPolicy(Qt::CustomContextMenu);
    // The list has a custom context menu; the vertical scroll bar gets none of its own.
    verticalScrollBar()->setContextMenuPolicy(Qt::NoContextMenu);
}

UpCtrlUILst::~UpCtrlUILst() = default;

void UpCtrlUILst::appendOneHasNew(AppInfo tAppInfo, int nNew, QPixmap pixmap)
{
    const int nAppId = tAppInfo.appId;
    // For an existing row, the pixmap and nNew are ignored. Only results 1 and 3 re-initialise it,
    // and with nNew 0; any other result leaves the row as it was.
    if (UpInfoItem *pRow = m_mapAppItem.value(nAppId, nullptr)) {
        QString strScratch;
        const int nRet = pRow->compGetWthInItem(tAppInfo.vecIncVerInfo, tAppInfo.vecFullVerInfo, strScratch);
        VLOG(3, "compGetWthInItem nAppId:%d nRet:%d", nAppId, nRet);
        // A running download of the older offer is the update centre's to
        // cancel: the row alone cannot name its task.
        if (nRet == 1 || nRet == 3)
            pRow->InitInfo(tAppInfo, 0);
        return;
    }

    // Created without a parent; setItemWidget below reparents it into the list, and from then on
    // it is deleted with its item.
    UpInfoItem *pRow = new UpInfoItem(nullptr);
    m_mapAppItem.insert(nAppId, pRow);
    connect(pRow, &UpInfoItem::sigShwUpLog, this, &UpCtrlUILst::sigShwUpLog);
    connect(pRow, &UpInfoItem::sigSttUpdwn, this, &UpCtrlUILst::sigSttUpdwn);
    connect(pRow, &UpInfoItem::sigCanclDwn, this, &UpCtrlUILst::sigCanclDwn);
    connect(pRow, &UpInfoItem::sigSttRepInst, this, &UpCtrlUILst::sigSttRepInst);
    connect(pRow, &UpInfoItem::sigOneDwnSuc, this, &UpCtrlUILst::sigOneDwnSuc);
    connect(pRow, &UpInfoItem::sigOneInstStt, this, &UpCtrlUILst::sigOneInstStt);
    pRow->InitInfo(tAppInfo, nNew);
    // Every new row starts idle (0), so getUnDwnAppIds offers it at once.
    pRow->setCurStat(0);
    if (pixmap.isNull())
        pRow->reqLogoPic();
    else
        pRow->setLogoPix(pixmap);

    QListWidgetItem *pItem = new QListWidgetItem(this);
    // Each row has a fixed 278 by 54 size hint, whatever the content of its widget.
    pItem->setSizeHint(QSize(278, 54));
    setItemWidget(pItem, pRow);
}

taskInfo UpCtrlUILst::getItemUpInfAndSetStt(int nAppId)
{
    UpInfoItem *pRow = itemOfApp(nAppId);
    // Ids 0 and below are never served here. An empty taskInfo, whose nAppId is not positive,
    // tells callers that no task was handed out.
    if (nAppId <= 0 || !pRow)
        return taskInfo();
    // Unlike getIdleItemUpInfAndSetStt, this marks the row as downloading (1) whatever state it
    // was in.
    pRow->setCurStat(1);
    return pRow->getTskInfo(nAppId);
}

taskInfo UpCtrlUILst::getIdleItemUpInfAndSetStt(int nAppId)
{
    UpInfoItem *pRow = itemOfApp(nAppId);
    if (nAppId <= 0 || !pRow)
        return taskInfo();
    const int nState = pRow->getCurStat();
    // Only idle (0) or failed (2) rows are handed out; a row that is downloading, waiting or
    // further along returns an empty taskInfo and keeps its state.
    if (nState != 0 && nState != 2)
        return taskInfo();
    pRow->setCurStat(1);
    return pRow->getTskInfo(nAppId);
}

QList<int> UpCtrlUILst::getAllAppId()
{
    // QMap keys come out in ascending id order, not in the order the rows are displayed.
    return m_mapAppItem.keys();
}

QList<int> UpCtrlUILst::getUnDwnAppIds()
{
    QList<int> lstIds;
    for (auto it = m_mapAppItem.constBegin(); it != m_mapAppItem.constEnd(); ++it) {
        const int nState = it.value()->getCurStat();
        if (nState == 0 || nState == 2)
            lstIds << it.key();
    }
    return lstIds;
}

void UpCtrlUILst::setWaitStt(QList<int> lstAppId)
{
    for (int nAppId : lstAppId) {
        if (nAppId <= 0)
            continue;
        // Ids without a row and ids of 0 or below are skipped; the rest are set to waiting (6).
        if (UpInfoItem *pRow = itemOfApp(nAppId))
            pRow->setCurStat(6);
    }
}

void UpCtrlUILst::setItemState(int nAppId, int nState)
{
    if (UpInfoItem *pRow = itemOfApp(nAppId))
        pRow->setCurStat(nState);
}

int UpCtrlUILst::getItemState(int nAppId)
{
    UpInfoItem *pRow = itemOfApp(nAppId);
    return pRow ? pRow->getCurStat() : -1;
}

void UpCtrlUILst::setItemTaskStat(int nAppId, taskState tTskStt)
{
    if (UpInfoItem *pRow = itemOfApp(nAppId))
        pRow->setTskStat(tTskStt, nAppId);
}

void UpCtrlUILst::setItemVerDcpFleDir(int nAppId, QMap<int, QString> mapVerDcpFleDir, int nIfFull)
{
    if (UpInfoItem *pRow = itemOfApp(nAppId))
        pRow->setVerDcpFleDir(nAppId, mapVerDcpFleDir, nIfFull);
}

int UpCtrlUILst::takeItemInstInfo(int nAppId, taskInfo &tTskInfo, QMap<int, QString> &mapVerDcpFleDir)
{
    UpInfoItem *pRow = itemOfApp(nAppId);
    // Returns 0 when the application has no row.
    return pRow ? pRow->takeInstInfo(nAppId, tTskInfo, mapVerDcpFleDir) : 0;
}

void UpCtrlUILst::saveItemDwnSucToFle(int nAppId, QString strExePath)
{
    if (UpInfoItem *pRow = itemOfApp(nAppId))
        pRow->saveDwnSucToFle(nAppId, strExePath);
}

int UpCtrlUILst::getItemForceUp(int nAppId)
{
    UpInfoItem *pRow = itemOfApp(nAppId);
    // Returns 0 (not forced) when the application has no row.
    return pRow ? pRow->getForceUp(nAppId) : 0;
}

bool UpCtrlUILst::getItemNewTskInfo(int nAppId, taskInfo &tTskInfo)
{
    UpInfoItem *pRow = itemOfApp(nAppId);
    return pRow ? pRow->getNewTskInfo(nAppId, tTskInfo) : false;
}

void UpCtrlUILst::removeItem(int nAppId)
{
    UpInfoItem *pRow = itemOfApp(nAppId);
    if (!pRow)
        return;
    // Walks backwards so that takeItem's shifting of later indices cannot skip an item; each item
    // whose widget is this row is deleted.
    for (int i = count() - 1; i >= 0; --i) {
        QListWidgetItem *pItem = item(i);
        if (itemWidget(pItem) == pRow)
            delete takeItem(i);
    }
    // The row went with its item when it was the item's widget.
    m_mapAppItem.remove(nAppId);
}
