/*
 * Shows one application's offer in the update centre as a row that moves through states 0 to 6;
 * each state picks one of three pages (offer, downloading, finished) with its colours and button
 * texts. InitInfo turns the server's version lists into the row's task, version text, size and
 * force flag, and compGetWthInItem later weighs a newer offer against that. Button clicks mostly
 * emit requests (update, cancel, install) and leave the decision to the listener, while setTskStat
 * feeds progress and failures back and moves the row on. After a finished download,
 * setVerDcpFleDir stores the folders, takeInstInfo hands them out for installing, and
 * saveDwnSucToFle can record them for a later start.
 */
#include "UpInfoItem.h"

#include "FieldFit.h"

#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "CPendingInstallFile.h"
#include "ElidedText.h"
#include "VelornLog.h"
#include "LogExcerpt.h"

#include <QCoreApplication>
#include <QDir>

namespace {

// Looks that the states give the progress bar and the row buttons.
const char *const kChunkGreen = "QProgressBar{background-color:#eeeeee;border:none;border-radius:4px;}"
                                "QProgressBar::chunk{background-color:#52c41b;border-radius:4px;}";
const char *const kChunkRed = "QProgressBar{background-color:#eeeeee;border:none;border-radius:4px;}"
                              "QProgressBar::chunk{background-color:#fb4848;border-radius:4px;}";
const char *const kBtnBordered = "QPushButton{border:1px solid #999999;border-radius:4px;"
                                 "font:12px \"Microsoft YaHei\";color:#333333;background-color:#ffffff;}";
const char *const kBtnFilled = "QPushButton{border:none;border-radius:4px;font:12px \"Microsoft YaHei\";"
                               "color:#ffffff;background-color:#6186ff;}"
                               "QPushButton:disabled{color:rgba(255, 255, 255, 125);}";

} // namespace

// Every time the row reads comes through m_fnNow, so the install-click pause measures against
// whatever clock it returns.
UpInfoItem::UpInfoItem(QWidget *parent)
    : QWidget(parent)
    , m_fnNow([]() { return QDateTime::currentDateTime(); })
{
    m_ui.setupUi(this);
    // The form's white background is a style-sheet one.
    setAttribute(Qt::WA_StyledBackground);
    // Room for the form's sample speed and the state texts; a wider speed is
    // cut, whole as the tool tip.
    WidenToFit(m_ui.dwnSpdLbl, {QStringLiteral("904Kb/s"), tr("下载失败"), tr("等待中"), tr("磁盘已满")}, false);
    // canclPshBut is both cancel and retry, and instPshBut both install and retry; the slots
    // choose by the current state.
    connect(m_ui.upLogPshBut, &QPushButton::clicked, this, &UpInfoItem::slot_clkUpLog);
    connect(m_ui.upPshBut, &QPushButton::clicked, this, &UpInfoItem::slot_clkUpdate);
    connect(m_ui.canclPshBut, &QPushButton::clicked, this, &UpInfoItem::slot_clkDwningPshBut);
    connect(m_ui.instPshBut, &QPushButton::clicked, this, &UpInfoItem::slot_clkDwnPshBut);
    m_ui.stackedWidget->setCurrentWidget(m_ui.orgPage);
    // Starting the clock here means the install-click pause also counts from the row's creation.
    m_dtInstClk = m_fnNow();
}

UpInfoItem::~UpInfoItem() = default;

// Builds the style used by the speed and finish labels, with only the colour varying between
// states.
QString UpInfoItem::labelStyle(const char *pszColour)
{
    return QStringLiteral("font: 12px \"Microsoft YaHei\";\ncolor: %1;").arg(QLatin1String(pszColour));
}

// Builds the row's task from the offer, always replacing the stored application info. The version
// text comes from the offer's own version for modules and from the newest listed version for the
// client (appId 0).
void UpInfoItem::InitInfo(AppInfo tAppInfo, int nNew)
{
    VLOG(3, "nAppId:%d appName:%s ver:%s nNew:%d inc:%d full:%d", tAppInfo.appId,
         LogExcerpt(tAppInfo.appName).constData(), LogExcerpt(tAppInfo.ver).constData(), nNew,
         int(tAppInfo.vecIncVerInfo.size()), int(tAppInfo.vecFullVerInfo.size()));
    m_tAppInfo = tAppInfo;
    SetElidedText(m_ui.orgAppNmLbl, tAppInfo.appName);
    SetElidedText(m_ui.dwningAppNmLbl, tAppInfo.appName);
    SetElidedText(m_ui.dwnFshAppNmLbl, tAppInfo.appName);
    QMap<int, versionInfo> mapVer;

    // An offer of a missing application: one full package at the offered version, always forced,
    // task type 3, and no file size is set.
    if (nNew == 1) {
        m_strUpCont = tAppInfo.appBrief;
        m_nIfForceUp = 1;
        m_strVer = tAppInfo.ver;
        m_ui.verLbl->setText(QStringLiteral("V%1").arg(m_strVer));
        versionInfo info;
        info.ver = m_strVer;
        info.updateContent = m_strUpCont;
        info.isForceUpdate = 1;
        info.isFullPackage = 1;
        // The key's segment count is the offer's own dot count, so "1.4" is converted with 2
        // segments.
        mapVer.insert(CGlobalParam::verStrToInt(m_strVer, m_strVer.split(QLatin1Char('.')).size()), info);
        m_tTskInfo.nTaskType = 3;
        m_tTskInfo.mapVerAndInfo = mapVer;
        m_tTskInfo.nAppId = tAppInfo.appId;
        m_nIfFull = 1;
        return;
    }

    const QVector<versionInfo> &vecFull = tAppInfo.vecFullVerInfo;
    const QVector<versionInfo> &vecInc = tAppInfo.vecIncVerInfo;
    // Full packages win outright: when any are listed the incremental ones are ignored. Content,
    // size and force flag all come from the last full entry.
    if (!vecFull.isEmpty()) {
        const int nSegCnt = CGlobalParam::getMaxVerSegCnt(vecFull);
        for (const versionInfo &info : vecFull)
            mapVer.insert(CGlobalParam::verStrToInt(info.ver, nSegCnt), info);
        const versionInfo &last = vecFull.last();
        m_strUpCont = last.updateContent;
        m_nFileSize = last.fileSize;
        m_nIfForceUp = last.isForceUpdate != 0 ? 1 : 0;
        m_nIfFull = 1;
    } else if (!vecInc.isEmpty()) {
        const int nSegCnt = CGlobalParam::getMaxVerSegCnt(vecInc);
        // Incremental packages are all downloaded, so the sizes add up: entries of 300 and 500
        // give 800. Any single forced entry makes the whole update forced.
        int nSumKb = 0;
        int nForce = 0;
        for (const versionInfo &info : vecInc) {
            mapVer.insert(CGlobalParam::verStrToInt(info.ver, nSegCnt), info);
            nSumKb += info.fileSize;
            if (info.isForceUpdate == 1)
                nForce = 1;
        }
        m_nFileSize = nSumKb;
        m_nIfForceUp = nForce;
        m_strUpCont = vecInc.last().updateContent;
        m_nIfFull = 0;
    }
    m_tTskInfo.mapVerAndInfo = mapVer;
    m_tTskInfo.nAppId = tAppInfo.appId;
    // With neither list filled, the map stays empty and the earlier content, size and full flag
    // are kept.
    if (tAppInfo.appId == 0) {
        m_tTskInfo.nTaskType = 1;
        // QMap keeps keys in ascending order, so last() is the highest version key.
        m_strVer = mapVer.isEmpty() ? QString() : mapVer.last().ver;
    } else {
        m_tTskInfo.nTaskType = 2;
        m_strVer = tAppInfo.ver;
    }
    m_ui.verLbl->setText(QStringLiteral("V%1").arg(m_strVer));
}

// Weighs a new offer against what the row holds and returns the verdict the centre passes on (0
// holds it, 1 newer, 2 nothing comparable, 3 first offer). strVer is left untouched when return 2
// is reached, and also on return 3 when neither list has a positive version.
int UpInfoItem::compGetWthInItem(QVector<versionInfo> vecIncVerInfo, QVector<versionInfo> vecFullVerInfo,
                                 QString &strVer)
{
    QString strFullVer;
    int nFull = 0;
    if (!vecFullVerInfo.isEmpty()) {
        strFullVer = vecFullVerInfo.last().ver;
        nFull = CGlobalParam::verStrToInt(strFullVer, CGlobalParam::getMaxVerSegCnt(vecFullVerInfo));
    }
    QString strIncVer;
    int nInc = 0;
    if (!vecIncVerInfo.isEmpty()) {
        strIncVer = vecIncVerInfo.last().ver;
        nInc = CGlobalParam::verStrToInt(strIncVer, CGlobalParam::getMaxVerSegCnt(vecIncVerInfo));
    }

    // A row with no version text yet has nothing to compare with, so this counts as a first offer.
    if (m_strVer.isEmpty()) {
        if (nFull > 0)
            strVer = strFullVer;
        else if (nInc > 0)
            strVer = strIncVer;
        return 3;
    }
    // A compare result of 1 is treated as newer, 2 or 3 as already held, and anything else as not
    // comparable.
    if (nFull > 0 && m_nIfFull == 1) {
        const int nComp = CGlobalParam::compVerIntAndStr(nFull, m_strVer);
        if (nComp == 1) {
            strVer = strFullVer;
            return 1;
        }
        if (nComp == 2 || nComp == 3) {
            strVer = m_strVer;
            return 0;
        }
        return 2;
    }
    // A row holding only incremental packages takes any full package as newer without comparing
    // versions.
    if (nFull > 0 && m_nIfFull == 0) {
        strVer = strFullVer;
        return 1;
    }
    // Incremental packages cannot improve on a row that already holds a full package.
    if (nFull <= 0 && nInc > 0 && m_nIfFull == 1) {
        strVer = m_strVer;
        return 0;
    }
    if (nFull <= 0 && nInc > 0 && m_nIfFull == 0) {
        const int nComp = CGlobalParam::compVerIntAndStr(nInc, m_strVer);
        if (nComp == 1) {
            strVer = strIncVer;
            return 1;
        }
        if (nComp == 2 || nComp == 3) {
            strVer = m_strVer;
            return 0;
        }
    }
    // Reached when no list has a positive version, or when incremental packages compare to neither
    // result.
    return 2;
}

// States: 0 offer, 1 downloading, 2 download failed, 3 downloaded, 4 installing, 5 install failed,
// 6 waiting for a download slot.
void UpInfoItem::setCurStat(int nState)
{
    m_nCurState = nState;
    switch (nState) {
    case 0:
        m_ui.stackedWidget->setCurrentWidget(m_ui.orgPage);
        break;
    case 1:
        m_ui.stackedWidget->setCurrentWidget(m_ui.dwningPage);
        m_ui.progressBar->setStyleSheet(QLatin1String(kChunkGreen));
        m_ui.dwnSpdLbl->setStyleSheet(labelStyle("#6186ff"));
        SetElidedText(m_ui.dwnSpdLbl, QStringLiteral("0Kb/s"));
        m_ui.canclPshBut->setStyleSheet(QLatin1String(kBtnBordered));
        m_ui.canclPshBut->setText(tr("取消"));
        break;
    case 2:
        m_ui.stackedWidget->setCurrentWidget(m_ui.dwningPage);
        m_ui.progressBar->setStyleSheet(QLatin1String(kChunkRed));
        m_ui.dwnSpdLbl->setStyleSheet(labelStyle("#fb4848"));
        SetElidedText(m_ui.dwnSpdLbl, tr("下载失败"));
        m_ui.canclPshBut->setStyleSheet(QLatin1String(kBtnFilled));
        m_ui.canclPshBut->setText(tr("重试"));
        break;
    case 3:
        m_ui.stackedWidget->setCurrentWidget(m_ui.dwnFshPage);
        m_ui.fshNtLbl->setStyleSheet(labelStyle("#52c41b"));
        m_ui.fshNtLbl->setText(tr("下载完成"));
        m_ui.instPshBut->setStyleSheet(QLatin1String(kBtnFilled));
        m_ui.instPshBut->setText(tr("安装"));
        m_ui.instPshBut->setEnabled(true);
        break;
    case 4:
        m_ui.stackedWidget->setCurrentWidget(m_ui.dwnFshPage);
        m_ui.fshNtLbl->setStyleSheet(labelStyle("#52c41b"));
        m_ui.fshNtLbl->setText(tr("下载完成"));
        m_ui.instPshBut->setStyleSheet(QLatin1String(kBtnFilled));
        m_ui.instPshBut->setText(tr("安装中"));
        m_ui.instPshBut->setEnabled(false);
        break;
    case 5:
        m_ui.stackedWidget->setCurrentWidget(m_ui.dwnFshPage);
        m_ui.fshNtLbl->setStyleSheet(labelStyle("#fb4848"));
        m_ui.fshNtLbl->setText(tr("安装失败"));
        m_ui.instPshBut->setStyleSheet(QLatin1String(kBtnFilled));
        m_ui.instPshBut->setText(tr("重试"));
        m_ui.instPshBut->setEnabled(true);
        break;
    // Waiting leaves the progress bar's style as it last was.
    case 6:
        m_ui.stackedWidget->setCurrentWidget(m_ui.dwningPage);
        m_ui.dwnSpdLbl->setStyleSheet(labelStyle("#6186ff"));
        SetElidedText(m_ui.dwnSpdLbl, tr("等待中"));
        m_ui.canclPshBut->setStyleSheet(QLatin1String(kBtnBordered));
        m_ui.canclPshBut->setText(tr("取消"));
        break;
    default:
        break;
    }
}

// A row whose application id is negative reports -1, like a missing row.
int UpInfoItem::getCurStat()
{
    return m_tAppInfo.appId < 0 ? -1 : m_nCurState;
}

void UpInfoItem::setLogoPix(QPixmap pixmap)
{
    m_ui.appLogoLbl->setPixmap(pixmap);
}

void UpInfoItem::reqLogoPic()
{
    CHttpClient *pClient = CHttpClient::GetInstance();
    // UniqueConnection stops repeated requests from connecting the slot more than once. The reply
    // is matched by application name.
    connect(pClient, &CHttpClient::GetPicContentSig, this, &UpInfoItem::slot_getPicContentSlot,
            Qt::UniqueConnection);
    if (!m_tAppInfo.appLogo.isEmpty())
        pClient->HttpGetPicUrlContent(m_tAppInfo.appLogo, m_tAppInfo.appName);
}

void UpInfoItem::slot_getPicContentSlot(QPixmap pixmap, QString picName)
{
    // Every window that asks for pictures shares this signal.
    if (picName != m_tAppInfo.appName)
        return;
    // The first matching picture ends the wait, so later replies under the same name are ignored.
    disconnect(CHttpClient::GetInstance(), &CHttpClient::GetPicContentSig, this, &UpInfoItem::slot_getPicContentSlot);
    m_ui.appLogoLbl->setPixmap(pixmap);
}

// The getters below answer only for this row's own application id and return defaults for any
// other.
taskInfo UpInfoItem::getTskInfo(int nAppId)
{
    return nAppId == m_tAppInfo.appId ? m_tTskInfo : taskInfo();
}

taskInfo UpInfoItem::getTskInfoAndForce(int nAppId, int &nIfForceUp)
{
    if (nAppId != m_tAppInfo.appId) {
        nIfForceUp = 0;
        return taskInfo();
    }
    nIfForceUp = m_nIfForceUp;
    return m_tTskInfo;
}

// True only for a missing-application offer (task type 3); the task is copied out either way when
// the id matches.
bool UpInfoItem::getNewTskInfo(int nAppId, taskInfo &tTskInfo)
{
    if (nAppId != m_tAppInfo.appId)
        return false;
    tTskInfo = m_tTskInfo;
    return m_tTskInfo.nTaskType == 3;
}

int UpInfoItem::getForceUp(int nAppId)
{
    return nAppId == m_tAppInfo.appId ? m_nIfForceUp : 0;
}

// Only reports for this row's application are stored. A failure moves a downloading row to state 2
// and an installing row to state 5; other states ignore failures.
void UpInfoItem::setTskStat(taskState tTskSt, int nAppId)
{
    VLOG(3, "nAppId:%d", nAppId);
    if (nAppId != m_tAppInfo.appId)
        return;
    m_tTskStat = tTskSt;
    if (tTskSt.nProcState != 0) {
        VLOG(3, "nProcState:%d m_nCurState:%d", tTskSt.nProcState, m_nCurState);
        if (m_nCurState == 1) {
            setCurStat(2);
            // A full disk is no download fault to retry as it is.
            if (tTskSt.nProcState == kTaskFailDiskFull)
                SetElidedText(m_ui.dwnSpdLbl, tr("磁盘已满"));
        } else if (m_nCurState == 4) {
            setCurStat(5);
            emit sigOneInstStt(nAppId, 1);
        }
        return;
    }
    // Reports with no progress yet or a negative speed change nothing.
    if (tTskSt.nDownProg <= 0 || tTskSt.nDownSped < 0)
        return;
    VLOG(3, "nDownProg:%d nDownSped:%d", tTskSt.nDownProg, tTskSt.nDownSped);
    if (tTskSt.nDownProg < 100) {
        setDwnProAndSpd(tTskSt.nDownProg, tTskSt.nDownSped);
    } else if (tTskSt.nDownProg == 100) {
        setCurStat(3);
        // The install button ignores clicks for three seconds after the download ends.
        m_dtInstClk = m_fnNow();
        emit sigOneDwnSuc(nAppId, m_tAppInfo.appName, m_strVer, m_nIfForceUp);
    }
}

void UpInfoItem::setDwnProAndSpd(int nProg, int nSpd)
{
    if (m_nCurState != 1)
        return;
    m_ui.progressBar->setValue(nProg);
    // Reaches to the cancel button; a speed wider still is cut, whole as the tool tip.
    SetElidedText(m_ui.dwnSpdLbl, QStringLiteral("%1Kb/s").arg(nSpd));
}

void UpInfoItem::setVerDcpFleDir(int nAppId, QMap<int, QString> mapVerDcpFleDir, int nIfFull)
{
    if (nAppId != m_tAppInfo.appId)
        return;
    m_mapVerDcpFleDir = mapVerDcpFleDir;
    m_nIfFull = nIfFull;
}

// Moves the row to installing and returns whether the stored folders are full packages; a foreign
// id yields 0 and leaves the outputs untouched.
int UpInfoItem::takeInstInfo(int nAppId, taskInfo &tTskInfo, QMap<int, QString> &mapVerDcpFleDir)
{
    if (nAppId != m_tAppInfo.appId)
        return 0;
    tTskInfo = m_tTskInfo;
    mapVerDcpFleDir = m_mapVerDcpFleDir;
    setCurStat(4);
    return m_nIfFull;
}

// Records the finished download so a later start can install it; this works only in states 3, 4
// and 5. The executable path is kept on the task even when nothing is recorded.
void UpInfoItem::saveDwnSucToFle(int nAppId, QString strExePath)
{
    if (nAppId != m_tAppInfo.appId || (m_nCurState != 3 && m_nCurState != 4 && m_nCurState != 5))
        return;
    m_tTskInfo.strMainExeDir = strExePath;

    // The records belong to this installation whatever the path says: they are
    // always those of the program folder. Only a full path names an executable.
    if (!QDir::isAbsolutePath(strExePath)) {
        VLOG(5, "not recorded, no full executable path:%s appId:%d", LogExcerpt(strExePath).constData(), nAppId);
        return;
    }
    // Counts as a full package only when the task holds exactly one version and that one is full.
    const bool bOneFull =
        m_tTskInfo.mapVerAndInfo.size() == 1 && m_tTskInfo.mapVerAndInfo.first().isFullPackage == 1;
    // The client's installation that failed waits for the user's retry: the
    // next start hands it over no more by itself (a failure there starts the
    // program again, which would hand it over again).
    const bool bClientFailed = m_tTskInfo.nTaskType == 1 && m_nCurState == 5;
    CPendingInstallFile::saveEntry(QCoreApplication::applicationDirPath(), m_tTskInfo.nTaskType, m_tTskInfo.nAppId,
                                   m_tTskInfo.strMainExeDir, m_mapVerDcpFleDir, bOneFull ? 1 : 0, nullptr,
                                   bClientFailed);
}

void UpInfoItem::slot_clkUpLog()
{
    VLOG(3, "nAppId:%d", m_tAppInfo.appId);
    const QPixmap logo = m_ui.appLogoLbl->pixmap(Qt::ReturnByValue);
    emit sigShwUpLog(m_tAppInfo.appId, m_tAppInfo.appName, m_strVer, m_strUpCont, m_nFileSize,
                     logo);
}

void UpInfoItem::slot_clkUpdate()
{
    VLOG(3, "nAppId:%d appName:%s", m_tAppInfo.appId, LogExcerpt(m_tAppInfo.appName).constData());
    emit sigSttUpdwn(m_tAppInfo.appId, m_tTskInfo);
    m_ui.progressBar->setValue(0);
}

void UpInfoItem::slot_clkDwningPshBut()
{
    VLOG(3, "m_nCurState:%d nAppId:%d appName:%s", m_nCurState, m_tAppInfo.appId,
         LogExcerpt(m_tAppInfo.appName).constData());
    if (m_nCurState == 1) {
        VLOG(3, "downing cancel");
        emit sigCanclDwn(m_tAppInfo.appId, 0);
        setCurStat(0);
    } else if (m_nCurState == 2) {
        VLOG(3, "down fail click retry");
        slot_clkUpdate();
    } else if (m_nCurState == 6) {
        VLOG(3, "wait to down cancel");
        emit sigCanclDwn(m_tAppInfo.appId, 1);
        setCurStat(0);
    }
    // The bar is reset on every click, including clicks in states with no action.
    m_ui.progressBar->setValue(0);
}

// Install and retry emit only in states 3 and 5. A second click within 2999 ms of the last
// accepted one, of the download's end, or of the row's creation is dropped: a click at 2.5 s is
// ignored, one at 3.2 s is sent.
void UpInfoItem::slot_clkDwnPshBut()
{
    if (m_nCurState == 3)
        VLOG(3, "down suc click to install nAppId:%d appName:%s", m_tAppInfo.appId,
             LogExcerpt(m_tAppInfo.appName).constData());
    else if (m_nCurState == 5)
        VLOG(3, "down suc install fail click to reInstall nAppId:%d appName:%s", m_tAppInfo.appId,
             LogExcerpt(m_tAppInfo.appName).constData());
    else
        return;
    const QDateTime dtNow = m_fnNow();
    if (m_dtInstClk.msecsTo(dtNow) <= 2999)
        return;
    m_dtInstClk = dtNow;
    emit sigSttRepInst(m_tAppInfo.appId, m_tAppInfo.appName, m_strVer, m_nIfForceUp);
}
