#pragma once
// The built programs as running processes and their X11 windows, as the
// tests that start them look at them.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QStringList>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

// Visible X11 windows of a process, optionally only those of the given title.
inline QStringList visibleWindows(qint64 nPid, const QString &strTitle = QString())
{
    QStringList args{QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                     QString::number(nPid)};
    if (!strTitle.isEmpty())
        args << QStringLiteral("--name") << QLatin1Char('^') + strTitle + QLatin1Char('$');
    QProcess xdo;
    xdo.start(QStringLiteral("xdotool"), args);
    if (!xdo.waitForFinished(10000))
        return {};
    return QString::fromLatin1(xdo.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Visible windows that belong to no other window: a main or login window, not
// a backdrop or notice that names the main window as its owner, nor a native
// child window inside one (a top-level window is a child of the root, or one
// the window manager manages in a frame of its own).
inline QStringList ownerlessWindows(const QStringList &windows)
{
    QStringList found;
    Display *pDisplay = XOpenDisplay(nullptr);
    if (!pDisplay)
        return found;
    const Atom wmState = XInternAtom(pDisplay, "WM_STATE", False);
    for (const QString &window : windows) {
        const Window w = Window(window.toULong());
        Window rootRet = 0;
        Window parent = 0;
        Window *pKids = nullptr;
        unsigned int nKids = 0;
        if (!XQueryTree(pDisplay, w, &rootRet, &parent, &pKids, &nKids))
            continue;
        if (pKids)
            XFree(pKids);
        Atom type = None;
        int format = 0;
        unsigned long n = 0;
        unsigned long after = 0;
        unsigned char *pData = nullptr;
        const bool bManaged = XGetWindowProperty(pDisplay, w, wmState, 0, 2, False, AnyPropertyType, &type, &format,
                                                 &n, &after, &pData) == Success && type != None;
        if (pData)
            XFree(pData);
        if (parent != rootRet && !bManaged)
            continue;
        Window owner = 0;
        if (!XGetTransientForHint(pDisplay, w, &owner))
            found.append(window);
    }
    XCloseDisplay(pDisplay);
    return found;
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
