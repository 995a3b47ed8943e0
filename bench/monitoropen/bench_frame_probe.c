/* Preloaded into Monitor while it is measured: notes every put of pixels to
 * the X server (Qt's backing store flushes a window through one of these two
 * calls) as lines "<CLOCK_MONOTONIC ns> <drawable> <x> <y> <width> <height>"
 * in the file BENCH_FRAME_PROBE names. The reader joins the rectangles put
 * into one window after a moment until they cover the whole window: that is
 * the window's first complete frame since then. The program is not changed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

typedef struct { unsigned int sequence; } cookie_t;

/* RTLD_NEXT finds the real function only where its library is in the global
 * scope; libxcb-shm comes with Qt's platform plugin, opened with a scope of
 * its own. */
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
    cookie_t cookie = real(c, drawable, gc, total_width, total_height, src_x, src_y, src_width, src_height, dst_x,
                           dst_y, depth, format, send_event, shmseg, offset);
    notePut(drawable, dst_x, dst_y, src_width, src_height);
    return cookie;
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
    cookie_t cookie = real(c, format, drawable, gc, width, height, dst_x, dst_y, left_pad, depth, data_len, data);
    notePut(drawable, dst_x, dst_y, width, height);
    return cookie;
}
