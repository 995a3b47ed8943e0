// The resting cost of a signed-in client: Velorn.exe signed in by QR scan
// against the development cloud, with Monitor.exe pre-started by it, and
// nobody touching anything. Measures CPU time and wake-ups (context switches)
// of both programs, thread by thread, over a minute; then watches the threads'
// waits with strace for a while and prints the intervals they sleep for, so
// each kind of wake-up is matched with the timer that explains it.
// Run: xvfb-run -a -s "-screen 0 1600x1000x24" build/bench/idle/bench_idle [seconds] [--no-strace]
#include "BenchSupport.h"
#include "DevCloud.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace bench;

namespace {

// One thread's counters at one instant; only differences between two samples of the same thread
// mean anything.
struct ThreadSample {
    QString name;
    qint64 cpuNs = 0;
    qint64 voluntary = 0;
    qint64 involuntary = 0;
};

// An unreadable file, e.g. a thread that ended between listing and reading, gives an empty array,
// and the fields parsed from it then read as 0.
QByteArray readFile(const QString &strPath)
{
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every thread of a process: name, time on a CPU, context switches.
QMap<int, ThreadSample> sampleThreads(qint64 nPid)
{
    QMap<int, ThreadSample> threads;
    const QString strTasks = QStringLiteral("/proc/%1/task").arg(nPid);
    for (const QString &tid : QDir(strTasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString strTask = strTasks + QLatin1Char('/') + tid;
        ThreadSample sample;
        sample.name = QString::fromUtf8(readFile(strTask + QStringLiteral("/comm")).trimmed());
        // The first field of schedstat is the time the thread has spent on a CPU, in nanoseconds.
        sample.cpuNs = readFile(strTask + QStringLiteral("/schedstat")).split(' ').value(0).toLongLong();
        for (const QByteArray &line : readFile(strTask + QStringLiteral("/status")).split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                sample.voluntary = line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
            else if (line.startsWith("nonvoluntary_ctxt_switches:"))
                sample.involuntary = line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
        threads.insert(tid.toInt(), sample);
    }
    return threads;
}

// Scans every process in /proc for one whose parent is nParent and whose executable path ends with
// strExeName; returns the first such pid, or 0 when there is none.
qint64 findChild(qint64 nParent, const QString &strExeName)
{
    for (const QString &name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool bOk = false;
        const qint64 nPid = name.toLongLong(&bOk);
        if (!bOk)
            continue;
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(name));
        // The parent pid is read after the last ')', because the command name in parentheses may
        // itself contain spaces or ')'; e.g. "812 (Monitor.exe) S 700 ..." leaves "S 700 ...",
        // whose field 1 is 700.
        const qint64 nPpid = stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(1).toLongLong();
        if (nPpid == nParent
            && QFileInfo(QStringLiteral("/proc/%1/exe").arg(name)).symLinkTarget().endsWith(strExeName))
            return nPid;
    }
    return 0;
}

struct Minute {
    qint64 cpuMs = 0;
    qint64 wakeups = 0;
    QStringList lines;
};

// A thread that started during the interval is missing from before, so value() gives it zero
// counters and its whole totals count; a thread that ended is only listed and adds nothing to the
// wake-ups.
Minute compare(const QMap<int, ThreadSample> &before, const QMap<int, ThreadSample> &after, qint64 nCpuMs)
{
    Minute result;
    result.cpuMs = nCpuMs;
    for (auto it = after.constBegin(); it != after.constEnd(); ++it) {
        const ThreadSample start = before.value(it.key());
        const qint64 nVol = it->voluntary - start.voluntary;
        const qint64 nInv = it->involuntary - start.involuntary;
        const double dCpu = double(it->cpuNs - start.cpuNs) / 1e6;
        result.wakeups += nVol + nInv;
        // Thread id right-aligned in 7 columns, name left-aligned in 16, so the lines of both
        // processes form columns.
        result.lines << QStringLiteral("      %1 %2 %3 wake-ups (%4 on their own, %5 preempted), %6 ms CPU%7")
                            .arg(it.key(), 7)
                            .arg(it->name, -16)
                            .arg(nVol + nInv, 5)
                            .arg(nVol)
                            .arg(nInv)
                            .arg(dCpu, 0, 'f', 1)
                            .arg(before.contains(it.key()) ? QString() : QStringLiteral(" (new)"));
    }
    for (auto it = before.constBegin(); it != before.constEnd(); ++it) {
        if (!after.contains(it.key()))
            result.lines << QStringLiteral("      %1 %2 ended during the minute").arg(it.key(), 7).arg(it->name, -16);
    }
    return result;
}

// strace of both programs' waits: per thread, how each wait ended (timed
// out after its interval, or woken by a file descriptor) grouped by kind.
struct WaitSummary {
    QMap<QString, int> kinds; // "timeout ~10000 ms" / "fd 5 (socket)" / "futex"
    int total = 0;
};

// "socket", "anon_inode", "pipe" or a file path for a descriptor of a thread.
QString fdKind(qint64 nTid, const QString &strFd)
{
    // readlink does not add a terminating null, so the length it returns bounds the string and one
    // byte of the buffer stays spare.
    char target[512];
    const QByteArray link = QStringLiteral("/proc/%1/fd/%2").arg(nTid).arg(strFd).toLocal8Bit();
    const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
    if (n <= 0)
        return QString();
    const QString strTarget = QString::fromLocal8Bit(target, int(n));
    // Paths are kept whole; other targets keep the part before ':', so "socket:[4711]" becomes
    // "socket" and "anon_inode:[eventfd]" becomes "anon_inode".
    return strTarget.startsWith(QLatin1Char('/')) ? strTarget : strTarget.section(QLatin1Char(':'), 0, 0);
}

// Rounds to two significant digits: 9998 scales by 100 to 99.98, rounds to 100 and gives "10000";
// 16.4 gives "16"; 0.4 gives "<1".
QString roundedInterval(double ms)
{
    if (ms < 1)
        return QStringLiteral("<1");
    // The next-timer interval of an event loop: group to two significant digits.
    double dScale = 1;
    while (ms / dScale >= 100)
        dScale *= 10;
    return QString::number(qRound(ms / dScale) * dScale, 'f', 0);
}

QMap<QString, WaitSummary> traceWaits(const QList<qint64> &pids, int nSeconds, const QString &strOut)
{
    QMap<QString, WaitSummary> byThread;
    // -f follows every thread, -T appends each call's duration, and the output goes to strOut;
    // only calls that wait are traced.
    QStringList args{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-T"),
                     QStringLiteral("-e"), QStringLiteral("trace=poll,ppoll,select,pselect6,epoll_wait,epoll_pwait,"
                                                          "futex,nanosleep,clock_nanosleep"),
                     QStringLiteral("-o"), strOut};
    // Thread names are taken once before tracing, so a thread started later is reported as "thread
    // <id>".
    QMap<qint64, QString> names;
    for (qint64 nPid : pids) {
        args << QStringLiteral("-p") << QString::number(nPid);
        const QString strExe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(nPid)).symLinkTarget();
        const QString strTasks = QStringLiteral("/proc/%1/task").arg(nPid);
        for (const QString &tid : QDir(strTasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            names.insert(tid.toLongLong(), QFileInfo(strExe).fileName() + QLatin1Char('/')
                                               + QString::fromUtf8(readFile(strTasks + QLatin1Char('/') + tid
                                                                            + QStringLiteral("/comm")).trimmed()));
    }
    QProcess strace;
    strace.setStandardOutputFile(QProcess::nullDevice());
    strace.setStandardErrorFile(QProcess::nullDevice());
    strace.start(QStringLiteral("strace"), args);
    if (!strace.waitForStarted(10000))
        return byThread;
    // The whole thread blocks here; strace runs on its own and writes its file meanwhile.
    QThread::sleep(ulong(nSeconds));
    // strace is stopped with a signal rather than killed so that it can detach from the processes
    // and finish its file.
    strace.terminate();
    strace.waitForFinished(10000);

    // "1234 poll([{fd=3, events=POLLIN}, ...], 3, 9998) = 0 (Timeout) <9.998123>"
    const QRegularExpression pollLine(QStringLiteral(
        "^(\\d+)\\s+(poll|ppoll)\\(\\[(.*)\\], \\d+, (-?\\d+|\\{tv_sec=(\\d+), tv_nsec=(\\d+)\\}|NULL)"));
    const QRegularExpression readyFd(QStringLiteral("\\{fd=(\\d+), revents="));
    const QRegularExpression anyLine(QStringLiteral("^(\\d+)\\s+(\\w+)\\("));
    QFile file(strOut);
    if (!file.open(QIODevice::ReadOnly))
        return byThread;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        const auto any = anyLine.match(line);
        // A wait cut by another thread's call is split into an "<unfinished" line and a "<...
        // resumed>" line; the first is skipped here and the second does not match anyLine, so such
        // waits are left out.
        if (!any.hasMatch() || line.contains(QLatin1String("<unfinished")))
            continue;
        const qint64 nTid = any.captured(1).toLongLong();
        const QString strThread = names.value(nTid, QStringLiteral("thread %1").arg(nTid));
        QString strKind;
        const auto poll = pollLine.match(line);
        if (poll.hasMatch()) {
            const int nEq = line.lastIndexOf(QLatin1String(") = "));
            const QString strResult = line.mid(nEq + 4);
            // A result of 0 means no descriptor became ready, so the wait ended on its timeout.
            if (strResult.startsWith(QLatin1Char('0'))) {
                double dMs = -1;
                if (!poll.captured(5).isEmpty())
                    dMs = poll.captured(5).toDouble() * 1000 + poll.captured(6).toDouble() / 1e6;
                else
                    dMs = poll.captured(4).toDouble();
                strKind = QStringLiteral("timer, waited %1 ms").arg(roundedInterval(dMs));
            } else {
                // Only the first descriptor with revents in the result is counted, e.g. "1
                // ([{fd=5, revents=POLLIN}])" counts fd 5.
                const auto fd = readyFd.match(strResult);
                const QString strFd = fd.hasMatch() ? fd.captured(1) : QStringLiteral("?");
                // The descriptor is resolved after tracing has ended, so one closed meanwhile
                // gives no kind and only its number is shown.
                const QString strWhat = fdKind(nTid, strFd);
                strKind = QStringLiteral("fd %1 ready%2").arg(strFd, strWhat.isEmpty() ? QString()
                                                                                        : QStringLiteral(" (") + strWhat + QLatin1Char(')'));
            }
        } else {
            strKind = any.captured(2);
            if (strKind == QLatin1String("futex") && line.contains(QLatin1String("FUTEX_WAKE")))
                continue; // a wake given, not one received
        }
        // Grouped by "program/thread name", so threads sharing a name are added up together.
        WaitSummary &summary = byThread[strThread];
        summary.kinds[strKind] += 1;
        summary.total += 1;
    }
    return byThread;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int nSeconds = 60;
    bool bStrace = true;
    for (int i = 1; i < argc; ++i) {
        // Arguments may come in any order: "--no-strace" turns tracing off, a positive number sets
        // the seconds, and anything else is ignored.
        if (QByteArray(argv[i]) == "--no-strace")
            bStrace = false;
        else if (atoi(argv[i]) > 0)
            nSeconds = atoi(argv[i]);
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "no X display (run under xvfb-run -a)\n");
        return 2;
    }
    const QString strDist = qEnvironmentVariable("VELORN_DIST_DIR", QStringLiteral(VELORN_DIST_DIR_DEFAULT));

    QTemporaryDir scratch;
    DevCloud cloud;
    if (!cloud.start()) {
        std::fprintf(stderr, "the development cloud did not start: %s\n", qPrintable(cloud.lastError()));
        return 2;
    }
    ProgramFolder folder;
    if (!folder.create(strDist, cloud.configIniPath())) {
        std::fprintf(stderr, "could not lay out a program folder from %s\n", qPrintable(strDist));
        return 2;
    }
    QProcessEnvironment env = isolatedEnvironment(scratch.filePath(QStringLiteral("programs")));
    env.insert(QStringLiteral("VELORN_WIN32_RUNTIME_DIR"), scratch.filePath(QStringLiteral("runtime")));

    QProcess velorn;
    velorn.setProcessEnvironment(env);
    velorn.setWorkingDirectory(folder.path());
    velorn.setStandardOutputFile(QProcess::nullDevice());
    velorn.setStandardErrorFile(QProcess::nullDevice());
    velorn.start(folder.velorn(), QStringList());
    if (!velorn.waitForStarted(10000)) {
        std::fprintf(stderr, "Velorn.exe did not start\n");
        return 2;
    }
    // The scan is refused until the login window listens on its code.
    QDeadlineTimer signIn(60000);
    bool bScanned = false;
    // Retries the scan every 300 ms for up to 60 s, and stops early if Velorn.exe exits.
    while (!bScanned && !signIn.hasExpired() && velorn.state() == QProcess::Running) {
        bScanned = cloud.scanQr();
        if (!bScanned)
            QThread::msleep(300);
    }
    qint64 nMonitor = 0;
    QDeadlineTimer preStart(60000);
    // Runs only after a successful scan, looking every 200 ms for a Monitor.exe whose parent is
    // Velorn.exe.
    while (bScanned && !nMonitor && !preStart.hasExpired()) {
        QThread::msleep(200);
        nMonitor = findChild(velorn.processId(), QStringLiteral("/Monitor.exe"));
    }
    if (!nMonitor) {
        // The message tells which stage failed: no Monitor after sign-in, or no sign-in at all.
        std::fprintf(stderr, "%s\n", bScanned ? "Velorn did not pre-start Monitor" : "the QR sign-in failed");
        velorn.kill();
        velorn.waitForFinished(10000);
        return 2;
    }
    // Let the requests after sign-in and Monitor's start settle.
    QThread::sleep(15);

    const qint64 nVelorn = velorn.processId();
    // Per-thread samples and process CPU times are taken together before and after the same sleep,
    // so both describe the same interval.
    const QMap<int, ThreadSample> velBefore = sampleThreads(nVelorn);
    const QMap<int, ThreadSample> monBefore = sampleThreads(nMonitor);
    const qint64 nVelCpu = qint64(processCpuMs(nVelorn));
    const qint64 nMonCpu = qint64(processCpuMs(nMonitor));
    QThread::sleep(ulong(nSeconds));
    const Minute vel = compare(velBefore, sampleThreads(nVelorn), qint64(processCpuMs(nVelorn)) - nVelCpu);
    const Minute mon = compare(monBefore, sampleThreads(nMonitor), qint64(processCpuMs(nMonitor)) - nMonCpu);

    std::printf("idle cost over %d s, signed in, Monitor pre-started, no user action\n", nSeconds);
    std::printf("  Velorn.exe:  %lld ms CPU, %lld wake-ups (%.1f per second)\n", vel.cpuMs, vel.wakeups,
                double(vel.wakeups) / nSeconds);
    std::printf("%s\n", qPrintable(vel.lines.join(QLatin1Char('\n'))));
    std::printf("  Monitor.exe: %lld ms CPU, %lld wake-ups (%.1f per second)\n", mon.cpuMs, mon.wakeups,
                double(mon.wakeups) / nSeconds);
    std::printf("%s\n", qPrintable(mon.lines.join(QLatin1Char('\n'))));
    // Fixed text naming the expected timers; it is not derived from the measurement.
    std::printf("  timers the programs need while nobody acts: Monitor's watchdog every 10000 ms (is Velorn's window\n"
                "  still there?), Velorn's push heartbeat every 10000 ms while its push channel is open\n");
    std::fflush(stdout);

    // Tracing runs only when strace is found on the path; it lasts half the measuring time but at
    // least 30 s, e.g. 60 s gives 30 and 120 s gives 60.
    if (bStrace && !QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty()) {
        const int nTrace = std::max(30, nSeconds / 2);
        const QMap<QString, WaitSummary> waits =
            traceWaits({nVelorn, nMonitor}, nTrace, scratch.filePath(QStringLiteral("waits.strace")));
        std::printf("\n  what ended the threads' waits over %d s (strace)\n", nTrace);
        for (auto it = waits.constBegin(); it != waits.constEnd(); ++it) {
            std::printf("    %s: %d\n", qPrintable(it.key()), it->total);
            for (auto kind = it->kinds.constBegin(); kind != it->kinds.constEnd(); ++kind)
                std::printf("      %5d  %s\n", kind.value(), qPrintable(kind.key()));
        }
    }

    // Velorn.exe is stopped through its QProcess, while Monitor.exe is not a child of this program
    // and is killed by its pid.
    velorn.kill();
    velorn.waitForFinished(10000);
    ::kill(pid_t(nMonitor), SIGKILL);
    return 0;
}
