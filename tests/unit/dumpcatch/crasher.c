/* crasher <dump folder> <how> [uninit]
 * how: segv, abort, fpe, bus, ill, stack, callbackcrash, take
 * The callback writes "<dump folder>/callback.ran" (the folder as given, with
 * "\" read as "/") and leaves the crash record "module=Crasher". With "uninit"
 * the program first installs a SIGSEGV handler of its own (it writes
 * "previous.ran" and exits with 42), then the hook, and removes the hook again
 * before the failure. "take" takes the records of earlier runs and prints
 * each as "<text>\t<report path>" on a line. */
#include "Dumpcatch.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char g_marker[4096];
static char g_previousMarker[4096];
static int g_crashInCallback;

static void printRecord(const char *text, const char *dumpFile, void *ctx)
{
    (void)ctx;
    printf("%s\t%s\n", text, dumpFile);
}

static void onCrash(void)
{
    Dumpcatch_WriteRecord("module=Crasher");
    int fd = open(g_marker, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        static const char text[] = "ran\n";
        if (write(fd, text, sizeof(text) - 1) < 0) {
        }
        close(fd);
    }
    if (g_crashInCallback)
        abort();
}

static void previousHandler(int sig)
{
    (void)sig;
    int fd = open(g_previousMarker, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0)
        close(fd);
    _exit(42);
}

static int recurse(int depth)
{
    volatile char pad[1024];
    pad[0] = (char)depth;
    return recurse(depth + 1) + pad[0];
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: crasher <folder> <how> [uninit]\n");
        return 2;
    }
    snprintf(g_marker, sizeof(g_marker), "%s/callback.ran", argv[1]);
    for (char *p = g_marker; *p; ++p) {
        if (*p == '\\')
            *p = '/';
    }
    snprintf(g_previousMarker, sizeof(g_previousMarker), "%s/previous.ran", argv[1]);
    const int uninit = argc > 3 && strcmp(argv[3], "uninit") == 0;
    if (uninit) {
        struct sigaction sa;
        memset(&sa, 0, sizeof(sa));
        sa.sa_handler = previousHandler;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGSEGV, &sa, NULL);
    }
    Dumpcatch_Init();
    Dumpcatch_SetDumpPath(argv[1]);
    Dumpcatch_SetCallBack(onCrash);
    if (uninit)
        Dumpcatch_Uninit();

    const char *how = argv[2];
    if (strcmp(how, "take") == 0) {
        const int n = Dumpcatch_TakeRecords(printRecord, NULL);
        return n < 0 ? 3 : 0;
    }
    if (strcmp(how, "segv") == 0) {
        volatile int *p = NULL;
        *p = 1;
    } else if (strcmp(how, "abort") == 0) {
        abort();
    } else if (strcmp(how, "fpe") == 0) {
        volatile int zero = 0;
        volatile int seven = 7;
        volatile int x = seven / zero;
        (void)x;
    } else if (strcmp(how, "bus") == 0) {
        raise(SIGBUS);
    } else if (strcmp(how, "ill") == 0) {
        __builtin_trap();
    } else if (strcmp(how, "stack") == 0) {
        return recurse(0);
    } else if (strcmp(how, "callbackcrash") == 0) {
        g_crashInCallback = 1;
        volatile int *p = NULL;
        *p = 1;
    }
    return 0;
}
