// Started programs get their standard channels and nothing else of ours.
//
// Our own descriptors are opened close-on-exec, but libraries loaded into the
// programs (the web engine above all) open theirs without it: sockets, pipes
// and files that a started module would otherwise hold for as long as it
// runs. Every descriptor above the standard channels is marked close-on-exec
// in the child, after the fork and just before its program starts.

#include <QByteArray>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Scribo.h"
#include "Win32Port.h"

extern char **environ;

namespace {

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

// The highest descriptor number a fallback has to visit (read before a fork:
// the child may only make async-signal-safe calls).
int descriptorLimit()
{
    rlimit rl;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < rlim_t(INT_MAX))
        return int(rl.rlim_cur);
    return 65536;
}

// Async-signal-safe: only system calls. inheritedFd (-1: none) alone stays
// open across the exec.
void closeOnExecAbove2(int nLimit, int inheritedFd)
{
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
#endif
    {
        for (int fd = 3; fd < nLimit; ++fd) {
            const int flags = ::fcntl(fd, F_GETFD);
            if (flags >= 0 && !(flags & FD_CLOEXEC))
                ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }
    if (inheritedFd > 2)
        ::fcntl(inheritedFd, F_SETFD, 0);
}

struct Report {
    int kind; // 0: the program's pid, 1: an error number
    int value;
};

void report(int fd, int kind, int value)
{
    const Report r{kind, value};
    while (::write(fd, &r, sizeof r) < 0 && errno == EINTR) {
    }
}

}

Win32ChildProcess::Win32ChildProcess(QObject *parent)
    : QProcess(parent), m_nDescriptorLimit(descriptorLimit())
{
}

void Win32ChildProcess::setupChildProcess()
{
    closeOnExecAbove2(m_nDescriptorLimit, m_nInheritedFd);
}

bool Win32StartDetached(const QString &program, const QStringList &arguments, const QString &workingDirectory,
                        const QProcessEnvironment &environment, qint64 *pid, int inheritedFd)
{
    if (pid)
        *pid = 0;
    // Everything the child needs is made before the fork; a bare name is
    // looked up in the search path, as QProcess does.
    QString strProgram = program;
    if (!strProgram.contains(QLatin1Char('/'))) {
        const QString found = QStandardPaths::findExecutable(strProgram);
        if (!found.isEmpty())
            strProgram = found;
    }
    const QByteArray baProgram = QFile::encodeName(strProgram);
    std::vector<QByteArray> args{baProgram};
    for (const QString &arg : arguments)
        args.push_back(arg.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> envs;
    std::vector<char *> envp;
    char **childEnv = environ;
    if (!environment.isEmpty()) {
        for (const QString &key : environment.keys())
            envs.push_back((key + QLatin1Char('=') + environment.value(key)).toLocal8Bit());
        for (QByteArray &e : envs)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        childEnv = envp.data();
    }
    const QByteArray baDir = QFile::encodeName(workingDirectory);
    const int nLimit = descriptorLimit();

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    const pid_t middle = ::fork();
    if (middle < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return false;
    }
    if (middle == 0) {
        // A grandchild of its own session: nobody here waits for it, and it
        // outlives us as a detached start does.
        ::close(pipeFds[0]);
        ::setsid();
        const pid_t child = ::fork();
        if (child < 0) {
            report(pipeFds[1], 1, errno);
            ::_exit(1);
        }
        if (child > 0) {
            report(pipeFds[1], 0, int(child));
            ::_exit(0);
        }
        if (!baDir.isEmpty() && ::chdir(baDir.constData()) != 0) {
            report(pipeFds[1], 1, errno);
            ::_exit(127);
        }
        closeOnExecAbove2(nLimit, inheritedFd);
        ::execve(baProgram.constData(), argv.data(), childEnv);
        report(pipeFds[1], 1, errno);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // Until the program starts (its copy of the pipe closes with the exec)
    // or fails; only a failure writes.
    qint64 nStarted = 0;
    int nError = 0;
    Report r;
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], &r, sizeof r);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != ssize_t(sizeof r))
            break;
        if (r.kind == 0)
            nStarted = r.value;
        else
            nError = r.value;
    }
    ::close(pipeFds[0]);
    if (nStarted <= 0 || nError != 0) {
        SCRIBO_LOG(5, "Win32", "could not start %s: %s", baProgram.constData(),
                   nError ? std::strerror(nError) : "no process");
        return false;
    }
    if (pid)
        *pid = nStarted;
    return true;
}
