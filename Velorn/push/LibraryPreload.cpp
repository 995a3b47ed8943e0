/*
 * Loads a library and everything it depends on one library at a time, deepest first. It reads the
 * DT_NEEDED names from the file's ELF dynamic section and looks each name up in LD_LIBRARY_PATH,
 * Qt's library folder and the usual system folders. Each dependency is loaded the same way before
 * the file that needs it, so each dlopen maps only one new library. One shared set of names stops
 * repeats and cycles.
 */
#include "LibraryPreload.h"

#include <QByteArray>
#include <QFile>
#include <QLibraryInfo>
#include <QSet>
#include <QStringList>

#include <dlfcn.h>
#include <elf.h>

#include <cstring>

namespace {

// The DT_NEEDED names of a 64-bit ELF file; empty when it is not one.
QList<QByteArray> neededLibraries(const QString &strPath)
{
    QList<QByteArray> out;
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    const qint64 nSize = file.size();
    // The mapping lasts as long as file stays open, so every name is copied into a QByteArray
    // before the function returns.
    const uchar *pData = file.map(0, nSize);
    if (!pData || nSize < qint64(sizeof(Elf64_Ehdr)))
        return out;
    Elf64_Ehdr ehdr;
    std::memcpy(&ehdr, pData, sizeof ehdr);
    // Rejects anything that is not 64-bit ELF, and rejects a program-header table that runs past
    // the file's end, so that the reads below stay inside the mapping.
    if (std::memcmp(ehdr.e_ident, ELFMAG, SELFMAG) != 0 || ehdr.e_ident[EI_CLASS] != ELFCLASS64
        || ehdr.e_phentsize != sizeof(Elf64_Phdr)
        || qint64(ehdr.e_phoff) + qint64(ehdr.e_phnum) * qint64(sizeof(Elf64_Phdr)) > nSize)
        return out;
    QList<Elf64_Phdr> loads;
    Elf64_Phdr dynamic{};
    for (int i = 0; i < ehdr.e_phnum; ++i) {
        Elf64_Phdr ph;
        std::memcpy(&ph, pData + ehdr.e_phoff + qint64(i) * qint64(sizeof ph), sizeof ph);
        if (ph.p_type == PT_LOAD)
            loads.append(ph);
        else if (ph.p_type == PT_DYNAMIC)
            dynamic = ph;
    }
    // Value-initialised, dynamic keeps p_type 0 when no PT_DYNAMIC segment exists; such a file has
    // no dependencies to read.
    if (dynamic.p_type != PT_DYNAMIC || qint64(dynamic.p_offset + dynamic.p_filesz) > nSize)
        return out;
    QList<quint64> names;
    quint64 nStrTab = 0;
    for (quint64 off = 0; off + sizeof(Elf64_Dyn) <= dynamic.p_filesz; off += sizeof(Elf64_Dyn)) {
        Elf64_Dyn dyn;
        std::memcpy(&dyn, pData + dynamic.p_offset + off, sizeof dyn);
        if (dyn.d_tag == DT_NULL)
            break;
        if (dyn.d_tag == DT_NEEDED)
            names.append(dyn.d_un.d_val);
        else if (dyn.d_tag == DT_STRTAB)
            nStrTab = dyn.d_un.d_ptr;
    }
    // DT_STRTAB holds a virtual address, so it is turned into a file offset through the PT_LOAD
    // segment that contains it. Example: strtab 0x4000 in a segment with vaddr 0x3000 and offset
    // 0x2000 gives file offset 0x3000.
    qint64 nStrOff = -1;
    for (const Elf64_Phdr &ph : qAsConst(loads))
        if (nStrTab >= ph.p_vaddr && nStrTab < ph.p_vaddr + ph.p_filesz)
            nStrOff = qint64(nStrTab - ph.p_vaddr + ph.p_offset);
    if (nStrOff < 0)
        return out;
    for (quint64 nName : qAsConst(names)) {
        const qint64 nAt = nStrOff + qint64(nName);
        if (nAt >= nSize)
            continue;
        const char *psz = reinterpret_cast<const char *>(pData + nAt);
        // qstrnlen stops at the end of the file if a name has no terminating zero.
        out.append(QByteArray(psz, int(qstrnlen(psz, uint(nSize - nAt)))));
    }
    return out;
}

QStringList searchDirs()
{
    QStringList dirs;
    for (const QString &strDir : qEnvironmentVariable("LD_LIBRARY_PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        dirs << strDir;
    dirs << QLibraryInfo::location(QLibraryInfo::LibrariesPath) << QStringLiteral("/lib/x86_64-linux-gnu")
         << QStringLiteral("/usr/lib/x86_64-linux-gnu") << QStringLiteral("/lib") << QStringLiteral("/usr/lib");
    dirs.removeDuplicates();
    return dirs;
}

bool alreadyLoaded(const QByteArray &name)
{
    // RTLD_NOLOAD only looks the name up and loads nothing; dlclose then drops the extra reference
    // the lookup took.
    void *pHandle = dlopen(name.constData(), RTLD_LAZY | RTLD_NOLOAD);
    if (pHandle)
        dlclose(pHandle);
    return pHandle != nullptr;
}

int loadTree(const QString &strPath, const QStringList &dirs, QSet<QByteArray> &seen)
{
    int nLoaded = 0;
    for (const QByteArray &name : neededLibraries(strPath)) {
        // The name goes into seen before the search, so a cycle of dependencies ends here.
        if (seen.contains(name) || name.contains('/'))
            continue;
        seen.insert(name);
        if (alreadyLoaded(name))
            continue;
        for (const QString &strDir : dirs) {
            const QString strFile = strDir + QLatin1Char('/') + QString::fromLocal8Bit(name);
            if (QFile::exists(strFile)) {
                nLoaded += loadTree(strFile, dirs, seen);
                break;
            }
        }
    }
    // Counts each dlopen that succeeds, the root included even if it was loaded before. The
    // handles are never closed.
    if (dlopen(QFile::encodeName(strPath).constData(), RTLD_LAZY))
        ++nLoaded;
    return nLoaded;
}

} // namespace

int PreloadLibraryTree(const QString &strPath)
{
    QSet<QByteArray> seen;
    return loadTree(strPath, searchDirs(), seen);
}
