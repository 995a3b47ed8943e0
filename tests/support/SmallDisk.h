#pragma once
// A small disk of a test's own, to fill: a tmpfs of a few hundred KB mounted
// in a mount namespace of the test program's own, so that no other program
// sees it and it goes with the test, also when the test is killed. Mounting
// needs root: without it (or where the namespace cannot be made) the tests
// that need a full disk skip.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QString>

#include <sched.h>
#include <sys/mount.h>

namespace SmallDisk {

// Call first thing in main(), while the program runs a single thread: the
// kernel gives a namespace of its own only to such a process.
inline bool enterOwnMounts()
{
    if (::unshare(CLONE_NEWNS) != 0)
        return false;
    // Nothing mounted from here on reaches the namespace it came from.
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A disk of nKb at strDir (made when missing); false when it cannot be mounted.
inline bool mount(const QString &strDir, int nKb)
{
    QDir().mkpath(strDir);
    const QByteArray baOptions = "size=" + QByteArray::number(nKb) + "k,mode=0755";
    return ::mount("tmpfs", QFile::encodeName(strDir).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                   baOptions.constData())
           == 0;
}

inline bool unmount(const QString &strDir)
{
    return ::umount2(QFile::encodeName(strDir).constData(), MNT_DETACH) == 0;
}

// Text of nBytes random bytes (base64): a package file that no compression
// makes much smaller, to fill such a disk.
inline QString incompressibleText(int nBytes)
{
    QByteArray baNoise(nBytes, '\0');
    for (int i = 0; i < baNoise.size(); ++i)
        baNoise[i] = char(QRandomGenerator::global()->generate());
    return QString::fromLatin1(baNoise.toBase64());
}

} // namespace SmallDisk
