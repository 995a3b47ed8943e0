// The child's side of the secrets channel: the pipe its parent handed it.
//
// Kept apart from the rest of ModuleSecrets: only a program that reads its
// own command line links this, and so takes its channel; a module library
// that only needs the list of secret keys must not carry a second reader.

#include "ModuleSecrets.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Plain storage, filled before any constructor of a C++ object could run.
char *g_pChannel = nullptr;
size_t g_nChannel = 0;

// More than any session's secrets: a pipe that keeps giving is not ours.
constexpr size_t kMaxChannel = 1 << 20;

int inheritedDescriptor()
{
    const char *pszFd = std::getenv(ModuleSecrets::kDescriptorVariable);
    if (!pszFd)
        return -1;
    char *pEnd = nullptr;
    errno = 0;
    const long nFd = std::strtol(pszFd, &pEnd, 10);
    const bool bNumber = errno == 0 && pEnd != pszFd && *pEnd == '\0' && nFd > 2 && nFd < INT_MAX;
    // Whatever this program starts must not take the number for a pipe of its own.
    ::unsetenv(ModuleSecrets::kDescriptorVariable);
    return bNumber ? int(nFd) : -1;
}

// Runs while the program is loaded, before main(): nothing the program
// starts later (a session bus launcher forked by a library, a helper) can
// inherit the descriptor or find the secrets anywhere. Only libc is used.
__attribute__((constructor)) void takeInheritedChannel()
{
    const int fd = inheritedDescriptor();
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))
        return;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // The parent wrote everything and closed its end before we started: the
    // pipe ends where its content does (it is non-blocking, so a pipe some
    // other writer holds open ends here too).
    size_t nCapacity = 0;
    for (;;) {
        if (g_nChannel == nCapacity) {
            if (nCapacity >= kMaxChannel)
                break;
            nCapacity = nCapacity ? nCapacity * 2 : 4096;
            char *pGrown = static_cast<char *>(std::realloc(g_pChannel, nCapacity));
            if (!pGrown)
                break;
            g_pChannel = pGrown;
        }
        const ssize_t n = ::read(fd, g_pChannel + g_nChannel, nCapacity - g_nChannel);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        g_nChannel += size_t(n);
    }
    ::close(fd);
}

} // namespace

namespace ModuleSecrets {

QByteArray InheritedChannel()
{
    return g_pChannel ? QByteArray(g_pChannel, int(g_nChannel)) : QByteArray();
}

QStringList JoinArgs(const QStringList &args)
{
    return JoinArgs(args, InheritedChannel());
}

QString JoinParams(const QString &strParams)
{
    return JoinParams(strParams, InheritedChannel());
}

} // namespace ModuleSecrets
