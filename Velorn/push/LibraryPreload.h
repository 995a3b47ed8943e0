#pragma once
// Loading a library holds the C library's lock for thread-local storage
// while the library and every dependency not yet loaded are mapped and
// relocated; meanwhile no other thread can start a thread. Loading a big
// tree in one go (Qt Multimedia with GStreamer, GL and Wayland behind it)
// holds it for a few hundred milliseconds, and the GUI thread, which starts
// threads for pictures and network look-ups, stalls as long. Loaded one at a
// time, leaves first, each library holds the lock only for itself.
#include <QString>

// Loads the libraries strPath depends on, recursively and leaves first, then
// strPath itself; what cannot be found or read is left to the ordinary load.
// Loaded libraries stay loaded. The number of libraries loaded.
int PreloadLibraryTree(const QString &strPath);
