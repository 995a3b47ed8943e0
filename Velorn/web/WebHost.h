#pragma once
// The program the web plugin is loaded into: its session token, its token
// refresh and its log sink, handed over once by the main window.

#include "IVelornWeb.h"
#include "Scribo.h"

const VelornWebHost &webHost();
void setWebHost(const VelornWebHost &host);

// Lines go to the program's own log sink: a second sink in the plugin would
// rotate the same file behind the program's back.
#define WLOG(level, fmt, ...)                                                                             \
    do {                                                                                                  \
        if (webHost().log)                                                                                \
            webHost().log((level), "Velorn", "<%d>\t<%s>," fmt, __LINE__, SCRIBO_FUNC, ##__VA_ARGS__);    \
    } while (0)
