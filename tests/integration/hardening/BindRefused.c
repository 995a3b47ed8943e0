// Preloaded into the program under test: binding any name of the named
// mutexes' abstract namespace fails as a system that forbids it would
// (EACCES); every other bind goes through.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>

int bind(int fd, const struct sockaddr *addr, socklen_t len)
{
    static int (*real)(int, const struct sockaddr *, socklen_t);
    static const char prefix[] = "velorn-mutex/";
    const struct sockaddr_un *un = (const struct sockaddr_un *)addr;
    if (addr && addr->sa_family == AF_UNIX && len >= offsetof(struct sockaddr_un, sun_path) + sizeof prefix &&
        un->sun_path[0] == '\0' && memcmp(un->sun_path + 1, prefix, sizeof prefix - 1) == 0) {
        errno = EACCES;
        return -1;
    }
    if (!real)
        real = (int (*)(int, const struct sockaddr *, socklen_t))dlsym(RTLD_NEXT, "bind");
    return real(fd, addr, len);
}
