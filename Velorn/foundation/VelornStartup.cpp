#include "VelornStartup.h"

#include "CModalTipWnd.h"
#include "VelornLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStringList>

#include <Win32Port.h>
#include <windows.h>

namespace {

const QString kInstanceLock = QStringLiteral("Global\\QvClientVelorn");
qint64 g_nLockHolderPid = 0;

}

void appendSdkSearchPath(const QString &strAppDir)
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString strPath;
    // The name is matched as Windows does, without regard to case.
    const QStringList keys = env.keys();
    for (const QString &key : keys) {
        if (key.compare(QLatin1String("PATH"), Qt::CaseInsensitive) == 0) {
            strPath = env.value(key);
            break;
        }
    }
    if (!strPath.isEmpty())
        strPath += QDir::listSeparator();
    strPath += strAppDir + QStringLiteral("/tavo");
    if (!SetEnvironmentVariableW(L"path", strPath.toStdWString().c_str()))
        VLOG(5, "SetEnvironmentVariable Err:%d", int(GetLastError()));
}

bool instanceLockHolderIsVelorn()
{
    Win32MutexHolder holder;
    if (!Win32MutexHolderOf(kInstanceLock, &holder)) {
        if (holder.silent)
            VLOG(5, "instance lock is held by a program that does not answer (pid and uid unknown)");
        else
            VLOG(5, "instance lock is held, but its holder could not be asked");
        return false;
    }
    const QString strOwnName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // The kernel keeps the first 15 bytes of a process's name.
    const bool bVelorn = holder.executable.isEmpty()
                             ? holder.name == QString::fromUtf8(strOwnName.toUtf8().left(15))
                             : QFileInfo(holder.executable).fileName() == strOwnName;
    if (!bVelorn) {
        g_nLockHolderPid = holder.pid;
        VLOG(5, "instance lock is held by another program: pid %lld uid %lld name %s executable %s",
             holder.pid, holder.uid, holder.name.toUtf8().constData(),
             holder.executable.isEmpty() ? "(not readable)" : holder.executable.toUtf8().constData());
    }
    return bVelorn;
}

void showInstanceLockTaken()
{
    QString strText = QStringLiteral("另一个程序占用了客户端的实例锁，客户端无法启动。");
    if (g_nLockHolderPid > 0)
        strText = QStringLiteral("另一个程序（进程号 %1）占用了客户端的实例锁，客户端无法启动。").arg(g_nLockHolderPid);
    CModalTipWnd *pTip = new CModalTipWnd(strText, 2, 1, QStringLiteral("instanceLockWnd"), nullptr, QString(),
                                          QString());
    pTip->setWindowTitle(QStringLiteral("Velorn"));
    VLOG(3, "told the user that another program holds the instance lock");
    pTip->exec();
}
