// Ends of a session: closing the program, logging out, a forced log-out and
// an expired login. All of them pass one guard, so a second report while a
// session is already ending changes nothing.
#include "Velorn.h"

#include "CBgShadowWnd.h"
#include "CModalTipWnd.h"
#include "CModuleCloser.h"
#include "CTavoApi.h"
#include "ForceExit.h"
#include "VelornLog.h"
#include "LogExcerpt.h"

#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>

#include <Win32Port.h>

bool Velorn::beginSessionEnd()
{
    if (m_bSessionEnding) {
        VLOG(3, "a session end is already under way");
        return false;
    }
    m_bSessionEnding = true;
    StopPushService();
    return true;
}

void Velorn::dropBkShadow(bool bAtOnce)
{
    if (!m_pBkShadowWnd)
        return;
    m_pBkShadowWnd->hide();
    if (bAtOnce)
        delete m_pBkShadowWnd;
    else
        m_pBkShadowWnd->deleteLater();
    m_pBkShadowWnd = nullptr;
}

void Velorn::releaseInstance()
{
    if (!m_hInstanceMutex)
        return;
    ReleaseMutex(m_hInstanceMutex);
    CloseHandle(m_hInstanceMutex);
    m_hInstanceMutex = nullptr;
}

void Velorn::quitProgram()
{
    // The program ends by leaving its event loop: pop-ups, the push socket and
    // every other window go with it, and no process of the same name is touched.
    // The modules closed before end first: nothing is left running.
    m_bQuitting = true;
    moduleCloser()->whenDone(this, []() {
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    });
}

bool Velorn::isInProgramFolder(const QString &strPath)
{
    if (strPath.isEmpty())
        return false;
    const QString strRoot = QDir::cleanPath(QCoreApplication::applicationDirPath()) + QLatin1Char('/');
    return QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(strPath))
        .startsWith(strRoot);
}

void Velorn::setRestartProgram(const QString &strProgram)
{
    if (!isInProgramFolder(strProgram)) {
        VLOG(5, "restart program outside the program folder refused:%s", strProgram.toUtf8().constData());
        return;
    }
    m_strRestartProgram = strProgram;
}

void Velorn::setAppPath(int nAppId, const QString &strPath)
{
    if (!isInProgramFolder(strPath)) {
        VLOG(5, "appId:%d program outside the program folder refused:%s", nAppId, strPath.toUtf8().constData());
        return;
    }
    m_pAppPathList[nAppId] = strPath;
}

void Velorn::restartProgram(const QStringList &args)
{
    // The new session starts its modules afresh: only once the old ones have
    // saved what they keep and have gone.
    moduleCloser()->whenDone(this, [this, args]() { startNewInstance(args); });
}

void Velorn::startNewInstance(const QStringList &args)
{
    QString strProgram =
        m_strRestartProgram.isEmpty() ? QCoreApplication::applicationFilePath() : m_strRestartProgram;
    // Only a program of this installation is ever started.
    if (!isInProgramFolder(strProgram)) {
        VLOG(5, "restart program outside the program folder refused:%s", strProgram.toUtf8().constData());
        strProgram = QCoreApplication::applicationFilePath();
    }
    if (!Win32StartDetached(strProgram, args))
        VLOG(3, "restart failed strAppPath:%s", strProgram.toUtf8().constData());
    else
        VLOG(3, "restarted strAppPath:%s", strProgram.toUtf8().constData());
}

void Velorn::waitNotice()
{
    // Elapsed time, not the wall clock: a change of day or clock keeps the wait.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < m_nNoticeWaitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
}

void Velorn::OnCloseBtnClicked()
{
    if (m_bSessionEnding)
        return;
    CModalTipWnd *pTip = new CModalTipWnd(tr("确定关闭程序吗？"), 1, 0, QStringLiteral("closeProgramWnd"), window(),
                                          QString(), QString());
    if (pTip->exec() != QDialog::Accepted)
        return;
    if (!beginSessionEnd())
        return;
    dropBkShadow(false);
    hide();
    CloseAllOpenProcess(1);
    CTavoApi::GetInstance()->FiniLib();
    quitProgram();
}

void Velorn::closeEvent(QCloseEvent *event)
{
    event->accept();
    if (m_bQuitting || m_bSessionEnding)
        return;
    m_bSessionEnding = true;
    StopPushService();
    dropBkShadow(false);
    hide();
    CloseAllOpenProcess(1);
    CTavoApi::GetInstance()->FiniLib();
    quitProgram();
}

void Velorn::CloseWndFunc()
{
    if (!beginSessionEnd())
        return;
    hide();
    dropBkShadow(false);
    CloseAllOpenProcess(1);
    CTavoApi::GetInstance()->FiniLib();
    quitProgram();
    close();
}

void Velorn::OnLogOutSlot()
{
    if (m_bSessionEnding)
        return;
    CModalTipWnd *pTip =
        new CModalTipWnd(tr("确定要退出账号吗？"), 1, 0, QStringLiteral("logoutWnd"), window(), QString(), QString());
    if (pTip->exec() != QDialog::Accepted)
        return;
    if (!beginSessionEnd())
        return;
    dropBkShadow(false);
    CloseAllOpenProcess(1);
    hide();
    releaseInstance();
    restartProgram(QStringList());
    quitProgram();
}

void Velorn::ExitToLoginWnd(QString strText, int nAppId)
{
    const int nApps = realAppCount();
    VLOG(3, "strText:%s , nAppId:%d nAppSz:%d", LogExcerpt(strText).constData(), nAppId, int(m_listAppItemWnd.size()));
    VLOG(3, "after nAppSz:%d", nApps);
    if (m_bSessionEnding)
        return;
    if (strText.isEmpty()) {
        if (nApps == 1)
            strText = tr("登录信息已失效，5秒后系统退出，回到登录界面");
        else if (nApps > 1)
            strText = tr("登录信息已失效，5秒后退出应用，回到工作台");
    }
    if (nApps == 1) {
        exitSessionToLogin(strText);
        return;
    }
    QPointer<ForceExit> pNotice = new ForceExit(this, 1, strText);
    pNotice->show();
    slot_subAppLogOverdue(nAppId, 0);
    waitNotice();
    if (pNotice) {
        pNotice->close();
        pNotice->deleteLater();
    }
}

// The expired-login end of the whole session: the notice, every module closed,
// and a fresh instance at the login window.
void Velorn::exitSessionToLogin(const QString &strText)
{
    if (!beginSessionEnd())
        return;
    QPointer<ForceExit> pNotice = new ForceExit(this, 1, strText);
    pNotice->show();
    dropBkShadow(false);
    CloseAllOpenProcess(1);
    hide();
    releaseInstance();
    waitNotice();
    if (pNotice)
        pNotice->close();
    restartProgram(QStringList{QString()});
    quitProgram();
}

// A refused refresh token, in this program or reported by a module (2059),
// means the login has expired for every application, however many the
// workbench holds.
void Velorn::slot_refreshRefused()
{
    VLOG(3, "refresh token refused: the session ends");
    if (m_bSessionEnding)
        return;
    exitSessionToLogin(tr("登录信息已失效，5秒后系统退出，回到登录界面"));
}

void Velorn::slot_anotherLogin(QString strContent)
{
    if (m_bForceExiting || m_bSessionEnding)
        return;
    m_bSessionEnding = true;
    StopPushService();
    dropBkShadow(true);
    m_bForceExiting = true;
    CloseAllOpenProcess(1);
    hide();
    releaseInstance();
    // The text may come from a pushed notice: its length only.
    VLOG(3, "ForceExit strContent: text of %d characters", int(strContent.size()));
    QPointer<ForceExit> pNotice = new ForceExit(this, 1, strContent);
    pNotice->show();
    waitNotice();
    if (pNotice)
        pNotice->close();
    restartProgram(QStringList());
    quitProgram();
}
