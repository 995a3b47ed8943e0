// The settings page: the message-push switch of the cloud account, the alarm
// sound, the three save folders and local-first playback, all but the first
// kept in global_cfg.cfg; and two settings-like features that use the same
// store: the web device monitor and the novice guide.
#include "MainClient.h"

#include "CClientConfig.h"
#include "CJsonParse.h"
#include "CTapedeck.h"
#include "ElidedText.h"
#include "GrnHdGuid.h"
#include "HttpClient.h"
#include "MonitorLog.h"
#include "Win32Helper.h"
#include "Win32Port.h"
#include "ui_MainClient.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QTimer>
#include <QUrl>

namespace {

const char kCfgFile[] = "global_cfg.cfg";

QString Local8(const std::string &str)
{
    return QString::fromLocal8Bit(str.c_str(), int(str.size()));
}

} // namespace

// ---------------------------------------------------------------- folders

// The edit shows the folder from its start; a folder wider than the edit is
// readable in full as its tool tip.
void MainClient::ShowFolder(QLineEdit *pEdit, const QString &strFolder)
{
    pEdit->setText(strFolder);
    pEdit->setCursorPosition(0);
    QFont font(QStringLiteral("Microsoft YaHei"));
    font.setPixelSize(14);
    const bool bWide = QFontMetrics(font).horizontalAdvance(strFolder) > pEdit->width();
    pEdit->setToolTip(bWide ? PlainToolTip(strFolder) : QString());
}

// Asks for a folder, starting one level above the one shown; empty when the
// user cancelled.
static QString AskFolder(QWidget *pParent, const QString &strShown)
{
    const QString strStart = QFileInfo(QDir::cleanPath(strShown)).absolutePath();
    QFileDialog dlg(pParent, QStringLiteral("选择路径"), strStart);
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setOption(QFileDialog::ShowDirsOnly, true);
    if (ExecFileDialog(dlg) != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return QString();
    return QDir::fromNativeSeparators(dlg.selectedFiles().first());
}

void MainClient::OnImageSavePathBtnClicked()
{
    const QString strFolder = AskFolder(this, ui->snapimagepath_ctl->text());
    if (strFolder.isEmpty())
        return;
    ShowFolder(ui->snapimagepath_ctl, strFolder);
    SaveImgPath2ConfigFile();
}

void MainClient::OnRecordSaveDirBtnClicked()
{
    const QString strFolder = AskFolder(this, ui->videosavepath_ctl->text());
    if (strFolder.isEmpty())
        return;
    ShowFolder(ui->videosavepath_ctl, strFolder);
    SaveRecPath2ConfigFile();
}

void MainClient::slot_cldVdSavePathBtnClk()
{
    const QString strFolder = AskFolder(this, ui->cldVdSvPathLE->text());
    if (strFolder.isEmpty())
        return;
    ShowFolder(ui->cldVdSvPathLE, strFolder);
    if (m_PModulePlayBack)
        m_PModulePlayBack->setCldSvPath(strFolder);
    SaveCldVdPath2CfgFile();
}

void MainClient::SaveFolder(QLineEdit *pEdit, const char *pszKey)
{
    const std::string strPath = pEdit->text().toLocal8Bit().toStdString();
    if (GetFileAttributesA(strPath.c_str()) == INVALID_FILE_ATTRIBUTES && !CreateMultiDir(strPath.c_str()))
        MLOG(4, "folder %s could not be created", strPath.c_str());
    const bool bSaved = CClientConfig::GetInstance().SetString(kCfgFile, pszKey, strPath);
    const bool bSavedAgain = SetCfgString(GetModuleDir() + "CSC/default/global_cfg.cfg", pszKey, strPath);
    if (!bSaved || !bSavedAgain)
        MLOG(5, "%s could not be saved to %s", pszKey, g_strCfgPath.c_str());
}

void MainClient::SaveImgPath2ConfigFile()
{
    SaveFolder(ui->snapimagepath_ctl, "snap_folder");
}

void MainClient::SaveRecPath2ConfigFile()
{
    SaveFolder(ui->videosavepath_ctl, "rec_folder");
}

void MainClient::SaveCldVdPath2CfgFile()
{
    SaveFolder(ui->cldVdSvPathLE, "cld_folder");
}

// The stored folder, or the default sub-folder of the program folder's CSC
// folder when none is stored or the stored one is no absolute path. The
// default is not written back: it follows the program folder, so a copied or
// moved program folder saves into itself and never into the one it came
// from. The folder is created when it is missing.
QString MainClient::LoadFolder(const char *pszKey, const char *pszDefault)
{
    CClientConfig &cfg = CClientConfig::GetInstance();
    std::string strValue = cfg.GetString(kCfgFile, pszKey, pszDefault);
    // An absolute path is what the platform calls one (the drive-letter test
    // of Windows would reset every Linux folder); "\" is read as "/".
    const QString strRead = QDir::fromNativeSeparators(QString::fromUtf8(strValue.c_str())).replace('\\', '/');
    if (!QDir::isAbsolutePath(strRead))
        strValue = GetModuleDir() + "CSC/" + pszDefault;
    QString strFolder = QString::fromUtf8(strValue.c_str());
    strFolder.replace('\\', '/');
    if (!QDir(strFolder).exists() && !QDir().mkpath(strFolder))
        MLOG(4, "folder %s could not be created", strFolder.toUtf8().constData());
    return strFolder;
}

void MainClient::LoadImgSnapPath()
{
    ShowFolder(ui->snapimagepath_ctl, LoadFolder("snap_folder", "capture"));
}

void MainClient::LoadVideoSavePath()
{
    ShowFolder(ui->videosavepath_ctl, LoadFolder("rec_folder", "video"));
}

void MainClient::LoadCldSavePath()
{
    ShowFolder(ui->cldVdSvPathLE, LoadFolder("cld_folder", "cloud"));
}

// ---------------------------------------------------------------- switches

void MainClient::SetFolderSwitch(const char *pszKey, bool bOn)
{
    if (!CClientConfig::GetInstance().SetString(kCfgFile, pszKey, bOn ? "true" : "false"))
        MLOG(5, "%s could not be saved to %s", pszKey, g_strCfgPath.c_str());
}

void MainClient::OnPushMsgMusicCtrChanged(int)
{
    const bool bOn = ui->alarmSoundCtrl->isChecked();
    SetFolderSwitch("alarm_msic_on", bOn);
    SendToVelorn(WM_SUBAPP_ALARM_SOUND, bOn ? 1 : 0, 0);
}

void MainClient::slot_recdPlayLocaChged(int)
{
    const bool bOn = ui->recdMthdChkBx->isChecked();
    SetFolderSwitch("recd_first_play_loc", bOn);
    if (m_PModulePlayBack)
        m_PModulePlayBack->setLocOrCld(bOn ? 1 : 2);
}

// ---------------------------------------------------------------- message push

// On when the account receives pushed messages, that is when isFree is 0.
void MainClient::OnGetMsgFreeResult(QString strResult)
{
    // An answer asked for before the user's change is older than the change
    // under way; the change's own answer decides.
    if (m_pMsgFreeTimer && m_pMsgFreeTimer->isActive())
        return;
    int nIsFree = 0;
    CJsonParse parser;
    if (!parser.ParseGetMsgFreeResult(strResult.toUtf8().toStdString(), &nIsFree)) {
        MLOG(4, "message push switch: reply not accepted");
        return;
    }
    ui->msgPushCtrl->setChecked(nIsFree == 0);
}

void MainClient::OnMsgPushCtrlClicked()
{
    CHttpClient *pHttp = CHttpClient::GetInstance();
    disconnect(pHttp, &CHttpClient::SetMsgFreeStatusSignal, this, &MainClient::OnSetMsgFreeResult);
    connect(pHttp, &CHttpClient::SetMsgFreeStatusSignal, this, &MainClient::OnSetMsgFreeResult);
    const bool bOn = ui->msgPushCtrl->isChecked();
    m_bMsgFreeBefore = !bOn;
    // A refused or lost change must not leave the switch showing a state the
    // server does not hold: without an answer in time it goes back.
    if (!m_pMsgFreeTimer) {
        m_pMsgFreeTimer = new QTimer(this);
        m_pMsgFreeTimer->setSingleShot(true);
        connect(m_pMsgFreeTimer, &QTimer::timeout, this, &MainClient::OnSetMsgFreeTimeout);
    }
    m_pMsgFreeTimer->start(m_nMsgFreeWaitMs);
    pHttp->HttpSetMsgFreeStatus(bOn ? 0 : 1);
}

// The switch shows the server's answer: a change the server refused goes
// back, and the server's own state is asked for again.
void MainClient::OnSetMsgFreeResult(QString strResult)
{
    disconnect(CHttpClient::GetInstance(), &CHttpClient::SetMsgFreeStatusSignal, this,
               &MainClient::OnSetMsgFreeResult);
    if (m_pMsgFreeTimer)
        m_pMsgFreeTimer->stop();
    CJsonParse parser;
    if (parser.ParseSetMsgFreeResult(strResult.toUtf8().toStdString()))
        return;
    MLOG(4, "message push switch: change refused by the server");
    ui->msgPushCtrl->setChecked(m_bMsgFreeBefore);
    CHttpClient::GetInstance()->HttpGetMsgFreeStatus();
}

void MainClient::OnSetMsgFreeTimeout()
{
    disconnect(CHttpClient::GetInstance(), &CHttpClient::SetMsgFreeStatusSignal, this,
               &MainClient::OnSetMsgFreeResult);
    MLOG(4, "message push switch: no answer to the change within %d ms", m_nMsgFreeWaitMs);
    ui->msgPushCtrl->setChecked(m_bMsgFreeBefore);
    CHttpClient::GetInstance()->HttpGetMsgFreeStatus();
}

// ---------------------------------------------------------------- web device monitor

void MainClient::slot_webMonitorClicked()
{
    const QString strUrl = Local8(g_strServerUrl) + QStringLiteral("/monitor/device") + QStringLiteral("?token=")
        + Local8(g_LoginRes.strToken) + QStringLiteral("&from=pc");
    // The browser's command line is readable by every local user: it gets a
    // private page that forwards it to the address, never the token itself.
    if (Win32OpenUrlThroughPage(QUrl(strUrl, QUrl::TolerantMode), m_nWebPageLifetimeMs))
        MLOG(3, "web device monitor opened in the desktop browser");
    else
        MLOG(5, "web device monitor could not be opened in the desktop browser");
    ui->webMonitorChkBx->setChecked(false);
}

// ---------------------------------------------------------------- novice guide

bool MainClient::IsGrnHdGuidOn()
{
    return CClientConfig::GetInstance().GetInt(kCfgFile, "greenhand_guid", 1) != 0;
}

void MainClient::slot_firChgPssHide()
{
    if (IsGrnHdGuidOn())
        slot_showGrnHdGuid();
}

void MainClient::slot_showGrnHdGuid()
{
    // Inside this window, over its pages: it goes, comes, moves and resizes
    // with it wherever Velorn puts it. One guide at a time: a second request
    // shows the one already there.
    if (!m_pGrnHdGuid) {
        m_pGrnHdGuid = new GrnHdGuid(this);
        connect(m_pGrnHdGuid, &GrnHdGuid::sigClsGrnHdGuid, this, &MainClient::slot_hideGrnHdGuid);
    }
    m_pGrnHdGuid->show();
    m_pGrnHdGuid->raise();
}

void MainClient::slot_hideGrnHdGuid()
{
    if (!CClientConfig::GetInstance().SetInt(kCfgFile, "greenhand_guid", 0))
        MLOG(5, "greenhand_guid could not be saved to %s", g_strCfgPath.c_str());
    if (m_pGrnHdGuid) {
        // The guide is still inside its own signal: it goes once that returns.
        m_pGrnHdGuid->deleteLater();
        m_pGrnHdGuid = nullptr;
    }
}
