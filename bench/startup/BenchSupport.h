#pragma once
// What the start-up and idle benchmarks share: clocks and statistics, process
// facts read from /proc, a program folder pointed at a cloud, and instruction
// counts taken with callgrind.

#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <vector>

namespace bench {

// CLOCK_MONOTONIC in nanoseconds (the paint probe writes the same clock).
qint64 nowNs();
double median(std::vector<double> values);
// "12.3 ms (p25 11.0, p75 14.2)" for a list of milliseconds.
QString spread(const std::vector<double> &values);

// Resident set of a running process in kB (VmRSS), -1 when gone.
qint64 rssKb(qint64 nPid);
// Time a process's main thread (its first task) has run on a CPU, and all of
// its threads together (ended ones too, in clock ticks), in ms; -1 when gone. Unlike the wall clock, these do
// not grow with the time the process waits for a CPU on a busy machine.
double mainThreadCpuMs(qint64 nPid);
double processCpuMs(qint64 nPid);
// Shared objects mapped into a running process (file names, sorted, unique).
QStringList mappedLibraries(qint64 nPid);

// A copy of the build's program folder whose Config.ini points at the given
// cloud: Velorn.exe is copied (the program finds its folder through its own
// file), everything else is linked.
class ProgramFolder
{
public:
    bool create(const QString &strDist, const QString &strConfigIni);
    QString path() const { return m_dir.path(); }
    QString velorn() const { return m_dir.filePath(QStringLiteral("Velorn.exe")); }

private:
    QTemporaryDir m_dir;
};

// An environment that keeps the measured programs apart from everything else
// running on the machine: a mutex folder, a message-port folder and a log
// folder of their own.
QProcessEnvironment isolatedEnvironment(const QString &strScratch);

// Instruction counts of one program run under callgrind, cut at the given
// functions (each starts a new part), one count per part and thread.
struct CallgrindRun {
    bool ok = false;
    QString error;
    QString dir;
    QString pid;
    int parts = 0;
    // part (1-based) -> thread (1 = main) -> instructions
    QMap<int, QMap<int, qint64>> counts;
    // Every other thread, over the whole run.
    qint64 besideTotal = 0;

    qint64 main(int nPart) const { return counts.value(nPart).value(1); }
    qint64 mainTotal() const;
    // Inclusive instructions of the functions whose names contain the pattern
    // (the largest one), on the main thread in the given part.
    qint64 inclusive(int nPart, const QString &strPattern) const;
};

bool valgrindAvailable();
// Runs strProgram under callgrind until the main thread has passed the last
// cut point, then ends it. cutPoints are callgrind function patterns ("Velorn::Velorn*").
CallgrindRun callgrind(const QString &strProgram, const QStringList &args, const QProcessEnvironment &env,
                       const QStringList &cutPoints, const QString &strWorkDir, int nTimeoutMs = 180000);

// Relocations the dynamic linker processed at start ("number of relocations",
// "number of relative relocations" of LD_DEBUG=statistics).
struct Relocations {
    qint64 symbol = -1;
    qint64 relative = -1;
};
Relocations relocations(const QString &strProgram, const QStringList &args, const QProcessEnvironment &env);

QString millions(qint64 n);

} // namespace bench
