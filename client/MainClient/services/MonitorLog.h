#pragma once
// One call shape for every log line of Monitor.
#include "Scribo.h"

#define MLOG(level, fmt, ...) SCRIBO_LOG(level, "MainClient", fmt, ##__VA_ARGS__)
