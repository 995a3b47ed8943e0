#pragma once
// The machine's processes as /proc shows them, read in one place, and the one
// way the programs end a process of their own.
//
// A process is named for good by its id together with the kernel's start
// time: an id alone may have passed to another process by the time it is
// used. Whose a process is, is its real user id (the first field of the
// Uid: line of /proc/<pid>/status), never the owner /proc shows: that is the
// effective user (root for another user's set-user-id program of root), and
// root for the files of any process that is not dumpable.

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <vector>

#include <sys/types.h>

class QSocketNotifier;
class QTimer;

struct ProcessEntry
{
    qint64 pid = 0;
    qint64 parentPid = 0;
    // Its process group (the pid of the group's leader).
    qint64 groupId = 0;
    uid_t realUid = uid_t(-1);
    // Clock ticks after boot.
    quint64 startTime = 0;
    // 'R', 'S', 'D' ...; 'Z' ended and waiting for its parent.
    char state = 0;
    // The kernel's name of the process (at most 15 bytes, the process's own
    // choice).
    QString name;
    // Its program file as it was started; a file replaced or removed since
    // is named as it was. Empty where it cannot be read (another user's
    // process, a process that has ended or is ending).
    QString program;
    // Empty where it cannot be read.
    QString workingFolder;
    // The first word of its command line (its own choice), where readable.
    QString firstArgument;

    bool hasEnded() const { return state == 'Z' || state == 'X'; }
    // What the system programs call a process: its program file's name, or
    // where that cannot be read, that of its first argument.
    QString imageName() const;
};

namespace ProcessTable {

// One process; false when it is gone or its status cannot be read.
bool read(qint64 pid, ProcessEntry *pEntry);
// The kernel's start time of a process, 0 when it is gone.
quint64 startTime(qint64 pid);
// Every process that can be seen, this one included.
QList<ProcessEntry> all();
// The processes whose real user is this program's real user, this one left
// out: the only ones the programs ever end.
QList<ProcessEntry> ofThisUser();

// Whether process descriptors (pidfd) are used where the kernel has them;
// tests turn them off to take the way of older kernels.
void setDescriptorsUsed(bool bUsed);
bool descriptorsUsed();

} // namespace ProcessTable

// A process of this program's user, held from before it was checked: where
// the kernel gives process descriptors, the descriptor is taken first, the
// process behind the id is checked (its real user, its start time) and every
// signal goes through the descriptor, so that it reaches the process checked
// and never another one that has taken over the id since. Without them the
// check is made again just before the signal.
class OwnProcess
{
public:
    OwnProcess() = default;
    ~OwnProcess();
    OwnProcess(OwnProcess &&other) noexcept;
    OwnProcess &operator=(OwnProcess &&other) noexcept;
    OwnProcess(const OwnProcess &) = delete;
    OwnProcess &operator=(const OwnProcess &) = delete;

    // The process nPid names now, held when its real user is this program's
    // real user, it has not ended, and it started at nStartTime; with 0, when
    // it is a child of this process (not yet waited for, its id cannot pass
    // to another process meanwhile).
    static OwnProcess hold(qint64 nPid, quint64 nStartTime);
    static OwnProcess hold(const ProcessEntry &entry) { return hold(entry.pid, entry.startTime); }

    bool isHeld() const { return m_nPid > 0; }
    qint64 pid() const { return m_nPid; }
    quint64 startTime() const { return m_nStartTime; }
    // Sends nSignal to the process, or with bGroup to the process group it
    // leads; false when it has ended or the signal could not be sent.
    bool signal(int nSignal, bool bGroup = false) const;
    // True once it has ended (also while it waits for its parent).
    bool hasEnded() const;
    // Readable once the process has ended; -1 without a descriptor.
    int descriptor() const { return m_nFd; }

private:
    bool stillTheOne() const;

    qint64 m_nPid = 0;
    quint64 m_nStartTime = 0;
    int m_nFd = -1;
};

// Waits for held processes to end as events of the event loop: a notifier on
// each descriptor, a short timer for a process without one. Emits finished
// once, with true when all have ended, false when the time ran out first.
class ProcessEndWatch : public QObject
{
    Q_OBJECT

public:
    explicit ProcessEndWatch(QObject *parent = nullptr);
    ~ProcessEndWatch() override;

    void add(OwnProcess process);
    // Starts watching; finished comes from the event loop, never from here.
    void start(int nTimeoutMs);
    // The processes that have not ended yet.
    int remaining() const;
    // Stops watching, without a report, and hands the processes over (to a
    // later watch that takes this one's place).
    std::vector<OwnProcess> takeProcesses();

signals:
    void finished(bool bAllEnded);

private:
    void check();
    void finish(bool bAllEnded);

    std::vector<OwnProcess> m_processes;
    std::vector<QSocketNotifier *> m_notifiers;
    QTimer *m_pPoll = nullptr;
    QTimer *m_pTimeout = nullptr;
    bool m_bFinished = false;
};

// The processes of this program's user in the process group nGroupId, each
// held and stopped (SIGSTOP), so that none starts another process meanwhile;
// the group is looked at again until no new member of ours turns up. They are
// then ended one by one, never with one signal to the group: a group may hold
// processes of other users (a member that switched user), and those are not
// ours to end. The group is the one whose first leader started at
// nLeaderStart: its id names no other group while a member of it lives, also
// once the leader has ended and been waited for; a process started before the
// leader, or a group whose leader runs with another start time, belongs to a
// later group of the same id and is left alone.
std::vector<OwnProcess> StopOwnGroup(qint64 nGroupId, quint64 nLeaderStart);

// Ends the held processes (each one that is still held) with nSignal, to
// its process group with bGroup, and calls fnThen from the event loop with
// true once all have ended, with false when nTimeoutMs passed first. fnThen is
// not called when pContext is destroyed first.
void EndOwnProcesses(std::vector<OwnProcess> processes, int nSignal, bool bGroup, int nTimeoutMs, QObject *pContext,
                     std::function<void(bool)> fnThen);
