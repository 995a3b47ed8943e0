/* Preloaded into Monitor while it is measured: notes every put of pixels to
 * the X server (Qt's backing store flushes a window through one of these two
 * calls) as lines "<CLOCK_MONOTONIC ns> <drawable> <x> <y> <width> <height>"
 * in the file BENCH_FRAME_PROBE names. The reader joins the rectangles put
 * into one window after a moment until they cover the whole window: that is
 * the window's first complete frame since then. The program is not changed. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static void notePut(uint32_t drawable, int x, int y, unsigned w, unsigned h)
{
    static int fd = -2;
    if (fd == -2) {
        const char *path = getenv("BENCH_FRAME_PROBE");
        fd = path && *path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    }
    if (fd < 0)
        return;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    char line[96];
    const int n = snprintf(line, sizeof line, "%lld %u %d %d %u %u\n",
                           (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec, (unsigned)drawable, x, y, w, h);
    ssize_t ignored = write(fd, line, (size_t)n);
    (void)ignored;
}

#include "XcbPutHooks.h"
