#include "SwapJob.h"

#include "DownloadLock.h"
#include "PatchApply.h"
#include "ProcessTable.h"
#include "Patchpilot.h"
#include "SafeWrite.h"
#include "Scribo.h"
#include "VersionRecord.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTextStream>
#include <QThread>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#define SWLOG(level, fmt, ...) SCRIBO_LOG(level, "Patchswap", fmt, ##__VA_ARGS__)

namespace Swap {

namespace {

bool safeName(const QString &strName)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9._-]+$"));
    return re.match(strName).hasMatch() && strName != QLatin1String(".") && strName != QLatin1String("..");
}

bool isRegularFile(const QString &strPath)
{
    struct stat st;
    return ::lstat(QFile::encodeName(strPath).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// The version folders must be unpacked downloads of this program folder;
// each is held from here on.
bool checkVersionDirs(SwapJob *pJob, QString *pstrError)
{
    const QString strRoot = Patchpilot::defaultDownloadRoot(pJob->strProgramDir);
    for (auto it = pJob->mapVerDirs.begin(); it != pJob->mapVerDirs.end(); ++it) {
        if (it.key() <= 0) {
            *pstrError = QStringLiteral("version number %1").arg(it.key());
            return false;
        }
        const QString strDir = it.value();
        const QFileInfo fi(strDir);
        // A path that is not there resolves to nothing: it is a missing
        // download where the downloads lie, or a folder elsewhere.
        if (!fi.exists() && !fi.isSymLink()) {
            *pstrError = PatchApply::wouldBeInside(strDir, strRoot)
                             ? QStringLiteral("version %1 is no unpacked folder: %2 does not exist").arg(it.key()).arg(strDir)
                             : QStringLiteral("version folder outside %1: %2").arg(strRoot, strDir);
            return false;
        }
        if (!PatchApply::isInside(strDir, strRoot)) {
            *pstrError = QStringLiteral("version folder outside %1: %2").arg(strRoot, strDir);
            return false;
        }
        if (!fi.isDir()) {
            *pstrError = QStringLiteral("version %1 is no unpacked folder: %2 is not a folder").arg(it.key()).arg(strDir);
            return false;
        }
        QString strNotOurs;
        if (!SafeOwnedPath(strDir, pJob->strProgramDir, &strNotOurs)) {
            *pstrError = QStringLiteral("version %1 could have been placed by another user: %2").arg(it.key()).arg(strNotOurs);
            return false;
        }
        const QString strCanon = fi.canonicalFilePath();
        auto lock = std::make_shared<DownloadLock>();
        QString strWhy;
        const QString strVerFolder =
            DownloadLock::versionFolderOf(strCanon, QFileInfo(strRoot).canonicalFilePath());
        if (strVerFolder.isEmpty() || !lock->hold(strVerFolder, &strWhy) || !QFileInfo(strCanon).isDir()) {
            *pstrError = QStringLiteral("version %1 is no unpacked folder: %2")
                             .arg(it.key())
                             .arg(strWhy.isEmpty() ? strDir + QStringLiteral(" does not exist") : strWhy);
            return false;
        }
        pJob->lstHeld.push_back(lock);
        it.value() = strCanon;
    }
    return true;
}

} // namespace

bool parseArguments(const QStringList &lstArgs, SwapJob *pJob, QString *pstrError)
{
    int nAllVer = -1;
    bool bHasType = false, bHasApp = false;
    for (const QString &strArg : lstArgs) {
        if (strArg.startsWith(QLatin1String("mainexe:"))) {
            pJob->strMainExe = QDir::fromNativeSeparators(strArg.mid(8));
        } else if (strArg.startsWith(QLatin1String("subexeNms:"))) {
            pJob->lstSubExeNms = strArg.mid(10).split(QLatin1Char('?'), Qt::SkipEmptyParts);
        } else if (strArg.startsWith(QLatin1String("allVerNums:"))) {
            nAllVer = strArg.mid(11).toInt();
        } else if (strArg.startsWith(QLatin1String("uptsktype:"))) {
            pJob->nTaskType = strArg.mid(10).toInt(&bHasType);
        } else if (strArg.startsWith(QLatin1String("appid:"))) {
            pJob->nAppId = strArg.mid(6).toInt(&bHasApp);
        } else if (strArg.startsWith(QLatin1String("version:"))) {
            const int nAt = strArg.indexOf(QLatin1String("decpDir:"));
            bool bNum = false;
            const int nVer = nAt > 8 ? strArg.mid(8, nAt - 8).toInt(&bNum) : 0;
            if (!bNum) {
                *pstrError = QStringLiteral("unreadable version argument: %1").arg(strArg);
                return false;
            }
            pJob->mapVerDirs[nVer] = QDir::fromNativeSeparators(strArg.mid(nAt + 8));
        } else {
            *pstrError = QStringLiteral("unknown argument: %1").arg(strArg);
            return false;
        }
    }
    if (pJob->strMainExe.isEmpty() || !QDir::isAbsolutePath(pJob->strMainExe) || !isRegularFile(pJob->strMainExe)
        || !safeName(QFileInfo(pJob->strMainExe).fileName())) {
        *pstrError = QStringLiteral("no usable program: %1").arg(pJob->strMainExe);
        return false;
    }
    pJob->strMainExe = QFileInfo(pJob->strMainExe).canonicalFilePath();
    pJob->strProgramDir = QFileInfo(pJob->strMainExe).absolutePath();
    pJob->strTargetDir = pJob->strProgramDir;
    for (const QString &strName : qAsConst(pJob->lstSubExeNms)) {
        if (!safeName(strName)) {
            *pstrError = QStringLiteral("unsafe executable name: %1").arg(strName);
            return false;
        }
    }
    if (!bHasType || !bHasApp || pJob->nTaskType != 1 || pJob->nAppId != 0) {
        *pstrError = QStringLiteral("only the main program is replaced (type %1, application %2)")
                         .arg(pJob->nTaskType)
                         .arg(pJob->nAppId);
        return false;
    }
    if (pJob->mapVerDirs.isEmpty() || nAllVer != pJob->mapVerDirs.size()) {
        *pstrError = QStringLiteral("%1 versions announced, %2 given").arg(nAllVer).arg(pJob->mapVerDirs.size());
        return false;
    }
    if (!checkVersionDirs(pJob, pstrError))
        return false;
    pJob->strVersion = PatchApply::verIntToStr(pJob->mapVerDirs.lastKey());
    return true;
}

bool readSetup(const QString &strSetupDir, SwapJob *pJob, QString *pstrError)
{
    const QString strIni = strSetupDir + QStringLiteral("/setup.ini");
    if (!isRegularFile(strIni)) {
        *pstrError = QStringLiteral("no setup.ini beside the installer");
        return false;
    }
    // The program folder is the nearest folder above that holds the program
    // and whose download root holds this installer.
    QDir dir(strSetupDir);
    QString strProgramDir;
    while (dir.cdUp()) {
        if (isRegularFile(dir.filePath(QStringLiteral("Velorn.exe")))
            && PatchApply::isInside(strSetupDir, Patchpilot::defaultDownloadRoot(dir.absolutePath()))) {
            strProgramDir = dir.absolutePath();
            break;
        }
    }
    if (strProgramDir.isEmpty()) {
        *pstrError = QStringLiteral("the installer lies in no program folder's downloads");
        return false;
    }
    // What it says is installed by this user: only a setup no one else
    // could have placed or changed.
    QString strNotOurs;
    if (!SafeOwnedPath(strIni, strProgramDir, &strNotOurs)
        || (QFileInfo(strSetupDir + QStringLiteral("/files")).exists()
            && !SafeOwnedPath(strSetupDir + QStringLiteral("/files"), strProgramDir, &strNotOurs))) {
        *pstrError = QStringLiteral("the setup could have been placed by another user: %1").arg(strNotOurs);
        return false;
    }
    const QSettings ini(strIni, QSettings::IniFormat);
    bool bApp = false;
    pJob->nAppId = ini.value(QStringLiteral("Setup/AppId")).toString().toInt(&bApp);
    const QString strTarget = QDir::fromNativeSeparators(ini.value(QStringLiteral("Setup/Target")).toString());
    const QString strMainExe = ini.value(QStringLiteral("Setup/MainExe")).toString();
    pJob->strVersion = ini.value(QStringLiteral("Setup/Version")).toString();
    if (!bApp || pJob->nAppId < 0 || !safeName(strMainExe)) {
        *pstrError = QStringLiteral("setup.ini names no application or program");
        return false;
    }
    const QStringList parts = strTarget.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (QDir::isAbsolutePath(strTarget)) {
        *pstrError = QStringLiteral("absolute install folder %1").arg(strTarget);
        return false;
    }
    for (const QString &strPart : parts) {
        if (!safeName(strPart)) {
            *pstrError = QStringLiteral("unsafe install folder %1").arg(strTarget);
            return false;
        }
    }
    // Installed only where the application runs from: the main program from
    // the program folder, a module from the folder of the program its tile
    // starts, which the program that started this installer names (a module
    // folder, a configured one, or wherever a route program lies).
    const QString strGivenFolder = parts.isEmpty() ? strProgramDir : strProgramDir + QLatin1Char('/') + parts.join(QLatin1Char('/'));
    if (pJob->nAppId == 0 && !parts.isEmpty()) {
        *pstrError = QStringLiteral("the main program runs from the program folder, not from install folder %1")
                         .arg(strTarget);
        return false;
    }
    if (pJob->nAppId != 0) {
        const QString strProgram = QDir::cleanPath(qEnvironmentVariable(Patchpilot::installProgramVariable()));
        const QString strRunsFrom = QFileInfo(strProgram).path();
        const QString strRoot = Patchpilot::defaultDownloadRoot(strProgramDir);
        const QString strTmpUp = strProgramDir + QStringLiteral("/VelornTmpUp");
        if (strProgram.isEmpty() || !QDir::isAbsolutePath(strProgram)
            || !PatchApply::wouldBeInside(strRunsFrom, strProgramDir) || PatchApply::wouldBeInside(strRunsFrom, strRoot)
            || PatchApply::wouldBeInside(strRunsFrom, strTmpUp) || strRunsFrom == strRoot || strRunsFrom == strTmpUp) {
            *pstrError = QStringLiteral("application %1 has no folder of its own in the program folder to install "
                                        "into (its program: %2)")
                             .arg(pJob->nAppId)
                             .arg(strProgram.isEmpty() ? QStringLiteral("not given") : strProgram);
            return false;
        }
        if (QDir::cleanPath(strGivenFolder) != strRunsFrom || strMainExe != QFileInfo(strProgram).fileName()) {
            *pstrError = QStringLiteral("application %1 runs as %2, not from install folder %3 as %4")
                             .arg(pJob->nAppId)
                             .arg(strProgram)
                             .arg(strTarget.isEmpty() ? QStringLiteral("(the program folder)") : strTarget)
                             .arg(strMainExe);
            return false;
        }
    }
    static const QRegularExpression reVer(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    if (!reVer.match(pJob->strVersion).hasMatch()) {
        *pstrError = QStringLiteral("setup.ini names no version");
        return false;
    }
    pJob->strProgramDir = strProgramDir;
    pJob->strTargetDir = strGivenFolder;
    pJob->strMainExe = pJob->strTargetDir + QLatin1Char('/') + strMainExe;
    pJob->nTaskType = pJob->nAppId == 0 ? 1 : 3;
    pJob->bRestart = pJob->nAppId == 0;
    // The package's own download is held while it installs.
    auto lock = std::make_shared<DownloadLock>();
    QString strWhy;
    const QString strVerFolder = DownloadLock::versionFolderOf(
        QFileInfo(strSetupDir).canonicalFilePath(),
        QFileInfo(Patchpilot::defaultDownloadRoot(strProgramDir)).canonicalFilePath());
    if (strVerFolder.isEmpty() || !lock->hold(strVerFolder, &strWhy)) {
        *pstrError = QStringLiteral("the package's download cannot be held: %1").arg(strWhy);
        return false;
    }
    pJob->lstHeld.push_back(lock);
    const QString strFiles = strSetupDir + QStringLiteral("/files");
    if (!QFileInfo(strFiles).isDir()) {
        *pstrError = QStringLiteral("the package holds no files folder");
        return false;
    }
    pJob->mapVerDirs.insert(1, QFileInfo(strFiles).canonicalFilePath());
    return true;
}

QList<Proc> findBlockers(const SwapJob &job, const QString &strInsideDir)
{
    QList<Proc> lstFound;
    const QString strMain = QFileInfo(job.strMainExe).absoluteFilePath();
    for (const ProcessEntry &entry : ProcessTable::ofThisUser()) {
        const QString &strExe = entry.program;
        if (strExe.isEmpty())
            continue;
        const QString strDir = QFileInfo(strExe).absolutePath();
        const bool bMain = strExe == strMain;
        const bool bInside = !strInsideDir.isEmpty()
                             && (strDir == strInsideDir || strDir.startsWith(strInsideDir + QLatin1Char('/')));
        const bool bNamed = job.lstSubExeNms.contains(QFileInfo(strExe).fileName())
                            && (strDir == job.strProgramDir
                                || strDir.startsWith(job.strProgramDir + QLatin1Char('/')));
        if (bMain || bInside || bNamed)
            lstFound.append({pid_t(entry.pid), strExe, entry.startTime});
    }
    return lstFound;
}

bool waitForBlockers(const SwapJob &job, const QString &strInsideDir, int nGraceMs)
{
    QElapsedTimer clk;
    clk.start();
    int nStage = 0; // 0 waiting, 1 asked to end, 2 ended
    // Each one the very process found: one that took over its id since is
    // never signalled.
    auto signalAll = [](const QList<Proc> &lst, int nSignal, int nLevel, const char *pszWhat) {
        for (const Proc &proc : lst) {
            SWLOG(nLevel, "%s pid:%d (%s)", pszWhat, int(proc.pid), proc.strExe.toUtf8().constData());
            OwnProcess::hold(proc.pid, proc.nStartTime).signal(nSignal);
        }
    };
    for (;;) {
        const QList<Proc> lst = findBlockers(job, strInsideDir);
        if (lst.isEmpty())
            return true;
        if (nStage == 0 && clk.elapsed() >= nGraceMs) {
            signalAll(lst, SIGTERM, 3, "asking to end");
            nStage = 1;
            clk.restart();
        } else if (nStage == 1 && clk.elapsed() >= 10000) {
            signalAll(lst, SIGKILL, 5, "ending");
            nStage = 2;
            clk.restart();
        } else if (nStage == 2 && clk.elapsed() >= 5000) {
            SWLOG(5, "pid:%d does not end", int(lst.first().pid));
            return false;
        }
        QThread::msleep(100);
    }
}

bool recordMainVersion(const QString &strProgramDir, const QString &strVersion, QString *pstrError)
{
    return VersionRecord::write(strProgramDir, 0, strVersion, pstrError);
}

QString programDirOf(const QString &strSelfDir)
{
    const QString strSelf = QFileInfo(strSelfDir).canonicalFilePath();
    if (strSelf.isEmpty())
        return QString();
    QDir dir(strSelf);
    while (dir.cdUp()) {
        const QString strDir = dir.absolutePath();
        if (!isRegularFile(strDir + QStringLiteral("/Velorn.exe")))
            continue;
        if (strSelf == strDir + QStringLiteral("/VelornTmpUp")
            || PatchApply::isInside(strSelf, Patchpilot::defaultDownloadRoot(strDir)))
            return strDir;
    }
    return QString();
}

namespace {

QString pendingFile(const QString &strProgramDir)
{
    return strProgramDir + QStringLiteral("/dependConfig/VelornLstVerInfo.xml");
}

// Whether the main program's pending entry names something inside strPath.
bool pendingNames(const QString &strProgramDir, const QString &strPath)
{
    QFile file(pendingFile(strProgramDir));
    QDomDocument doc;
    if (!file.open(QIODevice::ReadOnly) || !doc.setContent(&file))
        return false;
    const QDomNodeList vers = doc.elementsByTagName(QStringLiteral("update_ver_info"));
    for (int i = 0; i < vers.size(); ++i) {
        const QString strVer =
            QDir::cleanPath(QDir::fromNativeSeparators(vers.at(i).toElement().attribute(QStringLiteral("verpath"))));
        if (!strVer.isEmpty() && PatchApply::isInside(strVer, strPath))
            return true;
    }
    return false;
}

// Processes of this user running the program of the folder.
QList<Proc> programProcesses(const QString &strProgramDir)
{
    SwapJob job;
    job.strMainExe = strProgramDir + QStringLiteral("/Velorn.exe");
    job.strProgramDir = strProgramDir;
    return findBlockers(job, QString());
}

bool parentIsProgram(const QString &strProgramDir)
{
    ProcessEntry parent;
    const QString strParent = ProcessTable::read(::getppid(), &parent) ? parent.program : QString();
    return !strParent.isEmpty() && strParent == QFileInfo(strProgramDir + QStringLiteral("/Velorn.exe")).canonicalFilePath();
}

void dropDownloads(const SwapJob &job, bool bInstaller)
{
    const QString strRoot = Patchpilot::defaultDownloadRoot(job.strProgramDir);
    // A package's installer lies in its version's "files"; the version's
    // folder is the one above (root/<application>/<version>).
    QStringList lstDirs;
    if (bInstaller)
        lstDirs << QFileInfo(QCoreApplication::applicationDirPath()).absolutePath();
    else
        for (const QString &strDir : qAsConst(job.mapVerDirs))
            lstDirs << QFileInfo(strDir).absolutePath();
    for (const QString &strVerDir : qAsConst(lstDirs)) {
        const QString strRel = QDir(strRoot).relativeFilePath(strVerDir);
        if (PatchApply::isInside(strVerDir, strRoot) && strRel.count(QLatin1Char('/')) == 1
            && !strRel.startsWith(QLatin1String("..")))
            SafeRemoveTree(strVerDir);
    }
}

// How a failed job left the installation, for its log line: never "as it
// was" when putting the files back failed too.
const char *const kAsItWas = "the installation is as it was";
const char *const kNotPutBack =
    "putting the files back failed too: the next start of the program finishes the undo from the backup";
const char *const kNothingApplied = "nothing of it was applied";

const char *leftAs(bool bRestored)
{
    return bRestored ? kAsItWas : kNotPutBack;
}

void handOverFailed(const SwapJob &job, bool bInstaller, const QString &strReason, const char *pszLeft = kAsItWas)
{
    SWLOG(5, "%s of version %s failed, %s: %s", bInstaller ? "installation" : "hand-over",
          job.strVersion.toUtf8().constData(), pszLeft, strReason.toUtf8().constData());
    // Tried once: the program is started again below and must not find the
    // same versions waiting for it. The version check offers them again and
    // they are downloaded afresh.
    releasePendingEntry(job.strProgramDir, bInstaller);
    dropDownloads(job, bInstaller);
    SWLOG(3, "downloaded versions removed");
}

// The job's failure that left the files as they were and its download
// usable: the download stays for the user's retry from the update centre.
void recordRefused(const SwapJob &job, bool bInstaller, const QString &strReason, bool bRestored)
{
    SWLOG(5, "%s of version %s failed, %s: %s", bInstaller ? "installation" : "hand-over",
          job.strVersion.toUtf8().constData(), leftAs(bRestored), strReason.toUtf8().constData());
    QString strWhy;
    if (keepForRetry(job, bInstaller, &strWhy)) {
        SWLOG(3, "downloaded versions kept for a retry");
        return;
    }
    // Named by no entry, the next start would remove them anyway.
    SWLOG(5, "downloaded versions cannot be kept for a retry (%s): removed", strWhy.toUtf8().constData());
    dropDownloads(job, bInstaller);
}

// "1.0.1" -> 10001: two digits for each part after the first, as the main
// program numbers the versions of one offer.
int versionKey(const QString &strVersion)
{
    const QStringList parts = strVersion.split(QLatin1Char('.'));
    QString strDigits = parts.first();
    for (int i = 1; i < parts.size(); ++i)
        strDigits += parts.at(i).rightJustified(2, QLatin1Char('0'));
    return strDigits.toInt();
}

void restartProgram(const QString &strProgramDir)
{
    const QString strExe = strProgramDir + QStringLiteral("/Velorn.exe");
    if (!isRegularFile(strExe))
        return;
    const bool bStarted = QProcess::startDetached(strExe, QStringList(), strProgramDir);
    SWLOG(bStarted ? 3 : 5, "restart %s: %d", strExe.toUtf8().constData(), bStarted ? 1 : 0);
}

} // namespace

void releasePendingEntry(const QString &strProgramDir, bool bInstaller)
{
    // The main program hands its versions over from this entry (or from no
    // entry at all); an installer is only the entry's when the entry names it.
    const QString strFile = pendingFile(strProgramDir);
    if (strProgramDir.isEmpty() || !QFileInfo::exists(strFile))
        return;
    if (bInstaller && !pendingNames(strProgramDir, QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath()))
        return;
    if (QFile::remove(strFile))
        SWLOG(3, "pending entry removed: %s", strFile.toUtf8().constData());
    else
        SWLOG(5, "pending entry could not be removed: %s", strFile.toUtf8().constData());
}

bool keepForRetry(const SwapJob &job, bool bInstaller, QString *pstrError)
{
    if (job.nAppId != 0 || job.mapVerDirs.isEmpty()) {
        *pstrError = QStringLiteral("only the main program's downloads are kept");
        return false;
    }
    // A hand-over names its unpacked folders; an installer names itself, as
    // the entry it was started from did.
    QMap<int, QString> mapEntry;
    if (bInstaller)
        mapEntry.insert(versionKey(job.strVersion), QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    else
        mapEntry = job.mapVerDirs;
    QDomDocument doc;
    doc.appendChild(doc.createProcessingInstruction(QStringLiteral("xml"),
                                                    QStringLiteral("version=\"1.0\" encoding=\"UTF-8\"")));
    QDomElement root = doc.createElement(QStringLiteral("next_update"));
    doc.appendChild(root);
    QDomElement entry = doc.createElement(QStringLiteral("main_exe_path"));
    entry.setAttribute(QStringLiteral("app_id"), QStringLiteral("0"));
    entry.setAttribute(QStringLiteral("path"), job.strProgramDir + QStringLiteral("/Velorn.exe"));
    entry.setAttribute(QStringLiteral("task_type"), QStringLiteral("1"));
    entry.setAttribute(QStringLiteral("install_failed"), QStringLiteral("1"));
    for (auto it = mapEntry.constBegin(); it != mapEntry.constEnd(); ++it) {
        QDomElement ver = doc.createElement(QStringLiteral("update_ver_info"));
        ver.setAttribute(QStringLiteral("verintvalue"), QString::number(it.key()));
        ver.setAttribute(QStringLiteral("vertype"), bInstaller ? QStringLiteral("1") : QStringLiteral("0"));
        ver.setAttribute(QStringLiteral("verpath"), it.value());
        entry.appendChild(ver);
    }
    root.appendChild(entry);
    QByteArray baOut;
    QTextStream ts(&baOut);
    ts.setCodec("utf-8");
    doc.save(ts, 4, QDomNode::EncodingFromTextStream);
    ts.flush();
    SafeMakeFolder(job.strProgramDir + QStringLiteral("/dependConfig"));
    return SafeWriteFile(pendingFile(job.strProgramDir), baOut, 0644, pstrError);
}

bool markPendingFailed(const QString &strProgramDir, bool bInstaller, QString *pstrError)
{
    const QString strFile = pendingFile(strProgramDir);
    if (bInstaller && !pendingNames(strProgramDir, QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath())) {
        *pstrError = QStringLiteral("no pending entry names this installer");
        return false;
    }
    QFile file(strFile);
    QDomDocument doc;
    if (!file.open(QIODevice::ReadOnly) || !doc.setContent(&file)) {
        *pstrError = QStringLiteral("no readable pending entry");
        return false;
    }
    file.close();
    bool bMarked = false;
    const QDomNodeList entries = doc.elementsByTagName(QStringLiteral("main_exe_path"));
    for (int i = 0; i < entries.size(); ++i) {
        QDomElement entry = entries.at(i).toElement();
        if (entry.attribute(QStringLiteral("app_id")) != QLatin1String("0"))
            continue;
        entry.setAttribute(QStringLiteral("install_failed"), QStringLiteral("1"));
        bMarked = true;
    }
    if (!bMarked) {
        *pstrError = QStringLiteral("the pending entry is not the main program's");
        return false;
    }
    QByteArray baOut;
    QTextStream ts(&baOut);
    ts.setCodec("utf-8");
    doc.save(ts, 4, QDomNode::EncodingFromTextStream);
    ts.flush();
    return SafeWriteFile(strFile, baOut, 0644, pstrError);
}

int refuse(const QString &strProgramDir, bool bInstaller, const QString &strReason, int nWaitMs)
{
    SWLOG(5, "refused %s: %s", bInstaller ? "setup" : "arguments", strReason.toUtf8().constData());
    if (strProgramDir.isEmpty()) {
        SWLOG(5, "this copy lies in no program folder: nothing to start again");
        return 1;
    }
    // A refused entry is never taken again by itself: left as it was it
    // would be handed over at every start. Marked as a failed installation,
    // the program started again tells the user and offers the retry.
    QString strWhyNotMarked;
    if (markPendingFailed(strProgramDir, bInstaller, &strWhyNotMarked)) {
        SWLOG(3, "pending entry marked as failed: %s", pendingFile(strProgramDir).toUtf8().constData());
    } else {
        SWLOG(3, "pending entry not marked as failed (%s)", strWhyNotMarked.toUtf8().constData());
        releasePendingEntry(strProgramDir, bInstaller);
    }
    // The program that started us ends by itself (a module's installer is
    // waited for by the program, which runs on); it is started again once it
    // has ended, so that a refusal never leaves the user without it.
    if (parentIsProgram(strProgramDir)) {
        SWLOG(3, "the program runs on");
        return 1;
    }
    QElapsedTimer clk;
    clk.start();
    while (!programProcesses(strProgramDir).isEmpty()) {
        if (clk.elapsed() > nWaitMs) {
            SWLOG(3, "the program runs on");
            return 1;
        }
        QThread::msleep(100);
    }
    restartProgram(strProgramDir);
    return 1;
}

int run(SwapJob job, bool bInstaller)
{
    SWLOG(3, "%s app:%d target:%s versions:%d new version:%s", bInstaller ? "install" : "replace", job.nAppId,
          job.strTargetDir.toUtf8().constData(), int(job.mapVerDirs.size()), job.strVersion.toUtf8().constData());
    // A package installer for a module waits for every program of its folder;
    // the replacement of the main program for the program and the named ones.
    const QString strInside = bInstaller && job.nAppId != 0 ? job.strTargetDir : QString();
    if (!waitForBlockers(job, strInside, job.nGraceMs)) {
        SWLOG(5, "the program still runs; nothing was replaced");
        handOverFailed(job, bInstaller, QStringLiteral("the program still runs"));
        return 2;
    }
    // The job is ours for good from here: whatever happens below ends with
    // the program started again, so its entry must not be handed over again.
    // Ended before this point, the entry and its downloads stay for the next
    // start.
    releasePendingEntry(job.strProgramDir, bInstaller);
    int nExit = 0;
    QString strErr;
    const QString strTmpUp = job.strProgramDir + QStringLiteral("/VelornTmpUp");
    // An earlier apply cut short is finished or undone before this one
    // begins; one that cannot be leaves the folder as it is.
    QStringList lstRecovered;
    const int nUnrecovered = PatchApply::recoverAll(strTmpUp, job.strProgramDir,
                                                    [&job](int nAppId, const QString &strVer) {
                                                        return VersionRecord::isRecorded(job.strProgramDir, nAppId,
                                                                                         strVer);
                                                    },
                                                    &lstRecovered);
    for (const QString &strLine : qAsConst(lstRecovered))
        SWLOG(3, "%s", strLine.toUtf8().constData());
    if (nUnrecovered > 0) {
        handOverFailed(job, bInstaller,
                       QStringLiteral("an earlier installation in %1 is neither finished nor undone").arg(strTmpUp),
                       kNothingApplied);
        nExit = 4;
    } else if (!SafeMakeFolder(job.strTargetDir)) {
        handOverFailed(job, bInstaller, QStringLiteral("cannot create %1").arg(job.strTargetDir));
        nExit = 3;
    } else {
        const QString strBackup = strTmpUp + QStringLiteral("/backup-")
                                  + QString::number(QDateTime::currentMSecsSinceEpoch(), 16);
        // The main program's new version is recorded while what its files
        // replaced can still be put back: a record that cannot be written
        // takes the files back with it, so that files and record agree.
        bool bRecordRefused = false;
        const PatchApply::Commit commit = [&job, &bRecordRefused](QString *pstrError) {
            QString strWhy;
            if (job.nAppId != 0 || recordMainVersion(job.strProgramDir, job.strVersion, &strWhy))
                return true;
            bRecordRefused = true;
            *pstrError = QStringLiteral("new version not recorded: %1").arg(strWhy);
            return false;
        };
        const PatchApply::Outcome outcome =
            PatchApply::run(job.strTargetDir, job.mapVerDirs.values(), strBackup, job.nAppId, job.strVersion,
                            PatchApply::Progress(), &strErr, nullptr, commit);
        if (outcome != PatchApply::Applied) {
            const bool bRestored = outcome == PatchApply::Undone;
            if (bRecordRefused) {
                recordRefused(job, bInstaller, strErr, bRestored);
                nExit = 5;
            } else {
                handOverFailed(job, bInstaller, strErr, leftAs(bRestored));
                nExit = 4;
            }
        } else {
            // The applied downloads are not needed any more.
            dropDownloads(job, bInstaller);
            SWLOG(3, "applied; version %s", job.strVersion.toUtf8().constData());
        }
    }
    if (job.bRestart)
        restartProgram(job.strProgramDir);
    return nExit;
}

} // namespace Swap
