#pragma once
// A program folder of a test's own, laid out like the build's: the programs
// find their folder through their own file, so Velorn.exe and Monitor.exe are
// copied; everything else is linked to the build's program folder, except
// the entries a test puts there itself.

#include "LogTails.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QString>

#include <cstdio>

namespace programfolder {

inline QString dist()
{
    return qEnvironmentVariable("VELORN_DIST_DIR");
}

// What the build's programs wrote when run from their folder (logs, crash
// reports and their records) belongs to that folder: linked or copied, the
// programs of every test would share it or start with it.
inline bool isLeftOfARun(const QFileInfo &entry)
{
    return (entry.isDir() && entry.fileName() == QLatin1String("log"))
        || entry.fileName().endsWith(QLatin1String(".dmp")) || entry.fileName().endsWith(QLatin1String(".dmp.rec"));
}

// Copies the file (keeping its mode) or links the entry, for every entry of
// from except those named in own (relative paths the caller fills in).
inline bool mirror(const QString &from, const QString &to, const QSet<QString> &own, const QString &prefix = QString())
{
    if (!QDir().mkpath(to))
        return false;
    for (const QFileInfo &entry : QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString rel = prefix + entry.fileName();
        const QString target = to + QLatin1Char('/') + entry.fileName();
        if (own.contains(rel))
            continue;
        if (isLeftOfARun(entry))
            continue;
        // What an earlier run left there goes first.
        const QFileInfo old(target);
        if (old.isSymLink() || old.isFile())
            QFile::remove(target);
        bool descend = false;
        for (const QString &o : own)
            descend = descend || o.startsWith(rel + QLatin1Char('/'));
        if (descend) {
            if (!mirror(entry.absoluteFilePath(), target, own, rel + QLatin1Char('/')))
                return false;
        } else if (entry.fileName().endsWith(QLatin1String(".exe")) && entry.isFile()) {
            if (!QFile::copy(entry.absoluteFilePath(), target) || !QFile::setPermissions(target, entry.permissions()))
                return false;
        } else if (!QFile::link(entry.absoluteFilePath(), target)) {
            return false;
        }
    }
    return true;
}

// A real copy of a folder of the build's (files keep their mode, links stay
// links), for a test that changes its files (an installation replaces
// them): what an earlier run left in to goes first.
inline bool copyTree(const QString &from, const QString &to)
{
    if (!QDir(to).removeRecursively() || !QDir().mkpath(to))
        return false;
    for (const QFileInfo &entry : QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden
                                                           | QDir::System)) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        if (isLeftOfARun(entry))
            continue;
        if (entry.isSymLink() ? !QFile::link(entry.symLinkTarget(), target)
            : entry.isDir()   ? !copyTree(entry.absoluteFilePath(), target)
                              : !QFile::copy(entry.absoluteFilePath(), target)
                                    || !QFile::setPermissions(target, entry.permissions()))
            return false;
    }
    return true;
}

// The build's program folder under root, with the entries in own left for
// the caller (for example "Config.ini", "module/Monitor/LoginHistory.xml").
inline bool make(const QString &root, const QSet<QString> &own)
{
    QSet<QString> all = own;
    // The monitoring module's folder is always a folder of its own, so that
    // its program file is a copy too.
    all.insert(QStringLiteral("module/Monitor/.keep"));
    return mirror(dist(), root, all);
}

// What a test's programs left in their folder when a case failed, on
// standard error: the end of every log under log/, and any crash report in
// the folder or the monitoring module's folder. A program that ended early
// says why only there.
inline void printFailureTrail(const QString &root, int nLines = 40)
{
    printLogTails(root + QStringLiteral("/log"), nLines);
    for (const QString &dir : {root, root + QStringLiteral("/module/Monitor")})
        for (const QFileInfo &fi : QDir(dir).entryInfoList({QStringLiteral("*.dmp")}, QDir::Files, QDir::Name))
            printFileTail(fi, nLines);
}

// Monitor's settings in its folder strMonitorDir with the novice guide
// acknowledged, so that it shows its live view at once.
inline bool acknowledgeMonitorGuide(const QString &strMonitorDir)
{
    const QString strCfgDir = strMonitorDir + QStringLiteral("/CSC/default");
    QFile cfg(strCfgDir + QStringLiteral("/global_cfg.cfg"));
    return QDir().mkpath(strCfgDir) && cfg.open(QIODevice::WriteOnly)
        && cfg.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Configure>\n"
                     "    <greenhand_guid>0</greenhand_guid>\n</Configure>\n")
        > 0;
}

// The build's Monitor in strMonitorDir afresh, with settings of its own
// (CSC), its novice guide acknowledged.
inline bool monitorWithGuideAcknowledged(const QString &strMonitorDir)
{
    QDir(strMonitorDir).removeRecursively();
    return mirror(dist() + QStringLiteral("/module/Monitor"), strMonitorDir, {QStringLiteral("CSC")})
        && acknowledgeMonitorGuide(strMonitorDir);
}

} // namespace programfolder
