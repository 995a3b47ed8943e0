#pragma once
// The built programs as running processes, as the tests that start them
// look at them; their windows through XWindows.h.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QStringList>

#include "XWindows.h"

#include <csignal>
#include <sys/types.h>

// Running and not a zombie waiting for its parent.
inline bool alive(qint64 nPid)
{
    if (nPid <= 0 || ::kill(pid_t(nPid), 0) != 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(nPid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const int n = text.lastIndexOf(')');
    return n > 0 && text.mid(n + 2, 1) != "Z";
}

// The parent of a process, or 0 when it cannot be read.
inline qint64 parentOf(qint64 nPid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(nPid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const int n = text.lastIndexOf(')');
    // After the name: state, then the parent's id.
    const QList<QByteArray> fields = n > 0 ? text.mid(n + 2).split(' ') : QList<QByteArray>();
    return fields.size() > 1 ? fields.at(1).toLongLong() : 0;
}

// Processes running the given program file (links as the kernel resolved them).
// A program that starts another process forks first, and until the child
// calls exec it runs the same file: such children of a listed process are
// not processes of the program and are left out.
inline QList<qint64> processesOf(const QString &strExe)
{
    QList<qint64> candidates;
    const QString strWanted = QFileInfo(strExe).canonicalFilePath();
    for (const QString &name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool bOk = false;
        const qint64 nPid = name.toLongLong(&bOk);
        if (!bOk)
            continue;
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(name)).symLinkTarget() == strWanted && alive(nPid))
            candidates.append(nPid);
    }
    QList<qint64> pids;
    for (qint64 nPid : candidates)
        if (!candidates.contains(parentOf(nPid)))
            pids.append(nPid);
    return pids;
}

// Why a started program is not at its login window, for a failure message.
inline QByteArray whyNotListening(QProcess &proc)
{
    if (proc.state() == QProcess::Running && !proc.waitForFinished(0))
        return QByteArrayLiteral("the login window never listened on a QR code");
    return QByteArrayLiteral("the program ended before its login window listened: ")
           + (proc.exitStatus() == QProcess::CrashExit ? QByteArrayLiteral("crashed")
                                                       : "exit code " + QByteArray::number(proc.exitCode()));
}
