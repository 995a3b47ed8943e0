// Opening applications: the rights check, module programs started and embedded
// in a tab once they report their window, the hidden pre-start of the
// monitoring module and the live-stream helper started with a one-time code.
#include "Velorn.h"

#include "CAppItemWnd.h"
#include "CModuleCloser.h"
#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "CJsonParse.h"
#include "CSysCenWnd.h"
#include "CTipMsg.h"
#include "ModuleMessages.h"
#include "ModuleSecrets.h"
#include "ModuleWindowLoan.h"
#include "VelornLog.h"
#include "LogExcerpt.h"

#include <QCursor>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QMovie>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

#include <Win32Port.h>

namespace {
const int kMonitorAppId = 1;
const int kConferenceAppId = 1003;
const int kLiveStreamAppId = 1008;

// What travels outside the argument vector (session secrets and personal
// data) stays out of the log as well.
bool isSecretArg(const QString &strArg)
{
    const int nEq = strArg.indexOf(QLatin1Char('='));
    return nEq > 0 && ModuleSecrets::IsSecretKey(strArg.left(nEq));
}

// Secret values travel outside the argument vector, which every local user
// can read, and outside the environment, which whatever the module starts
// inherits: the module reads them from a pipe it is handed (see
// ModuleSecrets.h).
void checkHandover(const ModuleSecrets::Handover &handover, const QString &strPath)
{
    if (handover.failed())
        VLOG(5, "the session could not be handed to %s: it starts without it",
             LogExcerpt(QFileInfo(strPath).fileName()).constData());
}

void startModule(Win32ChildProcess *pProcess, const QString &strPath, const QStringList &args)
{
    QByteArray baSecrets;
    const QStringList publicArgs = ModuleSecrets::SplitArgs(args, &baSecrets);
    const ModuleSecrets::Handover handover(baSecrets);
    checkHandover(handover, strPath);
    pProcess->setProcessEnvironment(handover.environment());
    pProcess->setInheritedDescriptor(handover.descriptor());
    pProcess->start(strPath, publicArgs);
    pProcess->setInheritedDescriptor(-1);
}

bool startModuleDetached(const QString &strPath, const QStringList &args, qint64 *pPid)
{
    QByteArray baSecrets;
    const QStringList publicArgs = ModuleSecrets::SplitArgs(args, &baSecrets);
    const ModuleSecrets::Handover handover(baSecrets);
    checkHandover(handover, strPath);
    return Win32StartDetached(strPath, publicArgs, QString(), handover.environment(), pPid, handover.descriptor());
}

QLabel *addLoadingLabel(QWidget *pPage, QVBoxLayout *pLayout, QMovie *pMovie)
{
    pLayout->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    QLabel *pLoadLabel = new QLabel(pPage);
    pLoadLabel->setFixedSize(26, 26);
    if (pMovie) {
        pLoadLabel->setMovie(pMovie);
        if (pMovie->state() != QMovie::Running)
            pMovie->start();
    }
    pLayout->addWidget(pLoadLabel);
    return pLoadLabel;
}

QString loggableArgs(const QStringList &args)
{
    QStringList shown;
    for (const QString &arg : args) {
        const int nEq = arg.indexOf(QLatin1Char('='));
        const QString strValue = arg.mid(nEq + 1);
        if (isSecretArg(arg))
            shown.append(arg.left(nEq + 1) + QStringLiteral("<len %1>").arg(strValue.size()));
        else
            shown.append(arg.left(nEq + 1) + QString::fromUtf8(LogExcerpt(strValue)));
    }
    return shown.join(QLatin1Char(';'));
}
}

void Velorn::InitAppHost()
{
    m_strRestartProgram = m_strRestartProgram.isEmpty() ? QCoreApplication::applicationFilePath()
                                                        : m_strRestartProgram;
    CHttpClient *pClient = CHttpClient::GetInstance();
    connect(pClient, &CHttpClient::sigRecvAuthCode, this, &Velorn::slot_recvAuthCode, Qt::UniqueConnection);
    connect(pClient, &CHttpClient::sigUpdateToken, this, &Velorn::slot_UpdateOpenedModuleToken,
            Qt::UniqueConnection);
    connect(pClient, &CHttpClient::sigAnotherLogin, this, &Velorn::slot_anotherLogin, Qt::UniqueConnection);
    connect(pClient, &CHttpClient::sigRefreshRefused, this, &Velorn::slot_refreshRefused, Qt::UniqueConnection);
    connect(ui->tabWidget->tabBar(), &QTabBar::currentChanged, this, &Velorn::OmCurTabBarChangedSlot,
            Qt::UniqueConnection);
    connect(ui->tabWidget, &QTabWidget::tabCloseRequested, this, &Velorn::OnTabCloseRequestedSlot,
            Qt::UniqueConnection);
    connect(ui->closebtn, &QPushButton::clicked, this, &Velorn::OnCloseBtnClicked, Qt::UniqueConnection);

    keepHiddenModulesSized(ui->WorkbenchWnd, m_pStartedProcMapList);

    if (!m_pSysCenWnd) {
        m_pSysCenWnd = new CSysCenWnd(this);
        m_pSysCenWnd->hide();
        connect(m_pSysCenWnd, &CSysCenWnd::LogoutSig, this, &Velorn::OnLogOutSlot);
        connect(ui->sysBtn, &QPushButton::clicked, this, [this]() {
            const QPoint pos = QCursor::pos();
            m_pSysCenWnd->move(pos.x() - 60, pos.y() + 20);
            m_pSysCenWnd->show();
            m_pSysCenWnd->activateWindow();
        });
    }
}

int Velorn::realAppCount() const
{
    int n = 0;
    for (CAppItemWnd *pTile : m_listAppItemWnd) {
        if (pTile && pTile->GetAppInfo().appId >= 0)
            ++n;
    }
    return n;
}

CAppItemWnd *Velorn::findAppItem(int nAppId) const
{
    for (CAppItemWnd *pTile : m_listAppItemWnd) {
        if (pTile && pTile->GetAppInfo().appId == nAppId)
            return pTile;
    }
    return nullptr;
}

void Velorn::showLoadingPage()
{
    ui->tabWidget->setCurrentIndex(0);
    ui->resTabWgt->setCurrentIndex(0);
    if (m_pLoadingMovie) {
        ui->loadingLabel->setMovie(m_pLoadingMovie);
        if (m_pLoadingMovie->state() != QMovie::Running)
            m_pLoadingMovie->start();
    }
}

void Velorn::OnOpenAppSlot(AppInfo appinfo, int nCurType)
{
    VLOG(3, "nCurType:%d appid:%d", nCurType, appinfo.appId);
    m_nOpenAppId = appinfo.appId;
    const bool bOpenEnb = nCurType != 1;
    VLOG(3, "bOpenEnb:%d", int(bOpenEnb));
    if (m_pAppPathList.contains(appinfo.appId)) {
        VLOG(3, "m_pAppPathList.contains(nAppId)");
        OpenModule(m_pAppPathList.value(appinfo.appId), appinfo, bOpenEnb);
        return;
    }
    VLOG(3, "!m_pAppPathList.contains(nAppId)");
    if (appinfo.routeUrl.left(4) == QLatin1String("http"))
        OpenEmbedBrowseTab(appinfo);
}

void Velorn::AppCheckedClickedSlot(AppInfo appinfo, int nCurType)
{
    const int nAppId = appinfo.appId;
    if (m_pStartedProcMapList.contains(nAppId)) {
        if (nAppId == kMonitorAppId && CGlobalParam::g_mapMonitorPermittion.isEmpty()) {
            VLOG(3, "ExitToLoginWnd");
            if (realAppCount() == 1)
                ExitToLoginWnd(tr("操作无权限，5秒后系统退出，回到登录界面"), kMonitorAppId);
            else
                ExitToLoginWnd(tr("操作无权限，5秒后应用退出，回到工作台"), kMonitorAppId);
            return;
        }
        const processInfo info = m_pStartedProcMapList.value(nAppId);
        if (info.pTabWgt && ui->tabWidget->indexOf(info.pTabWgt) >= 0)
            ui->tabWidget->setCurrentWidget(info.pTabWgt);
        if (nCurType == 1 && info.pTabWgt) {
            int nForceUp = 0;
            ShowNewVersionWnd(appinfo.vecIncVerInfo, appinfo.vecFullVerInfo, info.pTabWgt, &nForceUp,
                              appinfo.appName, nAppId);
        }
    } else if (QWidget *pWebPage = webPageOfApp(nAppId)) {
        // A web application open in a tab: its tab comes to the front, as a
        // module's does.
        ui->tabWidget->setCurrentWidget(pWebPage);
    }
    if (nAppId == kMonitorAppId)
        CHttpClient::GetInstance()->HttpGetMonitorPermittion();
    if (nAppId == kLiveStreamAppId) {
        if (!IsProcessRunning(appinfo.mainProcessName)) {
            CHttpClient::GetInstance()->HttpAuthCode(nAppId, appinfo.appKey, appinfo.agentId);
            return;
        }
        if (!m_pAppPathList.contains(kLiveStreamAppId))
            return;
        const QString strAppPath = m_pAppPathList.value(kLiveStreamAppId);
        const QStringList args;
        VLOG(3, "strCmdLst:%s", loggableArgs(args).toUtf8().constData());
        qint64 nPid = 0;
        if (startModuleDetached(strAppPath, args, &nPid)) {
            VLOG(3, "startDetached Suc strAppPath:%s", strAppPath.toUtf8().constData());
            rememberStartedHelper(nPid);
        } else {
            VLOG(3, "startDetached failed strAppPath:%s", strAppPath.toUtf8().constData());
            CAppItemWnd *pTile = findAppItem(kLiveStreamAppId);
            const QString strName = pTile ? pTile->GetAppInfo().appName : appinfo.appName;
            if (pTile)
                pTile->SetOpened(false);
            ShowTipMsg(tr("激活%1失败").arg(strName));
        }
    }
}

void Velorn::ShowNotPCAppTipWnd(int type)
{
    ShowTipMsg(type == -1 ? tr("该应用不可在CS客户端使用") : tr("操作无权限"));
}

void Velorn::slot_recvAuthCode(int nAppId, QByteArray byArrRes)
{
    QString strCode;
    QString strMsg;
    if (byArrRes == "timerout error" || !CJsonParse::ParseAuthCodeResult(byArrRes, strCode, strMsg)
        || strCode.isEmpty()) {
        if (m_pLoadingMovie)
            m_pLoadingMovie->stop();
        ui->tabWidget->setCurrentIndex(0);
        ui->resTabWgt->setCurrentIndex(2);
        VLOG(3, "get auth code err:%s", LogExcerpt(strMsg).constData());
        CAppItemWnd *pTile = findAppItem(nAppId);
        if (pTile)
            pTile->SetOpened(false);
        ShowTipMsg(tr("%1获取授权码失败").arg(pTile ? pTile->GetAppInfo().appName : QString()));
        return;
    }
    if (nAppId != kLiveStreamAppId)
        return;
    if (m_pAppPathList.contains(kLiveStreamAppId)) {
        const QString strAppPath = m_pAppPathList.value(kLiveStreamAppId);
        const QStringList args{QStringLiteral("Code=") + strCode};
        VLOG(3, "strCmdLst:%s", loggableArgs(args).toUtf8().constData());
        qint64 nPid = 0;
        if (startModuleDetached(strAppPath, args, &nPid)) {
            VLOG(3, "startDetached Suc strAppPath:%s", strAppPath.toUtf8().constData());
            rememberStartedHelper(nPid);
        } else {
            VLOG(3, "startDetached failed strAppPath:%s", strAppPath.toUtf8().constData());
            CAppItemWnd *pTile = findAppItem(kLiveStreamAppId);
            if (pTile)
                pTile->SetOpened(false);
            ShowTipMsg(tr("打开%1失败").arg(pTile ? pTile->GetAppInfo().appName : QString()));
        }
    }
    if (m_pLoadingMovie)
        m_pLoadingMovie->stop();
    ui->tabWidget->setCurrentIndex(0);
    ui->resTabWgt->setCurrentIndex(2);
}

QStringList Velorn::moduleArgs(const AppInfo &appinfo, bool bPreLoad)
{
    const TokenInfo &token = CGlobalParam::g_TokenInfo;
    const UserInfo &user = CGlobalParam::g_UserInfo;
    CHttpClient *pClient = CHttpClient::GetInstance();
    const QString strServUrl =
        CGlobalParam::getCfgValue(QStringLiteral("Login/ServUrl"), QString::fromLatin1(CGlobalParam::kDefServUrl))
            .toString();
    QStringList args;
    args << QStringLiteral("Token=") + token.strToken << QStringLiteral("RefreshToken=") + token.strRefreshToken
         << QStringLiteral("Appkey=") + token.strAppKey << QStringLiteral("AccessToken=") + token.strAccessToken
         << QStringLiteral("TrustAccessToken=") + token.strTrustAccessToken
         << QStringLiteral("SecretKey=") + token.strSecretKey << QStringLiteral("ServerUrl=") + strServUrl
         << QStringLiteral("Phone=") + user.strMobile << QStringLiteral("UserId=") + QString::number(user.nId)
         << QStringLiteral("CompanyId=") + QString::number(token.nCompanyId)
         << QStringLiteral("AppVer=") + m_mapAppIdLocVer.value(appinfo.appId)
         << QStringLiteral("Hwnd=") + QString::number(quintptr(winId()));
    if (bPreLoad)
        args << QStringLiteral("Show=false");
    args << QStringLiteral("DcLogUrl=") + pClient->getDcLogUrl()
         << QStringLiteral("CmDclogUrl=") + pClient->getCmDclogUrl();
    if (bPreLoad && m_nPushedMsgId != -1) {
        args << QStringLiteral("MsgId=") + QString::number(m_nPushedMsgId);
        m_nPushedMsgId = -1;
    }
    args << QStringLiteral("AdmRgt=") + QString::number(m_nIfHasAdmRgt);
    if (!bPreLoad && appinfo.appId == kConferenceAppId) {
        args << QStringLiteral("AppId=") + QString::number(appinfo.appId)
             << QStringLiteral("AgentId=") + appinfo.agentId << QStringLiteral("AuthAppKey=") + appinfo.appKey
             << QStringLiteral("LogNm=") + (user.strNickName.isEmpty() ? user.strLoginName : user.strNickName)
             << QStringLiteral("SaasUsId=") + QString::number(user.nSaasUserId);
    }
    return args;
}

void Velorn::watchModuleProcess(int nAppId, QProcess *pProcess)
{
    // A module that never starts or ends before it reported its window gives
    // no report: its entry is marked failed so that nobody waits for ever.
    // One that ends after its report is gone for good: it is closed as a
    // closed tab is, so that its tile starts it anew. (A module we close
    // ourselves is disconnected from here before it is ended.)
    auto onEnded = [this, nAppId, pProcess](const char *pszHow) {
        auto it = m_pStartedProcMapList.find(nAppId);
        if (it == m_pStartedProcMapList.end() || it->pProcess != pProcess)
            return;
        if (it->wid == 0) {
            VLOG(3, "nAppId:%d module ended before reporting its window", nAppId);
            it->wid = -1;
        } else if (it->wid > 0) {
            VLOG(5, "nAppId:%d module process ended by itself (%s): its tab closes", nAppId, pszHow);
            // Deferred: the process object is deleted by the close, and this
            // runs inside its own signal.
            QTimer::singleShot(0, this, [this, nAppId, pProcess]() { closeEndedModule(nAppId, pProcess); });
        }
    };
    connect(pProcess, &QProcess::errorOccurred, this, [onEnded](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            onEnded("failed to start");
    });
    connect(pProcess, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [onEnded](int, QProcess::ExitStatus status) {
                onEnded(status == QProcess::CrashExit ? "crashed or killed" : "exited");
            });
    // What a module prints is of no use here and must not fill a pipe.
    pProcess->setStandardOutputFile(QProcess::nullDevice());
    pProcess->setStandardErrorFile(QProcess::nullDevice());
    // Without our message port the module's window report can never arrive:
    // the start has failed, and nobody waits for the report.
    if (!Win32MessagePortReady()) {
        VLOG(5, "nAppId:%d no message port here, the module cannot report its window: start failed", nAppId);
        auto it = m_pStartedProcMapList.find(nAppId);
        if (it != m_pStartedProcMapList.end() && it->pProcess == pProcess)
            it->wid = -1;
    }
}

void Velorn::closeEndedModule(int nAppId, QProcess *pProcess)
{
    auto it = m_pStartedProcMapList.find(nAppId);
    if (it == m_pStartedProcMapList.end() || it->pProcess != pProcess)
        return;
    // Its window went with it: no close message goes to a dead window.
    it->wid = 0;
    // In front, it hands the front to the workbench.
    closeModuleTab(it->pTabWgt, 0, QDateTime::currentSecsSinceEpoch());
    clsOneTabBefInstall(nAppId, -1);
    VLOG(3, "nAppId:%d closed after its process ended; its tile starts it anew", nAppId);
}

void Velorn::OpenModule(QString strPath, AppInfo appinfo, bool isOpenEnb)
{
    const int nAppId = appinfo.appId;
    VLOG(3, "nAppId:%d", nAppId);
    const QString strProcName = appinfo.mainProcessName;
    int nSep = strPath.lastIndexOf(QLatin1Char('/'));
    if (nSep < 0)
        nSep = strPath.lastIndexOf(QLatin1Char('\\'));
    const QString strDir = strPath.left(nSep + 1);
    if (!strProcName.isEmpty() && !CGlobalParam::imdIfHasFie(strDir, strProcName)) {
        VLOG(3, "strPath:%s unExist", LogExcerpt(strPath).constData());
        endFailedOpening(nAppId, tr("%1打开失败，稍后重试").arg(appinfo.appName));
        return;
    }

    if (nAppId == kLiveStreamAppId) {
        VLOG(3, "Open Director SoftWare");
        int nForceUp = 0;
        ShowNewVersionWnd(appinfo.vecIncVerInfo, appinfo.vecFullVerInfo, this, &nForceUp, appinfo.appName, nAppId);
        if (!isOpenEnb && nForceUp == 0)
            isOpenEnb = true;
        if (!isOpenEnb)
            return;
        showLoadingPage();
        CHttpClient::GetInstance()->HttpAuthCode(nAppId, appinfo.appKey, appinfo.agentId);
        return;
    }

    QElapsedTimer timer;
    timer.start();
    // A pre-started module whose window is gone, or is not its own, is no
    // use: it is started anew, as one that ended, and so is one that failed.
    // A ready page already holds the window its report was checked for, and
    // only that module can have a window by that id inside our container:
    // whether it is still there is seen once the page is shown, which keeps
    // these X requests off the click.
    {
        const processInfo pre = m_pStartedProcMapList.value(nAppId);
        if (pre.pProcess && !pre.pTabWgt && !pre.pReadyPage
            && (pre.wid == -1 || (pre.wid > 0 && !isModuleWindow(pre.wid, pre.pProcess)))) {
            VLOG(3, "nAppId:%d window %d of the pre-started module is gone or not its own: it is started anew",
                 nAppId, pre.wid);
            dropModuleProcess(nAppId);
        }
    }
    // A pre-started module that has reported its window has its page ready.
    QPointer<QWidget> pPage;
    QPointer<QWidget> pReadyContainer;
    {
        auto it = m_pStartedProcMapList.find(nAppId);
        if (it != m_pStartedProcMapList.end() && it->pReadyPage) {
            pPage = it->pReadyPage;
            it->pReadyPage = nullptr;
            if (it->wid > 0 && it->pProcess && it->pProcess->state() != QProcess::NotRunning)
                pReadyContainer = pPage->findChild<QWidget *>(QStringLiteral("velornModuleContainer"));
            if (!pReadyContainer) {
                giveBackModuleWindows(pPage);
                delete pPage;
                pPage = nullptr;
            }
        }
    }
    if (!pPage) {
        pPage = new QWidget(this);
        pPage->setObjectName(QStringLiteral("AppId%1Page").arg(nAppId));
        watchModulePage(pPage);
    }

    // Whether the module opens at all (no forced update) is known before its
    // tab comes to the front: a ready page then comes with the module's
    // window already in it, mapped with the page in one go.
    int nForceUp = 0;
    ShowNewVersionWnd(appinfo.vecIncVerInfo, appinfo.vecFullVerInfo, pPage, &nForceUp, appinfo.appName, nAppId);
    VLOG(3, "nForceUp:%d", nForceUp);
    if (!isOpenEnb && nForceUp == 0) {
        VLOG(3, "isOpenEnb = true");
        isOpenEnb = true;
    }
    VLOG(3, "isOpenEnb:%d", int(isOpenEnb));
    if (!isOpenEnb && pReadyContainer) {
        // A forced update: the tab shows only the new-version window, no
        // module. The pre-started one keeps its window (it goes back to it).
        giveBackModuleWindows(pReadyContainer);
        delete pReadyContainer.data();
    }
    int nIndex = pPage ? ui->tabWidget->indexOf(pPage) : -1;
    if (nIndex > 0 && !ui->tabWidget->isTabVisible(nIndex)) {
        // The ready page's tab, last in the strip and hidden until now.
        QTabBar *pBar = ui->tabWidget->tabBar();
        if (pBar->tabText(nIndex) != appinfo.appName)
            pBar->setTabText(nIndex, appinfo.appName);
        pBar->setTabEnabled(nIndex, true);
        ui->tabWidget->setTabVisible(nIndex, true);
    } else {
        nIndex = addShownTab(pPage, appinfo.appName);
    }
    ui->tabWidget->setCurrentIndex(nIndex);
    if (QWidget *pCloseBtn = ui->tabWidget->tabBar()->tabButton(nIndex, QTabBar::RightSide))
        pCloseBtn->setToolTip(QString());

    if (!isOpenEnb) {
        // One pre-started hidden stays in the entry, so that the installation
        // ends it and the next opening starts no second one.
        processInfo info = m_pStartedProcMapList.value(nAppId);
        info.pTabWgt = pPage;
        m_pStartedProcMapList.insert(nAppId, info);
        VLOG(3, "isOpenEnb false index:%d", nIndex);
        ui->tabWidget->tabBar()->setTabData(nIndex, nAppId);
        VLOG(3, "Open Module Takes %d MSeconds", int(timer.elapsed()));
        return;
    }

    if (pReadyContainer) {
        processInfo info = m_pStartedProcMapList.value(nAppId);
        info.pTabWgt = pPage;
        m_pStartedProcMapList.insert(nAppId, info);
        ui->tabWidget->tabBar()->setTabData(nIndex, nAppId);
        if (QWidget *pCloseBtn = ui->tabWidget->tabBar()->tabButton(nIndex, QTabBar::RightSide))
            pCloseBtn->setObjectName(QStringLiteral("tabAppId%1").arg(nAppId));
        const bool bShown = m_nOpenAppId != nAppId || showModuleContainer(pPage, pReadyContainer, info.wid);
        if (bShown) {
            VLOG(3, "Open Module Takes %d MSeconds", int(timer.elapsed()));
            return;
        }
        VLOG(3, "nAppId:%d window %d of the pre-started module is gone or not its own: it is started anew",
             nAppId, info.wid);
        giveBackModuleWindows(pReadyContainer);
        delete pReadyContainer.data();
        dropModuleProcess(nAppId);
        if (!pPage) {
            VLOG(3, "Open Module Takes %d MSeconds", int(timer.elapsed()));
            return;
        }
    }

    QVBoxLayout *pLayout = qobject_cast<QVBoxLayout *>(pPage->layout());
    if (!pLayout) {
        pLayout = new QVBoxLayout(pPage);
        pLayout->setSpacing(0);
        pLayout->setContentsMargins(0, 0, 0, 0);
    }
    QPointer<QLabel> pLoadLabel = addLoadingLabel(pPage, pLayout, m_pLoadingMovie);

    // A module whose reported window is gone or not its own by the time it
    // is to be shown is started anew, once.
    for (int nStart = 0;; ++nStart) {
        QPointer<QProcess> pProcess;
        QProcess *pStarted = m_pStartedProcMapList.value(nAppId).pProcess;
        if (pStarted && pStarted->state() != QProcess::NotRunning) {
            VLOG(3, "m_pStartedProcMapList.contains(nAppId)");
            pProcess = pStarted;
        } else {
            VLOG(3, "!m_pStartedProcMapList.contains(nAppId) nAppId:%d", nAppId);
            if (pStarted) {
                // A pre-started module that ended before it reported its window
                // is started anew, not waited for.
                VLOG(3, "nAppId:%d pre-started module is no longer running", nAppId);
                pStarted->disconnect(this);
                pStarted->deleteLater();
            }
            Win32ChildProcess *pChild = new Win32ChildProcess(this);
            pProcess = pChild;
            const QStringList args = moduleArgs(appinfo, false);
            VLOG(3, "strCmdLst:%s", loggableArgs(args).toUtf8().constData());
            processInfo info = m_pStartedProcMapList.value(nAppId);
            info.pProcess = pProcess;
            info.pTabWgt = pPage;
            info.wid = 0;
            // The entry exists before the start, so an early report finds it.
            m_pStartedProcMapList.insert(nAppId, info);
            watchModuleProcess(nAppId, pProcess);
            startModule(pChild, strPath, args);
            rememberAppProcess(nAppId, pProcess);
        }
        processInfo info = m_pStartedProcMapList.value(nAppId);
        info.pProcess = pProcess;
        info.pTabWgt = pPage;
        m_pStartedProcMapList.insert(nAppId, info);
        const int nTab = ui->tabWidget->indexOf(pPage);
        ui->tabWidget->tabBar()->setTabData(nTab, nAppId);
        if (QWidget *pCloseBtn = ui->tabWidget->tabBar()->tabButton(nTab, QTabBar::RightSide))
            pCloseBtn->setObjectName(QStringLiteral("tabAppId%1").arg(nAppId));
        VLOG(3, "strExeName:%s", LogExcerpt(QFileInfo(strPath).completeBaseName()).constData());

        int nWid = 0;
        while (pProcess && pPage && m_pStartedProcMapList.contains(nAppId)) {
            nWid = m_pStartedProcMapList.value(nAppId).wid;
            if (nWid == -1) {
                // The module failed (or never started): its tab never shows
                // anything, so it goes as every failed opening's does.
                if (nAppId == kConferenceAppId) {
                    VLOG(3, "2441 clsOneTabBefInstall");
                    endFailedOpening(nAppId, tr("登录失败退出，请重试"));
                } else {
                    VLOG(3, "nAppId:%d module failed before showing its window", nAppId);
                    endFailedOpening(nAppId, tr("%1打开失败，稍后重试").arg(appinfo.appName));
                }
                VLOG(3, "Open Module Takes %d MSeconds", int(timer.elapsed()));
                return;
            }
            if (nWid != 0)
                break;
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        if (nWid == 0 || !pPage || !pProcess || !m_pStartedProcMapList.contains(nAppId)
            || m_pStartedProcMapList.value(nAppId).pProcess != pProcess) {
            VLOG(3, "Open Module Takes %d MSeconds", int(timer.elapsed()));
            return;
        }

        if (isModuleWindow(nWid, pProcess)) {
            VLOG(3, "processInfo.wid = wid");
            info = m_pStartedProcMapList.value(nAppId);
            info.wid = nWid;
            m_pStartedProcMapList.insert(nAppId, info);
            VLOG(3, "m_pStartedProcMapList.insert(nAppId, processInfo)");
            pLayout->setAlignment(Qt::Alignment());
            // Out of the layout at once: until it is deleted it would keep its 26 px
            // above the container, and the module's first frame would be drawn that low.
            if (pLoadLabel) {
                pLayout->removeWidget(pLoadLabel);
                pLoadLabel->hide();
                pLoadLabel->deleteLater();
            }
            if (m_pLoadingMovie)
                m_pLoadingMovie->stop();
            QWidget *pContainer = embedModuleWindow(pPage, nWid);
            if (!pContainer) {
                VLOG(3, "!(tmpWgt && childWindow)");
                endFailedOpening(nAppId, tr("%1打开失败，稍后重试").arg(appinfo.appName));
                VLOG(3, "Open Module Takes %d MSeconds", int(timer.elapsed()));
                return;
            }
            VLOG(3, "tmpWgt && childWindow");
            if (m_nOpenAppId != nAppId || showModuleContainer(pPage, pContainer, nWid)) {
                VLOG(3, "Open Module Takes %d MSeconds", int(timer.elapsed()));
                return;
            }
            giveBackModuleWindows(pContainer);
            delete pContainer;
            if (nStart == 0)
                pLoadLabel = addLoadingLabel(pPage, pLayout, m_pLoadingMovie);
        }
        if (nStart >= 1) {
            VLOG(3, "nAppId:%d window %d is gone or not its own again: the opening failed", nAppId, nWid);
            endFailedOpening(nAppId, tr("%1打开失败，稍后重试").arg(appinfo.appName));
            VLOG(3, "Open Module Takes %d MSeconds", int(timer.elapsed()));
            return;
        }
        VLOG(3, "nAppId:%d window %d is gone or not its own: the module is started anew", nAppId, nWid);
        dropModuleProcess(nAppId);
    }
}

bool Velorn::isModuleWindow(int nWid, const QProcess *pProcess) const
{
    // The report itself came from the module's process, known by its pid in
    // our own pid namespace; the X server's pids are those of its own
    // namespace, or a forwarder's, and can only add to that.
    return nWid > 0 && pProcess && pProcess->processId() > 0
           && Win32IsReportedWindowOf(reinterpret_cast<HWND>(quintptr(nWid)), pProcess->processId());
}

void Velorn::endFailedOpening(int nAppId, const QString &strTip)
{
    // A failed opening's tab in front hands the front to the workbench.
    removeTabOfApp(nAppId, 0);
    clsOneTabBefInstall(nAppId, -1);
    ShowTipMsg(strTip);
    if (m_pLoadingMovie)
        m_pLoadingMovie->stop();
}

void Velorn::dropModuleProcess(int nAppId)
{
    auto it = m_pStartedProcMapList.find(nAppId);
    if (it == m_pStartedProcMapList.end())
        return;
    if (it->pReadyPage) {
        giveBackModuleWindows(it->pReadyPage);
        it->pReadyPage->deleteLater();
        it->pReadyPage = nullptr;
    }
    if (it->pTabWgt)
        giveBackModuleWindows(it->pTabWgt);
    QProcess *pProcess = it->pProcess;
    it->pProcess = nullptr;
    it->wid = 0;
    if (!it->pTabWgt)
        m_pStartedProcMapList.erase(it);
    moduleCloser()->close(0, pProcess);
}

void Velorn::PreLoadModuleFunc(AppInfo appinfo)
{
    // The rights decide; while their request is out the pre-start waits for
    // the answer rather than running the event loop here: an enterprise switch
    // or a log-out handled in such a loop would rebuild or end the session
    // under the caller (the application list being built).
    if (CHttpClient::GetInstance()->bLoginInterfaceBusy(QStringLiteral("GetMonitorPermittion"))) {
        preLoadAfterPermissions(appinfo);
        return;
    }
    if (CGlobalParam::g_mapMonitorPermittion.isEmpty() || m_pStartedProcMapList.contains(appinfo.appId)
        || appinfo.appId != kMonitorAppId || !m_pAppPathList.contains(appinfo.appId))
        return;
    QElapsedTimer timer;
    timer.start();
    Win32ChildProcess *pProcess = new Win32ChildProcess(this);
    processInfo info;
    info.pProcess = pProcess;
    m_pStartedProcMapList.insert(appinfo.appId, info);
    m_nIfHasAdmRgt = CGlobalParam::g_TokenInfo.nUserType == 2 ? 0 : 1;
    VLOG(3, "m_nIfHasAdmRgt:%d", m_nIfHasAdmRgt);
    const QStringList args = moduleArgs(appinfo, true);
    watchModuleProcess(appinfo.appId, pProcess);
    startModule(pProcess, m_pAppPathList.value(appinfo.appId), args);
    rememberAppProcess(appinfo.appId, pProcess);
    VLOG(3, "PreLoadMudleStartFunc Takes %d MSeconds", int(timer.elapsed()));
}

void Velorn::slotMonitorStarted()
{
    disconnect(this, &Velorn::sigMonitorStarted, this, &Velorn::slotMonitorStarted);
    m_nPushedMsgId = -1;
    if (!m_pStartedProcMapList.contains(kMonitorAppId))
        return;
    raiseMonitorTab();
}

void Velorn::raiseMonitorTab()
{
    const processInfo info = m_pStartedProcMapList.value(kMonitorAppId);
    if (info.pTabWgt && ui->tabWidget->currentWidget() == info.pTabWgt)
        return;
    const int nIndex = info.pTabWgt ? ui->tabWidget->indexOf(info.pTabWgt) : -1;
    if (nIndex > 0 && isShownTab(nIndex)) {
        ui->tabWidget->setCurrentIndex(nIndex);
        return;
    }
    if (CAppItemWnd *pTile = findAppItem(kMonitorAppId))
        pTile->OnCheckBtnClicked();
}
