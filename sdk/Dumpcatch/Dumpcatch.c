/*
 * Writes a crash report when the program is hit by SIGSEGV, SIGABRT, SIGBUS, SIGFPE or SIGILL,
 * then lets the signal's default action end it. Dumpcatch_Init installs crashHandler on a spare
 * stack and saves the previous actions for Dumpcatch_Uninit. Dumpcatch_SetDumpPath chooses the
 * folder and Dumpcatch_SetCallBack a function to run after the report. The handler writes
 * "<program>_<pid>_<time>.dmp" and keeps its name in g_report, so Dumpcatch_WriteRecord can add a
 * one-line ".rec" beside it. A later run's Dumpcatch_TakeRecords reads, deletes and hands over
 * this program's records.
 */
#define _GNU_SOURCE
#include "Dumpcatch.h"

#include <dirent.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* Everything the handler touches is prepared beforehand: it only formats into
 * stack buffers and uses open, write, read, close, time, getpid, sigaction
 * and raise, plus backtrace, whose library is loaded in Dumpcatch_Init. */

static const int kSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
#define SIGNAL_COUNT ((int)(sizeof(kSignals) / sizeof(kSignals[0])))
/* 64 KiB of spare stack for the handler. */
#define ALT_STACK_SIZE (64 * 1024)

/* The dump folder. It is filled by Dumpcatch_Init or Dumpcatch_SetDumpPath; while empty, paths use
   the current folder. */
static char g_dir[PATH_MAX];
/* The report written for the crash being handled; empty before one. */
static char g_report[PATH_MAX + 64];
/* volatile, so the handler reads the pointer as last set rather than a cached value. */
static void (*volatile g_callback)(void);
/* Indexed like kSignals, so each saved action can be restored to the same signal. */
static struct sigaction g_previous[SIGNAL_COUNT];
static int g_installed;
/* Set on the handler's first entry, so a fault inside the report or the callback is recognised. */
static volatile sig_atomic_t g_inHandler;
static volatile sig_atomic_t g_firstSignal;
static void *g_altStack;

/* ---- async-signal-safe formatting ---- */

typedef struct {
    /* Every put function stops one byte short of this size, so the text stays NUL-ended and an
       overlong value is cut off silently. */
    char text[PATH_MAX + 256];
    size_t len;
} Buf;

static void putStr(Buf *b, const char *s)
{
    while (*s && b->len + 1 < sizeof(b->text))
        b->text[b->len++] = *s++;
    b->text[b->len] = '\0';
}

/* Digits are built in reverse and then copied back; minDigits pads with leading zeros, so 5 with
   minDigits 2 gives "05". */
static void putUnsigned(Buf *b, unsigned long long v, int minDigits)
{
    char tmp[24];
    int n = 0;
    do {
        tmp[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v && n < (int)sizeof(tmp));
    while (n < minDigits && n < (int)sizeof(tmp))
        tmp[n++] = '0';
    while (n > 0 && b->len + 1 < sizeof(b->text))
        b->text[b->len++] = tmp[--n];
    b->text[b->len] = '\0';
}

static void putSigned(Buf *b, long long v)
{
    if (v < 0) {
        putStr(b, "-");
        /* -(v+1)+1 never negates LLONG_MIN itself; for example, -5 becomes 4, then 5 after the
           conversion. */
        putUnsigned(b, (unsigned long long)(-(v + 1)) + 1, 1);
    } else {
        putUnsigned(b, (unsigned long long)v, 1);
    }
}

static void putHex(Buf *b, unsigned long long v)
{
    static const char digits[] = "0123456789abcdef";
    char tmp[16];
    int n = 0;
    do {
        tmp[n++] = digits[v & 0xf];
        v >>= 4;
    } while (v && n < (int)sizeof(tmp));
    putStr(b, "0x");
    while (n > 0 && b->len + 1 < sizeof(b->text))
        b->text[b->len++] = tmp[--n];
    b->text[b->len] = '\0';
}

/* Calendar date of a count of days since 1970-01-01 (proleptic Gregorian). */
static void putUtc(Buf *b, long long t)
{
    /* Takes seconds, not days. Integer division truncates toward zero, so for t = -1 secs is -1
       and becomes 86399 on day -1, which gives 1969-12-31T23:59:59Z. */
    long long days = t / 86400;
    long long secs = t % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    /* Shifts the count to start on a March 1 in 400-year eras of 146097 days, so a leap day falls
       at the end of a shifted year. For t = 0: era 4, doe 135080, yoe 369, doy 306, mp 10, d 1. */
    long long z = days + 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    long long d = doy - (153 * mp + 2) / 5 + 1;
    /* Months are counted from March, so mp 10 and 11 are January and February of the next year.
       For t = 0 this turns 1969 into 1970-01-01. */
    long long m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2)
        ++y;
    putSigned(b, y);
    putStr(b, "-");
    putUnsigned(b, (unsigned long long)m, 2);
    putStr(b, "-");
    putUnsigned(b, (unsigned long long)d, 2);
    putStr(b, "T");
    putUnsigned(b, (unsigned long long)(secs / 3600), 2);
    putStr(b, ":");
    putUnsigned(b, (unsigned long long)(secs / 60 % 60), 2);
    putStr(b, ":");
    putUnsigned(b, (unsigned long long)(secs % 60), 2);
    putStr(b, "Z");
}

/* Retries a write interrupted by a signal and resumes after short writes; any other error or a
   zero-byte write ends it silently. */
static void writeAll(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        p += w;
        n -= (size_t)w;
    }
}

static const char *signalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    default: return "?";
    }
}

/* "<dump folder>/<program>_<pid>_<time>": a report's name without its ending. */
static void putReportStem(Buf *path, long long now)
{
    path->len = 0;
    path->text[0] = '\0';
    /* With no folder set, the report goes into the current folder. */
    putStr(path, g_dir[0] ? g_dir : ".");
    putStr(path, "/");
    putStr(path, program_invocation_short_name);
    putStr(path, "_");
    putUnsigned(path, (unsigned long long)getpid(), 1);
    putStr(path, "_");
    putSigned(path, now);
}

static int openReport(long long now)
{
    /* O_EXCL never overwrites and O_NOFOLLOW refuses a symbolic link. If the name exists, "_1" to
       "_99" are tried: "prog_42_1000.dmp" is followed by "prog_42_1000_1.dmp". Any other error, or
       100 names in use, gives -1. */
    for (int attempt = 0; attempt < 100; ++attempt) {
        Buf path;
        putReportStem(&path, now);
        if (attempt > 0) {
            putStr(&path, "_");
            putUnsigned(&path, (unsigned long long)attempt, 1);
        }
        putStr(&path, ".dmp");
        int fd = open(path.text, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        /* The name is kept only when the file opened and the name fits, for Dumpcatch_WriteRecord
           to use. */
        if (fd >= 0 && path.len < sizeof(g_report))
            memcpy(g_report, path.text, path.len + 1);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

static void writeReport(int sig, const siginfo_t *info)
{
    /* The same second is used in the file name and in the report's time line. */
    const long long now = (long long)time(NULL);
    int fd = openReport(now);
    if (fd < 0)
        return;
    Buf b;
    b.len = 0;
    b.text[0] = '\0';
    putStr(&b, "Crash report\nprogram: ");
    putStr(&b, program_invocation_short_name);
    putStr(&b, "\npid: ");
    putUnsigned(&b, (unsigned long long)getpid(), 1);
    putStr(&b, "\nsignal: ");
    putUnsigned(&b, (unsigned long long)sig, 1);
    putStr(&b, " (");
    putStr(&b, signalName(sig));
    putStr(&b, ")\ncode: ");
    /* Without siginfo, the code and the address are written as 0. */
    putSigned(&b, info ? info->si_code : 0);
    putStr(&b, "\naddress: ");
    putHex(&b, info ? (unsigned long long)(uintptr_t)info->si_addr : 0);
    putStr(&b, "\ntime: ");
    putSigned(&b, now);
    putStr(&b, " (");
    putUtc(&b, now);
    putStr(&b, ")\nbacktrace:\n");
    writeAll(fd, b.text, b.len);

    void *frames[128];
    /* Up to 128 frames; backtrace_symbols_fd writes straight to the file descriptor without
       allocating. */
    int n = backtrace(frames, 128);
    backtrace_symbols_fd(frames, n, fd);

    /* The memory map turns the addresses above into file offsets. */
    static const char mapsHead[] = "maps:\n";
    writeAll(fd, mapsHead, sizeof(mapsHead) - 1);
    int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps >= 0) {
        char chunk[4096];
        ssize_t r;
        /* The loop goes on after an interrupted read and stops at end of file or on another error. */
        while ((r = read(maps, chunk, sizeof(chunk))) > 0 || (r < 0 && errno == EINTR)) {
            if (r > 0)
                writeAll(fd, chunk, (size_t)r);
        }
        close(maps);
    }
    close(fd);
}

/* ---- crash records ---- */

static void executableDir(char *out, size_t size);

#define RECORD_SUFFIX ".rec"
#define RECORD_MAX 4096

/* Names the record after the report plus ".rec", for example "/d/prog_42_1000.dmp.rec". Gives -1
   for a null text or when that file exists or cannot be created, 0 otherwise. */
int Dumpcatch_WriteRecord(const char *text)
{
    if (!text)
        return -1;
    Buf path;
    path.len = 0;
    path.text[0] = '\0';
    if (g_report[0]) {
        putStr(&path, g_report);
    } else {
        /* No report could be written: the record still names the crash. */
        putReportStem(&path, (long long)time(NULL));
        putStr(&path, ".dmp");
    }
    putStr(&path, RECORD_SUFFIX);
    int fd = open(path.text, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    size_t len = strlen(text);
    /* The text is capped at 4094 bytes; with the newline the file stays below RECORD_MAX, so
       readRecord's size check accepts it. */
    if (len > RECORD_MAX - 2)
        len = RECORD_MAX - 2;
    writeAll(fd, text, len);
    writeAll(fd, "\n", 1);
    close(fd);
    return 0;
}

static int endsWith(const char *s, const char *tail)
{
    size_t n = strlen(s);
    size_t t = strlen(tail);
    return n >= t && strcmp(s + n - t, tail) == 0;
}

/* The record's text: printable, one line, without its line end. */
static int readRecord(int dirFd, const char *name, char *text, size_t size)
{
    /* O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOFOLLOW refuses a symbolic link. */
    int fd = openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st;
    /* Only regular files owned by the effective user and smaller than the buffer are read. */
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_size >= (off_t)size) {
        close(fd);
        return -1;
    }
    size_t got = 0;
    while (got + 1 < size) {
        ssize_t r = read(fd, text + got, size - 1 - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += (size_t)r;
    }
    close(fd);
    text[got] = '\0';
    /* Trailing CR and LF are cut off. Any other byte below 0x20, or an empty result, rejects the
       record. */
    while (got > 0 && (text[got - 1] == '\n' || text[got - 1] == '\r'))
        text[--got] = '\0';
    for (size_t i = 0; i < got; ++i) {
        if ((unsigned char)text[i] < 0x20)
            return -1;
    }
    return got > 0 ? 0 : -1;
}

static int byName(const void *a, const void *b)
{
    return strcmp(*(const char *const *)a, *(const char *const *)b);
}

int Dumpcatch_TakeRecords(void (*fn)(const char *text, const char *dumpFile, void *ctx), void *ctx)
{
    char dir[PATH_MAX];
    /* Looks in the same folder the handler writes to: g_dir, otherwise the executable's folder. */
    if (g_dir[0])
        strcpy(dir, g_dir);
    else
        executableDir(dir, sizeof(dir));
    DIR *d = opendir(dir[0] ? dir : ".");
    if (!d)
        return -1;
    /* Only this program's records: "<program>_<pid>_<time>.dmp.rec". */
    char prefix[NAME_MAX + 2];
    /* Names must start with "<program>_" and end in ".dmp.rec". */
    snprintf(prefix, sizeof(prefix), "%s_", program_invocation_short_name);
    char **names = NULL;
    size_t count = 0;
    size_t cap = 0;
    struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        if (strncmp(e->d_name, prefix, strlen(prefix)) != 0 || !endsWith(e->d_name, ".dmp" RECORD_SUFFIX))
            continue;
        /* The name list grows by doubling from 8. If realloc fails, collection stops and only the
           names already gathered are processed. */
        if (count == cap) {
            size_t grown = cap ? cap * 2 : 8;
            char **more = realloc(names, grown * sizeof(char *));
            if (!more)
                break;
            names = more;
            cap = grown;
        }
        /* A name that strdup cannot copy is skipped, so count covers only stored names. */
        names[count] = strdup(e->d_name);
        if (names[count])
            ++count;
    }
    /* Records are handed over in byte order of their names. */
    if (count > 1)
        qsort(names, count, sizeof(char *), byName);
    const int dirFd = dirfd(d);
    int taken = 0;
    for (size_t i = 0; i < count; ++i) {
        char text[RECORD_MAX];
        const int ok = readRecord(dirFd, names[i], text, sizeof(text)) == 0;
        /* Removed first: a record that makes the receiver fail is not taken again. */
        if (unlinkat(dirFd, names[i], 0) == 0 && ok) {
            char dump[PATH_MAX + NAME_MAX + 2];
            /* The dump's name is the record's name without ".rec"; when no regular file has that
               name, dumpFile is passed as an empty text. */
            snprintf(dump, sizeof(dump), "%s/%.*s", dir, (int)(strlen(names[i]) - strlen(RECORD_SUFFIX)), names[i]);
            struct stat st;
            if (lstat(dump, &st) != 0 || !S_ISREG(st.st_mode))
                dump[0] = '\0';
            if (fn)
                fn(text, dump, ctx);
            /* Only records that were removed and readable are counted; unreadable ones are removed
               all the same. */
            ++taken;
        }
        free(names[i]);
    }
    free(names);
    closedir(d);
    return taken;
}

/* Restores the default action and unblocks the signal, which is blocked while its handler runs,
   then raises it. */
static void dieBy(int sig)
{
    struct sigaction dfl;
    memset(&dfl, 0, sizeof(dfl));
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, NULL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, NULL);
    raise(sig);
}

static void crashHandler(int sig, siginfo_t *info, void *context)
{
    (void)context;
    /* Entered again while handling a crash. */
    if (g_inHandler) {
        /* The report or the callback failed in turn: end the process by the
         * signal the report names rather than by this one. */
        dieBy(g_firstSignal);
        /* Used only when raising the first signal returned. */
        dieBy(sig);
        return;
    }
    g_inHandler = 1;
    g_firstSignal = sig;
    /* errno is saved and restored around the report and the callback. */
    int savedErrno = errno;
    writeReport(sig, info);
    /* Read once, so the null check and the call use the same pointer. */
    void (*callback)(void) = g_callback;
    if (callback)
        callback();
    errno = savedErrno;
    /* Back to the default action; a fault re-raises itself when the failing
     * instruction runs again, anything else is raised here. */
    dieBy(sig);
}

/* The folder of /proc/self/exe, or an empty text when the link cannot be read. */
static void executableDir(char *out, size_t size)
{
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0) {
        out[0] = '\0';
        return;
    }
    exe[n] = '\0';
    char *slash = strrchr(exe, '/');
    if (slash)
        *slash = '\0';
    strncpy(out, exe, size - 1);
    out[size - 1] = '\0';
}

/* Creates each prefix in turn: "a/b/c" makes "a", "a/b" and "a/b/c". Errors such as an existing
   folder are ignored. Starting at index 1 skips the empty prefix of an absolute path, and paths
   too long for the buffer are skipped. */
static void makeDirs(const char *path)
{
    char cur[PATH_MAX];
    size_t len = strlen(path);
    if (len >= sizeof(cur))
        return;
    for (size_t i = 1; i <= len; ++i) {
        if (path[i] == '/' || path[i] == '\0') {
            memcpy(cur, path, i);
            cur[i] = '\0';
            mkdir(cur, 0755);
        }
    }
}

int Dumpcatch_Init(void)
{
    /* A second call changes nothing and succeeds. */
    if (g_installed)
        return 0;
    /* backtrace loads its unwinder on first use, which allocates: do it now. */
    void *warm[2];
    backtrace(warm, 2);
    if (!g_dir[0])
        executableDir(g_dir, sizeof(g_dir));

    /* A stack overflow leaves no stack to run the handler on (the spare stack
     * serves the thread that calls this, the program's main thread). */
    g_altStack = malloc(ALT_STACK_SIZE);
    if (g_altStack) {
        stack_t ss;
        memset(&ss, 0, sizeof(ss));
        ss.ss_sp = g_altStack;
        ss.ss_size = ALT_STACK_SIZE;
        /* If the spare stack cannot be set, the handler runs on the normal stack, and a stack
           overflow then leaves no report. */
        if (sigaltstack(&ss, NULL) != 0) {
            free(g_altStack);
            g_altStack = NULL;
        }
    }

    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_sigaction = crashHandler;
    /* SA_SIGINFO provides the code and the address for the report. Without SA_NODEFER, the same
       signal stays blocked while the handler runs. */
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < SIGNAL_COUNT; ++i) {
        /* If one signal fails, the handlers already installed are restored, so no partial
           installation remains. */
        if (sigaction(kSignals[i], &sa, &g_previous[i]) != 0) {
            for (int j = 0; j < i; ++j)
                sigaction(kSignals[j], &g_previous[j], NULL);
            return -1;
        }
    }
    g_inHandler = 0;
    g_installed = 1;
    return 0;
}

int Dumpcatch_SetDumpPath(const char *folder)
{
    /* Rejects a null or empty folder, or one too long for g_dir. */
    if (!folder || !folder[0] || strlen(folder) >= sizeof(g_dir))
        return -1;
    char dir[PATH_MAX];
    strcpy(dir, folder);
    for (char *p = dir; *p; ++p) {
        if (*p == '\\')
            *p = '/';
    }
    size_t len = strlen(dir);
    /* Trailing slashes are cut off but a lone "/" is kept: "logs\\crash\\" becomes "logs/crash". */
    while (len > 1 && dir[len - 1] == '/')
        dir[--len] = '\0';
    makeDirs(dir);
    /* The handler may read g_dir at any moment: it never sees a half-copied text
     * because crashes are synchronous to the thread that set it or come later. */
    memcpy(g_dir, dir, len + 1);
    return 0;
}

int Dumpcatch_SetCallBack(void (*callback)(void))
{
    /* May be set before or after Dumpcatch_Init; NULL means no callback. */
    g_callback = callback;
    return 0;
}

int Dumpcatch_Uninit(void)
{
    if (!g_installed)
        return 0;
    /* Puts back whatever actions were installed before Dumpcatch_Init. */
    for (int i = 0; i < SIGNAL_COUNT; ++i)
        sigaction(kSignals[i], &g_previous[i], NULL);
    g_installed = 0;
    g_callback = NULL;
    if (g_altStack) {
        stack_t cur;
        /* The spare stack is freed only while it is still the thread's spare stack and not in use;
           otherwise it stays allocated. */
        if (sigaltstack(NULL, &cur) == 0 && cur.ss_sp == g_altStack && !(cur.ss_flags & SS_ONSTACK)) {
            stack_t off;
            memset(&off, 0, sizeof(off));
            off.ss_flags = SS_DISABLE;
            if (sigaltstack(&off, NULL) == 0) {
                free(g_altStack);
                g_altStack = NULL;
            }
        }
    }
    return 0;
}
