#pragma once
// Where the message ports live and which process owns which window.
//
// The runtime folder belongs to the user (mode 0700, checked, never a link);
// it holds one socket per process ("port-<pid>"), one small file per
// published window ("win-<display>-<id>", holding the owner's pid; window ids
// repeat between displays), the per-user named mutexes ("mutex-<name>.lock")
// and one-shot pages ("page-<pid>-<random>.html").

#include <QString>
#include <sys/types.h>

namespace win32rt {

// The folder, created on first use; empty when it cannot be made safe.
QString runtimeDir();
QString portPath(pid_t pid);

void publishWindow(quint64 hwnd);
void unpublishWindow(quint64 hwnd);
// Whether this process published the window (safe from any thread).
bool ownsWindow(quint64 hwnd);
// The pid of the live process that published the window, 0 when none.
pid_t windowOwner(quint64 hwnd);
// The process this program was told owns another program's window (from
// what it was handed, not from the folder): true when it was told, *pid then
// that process while it runs, else 0. pid 0 forgets what it was told.
void setKnownWindowOwner(quint64 hwnd, pid_t pid);
bool knownWindowOwner(quint64 hwnd, pid_t *pid);
// Drops entries and sockets of processes that no longer run.
void sweepStaleEntries();
// Removes this process's socket and window entries, and whatever processes
// that have ended left (the modules this one ended among them).
void removeOwnEntries();

bool processAlive(pid_t pid);

}
