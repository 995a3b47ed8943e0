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
