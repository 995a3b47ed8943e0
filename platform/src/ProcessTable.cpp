#include "ProcessTable.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif
#ifndef PIDFD_SIGNAL_PROCESS_GROUP
#define PIDFD_SIGNAL_PROCESS_GROUP (1U << 2)
#endif

namespace {

std::atomic_bool g_bDescriptorsUsed{true};

QByteArray readProcFile(qint64 pid, const char *pszName)
{
    // The kernel gives these files no size: read whole.
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(pszName)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A link of /proc/<pid>; a file replaced or removed since shows " (deleted)".
QString readProcLink(qint64 pid, const char *pszName)
{
    QString strTarget = QFile::symLinkTarget(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(pszName)));
    const QLatin1String deleted(" (deleted)");
    if (strTarget.endsWith(deleted))
        strTarget.chop(deleted.size());
    return strTarget;
}

// The first field of the Uid: line (the real user id).
bool realUidOf(qint64 pid, uid_t *pUid)
{
    const QByteArray status = readProcFile(pid, "status");
    for (const QByteArray &line : status.split('\n')) {
        if (!line.startsWith("Uid:"))
            continue;
        const QList<QByteArray> fields = line.mid(4).simplified().split(' ');
        bool bOk = false;
        const qulonglong nUid = fields.value(0).toULongLong(&bOk);
        if (!bOk)
            return false;
        *pUid = uid_t(nUid);
        return true;
    }
    return false;
}

// The name, the state, the parent, the group and the start time. The name in
// parentheses may hold anything (blanks, parentheses): the other fields count
// from its last ')'.
bool readStat(qint64 pid, ProcessEntry *pEntry)
{
    const QByteArray text = readProcFile(pid, "stat");
    const int nOpen = text.indexOf('(');
    const int nClose = text.lastIndexOf(')');
    if (nOpen < 0 || nClose < nOpen)
        return false;
    const QList<QByteArray> fields = text.mid(nClose + 1).simplified().split(' ');
    // Field 3 of the line (the state) comes first; the start time is field 22.
    if (fields.size() < 20 || fields.at(0).isEmpty())
        return false;
    pEntry->name = QString::fromLocal8Bit(text.mid(nOpen + 1, nClose - nOpen - 1));
    pEntry->state = fields.at(0).at(0);
    pEntry->parentPid = fields.at(1).toLongLong();
    pEntry->groupId = fields.at(2).toLongLong();
    pEntry->startTime = fields.at(19).toULongLong();
    return pEntry->startTime > 0 || pid == 1;
}

void readRest(qint64 pid, ProcessEntry *pEntry)
{
    pEntry->program = readProcLink(pid, "exe");
    pEntry->workingFolder = readProcLink(pid, "cwd");
    const QByteArray cmdline = readProcFile(pid, "cmdline");
    pEntry->firstArgument = QFile::decodeName(cmdline.left(cmdline.indexOf('\0')));
}

QList<qint64> processIds()
{
    QList<qint64> pids;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return pids;
    while (dirent *d = ::readdir(proc)) {
        bool bOk = false;
        const qint64 pid = QByteArray(d->d_name).toLongLong(&bOk);
        if (bOk && pid > 0)
            pids.append(pid);
    }
    ::closedir(proc);
    return pids;
}

bool readOne(qint64 pid, ProcessEntry *pEntry, bool bOnlyThisUser)
{
    ProcessEntry entry;
    entry.pid = pid;
    if (!realUidOf(pid, &entry.realUid) || (bOnlyThisUser && entry.realUid != ::getuid()))
        return false;
    if (!readStat(pid, &entry))
        return false;
    readRest(pid, &entry);
    *pEntry = entry;
    return true;
}

// A descriptor of the process, -1 without one; *pbGone when the kernel says
// there is no such process.
int openDescriptor(qint64 pid, bool *pbGone)
{
    *pbGone = false;
    if (!g_bDescriptorsUsed.load())
        return -1;
    const int fd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    *pbGone = fd < 0 && errno == ESRCH;
    return fd;
}

} // namespace

QString ProcessEntry::imageName() const
{
    return QFileInfo(program.isEmpty() ? firstArgument : program).fileName();
}

bool ProcessTable::read(qint64 pid, ProcessEntry *pEntry)
{
    return pid > 0 && pEntry && readOne(pid, pEntry, false);
}

quint64 ProcessTable::startTime(qint64 pid)
{
    ProcessEntry entry;
    return pid > 0 && readStat(pid, &entry) ? entry.startTime : 0;
}

QList<ProcessEntry> ProcessTable::all()
{
    QList<ProcessEntry> list;
    for (qint64 pid : processIds()) {
        ProcessEntry entry;
        if (readOne(pid, &entry, false))
            list.append(entry);
    }
    return list;
}

QList<ProcessEntry> ProcessTable::ofThisUser()
{
    QList<ProcessEntry> list;
    const qint64 self = ::getpid();
    for (qint64 pid : processIds()) {
        ProcessEntry entry;
        if (pid != self && readOne(pid, &entry, true))
            list.append(entry);
    }
    return list;
}

void ProcessTable::setDescriptorsUsed(bool bUsed)
{
    g_bDescriptorsUsed = bUsed;
}

bool ProcessTable::descriptorsUsed()
{
    return g_bDescriptorsUsed.load();
}

OwnProcess::~OwnProcess()
{
    if (m_nFd >= 0)
        ::close(m_nFd);
}

OwnProcess::OwnProcess(OwnProcess &&other) noexcept
    : m_nPid(other.m_nPid), m_nStartTime(other.m_nStartTime), m_nFd(other.m_nFd)
{
    other.m_nPid = 0;
    other.m_nStartTime = 0;
    other.m_nFd = -1;
}

OwnProcess &OwnProcess::operator=(OwnProcess &&other) noexcept
{
    if (this != &other) {
        if (m_nFd >= 0)
            ::close(m_nFd);
        m_nPid = other.m_nPid;
        m_nStartTime = other.m_nStartTime;
        m_nFd = other.m_nFd;
        other.m_nPid = 0;
        other.m_nStartTime = 0;
        other.m_nFd = -1;
    }
    return *this;
}

OwnProcess OwnProcess::hold(qint64 nPid, quint64 nStartTime)
{
    OwnProcess process;
    if (nPid <= 1 || nPid == ::getpid())
        return process;
    // First the descriptor, then the check: a descriptor names the process the
    // id named when it was taken, and that one is the process checked below
    // when it still runs with the same start time.
    bool bGone = false;
    const int fd = openDescriptor(nPid, &bGone);
    if (bGone)
        return process;
    ProcessEntry entry;
    entry.pid = nPid;
    // Without a start time only a child of this process: its id cannot pass
    // to another process before this process has waited for it.
    const bool bOurs = realUidOf(nPid, &entry.realUid) && entry.realUid == ::getuid() && readStat(nPid, &entry)
                       && !entry.hasEnded()
                       && (nStartTime != 0 ? entry.startTime == nStartTime : entry.parentPid == ::getpid());
    if (!bOurs) {
        if (fd >= 0)
            ::close(fd);
        return process;
    }
    process.m_nPid = nPid;
    process.m_nStartTime = entry.startTime;
    process.m_nFd = fd;
    return process;
}

bool OwnProcess::stillTheOne() const
{
    ProcessEntry entry;
    return readStat(m_nPid, &entry) && entry.startTime == m_nStartTime && !entry.hasEnded();
}

bool OwnProcess::signal(int nSignal, bool bGroup) const
{
    if (!isHeld())
        return false;
    if (m_nFd >= 0) {
        if (!bGroup)
            return ::syscall(SYS_pidfd_send_signal, m_nFd, nSignal, nullptr, 0) == 0;
        if (::syscall(SYS_pidfd_send_signal, m_nFd, nSignal, nullptr, PIDFD_SIGNAL_PROCESS_GROUP) == 0)
            return true;
        if (errno != EINVAL)
            return false;
        // A kernel that signals no group through a descriptor: the group's id
        // is the leader's, and it cannot name another group while the leader
        // runs.
        if (::syscall(SYS_pidfd_send_signal, m_nFd, 0, nullptr, 0) != 0)
            return false;
        return ::kill(pid_t(-m_nPid), nSignal) == 0;
    }
    // No descriptors: the same check once more, as close to the signal as can be.
    if (!stillTheOne())
        return false;
    return ::kill(pid_t(bGroup ? -m_nPid : m_nPid), nSignal) == 0;
}

bool OwnProcess::hasEnded() const
{
    if (!isHeld())
        return true;
    if (m_nFd >= 0) {
        pollfd pfd{m_nFd, POLLIN, 0};
        return ::poll(&pfd, 1, 0) > 0;
    }
    return !stillTheOne();
}

ProcessEndWatch::ProcessEndWatch(QObject *parent) : QObject(parent)
{
}

ProcessEndWatch::~ProcessEndWatch() = default;

void ProcessEndWatch::add(OwnProcess process)
{
    if (process.isHeld())
        m_processes.push_back(std::move(process));
}

int ProcessEndWatch::remaining() const
{
    int n = 0;
    for (const OwnProcess &process : m_processes)
        n += process.hasEnded() ? 0 : 1;
    return n;
}

std::vector<OwnProcess> ProcessEndWatch::takeProcesses()
{
    m_bFinished = true;
    // A descriptor gets one notifier at a time: the next watch makes its own.
    for (QSocketNotifier *pNotifier : m_notifiers)
        delete pNotifier;
    m_notifiers.clear();
    if (m_pPoll)
        m_pPoll->stop();
    if (m_pTimeout)
        m_pTimeout->stop();
    std::vector<OwnProcess> lstTaken;
    lstTaken.swap(m_processes);
    return lstTaken;
}

void ProcessEndWatch::start(int nTimeoutMs)
{
    bool bPoll = false;
    for (const OwnProcess &process : m_processes) {
        if (process.descriptor() < 0) {
            bPoll = true;
            continue;
        }
        auto *pNotifier = new QSocketNotifier(process.descriptor(), QSocketNotifier::Read, this);
        // A descriptor stays readable once its process has ended.
        connect(pNotifier, &QSocketNotifier::activated, this, [this, pNotifier]() {
            pNotifier->setEnabled(false);
            check();
        });
        m_notifiers.push_back(pNotifier);
    }
    if (bPoll) {
        m_pPoll = new QTimer(this);
        connect(m_pPoll, &QTimer::timeout, this, &ProcessEndWatch::check);
        m_pPoll->start(20);
    }
    m_pTimeout = new QTimer(this);
    m_pTimeout->setSingleShot(true);
    connect(m_pTimeout, &QTimer::timeout, this, [this]() { finish(remaining() == 0); });
    m_pTimeout->start(qMax(0, nTimeoutMs));
    // Processes that ended already are reported from the event loop too.
    QTimer::singleShot(0, this, &ProcessEndWatch::check);
}

void ProcessEndWatch::check()
{
    if (!m_bFinished && remaining() == 0)
        finish(true);
}

void ProcessEndWatch::finish(bool bAllEnded)
{
    if (m_bFinished)
        return;
    m_bFinished = true;
    for (QSocketNotifier *pNotifier : m_notifiers)
        pNotifier->setEnabled(false);
    if (m_pPoll)
        m_pPoll->stop();
    if (m_pTimeout)
        m_pTimeout->stop();
    emit finished(bAllEnded);
}

std::vector<OwnProcess> StopOwnGroup(qint64 nGroupId, quint64 nLeaderStart)
{
    std::vector<OwnProcess> stopped;
    if (nGroupId <= 1 || nLeaderStart == 0)
        return stopped;
    auto isHeld = [&stopped](qint64 nPid) {
        for (const OwnProcess &process : stopped) {
            if (process.pid() == nPid)
                return true;
        }
        return false;
    };
    // Each round stops what the last one did not see: a member forked before
    // its parent was stopped. A round that finds nothing new ends the search;
    // the bound only keeps a group that forks without end from holding us.
    for (int nRound = 0; nRound < 100; ++nRound) {
        bool bNew = false;
        const QList<ProcessEntry> lstMine = ProcessTable::ofThisUser();
        for (const ProcessEntry &entry : lstMine) {
            // The id's leader running with another start time: a later group.
            if (entry.pid == nGroupId && entry.startTime != nLeaderStart)
                return stopped;
        }
        for (const ProcessEntry &entry : lstMine) {
            if (entry.groupId != nGroupId || entry.startTime < nLeaderStart || entry.hasEnded()
                || isHeld(entry.pid))
                continue;
            OwnProcess process = OwnProcess::hold(entry);
            if (!process.isHeld())
                continue;
            bNew = true;
            process.signal(SIGSTOP);
            stopped.push_back(std::move(process));
        }
        if (!bNew)
            break;
        // A signal takes effect as its process next leaves the kernel: a fork
        // under way on another processor ends first. The next look waits for
        // every one of them to stand still (or to have ended).
        for (int nWait = 0; nWait < 200; ++nWait) {
            bool bAllStill = true;
            for (const OwnProcess &process : stopped) {
                ProcessEntry entry;
                if (readStat(process.pid(), &entry) && entry.startTime == process.startTime() && !entry.hasEnded()
                    && entry.state != 'T' && entry.state != 't')
                    bAllStill = false;
            }
            if (bAllStill)
                break;
            ::usleep(1000);
        }
    }
    return stopped;
}

void EndOwnProcesses(std::vector<OwnProcess> processes, int nSignal, bool bGroup, int nTimeoutMs, QObject *pContext,
                     std::function<void(bool)> fnThen)
{
    auto *pWatch = new ProcessEndWatch(pContext);
    for (OwnProcess &process : processes) {
        if (process.signal(nSignal, bGroup))
            pWatch->add(std::move(process));
    }
    QObject::connect(pWatch, &ProcessEndWatch::finished, pWatch, [pWatch, fnThen](bool bAllEnded) {
        pWatch->deleteLater();
        if (fnThen)
            fnThen(bAllEnded);
    });
    pWatch->start(nTimeoutMs);
}
