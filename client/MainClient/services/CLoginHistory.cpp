/*
 * Keeps most-recent-first lists of remembered user entries and server URLs for the login screen,
 * read from an XML file when constructed and written back whole through Config::CLoginConfig.
 * Reading walks history/userlist/user and history/serverlist/server with CXmlMarkup, deciphering
 * each password, while saving builds a fresh tree and enciphers them again. SetUserAndPassword
 * changes only the in-memory list, whereas SetLoginInfo saves the whole history after moving its
 * URL to the front. Each list is capped at kMaxEntries, and the default file path is worked out
 * once per process from the module path.
 */
#include "CLoginHistory.h"
#include "CLoginConfig.h"
#include "CXmlMarkup.h"
#include "MonitorLog.h"
#include "Win32Helper.h"

#include "Cipherkit.h"
#include "Plrt.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace {

// Rescans from the start after every replacement, so a run collapses fully: "a///b" with "//" to
// "/" gives "a//b", then "a/b". Each call here replaces with text shorter than the pattern, so the
// loop ends.
std::string ReplaceRepeatedly(std::string s, const std::string &what, const std::string &with)
{
    size_t pos;
    while ((pos = s.find(what)) != std::string::npos)
        s.replace(pos, what.size(), with);
    return s;
}

// Only ASCII letters; used to recognise a drive prefix such as "C:" in a normalised path.
bool IsDriveLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

std::string CLoginHistory::NormalizeSlashPath(const std::string &strPath)
{
    std::string head, path = strPath;
    // A UNC head (the two backslashes, the server name and the backslash after it) is set aside
    // unchanged, so the "//" collapse below cannot merge its leading pair.
    if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
        size_t next = path.find('\\', 2);
        size_t cut = next == std::string::npos ? path.size() : next + 1;
        head = path.substr(0, cut);
        path = path.substr(cut);
    }
    std::replace(path.begin(), path.end(), '\\', '/');
    path = ReplaceRepeatedly(path, "//", "/");
    path = ReplaceRepeatedly(path, "/./", "/");
    // Only one leading "./" is removed: "./a" gives "a".
    if (path.compare(0, 2, "./") == 0)
        path.erase(0, 2);
    path = head + path;
    // A root followed by "/." keeps its slash: "/." gives "/", and "C:\." (now "C:/.") gives
    // "C:/".
    if (path == "/." || (path.size() == 4 && IsDriveLetter(path[0]) && path.compare(1, 3, ":/.") == 0)) {
        path.pop_back();
        return path;
    }
    // "a/b/." becomes "a/b" here, and the trailing-slash step below then has nothing to do.
    if (path.size() >= 2 && path.compare(path.size() - 2, 2, "/.") == 0)
        path.erase(path.size() - 2);
    // Roots "/" and "C:/" keep their slash; cutting it would leave "" or "C:".
    if (path == "/" || (path.size() == 3 && IsDriveLetter(path[0]) && path.compare(1, 2, ":/") == 0))
        return path;
    if (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

// Computed on the first call only; a function-local static is initialised once even with several
// threads. When the module path holds no '/', the folder part is empty and the result is
// "/LoginHistory.xml".
const std::string &CLoginHistory::HistoryPath()
{
    static const std::string s_path = [] {
        std::string exe = NormalizeSlashPath(GetModulePath());
        size_t pos = exe.rfind('/');
        std::string dir = pos == std::string::npos ? std::string() : exe.substr(0, pos);
        return dir + "/" + "LoginHistory.xml";
    }();
    return s_path;
}

// Both constructors read the file at once; a missing or unreadable file leaves both lists empty
// and the login type at its default.
CLoginHistory::CLoginHistory() : m_strPath(HistoryPath())
{
    SafeLoad();
}

CLoginHistory::CLoginHistory(const std::string &strPath) : m_strPath(strPath)
{
    SafeLoad();
}

CLoginHistory::~CLoginHistory() = default;

// A std::exception from loading is logged and dropped so construction goes on; the lists then keep
// whatever entries were read before the throw.
void CLoginHistory::SafeLoad()
{
    try {
        LoadHistory();
    } catch (const std::exception &) {
        MLOG(5, "exception");
    }
}

// The plaintext is bounded by the 512-byte buffer and ends at its first zero byte. Empty input
// gives empty output without calling the cipher.
std::string CLoginHistory::DecryptPassword(const std::string &strText)
{
    if (strText.empty())
        return std::string();
    char out[512];
    memset(out, 0, sizeof out);
    DecryptByAES(strText.data(), int(strText.size()), nullptr, 0, 0, 0, out, int(sizeof out));
    // Forces a terminator even when the cipher call fills the whole buffer.
    out[sizeof out - 1] = '\0';
    return out;
}

// Same buffer handling as DecryptPassword: the enciphered text is read back as a zero-terminated
// string of at most 511 bytes.
std::string CLoginHistory::EncryptPassword(const std::string &strText)
{
    if (strText.empty())
        return std::string();
    char out[512];
    memset(out, 0, sizeof out);
    EncryptByAES(strText.data(), int(strText.size()), nullptr, 0, 0, 0, out, int(sizeof out));
    out[sizeof out - 1] = '\0';
    return out;
}

// Returns false only when PLRT_AccessFile reports the file missing; a file that does not parse, or
// lacks the expected elements, still gives true with empty lists. Both lists are cleared first, so
// a reload never merges with old entries.
bool CLoginHistory::LoadHistory()
{
    m_listUser.clear();
    m_listServer.clear();
    if (PLRT_AccessFile(m_strPath.c_str(), 0) != 0) {
        MLOG(4, "history file is not exist, path=%s", m_strPath.c_str());
        return false;
    }
    CXmlMarkup xml;
    // A failed load leaves a document without elements, so the FindNode calls below fail and the
    // lists stay empty.
    xml.Load(m_strPath.c_str());
    if (xml.FindNode("history")) {
        // EnterNode makes history's children the search level; each FindNode then looks past the
        // current sibling, so the loop below walks user elements in file order.
        xml.EnterNode();
        if (xml.FindNode("userlist")) {
            xml.EnterNode();
            // At most kMaxEntries (50) users are taken; later ones in the file are ignored.
            while (m_listUser.size() < kMaxEntries && xml.FindNode("user")) {
                HistoryUserInfo info;
                info.password = DecryptPassword(xml.GetAttr("password"));
                info.username = xml.GetAttr("username");
                info.relativeurl = xml.GetAttr("relativeurl");
                info.usertype = xml.GetAttr("usertype");
                info.autologin = xml.GetAttr("autologin");
                m_listUser.push_back(info);
            }
            // LeaveNode makes userlist current again, so the serverlist search starts after it.
            xml.LeaveNode();
        }
        if (xml.FindNode("serverlist")) {
            xml.EnterNode();
            while (m_listServer.size() < kMaxEntries && xml.FindNode("server"))
                m_listServer.push_back(xml.GetAttr("url"));
        }
    }
    return true;
}

// Writes the whole in-memory state as a fresh tree that replaces the file; lists are saved in
// their current most-recent-first order, so the next load restores that order.
bool CLoginHistory::SaveHistory()
{
    Config::CLoginConfig cfg;
    // Owner-only because the file carries the enciphered passwords.
    cfg.SetOwnerOnly(true);
    Config::ElementNode *root = cfg.CreateRoot("history");
    if (!root) {
        MLOG(5, "root node is NULL");
        return false;
    }
    if (Config::ElementNode *type = root->AddChild("logintype"))
        type->SetValue(m_nLoginType);
    if (Config::ElementNode *users = root->AddChild("userlist")) {
        for (const HistoryUserInfo &u : m_listUser) {
            Config::ElementNode *n = users->AddChild("user");
            if (!n)
                continue;
            n->SetAttr("username", u.username);
            // Each password is enciphered again on every save; an empty one is stored as an empty
            // attribute.
            n->SetAttr("password", EncryptPassword(u.password));
            n->SetAttr("relativeurl", u.relativeurl);
            n->SetAttr("usertype", u.usertype);
            n->SetAttr("autologin", u.autologin);
        }
    }
    if (Config::ElementNode *servers = root->AddChild("serverlist")) {
        for (const std::string &url : m_listServer) {
            Config::ElementNode *n = servers->AddChild("server");
            if (n)
                n->SetAttr("url", url);
        }
    }
    if (!cfg.SaveFile(m_strPath)) {
        MLOG(5, "save history file error");
        return false;
    }
    return true;
}

// Entries are keyed by username and relative URL together. Starting from [A, B, C]: setting A
// updates it in place; setting B gives [B, A, C] with B's new values; a new D gives [D, A, B, C],
// and the oldest entry is dropped once the list passes 50. Nothing is saved here.
bool CLoginHistory::SetUserAndPassword(const std::string &strUser, const std::string &strPassword,
                                       const std::string &strRelativeUrl, const std::string &strUserType,
                                       const std::string &strAutoLogin)
{
    if (strUser.empty()) {
        MLOG(5, "username is NULL");
        return false;
    }
    auto it = std::find_if(m_listUser.begin(), m_listUser.end(), [&](const HistoryUserInfo &u) {
        return u.username == strUser && u.relativeurl == strRelativeUrl;
    });
    // The front entry is updated in place so the order stays; on an empty list begin equals end
    // and this branch is skipped.
    if (it == m_listUser.begin() && it != m_listUser.end()) {
        it->password = strPassword;
        it->autologin = strAutoLogin;
        it->usertype = strUserType;
        return true;
    }
    const bool found = it != m_listUser.end();
    if (found)
        m_listUser.erase(it);
    m_listUser.push_front(HistoryUserInfo{strUser, strPassword, strRelativeUrl, strUserType, strAutoLogin});
    // Only an insertion can grow the list, so only then is the last entry dropped.
    if (!found && m_listUser.size() > kMaxEntries)
        m_listUser.pop_back();
    return true;
}

// Moves an existing URL to the front or adds a new one there, dropping the last past 50, then
// saves the whole history; any non-empty URL gives true whatever the save gives.
bool CLoginHistory::SetLoginInfo(const std::string &strUrl)
{
    if (strUrl.empty()) {
        MLOG(5, "server url is NULL");
        return false;
    }
    auto it = std::find(m_listServer.begin(), m_listServer.end(), strUrl);
    if (it != m_listServer.end()) {
        if (it != m_listServer.begin()) {
            m_listServer.erase(it);
            m_listServer.push_front(strUrl);
        }
    } else {
        m_listServer.push_front(strUrl);
        if (m_listServer.size() > kMaxEntries)
            m_listServer.pop_back();
    }
    SaveHistory();
    return true;
}

// Gives the plaintext password of the first entry matching both user and relative URL, or empty
// when none does.
std::string CLoginHistory::GetUserPassword(const std::string &strUser, const std::string &strRelativeUrl) const
{
    if (strUser.empty()) {
        MLOG(5, "username is NULL");
        return std::string();
    }
    for (const HistoryUserInfo &u : m_listUser)
        if (u.username == strUser && u.relativeurl == strRelativeUrl)
            return u.password;
    return std::string();
}
