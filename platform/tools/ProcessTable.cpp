/*
 * Builds the current user's process table from /proc: each numeric directory owned by the
 * effective user, other than this process, becomes a ProcessEntry with the base names of its
 * executable link and first command-line argument and its resident memory in kilobytes. The
 * option, name and pid helpers give the command-line tools one way to read option words and
 * process ids.
 */
#include "ProcessTable.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Strips the " (deleted)" suffix the kernel adds to the exe link of a removed program file, then
// keeps what follows the last slash: "/usr/bin/foo (deleted)" gives "foo". A path with no slash is
// returned whole.
std::string baseName(std::string path)
{
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}

std::vector<ProcessEntry> ListOwnProcesses()
{
    std::vector<ProcessEntry> list;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return list;
    const uid_t me = ::geteuid();
    const pid_t self = ::getpid();
    // statm counts pages, so with 4096-byte pages this factor is 4 and 250 resident pages give
    // 1000 KB.
    const long pageKb = ::sysconf(_SC_PAGESIZE) / 1024;
    while (dirent *d = ::readdir(proc)) {
        pid_t pid = 0;
        // Entries such as "self" or "meminfo" fail ParsePid and are skipped.
        if (!ParsePid(d->d_name, &pid) || pid == self)
            continue;
        const std::string dir = std::string("/proc/") + d->d_name;
        struct stat st;
        // Only processes whose /proc directory belongs to this effective user are kept; one that
        // has exited meanwhile fails stat and is skipped.
        if (::stat(dir.c_str(), &st) != 0 || st.st_uid != me)
            continue;
        ProcessEntry e;
        e.pid = pid;
        char buf[PATH_MAX];
        // readlink does not terminate the buffer, so the length n builds the string. When the link
        // cannot be read, n is -1 and image stays empty.
        const ssize_t n = ::readlink((dir + "/exe").c_str(), buf, sizeof(buf) - 1);
        if (n > 0)
            e.image = baseName(std::string(buf, size_t(n)));
        std::ifstream cmdline(dir + "/cmdline", std::ios::binary);
        std::string arg0;
        // cmdline holds NUL-separated arguments, so reading up to the first NUL gives argv[0], or
        // an empty string when the file is empty.
        std::getline(cmdline, arg0, '\0');
        e.argv0 = baseName(arg0);
        if (e.image.empty() && e.argv0.empty())
            continue; // a kernel thread or a process already gone
        std::ifstream statm(dir + "/statm");
        long size = 0, resident = 0;
        // statm starts with total size, then resident pages; residentKb stays 0 when they cannot
        // be read.
        if (statm >> size >> resident)
            e.residentKb = resident * pageKb;
        list.push_back(e);
    }
    ::closedir(proc);
    return list;
}

bool ImageMatches(const ProcessEntry &entry, const std::string &name)
{
    // An empty name never matches, not even an entry whose image or argv0 is empty.
    return !name.empty() && (entry.image == name || entry.argv0 == name);
}

bool IsSafeImageName(const std::string &name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (unsigned char c : name) {
        if (!std::isalnum(c) && c != '.' && c != '_' && c != '-')
            return false;
    }
    return true;
}

bool OptionIs(const std::string &arg, const char *name)
{
    // Both the '/' and the '-' prefix are accepted. Only the argument is lowercased, so name must
    // be given in lowercase: "/IM" matches "im", but "-imx" does not.
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-'))
        return false;
    const std::string word = arg.substr(1);
    size_t i = 0;
    for (; name[i]; ++i) {
        if (i >= word.size() || std::tolower(static_cast<unsigned char>(word[i])) != name[i])
            return false;
    }
    return i == word.size();
}

bool ParsePid(const std::string &text, pid_t *pid)
{
    // At most nine digits keep the value below 10^9, so strtol cannot overflow pid_t; signs and
    // spaces fail the digit check, and zero fails the final test.
    if (text.empty() || text.size() > 9)
        return false;
    for (unsigned char c : text) {
        if (!std::isdigit(c))
            return false;
    }
    *pid = pid_t(std::strtol(text.c_str(), nullptr, 10));
    return *pid > 0;
}
