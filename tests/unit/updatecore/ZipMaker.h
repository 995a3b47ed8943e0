#pragma once
// Builds ZIP archives in memory for tests, with any entry names and kinds
// (links and names leaving the folder included), as a hostile package would.

#include <QByteArray>
#include <QList>
#include <QString>

#include <archive.h>
#include <archive_entry.h>

struct ZipEntry
{
    enum Kind { File, Dir, Symlink };
    QString strName;
    QByteArray baData;   // contents, or the target of a link
    Kind kind = File;
    int nMode = 0644;
};

inline QByteArray makeZip(const QList<ZipEntry> &entries)
{
    QByteArray baOut;
    baOut.resize(64 << 20);
    size_t nUsed = 0;
    archive *a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open_memory(a, baOut.data(), size_t(baOut.size()), &nUsed);
    for (const ZipEntry &e : entries) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.strName.toUtf8().constData());
        switch (e.kind) {
        case ZipEntry::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, e.baData.size());
            break;
        case ZipEntry::Dir:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case ZipEntry::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.baData.constData());
            break;
        }
        archive_entry_set_perm(entry, mode_t(e.nMode));
        archive_write_header(a, entry);
        if (e.kind == ZipEntry::File && !e.baData.isEmpty())
            archive_write_data(a, e.baData.constData(), size_t(e.baData.size()));
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
    baOut.resize(int(nUsed));
    return baOut;
}
