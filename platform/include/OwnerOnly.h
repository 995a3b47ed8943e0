#pragma once
// The one rule by which the programs take a file or folder as this user's own
// and closed to everyone else: the safe-write path's ownership check and the
// log sink's folder check both judge by it. Plain C++ on the system's calls,
// so that the log sink, which links nothing of the platform layer, shares it.

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

enum class OwnerOnly {
    Yes,             // this user's, and no one else can write it
    OtherOwner,      // belongs to another user
    OthersMayWrite,  // writable by others, or by a group someone else is in
};

// Judges what fstat or lstat said of a file or folder. A group-write bit is
// accepted only when the group is the owner's own private group (see below):
// under a umask of 002, which systems with private groups set, everything the
// user makes is group-writable, and no one but the user can use that. The
// other-write bit is always refused.
OwnerOnly JudgeOwnerOnly(const struct stat &st);

// Whether gid is the private group of the account uid: the group exists, the
// account is in it (as its primary group or a listed member), every account
// whose primary group it is has that uid, and its member list is empty or
// names only that account. Accounts and groups are looked up through the
// system's name services.
bool IsPrivateGroupOf(uid_t uid, gid_t gid);
