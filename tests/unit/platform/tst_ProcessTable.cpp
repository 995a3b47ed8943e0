// The process table against real processes, and the ending of a process of
// ours: whose a process is (its real user, also when it is not dumpable and
// /proc shows it as root's), a process id that has passed to another process
// between the check and the signal, a process group, and waiting for ends as
// events of the event loop, with process descriptors and without.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "AnotherUser.h"
#include "Processes.h"
#include "ProcessTable.h"

namespace {

// The program a child runs: a copy of sleep, so that its file can be named,
// moved and removed.
const char *const kSleep = "/bin/sleep";

// A child in a process group of its own.
class GroupLeader : public QProcess
{
protected:
    void setupChildProcess() override { ::setpgid(0, 0); }
};

bool writeFile(const QString &strPath, const QByteArray &baText)
{
    QFile file(strPath);
    return file.open(QIODevice::WriteOnly) && file.write(baText) == baText.size();
}

// The owner of /proc/<pid> as every reader of /proc sees it.
uid_t procFolderOwner(qint64 nPid)
{
    struct stat st;
    return ::stat(QFile::encodeName(QStringLiteral("/proc/%1").arg(nPid)).constData(), &st) == 0 ? st.st_uid
                                                                                                   : uid_t(-1);
}

// The owner of the files in it: root for a process that is not dumpable.
uid_t procFileOwner(qint64 nPid)
{
    struct stat st;
    return ::stat(QFile::encodeName(QStringLiteral("/proc/%1/environ").arg(nPid)).constData(), &st) == 0
               ? st.st_uid
               : uid_t(-1);
}

bool listed(const QList<ProcessEntry> &lst, qint64 nPid)
{
    for (const ProcessEntry &entry : lst)
        if (entry.pid == nPid)
            return true;
    return false;
}

} // namespace

class tst_ProcessTable : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void readsAProcessAsTheKernelKeepsIt();
    void realUserDecidesWhoseItIs_data();
    void realUserDecidesWhoseItIs();
    void idTakenOverAfterTheCheckIsNeverHit_data();
    void idTakenOverAfterTheCheckIsNeverHit();
    void groupEndsWithItsLeader_data();
    void groupEndsWithItsLeader();
    void groupEndsMemberByMemberOnlyOurs_data();
    void groupEndsMemberByMemberOnlyOurs();
    void endsAreWaitedForAsEvents_data();
    void endsAreWaitedForAsEvents();

private:
    // Starts a child running the program (a copy of sleep unless given).
    QProcess *startChild(const QStringList &args, const QString &strProgram = QString());
    void addDescriptorRows();

    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<QProcess>> m_children;
    // Groups a test made, ended whole whatever the test left.
    QList<qint64> m_lstGroups;
};

void tst_ProcessTable::init()
{
    ProcessTable::setDescriptorsUsed(true);
}

void tst_ProcessTable::cleanup()
{
    ProcessTable::setDescriptorsUsed(true);
    for (qint64 nGroup : qAsConst(m_lstGroups)) {
        ::kill(pid_t(-nGroup), SIGSTOP);
        ::kill(pid_t(-nGroup), SIGKILL);
    }
    m_lstGroups.clear();
    for (auto &child : m_children) {
        child->kill();
        child->waitForFinished(5000);
    }
    m_children.clear();
}

QProcess *tst_ProcessTable::startChild(const QStringList &args, const QString &strProgram)
{
    auto *pChild = new QProcess;
    m_children.emplace_back(pChild);
    pChild->start(strProgram.isEmpty() ? QString::fromLatin1(kSleep) : strProgram, args);
    return pChild->waitForStarted(10000) ? pChild : nullptr;
}

void tst_ProcessTable::addDescriptorRows()
{
    QTest::addColumn<bool>("descriptors");
    QTest::newRow("process descriptors") << true;
    QTest::newRow("a kernel without them") << false;
}

// Every field from the kernel's own files; a name that holds blanks and
// parentheses; a program file removed while it runs.
void tst_ProcessTable::readsAProcessAsTheKernelKeepsIt()
{
    QVERIFY(m_dir.isValid());
    const QString strWork = m_dir.filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(strWork));
    const QString strProgram = m_dir.filePath(QStringLiteral("a) b (c"));
    QVERIFY(QFile::copy(QString::fromLatin1(kSleep), strProgram));
    QProcess child;
    child.setWorkingDirectory(strWork);
    child.start(strProgram, {QStringLiteral("60")});
    QVERIFY(child.waitForStarted(10000));
    const qint64 nPid = child.processId();

    ProcessEntry entry;
    QVERIFY(ProcessTable::read(nPid, &entry));
    QCOMPARE(entry.pid, nPid);
    QCOMPARE(entry.parentPid, QCoreApplication::applicationPid());
    QCOMPARE(entry.realUid, ::getuid());
    QVERIFY(entry.startTime > 0);
    QVERIFY(entry.startTime >= ProcessTable::startTime(QCoreApplication::applicationPid()));
    QCOMPARE(ProcessTable::startTime(nPid), entry.startTime);
    QVERIFY(!entry.hasEnded());
    QCOMPARE(entry.name, QStringLiteral("a) b (c"));
    QCOMPARE(entry.program, QFileInfo(strProgram).canonicalFilePath());
    QCOMPARE(entry.workingFolder, QFileInfo(strWork).canonicalFilePath());
    QCOMPARE(entry.firstArgument, strProgram);
    QCOMPARE(entry.imageName(), QStringLiteral("a) b (c"));
    QVERIFY(listed(ProcessTable::ofThisUser(), nPid));
    QVERIFY(listed(ProcessTable::all(), nPid));
    QVERIFY(!listed(ProcessTable::ofThisUser(), QCoreApplication::applicationPid()));

    // Removed while it runs: still named as it was started.
    const QString strWas = entry.program;
    QVERIFY(QFile::remove(strProgram));
    QVERIFY(ProcessTable::read(nPid, &entry));
    QCOMPARE(entry.program, strWas);

    child.kill();
    QVERIFY(child.waitForFinished(10000));
    QVERIFY(!ProcessTable::read(nPid, &entry) || entry.startTime != ProcessTable::startTime(nPid) || entry.hasEnded());
}

void tst_ProcessTable::realUserDecidesWhoseItIs_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("another user's process") << QString() << QStringList{QStringLiteral("wait")};
    QTest::newRow("another user's process that is not dumpable")
        << QString() << QStringList{QStringLiteral("wait"), QStringLiteral("undumpable")};
    // Its effective user is root: /proc/<pid> belongs to root.
    QTest::newRow("another user's process of a set-user-id program of root")
        << QStringLiteral("setuid") << QStringList{QStringLiteral("wait")};
}

// As root, another user's processes are never this program's, whatever
// /proc/<pid> shows as their owner.
void tst_ProcessTable::realUserDecidesWhoseItIs()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, args);
    if (::geteuid() != 0)
        QSKIP("only root runs a program as another user");
    QString strProgram = QStringLiteral(FAKE_PROGRAM);
    if (mode == QLatin1String("setuid")) {
        QVERIFY(m_dir.isValid());
        QVERIFY(QFile::setPermissions(m_dir.path(), QFile::permissions(m_dir.path()) | QFile::ExeOther));
        strProgram = m_dir.filePath(QStringLiteral("setuid-program"));
        QVERIFY(QFile::exists(strProgram) || QFile::copy(QStringLiteral(FAKE_PROGRAM), strProgram));
        QVERIFY(::chmod(QFile::encodeName(strProgram).constData(), 04755) == 0);
    }
    auto *pOther = new QProcess;
    m_children.emplace_back(pOther);
    AnotherUser::start(*pOther, strProgram, args);
    QVERIFY(pOther->waitForStarted(10000));
    const qint64 nPid = pOther->processId();
    // The user switch is made before the program starts, and the program
    // makes itself not dumpable once it runs.
    ProcessEntry entry;
    QTRY_VERIFY(ProcessTable::read(nPid, &entry) && entry.program == QFileInfo(strProgram).canonicalFilePath()
                && (!args.contains(QStringLiteral("undumpable")) || procFileOwner(nPid) == 0));
    if (mode == QLatin1String("setuid"))
        QCOMPARE(procFolderOwner(nPid), uid_t(0));

    QCOMPARE(entry.realUid, AnotherUser::kUid);
    QVERIFY(!listed(ProcessTable::ofThisUser(), nPid));
    QVERIFY(listed(ProcessTable::all(), nPid));
    OwnProcess held = OwnProcess::hold(entry);
    QVERIFY(!held.isHeld());
    QVERIFY(!held.signal(SIGKILL));
    QVERIFY(!OwnProcess::hold(nPid, 0).isHeld());
    QCOMPARE(pOther->state(), QProcess::Running);
    QVERIFY(ProcessTable::read(nPid, &entry) && !entry.hasEnded());
}

void tst_ProcessTable::idTakenOverAfterTheCheckIsNeverHit_data()
{
    addDescriptorRows();
}

// A process held (checked), then gone, and its id given to another process
// before the signal: the signal reaches nobody, the newcomer runs on.
void tst_ProcessTable::idTakenOverAfterTheCheckIsNeverHit()
{
    QFETCH(bool, descriptors);
    ProcessTable::setDescriptorsUsed(descriptors);
    QFile lastPid(QStringLiteral("/proc/sys/kernel/ns_last_pid"));
    if (::geteuid() != 0 || !lastPid.open(QIODevice::WriteOnly))
        QSKIP("only root can have the kernel give an id again");
    lastPid.close();

    QProcess *pFirst = startChild({QStringLiteral("60")});
    QVERIFY(pFirst);
    const qint64 nPid = pFirst->processId();
    ProcessEntry first;
    QVERIFY(ProcessTable::read(nPid, &first));
    const OwnProcess held = OwnProcess::hold(first);
    QVERIFY(held.isHeld());
    QVERIFY(!held.hasEnded());

    pFirst->kill();
    QVERIFY(pFirst->waitForFinished(10000));
    QVERIFY(held.hasEnded());
    // Start times count clock ticks: the newcomer starts in a later one, or
    // nothing could tell the two apart.
    const auto ticksSinceBoot = []() {
        timespec ts{};
        clock_gettime(CLOCK_BOOTTIME, &ts);
        const quint64 nHz = quint64(sysconf(_SC_CLK_TCK));
        return quint64(ts.tv_sec) * nHz + quint64(ts.tv_nsec) * nHz / 1000000000ULL;
    };
    QTRY_VERIFY(ticksSinceBoot() > first.startTime + 1);
    // The next process made takes the id: other processes of the machine may
    // take it first, so it is tried a few times.
    QProcess *pNext = nullptr;
    for (int nTry = 0; nTry < 200 && !pNext; ++nTry) {
        if (!writeFile(lastPid.fileName(), QByteArray::number(nPid - 1)))
            QSKIP("the kernel does not give an id again here");
        QProcess *pCandidate = startChild({QStringLiteral("60")});
        QVERIFY(pCandidate);
        if (pCandidate->processId() == nPid)
            pNext = pCandidate;
        else
            pCandidate->kill();
    }
    if (!pNext)
        QSKIP("the id was always taken by another process first");
    ProcessEntry next;
    QVERIFY(ProcessTable::read(nPid, &next));
    QVERIFY(next.startTime != first.startTime);

    QVERIFY(!held.signal(SIGKILL));
    QVERIFY(!OwnProcess::hold(first).isHeld());
    QVERIFY(ProcessTable::read(nPid, &next) && !next.hasEnded());
    QCOMPARE(pNext->state(), QProcess::Running);
    // The newcomer itself is held by its own start time.
    QVERIFY(OwnProcess::hold(next).isHeld());
}

void tst_ProcessTable::groupEndsWithItsLeader_data()
{
    addDescriptorRows();
}

// A leader that started a process of its own: one signal to the group ends
// both.
void tst_ProcessTable::groupEndsWithItsLeader()
{
    QFETCH(bool, descriptors);
    ProcessTable::setDescriptorsUsed(descriptors);
    auto *pLeader = new GroupLeader;
    m_children.emplace_back(pLeader);
    pLeader->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("%1 60 & wait").arg(kSleep)});
    QVERIFY(pLeader->waitForStarted(10000));
    const qint64 nLeader = pLeader->processId();
    QList<ProcessEntry> lstMembers;
    QTRY_VERIFY(([&]() {
        lstMembers.clear();
        for (const ProcessEntry &entry : ProcessTable::ofThisUser())
            if (entry.parentPid == nLeader && entry.program == QFileInfo(QString::fromLatin1(kSleep)).canonicalFilePath())
                lstMembers.append(entry);
        return lstMembers.size() == 1;
    }()));
    QCOMPARE(lstMembers.first().groupId, nLeader);
    const OwnProcess member = OwnProcess::hold(lstMembers.first());
    QVERIFY(member.isHeld());

    const OwnProcess leader = OwnProcess::hold(nLeader, 0);
    QVERIFY(leader.isHeld());
    QVERIFY(leader.signal(SIGKILL, true));
    QVERIFY(pLeader->waitForFinished(10000));
    QTRY_VERIFY(member.hasEnded());
}

void tst_ProcessTable::groupEndsMemberByMemberOnlyOurs_data()
{
    QTest::addColumn<bool>("descriptors");
    QTest::addColumn<bool>("leaderEnded");
    QTest::newRow("process descriptors, leader runs") << true << false;
    QTest::newRow("process descriptors, leader waited for") << true << true;
    QTest::newRow("a kernel without them, leader runs") << false << false;
    QTest::newRow("a kernel without them, leader waited for") << false << true;
}

// A leader that started a waiting process of its own, one that keeps
// starting new ones, and (as root) one run as another user: each process of
// ours in the group is stopped and found, also after the leader has ended
// and been waited for, and ended on its own; nothing of ours is left in the
// group, and the other user's process runs on.
void tst_ProcessTable::groupEndsMemberByMemberOnlyOurs()
{
    QFETCH(bool, descriptors);
    QFETCH(bool, leaderEnded);
    ProcessTable::setDescriptorsUsed(descriptors);
    const bool bOtherUser = ::geteuid() == 0;
    const QString strReady = m_dir.filePath(QStringLiteral("group-%1").arg(QTest::currentDataTag()));
    const QString strOther = bOtherUser ? AnotherUser::prefix().join(QLatin1Char(' ')) + QStringLiteral(" %1 60 &").arg(kSleep)
                                        : QString();
    // The leader ends (when it does) once the test has seen its group.
    const QString strScript =
        QStringLiteral("%1 60 & %2 (while :; do %1 60 & %1 0.01; done) & : > \"$0\"; %3")
            .arg(QLatin1String(kSleep), strOther,
                 leaderEnded ? QStringLiteral("while [ ! -e \"$0.end\" ]; do %1 0.05; done; exit 0").arg(kSleep)
                             : QStringLiteral("wait"));
    auto *pLeader = new GroupLeader;
    m_children.emplace_back(pLeader);
    // No pipes the members would keep open after the leader's end.
    pLeader->setStandardOutputFile(QProcess::nullDevice());
    pLeader->setStandardErrorFile(QProcess::nullDevice());
    pLeader->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), strScript, strReady});
    QVERIFY(pLeader->waitForStarted(10000));
    const qint64 nGroup = pLeader->processId();
    m_lstGroups << nGroup;
    const quint64 nLeaderStart = ProcessTable::startTime(nGroup);
    QVERIFY(nLeaderStart != 0);
    QTRY_VERIFY(QFile::exists(strReady));
    auto members = [nGroup](bool bOurs) {
        QList<ProcessEntry> lst;
        for (const ProcessEntry &entry : ProcessTable::all()) {
            if (entry.groupId == nGroup && !entry.hasEnded() && (entry.realUid == ::getuid()) == bOurs)
                lst.append(entry);
        }
        return lst;
    };
    // The forking one has started a few. (Waited for with one reading per
    // try: the group changes all the time, and a second reading after the
    // one that saw them may see fewer.)
    QVERIFY(QTest::qWaitFor([&]() { return members(true).size() >= 5; }, 5000));
    if (bOtherUser)
        QTRY_COMPARE(members(false).size(), 1);
    const QList<ProcessEntry> lstTheirs = members(false);
    if (leaderEnded) {
        QVERIFY(writeFile(strReady + QStringLiteral(".end"), "now\n"));
        QVERIFY(pLeader->waitForFinished(10000));
        QVERIFY(!alive(nGroup));
    }

    std::vector<OwnProcess> stopped = StopOwnGroup(nGroup, nLeaderStart);
    QVERIFY(!stopped.empty());
    // One that ended just as it was stopped takes no signal.
    for (const OwnProcess &process : stopped)
        process.signal(SIGKILL);
    QTRY_VERIFY2(members(true).isEmpty(), "a process of ours is left in the group");
    // Nothing new comes up later either.
    QTest::qWait(100);
    QVERIFY(members(true).isEmpty());
    if (bOtherUser) {
        QCOMPARE(members(false).size(), 1);
        QCOMPARE(members(false).first().pid, lstTheirs.first().pid);
        ::kill(pid_t(lstTheirs.first().pid), SIGKILL);
    }
}

void tst_ProcessTable::endsAreWaitedForAsEvents_data()
{
    addDescriptorRows();
}

// The caller's event loop runs while it waits; the wait ends with the last
// process, or with its time when one does not end.
void tst_ProcessTable::endsAreWaitedForAsEvents()
{
    QFETCH(bool, descriptors);
    ProcessTable::setDescriptorsUsed(descriptors);
    // One that ignores the request to end, one that does not.
    // A shell asked to end before it has set its trap ends: it says when.
    const QString strTrapped = m_dir.filePath(QStringLiteral("trapped-%1").arg(QTest::currentDataTag()));
    QProcess *pStubborn = startChild({QStringLiteral("-c"),
                                      QStringLiteral("trap '' TERM; : > \"$0\"; while :; do %1 1; done").arg(kSleep),
                                      strTrapped},
                                     QStringLiteral("/bin/sh"));
    QProcess *pPlain = startChild({QStringLiteral("60")});
    QVERIFY(pStubborn && pPlain);
    QTRY_VERIFY(QFile::exists(strTrapped));
    auto holdBoth = [&]() {
        std::vector<OwnProcess> lst;
        lst.push_back(OwnProcess::hold(pStubborn->processId(), 0));
        lst.push_back(OwnProcess::hold(pPlain->processId(), 0));
        return lst;
    };
    int nTicks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&]() { ++nTicks; });
    ticker.start(10);

    QObject context;
    int nReports = 0;
    bool bAllEnded = true;
    QElapsedTimer clk;
    clk.start();
    EndOwnProcesses(holdBoth(), SIGTERM, false, 500, &context, [&](bool bEnded) {
        ++nReports;
        bAllEnded = bEnded;
    });
    QCOMPARE(nReports, 0);
    QTRY_COMPARE_WITH_TIMEOUT(nReports, 1, 10000);
    QVERIFY(!bAllEnded);
    QVERIFY(clk.elapsed() >= 500);
    QVERIFY2(nTicks > 5, "the event loop did not run while the wait lasted");
    QTRY_COMPARE(pPlain->state(), QProcess::NotRunning);
    QCOMPARE(pStubborn->state(), QProcess::Running);

    // Ended for good: the report comes with the end, not with the time.
    clk.restart();
    EndOwnProcesses(holdBoth(), SIGKILL, false, 60000, &context, [&](bool bEnded) {
        ++nReports;
        bAllEnded = bEnded;
    });
    QCOMPARE(nReports, 1);
    QTRY_COMPARE_WITH_TIMEOUT(nReports, 2, 10000);
    QVERIFY(bAllEnded);
    QVERIFY(clk.elapsed() < 30000);
    QTRY_COMPARE(pStubborn->state(), QProcess::NotRunning);
}

QTEST_GUILESS_MAIN(tst_ProcessTable)
#include "tst_ProcessTable.moc"
