#pragma once
// The module-application rows of the update centre, at most one per
// application id, in the order the applications were first offered. It passes
// the centre's per-application calls to the right row and re-emits the rows'
// signals; an id without a row is ignored.

#include <QList>
#include <QListWidget>
#include <QMap>
#include <QPixmap>
#include <QString>

#include "CatalogueRecords.h"
#include "TaskRecords.h"

class UpInfoItem;

class UpCtrlUILst : public QListWidget
{
    Q_OBJECT

public:
    explicit UpCtrlUILst(QWidget *parent = nullptr);
    ~UpCtrlUILst() override;

    // Adds a row for a new offer or refreshes the application's row with a
    // newer one. A null pixmap makes a new row fetch its logo itself.
    void appendOneHasNew(AppInfo tAppInfo, int nNew, QPixmap pixmap);

    taskInfo getItemUpInfAndSetStt(int nAppId);
    taskInfo getIdleItemUpInfAndSetStt(int nAppId);
    QList<int> getAllAppId();
    // Rows that may be started: idle (0) or failed (2), ascending.
    QList<int> getUnDwnAppIds();
    void setWaitStt(QList<int> lstAppId);
    void setItemState(int nAppId, int nState);
    // -1 without a row.
    int getItemState(int nAppId);
    void setItemTaskStat(int nAppId, taskState tTskStt);
    void setItemVerDcpFleDir(int nAppId, QMap<int, QString> mapVerDcpFleDir, int nIfFull);
    int takeItemInstInfo(int nAppId, taskInfo &tTskInfo, QMap<int, QString> &mapVerDcpFleDir);
    void saveItemDwnSucToFle(int nAppId, QString strExePath);
    int getItemForceUp(int nAppId);
    bool getItemNewTskInfo(int nAppId, taskInfo &tTskInfo);
    void removeItem(int nAppId);
    // The application's row, or null.
    UpInfoItem *itemOfApp(int nAppId) const { return m_mapAppItem.value(nAppId, nullptr); }

signals:
    void sigShwUpLog(int nAppId, QString strAppNm, QString strVer, QString strCont, int nFileSize, QPixmap pixmap);
    void sigSttUpdwn(int nAppId, taskInfo tTskInfo);
    void sigCanclDwn(int nAppId, int nWait = 0);
    void sigSttRepInst(int nAppId, QString strAppNm, QString strVer, int nIfForceUp = 0);
    void sigOneDwnSuc(int nAppId, QString strAppNm, QString strVer, int nIfForceUp = 0);
    void sigOneInstStt(int nAppId, int nSuc = 1);
    void sigDelOneTask(int nTaskId);

private:
    QMap<int, UpInfoItem *> m_mapAppItem;
};
