/*
 * Installs a chain of version folders into a target folder so that a crash at any point can be
 * finished or undone at the next start. run walks each version folder's sorted entries. For every
 * file or folder it changes, it first writes and syncs a journal line beside the backup folder,
 * then moves the old file into the backup and copies the new one in through a temporary and a
 * rename. After all files are on the disk it writes "commit", calls the caller's commit callback
 * to record the install, writes "committed", and drops the backup before the journal. On failure
 * the journaled steps are undone newest first. recover and recoverAll read leftover journals,
 * check that they belong to the program and that no apply still holds their lock, then finish or
 * undo what they describe.
 */
#include "PatchApply.h"

#include "PatchpilotLog.h"
#include "SafeWrite.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>
#include <QVector>

#include <algorithm>
#include <cerrno>
#include <vector>
#include <cstring>
#include <csignal>
#include <functional>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where a file is written before it is renamed into place.
const char *const kTempSuffix = ".patchpilot-new";

// Reads errno at the moment of the call, so it must come before any other call that could change
// errno.
QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The local 8-bit encoding Qt uses for file names, for the POSIX calls below.
QByteArray fsPath(const QString &strPath)
{
    return QFile::encodeName(strPath);
}

// lstat kind: 0 absent, 1 regular file, 2 folder, 3 anything else (links included)
int kindOf(const QString &strPath)
{
    struct stat st;
    // lstat does not follow links, so a link reports as 3 rather than as its target. A failure
    // other than ENOENT (such as EACCES) also gives 3, so callers refuse instead of treating the
    // path as absent.
    if (::lstat(fsPath(strPath).constData(), &st) != 0)
        return errno == ENOENT ? 0 : 3;
    if (S_ISREG(st.st_mode))
        return 1;
    if (S_ISDIR(st.st_mode))
        return 2;
    return 3;
}

// A plain rename: it replaces an existing strTo in one step and only works within one filesystem.
bool moveFile(const QString &strFrom, const QString &strTo, QString *pstrError)
{
    if (::rename(fsPath(strFrom).constData(), fsPath(strTo).constData()) == 0)
        return true;
    *pstrError = QStringLiteral("cannot move %1 to %2: %3").arg(strFrom, strTo, errnoText());
    return false;
}

// Copies a regular file to strDst through a fresh temporary beside it, never
// following a link on either side.
bool copyOneFile(const QString &strSrc, const QString &strDst, QString *pstrError)
{
    // O_NOFOLLOW makes the open fail when strSrc is a link.
    const int nIn = ::open(fsPath(strSrc).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (nIn < 0) {
        *pstrError = QStringLiteral("cannot read %1: %2").arg(strSrc, errnoText());
        return false;
    }
    struct stat st;
    // fstat checks what was actually opened, not a name that could change between check and open.
    if (::fstat(nIn, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(nIn);
        *pstrError = QStringLiteral("not a regular file: %1").arg(strSrc);
        return false;
    }
    // Any execute bit gives 0755, none gives 0644; e.g. a source of 0700 becomes 0755 and 0600
    // becomes 0644.
    const mode_t mode = (st.st_mode & 0111) ? 0755 : 0644;
    const QString strTmp = strDst + QLatin1String(kTempSuffix);
    ::unlink(fsPath(strTmp).constData());
    // O_EXCL with O_NOFOLLOW fails if anything, a planted link included, appears at the temporary
    // name in between.
    const int nOut = ::open(fsPath(strTmp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (nOut < 0) {
        ::close(nIn);
        *pstrError = QStringLiteral("cannot create %1: %2").arg(strTmp, errnoText());
        return false;
    }
    static const size_t kBuf = 1 << 20;
    std::vector<char> buf(kBuf);
    bool bOk = true;
    // Copies until read returns 0; a short write is resumed from nDone, and EINTR on either side
    // is retried.
    for (;;) {
        const ssize_t n = ::read(nIn, buf.data(), kBuf);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            bOk = false;
            break;
        }
        ssize_t nDone = 0;
        while (nDone < n) {
            const ssize_t w = ::write(nOut, buf.data() + nDone, size_t(n - nDone));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                bOk = false;
                break;
            }
            nDone += w;
        }
        if (!bOk)
            break;
    }
    if (!bOk)
        *pstrError = QStringLiteral("cannot copy %1: %2").arg(strSrc, errnoText());
    ::fchmod(nOut, mode);
    // On the disk before it takes the old file's place: a power cut after
    // the rename must not leave an empty file where the old one was.
    if (bOk && ::fdatasync(nOut) != 0) {
        bOk = false;
        *pstrError = QStringLiteral("cannot write %1: %2").arg(strTmp, errnoText());
    }
    // Errors reported only at close also count as a failed write.
    if (::close(nOut) != 0 && bOk) {
        bOk = false;
        *pstrError = QStringLiteral("cannot write %1: %2").arg(strTmp, errnoText());
    }
    ::close(nIn);
    // rename swaps in the new content in one step: strDst holds the old file or the whole new one,
    // never a partial copy.
    if (bOk && ::rename(fsPath(strTmp).constData(), fsPath(strDst).constData()) != 0) {
        bOk = false;
        *pstrError = QStringLiteral("cannot replace %1: %2").arg(strDst, errnoText());
    }
    // On any failure only the temporary goes; strDst is untouched because the rename never
    // happened.
    if (!bOk)
        ::unlink(fsPath(strTmp).constData());
    return bOk;
}

// A new folder of mode 0755 whatever the umask left of it.
bool makeFolder(const QString &strPath)
{
    const QByteArray baPath = fsPath(strPath);
    // mkdir's mode is cut by the umask (umask 077 would give 0700), so chmod sets 0755 afterwards.
    return ::mkdir(baPath.constData(), 0755) == 0 && ::chmod(baPath.constData(), 0755) == 0;
}

// Every folder between strRoot and strRel's parent must be a real folder (or
// missing): a link there would carry the write out of the target. beforeMake,
// when given, is told of each folder before it is made (and may say no).
bool ensureParents(const QString &strRoot, const QString &strRel, QStringList *plstCreated, QString *pstrError,
                   const std::function<bool(const QString &strRelDir, QString *pstrError)> &beforeMake = nullptr)
{
    // SkipEmptyParts lets "a//b" work. The last part is the file itself and is not checked: for
    // "lib/x/y.so" only root/lib and root/lib/x are.
    const QStringList parts = strRel.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString strCur = strRoot;
    QString strCurRel;
    for (int i = 0; i + 1 < parts.size(); ++i) {
        strCur += QLatin1Char('/') + parts.at(i);
        // The relative folder so far ("lib", then "lib/x"), which is the name handed to beforeMake
        // for the journal.
        strCurRel += (strCurRel.isEmpty() ? QString() : QStringLiteral("/")) + parts.at(i);
        const int nKind = kindOf(strCur);
        if (nKind == 2)
            continue;
        if (nKind != 0) {
            *pstrError = QStringLiteral("not a folder: %1").arg(strCur);
            return false;
        }
        // Called before mkdir so the journal names the folder before it exists, and an undo can
        // remove it.
        if (beforeMake && !beforeMake(strCurRel, pstrError))
            return false;
        if (!makeFolder(strCur)) {
            *pstrError = QStringLiteral("cannot create %1: %2").arg(strCur, errnoText());
            return false;
        }
        // Absolute paths of folders this call made.
        plstCreated->append(strCur);
    }
    return true;
}

// What an apply did, step by step, written ahead of each step: the journal
// beside the backup folder.
struct JournalEntry
{
    // Replace: an existing file was moved to the backup. Add: the file had no predecessor.
    // MakeDir: a folder the apply created.
    enum Kind { Replace, Add, MakeDir };
    Kind kind;
    QString strRel;
};

QString journalOf(const QString &strBackupDir)
{
    // The journal is a sibling of the backup folder, not inside it, so removing the backup tree
    // leaves the journal until it is unlinked on its own.
    return strBackupDir + QStringLiteral(".journal");
}

// Tests end the process at a named step to see that the next start finishes
// or undoes what was cut short ("file:2", "commit", "recorded", "undo:1").
void testEndAt(const char *pszStep, int n = -1)
{
    // Read once; unset or empty leaves every call a no-op.
    static const QByteArray s_baAt = qgetenv("VELORN_TEST_APPLY_KILL_AT");
    if (s_baAt.isEmpty())
        return;
    QByteArray baHere(pszStep);
    if (n >= 0)
        baHere += ':' + QByteArray::number(n);
    // SIGKILL runs no cleanup or destructors, which is closest to a power cut.
    if (baHere == s_baAt)
        ::raise(SIGKILL);
}

// Owns the journal's descriptor; the destructor's close also releases the lock taken in open.
class JournalWriter
{
public:
    ~JournalWriter()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool open(const QString &strPath, QString *pstrError)
    {
        // O_TRUNC starts a reused name empty, and O_NOFOLLOW refuses a link at that name. fchmod
        // is needed because the create mode applies only to a new file.
        m_fd = ::open(fsPath(strPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Held while the apply runs: a start of the program meanwhile leaves it.
        if (m_fd < 0 || ::fchmod(m_fd, 0600) != 0 || ::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            *pstrError = QStringLiteral("cannot write the journal %1: %2").arg(strPath, errnoText());
            return false;
        }
        return true;
    }
    // One line, on the disk before the step it announces is taken.
    bool write(const char *pszTag, const QString &strArg, QString *pstrError)
    {
        // Line format is the tag, then a space and the UTF-8 argument percent-encoded with '/'
        // kept, e.g. "replace lib/my%20file.so". A newline or space in a name cannot break the
        // line. A null strArg gives the tag alone, as in "commit".
        QByteArray baLine(pszTag);
        if (!strArg.isNull())
            baLine += ' ' + strArg.toUtf8().toPercentEncoding("/");
        baLine += '\n';
        const char *p = baLine.constData();
        qint64 nLeft = baLine.size();
        // A zero-byte write also ends in failure instead of looping forever.
        while (nLeft > 0) {
            const ssize_t n = ::write(m_fd, p, size_t(nLeft));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                *pstrError = QStringLiteral("cannot write the journal: %1").arg(errnoText());
                return false;
            }
            p += n;
            nLeft -= n;
        }
        // The sync on every line is what puts each journal line on the disk ahead of its step.
        if (::fdatasync(m_fd) != 0) {
            *pstrError = QStringLiteral("cannot write the journal: %1").arg(errnoText());
            return false;
        }
        return true;
    }

private:
    int m_fd = -1;
};

struct JournalRead
{
    // Empty when the journal has no "target" line, which recover takes to mean the apply had not
    // begun.
    QString strTarget;
    // Stays -1 without an "app" line; toInt in parseJournal gives 0 for a non-number.
    int nAppId = -1;
    QString strVersion;
    QVector<JournalEntry> entries;
    // Set by "commit" (the record may exist); bCommitted is set by "committed" (it does).
    bool bCommitBegun = false;
    bool bCommitted = false;
};

bool safeRel(const QString &strRel)
{
    // Rejects empty and absolute names and any empty, "." or ".." part. "a//b", "./a" and
    // "a/../../etc" are false; "lib/a.so" is true.
    if (strRel.isEmpty() || strRel.startsWith(QLatin1Char('/')))
        return false;
    for (const QString &strPart : strRel.split(QLatin1Char('/'))) {
        if (strPart.isEmpty() || strPart == QLatin1String(".") || strPart == QLatin1String(".."))
            return false;
    }
    return true;
}

// Lines cut short by the end of the process (no line end) are not taken.
bool parseJournal(const QByteArray &baText, JournalRead *pRead, QString *pstrError)
{
    // Text ending in '\n' splits into the lines plus one empty tail, so skipping the last piece
    // drops exactly the unfinished line. "target /x\nadd a" takes only "target /x".
    const QList<QByteArray> lines = baText.split('\n');
    for (int i = 0; i + 1 < lines.size(); ++i) {
        const QByteArray &baLine = lines.at(i);
        const int nSpace = baLine.indexOf(' ');
        const QByteArray baTag = nSpace < 0 ? baLine : baLine.left(nSpace);
        // Percent-decoding reverses JournalWriter::write.
        const QString strArg = nSpace < 0 ? QString() : QString::fromUtf8(QByteArray::fromPercentEncoding(baLine.mid(nSpace + 1)));
        if (baTag == "target") {
            pRead->strTarget = strArg;
        } else if (baTag == "app") {
            pRead->nAppId = strArg.toInt();
        } else if (baTag == "version") {
            pRead->strVersion = strArg;
        } else if (baTag == "replace" || baTag == "add" || baTag == "mkdir") {
            // Checked here because undoSteps joins these names onto the target and backup folders.
            if (!safeRel(strArg)) {
                *pstrError = QStringLiteral("journal names %1").arg(strArg);
                return false;
            }
            pRead->entries.append({baTag == "replace" ? JournalEntry::Replace
                                   : baTag == "add"   ? JournalEntry::Add
                                                      : JournalEntry::MakeDir,
                                   strArg});
        } else if (baTag == "commit") {
            pRead->bCommitBegun = true;
        } else if (baTag == "committed") {
            pRead->bCommitted = true;
        } else {
            *pstrError = QStringLiteral("unknown journal line %1").arg(QString::fromUtf8(baTag));
            // An unknown tag fails the whole parse, and recover then leaves the job alone as
            // Untrusted.
            return false;
        }
    }
    return true;
}

// Puts back, newest step first, what the steps changed. Runs again safely
// after being cut short itself: a file whose original is no longer in the
// backup was put back (or never moved).
bool undoSteps(const QString &strTargetDir, const QString &strBackupDir, const QVector<JournalEntry> &entries,
               QString *pstrError)
{
    // Once false it stays false, but later steps are still tried so as much as possible is put
    // back.
    bool bOk = true;
    int nStep = 0;
    // Newest first means a file is removed before the folder made for it. For steps "mkdir d" and
    // "add d/f", d/f goes, then rmdir d succeeds.
    for (int i = entries.size() - 1; i >= 0; --i) {
        const JournalEntry &entry = entries.at(i);
        const QString strDst = strTargetDir + QLatin1Char('/') + entry.strRel;
        if (entry.kind == JournalEntry::MakeDir) {
            // A folder that holds something the apply did not put there stays.
            if (::rmdir(fsPath(strDst).constData()) != 0 && errno != ENOENT && errno != ENOTEMPTY
                && errno != EEXIST) {
                bOk = false;
                *pstrError = QStringLiteral("cannot remove %1: %2").arg(strDst, errnoText());
            }
        } else {
            ::unlink(fsPath(strDst + QLatin1String(kTempSuffix)).constData());
            const QString strBak = strBackupDir + QLatin1Char('/') + entry.strRel;
            // The original is moved back over whatever the apply wrote. With no backup file,
            // nothing is done for a Replace.
            if (entry.kind == JournalEntry::Replace && kindOf(strBak) == 1) {
                QString strWhy;
                if (!moveFile(strBak, strDst, &strWhy)) {
                    bOk = false;
                    *pstrError = strWhy;
                }
            } else if (entry.kind == JournalEntry::Add && ::unlink(fsPath(strDst).constData()) != 0
                       && errno != ENOENT) {
                bOk = false;
                *pstrError = QStringLiteral("cannot remove %1: %2").arg(strDst, errnoText());
            }
        }
        if (!bOk)
            PPLOG(5, "undo: %s", pstrError->toUtf8().constData());
        // Counts every step, giving the test points "undo:1", "undo:2", and so on.
        testEndAt("undo", ++nStep);
    }
    return bOk;
}

void dropBackup(const QString &strBackupDir)
{
    SafeRemoveTree(strBackupDir);
    // The journal goes last: while it is there, the next start sees the job.
    ::unlink(fsPath(journalOf(strBackupDir)).constData());
}

struct SourceEntry
{
    // Path relative to the version folder, e.g. "lib/a.so".
    QString strRel;
    bool bDir = false;
};

// The version folder itself must be a real folder. Any link, socket or device inside refuses the
// whole version, so no link is ever copied.
bool listSource(const QString &strDir, QVector<SourceEntry> *pEntries, QString *pstrError)
{
    if (kindOf(strDir) != 2) {
        *pstrError = QStringLiteral("version folder missing: %1").arg(strDir);
        return false;
    }
    const QDir base(strDir);
    QDirIterator it(strDir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString strPath = it.next();
        const int nKind = kindOf(strPath);
        if (nKind != 1 && nKind != 2) {
            *pstrError = QStringLiteral("neither file nor folder in a version: %1").arg(strPath);
            return false;
        }
        pEntries->append({base.relativeFilePath(strPath), nKind == 2});
    }
    // Sorting by path puts a folder before everything inside it, since "a" < "a/b", and gives the
    // same order on every run.
    std::sort(pEntries->begin(), pEntries->end(),
              [](const SourceEntry &a, const SourceEntry &b) { return a.strRel < b.strRel; });
    return true;
}

} // namespace

bool PatchApply::apply(const QString &strTargetDir, const QStringList &lstVerDirs, const QString &strBackupDir,
                       const Progress &progress, QString *pstrError, const std::atomic_bool *pbStop,
                       const Commit &commit)
{
    // Journals app -1 and no version; only Applied counts as success, while Undone and UndoFailed
    // both give false.
    return run(strTargetDir, lstVerDirs, strBackupDir, -1, QString(), progress, pstrError, pbStop, commit) == Applied;
}

// Returns Applied, Undone (the target is as before and the backup is dropped) or UndoFailed
// (backup and journal stay for recover).
PatchApply::Outcome PatchApply::run(const QString &strTargetDir, const QStringList &lstVerDirs,
                                    const QString &strBackupDir, int nAppId, const QString &strVersion,
                                    const Progress &progress, QString *pstrError, const std::atomic_bool *pbStop,
                                    const Commit &commit)
{
    QString strErr;
    // For failures before any step is journaled: nothing to undo.
    const auto failBefore = [&](const QString &strWhy) {
        if (pstrError)
            *pstrError = strWhy;
        PPLOG(5, "%s", strWhy.toUtf8().constData());
        return Undone;
    };
    if (kindOf(strTargetDir) != 2)
        return failBefore(QStringLiteral("target folder missing: %1").arg(strTargetDir));
    // The backup folder must exist before the journal beside it is opened.
    if (!SafeMakeFolder(strBackupDir))
        return failBefore(QStringLiteral("cannot create backup folder %1").arg(strBackupDir));
    JournalWriter journal;
    // Header lines come before any step. If any fails, the backup and journal go and nothing was
    // changed.
    if (!journal.open(journalOf(strBackupDir), &strErr) || !journal.write("target", strTargetDir, &strErr)
        || !journal.write("app", QString::number(nAppId), &strErr) || !journal.write("version", strVersion, &strErr)) {
        SafeRemoveTree(strBackupDir);
        ::unlink(fsPath(journalOf(strBackupDir)).constData());
        return failBefore(strErr);
    }

    // steps mirrors the journal for an undo within this process. touched makes a file that several
    // versions change get backed up only once.
    QVector<JournalEntry> steps;
    QSet<QString> touched;
    QStringList lstCreatedDirs;
    bool bOk = true;
    int nFiles = 0;
    // The step is added before its journal line. If that write fails, undo tries rmdir on a folder
    // never made, which ENOENT tolerates.
    const auto beforeMake = [&journal, &steps](const QString &strRelDir, QString *pstrWhy) {
        steps.append({JournalEntry::MakeDir, strRelDir});
        return journal.write("mkdir", strRelDir, pstrWhy);
    };

    // Versions run in list order, so a later version's file overwrites an earlier one's.
    for (int nIdx = 0; bOk && nIdx < lstVerDirs.size(); ++nIdx) {
        QVector<SourceEntry> entries;
        if (!listSource(lstVerDirs.at(nIdx), &entries, &strErr)) {
            bOk = false;
            break;
        }
        // Arguments are the 1-based version index and permille: 0 at a version's start and 1000 at
        // its end.
        if (progress)
            progress(nIdx + 1, 0);
        for (int i = 0; i < entries.size(); ++i) {
            // A stop is handled as a failure, so everything done so far is undone.
            if (pbStop && pbStop->load()) {
                strErr = QStringLiteral("stopped");
                bOk = false;
                break;
            }
            const SourceEntry &entry = entries.at(i);
            const QString strDst = strTargetDir + QLatin1Char('/') + entry.strRel;
            if (!ensureParents(strTargetDir, entry.strRel, &lstCreatedDirs, &strErr, beforeMake)) {
                bOk = false;
                break;
            }
            const int nKind = kindOf(strDst);
            if (entry.bDir) {
                // An existing folder is kept and not journaled, so an undo never removes it.
                if (nKind == 2)
                    continue;
                if (nKind != 0 || !beforeMake(entry.strRel, &strErr)
                    || !makeFolder(strDst)) {
                    // makeFolder sets no message, so strErr can still be empty here.
                    if (strErr.isEmpty())
                        strErr = QStringLiteral("cannot make folder %1").arg(strDst);
                    bOk = false;
                    break;
                }
                lstCreatedDirs.append(strDst);
                continue;
            }
            // The target may hold only a regular file or nothing at the file's name.
            if (nKind == 2 || nKind == 3) {
                strErr = QStringLiteral("refusing to replace %1: not a regular file").arg(strDst);
                bOk = false;
                break;
            }
            // First touch of this file: journal it and back up the original. If versions 1 and 2
            // both change "bin/app", the backup keeps the pre-1 copy and an undo restores that.
            if (!touched.contains(entry.strRel)) {
                const JournalEntry step{nKind == 1 ? JournalEntry::Replace : JournalEntry::Add, entry.strRel};
                // The line is on the disk before the move, so a crash right after the move still
                // finds the entry.
                if (!journal.write(nKind == 1 ? "replace" : "add", entry.strRel, &strErr)) {
                    bOk = false;
                    break;
                }
                steps.append(step);
                touched.insert(entry.strRel);
                if (nKind == 1) {
                    const QString strBak = strBackupDir + QLatin1Char('/') + entry.strRel;
                    QStringList lstIgnored;
                    // The backup mirrors the target's layout. Its folders are not journaled
                    // because the backup tree is removed as a whole.
                    if (!ensureParents(strBackupDir, entry.strRel, &lstIgnored, &strErr)
                        || !moveFile(strDst, strBak, &strErr)) {
                        bOk = false;
                        break;
                    }
                }
            }
            if (!copyOneFile(lstVerDirs.at(nIdx) + QLatin1Char('/') + entry.strRel, strDst, &strErr)) {
                bOk = false;
                break;
            }
            testEndAt("file", ++nFiles);
            // Reported every 16 entries and at the last. With 100 entries: i = 0, 16, … 96 and 99,
            // e.g. i = 16 gives 17 * 1000 / 100 = 170.
            if (progress && (i % 16 == 0 || i + 1 == entries.size()))
                progress(nIdx + 1, int(qint64(i + 1) * 1000 / entries.size()));
        }
        if (bOk && progress)
            progress(nIdx + 1, 1000);
    }

    if (bOk && commit) {
        // Every file and rename on the disk before the record can say they
        // are there; cut short from here on, the record decides at the next
        // start whether the apply is finished or undone.
        const int nTargetFd = ::open(fsPath(strTargetDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // syncfs flushes the whole filesystem holding the target, renames included; copyOneFile's
        // fdatasync covered only each file's data.
        if (nTargetFd < 0 || ::syncfs(nTargetFd) != 0) {
            strErr = QStringLiteral("cannot flush %1 to the disk: %2").arg(strTargetDir, errnoText());
            bOk = false;
        }
        if (nTargetFd >= 0)
            ::close(nTargetFd);
    }
    if (bOk && commit) {
        // From this line on, recover asks isRecorded whether the record was made instead of
        // undoing blindly.
        if (!journal.write("commit", QString(), &strErr)) {
            bOk = false;
        } else {
            testEndAt("commit");
            // The caller records the install; if it refuses, the files are undone like any other
            // failure.
            if (!commit(&strErr)) {
                bOk = false;
                if (strErr.isEmpty())
                    strErr = QStringLiteral("what was installed could not be recorded");
            } else {
                testEndAt("recorded");
            }
        }
    }

    if (bOk) {
        // Done: cut short while the backup is being let go, the next start
        // only finishes letting it go.
        QString strIgnored;
        // The result is ignored: the install is recorded, so the files stay either way.
        journal.write("committed", QString(), &strIgnored);
        dropBackup(strBackupDir);
        PPLOG(3, "applied %d versions to %s, %d files", int(lstVerDirs.size()),
              strTargetDir.toUtf8().constData(), int(touched.size()));
        return Applied;
    }

    PPLOG(5, "apply to %s failed, undoing %d changes: %s", strTargetDir.toUtf8().constData(), int(steps.size()),
          strErr.toUtf8().constData());
    QString strUndoErr;
    // Undoes the in-memory steps, which match what was journaled.
    const bool bUndone = undoSteps(strTargetDir, strBackupDir, steps, &strUndoErr);
    if (bUndone) {
        dropBackup(strBackupDir);
        if (pstrError)
            *pstrError = strErr;
        return Undone;
    }
    // Both the backup and the journal stay, so recover at the next start can try again.
    PPLOG(5, "the apply to %s could not be undone; its backup %s stays for the next start",
          strTargetDir.toUtf8().constData(), strBackupDir.toUtf8().constData());
    if (pstrError)
        *pstrError = QStringLiteral("%1; putting the files back failed too (%2), the backup stays in %3")
                         .arg(strErr, strUndoErr, strBackupDir);
    return UndoFailed;
}

PatchApply::Recovery PatchApply::recover(const QString &strBackupDir, const QString &strProgramDir,
                                         const IsRecorded &isRecorded, QString *pstrReport)
{
    const QString strJournal = journalOf(strBackupDir);
    // No journal means no interrupted job, whether or not a backup folder exists.
    if (kindOf(strJournal) == 0)
        return NothingLeft;
    QString strWhy;
    // Whatever is read back here puts files into the program folder: only
    // what no one else could have placed is used.
    if (!SafeOwnedPath(strJournal, strProgramDir, &strWhy)
        || (kindOf(strBackupDir) != 0 && !SafeOwnedPath(strBackupDir, strProgramDir, &strWhy))) {
        *pstrReport = QStringLiteral("interrupted installation %1 left alone: %2").arg(strJournal, strWhy);
        return Untrusted;
    }
    // O_NOFOLLOW keeps a link at the journal's name from being read.
    const int fd = ::open(fsPath(strJournal).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *pstrReport = QStringLiteral("interrupted installation %1 cannot be read: %2").arg(strJournal, errnoText());
        return NotPutBack;
    }
    // A live apply holds this lock through JournalWriter, so LOCK_NB fails at once and the job is
    // reported as Running. Held here until close(fd), it also keeps a second recover out.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        *pstrReport = QStringLiteral("installation %1 still runs").arg(strBackupDir);
        return Running;
    }
    QFile file;
    QByteArray baText;
    // DontCloseHandle leaves fd open and locked after file.close(); each path below closes it.
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        baText = file.readAll();
    file.close();
    JournalRead journal;
    const bool bParsed = parseJournal(baText, &journal, &strWhy);
    const QString strTarget = QDir::cleanPath(journal.strTarget);
    const QString strCanonProgram = QFileInfo(strProgramDir).canonicalFilePath();
    // A journal without a target line was cut before its first header line: nothing was changed,
    // so only the files go.
    if (bParsed && strTarget.isEmpty()) {
        ::close(fd);
        dropBackup(strBackupDir);
        *pstrReport = QStringLiteral("installation %1 had not begun: nothing to finish or undo").arg(strBackupDir);
        return NothingLeft;
    }
    // The target must resolve to the program folder itself or lie inside it. A journal that does
    // not parse is also left alone.
    if (!bParsed
        || (QFileInfo(strTarget).canonicalFilePath() != strCanonProgram && !isInside(strTarget, strProgramDir))) {
        ::close(fd);
        *pstrReport = QStringLiteral("interrupted installation %1 left alone: %2")
                          .arg(strJournal, bParsed ? QStringLiteral("its folder %1 lies outside %2").arg(strTarget, strProgramDir)
                                                   : strWhy);
        return Untrusted;
    }
    const QString strWhat = QStringLiteral("installation of version %1 (application %2) into %3")
                                .arg(journal.strVersion.isEmpty() ? QStringLiteral("?") : journal.strVersion)
                                .arg(journal.nAppId)
                                .arg(strTarget);
    // Finished when "committed" is there, or when "commit" is and the caller confirms the record,
    // i.e. a cut between the two. Without isRecorded, only "committed" counts.
    const bool bRecorded = journal.bCommitted
                           || (journal.bCommitBegun && isRecorded && isRecorded(journal.nAppId, journal.strVersion));
    Recovery result;
    if (bRecorded) {
        dropBackup(strBackupDir);
        *pstrReport = QStringLiteral("interrupted %1 had been recorded: finished, its backup let go").arg(strWhat);
        result = Finished;
    } else if (undoSteps(strTarget, strBackupDir, journal.entries, &strWhy)) {
        dropBackup(strBackupDir);
        *pstrReport = QStringLiteral("interrupted %1 had not been recorded: undone from its backup (%2 steps), the "
                                     "installation is as it was")
                          .arg(strWhat)
                          .arg(journal.entries.size());
        result = PutBack;
    } else {
        *pstrReport = QStringLiteral("interrupted %1 could not be undone: %2; its backup stays in %3 for the next start")
                          .arg(strWhat, strWhy, strBackupDir);
        result = NotPutBack;
    }
    ::close(fd);
    return result;
}

int PatchApply::recoverAll(const QString &strFolder, const QString &strProgramDir, const IsRecorded &isRecorded,
                           QStringList *plstReport)
{
    int nLeft = 0;
    // Journals are taken in name order. Each backup folder is the journal's name without
    // ".journal", e.g. "backup-3.journal" gives "backup-3".
    const QStringList lstJournals =
        QDir(strFolder).entryList({QStringLiteral("backup-*.journal")}, QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
    for (const QString &strName : lstJournals) {
        QString strReport;
        const QString strBackup = strFolder + QLatin1Char('/') + strName.chopped(int(qstrlen(".journal")));
        const Recovery r = recover(strBackup, strProgramDir, isRecorded, &strReport);
        // Running jobs are not counted as left; only Untrusted and NotPutBack are.
        if (r == NotPutBack || r == Untrusted)
            ++nLeft;
        if (!strReport.isEmpty()) {
            PPLOG(r == NotPutBack || r == Untrusted ? 5 : 3, "%s", strReport.toUtf8().constData());
            plstReport->append(strReport);
        }
    }
    return nLeft;
}

bool PatchApply::hasJournal(const QString &strFolder)
{
    // True for any journal, whether or not it would be trusted or is still locked.
    return !QDir(strFolder)
                .entryList({QStringLiteral("backup-*.journal")}, QDir::Files | QDir::System | QDir::Hidden)
                .isEmpty();
}

bool PatchApply::isInside(const QString &strPath, const QString &strDir)
{
    // Both paths are resolved through links and must exist; otherwise the result is false.
    const QString strCanonPath = QFileInfo(strPath).canonicalFilePath();
    const QString strCanonDir = QFileInfo(strDir).canonicalFilePath();
    if (strCanonPath.isEmpty() || strCanonDir.isEmpty())
        return false;
    // Strictly inside: strDir itself is false. "/opt/p/lib" is inside "/opt/p", while "/opt/pp" is
    // not.
    return strCanonPath.startsWith(strCanonDir + QLatin1Char('/'));
}

bool PatchApply::wouldBeInside(const QString &strPath, const QString &strDir)
{
    // For paths that need not exist yet; strPath must be absolute.
    const QString strCanonDir = QFileInfo(strDir).canonicalFilePath();
    if (strCanonDir.isEmpty() || !QDir::isAbsolutePath(strPath))
        return false;
    // The nearest part of the path that exists, resolved, and the rest.
    QString strHead = QDir::cleanPath(strPath);
    QStringList lstRest;
    QString strCanonHead;
    // Walks up to the nearest existing ancestor. For "/opt/p/new/a" where only "/opt/p" exists,
    // the head resolves at "/opt/p" and lstRest is ["new", "a"].
    while ((strCanonHead = QFileInfo(strHead).canonicalFilePath()).isEmpty()) {
        const int nSlash = strHead.lastIndexOf(QLatin1Char('/'));
        // Reaching "/x" with nothing resolvable, or "/" itself, gives false.
        if (nSlash <= 0)
            return false;
        lstRest.prepend(strHead.mid(nSlash + 1));
        strHead.truncate(nSlash);
    }
    const QString strWhole = lstRest.isEmpty() ? strCanonHead : strCanonHead + QLatin1Char('/') + lstRest.join(QLatin1Char('/'));
    return strWhole.startsWith(strCanonDir + QLatin1Char('/'));
}

QString PatchApply::verIntToStr(int nVer)
{
    // Splits the decimal digits into two-digit groups from the right, each written without a
    // leading zero. 10203 gives "1.2.3", 1000 gives "10.0" and 5 gives "5". The sign is dropped.
    QString strDigits = QString::number(qAbs(nVer));
    QStringList parts;
    while (strDigits.size() > 2) {
        parts.prepend(QString::number(strDigits.right(2).toInt()));
        strDigits.chop(2);
    }
    parts.prepend(QString::number(strDigits.toInt()));
    return parts.join(QLatin1Char('.'));
}
