/*
 * Keeps one process-wide sink that serialises every log line under its mutex. The first WriteLog
 * or logDirectory call reads the environment once, then picks and holds open a folder that passes
 * the ownership check. Each line is formatted, time-stamped and appended to a per-module file
 * opened relative to that folder's descriptor. Open files stay cached by sanitised module name and
 * are rotated by renaming once their position reaches the size limit. qualifiedFunction trims a
 * pretty function name to the caller name that log lines show.
 */
#include "Scribo.h"

#include "OwnerOnly.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>
#include <climits>

namespace {

// Every field is read and written only under lock; a dirFd of -1 means no folder could be used, so
// fileFor drops every line.
struct Sink {
    std::mutex lock;
    std::string dir;
    int dirFd = -1; // every file is opened relative to the folder checked once
    int threshold = 2;
    long maxBytes = 10L * 1024 * 1024;
    bool configured = false;
    bool refusedFileNoted = false;
    std::map<std::string, FILE *> files;
};

Sink &sink()
{
    static Sink *s = new Sink; // never destroyed: lines may be written during static teardown
    return *s;
}

std::string executableDir()
{
    char buf[PATH_MAX];
    // One byte is kept back because readlink does not write a terminator; "." is used when the
    // link cannot be read or holds no slash.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0)
        return ".";
    buf[n] = '\0';
    std::string path(buf);
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Creates each prefix ending before a '/' and then the whole path, mode 0700, ignoring failures.
// For example, "a/b" gives mkdir("a") then mkdir("a/b"); a leading '/' yields an empty first
// prefix that is skipped.
void makeDirs(const std::string &path)
{
    std::string cur;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!cur.empty())
                mkdir(cur.c_str(), 0700);
        }
        if (i < path.size())
            cur += path[i];
    }
}

// A folder that someone else can write to lets them put a link where a log
// file is about to be opened: only a folder of this user that nobody else
// can write to (by the programs' one ownership rule) is used, and it is held
// open so it cannot be swapped later.
int openOwnFolder(const std::string &path, std::string *why)
{
    // A failure here only shows up as the open below failing.
    makeDirs(path);
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *why = errno == ENOTDIR ? "not a folder" : strerror(errno);
        return -1;
    }
    struct stat st;
    // A failed fstat counts as another owner, so the folder is refused.
    const OwnerOnly judged = fstat(fd, &st) == 0 ? JudgeOwnerOnly(st) : OwnerOnly::OtherOwner;
    if (judged == OwnerOnly::OtherOwner) {
        *why = "belongs to another user";
    } else if (judged == OwnerOnly::OthersMayWrite) {
        *why = "writable by others";
    } else {
        return fd;
    }
    close(fd);
    return -1;
}

// $XDG_STATE_HOME/velorn/log, else ~/.local/state/velorn/log, else a folder
// of this user in /tmp.
std::string perUserFolder()
{
    const char *state = getenv("XDG_STATE_HOME");
    if (state && *state == '/')
        return std::string(state) + "/velorn/log";
    const char *home = getenv("HOME");
    if (home && *home == '/')
        return std::string(home) + "/.local/state/velorn/log";
    // The effective user id keeps each user's fallback folder name apart.
    return "/tmp/velorn-log-" + std::to_string(static_cast<unsigned long>(geteuid()));
}

void configure(Sink &s)
{
    // The flag is set before any work, so a failed setup is never retried and later changes to the
    // environment have no effect.
    if (s.configured)
        return;
    s.configured = true;
    const char *dir = getenv("SCRIBO_DIR");
    s.dir = (dir && *dir) ? std::string(dir) : executableDir() + "/log";
    if (const char *lvl = getenv("SCRIBO_LEVEL"))
        s.threshold = atoi(lvl);
    if (const char *mb = getenv("SCRIBO_MAX_BYTES")) {
        long v = atol(mb);
        // Zero, negative or non-numeric values keep the 10 MiB default.
        if (v > 0)
            s.maxBytes = v;
    }
    std::string why;
    s.dirFd = openOwnFolder(s.dir, &why);
    if (s.dirFd >= 0)
        return;
    // Copied because the fallback attempt overwrites both s.dir and why.
    const std::string refused = s.dir;
    const std::string refusedWhy = why;
    s.dir = perUserFolder();
    s.dirFd = openOwnFolder(s.dir, &why);
    if (s.dirFd >= 0)
        fprintf(stderr, "Scribo: log folder %s not used (%s); logging to %s\n", refused.c_str(), refusedWhy.c_str(),
                s.dir.c_str());
    else
        fprintf(stderr, "Scribo: log folder %s not used (%s), nor %s (%s); nothing is logged\n", refused.c_str(),
                refusedWhy.c_str(), s.dir.c_str(), why.c_str());
}

std::string safeModuleName(const char *module)
{
    // Characters other than letters, digits, '_', '-' and '.' become '_', and then leading dots do
    // too; a null or empty name gives "log". For example, "../x" becomes "..\_x" and then "___x".
    std::string name = (module && *module) ? module : "log";
    for (char &c : name)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'))
            c = '_';
    // No hidden files and no way out of the folder.
    for (char &c : name) {
        if (c != '.')
            break;
        c = '_';
    }
    return name;
}

void rotate(Sink &s, const std::string &name)
{
    // Goes from the highest number down, so each file moves before its target is reused; .4
    // overwrites .5, which leaves five old files. renameat failures for files that do not exist
    // are ignored.
    for (int i = 4; i >= 1; --i) {
        std::string from = name + "." + std::to_string(i) + ".log";
        std::string to = name + "." + std::to_string(i + 1) + ".log";
        renameat(s.dirFd, from.c_str(), s.dirFd, to.c_str());
    }
    renameat(s.dirFd, (name + ".log").c_str(), s.dirFd, (name + ".1.log").c_str());
}

// Appends to a regular file of this user only; a link is never followed and
// a FIFO never blocks the program.
FILE *openLogFile(Sink &s, const std::string &name)
{
    const std::string file = name + ".log";
    // O_NOFOLLOW refuses a link as the last path part, O_NONBLOCK keeps opening a FIFO from
    // blocking, and a new file gets mode 0600.
    const int fd = openat(s.dirFd, file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                          0600);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
        // F_SETFL replaces the status flags, which drops O_NONBLOCK again for writes to the
        // regular file.
        fcntl(fd, F_SETFL, O_APPEND);
        if (FILE *f = fdopen(fd, "a"))
            return f;
    }
    if (fd >= 0)
        close(fd);
    // Only the first refused file is reported, once per process.
    if (!s.refusedFileNoted) {
        s.refusedFileNoted = true;
        fprintf(stderr, "Scribo: %s/%s is not a file of this user that can be appended to; its lines are dropped\n",
                s.dir.c_str(), file.c_str());
    }
    return nullptr;
}

FILE *fileFor(Sink &s, const std::string &name)
{
    if (s.dirFd < 0)
        return nullptr;
    auto it = s.files.find(name);
    FILE *f = it == s.files.end() ? nullptr : it->second;
    // The check runs before the next line is written, so a file can grow past the limit by one
    // line. For example, with a limit of 100 and a file at 98, a 50-byte line brings it to 148 and
    // the next call rotates it.
    if (f && ftell(f) >= s.maxBytes) {
        fclose(f);
        f = nullptr;
        // Removed from the map before renaming, so a failed reopen leaves no closed FILE cached.
        s.files.erase(name);
        rotate(s, name);
    }
    if (!f) {
        f = openLogFile(s, name);
        // A failed open is not cached, so every later line tries again.
        if (f)
            s.files[name] = f;
    }
    return f;
}

} // namespace

extern "C" void WriteLog(int level, const char *module, const char *format, ...)
{
    if (!format)
        return;
    Sink &s = sink();
    std::lock_guard<std::mutex> guard(s.lock);
    configure(s);
    // Lines below the threshold are dropped before any formatting cost.
    if (level < s.threshold)
        return;

    va_list ap;
    va_start(ap, format);
    char stackBuf[2048];
    va_list copy;
    // A va_list can be consumed only once, so the first attempt uses a copy and ap stays free for
    // a second pass.
    va_copy(copy, ap);
    int needed = vsnprintf(stackBuf, sizeof(stackBuf), format, copy);
    va_end(copy);
    std::string text;
    // A formatting error still writes a placeholder line.
    if (needed < 0) {
        text = "(unformattable log line)";
    } else if (static_cast<size_t>(needed) < sizeof(stackBuf)) {
        text.assign(stackBuf, needed);
    } else {
        text.resize(needed + 1);
        vsnprintf(&text[0], text.size(), format, ap);
        text.resize(needed);
    }
    va_end(ap);

    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tmv;
    localtime_r(&tv.tv_sec, &tmv);
    char stamp[64];
    strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &tmv);

    FILE *f = fileFor(s, safeModuleName(module));
    if (!f)
        return;
    // The line reads "date time.milliseconds [thread id] <level> text" and is flushed at once, so
    // it reaches the file without waiting for flush().
    fprintf(f, "%s.%03ld [%ld] <%d> %s\n", stamp, static_cast<long>(tv.tv_usec / 1000),
            static_cast<long>(syscall(SYS_gettid)), level, text.c_str());
    fflush(f);
}

namespace scribo {

// For "void Foo::bar(int)", head is "void Foo::bar" and the result is "Foo::bar". Spaces inside
// template brackets do not split the name. A null input gives an empty string, and an empty last
// token gives the whole input.
std::string qualifiedFunction(const char *pretty)
{
    if (!pretty)
        return std::string();
    std::string p(pretty);
    // Cut the argument list: the first '(' at template depth 0 that is not
    // part of "operator()".
    int depth = 0;
    size_t paren = std::string::npos;
    for (size_t i = 0; i < p.size(); ++i) {
        char c = p[i];
        if (c == '<')
            ++depth;
        else if (c == '>' && depth > 0)
            --depth;
        else if (c == '(' && depth == 0) {
            // In "void A::operator()(int)" the first '(' is skipped, and the next one ends the
            // head at "void A::operator()".
            if (i >= 8 && p.compare(i - 8, 8, "operator") == 0 && i + 1 < p.size() && p[i + 1] == ')')
                continue;
            paren = i;
            break;
        }
    }
    std::string head = paren == std::string::npos ? p : p.substr(0, paren);
    // The name is the last space-separated token at template depth 0.
    depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < head.size(); ++i) {
        char c = head[i];
        if (c == '<')
            ++depth;
        else if (c == '>' && depth > 0)
            --depth;
        else if ((c == ' ' || c == '*' || c == '&') && depth == 0)
            start = i + 1;
    }
    std::string name = head.substr(start);
    return name.empty() ? p : name;
}

// Returns the folder that was chosen, including the fallback, even when opening it failed.
std::string logDirectory()
{
    Sink &s = sink();
    std::lock_guard<std::mutex> guard(s.lock);
    configure(s);
    return s.dir;
}

// Does not configure the sink; with no files open it does nothing.
void flush()
{
    Sink &s = sink();
    std::lock_guard<std::mutex> guard(s.lock);
    for (auto &kv : s.files)
        fflush(kv.second);
}

} // namespace scribo
