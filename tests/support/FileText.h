#pragma once
// What a test reads back from a file the programs wrote.
#include <QByteArray>
#include <QFile>
#include <QString>

// The file's bytes; "<unreadable>" when it cannot be opened, so that a look
// for what must not be there cannot pass on a file that was never read.
inline QByteArray FileBytes(const QString &strPath)
{
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The file's text; empty when it cannot be opened.
inline QString FileText(const QString &strPath)
{
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

#include <QStringList>

// The lines of a trace file (a test module's, the restart hook's) that begin
// with strPrefix, without it; none when the file cannot be opened.
inline QStringList TraceLines(const QString &strPath, const QString &strPrefix)
{
    QStringList lines;
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(strPrefix.toUtf8()))
            lines.append(QString::fromUtf8(line.mid(strPrefix.size())));
    return lines;
}
