// The module pages of the main window: switching from the tool bar, the
// parameter strings the modules are built with, the alarm page for a pushed
// message, and the handlers of the modules' signals.
#include "MainClient.h"

#include "Alarmdesk.h"
#include "CLivewall.h"
#include "CMsgBox.h"
#include "CSitegear.h"
#include "CTapedeck.h"
#include "HttpClient.h"
#include "MonitorLog.h"
#include "PermissionInfo.h"
#include "ui_MainClient.h"

#include <QCursor>
#include <QMenu>

namespace {

// Switches the main window among its module pages. Each tool-bar handler hides the other modules,
// runs the tour check and permission check where it applies, then shows the module's tab. On the
// first visit it instead builds the module from a "key:value;..." string that BuildParam makes
// from one of the key lists below, wires the module's signals to this window and registers its tab
// under a module number in m_mapPages. m_pAppType records which page is in front, and
// OpenMsgModule reads it to decide what to hide. A right click opens a one-item menu whose choice
// reaches OnToolBarLBtnClicked through m_nRbIndex.
const QStringList kLiveKeys = {"ParentWnd", "Token",   "RefreshToken", "ServerUrl",  "Appkey",     "AccessToken",
                               "TrustAccessToken",     "AesKey",       "CfgPath",    "NewWnd",     "PushedMsgId",
                               "DcLogUrl", "CmDclogUrl", "Phone",      "UserId",     "CompanyId"};
// Message keys are the live keys without Phone, UserId and CompanyId; OpenMsgModule also drops
// TrustAccessToken when the page is first built for a pushed message.
const QStringList kMsgKeys = {"ParentWnd", "Token",  "RefreshToken", "ServerUrl",   "Appkey",   "AccessToken",
                              "TrustAccessToken",    "AesKey",       "CfgPath",     "NewWnd",   "PushedMsgId",
                              "DcLogUrl",  "CmDclogUrl"};
// Device keys are the message keys without TrustAccessToken.
const QStringList kDevKeys = {"ParentWnd", "Token",   "RefreshToken", "ServerUrl",   "Appkey",     "AccessToken",
                              "AesKey",    "CfgPath", "NewWnd",       "PushedMsgId", "DcLogUrl",   "CmDclogUrl"};

QString Local8(const std::string &str)
{
    // The size is passed so the whole std::string is converted from the local 8-bit encoding, not
    // just the part before a first NUL.
    return QString::fromLocal8Bit(str.c_str(), int(str.size()));
}

} // namespace

// Maps a key to its current value, and an unknown key gives an empty string, which BuildParam
// still writes as "Key:". The bool is ignored. Values are read at call time, so a module built
// later gets the tokens and settings current then.
QString MainClient::ParamValue(const char *pszKey, bool) const
{
    const QByteArray key(pszKey);
    if (key == "ParentWnd")
        return QString::number(qulonglong(winId()));
    if (key == "Token")
        return Local8(g_LoginRes.strToken);
    if (key == "RefreshToken")
        return Local8(g_LoginRes.strRefreshToken);
    if (key == "ServerUrl")
        return Local8(g_strServerUrl);
    if (key == "Appkey")
        return Local8(g_LoginRes.strAppKey);
    if (key == "AccessToken")
        return Local8(g_LoginRes.strAccessToken);
    if (key == "TrustAccessToken")
        return Local8(g_LoginRes.strTrustAccessToken);
    if (key == "AesKey")
        return Local8(g_LoginRes.strSecretKey);
    if (key == "CfgPath")
        return Local8(g_strCfgPath);
    if (key == "NewWnd")
        return "0";
    if (key == "PushedMsgId")
        return QString::number(m_nPushedMsgId);
    if (key == "DcLogUrl")
        return m_strDcLogUrl;
    if (key == "CmDclogUrl")
        return m_strCmDclogUrl;
    if (key == "Phone")
        return m_strPhone;
    if (key == "UserId")
        return m_strUserId;
    if (key == "CompanyId")
        return m_strCompanyId;
    // Local-first playback gives "1" when checked and "2" when not, the same numbers
    // slot_recdPlayLocaChged passes to the playback module.
    if (key == "LocOrCld")
        return ui->recdMthdChkBx->isChecked() ? "1" : "2";
    if (key == "CldSavePath")
        return ui->cldVdSvPathLE->text();
    return QString();
}

// Joins "key:value" pairs with ';' in the order of keys, and values are written as they are. For
// example, {"NewWnd","PushedMsgId"} with m_nPushedMsgId 7 gives "NewWnd:0;PushedMsgId:7".
QString MainClient::BuildParam(const QStringList &keys) const
{
    QStringList pairs;
    for (const QString &key : keys)
        pairs << key + ":" + ParamValue(key.toLatin1().constData(), true);
    return pairs.join(';');
}

void MainClient::HideModulePopups()
{
    if (m_PModulePlayBack)
        m_PModulePlayBack->SetOrgWndVisible(false);
    if (m_pModuleLocalDev)
        m_pModuleLocalDev->HideOrgWndFunc();
}

// Checks pChecked and unchecks the other five; a widget not among them leaves all six unchecked.
void MainClient::CheckToolButton(QWidget *pChecked)
{
    QCheckBox *const buttons[] = {ui->playrealbtn, ui->playbackbtn,   ui->messagebtn,
                                  ui->devSetupBtn, ui->setupCheckBtn, ui->webMonitorChkBx};
    for (QCheckBox *pBtn : buttons)
        pBtn->setChecked(pBtn == pChecked);
}

// nIndex is the module number given to AddModulePage (1 live, 2 playback, 3 messages, 4 devices),
// not a tab position. An unknown number or a null page leaves the current tab in front.
void MainClient::ShowModulePage(int nIndex)
{
    auto it = m_mapPages.constFind(nIndex);
    if (it != m_mapPages.constEnd() && it.value().first)
        ui->tabWidget->setCurrentWidget(it.value().first);
}

void MainClient::AddModulePage(int nIndex, QWidget *pPage, const char *pszName)
{
    // The tab has no title; the object name set next is what slot_CurProgChanged reports for this
    // page in the page-flow statistics.
    ui->tabWidget->addTab(pPage, QString());
    pPage->setObjectName(pszName);
    // The pair's second widget is always null here, and ShowModulePage reads only the first.
    m_mapPages.insert(nIndex, qMakePair(pPage, static_cast<QWidget *>(nullptr)));
    ui->tabWidget->setCurrentWidget(pPage);
}

void MainClient::OnPlayRealBtnClicked()
{
    HideModulePopups();
    if (m_PModulePlayBack)
        m_PModulePlayBack->ChangeHideModule(0);
    if (m_pModuleMsgClient) {
        m_pModuleMsgClient->ChangeHideModule(0);
        MLOG(2, "m_pModuleMsgClient->ChangeHideModule(0)");
    }
    if (m_pModuleLocalDev)
        m_pModuleLocalDev->ModuleHideFunc();
    // m_pAppType is 1 live, 2 playback, 3 messages, 4 devices and 0 settings.
    m_pAppType = 1;

    // A later visit only shows the page and turns its sound back on; the other handlers turn it
    // off when they take over.
    if (m_pModulePlayReal) {
        ShowModulePage(1);
        m_pModulePlayReal->SetPlayWndVolumeOpen(true);
        m_pModulePlayReal->ChangeOpenToken();
    } else {
        m_pModulePlayReal = new CLivewall(BuildParam(kLiveKeys), this);
        m_pModulePlayReal->getm_nIfHasAdmRgt(m_nIfHasAdmRgt);
        connect(m_pModulePlayReal, &CLivewall::changeNameSignal, this, &MainClient::slot_ReadClientChangeNameFun);
        connect(this, &MainClient::sendFullSignalToRealClient, m_pModulePlayReal,
                &CLivewall::slot_FullWinDisposeSignal);
        connect(m_pModulePlayReal, &CLivewall::sig_FullScreen, this, &MainClient::slot_FullScreen);
        // The tour state kept here is what CheckTurningAndClose reads before any other page takes
        // over.
        connect(m_pModulePlayReal, &CLivewall::sig_TurningState, this, [this](bool bTurning) { m_bTurning = bTurning; });
        connect(m_pModulePlayReal, &CLivewall::sig_UpdateToken, this, &MainClient::slotUpdateToken);
        connect(m_pModulePlayReal, &CLivewall::sigRemoetLogin, this, &MainClient::slotAnotherLogin);
        AddModulePage(1, m_pModulePlayReal, "PlayRealTabWnd");
    }
    CheckToolButton(ui->playrealbtn);
    m_pModulePlayReal->setFullWinFlagInitFun();
    GetUserPermission();
}

void MainClient::OnPlayBackBtnClicked()
{
    HideModulePopups();
    if (!HasPermission(8, g_mapPermission)) {
        // Without permission 8 the click is refused: the button the click checked is unchecked and
        // permissions are asked for again.
        CMsgBox *pBox = new CMsgBox(this, 1, 2, QString::fromUtf8("操作无权限"), false);
        pBox->exec();
        ui->playbackbtn->setChecked(false);
        GetUserPermission();
        return;
    }
    // A declined tour stop leaves the page in front unchanged; only this button's check, which the
    // click set, is undone.
    if (!CheckTurningAndClose()) {
        ui->playbackbtn->setChecked(false);
        return;
    }
    if (m_pModulePlayReal)
        m_pModulePlayReal->SetPlayWndVolumeOpen(false);
    if (m_pModuleMsgClient) {
        m_pModuleMsgClient->ChangeHideModule(0);
        MLOG(2, "m_pModuleMsgClient->ChangeHideModule(0)");
    }
    if (m_pModuleLocalDev)
        m_pModuleLocalDev->ModuleHideFunc();
    m_pAppType = 2;

    if (m_PModulePlayBack) {
        ShowModulePage(2);
        // m_bSettingsByMsg is consumed once: playback runs cldChgToSetBack and the flag is
        // cleared.
        if (m_bSettingsByMsg) {
            m_bSettingsByMsg = false;
            m_PModulePlayBack->cldChgToSetBack();
        }
    } else {
        QStringList keys = kLiveKeys;
        keys << "LocOrCld" << "CldSavePath";
        m_PModulePlayBack = new CTapedeck(BuildParam(keys), this, Qt::WindowFlags());
        connect(this, &MainClient::sendSigChangeToBackClient, m_PModulePlayBack,
                &CTapedeck::slot_acceptRealClientUpdateSignal);
        connect(m_PModulePlayBack, &CTapedeck::sig_FullScreen, this, &MainClient::slot_FullScreen);
        connect(m_PModulePlayBack, &CTapedeck::sig_UpdateToken, this, &MainClient::slotUpdateToken);
        connect(m_PModulePlayBack, &CTapedeck::sigRemoetLogin, this, &MainClient::slotAnotherLogin);
        connect(this, &MainClient::sendFullSignalToRealClient, m_PModulePlayBack,
                &CTapedeck::slot_FullWinDisposeSignal);
        // From here on the full-window signal reaches playback and no longer live view; a live
        // view built after this connects it again, so both then receive it.
        if (m_pModulePlayReal)
            disconnect(this, &MainClient::sendFullSignalToRealClient, m_pModulePlayReal,
                       &CLivewall::slot_FullWinDisposeSignal);
        AddModulePage(2, m_PModulePlayBack, "PlayBackTabWnd");
    }
    CheckToolButton(ui->playbackbtn);
    m_PModulePlayBack->setFullWinFlagInitFun();
    // Emitted only after the module exists and is connected, so a playback page built just now
    // still gets the organisation that live view reported through slot_ReadClientChangeNameFun.
    // The flag clears either way.
    if (m_bOrgChanged)
        emit sendSigChangeToBackClient(m_nChgOrgId);
    m_bOrgChanged = false;
    GetUserPermission();
}

void MainClient::OnMessageBtnClicked()
{
    HideModulePopups();
    if (!HasPermission(9, g_mapPermission)) {
        CMsgBox *pBox = new CMsgBox(this, 1, 2, QString::fromUtf8("操作无权限"), false);
        pBox->exec();
        ui->messagebtn->setChecked(false);
        GetUserPermission();
        return;
    }
    OpenMsgModule(false);
}

// Opens messages for a pushed message, with no permission check; a first build of the page leaves
// out TrustAccessToken.
void MainClient::AutoOpenMsgModule()
{
    HideModulePopups();
    OpenMsgModule(true);
}

void MainClient::OpenMsgModule(bool bFromPush)
{
    if (!CheckTurningAndClose()) {
        ui->messagebtn->setChecked(false);
        return;
    }
    if (m_pModulePlayReal)
        m_pModulePlayReal->SetPlayWndVolumeOpen(false);
    // Only the page in front, as m_pAppType tells, is hidden; a page already hidden is left alone.
    if (m_PModulePlayBack && m_pAppType == 2)
        m_PModulePlayBack->ChangeHideModule(0);
    if (m_pModuleLocalDev && m_pAppType == 4)
        m_pModuleLocalDev->ModuleHideFunc();
    m_pAppType = 3;

    if (m_pModuleMsgClient) {
        ShowModulePage(3);
        // An existing page is pointed at m_nPushedMsgId, while a new one gets it through the
        // PushedMsgId key.
        m_pModuleMsgClient->ChangeShowModule(m_nPushedMsgId);
    } else {
        QStringList keys = kMsgKeys;
        if (bFromPush)
            keys.removeAll("TrustAccessToken");
        m_pModuleMsgClient = new Alarmdesk(BuildParam(keys), this);
        connect(m_pModuleMsgClient, &Alarmdesk::sig_FullScreen, this, &MainClient::slot_FullScreen);
        connect(m_pModuleMsgClient, &Alarmdesk::sig_UpdateToken, this, &MainClient::slotUpdateToken);
        connect(m_pModuleMsgClient, &Alarmdesk::sigRemoetLogin, this, &MainClient::slotAnotherLogin);
        AddModulePage(3, m_pModuleMsgClient, "MsgClientTabWnd");
    }
    CheckToolButton(ui->messagebtn);
    GetUserPermission();
}

void MainClient::OnDevSetupBtnClicked()
{
    HideModulePopups();
    // Either an admin right (non-zero m_nIfHasAdmRgt) or permission 24 is enough.
    if (m_nIfHasAdmRgt == 0 && !HasPermission(24, g_mapPermission)) {
        CMsgBox *pBox = new CMsgBox(this, 1, 2, QString::fromUtf8("操作无权限"), false);
        pBox->exec();
        ui->devSetupBtn->setChecked(false);
        GetUserPermission();
        return;
    }
    if (!CheckTurningAndClose()) {
        ui->devSetupBtn->setChecked(false);
        return;
    }
    if (m_pModulePlayReal)
        m_pModulePlayReal->SetPlayWndVolumeOpen(false);
    if (m_PModulePlayBack)
        m_PModulePlayBack->ChangeHideModule(0);
    if (m_pModuleMsgClient) {
        m_pModuleMsgClient->ChangeHideModule(0);
        MLOG(2, "m_pModuleMsgClient->ChangeHideModule(0)");
    }
    m_pAppType = 4;

    if (m_pModuleLocalDev) {
        ShowModulePage(4);
    } else {
        m_pModuleLocalDev = new CSitegear(BuildParam(kDevKeys), this);
        connect(m_pModuleLocalDev, &CSitegear::sig_UpdateToken, this, &MainClient::slotUpdateToken);
        connect(m_pModuleLocalDev, &CSitegear::sigRemoetLogin, this, &MainClient::slotAnotherLogin);
        AddModulePage(4, m_pModuleLocalDev, "DevSetUpTabWnd");
    }
    CheckToolButton(ui->devSetupBtn);
    GetUserPermission();
}

void MainClient::OnSystemBtnClicked()
{
    // Already in front: nothing changes, the button (which the click just
    // toggled) included.
    if (ui->tabWidget->currentIndex() == 1) {
        ui->setupCheckBtn->setChecked(true);
        return;
    }
    if (!CheckTurningAndClose()) {
        ui->setupCheckBtn->setChecked(false);
        return;
    }
    if (m_pModulePlayReal)
        m_pModulePlayReal->SetPlayWndVolumeOpen(false);
    if (m_PModulePlayBack)
        m_PModulePlayBack->SetOrgWndVisible(false);
    // Asks the server for the push switch state; OnGetMsgFreeResult sets msgPushCtrl from the
    // answer unless a change made by the user is still waiting.
    CHttpClient::GetInstance()->HttpGetMsgFreeStatus();
    m_pAppType = 0;
    if (m_PModulePlayBack)
        m_PModulePlayBack->ChangeHideModule(0);
    if (m_pModuleMsgClient) {
        m_pModuleMsgClient->ChangeHideModule(0);
        MLOG(2, "m_pModuleMsgClient->ChangeHideModule(0)");
    }
    if (m_pModuleLocalDev)
        m_pModuleLocalDev->ModuleHideFunc();
    CheckToolButton(ui->setupCheckBtn);
    // Tab position 1 is the settings page of the form, not a module number. The gap line is fitted
    // to the page height less 60 pixels on each visit.
    ui->tabWidget->setCurrentIndex(1);
    ui->setMidGapLine->resize(1, ui->setupTab->height() - 60);
}

void MainClient::slot_FullScreen(bool bFullScreen, int nModIdx)
{
    // Velorn gets 1 on entering and 0 on leaving, with the module's number as the second value.
    if (bFullScreen) {
        ui->widget_2->hide();
        ui->frame->hide();
        SendToVelorn(WM_SUBAPP_FULLSCREEN, 1, nModIdx);
        activateWindow();
    } else {
        ui->frame->show();
        SendToVelorn(WM_SUBAPP_FULLSCREEN, 0, nModIdx);
    }
}

void MainClient::slot_ReadClientChangeNameFun(int OrgID, bool flag)
{
    // The values are only stored here; the next OnPlayBackBtnClicked passes m_nChgOrgId on if the
    // flag is set.
    m_nChgOrgId = OrgID;
    m_bOrgChanged = flag;
}

void MainClient::OnSysCenterClicked() {}

// The tool-bar context menu: the page index it was opened for, then the menu.
void MainClient::OnPlayRealRbClicked()
{
    m_nRbIndex = 1;
    OnRButtonClicked(1, true);
}

void MainClient::OnPlayBackRbClicked()
{
    m_nRbIndex = 2;
    OnRButtonClicked(2, true);
}

void MainClient::OnMessageRbClicked()
{
    m_nRbIndex = 3;
    OnRButtonClicked(3, true);
}

void MainClient::OnRButtonClicked(int index, bool isNewWnd)
{
    Q_UNUSED(isNewWnd);
    m_nRbIndex = index;
    // The menu is modal at the cursor: a chosen item calls OnOpenNewWndTriggered while exec still
    // runs, and that reads the m_nRbIndex set above. The menu and its action are destroyed when
    // this method returns.
    QMenu menu(this);
    menu.setWindowFlags(menu.windowFlags() | Qt::FramelessWindowHint);
    menu.setStyleSheet(QStringLiteral(
        "QMenu{background:#ffffff;border:none;}"
        "QMenu::item{height:36px;width:120px;font-size:14px;font-family:\"Microsoft Yahei\";color:#4f5466;"
        "padding-left:52px;}"
        "QMenu::item:selected{background:#e5ebff;}"
        "QMenu::icon{width:16px;height:16px;padding-left:20px;}"));
    QAction *pAction = menu.addAction(QIcon(QStringLiteral(":/skin/menu/icon_newwindow.png")),
                                      QStringLiteral("新窗口中打开"));
    connect(pAction, &QAction::triggered, this, &MainClient::OnOpenNewWndTriggered);
    menu.exec(QCursor::pos());
}

// The page of the menu in a window of its own: its helper program, embedded
// as a page of its own, with the tool bar left as it is.
void MainClient::OnOpenNewWndTriggered()
{
    OnToolBarLBtnClicked(m_nRbIndex, true);
}
