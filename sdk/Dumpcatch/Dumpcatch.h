#pragma once
/* Crash hook: on SIGSEGV, SIGABRT, SIGBUS, SIGFPE or SIGILL it writes a crash
 * report "<program>_<pid>_<unix time>.dmp" into the dump folder (signal, fault
 * address, time, pid, backtrace, memory map; mode 0600), calls the callback,
 * then lets the signal end the process with its default action.
 *
 * The dump folder defaults to the executable's folder. "\" in the folder given
 * is read as "/", and missing folders are created when it is set. The callback
 * runs inside the signal handler of a failing process: it should do little.
 * Every call returns 0 on success and -1 on failure. */

#ifdef __cplusplus
extern "C" {
#endif

int Dumpcatch_Init(void);
int Dumpcatch_SetDumpPath(const char *folder);
int Dumpcatch_SetCallBack(void (*callback)(void));
/* Puts back the handlers that were there before Dumpcatch_Init. */
int Dumpcatch_Uninit(void);

#ifdef __cplusplus
}
#endif
