/* The two calls through which Qt's backing store puts a window's pixels to
 * the X server, wrapped for a preloaded probe: each calls the real function
 * and then the probe's notePut(drawable, x, y, width, height), which the
 * probe defines before it includes this file. */
#ifndef BENCH_XCB_PUT_HOOKS_H
#define BENCH_XCB_PUT_HOOKS_H

#include <dlfcn.h>
#include <stdint.h>
#include <stdlib.h>

typedef struct { unsigned int sequence; } cookie_t;

/* RTLD_NEXT finds the real function only where its library is in the global
 * scope: libxcb-shm comes with Qt's platform plugin, opened with a scope of
 * its own, and only a program that has loaded the GL driver as well has it
 * globally. */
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

#endif
