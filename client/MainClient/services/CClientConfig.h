/*
 * Declares path-based functions that read or write one key of one settings file, and a singleton
 * that applies them to files in a single shared directory and also exposes saved login history.
 * The directory is static and shared by the whole process, and the instance holds only the login
 * history.
 */
#pragma once
// Monitor's settings: key/value pairs as child elements of the root
// "Configure" of small XML files such as global_cfg.cfg. Every call loads the
// file afresh; every write saves the whole document again.

#include "CLoginHistory.h"

#include <list>
#include <string>

// Gives strDefault when the file, its Configure element or the key is absent.
std::string GetCfgString(const std::string &strPath, const std::string &strKey, const std::string &strDefault);
int GetCfgInt(const std::string &strPath, const std::string &strKey, int nDefault);
// Adds the key under Configure when it is missing, but fails when Configure itself is missing.
bool SetCfgString(const std::string &strPath, const std::string &strKey, const std::string &strValue);
bool SetCfgInt(const std::string &strPath, const std::string &strKey, int nValue);

class CClientConfig
{
public:
    // The constructor is private, so this is the only way to reach an instance.
    static CClientConfig &GetInstance();

    static void SetConfigDir(const std::string &strDir);
    // Returns the stored directory with its trailing "/", or an empty string before SetConfigDir.
    static const std::string &GetConfigDir() { return s_strConfigDir; }

    std::string GetString(const std::string &strFile, const std::string &strKey, const std::string &strDefault);
    int GetInt(const std::string &strFile, const std::string &strKey, int nDefault);
    bool SetString(const std::string &strFile, const std::string &strKey, const std::string &strValue);
    bool SetInt(const std::string &strFile, const std::string &strKey, int nValue);

    bool SetUserAndPassword(const std::string &strUser, const std::string &strPassword,
                            const std::string &strRelativeUrl, const std::string &strUserType,
                            const std::string &strAutoLogin);
    bool SetLoginInfo(const std::string &strUrl);
    int GetLoginType() const;
    std::string GetUserPassword(const std::string &strUser, const std::string &strRelativeUrl) const;
    std::list<HistoryUserInfo> GetUserList() const;
    std::list<std::string> GetServerList() const;

private:
    // Copying is deleted, so every caller shares the one instance and its login history.
    CClientConfig() = default;
    CClientConfig(const CClientConfig &) = delete;
    CClientConfig &operator=(const CClientConfig &) = delete;

    static std::string s_strConfigDir;
    CLoginHistory m_history;
};
