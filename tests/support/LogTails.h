#pragma once
// The ends of a failed test's logs, on standard error.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdio>

inline void printFileTail(const QFileInfo &fi, int nLines)
{
    QFile file(fi.absoluteFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QList<QByteArray> lines = file.readAll().split('\n');
    fprintf(stderr, "--- last lines of %s\n", qPrintable(fi.absoluteFilePath()));
    for (int i = qMax(0, lines.size() - nLines); i < lines.size(); ++i)
        fprintf(stderr, "%s\n", lines.at(i).constData());
}

// The end of every file in a log folder.
inline void printLogTails(const QString &strDir, int nLines)
{
    for (const QFileInfo &fi : QDir(strDir).entryInfoList(QDir::Files, QDir::Name))
        printFileTail(fi, nLines);
}
