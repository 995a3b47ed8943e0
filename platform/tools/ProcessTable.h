#pragma once
// The current user's processes as the taskkill and tasklist stand-ins see
// them: an image name is the base name of the program file (/proc/<pid>/exe)
// or of the first argument the process was started with.

#include <string>
#include <vector>
#include <sys/types.h>

struct ProcessEntry {
    pid_t pid = 0;
    std::string image;    // base name of the program file
    std::string argv0;    // base name of argv[0]
    long residentKb = 0;
};

// Every process of the calling user, this one left out.
std::vector<ProcessEntry> ListOwnProcesses();
bool ImageMatches(const ProcessEntry &entry, const std::string &name);
// [A-Za-z0-9._-]+: nothing a shell or a wildcard could read.
bool IsSafeImageName(const std::string &name);
// Case-insensitive comparison of option words ("/IM", "-im").
bool OptionIs(const std::string &arg, const char *name);
bool ParsePid(const std::string &text, pid_t *pid);
