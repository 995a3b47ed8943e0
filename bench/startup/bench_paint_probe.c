/* Preloaded into a measured program: notes when it sends pixels to the X
 * server (Qt's backing store flushes a window through one of these two calls)
 * as lines "<CLOCK_MONOTONIC ns> <drawable>" in the file BENCH_PAINT_PROBE
 * names, for the first calls only. The reader picks the first line of the
 * window it saw mapped: images put into pixmaps (cursors) come first at times.
 * The program itself is not changed. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int g_noted;

enum { kMaxNotes = 64 };

static void notePut(uint32_t drawable, int x, int y, unsigned w, unsigned h)
{
    (void)x, (void)y, (void)w, (void)h;
    if (__atomic_fetch_add(&g_noted, 1, __ATOMIC_SEQ_CST) >= kMaxNotes)
        return;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const char *path = getenv("BENCH_PAINT_PROBE");
    if (!path || !*path)
        return;
    char line[64];
    const int n = snprintf(line, sizeof line, "%lld %u\n", (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec,
                           (unsigned)drawable);
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    ssize_t ignored = write(fd, line, (size_t)n);
    (void)ignored;
    close(fd);
}

#include "XcbPutHooks.h"
