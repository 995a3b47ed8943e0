#pragma once
// Groups to hand a test's folder to, judged as the programs judge them
// (OwnerOnly.h): this user's own private group, a group another account is
// in, and a group no one is in. Each is -1 where the machine has none or
// this user may not hand a folder to it (only root may choose any group).
#include "OwnerOnly.h"

#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

namespace owngroups {

constexpr gid_t kNone = gid_t(-1);

// The effective group when it is this user's private one (root's group on
// Debian).
inline gid_t privateGroup()
{
    return IsPrivateGroupOf(::geteuid(), ::getegid()) ? ::getegid() : kNone;
}

// nobody's group (nogroup), as root; otherwise a group of this user's in
// which someone else is too.
inline gid_t sharedGroup()
{
    if (::geteuid() == 0) {
        const passwd *pw = ::getpwnam("nobody");
        return pw && !IsPrivateGroupOf(0, pw->pw_gid) ? pw->pw_gid : kNone;
    }
    gid_t groups[256];
    const int n = ::getgroups(256, groups);
    for (int i = 0; i < n; ++i) {
        if (!IsPrivateGroupOf(::geteuid(), groups[i]))
            return groups[i];
    }
    return kNone;
}

// As root, a group with no listed member that no account has as its primary
// group.
inline gid_t memberlessGroup()
{
    if (::geteuid() != 0)
        return kNone;
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    gid_t found = kNone;
    ::setgrent();
    while (const group *gr = ::getgrent()) {
        if (gr->gr_mem && *gr->gr_mem)
            continue;
        bool bPrimary = false;
        ::setpwent();
        while (const passwd *pw = ::getpwent())
            bPrimary = bPrimary || pw->pw_gid == gr->gr_gid;
        ::endpwent();
        if (!bPrimary) {
            found = gr->gr_gid;
            break;
        }
    }
    ::endgrent();
    return found;
}

} // namespace owngroups
