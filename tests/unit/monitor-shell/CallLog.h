/*
 * Collects this process's lines of the call log. Each line starts with a process id and a tab,
 * only lines whose id equals applicationPid are kept, and the prefix is stripped. A log that
 * cannot be opened gives an empty list.
 */
#pragma once
// Reads the module stand-ins' call record of this process: "<class>\t<member>\t<args>".
#include <QCoreApplication>
#include <QFile>
#include <QStringList>

inline QStringList ModuleCalls(const QString &strFile)
{
    QFile file(strFile);
    QStringList out;
    if (!file.open(QIODevice::ReadOnly))
        return out;
    const QString strPid = QString::number(QCoreApplication::applicationPid());
    for (const QString &line : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)) {
        const int nTab = line.indexOf('\t');
        if (line.left(nTab) == strPid)
            out << line.mid(nTab + 1);
    }
    return out;
}
