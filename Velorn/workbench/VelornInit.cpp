// Post-login initialisation of the main window, the local-information
// statistics record and the crash callback.
#include "Velorn.h"

#include "CAppItemWnd.h"
#include "CBgShadowWnd.h"
#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "CTavoApi.h"
#include "Dumpcatch.h"
#include "VelornLog.h"

#include <QDateTime>
#include <QMovie>
#include <QPushButton>
#include <QSysInfo>
#include <QTabBar>
#include <QUrl>

#include <cstring>

void Velorn::InitCtrl()
{
    prepareNativeWindow();
    // Built here at the latest, before anything else is added to the window.
    ui.build();
    m_pBkShadowWnd = new CBgShadowWnd(this);
    m_pBkShadowWnd->stackUnder(this);

    // The edge cursor follows the mouse without a pressed button.
    setMouseTracking(true);
    for (QWidget *pWidget : {static_cast<QWidget *>(ui->widget), static_cast<QWidget *>(ui->titleFrame),
                             static_cast<QWidget *>(ui->tabWidget), ui->WorkbenchWnd,
                             static_cast<QWidget *>(ui->resTabWgt), ui->workTab, ui->resTab1, ui->NetErrTab,
                             static_cast<QWidget *>(ui->scrollArea), ui->scrollAreaWidgetContents})
        pWidget->setMouseTracking(true);

    // Crash reports go into the program folder.
    Dumpcatch_Init();
    Dumpcatch_SetDumpPath(m_strAppDir.toLocal8Bit().constData());
    Dumpcatch_SetCallBack(&Velorn::DumpCrashCallback);

    m_bTitlePressed = false;
    m_ptPressPos = QPoint(0, 0);
    m_sizeMin = QSize(1366, 768);
    m_nIfRefeshToken = 0;
    m_nColumnCount = 4;
    m_nCurTabIndex = 0;
    m_pTipMsg = nullptr;

    m_pLoadingMovie = new QMovie(QStringLiteral(":/Skin/Velorn/icon_loading.gif"));
    ui->loadingLabel->setMovie(m_pLoadingMovie);

    connect(ui->minbtn, &QPushButton::clicked, this, &QWidget::showMinimized);
    connect(ui->maxbtn, &QCheckBox::clicked, this, &Velorn::OnMaxBtnClicked);
    ui->tabWidget->setAttribute(Qt::WA_StyledBackground);

    InitCorpWnd();

    // The workbench tab carries the refresh button where a close button would be.
    QPushButton *pRefreshBtn = new QPushButton(ui->tabWidget);
    pRefreshBtn->setFocusPolicy(Qt::NoFocus);
    pRefreshBtn->setObjectName(QStringLiteral("workRefBut"));
    pRefreshBtn->setStyleSheet(QStringLiteral(
        "QPushButton{border:none;border-image:url(:/Skin/Svg/icn_refresh_tab.svg);"
        "margin-right:25px;margin-top:5px;}"));
    pRefreshBtn->setFixedSize(41, 21);
    ui->tabWidget->tabBar()->setTabButton(0, QTabBar::RightSide, pRefreshBtn);
    ui->tabWidget->setCurrentIndex(0);
    connect(pRefreshBtn, &QPushButton::clicked, this, [this]() { UpDateAppList(0); });
    connect(ui->tabWidget->tabBar(), &QTabBar::tabBarClicked, this, &Velorn::onTabBarClicked);

    ui->tabWidget->setObjectName(QStringLiteral("appTabWidget"));

    ui->workTab->installEventFilter(this);
    ui->tabWidget->tabBar()->installEventFilter(this);
    ui->resTabWgt->installEventFilter(this);

    connect(ui->reloadBtn, &QPushButton::clicked, this, [this]() { UpDateAppList(0); });

    CHttpClient::GetInstance()->HttpGetMonitorPermittion();
    UpDateAppList(0);

    if (QLayout *pLayout = ui->resTabWgt->widget(0)->layout())
        pLayout->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);

    const UserInfo &user = CGlobalParam::g_UserInfo;
    ui->usernamelabel->setText(user.strNickName.isEmpty() ? user.strLoginName : user.strNickName);
    ui->corpNameLabel->setText(user.strBusinessEntity);

    CHttpClient *pClient = CHttpClient::GetInstance();
    connect(pClient, &CHttpClient::GetPicContentSig, this, &Velorn::GetPicContentSlot);
    if (!user.strHeadPortraitUrl.isEmpty())
        pClient->HttpGetPicUrlContent(user.strHeadPortraitUrl, user.strUserName);

    ui->upManagShwLbl->installEventFilter(this);
    ui->ntRedLbl->hide();
    m_pUpMagMovie = new QMovie(QStringLiteral(":/Skin/Velorn/icon_update_gif.gif"));

    m_mapAppExeNames[0] = QStringList{QStringLiteral("Velorn.exe")};
    m_mapAppExeNames[1] = QStringList{QStringLiteral("Monitor.exe"), QStringLiteral("Livewall.exe"),
                                      QStringLiteral("Tapedeck.exe"), QStringLiteral("Alarmdesk.exe"),
                                      QStringLiteral("Sitegear.exe")};

    UploadDcLogFunc();
    // Records of earlier crashes go out now that the statistics path is set.
    SendCrashRecords();

    // Failures show up when the SDK is used; here they are of no concern.
    CTavoApi::GetInstance()->Init(CGlobalParam::g_TokenInfo.strAppKey.toLocal8Bit().constData());
    CTavoApi::GetInstance()->SetAccessToken(CGlobalParam::g_TokenInfo.strAccessToken.toLocal8Bit().constData());

    InitPushHandling();

    // Alarm sound: on unless Monitor's settings switch it off. The player
    // itself is made by the first alarm that sounds.
    const QString strMonitorCfg = m_strAppDir + QStringLiteral("/module/Monitor/CSC/default/global_cfg.cfg");
    const QString strSoundOn = CGlobalParam::getXmlNodeText(QStringLiteral("alarm_msic_on"), strMonitorCfg);
    m_bAlarmSoundOn = strSoundOn.isEmpty() || strSoundOn == QLatin1String("true");
    VLOG(3, "alarm sound %s (alarm_msic_on \"%s\" in %s)", m_bAlarmSoundOn ? "on" : "off",
         strSoundOn.toUtf8().constData(), strMonitorCfg.toUtf8().constData());

    // Page-flow record of the first page.
    QWidget *pTop = ui->tabWidget->window();
    QWidget *pCurPage = ui->tabWidget->currentWidget();
    const QString strPage = QStringLiteral("page=") + (pTop ? pTop->objectName() : QString()) + QLatin1Char('_')
        + (pCurPage ? pCurPage->objectName() : QString()) + QStringLiteral("&type=1&st=")
        + QString::number(QDateTime::currentSecsSinceEpoch());
    pClient->HttpUpLoadDcLog(strPage, QStringLiteral("saas_pcclient_pagflow"));

    setMinimumSize(m_sizeMin);
    connect(pClient, &CHttpClient::sigGetBannerLst, this, &Velorn::slot_getBannerLst, Qt::UniqueConnection);

    m_nIfHasAdmRgt = CGlobalParam::g_TokenInfo.nUserType == 2 ? 0 : 1;

    InitAppHost();
    initUpdateWnds();
    connectUpdateWnds();
}

void Velorn::UploadDcLogFunc()
{
    const QString strPlatAddr =
        CGlobalParam::getCfgValue(QStringLiteral("Login/ServUrl"), QString::fromLatin1(CGlobalParam::kDefServUrl))
            .toString();
    const qint64 nNow = QDateTime::currentSecsSinceEpoch();
    const QString strOs =
        QSysInfo::productType() + QSysInfo::productVersion() + QSysInfo::currentCpuArchitecture();
    // The statistics server reads these fields unencoded.
    const QString strCommon = QStringLiteral("Ver=") + m_strCurVelornVer + QStringLiteral("&PlatAddr=") + strPlatAddr
        + QStringLiteral("&uid=") + QString::number(CGlobalParam::g_TokenInfo.nId) + QStringLiteral("&OS=") + strOs
        + QStringLiteral("&MacId=") + m_strMacAddr;
    CHttpClient *pClient = CHttpClient::GetInstance();
    pClient->setCmDclogUrl(strCommon);
    pClient->HttpUpLoadDcLog(QStringLiteral("appid=") + CGlobalParam::g_TokenInfo.strAppKey + QStringLiteral("&st=")
                                 + QString::number(nNow),
                             QStringLiteral("saas_pcclient_localinfo"));
}

namespace {
const char kCrashRecord[] = "module=Velorn";

void sendCrashRecord(const char *pszText, const char *pszDumpFile, void *)
{
    VLOG(5, "Velorn Crash,Report Dump File");
    // Only the record our own hook writes is sent: the folder's files are
    // not taken for statistics content.
    if (std::strcmp(pszText, kCrashRecord) != 0) {
        VLOG(5, "crash record of unknown content dropped, length %d", int(std::strlen(pszText)));
        return;
    }
    CHttpClient::GetInstance()->HttpUpLoadDcLog(QString::fromLatin1(pszText), QStringLiteral("saas_pcclient_dmpinfo"));
    if (pszDumpFile[0])
        VLOG(5, "Get Dump File:%s", pszDumpFile);
    else
        VLOG(5, "the crash report of this record is gone");
}
}

void Velorn::DumpCrashCallback()
{
    // A crashing thread may hold any lock (the log's, the allocator's) and
    // must not start network work: the record waits for the next start.
    Dumpcatch_WriteRecord(kCrashRecord);
}

void Velorn::SendCrashRecords()
{
    Dumpcatch_TakeRecords(&sendCrashRecord, nullptr);
}
