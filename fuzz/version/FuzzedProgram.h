// The main window for the update-file targets. The main program reads its
// update files from dependConfig/ beside the program; for fuzzing, that
// folder is a link to memory-backed storage (a file written per input would
// make the disk the bottleneck).
#pragma once

#include "Velorn.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>

class DependConfigStore
{
public:
    DependConfigStore()
        : m_store(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/velorn-fuzz-XXXXXX")
                                                             : QDir::tempPath() + QStringLiteral("/velorn-fuzz-XXXXXX")),
          m_strLink(QCoreApplication::applicationDirPath() + QStringLiteral("/dependConfig"))
    {
        QDir(m_strLink).removeRecursively();
        QFile::remove(m_strLink);
        QFile::link(m_store.path(), m_strLink);
    }

    // Writes one input as dependConfig/<name>. Another run of a target beside
    // us may have taken the folder for itself: take it back. The file goes
    // straight into our own storage, so a run beside us swapping the link
    // at the same moment can at worst make us read its input.
    void write(const QString &strName, const uint8_t *data, size_t size)
    {
        QFile file(m_store.path() + QLatin1Char('/') + strName);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char *>(data), qint64(size));
        file.close();
        if (QFileInfo(m_strLink).symLinkTarget() != m_store.path()) {
            QFile::remove(m_strLink);
            QFile::link(m_store.path(), m_strLink);
        }
    }

private:
    QTemporaryDir m_store;
    QString m_strLink;
};

// The main window as the program makes it, without a display, reading its
// update files from a store of its own.
struct FuzzedProgram
{
    Velorn *pWnd = nullptr;
    DependConfigStore *pStore = nullptr;

    void start(int *argc, char ***argv)
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(*argc, *argv);
        pStore = new DependConfigStore;
        pWnd = new Velorn;
    }
};
