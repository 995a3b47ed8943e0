#include "VelornStartup.h"

#include "CModalTipWnd.h"
#include "VelornLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTextDocument>

#include <Win32Port.h>
#include <windows.h>

#include <unistd.h>

namespace {

const QString kInstanceLock = QStringLiteral("Global\\QvClientVelorn");

// Who holds the instance lock, as the message box names it.
struct LockHolderShown {
    bool bOtherUser = false;
    qint64 nPid = 0;  // 0: not to be named (gone, or never learnt)
    QString strName; // printable
};
LockHolderShown g_lockHolder;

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
    g_lockHolder = LockHolderShown();
    Win32MutexHolder holder;
    if (!Win32MutexHolderOf(kInstanceLock, &holder)) {
        if (holder.silent)
            VLOG(5, "instance lock is held by a program that does not answer (pid and uid unknown)");
        else
            VLOG(5, "instance lock is held, but its holder could not be asked");
        return false;
    }
    // Another user chooses the name of its program and of its process
    // freely: only a holder of this very user is known by its name.
    const bool bSameUser = holder.uid == qint64(::geteuid());
    const QString strOwnName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // The kernel keeps the first 15 bytes of a process's name.
    const bool bVelorn = bSameUser && !holder.ended
                         && (holder.executable.isEmpty()
                                 ? holder.name == QString::fromUtf8(strOwnName.toUtf8().left(15))
                                 : QFileInfo(holder.executable).fileName() == strOwnName);
    if (bVelorn)
        return true;
    g_lockHolder.bOtherUser = !bSameUser;
    const char *pWhose = bSameUser ? "another program" : "another user's program";
    if (holder.ended) {
        // Its pid may name another process by now.
        VLOG(5, "instance lock is held by %s: uid %lld; the process that took the lock has ended", pWhose,
             holder.uid);
        return false;
    }
    g_lockHolder.nPid = holder.pid;
    g_lockHolder.strName = Win32PrintableText(
        holder.executable.isEmpty() ? holder.name : QFileInfo(holder.executable).fileName());
    VLOG(5, "instance lock is held by %s: the process that took the lock, pid %lld, uid %lld, name %s, executable %s",
         pWhose, holder.pid, holder.uid, Win32PrintableText(holder.name).toUtf8().constData(),
         holder.executable.isEmpty() ? "(not readable)"
                                     : Win32PrintableText(holder.executable).toUtf8().constData());
    return false;
}

CModalTipWnd *makeInstanceLockBox(const QString &strHolderName, qint64 nHolderPid, bool bOtherUser)
{
    // The holder's name is the other program's choice: the box shows it as
    // the text it is (never as markup), cut in its middle when it is long
    // (the log has it whole), and a word of it too long for a line may break
    // between any two characters, so that the explanation after it stays
    // readable.
    const auto message = [nHolderPid, bOtherUser](const QString &strName) {
        QString strHolder;
        if (nHolderPid > 0)
            strHolder = QStringLiteral("（%1，进程号 %2）").arg(strName).arg(nHolderPid);
        return bOtherUser ? QStringLiteral("另一个用户的程序%1占用了客户端的实例锁，客户端无法启动。").arg(strHolder)
                          : QStringLiteral("另一个程序%1占用了客户端的实例锁，客户端无法启动。").arg(strHolder);
    };
    const int kShownChars = 48;
    QString strName = strHolderName;
    if (strName.size() > kShownChars) {
        // Cut between characters, never inside one written as two halves.
        int nHead = kShownChars / 2;
        int nTail = kShownChars / 2 - 1;
        if (strName.at(nHead - 1).isHighSurrogate())
            --nHead;
        if (strName.at(strName.size() - nTail).isLowSurrogate())
            --nTail;
        strName = strName.left(nHead) + QChar(0x2026) + strName.right(nTail);
    }
    const int kLongWord = 16;
    QString strBreakable;
    for (int i = 0; i < strName.size();) {
        int nEnd = i;
        while (nEnd < strName.size() && !strName.at(nEnd).isSpace())
            ++nEnd;
        if (nEnd - i > kLongWord) {
            for (int j = i; j < nEnd; ++j) {
                strBreakable += strName.at(j);
                if (!strName.at(j).isHighSurrogate())
                    strBreakable += QChar(0x200B);
            }
        } else {
            strBreakable += strName.midRef(i, nEnd - i);
        }
        while (nEnd < strName.size() && strName.at(nEnd).isSpace())
            strBreakable += strName.at(nEnd++);
        i = nEnd;
    }
    const QString strText = message(strName);
    CModalTipWnd *pTip = new CModalTipWnd(Qt::convertFromPlainText(message(strBreakable), Qt::WhiteSpaceNormal), 2, 1,
                                          QStringLiteral("instanceLockWnd"), nullptr, QString(), QString());
    pTip->setWindowTitle(QStringLiteral("Velorn"));
    VLOG(3, "told the user that another program holds the instance lock: %s", strText.toUtf8().constData());
    return pTip;
}

void showInstanceLockTaken()
{
    makeInstanceLockBox(g_lockHolder.strName, g_lockHolder.nPid, g_lockHolder.bOtherUser)->exec();
}
