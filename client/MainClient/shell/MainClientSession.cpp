// Permissions and the unread-alarm badge, the ways a session ends or is
// handed back to Velorn, the tour check before a page switch, and the
// page-flow statistics.
#include "MainClient.h"

#include "CLivewall.h"
#include "CMsgBox.h"
#include "HttpClient.h"
#include "MonitorLog.h"
#include "PermissionInfo.h"
#include "Win32Helper.h"
#include "ui_MainClient.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QElapsedTimer>
#include <QProcess>

#include "EndSignals.h"
#include <QThread>

#include <Win32Port.h>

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
    return ParseAlarmMsgList(strReply, pItems, pPage, pPages, pTotal);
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

void MainClient::EndOnSignal(int nSignal)
{
    MLOG(3, "%s received: Monitor closes", EndSignals::name(nSignal).constData());
    // As when Velorn closes it: the modules keep what they were showing,
    // then the window closes and the event loop ends, also for a window that
    // was never shown.
    PrepareClose();
    slot_quitAllProc();
    hide();
    close();
    QCoreApplication::quit();
}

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
    if (!Win32StartDetached(QCoreApplication::applicationFilePath(), restartArgs))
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
