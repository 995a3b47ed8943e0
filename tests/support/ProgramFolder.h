#pragma once
// A program folder of a test's own, laid out like the build's: the programs
// find their folder through their own file, so Velorn.exe and Monitor.exe are
// copied; everything else is linked to the build's program folder, except
// the entries a test puts there itself.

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

// The end of every log a test's programs wrote under logDir, on standard
// error: a program that ended early says why only there.
inline void printLogTails(const QString &logDir, int nLines = 40)
{
    for (const QFileInfo &fi : QDir(logDir).entryInfoList(QDir::Files, QDir::Name)) {
        QFile file(fi.absoluteFilePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        fprintf(stderr, "--- last lines of %s\n", qPrintable(fi.absoluteFilePath()));
        for (int i = qMax(0, lines.size() - nLines); i < lines.size(); ++i)
            fprintf(stderr, "%s\n", lines.at(i).constData());
    }
}

} // namespace programfolder
