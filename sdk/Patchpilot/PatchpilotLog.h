#pragma once
// Log lines of the update library and of the self-replacement program.
#include "Scribo.h"

#define PPLOG(level, fmt, ...) SCRIBO_LOG(level, "Patchpilot", fmt, ##__VA_ARGS__)
