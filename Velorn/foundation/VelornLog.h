#pragma once
// One call shape for every log line of the main program.
#include "Scribo.h"

#define VLOG(level, fmt, ...) SCRIBO_LOG(level, "Velorn", fmt, ##__VA_ARGS__)
