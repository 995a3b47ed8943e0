/*
 * Runs update tasks for applications on the Qt event loop: a task either downloads its offered
 * versions one after another or installs versions that were unpacked earlier. A download fetches
 * each package from an allowed host into a part file, checks its size, fetches and checks a
 * signature when a key is configured, then unpacks it on the thread pool and moves on to the next
 * version; the finished result is kept per task and per application for a later install. An
 * install checks the target and the version folders, then either starts a lone installer or hands
 * the versions to PatchApply::run on the pool, with a commit that records the newest version.
 * Tasks live in a map keyed by id, and every callback looks its task up again by id, because
 * cancelTask may delete it from inside any emitted signal. bWorker marks a task whose pool job
 * still runs; that job's queued end deletes the task if it was cancelled meanwhile.
 */
#include "Patchpilot.h"

#include "PackageCheck.h"
#include "PatchApply.h"
#include "SafeWrite.h"
#include "PatchpilotLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QProcess>
#include <QRegExp>
#include <QSettings>
#include <QThreadPool>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// nProcState values of a failed task; the main window only tells 0 from the rest.
enum FailCode {
    kFailNetwork = 1,   // transport, TLS or HTTP failure, stalled download
    kFailRefused = 2,   // address not https, or a host that is not the service's
    kFailSize = 3,      // more or fewer bytes than offered
    kFailSignature = 4, // signature missing or not matching
    kFailPackage = 5,   // not an archive, unsafe entries, too large, no installer
    kFailDisk = 6,      // cannot write the download folder
    kFailDiskFull = kTaskFailDiskFull, // the download folder's disk has no room left
    kFailInstall = kTaskFailInstall, // applying the versions failed (everything was put back)
    kFailStart = 9,     // the installer could not be started
};

// getMapVerDecpFleDir takes either a task id or an application id, so starting task ids at 1 << 30
// (1073741824) keeps the two ranges apart as long as application ids stay below it.
const int kFirstTaskId = 1 << 30; // above every application id the service hands out
// A report whose percentage has not changed goes out at most once per 500 ms; a changed percentage
// or a forced report goes out at once.
const int kReportEveryMs = 500;
// Weight of one version in a task's overall progress.
const int kVerWeight = 100;

// Joins the key, the current time in milliseconds as hex, and the task id with dashes, e.g.
// "10203-<hex ms>-1073741825", so folders of different tasks, or of the same version fetched again
// later, get different names.
QString stampedName(int nKey, int nTaskId)
{
    return QStringLiteral("%1-%2-%3")
        .arg(nKey)
        .arg(QDateTime::currentMSecsSinceEpoch(), 0, 16)
        .arg(nTaskId);
}

// The package being received, written straight to its descriptor: a write
// the disk refuses is known with the system's own reason, also when the disk
// took part of it (a buffered file loses that reason).
class PartFile
{
public:
    // Closes the descriptor if it is still open; a failure here is only recorded.
    ~PartFile() { close(); }
    // Never through a link someone put in its place, and only into a plain
    // file of our own.
    bool open(const QString &strPath)
    {
        // O_NOFOLLOW fails the open when the last path part is a symbolic link, O_TRUNC empties a
        // file left by an earlier attempt, O_NONBLOCK keeps the open from waiting on a FIFO placed
        // at the path (the S_ISREG check then refuses it), and O_CLOEXEC keeps the descriptor out
        // of processes the program starts.
        m_fd = ::open(QFile::encodeName(strPath).constData(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
        if (m_fd < 0) {
            // The errno is kept beside the text so diskFull() can tell a full disk from other
            // failures.
            m_strError = QString::fromLocal8Bit(::strerror(m_nErrno = errno));
            return false;
        }
        struct stat st;
        // fstat looks at the file actually opened rather than at the path, so a device, a FIFO or
        // a file another user owns is refused and cannot be swapped in between the check and the
        // writes.
        if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            m_strError = QStringLiteral("not a plain file of this user");
            close();
            return false;
        }
        // Its mode is the program's, not what the umask left of it.
        if (::fchmod(m_fd, 0644) != 0) {
            m_strError = QString::fromLocal8Bit(::strerror(m_nErrno = errno));
            close();
            return false;
        }
        return true;
    }
    // Loops because ::write may take only part of the data; an interrupted call is retried, and a
    // return of 0 is treated as EIO so the loop cannot spin. After a failure the bytes already
    // written stay in the file. With the descriptor closed and data left, it returns false without
    // a new reason.
    bool write(const QByteArray &baData)
    {
        const char *p = baData.constData();
        qint64 nLeft = baData.size();
        while (nLeft > 0 && m_fd >= 0) {
            const ssize_t n = ::write(m_fd, p, size_t(nLeft));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                m_strError = QString::fromLocal8Bit(::strerror(m_nErrno = n < 0 ? errno : EIO));
                return false;
            }
            p += n;
            nLeft -= n;
        }
        return nLeft == 0;
    }
    // Calling it again is harmless; a failure's reason is stored only when none is stored yet, so
    // the first cause stays the one reported.
    bool close()
    {
        if (m_fd < 0)
            return true;
        const int r = ::close(m_fd);
        m_fd = -1;
        if (r != 0 && m_strError.isEmpty())
            m_strError = QString::fromLocal8Bit(::strerror(m_nErrno = errno));
        return r == 0;
    }
    // EDQUOT, a user's quota used up, counts as a full disk as well.
    bool diskFull() const { return m_nErrno == ENOSPC || m_nErrno == EDQUOT; }
    QString errorString() const { return m_strError; }

private:
    int m_fd = -1;
    int m_nErrno = 0;
    QString m_strError;
};

} // namespace

// One offered version: nKey is its key in the offer map (e.g. 10203) and nBytes the bytes
// received, set once its package has arrived.
struct PpVersion
{
    int nKey = 0;
    versionInfo info;
    QString strDir; // this version's own folder below the download root
    qint64 nBytes = 0;
};

// State of one task, shared by the download and install paths; bInstall picks the path, mapIns
// holds the folders to install and vers the versions to download.
struct PpTask
{
    taskInfo info;
    bool bInstall = false;
    QMap<int, QString> mapIns;
    QVector<PpVersion> vers;
    // Starts at -1 so the increment in nextVersion gives 0 for the first version; during an
    // install it follows the version being applied, less one.
    int nCur = -1;
    // Set only when the task offers exactly one version flagged as a full package; its unpacked
    // folder must then hold the installer.
    bool bFull = false;

    // QPointer becomes null if the reply is deleted; every callback compares it with its own
    // reply, so signals of a reply already replaced or ended are ignored.
    QPointer<QNetworkReply> pReply;
    std::unique_ptr<PartFile> pFile;
    QString strPart; // the file pFile writes
    // Bytes of the current version received so far; reset for each version.
    qint64 nGot = 0;
    qint64 nReplyTotal = 0;
    // Bytes of versions already finished, so nDoneBytes + nGot is the task's running total that
    // the speed is measured on.
    qint64 nDoneBytes = 0;

    QElapsedTimer clkReport;
    QElapsedTimer clkSpeed;
    // The running total at the last speed measurement.
    qint64 nSpeedMark = 0;
    int nSpeedKb = 0;
    // -1 so the first report always goes out.
    int nLastProg = -1;

    // Shared with pool jobs, which keep their own reference and so can still read the flag after
    // the task has been deleted.
    std::shared_ptr<std::atomic_bool> stop = std::make_shared<std::atomic_bool>(false);
    // True while a pool job works on the task; cancel and fail then leave files and deletion to
    // that job's queued end.
    bool bWorker = false;
    bool bCancelled = false;
    // Set once the task has ended in any way; later failures and progress are dropped.
    bool bEnded = false;

    // Version key to the unpacked folder, or to the installer path for a full package.
    QMap<int, QString> result;
    // -1 until the download finishes, then 1 for a full package and 0 otherwise.
    int nVerType = -1;
};

// A finished download kept per application, so it can still be looked up after its task is
// deleted.
struct PpResult
{
    int nTaskId = 0;
    QMap<int, QString> map;
    int nVerType = -1;
};

class PatchpilotPrivate
{
public:
    explicit PatchpilotPrivate(Patchpilot *pOwner)
        : q(pOwner)
    {
    }

    Patchpilot *q;
    int nNextTaskId = kFirstTaskId;
    QMap<int, PpTask *> tasks;
    // Keyed by application id; each finished download replaces the entry of its application.
    QMap<int, PpResult> lastByApp;

    bool bConfigRead = false;
    // Each flag marks a value a setter gave, which readConfig then leaves alone.
    bool bRootSet = false, bProgramSet = false, bHostsSet = false, bKeySet = false, bCapSet = false;
    QString strProgramDir;
    QString strRoot;
    QStringList lstHosts;
    QByteArray baSignKey;
    // Set when a configured key is unusable; begin then fails every download instead of fetching
    // packages without a check.
    bool bSignKeyBroken = false;
    // 4 << 30 = 4294967296 bytes, the cap on unpacked size and, when the offer gives no size, on
    // the download itself.
    qint64 nMaxUnpacked = qint64(4) << 30;
    // Passed as the transfer timeout: a reply that receives nothing for this long is aborted.
    int nStallMs = 60000;
    Patchpilot::InstallRecorder fnRecord;
    std::function<bool(int, const QString &)> fnInstallerStart;

    QNetworkAccessManager *pNam = nullptr;
    QThreadPool pool;

    void readConfig();
    QNetworkAccessManager *nam();

    void begin(int nTaskId);
    void nextVersion(PpTask *t);
    void onPackageFinished(PpTask *t);
    void fetchSignature(PpTask *t);
    void verifyAndUnpack(PpTask *t, const QByteArray &baSig);
    void finishDownload(PpTask *t);
    void beginInstall(PpTask *t);
    bool startInstaller(int nAppId, const QString &strSetup);
    void report(PpTask *t, bool bForce);
    void fail(PpTask *t, int nCode, const QString &strText);
    // The package could not be written: its file and the system's reason.
    void failWrite(PpTask *t);
    void dropFiles(PpTask *t);
    void endReply(PpTask *t);
    // Progress within the current version, 0 to kVerWeight - 1.
    int versionProgress(const PpTask *t) const;
    // Position, weights and overall progress of a download.
    void fillProgress(const PpTask *t, taskState &st) const;
    QString appRoot(const PpTask *t) const
    {
        return strRoot + QLatin1Char('/') + QString::number(t->info.nAppId);
    }
};

// Runs once per object, on the first task or downloadRoot() call. The program folder defaults to
// the executable's folder and the download root to its "UpDownload" folder. Hosts are the host of
// Login/ServUrl plus Update/Hosts, either an INI list or one string split at commas, semicolons
// and whitespace, so "a, b;c" gives three hosts.
void PatchpilotPrivate::readConfig()
{
    if (bConfigRead)
        return;
    bConfigRead = true;
    if (!bProgramSet)
        strProgramDir = QCoreApplication::applicationDirPath();
    if (!bRootSet)
        strRoot = Patchpilot::defaultDownloadRoot(strProgramDir);
    const QSettings cfg(strProgramDir + QStringLiteral("/Config.ini"), QSettings::IniFormat);
    if (!bHostsSet) {
        lstHosts.clear();
        const QUrl servUrl(cfg.value(QStringLiteral("Login/ServUrl")).toString());
        if (!servUrl.host().isEmpty())
            lstHosts << servUrl.host();
        const QVariant extra = cfg.value(QStringLiteral("Update/Hosts"));
        const QStringList lstExtra = extra.type() == QVariant::StringList
                                         ? extra.toStringList()
                                         : extra.toString().split(QRegExp(QStringLiteral("[,;\\s]+")),
                                                                  Qt::SkipEmptyParts);
        for (const QString &strHost : lstExtra)
            lstHosts << strHost.trimmed();
    }
    if (!bKeySet) {
        const QString strKey = cfg.value(QStringLiteral("Update/SignKey")).toString();
        // An empty or blank key leaves baSignKey untouched; with it empty, verifyAndUnpack is
        // called without a signature and skips the check.
        if (!strKey.trimmed().isEmpty()) {
            bool bUsable = false;
            baSignKey = PackageCheck::decodeSignKey(strKey, &bUsable);
            bSignKeyBroken = !bUsable;
            if (bSignKeyBroken)
                PPLOG(5, "Update/SignKey is no Ed25519 key: every package will be refused");
        }
    }
    if (!bCapSet) {
        // Megabytes to bytes by << 20, so 512 gives 536870912; 0, a negative value or a missing
        // key keeps the default.
        const qint64 nMb = cfg.value(QStringLiteral("Update/MaxUnpackedMB"), 0).toLongLong();
        if (nMb > 0)
            nMaxUnpacked = nMb << 20;
    }
    PPLOG(3, "download root:%s hosts:%s signing:%d", strRoot.toUtf8().constData(),
          lstHosts.join(QLatin1Char(',')).toUtf8().constData(), baSignKey.isEmpty() && !bSignKeyBroken ? 0 : 1);
}

// Created on first use with q as parent, so it is deleted along with the owner. With
// UserVerifiedRedirectPolicy each redirect waits for redirectAllowed, which the callbacks emit
// only after the new address passes urlAllowed.
QNetworkAccessManager *PatchpilotPrivate::nam()
{
    if (!pNam) {
        pNam = new QNetworkAccessManager(q);
        pNam->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    }
    return pNam;
}

// E.g. 3 MiB of a 4 MiB package gives 75; the whole package would give 100 but is held at 99. The
// offered fileSize is in KB, hence the * 1024.
int PatchpilotPrivate::versionProgress(const PpTask *t) const
{
    if (t->nCur < 0 || t->nCur >= t->vers.size())
        return 0;
    // The length the server announces, else the size the offer gave.
    qint64 nTotal = t->nReplyTotal;
    if (nTotal <= 0 && t->vers.at(t->nCur).info.fileSize > 0)
        nTotal = qint64(t->vers.at(t->nCur).info.fileSize) * 1024;
    if (nTotal <= 0)
        return 0;
    // The full weight only with the end of the whole task.
    return int(qBound<qint64>(0, t->nGot * kVerWeight / nTotal, kVerWeight - 1));
}

void PatchpilotPrivate::fillProgress(const PpTask *t, taskState &st) const
{
    const int nCnt = t->vers.size();
    // nCur of -1 (not started) counts as the first version, and one past the end as the last. With
    // 3 versions and the second at 50, nDownProg is (100 + 50) * 100 / 300 = 50.
    const int nIdx = qBound(0, t->nCur, qMax(0, nCnt - 1));
    st.nCurVerIdx = nIdx + 1;
    st.nVerCnt = nCnt;
    st.nVerWeight = kVerWeight;
    st.nVerProg = t->nCur >= 0 ? versionProgress(t) : 0;
    // The overall share the same weights give, so that the bar a row shows
    // and the percentage the owner works out from the weights agree.
    st.nDownProg = nCnt > 0 ? (nIdx * kVerWeight + st.nVerProg) * 100 / (kVerWeight * nCnt) : 0;
}

// Speed is worked out at most once per second in KB/s from the bytes since the last mark, so 2 MiB
// in 1000 ms gives 2048.
void PatchpilotPrivate::report(PpTask *t, bool bForce)
{
    taskState st;
    fillProgress(t, st);
    const qint64 nElapsed = t->clkSpeed.isValid() ? t->clkSpeed.elapsed() : 0;
    if (nElapsed >= 1000) {
        const qint64 nNow = t->nDoneBytes + t->nGot;
        t->nSpeedKb = int((nNow - t->nSpeedMark) * 1000 / nElapsed / 1024);
        t->nSpeedMark = nNow;
        t->clkSpeed.restart();
    }
    if (!bForce && st.nDownProg == t->nLastProg && t->clkReport.isValid() && t->clkReport.elapsed() < kReportEveryMs)
        return;
    t->nLastProg = st.nDownProg;
    t->clkReport.restart();
    st.nDownSped = t->nSpeedKb;
    emit q->sigTskStt(t->info.nTaskId, st);
}

// The reply is disconnected from q before abort(), so the finished signal that abort raises never
// reaches onPackageFinished; deleteLater, because this may run inside one of that reply's own
// signals. The part file is closed but stays on disk for dropFiles.
void PatchpilotPrivate::endReply(PpTask *t)
{
    if (t->pReply) {
        QNetworkReply *pReply = t->pReply;
        t->pReply = nullptr;
        pReply->disconnect(q);
        pReply->abort();
        pReply->deleteLater();
    }
    if (t->pFile) {
        t->pFile->close();
        t->pFile.reset();
    }
}

// Install tasks keep every folder, since their folders came from the caller. A download removes
// only version folders below the download root; a version not yet begun has an empty folder and is
// skipped.
void PatchpilotPrivate::dropFiles(PpTask *t)
{
    if (t->bInstall)
        return;
    for (const PpVersion &ver : t->vers) {
        if (!ver.strDir.isEmpty() && ver.strDir.startsWith(strRoot + QLatin1Char('/')))
            SafeRemoveTree(ver.strDir);
    }
}

// Runs at most once per task because of bEnded. The stop flag tells a pool job to give up; with a
// job still running, its queued end removes the files once it sees bEnded.
void PatchpilotPrivate::fail(PpTask *t, int nCode, const QString &strText)
{
    if (t->bEnded)
        return;
    taskState st;
    if (t->bInstall) {
        // For an install the index reported is nCur itself, which follows the last progress step
        // received.
        st.nCurVerIdx = qMax(0, t->nCur);
        st.nVerCnt = t->mapIns.size();
    } else {
        // Where the download stood when it failed.
        fillProgress(t, st);
    }
    t->bEnded = true;
    t->stop->store(true);
    endReply(t);
    if (!t->bWorker)
        dropFiles(t);
    PPLOG(5, "task:%d appId:%d failed (%d): %s", t->info.nTaskId, t->info.nAppId, nCode,
          strText.toUtf8().constData());
    st.nProcState = nCode;
    st.strStateText = strText;
    emit q->sigTskStt(t->info.nTaskId, st);
}

// The reason and disk-full state come from the part file, so a full disk is reported as
// kFailDiskFull.
void PatchpilotPrivate::failWrite(PpTask *t)
{
    const bool bDiskFull = t->pFile && t->pFile->diskFull();
    const QString strReason = t->pFile ? t->pFile->errorString() : QStringLiteral("the file was closed");
    fail(t, bDiskFull ? kFailDiskFull : kFailDisk, QStringLiteral("cannot write %1: %2").arg(t->strPart, strReason));
}

// Queued from startTask, so the caller has its task id before any signal; the task is looked up
// again because it may have been cancelled in between.
void PatchpilotPrivate::begin(int nTaskId)
{
    PpTask *t = tasks.value(nTaskId);
    if (!t || t->bEnded)
        return;
    if (t->bInstall) {
        if (t->mapIns.isEmpty()) {
            fail(t, kFailInstall, QStringLiteral("no unpacked version to install"));
            return;
        }
        beginInstall(t);
        return;
    }
    if (t->vers.isEmpty()) {
        fail(t, kFailPackage, QStringLiteral("the task names no version to download"));
        return;
    }
    if (bSignKeyBroken) {
        fail(t, kFailSignature, QStringLiteral("the configured package signing key is unusable"));
        return;
    }
    t->clkSpeed.start();
    nextVersion(t);
}

// Each version gets a folder of its own; its address is checked before anything is created on
// disk.
void PatchpilotPrivate::nextVersion(PpTask *t)
{
    ++t->nCur;
    t->nGot = 0;
    t->nReplyTotal = 0;
    if (t->nCur >= t->vers.size()) {
        finishDownload(t);
        return;
    }
    PpVersion &ver = t->vers[t->nCur];
    const QUrl url(ver.info.packageUrl);
    QString strWhy;
    if (!PackageCheck::urlAllowed(url, lstHosts, &strWhy)) {
        fail(t, kFailRefused, strWhy);
        return;
    }
    ver.strDir = appRoot(t) + QLatin1Char('/') + stampedName(ver.nKey, t->info.nTaskId);
    if (!SafeMakeFolder(ver.strDir)) {
        fail(t, kFailDisk, QStringLiteral("cannot create %1").arg(ver.strDir));
        return;
    }
    t->strPart = ver.strDir + QStringLiteral("/package.zip.part");
    t->pFile.reset(new PartFile);
    if (!t->pFile->open(t->strPart)) {
        failWrite(t);
        return;
    }
    PPLOG(3, "task:%d appId:%d version %d/%d:%s", t->info.nTaskId, t->info.nAppId, t->nCur + 1,
          int(t->vers.size()), ver.info.ver.toUtf8().constData());

    QNetworkRequest req(url);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    // Up to 10 redirects, each checked by the redirected handler below.
    req.setMaximumRedirectsAllowed(10);
    req.setTransferTimeout(nStallMs);
    QNetworkReply *pReply = nam()->get(req);
    // A 1 MiB read buffer bounds what the reply holds in memory; readyRead drains it into the
    // file.
    pReply->setReadBufferSize(1 << 20);
    t->pReply = pReply;
    const int nTaskId = t->info.nTaskId;
    // The offered size in bytes, else nMaxUnpacked: a package growing past it is stopped while it
    // arrives, before the exact size check at the end.
    const qint64 nCap = ver.info.fileSize > 0 ? qint64(ver.info.fileSize) * 1024 : nMaxUnpacked;

    QObject::connect(pReply, &QNetworkReply::redirected, q, [this, nTaskId, pReply](const QUrl &to) {
        PpTask *t = tasks.value(nTaskId);
        if (!t || t->pReply != pReply)
            return;
        QString strWhy;
        if (!PackageCheck::urlAllowed(to, lstHosts, &strWhy)) {
            fail(t, kFailRefused, QStringLiteral("redirect refused: ") + strWhy);
            return;
        }
        emit pReply->redirectAllowed();
    });
    QObject::connect(pReply, &QNetworkReply::downloadProgress, q, [this, nTaskId, pReply](qint64, qint64 nTotal) {
        PpTask *t = tasks.value(nTaskId);
        if (t && t->pReply == pReply && nTotal > 0)
            t->nReplyTotal = nTotal;
    });
    // The chunk is counted before the cap check, so the chunk that crosses the cap is never
    // written.
    QObject::connect(pReply, &QNetworkReply::readyRead, q, [this, nTaskId, pReply, nCap]() {
        PpTask *t = tasks.value(nTaskId);
        if (!t || t->pReply != pReply || !t->pFile)
            return;
        const QByteArray baChunk = pReply->readAll();
        t->nGot += baChunk.size();
        if (t->nGot > nCap) {
            fail(t, kFailSize, QStringLiteral("the package is larger than offered"));
            return;
        }
        if (!t->pFile->write(baChunk)) {
            failWrite(t);
            return;
        }
        report(t, false);
    });
    QObject::connect(pReply, &QNetworkReply::finished, q, [this, nTaskId, pReply]() {
        PpTask *t = tasks.value(nTaskId);
        if (!t || t->pReply != pReply)
            return;
        onPackageFinished(t);
    });
}

// Writes what is left in the reply, and reads status and error before the reply is let go. The
// part file is closed and taken from the task, and given back only on a write failure so failWrite
// can tell its reason. A network error is reported before a bad status, and both before a write
// failure.
void PatchpilotPrivate::onPackageFinished(PpTask *t)
{
    QNetworkReply *pReply = t->pReply;
    bool bWritten = t->pFile != nullptr;
    if (pReply->bytesAvailable() > 0) {
        const QByteArray baRest = pReply->readAll();
        t->nGot += baRest.size();
        bWritten = bWritten && t->pFile->write(baRest);
    }
    const int nStatus = pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError err = pReply->error();
    const QString strErr = pReply->errorString();
    t->pReply = nullptr;
    pReply->deleteLater();
    bWritten = bWritten && t->pFile->close();
    std::unique_ptr<PartFile> pPart = std::move(t->pFile);
    if (err != QNetworkReply::NoError) {
        fail(t, kFailNetwork, QStringLiteral("download failed: %1").arg(strErr));
        return;
    }
    if (nStatus != 200) {
        fail(t, kFailNetwork, QStringLiteral("download answered HTTP %1").arg(nStatus));
        return;
    }
    if (!bWritten) {
        if (pPart)
            t->pFile = std::move(pPart);
        failWrite(t);
        return;
    }
    PpVersion &ver = t->vers[t->nCur];
    ver.nBytes = t->nGot;
    // The received bytes are compared with the offered size in KB by PackageCheck.
    if (!PackageCheck::sizeMatches(t->nGot, ver.info.fileSize)) {
        fail(t, kFailSize, QStringLiteral("received %1 bytes for a package offered as %2 KB")
                               .arg(t->nGot)
                               .arg(ver.info.fileSize));
        return;
    }
    // A signature is fetched only when a key is configured.
    if (baSignKey.isEmpty())
        verifyAndUnpack(t, QByteArray());
    else
        fetchSignature(t);
}

namespace {

// What the signature's address answered, for the reason of a refusal: its
// HTTP status (none when no answer came) and its size.
QString signatureAnswer(QNetworkReply *pReply)
{
    // E.g. "HTTP status 404, 512 bytes"; without a Content-Length header, the bytes buffered so
    // far are given.
    const QVariant vStatus = pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QVariant vLength = pReply->header(QNetworkRequest::ContentLengthHeader);
    const QString strStatus = vStatus.isValid() ? QStringLiteral("HTTP status %1").arg(vStatus.toInt())
                                                : QStringLiteral("no HTTP status");
    if (vLength.isValid())
        return QStringLiteral("%1, %2 bytes").arg(strStatus).arg(vLength.toLongLong());
    return QStringLiteral("%1, %2 bytes so far").arg(strStatus).arg(pReply->bytesAvailable());
}

} // namespace

void PatchpilotPrivate::fetchSignature(PpTask *t)
{
    // The signature lies at the package address with ".sig" added, and is checked against the same
    // host list.
    const QUrl url(t->vers[t->nCur].info.packageUrl + QStringLiteral(".sig"));
    QString strWhy;
    if (!PackageCheck::urlAllowed(url, lstHosts, &strWhy)) {
        fail(t, kFailRefused, strWhy);
        return;
    }
    QNetworkRequest req(url);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    req.setMaximumRedirectsAllowed(10);
    req.setTransferTimeout(nStallMs);
    QNetworkReply *pReply = nam()->get(req);
    t->pReply = pReply;
    const int nTaskId = t->info.nTaskId;
    QObject::connect(pReply, &QNetworkReply::redirected, q, [this, nTaskId, pReply](const QUrl &to) {
        PpTask *t = tasks.value(nTaskId);
        if (!t || t->pReply != pReply)
            return;
        QString strWhy;
        if (!PackageCheck::urlAllowed(to, lstHosts, &strWhy)) {
            fail(t, kFailRefused, QStringLiteral("redirect refused: ") + strWhy);
            return;
        }
        emit pReply->redirectAllowed();
    });
    // Refused for what the answer is: a status other than 200 (an error page
    // is no signature, however long) before its length.
    QObject::connect(pReply, &QNetworkReply::readyRead, q, [this, nTaskId, pReply]() {
        PpTask *t = tasks.value(nTaskId);
        if (!t || t->pReply != pReply)
            return;
        const QVariant vStatus = pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Checked on each readyRead, so an oversized or wrong answer is stopped before it is read
        // in full; fail() aborts the reply.
        if (vStatus.isValid() && vStatus.toInt() != 200)
            fail(t, kFailSignature, QStringLiteral("no signature for the package: ") + signatureAnswer(pReply));
        else if (pReply->bytesAvailable() > 64)
            fail(t, kFailSignature,
                 QStringLiteral("the package signature is longer than 64 bytes: ") + signatureAnswer(pReply));
    });
    QObject::connect(pReply, &QNetworkReply::finished, q, [this, nTaskId, pReply]() {
        PpTask *t = tasks.value(nTaskId);
        if (!t || t->pReply != pReply)
            return;
        // Cleared first, so no later signal of this reply is taken for the task's current one.
        t->pReply = nullptr;
        pReply->deleteLater();
        const int nStatus = pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (pReply->error() != QNetworkReply::NoError || nStatus != 200) {
            fail(t, kFailSignature, QStringLiteral("no signature for the package: %1 (%2)")
                                        .arg(signatureAnswer(pReply), pReply->errorString()));
            return;
        }
        verifyAndUnpack(t, pReply->readAll());
    });
}

void PatchpilotPrivate::verifyAndUnpack(PpTask *t, const QByteArray &baSig)
{
    // A copy, because the pool job captures it by value and the task may be deleted while the job
    // runs.
    const PpVersion ver = t->vers.at(t->nCur);
    const QString strPart = ver.strDir + QStringLiteral("/package.zip.part");
    const QString strZip = ver.strDir + QStringLiteral("/package.zip");
    // rename does not replace an existing file, so an older package.zip is removed first.
    QFile::remove(strZip);
    if (!QFile::rename(strPart, strZip)) {
        fail(t, kFailDisk, QStringLiteral("cannot keep the package %1").arg(strZip));
        return;
    }
    // From here a cancel or failure leaves the files and the task's deletion to the queued end
    // below.
    t->bWorker = true;
    const int nTaskId = t->info.nTaskId;
    const QByteArray baKey = baSignKey;
    const qint64 nCap = nMaxUnpacked;
    const bool bFull = t->bFull;
    std::shared_ptr<std::atomic_bool> stop = t->stop;
    // Checks the signature when a key is set, unpacks into "files" within the cap while watching
    // the stop flag, and for a full package requires the installer as a plain file rather than a
    // link. The zip is removed whatever the outcome.
    pool.start([this, nTaskId, strZip, baSig, baKey, nCap, bFull, stop, ver]() {
        QString strErr;
        int nCode = 0;
        if (!baKey.isEmpty() && !PackageCheck::signatureValid(strZip, baKey, baSig, &strErr))
            nCode = kFailSignature;
        const QString strFiles = ver.strDir + QStringLiteral("/files");
        bool bDiskFull = false;
        if (nCode == 0 && !PackageCheck::unpackZip(strZip, strFiles, nCap, &strErr, stop.get(), nullptr, &bDiskFull))
            nCode = bDiskFull ? kFailDiskFull : kFailPackage;
        QString strResult = strFiles;
        if (nCode == 0 && bFull) {
            strResult = strFiles + QLatin1Char('/') + Patchpilot::installerName();
            const QFileInfo fi(strResult);
            if (!fi.isFile() || fi.isSymLink()) {
                nCode = kFailPackage;
                strErr = QStringLiteral("the full package holds no %1").arg(Patchpilot::installerName());
            }
        }
        QFile::remove(strZip);
        // Queued to q's thread, where the task map is used; the task is looked up again by id.
        QMetaObject::invokeMethod(
            q,
            [this, nTaskId, nCode, strErr, strResult]() {
                PpTask *t = tasks.value(nTaskId);
                if (!t)
                    return;
                t->bWorker = false;
                // Cancelled while the job ran: the job's end owns removing the files and deleting
                // the task.
                if (t->bCancelled) {
                    dropFiles(t);
                    tasks.remove(nTaskId);
                    delete t;
                    return;
                }
                if (t->bEnded) {
                    dropFiles(t);
                    return;
                }
                if (nCode != 0) {
                    fail(t, nCode, strErr);
                    return;
                }
                const PpVersion &cur = t->vers.at(t->nCur);
                // The result only ever holds versions that passed every check; the next version
                // starts right away.
                t->result[cur.nKey] = strResult;
                t->nDoneBytes += cur.nBytes;
                nextVersion(t);
            },
            Qt::QueuedConnection);
    });
    // Every byte of the version is here; it is being checked and unpacked.
    // Last: the owner may cancel the task from inside the report.
    report(t, true);
}

// Replaces the application's entry in lastByApp, so a lookup by application id returns the latest
// finished download.
void PatchpilotPrivate::finishDownload(PpTask *t)
{
    t->bEnded = true;
    t->nVerType = t->bFull ? 1 : 0;
    lastByApp[t->info.nAppId] = PpResult{t->info.nTaskId, t->result, t->nVerType};
    PPLOG(3, "task:%d appId:%d downloaded %d versions", t->info.nTaskId, t->info.nAppId, int(t->vers.size()));
    // The end of a download carries no weight: the overall progress that the
    // weights give is that of an installation, and nothing is installed yet.
    taskState st;
    st.nDownProg = 100;
    st.nDownSped = t->nSpeedKb;
    st.nCurVerIdx = 0;
    st.nVerCnt = t->vers.size();
    emit q->sigTskStt(t->info.nTaskId, st);
}

bool PatchpilotPrivate::startInstaller(int nAppId, const QString &strSetup)
{
    if (fnInstallerStart)
        return fnInstallerStart(nAppId, strSetup);
    // The installer runs detached, with its own folder as working directory.
    return QProcess::startDetached(strSetup, QStringList(), QFileInfo(strSetup).absolutePath());
}

// Checks everything before any signal or change, then either starts a lone installer or applies
// the versions on the pool.
void PatchpilotPrivate::beginInstall(PpTask *t)
{
    // A copy: the owner may cancel and so delete the task from inside any
    // signal below.
    const taskInfo info = t->info;
    const QString strExe = QDir::fromNativeSeparators(info.strMainExeDir);
    const QString strTarget = QFileInfo(strExe).absolutePath();
    // Application id 0 and task type 1 are only handed over with the signal; the task ends without
    // touching any file.
    if (info.nAppId == 0 || info.nTaskType == 1) {
        // The running program cannot replace itself: the self-replacement
        // program takes these versions over.
        t->bEnded = true;
        emit q->sigRepInstVelorn(info, t->mapIns, 1);
        return;
    }
    // The target is the folder of the main executable, which must be absolute and lie inside the
    // program folder once both are resolved.
    if (!QDir::isAbsolutePath(strExe) || !PatchApply::isInside(strTarget, strProgramDir)) {
        fail(t, kFailInstall, QStringLiteral("install target outside the program folder: %1").arg(strExe));
        return;
    }
    bool bInstaller = false;
    for (auto it = t->mapIns.constBegin(); it != t->mapIns.constEnd(); ++it) {
        if (!PatchApply::isInside(it.value(), strRoot)) {
            fail(t, kFailInstall, QStringLiteral("version %1 does not lie in the download folder").arg(it.key()));
            return;
        }
        // Installed by this user: only what no one else could have placed or changed.
        QString strWhy;
        // The ownership walk stops at the program folder when the download root lies inside it,
        // else at the root itself.
        const QString strTop = PatchApply::isInside(strRoot, strProgramDir) ? strProgramDir : strRoot;
        if (!SafeOwnedPath(it.value(), strTop, &strWhy)) {
            fail(t, kFailInstall,
                 QStringLiteral("version %1 could have been placed by another user: %2").arg(it.key()).arg(strWhy));
            return;
        }
        const QFileInfo fi(it.value());
        // A file rather than a folder counts as an installer.
        if (fi.isFile())
            bInstaller = true;
    }
    if (bInstaller && t->mapIns.size() != 1) {
        fail(t, kFailInstall, QStringLiteral("an installer must come alone"));
        return;
    }
    // The owner may cancel the task from inside this signal, hence the look-up again by id.
    emit q->sigTskDwnSucToIns(info.nAppId, info.nTaskType == 3 ? 1 : 0, 0);
    t = tasks.value(info.nTaskId);
    if (!t || t->bEnded)
        return;

    if (bInstaller) {
        // The canonical path resolves every link, so the program started is the file that was
        // checked.
        const QString strSetup = QFileInfo(t->mapIns.first()).canonicalFilePath();
        PPLOG(3, "task:%d appId:%d starts installer %s", info.nTaskId, info.nAppId, strSetup.toUtf8().constData());
        const bool bStarted = startInstaller(info.nAppId, strSetup);
        // The owner's start may have ended the task.
        t = tasks.value(info.nTaskId);
        if (!t || t->bEnded)
            return;
        if (!bStarted) {
            fail(t, kFailStart, QStringLiteral("cannot start the installer %1").arg(strSetup));
            return;
        }
        t->bEnded = true;
        // verIntToStr turns the key into dotted form, e.g. 10203 into "1.2.3".
        emit q->sigFullStartInstall(info.nAppId, PatchApply::verIntToStr(t->mapIns.firstKey()));
        taskState st;
        st.nCurVerIdx = 1;
        st.nVerWeight = kVerWeight;
        st.nVerProg = kVerWeight;
        st.nVerCnt = 1;
        emit q->sigTskStt(info.nTaskId, st);
        return;
    }

    QStringList lstDirs;
    for (auto it = t->mapIns.constBegin(); it != t->mapIns.constEnd(); ++it)
        lstDirs << QFileInfo(it.value()).canonicalFilePath();
    // Named "backup-0-<hex ms>-<task id>" below the application's folder, matching the "backup-*"
    // pattern that recoverAll looks for.
    const QString strBackup = appRoot(t) + QStringLiteral("/backup-") + stampedName(0, info.nTaskId);
    const int nTaskId = info.nTaskId;
    const int nCnt = lstDirs.size();
    const QString strRootDir = strRoot;
    std::shared_ptr<std::atomic_bool> stop = t->stop;
    // The newest version applied is what is installed.
    const int nAppId = info.nAppId;
    // lastKey is the highest key, so keys 10201 and 10203 record "1.2.3".
    const QString strVer = PatchApply::verIntToStr(t->mapIns.lastKey());
    const Patchpilot::InstallRecorder fnRecordVer = fnRecord;
    // Without a recorder the commit always agrees; a refusal has the version put in front of the
    // recorder's reason.
    const PatchApply::Commit commit = [fnRecordVer, nAppId, strVer](QString *pstrError) {
        if (!fnRecordVer || fnRecordVer(nAppId, strVer, pstrError))
            return true;
        *pstrError = QStringLiteral("version %1 not recorded: %2").arg(strVer, *pstrError);
        return false;
    };
    t->bWorker = true;
    t->nCur = 0;
    pool.start([this, nTaskId, nCnt, strTarget, lstDirs, strBackup, stop, strRootDir, commit, nAppId, strVer]() {
        int nLastSent = -1;
        auto progress = [this, nTaskId, nCnt, &nLastSent](int nIdx, int nPermille) {
            // nStep counts 50-permille steps over the whole run, e.g. version 2 at 430 gives (2000
            // + 430) / 50 = 48; only a new step is sent, so at most about 20 per version.
            // nLastSent lives on the job's stack and is used only on that thread.
            const int nStep = (nIdx * 1000 + nPermille) / 50;
            if (nStep == nLastSent)
                return;
            nLastSent = nStep;
            QMetaObject::invokeMethod(
                q,
                [this, nTaskId, nCnt, nIdx, nPermille]() {
                    PpTask *t = tasks.value(nTaskId);
                    if (!t || t->bEnded || t->bCancelled)
                        return;
                    t->nCur = nIdx - 1;
                    taskState st;
                    st.nCurVerIdx = nIdx;
                    st.nVerWeight = kVerWeight;
                    // E.g. 430 permille gives 43, and 1000 gives 100 held at 99.
                    st.nVerProg = qMin(kVerWeight - 1, nPermille * kVerWeight / 1000); // full only with the end
                    st.nVerCnt = nCnt;
                    emit q->sigTskStt(nTaskId, st);
                },
                Qt::QueuedConnection);
        };
        QString strErr;
        // Undone and UndoFailed both count as failure; strErr carries the reason.
        const bool bOk = PatchApply::run(strTarget, lstDirs, strBackup, nAppId, strVer, progress, &strErr, stop.get(),
                                         commit)
                         == PatchApply::Applied;
        if (bOk) {
            // The versions are in place; their unpacked copies are not needed any more.
            for (const QString &strDir : lstDirs) {
                // The parent of each applied folder is the version's own folder; it is removed
                // only when it lies below the download root.
                const QString strVerDir = QFileInfo(strDir).absolutePath();
                if (strVerDir.startsWith(strRootDir + QLatin1Char('/')))
                    SafeRemoveTree(strVerDir);
            }
        }
        QMetaObject::invokeMethod(
            q,
            [this, nTaskId, nCnt, bOk, strErr]() {
                PpTask *t = tasks.value(nTaskId);
                if (!t)
                    return;
                t->bWorker = false;
                // A cancelled install is only deleted; its folders are kept, as for any install
                // task.
                if (t->bCancelled) {
                    tasks.remove(nTaskId);
                    delete t;
                    return;
                }
                if (!bOk) {
                    fail(t, kFailInstall, strErr);
                    return;
                }
                t->bEnded = true;
                taskState st;
                st.nCurVerIdx = nCnt;
                st.nVerWeight = kVerWeight;
                st.nVerProg = kVerWeight;
                st.nVerCnt = nCnt;
                emit q->sigTskStt(nTaskId, st);
            },
            Qt::QueuedConnection);
    });
}

Patchpilot::Patchpilot()
    : d(new PatchpilotPrivate(this))
{
    // Registered so taskInfo, taskState and the maps can travel through queued connections between
    // threads.
    qRegisterMetaType<taskInfo>("taskInfo");
    qRegisterMetaType<taskState>("taskState");
    qRegisterMetaType<QMap<int, QString>>("QMap<int,QString>");
    qRegisterMetaType<QMap<int, versionInfo>>("QMap<int,versionInfo>");
    // At most two pool jobs run at once; more wait in the pool's queue.
    d->pool.setMaxThreadCount(2);
}

// Stops every task and aborts its reply, then waits for all pool jobs, whose lambdas capture this,
// before anything is deleted.
Patchpilot::~Patchpilot()
{
    for (PpTask *t : qAsConst(d->tasks)) {
        t->stop->store(true);
        d->endReply(t);
    }
    d->pool.waitForDone();
    // Downloads cut short by the end of the program are of no use to anyone.
    for (PpTask *t : qAsConst(d->tasks)) {
        // Downloads cancelled or not finished (nVerType still -1) lose their folders; finished
        // ones keep them for a later install.
        if (!t->bInstall && (t->bCancelled || t->nVerType < 0))
            d->dropFiles(t);
    }
    qDeleteAll(d->tasks);
    delete d;
}

// Writes the new task id back into the caller's tTskInfo. With nIfInsOnly equal to 1 the map holds
// folders to install; otherwise the versions come from the offer's map, in ascending key order.
void Patchpilot::startTask(taskInfo &tTskInfo, QMap<int, QString> mapVerDcpFleDir)
{
    d->readConfig();
    tTskInfo.nTaskId = d->nNextTaskId++;
    PpTask *t = new PpTask;
    t->info = tTskInfo;
    // An installation without versions fails; it never turns into a download
    // that nobody asked for.
    if (tTskInfo.nIfInsOnly == 1) {
        t->bInstall = true;
        t->mapIns = mapVerDcpFleDir;
    } else {
        for (auto it = tTskInfo.mapVerAndInfo.constBegin(); it != tTskInfo.mapVerAndInfo.constEnd(); ++it) {
            PpVersion ver;
            ver.nKey = it.key();
            ver.info = it.value();
            t->vers.append(ver);
        }
        t->bFull = t->vers.size() == 1 && t->vers.first().info.isFullPackage == 1;
    }
    d->tasks.insert(tTskInfo.nTaskId, t);
    PPLOG(3, "task:%d type:%d appId:%d installOnly:%d versions:%d", tTskInfo.nTaskId, tTskInfo.nTaskType,
          tTskInfo.nAppId, t->bInstall ? 1 : 0, int(t->bInstall ? t->mapIns.size() : t->vers.size()));
    const int nTaskId = tTskInfo.nTaskId;
    QMetaObject::invokeMethod(this, [this, nTaskId]() { d->begin(nTaskId); }, Qt::QueuedConnection);
}

// lastByApp loses its entry only when it came from this very task, so an older finished download
// of the same application stays.
void Patchpilot::cancelTask(int nTaskId)
{
    PpTask *t = d->tasks.value(nTaskId);
    if (!t)
        return;
    PPLOG(3, "task:%d appId:%d cancelled", nTaskId, t->info.nAppId);
    t->bCancelled = true;
    t->bEnded = true;
    t->stop->store(true);
    d->endReply(t);
    auto last = d->lastByApp.find(t->info.nAppId);
    if (last != d->lastByApp.end() && last->nTaskId == nTaskId)
        d->lastByApp.erase(last);
    // A running pool job deletes the task on its queued end.
    if (t->bWorker)
        return; // the worker's end removes the files and the task
    d->dropFiles(t);
    d->tasks.remove(nTaskId);
    delete t;
}

// A finished task is only forgotten; its folders stay so its result can still be installed.
void Patchpilot::delOneTask(int nTaskId)
{
    PpTask *t = d->tasks.value(nTaskId);
    if (!t)
        return;
    if (!t->bEnded || t->bWorker) {
        // Still running: nothing it has fetched so far can be used.
        cancelTask(nTaskId);
        return;
    }
    d->tasks.remove(nTaskId);
    delete t;
}

// nId is taken as a task id first: an install task or an unfinished download gives an empty map
// and leaves nVerType unchanged. Only when no task has that id is it looked up as an application
// id.
QMap<int, QString> Patchpilot::getMapVerDecpFleDir(int nId, int &nVerType)
{
    if (PpTask *t = d->tasks.value(nId)) {
        if (!t->bInstall && t->nVerType >= 0) {
            nVerType = t->nVerType;
            return t->result;
        }
        return {};
    }
    const auto it = d->lastByApp.constFind(nId);
    if (it != d->lastByApp.constEnd()) {
        nVerType = it->nVerType;
        return it->map;
    }
    return {};
}

bool Patchpilot::isDownloading(int nTaskId) const
{
    const PpTask *t = d->tasks.value(nTaskId);
    // Only a download that has not ended counts; an install task never does.
    return t && !t->bInstall && !t->bEnded;
}

int Patchpilot::runningDownloads() const
{
    int nCount = 0;
    for (const PpTask *t : qAsConst(d->tasks)) {
        if (!t->bInstall && !t->bEnded)
            ++nCount;
    }
    return nCount;
}

QString Patchpilot::downloadRoot() const
{
    d->readConfig();
    return d->strRoot;
}

void Patchpilot::setDownloadRoot(const QString &strDir)
{
    // Cleaned and with '/' separators, so the prefix checks in dropFiles and the install job
    // compare like with like.
    d->strRoot = QDir::cleanPath(QDir::fromNativeSeparators(strDir));
    d->bRootSet = true;
}

void Patchpilot::setProgramDir(const QString &strDir)
{
    d->strProgramDir = QDir::cleanPath(QDir::fromNativeSeparators(strDir));
    d->bProgramSet = true;
    // The download root follows the program folder unless it was set on its own.
    if (!d->bRootSet)
        d->strRoot = defaultDownloadRoot(d->strProgramDir);
}

void Patchpilot::setAllowedHosts(const QStringList &lstHosts)
{
    d->lstHosts = lstHosts;
    d->bHostsSet = true;
}

void Patchpilot::setSignKey(const QByteArray &baKey)
{
    d->baSignKey = baKey;
    // A key that is not empty and not 32 bytes long is marked unusable, so begin fails every
    // download.
    d->bSignKeyBroken = !baKey.isEmpty() && baKey.size() != 32;
    d->bKeySet = true;
}

void Patchpilot::setMaxUnpackedBytes(qint64 nBytes)
{
    d->nMaxUnpacked = nBytes;
    d->bCapSet = true;
}

void Patchpilot::setStallTimeoutMs(int nMs)
{
    d->nStallMs = nMs;
}

void Patchpilot::setInstallRecorder(InstallRecorder fnRecord)
{
    d->fnRecord = std::move(fnRecord);
}

void Patchpilot::setInstallerStart(std::function<bool(int nAppId, const QString &strSetup)> fnStart)
{
    d->fnInstallerStart = std::move(fnStart);
}

QString Patchpilot::installerName()
{
    return QStringLiteral("Setup.exe");
}

const char *Patchpilot::installProgramVariable()
{
    return "VELORN_INSTALL_PROGRAM";
}

QString Patchpilot::defaultDownloadRoot(const QString &strProgramDir)
{
    return strProgramDir + QStringLiteral("/UpDownload");
}
