#pragma once
// What the taskkill and tasklist stand-ins read of their command lines.

#include <string>
#include <sys/types.h>

struct ProcessEntry;

// The image name as the system programs match it: the program file's name or
// that of the first argument, exactly.
bool ImageMatches(const ProcessEntry &entry, const std::string &name);

// [A-Za-z0-9._-]+: nothing a shell or a wildcard could read.
bool IsSafeImageName(const std::string &name);
// Case-insensitive comparison of option words ("/IM", "-im").
bool OptionIs(const std::string &arg, const char *name);
bool ParsePid(const std::string &text, pid_t *pid);
