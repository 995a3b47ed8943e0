#pragma once
// Portable runtime: file tests.

#ifdef __cplusplus
extern "C" {
#endif

// 0 when the path is accessible in the given mode (0 exists, 2 write,
// 4 read, 6 read and write), -1 otherwise. "\" in the path is read as "/".
int PLRT_AccessFile(const char *szPath, int nMode);

#ifdef __cplusplus
}
#endif
