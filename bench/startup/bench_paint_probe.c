/* Preloaded into a measured program: notes when it sends pixels to the X
 * server (Qt's backing store flushes a window through one of these two calls)
 * as lines "<CLOCK_MONOTONIC ns> <drawable>" in the file BENCH_PAINT_PROBE
 * names, for the first calls only. The reader picks the first line of the
 * window it saw mapped: images put into pixmaps (cursors) come first at times.
 * The program itself is not changed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef struct { unsigned int sequence; } cookie_t;

static int g_noted;

/* The real function. RTLD_NEXT finds it only where its library is in the
 * global scope: libxcb-shm comes with Qt's platform plugin, opened with a
 * scope of its own, and only a program that has loaded the GL driver as well
 * has it globally. */
static void *realFunction(const char *name, const char *library)
{
    void *fn = dlsym(RTLD_NEXT, name);
    if (!fn) {
        void *handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
        if (handle)
            fn = dlsym(handle, name);
    }
    if (!fn)
        abort();
    return fn;
}
enum { kMaxNotes = 64 };

static void notePut(uint32_t drawable)
{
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

cookie_t xcb_shm_put_image(void *c, uint32_t drawable, uint32_t gc, uint16_t total_width, uint16_t total_height,
                           uint16_t src_x, uint16_t src_y, uint16_t src_width, uint16_t src_height, int16_t dst_x,
                           int16_t dst_y, uint8_t depth, uint8_t format, uint8_t send_event, uint32_t shmseg,
                           uint32_t offset)
{
    typedef cookie_t (*fn_t)(void *, uint32_t, uint32_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t,
                             int16_t, int16_t, uint8_t, uint8_t, uint8_t, uint32_t, uint32_t);
    static fn_t real;
    if (!real)
        real = (fn_t)realFunction("xcb_shm_put_image", "libxcb-shm.so.0");
    notePut(drawable);
    return real(c, drawable, gc, total_width, total_height, src_x, src_y, src_width, src_height, dst_x, dst_y, depth,
                format, send_event, shmseg, offset);
}

cookie_t xcb_put_image(void *c, uint8_t format, uint32_t drawable, uint32_t gc, uint16_t width, uint16_t height,
                       int16_t dst_x, int16_t dst_y, uint8_t left_pad, uint8_t depth, uint32_t data_len,
                       const uint8_t *data)
{
    typedef cookie_t (*fn_t)(void *, uint8_t, uint32_t, uint32_t, uint16_t, uint16_t, int16_t, int16_t, uint8_t,
                             uint8_t, uint32_t, const uint8_t *);
    static fn_t real;
    if (!real)
        real = (fn_t)realFunction("xcb_put_image", "libxcb.so.1");
    notePut(drawable);
    return real(c, format, drawable, gc, width, height, dst_x, dst_y, left_pad, depth, data_len, data);
}
