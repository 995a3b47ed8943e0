// What any local user can run: a small program, built as "Velorn.exe", that
// binds an abstract socket name and listens on it, then waits to be killed.
//
//   Velorn.exe <abstract name> [process name] [--hand-on]
//
// The process name (set with prctl, any bytes the kernel keeps) replaces the
// program's. With --hand-on the listening socket passes to a child and the
// process that made it listen ends. It prints "bound <pid of the process that
// keeps the socket>" once the name listens.
#define _GNU_SOURCE
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2 || strlen(argv[1]) + 1 >= sizeof(((struct sockaddr_un *)0)->sun_path))
        return 2;
    if (argc > 2 && argv[2][0])
        prctl(PR_SET_NAME, argv[2], 0, 0, 0);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path + 1, argv[1], strlen(argv[1]));
    const socklen_t len = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + strlen(argv[1]));
    if (fd < 0 || bind(fd, (struct sockaddr *)&addr, len) != 0 || listen(fd, 4) != 0) {
        perror("LockHolder");
        return 1;
    }
    const int handOn = argc > 3 && strcmp(argv[3], "--hand-on") == 0;
    pid_t keeper = getpid();
    if (handOn && (keeper = fork()) < 0)
        return 1;
    if (keeper == 0) {
        for (;;)
            pause();
    }
    printf("bound %d\n", (int)keeper);
    fflush(stdout);
    if (handOn)
        return 0;
    for (;;)
        pause();
}
