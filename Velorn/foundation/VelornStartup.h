#pragma once
// Process preparation of start-up that must happen before the main window
// exists.

#include <QString>

class CModalTipWnd;

// Appends strAppDir + "/tavo" to the process search path (the streaming SDK
// is loaded from there), separated from an existing value by the platform's
// list separator. A failure is logged; start-up goes on.
void appendSdkSearchPath(const QString &strAppDir);

// The instance lock was found held. True when its holder is a Velorn of this
// user: a process of this user whose program file (or, where it cannot be
// looked at, whose process name) has this program's file name. Another
// user's process, or one whose user is not known, is never taken for one,
// whatever its name. Otherwise the holder is logged (with every text of its
// own escaped) and false returned.
bool instanceLockHolderIsVelorn();

// Tells the user, in a message box, that another program holds the client's
// instance lock, and returns when it is closed.
void showInstanceLockTaken();

// That box, not yet shown: the holder's (printable) name and its process id
// (0: not named), of another user or of this one. It deletes itself when closed.
CModalTipWnd *makeInstanceLockBox(const QString &strHolderName, qint64 nHolderPid, bool bOtherUser);
