// Module pages hosted from the helper programs: the helper is started with the
// session as its parameter text and its top-level window is embedded.
#include "MainClient.h"

#include "CWaitWnd.h"
#include "HttpClient.h"
#include "ModuleSecrets.h"
#include "MonitorLog.h"
#include "Win32Helper.h"
#include "Win32Port.h"
#include "ui_MainClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace {

const int kMaxParamLen = 2599;
const char *const kHelperPages[5] = {"", "PlayRealTabWnd", "PlayBackTabWnd", "MessageTabWnd", "DevSetUpTabWnd"};

// Started by the platform's ShellExecute rules (only from inside the program
// folder, the parameter text split by the Windows rules), with the secrets in
// a pipe handed to the helper alone: neither this process's environment nor
// the helper's, which whatever either of them starts would inherit. *pPid is
// the helper's process, by which its messages are known.
bool StartHelper(const QString &strPath, const QByteArray &param, const QByteArray &baSecrets, qint64 *pPid)
{
    const ModuleSecrets::Handover handover(baSecrets);
    if (handover.failed())
        MLOG(5, "the session could not be handed to %s: it starts without it", strPath.toUtf8().constData());
    if (!Win32OpenProgram(strPath, QString::fromUtf8(param), handover.environment(), handover.descriptor(), pPid)) {
        MLOG(5, "%s could not be started", strPath.toUtf8().constData());
        return false;
    }
    return true;
}

} // namespace

void MainClient::OnToolBarLBtnClicked(int index, bool isNewWnd)
{
    const DWORD dwStart = GetTickCount();
    if (index == 0)
        return;
    const std::string strPath = (index >= 1 && index <= 4) ? m_strHelperPath[index] : std::string();
    if (!IsFileExist(strPath.c_str(), true)) {
        MLOG(5, "File %s Is Not Exist", strPath.c_str());
        return;
    }

    ui->tabWidget->setCurrentIndex(0);
    QPointer<CWaitWnd> pWait = new CWaitWnd(ui->emptyTab);
    ui->verticalLayout_5->addWidget(pWait, 0, Qt::AlignCenter);
    pWait->show();
    ui->frame->setEnabled(false);
    if (!isNewWnd) {
        for (QCheckBox *pBtn : {ui->playrealbtn, ui->playbackbtn, ui->messagebtn, ui->setupCheckBtn,
                                ui->devSetupBtn, ui->webMonitorChkBx})
            pBtn->setChecked(false);
    }

    QByteArray param = QString::asprintf(
                           "ParentWnd:%llu;Token:%s;RefreshToken:%s;ServerUrl:%s;Appkey:%s;AccessToken:%s;AesKey:%s;"
                           "CfgPath:\"%s\";NewWnd:%d;PushedMsgId:%d;DcLogUrl:%s;CmDclogUrl:%s",
                           qulonglong(winId()), g_LoginRes.strToken.c_str(), g_LoginRes.strRefreshToken.c_str(),
                           g_strServerUrl.c_str(), g_LoginRes.strAppKey.c_str(), g_LoginRes.strAccessToken.c_str(),
                           g_LoginRes.strSecretKey.c_str(), g_strCfgPath.c_str(), isNewWnd ? 1 : 0, m_nPushedMsgId,
                           m_strDcLogUrl.toUtf8().constData(), m_strCmDclogUrl.toUtf8().constData())
                           .toUtf8();
    if (param.size() > kMaxParamLen)
        param.truncate(kMaxParamLen);
    // The helper reads its secret values from the pipe it is handed, not argv.
    QByteArray baSecrets;
    param = ModuleSecrets::SplitParams(QString::fromUtf8(param), &baSecrets).toUtf8();

    QWidget *pPage = new QWidget(this);
    pPage->setStyleSheet("background-color:#ffffff;");
    pPage->resize(ui->emptyTab->size());
    ui->tabWidget->addTab(pPage, QString());
    QVBoxLayout *pLayout = new QVBoxLayout(pPage);
    pLayout->setSpacing(0);
    pLayout->setContentsMargins(0, 0, 0, 0);

    const QString strBase = QString::fromStdString(strPath).section('/', -1).section('.', 0, -2);
    qint64 nHelperPid = 0;
    const bool bStarted = StartHelper(QString::fromStdString(strPath), param, baSecrets, &nHelperPid);
    // Known by what it was started as: its messages, its report among them,
    // are this window's business from now on.
    if (nHelperPid > 0)
        m_setHelperPids.insert(nHelperPid);

    // The helper reports its window (OnHelperWindowReport); it gets a
    // bounded time for that, and a closing Monitor stops waiting at once.
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.start(50);
    HWND hFound = nullptr;
    const QByteArray baseName = strBase.toUtf8();
    while (!hFound) {
        if (m_bClosing)
            return;
        hFound = m_mapHelperWindows.take(nHelperPid);
        if (hFound)
            break;
        if (!bStarted || clock.elapsed() > m_nHelperWaitMs) {
            MLOG(5, "%s showed no window within %d ms", baseName.constData(), m_nHelperWaitMs);
            delete pWait;
            delete pPage;
            ui->frame->setEnabled(true);
            return;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }

    pPage->setObjectName(kHelperPages[index]);
    QWindow *pForeign = QWindow::fromWinId(WId(reinterpret_cast<uintptr_t>(hFound)));
    QCoreApplication::processEvents();
    pForeign->resize(pPage->size());
    QWidget *pContainer = QWidget::createWindowContainer(pForeign, pPage);
    QCoreApplication::processEvents();
    pContainer->resize(pPage->size());
    QCoreApplication::processEvents();
    pContainer->setStyleSheet("background-color:#ffffff;");
    pLayout->addWidget(pContainer);

    ui->tabWidget->setCurrentWidget(pPage);
    ui->frame->setEnabled(true);
    m_mapPages.insert(index, qMakePair(pPage, pContainer));
    delete pWait;
    activateWindow();
    MLOG(3, "Open Module Takes %d MSeconds", int(GetTickCount() - dwStart));
}
