#pragma once
// Log sink shared by every component of both programs.
//
// Call form: WriteLog(level, module, "<%d>\t<%s>,message ...", __LINE__, SCRIBO_FUNC, args...)
// Levels: 2 trace, 3 information, 5 error. Never pass a token, password or key.
//
// Lines go to <log folder>/<module>.log with a time stamp and the thread id;
// the folder is $SCRIBO_DIR when set, else "log" beside the executable. It is
// used only when it belongs to the user and nobody else can write to it (a
// group-write bit only for the user's own private group, see OwnerOnly.h);
// otherwise lines go to a per-user folder ($XDG_STATE_HOME/velorn/log, else
// ~/.local/state/velorn/log), said once on standard error. Log files are
// never opened through a link.
// $SCRIBO_LEVEL (default 2) drops lines below it. A file is rotated when it
// passes $SCRIBO_MAX_BYTES (default 10 MiB); five old files are kept.

#include <string>

#if defined(__GNUC__)
#define SCRIBO_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define SCRIBO_PRINTF(fmt, first)
#endif

extern "C" void WriteLog(int level, const char *module, const char *format, ...) SCRIBO_PRINTF(3, 4);

namespace scribo {
// "Class::method" from a compiler's pretty function name, as the log lines name callers.
std::string qualifiedFunction(const char *prettyFunction);
// Where lines of this process go (for tests and diagnostics).
std::string logDirectory();
// Writes everything buffered; lines are flushed as they are written anyway.
void flush();
}

#define SCRIBO_FUNC (::scribo::qualifiedFunction(__PRETTY_FUNCTION__).c_str())
#define SCRIBO_LOG(level, module, fmt, ...) \
    WriteLog((level), (module), "<%d>\t<%s>," fmt, __LINE__, SCRIBO_FUNC, ##__VA_ARGS__)
