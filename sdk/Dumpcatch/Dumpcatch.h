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

/* Crash records. Nothing can be sent from a failing process, so its callback
 * leaves a one-line record beside the report, and the next start of the
 * program hands it on.
 *
 * Dumpcatch_WriteRecord, safe inside the callback (open, write, close only):
 * writes text and a line end to "<report>.rec" (mode 0600, never through a
 * link; when no report could be written, to the name the report would have
 * had). Returns 0, or -1 when nothing was written. */
int Dumpcatch_WriteRecord(const char *text);
/* For each record this program left in the dump folder, in name order:
 * removes it, then calls fn with its text and the path of its report (empty
 * when the report is gone). Records that are no regular file of this user, or
 * no single printable line, are removed unread. Returns how many records were
 * handed to fn, or -1 when the folder cannot be read. */
int Dumpcatch_TakeRecords(void (*fn)(const char *text, const char *dumpFile, void *ctx), void *ctx);

#ifdef __cplusplus
}
#endif
