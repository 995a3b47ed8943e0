#include "MainClient.h"

#include "Alarmdesk.h"
#include "CClientConfig.h"
#include "CLivewall.h"
#include "CMsgBox.h"
#include "CSitegear.h"
#include "CTapedeck.h"
#include "Dumpcatch.h"
#include "GrnHdGuid.h"
#include "HttpClient.h"
#include "ModuleSecrets.h"
#include "MonitorLog.h"
#include "Win32Helper.h"
#include "Win32Port.h"
#include "ui_MainClient.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <QUrl>

#include <cstring>
#include <unistd.h>

int MainClient::s_nWatchdogMs = 10000;

namespace {

// The session's tokens go to these addresses: only https ones are taken,
// whoever wrote the command line.
QString HttpsServiceUrl(const char *pszKey, const QString &strValue)
{
    const QUrl url(strValue.trimmed(), QUrl::StrictMode);
    if (strValue.isEmpty() || (url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty()))
        return strValue;
    MLOG(5, "%s refused: only https addresses are used (scheme \"%s\"); nothing is sent there", pszKey,
         url.scheme().toUtf8().constData());
    return QString();
}

const char kCrashRecord[] = "module=Monitor";

void SendCrashRecord(const char *pszText, const char *pszDumpFile, void *)
{
    MLOG(5, "Crash,Report Dump File Start...");
    // Only the record our own hook writes is sent: the folder's files are
    // not taken for statistics content.
    if (std::strcmp(pszText, kCrashRecord) != 0) {
        MLOG(5, "crash record of unknown content dropped, length %d", int(std::strlen(pszText)));
        return;
    }
    CHttpClient::GetInstance()->HttpUpLoadDcLog(QString::fromLatin1(pszText), "saas_pcclient_dmpinfo");
    if (pszDumpFile[0])
        MLOG(5, "Get Dump File:%s", pszDumpFile);
    else
        MLOG(5, "the crash report of this record is gone");
}

} // namespace

// The window's images live in monitor_core, a static library: register them
// explicitly, the linker would drop resources nothing refers to.
static void InitShellResources()
{
    Q_INIT_RESOURCE(MainClient);
    Q_INIT_RESOURCE(MsgBox);
}

MainClient::MainClient(QWidget *parent) : QWidget(parent), ui(new Ui::MainClientClass)
{
    InitShellResources();
    // Flags set on a window that already has its children make Qt re-polish
    // every one of them: set them while the window is still empty.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    ui->setupUi(this);
    setWindowIcon(QIcon(":/MainClient.ico"));
    m_nIfHasAdmRgt = 0;
}

MainClient::~MainClient()
{
    if (m_pModulePlayReal) {
        // A tour-stop thread still at work on live view keeps it alive: the
        // process is ending, and a module deleted under the thread would crash it.
        if (WaitTourThreads(5000)) {
            delete m_pModulePlayReal;
        } else {
            MLOG(5, "the tour of live view did not stop within 5000 ms; live view is left to the process end");
            m_pModulePlayReal->setParent(nullptr);
        }
        m_pModulePlayReal = nullptr;
    }
    if (m_PModulePlayBack) {
        delete m_PModulePlayBack;
        m_PModulePlayBack = nullptr;
    }
    Dumpcatch_Uninit();
    delete m_pGrnHdGuid;
    delete ui;
}

bool MainClient::Initialize(QStringList args)
{
    m_strExeDir = GetModuleDir();

    Dumpcatch_Init();
    Dumpcatch_SetDumpPath(m_strExeDir.c_str());
    Dumpcatch_SetCallBack(&MainClient::DumpCrashCallback);

    CHttpClient *pHttp = CHttpClient::GetInstance();
    connect(pHttp, &CHttpClient::sigAnotherLogin, this, &MainClient::slotAnotherLogin);
    connect(pHttp, &CHttpClient::GetLogOutSignal, this, &MainClient::slotRefreshRefused);
    connect(pHttp, &CHttpClient::sigUpdatemToken, this, &MainClient::slotUpdateToken);

    m_rectNormal = QRect(0, 0, 0, 0);
    ui->numLbl->setText("...");
    connect(pHttp, &CHttpClient::GetUserPermissionSignal, this, &MainClient::slot_getPermRst);

    m_pVelornHwnd = nullptr;
    m_nVelornPid = 0;
    int nMsgId = -1;
    bool bShow = true;
    // The session's secret values come through the pipe Velorn handed this
    // process, not argv.
    ParseArguments(ModuleSecrets::JoinArgs(args), &nMsgId, &bShow);
    // Velorn is the program that started this one: the kernel names it, not
    // the runtime folder, whose entry of its window any program of the user
    // can rewrite. Messages to its window go to it alone.
    if (m_pVelornHwnd) {
        m_nVelornPid = qint64(::getppid());
        Win32SetWindowProcess(m_pVelornHwnd, m_nVelornPid);
    }

    // Crashes of earlier runs are reported once statistics can be sent.
    if (!m_strDcLogUrl.isEmpty() && !m_strCmDclogUrl.isEmpty())
        Dumpcatch_TakeRecords(&SendCrashRecord, nullptr);

    m_dtStartTime = QDateTime::currentDateTime();
    m_nWatchdogTimerId = startTimer(s_nWatchdogMs, Qt::CoarseTimer);

    g_strCfgPath = m_strExeDir + "CSC/default";
    CClientConfig::SetConfigDir(g_strCfgPath);
    g_strCfgPath += "/global_cfg.cfg";

    OnInitCtrl();
    ui->widget_2->hide();
    OnPlayRealBtnClicked();

    // A pre-started Monitor has its first frame painted before Velorn knows
    // its window (and could take it in), so that opening it only shows it.
    if (m_pVelornHwnd && !bShow)
        Win32PrePaintHidden(this);
    if (m_pVelornHwnd)
        PostToVelorn(WM_SUBAPP_REPORT_HWND, 1, LPARAM(winId()));

    if (nMsgId != -1) {
        m_nPushedMsgId = nMsgId;
        AutoOpenMsgModule();
    }
    return bShow;
}

void MainClient::ShowInVelorn()
{
    if (!m_pVelornHwnd) {
        showNormal();
        return;
    }
    // A window mapped on the desktop even once is the window manager's: it
    // would frame it, stack it above Velorn and keep it after Velorn took it in.
    Win32ShowWhenEmbedded(this, [this]() { showNormal(); });
}

void MainClient::ParseArguments(const QStringList &args, int *pMsgId, bool *pShow)
{
    for (int i = 1; i < args.size(); ++i) {
        const QString &strArg = args.at(i);
        const int nEq = strArg.indexOf('=');
        if (strArg.isEmpty() || nEq < 0)
            continue;
        const QString strKey = strArg.left(nEq);
        const QString strValue = strArg.mid(nEq + 1);
        const std::string strUtf8 = strValue.toUtf8().toStdString();

        if (strKey == "Token") {
            g_LoginRes.strToken = strUtf8;
        } else if (strKey == "RefreshToken") {
            g_LoginRes.strRefreshToken = strUtf8;
        } else if (strKey == "Appkey") {
            g_LoginRes.strAppKey = strUtf8;
        } else if (strKey == "AccessToken") {
            g_LoginRes.strAccessToken = strUtf8;
            MLOG(3, "g_LoginRes.strAccessToken set, length %d", int(strUtf8.size()));
        } else if (strKey == "TrustAccessToken") {
            g_LoginRes.strTrustAccessToken = strUtf8;
            MLOG(3, "g_LoginRes.strTrustAccessToken set, length %d",
                 int(strUtf8.size()));
        } else if (strKey == "SecretKey") {
            g_LoginRes.strSecretKey = strUtf8;
        } else if (strKey == "ServerUrl") {
            g_strServerUrl = HttpsServiceUrl("ServerUrl", strValue).toUtf8().toStdString();
        } else if (strKey == "Hwnd") {
            MLOG(3, "Hwnd= %s", strUtf8.c_str());
            bool bOk = false;
            const qulonglong uHwnd = strValue.toULongLong(&bOk, 10);
            m_pVelornHwnd = bOk ? reinterpret_cast<HWND>(uintptr_t(uHwnd)) : nullptr;
        } else if (strKey == "Phone") {
            m_strPhone = strValue;
        } else if (strKey == "UserId") {
            m_strUserId = strValue;
        } else if (strKey == "CompanyId") {
            m_strCompanyId = strValue;
        } else if (strKey == "AppVer") {
            m_strAppVer = strValue;
            // Velorn's record of the version the service named: text, never markup.
            ui->verLabel->setTextFormat(Qt::PlainText);
            ui->verLabel->setText("V" + strValue);
        } else if (strKey == "Show") {
            *pShow = false;
        } else if (strKey == "DcLogUrl") {
            m_strDcLogUrl = HttpsServiceUrl("DcLogUrl", strValue);
            CHttpClient::GetInstance()->SetDcLogUrl(m_strDcLogUrl);
        } else if (strKey == "CmDclogUrl") {
            m_strCmDclogUrl = strValue;
            CHttpClient::GetInstance()->SetCmDclogUrl(strValue);
        } else if (strKey == "MsgId") {
            *pMsgId = strValue.toInt();
        } else if (strKey == "AdmRgt") {
            m_nIfHasAdmRgt = strValue.toInt();
            MLOG(3, "m_nIfHasAdmRgt:%d", m_nIfHasAdmRgt);
            if (m_nIfHasAdmRgt == 1)
                ui->webMonitorChkBx->show();
            else if (m_nIfHasAdmRgt == 0)
                ui->webMonitorChkBx->hide();
        }
    }
}

// A crashing thread may hold any lock (the log's, the allocator's) and must
// not start network work: the record waits for the next start.
void MainClient::DumpCrashCallback()
{
    Dumpcatch_WriteRecord(kCrashRecord);
}

void MainClient::OnInitCtrl()
{
    m_pAppType = 0;
    m_bTurning = false;
    m_bClosing = false;
    m_pModulePlayReal = nullptr;
    m_PModulePlayBack = nullptr;
    m_pModuleMsgClient = nullptr;
    m_pModuleLocalDev = nullptr;
    m_nLastPageIdx = -1;
    m_sizeNormal = QSize(1366, 768);
    m_strHelperPath[1] = m_strExeDir + "Livewall/Livewall.exe";
    m_strHelperPath[2] = m_strExeDir + "Tapedeck/Tapedeck.exe";
    m_strHelperPath[3] = m_strExeDir + "Alarmdesk/Alarmdesk.exe";
    m_strHelperPath[4] = m_strExeDir + "Sitegear/Sitegear.exe";

    ui->widget_2->setAutoFillBackground(true);
    installEventFilter(this);

    connect(ui->closebtn, &QPushButton::clicked, this, &MainClient::OnCloseBtnClicked);
    connect(ui->minbtn, &QPushButton::clicked, this, &MainClient::showMinimized);
    connect(ui->maxbtn, &QCheckBox::clicked, this, &MainClient::OnMaxNormalClicked);
    connect(ui->playrealbtn, &QCheckBox::clicked, this, &MainClient::OnPlayRealBtnClicked);
    connect(ui->playbackbtn, &QCheckBox::clicked, this, &MainClient::OnPlayBackBtnClicked);
    connect(ui->devSetupBtn, &QCheckBox::clicked, this, &MainClient::OnDevSetupBtnClicked);
    connect(ui->setupCheckBtn, &QCheckBox::clicked, this, &MainClient::OnSystemBtnClicked);
    connect(ui->messagebtn, &QCheckBox::clicked, this, &MainClient::OnMessageBtnClicked);
    connect(ui->webMonitorChkBx, &QCheckBox::clicked, this, &MainClient::slot_webMonitorClicked);
    connect(ui->playrealbtn, &QWidget::customContextMenuRequested, this, &MainClient::OnPlayRealRbClicked);
    connect(ui->playbackbtn, &QWidget::customContextMenuRequested, this, &MainClient::OnPlayBackRbClicked);
    connect(ui->messagebtn, &QWidget::customContextMenuRequested, this, &MainClient::OnMessageRbClicked);
    connect(ui->syscenter, &QPushButton::clicked, this, &MainClient::OnSysCenterClicked);

    ui->verticalLayout_5->setAlignment(Qt::AlignCenter);

    CHttpClient *pHttp = CHttpClient::GetInstance();
    disconnect(pHttp, &CHttpClient::GetMsgFreeStatusSignal, this, &MainClient::OnGetMsgFreeResult);
    connect(pHttp, &CHttpClient::GetMsgFreeStatusSignal, this, &MainClient::OnGetMsgFreeResult);
    // Sent as soon as start-up has gone on (the window reported to Velorn):
    // the request starts up the network stack, which the report need not
    // wait for.
    QTimer::singleShot(0, pHttp, [pHttp]() { pHttp->HttpGetMsgFreeStatus(); });
    connect(ui->msgPushCtrl, &QCheckBox::clicked, this, &MainClient::OnMsgPushCtrlClicked);

    connect(ui->videosave_btn, &QPushButton::clicked, this, &MainClient::OnRecordSaveDirBtnClicked);
    connect(ui->image_savepath_btn, &QPushButton::clicked, this, &MainClient::OnImageSavePathBtnClicked);
    connect(ui->cldVdSvBtn, &QPushButton::clicked, this, &MainClient::slot_cldVdSavePathBtnClk);

    LoadImgSnapPath();
    LoadVideoSavePath();
    LoadCldSavePath();

    // The switches take the stored state before they are connected, so that
    // start-up sends no 2070 and tells playback nothing.
    CClientConfig &cfg = CClientConfig::GetInstance();
    ui->alarmSoundCtrl->setChecked(cfg.GetString("global_cfg.cfg", "alarm_msic_on", "true") == "true");
    connect(ui->alarmSoundCtrl, &QCheckBox::stateChanged, this, &MainClient::OnPushMsgMusicCtrChanged);
    ui->recdMthdChkBx->setChecked(cfg.GetString("global_cfg.cfg", "recd_first_play_loc", "true") == "true");
    connect(ui->recdMthdChkBx, &QCheckBox::stateChanged, this, &MainClient::slot_recdPlayLocaChged);

    connect(ui->tabWidget, &QTabWidget::currentChanged, this, &MainClient::slot_CurProgChanged);
    resize(m_sizeNormal);
    m_nUnReadMsgNum = 0;
    m_pGrnHdGuid = nullptr;
    ui->devSetupBtn->installEventFilter(this);
}

void MainClient::OnCloseBtnClicked()
{
    CMsgBox *pBox = new CMsgBox(this, 0, 1, QString::fromUtf8("确定关闭程序吗？"), false);
    if (pBox->exec() == QDialog::Accepted) {
        hide();
        close();
    }
}

void MainClient::OnMaxNormalClicked()
{
    if (ui->maxbtn->isChecked()) {
        m_rectNormal = geometry();
        QScreen *pScreen = QGuiApplication::screenAt(geometry().center());
        if (!pScreen)
            pScreen = QGuiApplication::primaryScreen();
        const QRect rcAvail = pScreen->availableGeometry();
        resize(rcAvail.size());
        move(rcAvail.topLeft());
    } else {
        showNormal();
        resize(m_sizeNormal);
        move(m_rectNormal.x(), m_rectNormal.y());
    }
}

void MainClient::mousePressEvent(QMouseEvent *event)
{
    HideModulePopups();
    QWidget::mousePressEvent(event);
}

void MainClient::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
}

void MainClient::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The title bar sits inside the window's area widget, so its geometry is
    // not in the window's coordinates; and a hidden title bar keeps a stale
    // (or never laid out) rectangle that covers the top of the tool bar.
    const QRect rcTitle(ui->widget_2->mapTo(this, QPoint(0, 0)), ui->widget_2->size());
    if (ui->widget_2->isVisible() && ui->widget_2->isEnabled() && rcTitle.contains(event->pos()))
        ui->maxbtn->click();
    HideModulePopups();
}

void MainClient::mouseMoveEvent(QMouseEvent *event)
{
    QWidget::mouseMoveEvent(event);
}

void MainClient::resizeEvent(QResizeEvent *event)
{
    MLOG(2, "resizeEvent");
    QTimer::singleShot(50, this, [this]() { emit sigVelornMove(); });
    ui->setMidGapLine->resize(1, ui->setupTab->height() - 60);
    QWidget::resizeEvent(event);
}

void MainClient::showEvent(QShowEvent *event)
{
    if (!isMinimized())
        setAttribute(Qt::WA_Mapped);
    QWidget::showEvent(event);
}

void MainClient::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::WindowStateChange) {
        const Qt::WindowStates st = windowState();
        if (st == Qt::WindowNoState || st == Qt::WindowFullScreen)
            update();
        if (!(st & Qt::WindowMinimized))
            setAttribute(Qt::WA_Mapped);
        if (st == Qt::WindowActive) {
            raise();
            HWND hSelf = reinterpret_cast<HWND>(winId());
            SetWindowPos(hSelf, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
            SetWindowPos(hSelf, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
        }
    }
    QWidget::changeEvent(event);
}

bool MainClient::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == this && event->type() == QEvent::WindowActivate) {
        if (m_pModuleMsgClient)
            m_pModuleMsgClient->SetBigPicShow(true);
    } else if (watched == ui->devSetupBtn && event->type() == QEvent::Enter) {
        QToolTip::showText(QCursor::pos(), QString::fromUtf8("终端需要在当前账号下，且在局域网内"));
    }
    return QWidget::eventFilter(watched, event);
}
