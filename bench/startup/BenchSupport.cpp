/*
 * Measuring helpers for start-up benchmarks: a monotonic nanosecond clock with median and quartile
 * summaries, readers of a running process's /proc files (resident memory, CPU time, mapped shared
 * objects), a temporary program folder built from a build's output, and wrappers that run a
 * program under callgrind or with LD_DEBUG=statistics and read back what they print. Every reader
 * parses text and returns -1, or an empty list, when the file or tool yields nothing. callgrind()
 * must return before a CallgrindRun's mainTotal() or inclusive() are used, because these read the
 * counts and dump files it leaves in run.dir.
 */
#include "BenchSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <unistd.h>

namespace bench {

qint64 nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds and nanoseconds are folded into one count: 3 s and 5 ns give 3000000005.
    return qint64(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

double median(std::vector<double> values)
{
    // An empty list yields -1, which printRatio's and the callers' > 0 checks treat as no result.
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    // Takes the element at size/2 of the sorted copy, so an even count gives the upper of the two
    // middle values: {4, 1, 3, 2} sorts to {1, 2, 3, 4} and yields 3.
    return values[values.size() / 2];
}

QString spread(const std::vector<double> &values)
{
    // Sorted copy for the quartiles; median() sorts its own copy of the unsorted input.
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    if (sorted.empty())
        return QStringLiteral("no result");
    // Nearest-rank quartile: q times the last index, rounded by adding 0.5 and truncating. With
    // five values p25 is index 1 (0.25*4+0.5 = 1.5) and p75 is index 3; with four values they are
    // indices 1 and 2. The list is non-empty here, so size()-1 cannot wrap.
    const auto at = [&sorted](double q) { return sorted[size_t(q * double(sorted.size() - 1) + 0.5)]; };
    return QStringLiteral("%1 ms (p25 %2, p75 %3)")
        .arg(median(values), 0, 'f', 1)
        .arg(at(0.25), 0, 'f', 1)
        .arg(at(0.75), 0, 'f', 1);
}

qint64 rssKb(qint64 nPid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(nPid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Status lines look like "VmRSS:    12345 kB"; the text after the six-character tag is trimmed
    // and its first word taken, giving 12345.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    // A status without a VmRSS line also yields -1.
    return -1;
}

namespace {

double taskCpuMs(const QString &strTaskDir)
{
    QFile schedstat(strTaskDir + QStringLiteral("/schedstat"));
    if (!schedstat.open(QIODevice::ReadOnly))
        return -1;
    // The first field of a task's schedstat is its time on a CPU in nanoseconds; dividing by 1e6
    // gives ms, so 2500000 becomes 2.5.
    return double(schedstat.readAll().split(' ').value(0).toLongLong()) / 1e6;
}

} // namespace

double mainThreadCpuMs(qint64 nPid)
{
    // Both %1 take the pid: the task whose id equals the process id is the thread that started the
    // process, so only that thread's CPU time is read.
    return taskCpuMs(QStringLiteral("/proc/%1/task/%1").arg(nPid));
}

double processCpuMs(qint64 nPid)
{
    // utime + stime of /proc/<pid>/stat count the threads that already ended
    // too (at the clock tick's resolution).
    QFile stat(QStringLiteral("/proc/%1/stat").arg(nPid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The command name in parentheses may itself contain spaces or ')', so the fields are split
    // after the last ')' and the space after it. The first remaining field is the state (field 3),
    // so indices 11 and 12 are utime and stime (fields 14 and 15).
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const qint64 nTicks = fields.value(11).toLongLong() + fields.value(12).toLongLong();
    // Ticks to ms: at 100 ticks per second, 37 ticks give 370 ms.
    return double(nTicks) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

QStringList mappedLibraries(qint64 nPid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(nPid));
    QStringList libs;
    if (!maps.open(QIODevice::ReadOnly))
        return libs;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        // A mapping's path starts at its first '/'; anonymous mappings and ones like [heap] have
        // none and are skipped.
        const int nSlash = line.indexOf('/');
        if (nSlash < 0)
            continue;
        const QString strPath = QString::fromLocal8Bit(line.mid(nSlash));
        const QString strName = QFileInfo(strPath).fileName();
        // A library is mapped in several segments, so each name is kept once; the ".so" test also
        // admits versioned names such as libc.so.6.
        if (strName.contains(QLatin1String(".so")) && !libs.contains(strName))
            libs.append(strName);
    }
    libs.sort();
    return libs;
}

bool ProgramFolder::create(const QString &strDist, const QString &strConfigIni)
{
    // Without a usable temporary folder nothing is laid out.
    if (!m_dir.isValid())
        return false;
    const QDir dist(strDist);
    for (const QFileInfo &entry : dist.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        const QString strTarget = m_dir.filePath(entry.fileName());
        // Only the executable is a real copy, with the source's permissions set on it afterwards
        // so it stays runnable.
        if (entry.fileName() == QLatin1String("Velorn.exe")) {
            if (!QFile::copy(entry.absoluteFilePath(), strTarget))
                return false;
            QFile::setPermissions(strTarget, entry.permissions());
        } else if (entry.fileName() == QLatin1String("Config.ini")) {
            // Config.ini is replaced by the given file; with an empty path the new folder gets no
            // Config.ini at all, and a failed copy fails the whole layout.
            if (!strConfigIni.isEmpty() && !QFile::copy(strConfigIni, strTarget))
                return false;
        } else if (entry.fileName() != QLatin1String("log")) {
            // Every other entry, folders included, becomes a symbolic link to the build's; the
            // link's result is not checked. The build's log entry is left out entirely.
            QFile::link(entry.absoluteFilePath(), strTarget);
        }
    }
    // Success is judged only by whether the executable ended up in the folder.
    return QFile::exists(velorn());
}

QProcessEnvironment isolatedEnvironment(const QString &strScratch)
{
    // Taken from the bench's own environment at call time, so variables main() set beforehand with
    // qputenv are passed on to the measured programs.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QDir().mkpath(strScratch + QStringLiteral("/mutex"));
    QDir().mkpath(strScratch + QStringLiteral("/log"));
    env.insert(QStringLiteral("VELORN_MUTEX_TEST_SCOPE"), strScratch + QStringLiteral("/mutex"));
    env.insert(QStringLiteral("SCRIBO_DIR"), strScratch + QStringLiteral("/log"));
    // Dropped so the measured programs are not forced onto the platform plugin or preloads the
    // bench was started with; runWindowProgram adds its own LD_PRELOAD to its copy afterwards.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("LD_PRELOAD"));
    return env;
}

qint64 CallgrindRun::mainTotal() const
{
    qint64 sum = 0;
    // Parts are numbered from 1; a part missing from counts adds 0 through QMap::value's default.
    for (int i = 1; i <= parts; ++i)
        sum += main(i);
    return sum;
}

namespace {

QString partFile(const QString &strDir, const QString &strPid, int nPart, int nThread)
{
    // Builds dir/cg.<pid>.<part>-<thread as two digits>: part 3 of thread 1 of pid 4242 is
    // cg.4242.3-01.
    return QStringLiteral("%1/cg.%2.%3-%4").arg(strDir, strPid).arg(nPart).arg(nThread, 2, 10, QLatin1Char('0'));
}

qint64 summaryOf(const QString &strFile)
{
    QFile file(strFile);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        // The first summary or totals line carries the event count after its colon: "summary:
        // 1234567" gives 1234567.
        if (line.startsWith("summary:") || line.startsWith("totals:"))
            return line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    // An unreadable file, or one with neither line, yields -1.
    return -1;
}

// Waits until a file exists and has stopped growing.
bool waitComplete(const QString &strFile, QDeadlineTimer deadline)
{
    // -1 until the file is first seen, so the first sighting can never match the previous size.
    qint64 nLast = -1;
    while (!deadline.hasExpired()) {
        const QFileInfo info(strFile);
        // A file counts as done only when it is non-empty, has kept the same size across one 100
        // ms poll and already holds its summary line, so a dump still being written is not read.
        if (info.exists() && info.size() > 0 && info.size() == nLast && summaryOf(strFile) >= 0)
            return true;
        nLast = info.exists() ? info.size() : -1;
        QThread::msleep(100);
    }
    // The deadline expired before the file settled.
    return false;
}

} // namespace

qint64 CallgrindRun::inclusive(int nPart, const QString &strPattern) const
{
    QProcess annotate;
    // Threshold 100 lists every function, with inclusive counts, from the main thread's dump of
    // the given part.
    annotate.start(QStringLiteral("callgrind_annotate"),
                   {QStringLiteral("--inclusive=yes"), QStringLiteral("--threshold=100"),
                    partFile(dir, pid, nPart, 1)});
    // If callgrind_annotate does not start, or runs longer than two minutes, the result is -1.
    if (!annotate.waitForFinished(120000))
        return -1;
    qint64 best = 0;
    const QList<QByteArray> lines = annotate.readAllStandardOutput().split('\n');
    for (const QByteArray &raw : lines) {
        const QString line = QString::fromUtf8(raw);
        if (!line.contains(strPattern))
            continue;
        // Lines begin with a comma-grouped count, e.g. "1,234,567 (12.3%) file:function"; the
        // first word without commas parses to 1234567. Matching lines that don't begin with a
        // number are passed over.
        const QString strNumber = line.trimmed().section(QLatin1Char(' '), 0, 0).remove(QLatin1Char(','));
        bool bOk = false;
        const qint64 n = strNumber.toLongLong(&bOk);
        // The pattern can match several functions; the largest inclusive count among them is kept,
        // and no match at all gives 0.
        if (bOk)
            best = std::max(best, n);
    }
    return best;
}

bool valgrindAvailable()
{
    // Both programs must be on PATH, since inclusive() runs callgrind_annotate later.
    return !QStandardPaths::findExecutable(QStringLiteral("valgrind")).isEmpty()
           && !QStandardPaths::findExecutable(QStringLiteral("callgrind_annotate")).isEmpty();
}

CallgrindRun callgrind(const QString &strProgram, const QStringList &args, const QProcessEnvironment &env,
                       const QStringList &cutPoints, const QString &strWorkDir, int nTimeoutMs)
{
    CallgrindRun run;
    // Counts runs within this process, so each run gets its own folder (callgrind-1, callgrind-2,
    // ...) and the file patterns below see only that run's dumps.
    static int s_nRun = 0;
    run.dir = strWorkDir + QStringLiteral("/callgrind-%1").arg(++s_nRun);
    QDir().mkpath(run.dir);
    // Each cut point dumps before it is entered, so part i holds the work before cut i: n cut
    // points give the n parts counted here, and whatever runs after the last cut lands in a
    // further dump at exit.
    run.parts = cutPoints.size();

    QStringList vgArgs{QStringLiteral("--tool=callgrind"), QStringLiteral("--separate-threads=yes"),
                       QStringLiteral("--callgrind-out-file=") + run.dir + QStringLiteral("/cg.%p")};
    for (const QString &cut : cutPoints)
        vgArgs << QStringLiteral("--dump-before=") + cut;
    vgArgs << strProgram << args;

    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    // The program's output is discarded; valgrind's own messages go to valgrind.log in the run
    // folder, which the cg. pattern below does not match.
    process.setStandardErrorFile(run.dir + QStringLiteral("/valgrind.log"));
    process.start(QStringLiteral("valgrind"), vgArgs);
    if (!process.waitForStarted(10000)) {
        run.error = QStringLiteral("valgrind did not start");
        return run;
    }
    // This id is the one valgrind puts into the dump names, which partFile and the file pattern
    // below depend on.
    run.pid = QString::number(process.processId());
    const QDeadlineTimer deadline(nTimeoutMs);
    // The main thread's file of the last part is written when the last cut
    // point is reached; every thread's file of a part is written together.
    const bool bDone = waitComplete(partFile(run.dir, run.pid, run.parts, 1), deadline);
    // Ended politely, callgrind writes what every other thread did.
    process.terminate();
    // A minute is allowed for the dumps written at exit; after that the process is killed.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(10000);
    }
    // A run that never reached the last cut reports an error and no counts, whatever dumps exist.
    if (!bDone) {
        run.error = QStringLiteral("the program did not reach its last cut point");
        return run;
    }
    // Only the main thread (thread 1) is recorded per part; a dump without a summary stores -1.
    for (int nPart = 1; nPart <= run.parts; ++nPart)
        run.counts[nPart][1] = summaryOf(partFile(run.dir, run.pid, nPart, 1));
    // Other threads: every file of a thread other than the main one, up to the
    // end of the run (their work before the window is what matters; what they
    // do after it is small and counted alike).
    const QStringList files = QDir(run.dir).entryList({QStringLiteral("cg.") + run.pid + QStringLiteral("*")});
    for (const QString &strName : files) {
        // Files ending in -01 belong to the main thread: the parts counted above, or the dump at
        // exit after the last cut.
        if (strName.endsWith(QLatin1String("-01")))
            continue;
        const qint64 n = summaryOf(run.dir + QLatin1Char('/') + strName);
        // Unreadable files (-1) and zero counts add nothing.
        if (n > 0)
            run.besideTotal += n;
    }
    run.ok = true;
    return run;
}

Relocations relocations(const QString &strProgram, const QStringList &args, const QProcessEnvironment &env)
{
    Relocations result;
    QProcessEnvironment e = env;
    // With this setting the dynamic linker prints its relocation statistics on standard error as
    // the program starts.
    e.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("statistics"));
    QProcess process;
    process.setProcessEnvironment(e);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(strProgram, args);
    if (!process.waitForStarted(10000))
        return result;
    QByteArray err;
    const QDeadlineTimer deadline(20000);
    // Standard error is gathered until the relative count arrives, or 20 seconds pass.
    while (!deadline.hasExpired() && !err.contains("number of relative relocations")) {
        process.waitForReadyRead(200);
        err += process.readAllStandardError();
    }
    // Only start-up matters, so the program is killed as soon as the figures are in.
    process.kill();
    process.waitForFinished(10000);
    // This pattern needs ": " right after "relocations", so it cannot match the relative line.
    const QRegularExpression symbol(QStringLiteral("number of relocations: (\\d+)"));
    const QRegularExpression relative(QStringLiteral("number of relative relocations: (\\d+)"));
    const QString text = QString::fromLocal8Bit(err);
    const auto symbolMatch = symbol.match(text);
    const auto relativeMatch = relative.match(text);
    // A count that never appeared stays -1.
    if (symbolMatch.hasMatch())
        result.symbol = symbolMatch.captured(1).toLongLong();
    if (relativeMatch.hasMatch())
        result.relative = relativeMatch.captured(1).toLongLong();
    return result;
}

QString millions(qint64 n)
{
    // -1 from the readers prints as n/a.
    if (n < 0)
        return QStringLiteral("n/a");
    // Millions with one decimal: 12345678 gives 12.3M.
    return QString::number(double(n) / 1e6, 'f', 1) + QLatin1Char('M');
}

} // namespace bench
