#pragma once
// Stable signature of this computer.
//
// HD_GetMachsig writes a zero-terminated text of at most HD_MACHSIG_LEN - 1
// bytes into the caller's buffer (which must hold HD_MACHSIG_LEN bytes) and
// returns 0. The text is the lower-case hexadecimal SHA-256 of the machine id
// (/etc/machine-id, else /var/lib/dbus/machine-id), so it stays the same across
// runs and users of one installation and reveals nothing of the id itself.
// Without a readable machine id the buffer is left untouched and the result
// is non-zero.

#define HD_MACHSIG_LEN 128

#ifdef __cplusplus
extern "C" {
#endif

int HD_GetMachsig(char *pszMachsig);

#ifdef __cplusplus
}
#endif
