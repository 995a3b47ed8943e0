#pragma once
// The one way the programs replace a file they rewrite (settings, version and
// pending-install files, remembered accounts).
//
// The new contents are written to a temporary file beside the destination and
// renamed over it, so a failed write never leaves half a file. The destination
// must be a regular file of the calling user that its owner may write, or
// absent: a symbolic link (which QSaveFile would follow, letting whoever placed
// the link choose the file that gets replaced), a folder, a device, another
// user's file or a file without its owner's write permission (which an open
// for writing would refuse) is refused with a log line and nothing is written.

#include <QByteArray>
#include <QString>
#include <QVariant>

// Keeps the mode of the file it replaces; a new file gets 0644.
constexpr int SafeWriteKeepMode = -1;

// Replaces the file at strPath with baData. nMode (for example 0600 for files
// that hold saved passwords) is applied to the new file when it is not
// SafeWriteKeepMode. Returns false, with the reason in *pstrError when given,
// when the destination was refused or the write failed; the old file is then
// unchanged. *pnErrno, when given, gets the failure's error number (a refused
// link ELOOP, a folder EISDIR, another user's file or a read-only one EACCES).
bool SafeWriteFile(const QString &strPath, const QByteArray &baData, int nMode = SafeWriteKeepMode,
                   QString *pstrError = nullptr, int *pnErrno = nullptr);

// Whether strPath may be replaced by SafeWriteFile: absent, or a regular file
// of the calling user with its owner's write permission (a link is never
// followed). *pstrError says why not.
bool SafeWriteAllowed(const QString &strPath, QString *pstrError = nullptr);

// Copies the file at strSource to strDest under the same rules as
// SafeWriteFile (the destination keeps its mode or gets the source's, unless
// nMode names one), block by block, so large files need not fit in memory.
bool SafeCopyFile(const QString &strSource, const QString &strDest, QString *pstrError = nullptr,
                  int nMode = SafeWriteKeepMode);

// Sets one "Group/Key" of an INI file exactly as QSettings writes it (pszCodec
// as for QSettings::setIniCodec, nullptr for its default), through
// SafeWriteFile.
bool SafeSetIniValue(const QString &strPath, const QString &strKey, const QVariant &value,
                     const char *pszCodec = nullptr, QString *pstrError = nullptr);

// Whether what lies at strPath can be taken as this user's own: it (never
// through a link) and every folder above it up to strTopDir, strTopDir
// included, belong to the calling user and no one else can write them (a
// group-write bit passes only for the user's own private group, by the rule
// of OwnerOnly.h that the log folder is judged by too). A
// file another user could have placed or replaced, for this user to read
// back and act on, fails; *pstrError names the first path that fails and why.
// strPath must lie inside strTopDir (or be it).
bool SafeOwnedPath(const QString &strPath, const QString &strTopDir, QString *pstrError = nullptr);

// Makes the folder strPath and the missing ones above it, each of mode 0755
// whatever the process's umask, so
// that what the programs later read back from them passes SafeOwnedPath.
// Folders that exist already are left as they are. False, with the reason,
// when one cannot be made.
bool SafeMakeFolder(const QString &strPath, QString *pstrError = nullptr);

enum SafeRemoveMode {
    SafeRemoveAll,
    // Entries this user may not both read and write stay, with the folders
    // that hold them (the superuser may remove anything).
    SafeRemoveOnlyWritable
};

// Removes the folder strPath and everything below it without ever following
// a link, also while someone swaps what lies inside it: each level is opened
// from its parent's descriptor without following links, entries are removed
// through the descriptor of the folder that holds them, and a link is removed
// as a link. Only strPath's own parent is reached by name. An entry that
// cannot be removed is tried once and the others still go. True when nothing
// is left at strPath (also when nothing was there); otherwise false, logged,
// with the first reason, and whatever could not be removed stays.
bool SafeRemoveTree(const QString &strPath, QString *pstrError = nullptr, SafeRemoveMode mode = SafeRemoveAll);

// The same for the entry strName of the folder open as nParentFd (not logged).
bool SafeRemoveTreeAt(int nParentFd, const QString &strName, QString *pstrError = nullptr,
                      SafeRemoveMode mode = SafeRemoveAll);

// Removes everything inside the folder open as nFd; the folder itself stays.
bool SafeEmptyFolder(int nFd, QString *pstrError = nullptr);
