#pragma once
// Monitor's remembered users and server addresses, kept in LoginHistory.xml
// beside the program; passwords are stored enciphered.

#include <list>
#include <string>

struct HistoryUserInfo {
    std::string username;
    std::string password;
    std::string relativeurl;
    std::string usertype;
    std::string autologin;
};

class CLoginHistory
{
public:
    static const size_t kMaxEntries = 50;

    CLoginHistory();
    // A store over another file (tests, tools).
    explicit CLoginHistory(const std::string &strPath);
    ~CLoginHistory();

    bool LoadHistory();
    bool SaveHistory();
    bool SetUserAndPassword(const std::string &strUser, const std::string &strPassword,
                            const std::string &strRelativeUrl, const std::string &strUserType,
                            const std::string &strAutoLogin);
    bool SetLoginInfo(const std::string &strUrl);
    std::string GetUserPassword(const std::string &strUser, const std::string &strRelativeUrl) const;
    int GetLoginType() const { return m_nLoginType; }
    std::list<HistoryUserInfo> GetUserList() const { return m_listUser; }
    std::list<std::string> GetServerList() const { return m_listServer; }

    // The program folder's LoginHistory.xml, worked out once per process.
    static const std::string &HistoryPath();
    static std::string NormalizeSlashPath(const std::string &strPath);

private:
    void SafeLoad();
    static std::string DecryptPassword(const std::string &strText);
    static std::string EncryptPassword(const std::string &strText);

    std::string m_strPath;
    int m_nLoginType = 1;
    std::list<HistoryUserInfo> m_listUser;
    std::list<std::string> m_listServer;
};
