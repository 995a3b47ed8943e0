#include "OwnerOnly.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

// getpwent walks one enumeration shared by the whole process.
std::mutex &enumerationLock()
{
    static std::mutex lock;
    return lock;
}

bool accountName(uid_t uid, std::string *pstrName, gid_t *pPrimary)
{
    std::vector<char> buf(16384);
    for (;;) {
        struct passwd pw;
        struct passwd *pFound = nullptr;
        const int nErr = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &pFound);
        if (nErr == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 4);
            continue;
        }
        if (nErr != 0 || !pFound)
            return false;
        *pstrName = pw.pw_name;
        *pPrimary = pw.pw_gid;
        return true;
    }
}

// The group's listed members, false when there is no such group.
bool groupMembers(gid_t gid, std::vector<std::string> *plstMembers)
{
    std::vector<char> buf(16384);
    for (;;) {
        struct group gr;
        struct group *pFound = nullptr;
        const int nErr = ::getgrgid_r(gid, &gr, buf.data(), buf.size(), &pFound);
        if (nErr == ERANGE && buf.size() < (1u << 24)) {
            buf.resize(buf.size() * 4);
            continue;
        }
        if (nErr != 0 || !pFound)
            return false;
        for (char **ppMember = gr.gr_mem; ppMember && *ppMember; ++ppMember)
            plstMembers->emplace_back(*ppMember);
        return true;
    }
}

// Whether an account other than uid has gid as its primary group.
bool primaryOfAnother(uid_t uid, gid_t gid)
{
    std::lock_guard<std::mutex> guard(enumerationLock());
    bool bOther = false;
    ::setpwent();
    while (struct passwd *pw = ::getpwent()) {
        if (pw->pw_gid == gid && pw->pw_uid != uid) {
            bOther = true;
            break;
        }
    }
    ::endpwent();
    return bOther;
}

} // namespace

bool IsPrivateGroupOf(uid_t uid, gid_t gid)
{
    std::string strName;
    gid_t primary = 0;
    std::vector<std::string> lstMembers;
    if (!accountName(uid, &strName, &primary) || !groupMembers(gid, &lstMembers))
        return false;
    bool bMember = primary == gid;
    for (const std::string &strMember : lstMembers) {
        if (strMember != strName)
            return false;
        bMember = true;
    }
    // A group no one is in is no one's own: whoever is added to it later
    // could write.
    return bMember && !primaryOfAnother(uid, gid);
}

OwnerOnly JudgeOwnerOnly(const struct stat &st)
{
    if (st.st_uid != ::geteuid())
        return OwnerOnly::OtherOwner;
    if (st.st_mode & S_IWOTH)
        return OwnerOnly::OthersMayWrite;
    if ((st.st_mode & S_IWGRP) && !IsPrivateGroupOf(st.st_uid, st.st_gid))
        return OwnerOnly::OthersMayWrite;
    return OwnerOnly::Yes;
}
