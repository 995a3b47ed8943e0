#pragma once
// One row of the update centre: the client itself (id 0) or one module
// application. It shows logo, name and the version on offer and walks through
// seven states: 0 update available, 1 downloading, 2 download failed,
// 3 downloaded, 4 installing, 5 install failed, 6 waiting for a download slot.
// It owns its application's download task and hands copies of it out; it
// reports button presses as signals and changes its look when told. Slots and
// queueing are the update centre's business.

#include <QDateTime>
#include <QMap>
#include <QPixmap>
#include <QString>
#include <QVector>
#include <QWidget>

#include <functional>

#include "CatalogueRecords.h"
#include "TaskRecords.h"
#include "ui_UpInfoItem.h"

class UpInfoItem : public QWidget
{
    Q_OBJECT

public:
    explicit UpInfoItem(QWidget *parent = nullptr);
    ~UpInfoItem() override;

    // nNew 0: an update of an installed application; 1: the install of one
    // that is missing.
    void InitInfo(AppInfo tAppInfo, int nNew);
    // 0 the row holds the newest offer, 1 the offer is newer, 2 nothing
    // comparable, 3 the row holds nothing yet; strVer receives the version
    // text that applies.
    int compGetWthInItem(QVector<versionInfo> vecIncVerInfo, QVector<versionInfo> vecFullVerInfo, QString &strVer);
    void setCurStat(int nState);
    // -1 for a row that was never filled.
    int getCurStat();
    void setLogoPix(QPixmap pixmap);
    void reqLogoPic();

    // These act only for the row's own application id.
    taskInfo getTskInfo(int nAppId);
    taskInfo getTskInfoAndForce(int nAppId, int &nIfForceUp);
    bool getNewTskInfo(int nAppId, taskInfo &tTskInfo);
    int getForceUp(int nAppId);
    void setTskStat(taskState tTskSt, int nAppId);
    void setDwnProAndSpd(int nProg, int nSpd);
    void setVerDcpFleDir(int nAppId, QMap<int, QString> mapVerDcpFleDir, int nIfFull);
    QMap<int, QString> verDcpFleDir(int nAppId) const
    {
        return nAppId == m_tAppInfo.appId ? m_mapVerDcpFleDir : QMap<int, QString>();
    }
    // Task and unpacked folders out, the row to "installing"; the result is
    // the package kind (1 full, 0 incremental).
    int takeInstInfo(int nAppId, taskInfo &tTskInfo, QMap<int, QString> &mapVerDcpFleDir);
    // Records a finished, not yet installed download in the program folder's
    // pending-install file, so that the next start installs it.
    void saveDwnSucToFle(int nAppId, QString strExePath);

    int appId() const { return m_tAppInfo.appId; }
    QString appName() const { return m_tAppInfo.appName; }
    QString ver() const { return m_strVer; }
    // Tests replace the clock of the install button's guard.
    void setClock(std::function<QDateTime()> fnNow) { m_fnNow = std::move(fnNow); }

signals:
    void sigShwUpLog(int nAppId, QString strAppNm, QString strVer, QString strCont, int nFileSize, QPixmap pixmap);
    void sigSttUpdwn(int nAppId, taskInfo tTskInfo);
    void sigCanclDwn(int nAppId, int nWait = 0);
    void sigSttRepInst(int nAppId, QString strAppNm, QString strVer, int nIfForceUp = 0);
    void sigOneDwnSuc(int nAppId, QString strAppNm, QString strVer, int nIfForceUp = 0);
    void sigOneInstStt(int nAppId, int nSuc = 1);

public slots:
    void slot_getPicContentSlot(QPixmap pixmap, QString picName);
    void slot_clkUpLog();
    void slot_clkUpdate();
    void slot_clkDwningPshBut();
    void slot_clkDwnPshBut();

private:
    static QString labelStyle(const char *pszColour);

    Ui_UpInfoItem m_ui;
    int m_nCurState = 0;
    AppInfo m_tAppInfo;
    taskInfo m_tTskInfo;
    taskState m_tTskStat;
    QString m_strUpCont;
    QString m_strVer;
    int m_nFileSize = 0;
    int m_nIfForceUp = 0;
    int m_nIfFull = 0;
    QMap<int, QString> m_mapVerDcpFleDir;
    QDateTime m_dtInstClk;
    std::function<QDateTime()> m_fnNow;
};
