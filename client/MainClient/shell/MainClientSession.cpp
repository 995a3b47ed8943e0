// Permissions and the unread-alarm badge, the ways a session ends or is
// handed back to Velorn, the tour check before a page switch, and the
// page-flow statistics.
#include "MainClient.h"

#include "CLivewall.h"
#include "CMsgBox.h"
#include "HttpClient.h"
#include "JsonAccess.h"
#include "MonitorLog.h"
#include "PermissionInfo.h"
#include "Win32Helper.h"
#include "ui_MainClient.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

using namespace JsonAccess;

// ---------------------------------------------------------------- permissions and badge

void MainClient::GetUserPermission()
{
    CHttpClient::GetInstance()->HttpGetUserPermission();
}

// The first permission reply of the run: from now on replies only refresh the
// map, and the unread count is asked for once.
void MainClient::slot_getPermRst(QString, int)
{
    CHttpClient *pHttp = CHttpClient::GetInstance();
    disconnect(pHttp, &CHttpClient::GetUserPermissionSignal, this, &MainClient::slot_getPermRst);
    connect(pHttp, &CHttpClient::sigGetUnReadMsgNum, this, &MainClient::slot_getUnReadMsgNum);
    connect(pHttp, &CHttpClient::GetUserPermissionSignal, this, &MainClient::OnPermttionChanged);
    ReqUnReadMsgNum();
}

void MainClient::OnPermttionChanged() {}

void MainClient::ReqUnReadMsgNum()
{
    GetPushdeMsgUrl();
    if (HasPermission(9, g_mapPermission))
        CHttpClient::GetInstance()->HttpGetNotReadMsg();
    else
        SetUnReadMsgNum(0);
}

void MainClient::GetPushdeMsgUrl() {}
void MainClient::OnGetPushdeMsgUrlSlot(QString) {}
void MainClient::OnGetPushedMsgSlot(std::string) {}

void MainClient::slot_getUnReadMsgNum(QByteArray bytes, int nRet)
{
    // The time-out notice (-1, no bytes) follows every request: nothing to do.
    if (bytes.isEmpty() || nRet != 0)
        return;
    std::vector<AlarmMsgItem> items;
    int nPage = 0;
    int nPages = 0;
    ParseMsgList(QString::fromUtf8(bytes).toLocal8Bit().toStdString(), &items, &nPage, &nPages, &m_nUnReadMsgNum);
    SetUnReadMsgNum(m_nUnReadMsgNum);
}

bool MainClient::ParseMsgList(std::string strReply, std::vector<AlarmMsgItem> *pItems, int *pPage, int *pPages,
                              int *pTotal)
{
    if (strReply.empty() || !pItems)
        return false;
    pItems->clear();
    Json::Value root;
    if (!Parse(strReply, &root))
        return false;
    const Json::Value &data = Member(root, "data");
    if (!data.isArray())
        return false;

    // Only a page object counts; anything else under "page" leaves the count.
    const Json::Value &page = Member(root, "page");
    if (page.isObject()) {
        if (pPage)
            *pPage = AsInt(Member(page, "page"));
        const int nTotal = AsInt(Member(page, "total"));
        if (pTotal)
            *pTotal = nTotal;
        const int nSize = AsInt(Member(page, "size"));
        if (nSize != 0 && pPages)
            *pPages = nTotal / nSize + (nTotal % nSize != 0 ? 1 : 0);
    }

    auto asDouble = [](const Json::Value &v, double dDefault) { return v.isNumeric() ? v.asDouble() : dDefault; };
    for (Json::ArrayIndex i = 0; i < data.size(); ++i) {
        const Json::Value &e = data[i];
        AlarmMsgItem item;
        if (HasMember(e, "id"))
            item.nId = AsInt(Member(e, "id"));
        if (HasMember(e, "saasUserId"))
            item.nSaasUserId = AsInt(Member(e, "saasUserId"));
        if (HasMember(e, "userId"))
            item.nUserId = AsInt(Member(e, "userId"));
        if (HasMember(e, "alarmType"))
            item.strAlarmType = AsText(Member(e, "alarmType"));
        if (HasMember(e, "picUrl"))
            item.strPicUrl = AsText(Member(e, "picUrl"));
        if (HasMember(e, "alarmTime")) {
            item.dAlarmTime = asDouble(Member(e, "alarmTime"), 0);
            item.strAlarmTime = QDateTime::fromMSecsSinceEpoch(qint64(item.dAlarmTime))
                                    .toLocalTime()
                                    .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        }
        if (HasMember(e, "isEncrypt"))
            item.strIsEncrypt = AsText(Member(e, "isEncrypt"));
        if (HasMember(e, "deviceSerial"))
            item.strDeviceSerial = AsText(Member(e, "deviceSerial"));
        if (HasMember(e, "isRead"))
            item.strIsRead = AsText(Member(e, "isRead"));
        if (HasMember(e, "deviceName"))
            item.strDeviceName = AsText(Member(e, "deviceName"));
        if (HasMember(e, "channelNo"))
            item.nChannelNo = AsInt(Member(e, "channelNo"));
        if (HasMember(e, "createDate"))
            item.dCreateDate = asDouble(Member(e, "createDate"), -1.0);
        pItems->push_back(item);
    }
    return true;
}

void MainClient::SetUnReadMsgNum(int nNum)
{
    if (nNum < 0)
        return;
    if (nNum == 0) {
        ui->numLbl->hide();
        return;
    }
    ui->numLbl->setText(nNum > 99 ? QStringLiteral("99+") : QStringLiteral("%1").arg(nNum));
    ui->numLbl->show();
}

// ---------------------------------------------------------------- session exits

void MainClient::slot_forceUpExit()
{
    MLOG(3, "force update version exit");
    slot_quitAllProc();
    close();
}

// A report within the grace period after start is only logged: the session of
// the command line may still be giving way to the tokens Velorn hands over.
void MainClient::slotAnotherLogin(QString)
{
    const qint64 nDif = m_dtStartTime.msecsTo(QDateTime::currentDateTime());
    if (nDif < m_nAnotherLoginGraceMs) {
        MLOG(3, "nDif:%d return", int(nDif));
        return;
    }
    PostToVelorn(WM_ANOTHER_LOGIN, 0, 0);
}

void MainClient::ExitAndRestart(const QStringList &restartArgs)
{
    WriteIniString("configure", "global_logout", "1", "configure.ini");
    slot_quitAllProc();
    close();
    if (!QProcess::startDetached(QCoreApplication::applicationFilePath(), restartArgs))
        MLOG(4, "the restarted program could not be started");
}

void MainClient::UserLogOut()
{
    CMsgBox *pBox = new CMsgBox(this, 0, 1, QStringLiteral("确定要退出账号吗？"), false);
    if (pBox->exec() == QDialog::Accepted)
        ExitAndRestart(QStringList{QStringLiteral("reopenWnd")});
}

void MainClient::OnUseLogOut()
{
    ExitAndRestart(QStringList());
}

void MainClient::slot_exitReload()
{
    ExitAndRestart(QStringList{QStringLiteral("reopenWnd")});
}

void MainClient::OnLockOrNotTriggered() {}
void MainClient::OnReachLockScreenTime() {}

bool MainClient::ShowLoginWnd()
{
    return true;
}

int MainClient::getMainCltScrIdx()
{
    return QApplication::desktop()->screenNumber(this);
}

// ---------------------------------------------------------------- tour check

// While live view runs a tour the user is asked before another page takes
// over; the tour is stopped on a short-lived thread so that the window stays
// responsive while the module winds it down.
bool MainClient::CheckTurningAndClose()
{
    if (!m_bTurning)
        return true;
    if (!m_pModulePlayReal)
        return false;
    CMsgBox *pBox = new CMsgBox(this, 0, 1, QStringLiteral("当前正在轮巡中，是否要停止轮巡？"), false);
    ui->frame->setEnabled(false);
    const int nRet = pBox->exec();
    ui->frame->setEnabled(true);
    if (nRet != QDialog::Accepted)
        return false;

    CLivewall *pLive = m_pModulePlayReal;
    QThread *pThread = QThread::create([pLive]() { pLive->StopTurningFunc(); });
    connect(pThread, &QThread::finished, pThread, &QObject::deleteLater);
    // Live view may only go once no such thread works on it (destructor).
    m_tourThreads.removeAll(QPointer<QThread>());
    m_tourThreads.append(QPointer<QThread>(pThread));
    pThread->start(QThread::InheritPriority);
    return true;
}

bool MainClient::WaitTourThreads(int nMs)
{
    QElapsedTimer clock;
    clock.start();
    bool bAllDone = true;
    for (const QPointer<QThread> &pThread : qAsConst(m_tourThreads)) {
        if (!pThread)
            continue;
        const qint64 nLeft = qMax<qint64>(0, nMs - clock.elapsed());
        if (!pThread->wait(static_cast<unsigned long>(nLeft)))
            bAllDone = false;
    }
    return bAllDone;
}

// ---------------------------------------------------------------- page flow

void MainClient::SendPageFlow(int nType, const QString &strPage, qint64 nSecs)
{
    if (nSecs < 0)
        nSecs = QDateTime::currentSecsSinceEpoch();
    QWidget *pTop = ui->tabWidget->window();
    const QString strContent = QStringLiteral("page=") + (pTop ? pTop->objectName() : QString()) + QLatin1Char('_')
        + strPage + (nType == 1 ? QStringLiteral("&type=1&st=") : QStringLiteral("&type=2&st="))
        + QString::number(nSecs);
    CHttpClient::GetInstance()->HttpUpLoadDcLog(strContent, QStringLiteral("saas_pcclient_pagflow"));
}

void MainClient::slot_CurProgChanged(int nIndex)
{
    if (m_nLastPageIdx == -1)
        return;
    const qint64 nSecs = QDateTime::currentSecsSinceEpoch();
    QWidget *pEntered = ui->tabWidget->widget(nIndex);
    QWidget *pLeft = ui->tabWidget->widget(m_nLastPageIdx);
    SendPageFlow(1, pEntered ? pEntered->objectName() : QString(), nSecs);
    SendPageFlow(2, pLeft ? pLeft->objectName() : QString(), nSecs);
    m_nLastPageIdx = nIndex;
}
