/*
 * Reads and writes settings kept as child elements of a file's root "Configure" element through
 * CXmlMarkup, and wraps them in a singleton that puts a shared directory in front of each file
 * name. Each free function builds its own CXmlMarkup, loads the file, enters Configure and then
 * looks for the key. Readers return the caller's default when any of these steps fails. Writers
 * replace the key's text or append a new child, then save the whole file. CClientConfig's
 * login-history methods pass straight through to its CLoginHistory member.
 */
#include "CClientConfig.h"
#include "CXmlMarkup.h"

#include <cstdlib>

// Empty until SetConfigDir runs; while it is empty, the file names given to the members are used
// as they stand.
std::string CClientConfig::s_strConfigDir;

namespace {

// Loads the file and enters its top-level "Configure"; false when there is none.
bool OpenConfigure(CXmlMarkup &xml, const std::string &strPath, bool *pLoaded = nullptr)
{
    // The load result is only reported here. The search for Configure still runs after a failed
    // load, and only SetCfgInt acts on the result.
    bool loaded = xml.Load(strPath.c_str());
    if (pLoaded)
        *pLoaded = loaded;
    if (!xml.FindNode("Configure"))
        return false;
    xml.EnterNode();
    return true;
}

// Expects xml to be positioned inside Configure already. The result is what Save reports, so a
// file that cannot be written gives false even though the node was changed in memory.
bool WriteKey(CXmlMarkup &xml, const std::string &strPath, const std::string &strKey, const std::string &strValue)
{
    if (xml.FindNode(strKey.c_str()))
        xml.SetNodeText(strValue.c_str(), 0);
    else
        xml.AppendNode(strKey.c_str(), strValue.c_str(), 0);
    return xml.Save(strPath.c_str());
}

} // namespace

std::string GetCfgString(const std::string &strPath, const std::string &strKey, const std::string &strDefault)
{
    CXmlMarkup xml;
    if (OpenConfigure(xml, strPath) && xml.FindNode(strKey.c_str()))
        return xml.GetNodeText();
    return strDefault;
}

int GetCfgInt(const std::string &strPath, const std::string &strKey, int nDefault)
{
    CXmlMarkup xml;
    if (OpenConfigure(xml, strPath) && xml.FindNode(strKey.c_str()))
        return atoi(xml.GetNodeText().c_str());
    return nDefault;
}

bool SetCfgString(const std::string &strPath, const std::string &strKey, const std::string &strValue)
{
    CXmlMarkup xml;
    // An empty key is refused before the file is read. A file without Configure also returns
    // false, because no Configure element is created.
    if (strKey.empty() || !OpenConfigure(xml, strPath))
        return false;
    return WriteKey(xml, strPath, strKey, strValue);
}

bool SetCfgInt(const std::string &strPath, const std::string &strKey, int nValue)
{
    CXmlMarkup xml;
    bool loaded = false;
    // Unlike SetCfgString, this also refuses when Load itself failed, even if a Configure node was
    // found.
    if (strKey.empty() || !OpenConfigure(xml, strPath, &loaded) || !loaded)
        return false;
    return WriteKey(xml, strPath, strKey, std::to_string(nValue));
}

CClientConfig &CClientConfig::GetInstance()
{
    // A function-local static, built on the first call; the language makes that first
    // initialisation happen once even across threads.
    static CClientConfig s_instance;
    return s_instance;
}

void CClientConfig::SetConfigDir(const std::string &strDir)
{
    // Adds a separator, so the directory "C:/cfg" with the file "global_cfg.cfg" gives
    // "C:/cfg/global_cfg.cfg". A directory that already ends in "/" gets the separator twice.
    s_strConfigDir = strDir + "/";
}

std::string CClientConfig::GetString(const std::string &strFile, const std::string &strKey,
                                     const std::string &strDefault)
{
    return GetCfgString(s_strConfigDir + strFile, strKey, strDefault);
}

int CClientConfig::GetInt(const std::string &strFile, const std::string &strKey, int nDefault)
{
    return GetCfgInt(s_strConfigDir + strFile, strKey, nDefault);
}

bool CClientConfig::SetString(const std::string &strFile, const std::string &strKey, const std::string &strValue)
{
    return SetCfgString(s_strConfigDir + strFile, strKey, strValue);
}

bool CClientConfig::SetInt(const std::string &strFile, const std::string &strKey, int nValue)
{
    return SetCfgInt(s_strConfigDir + strFile, strKey, nValue);
}

bool CClientConfig::SetUserAndPassword(const std::string &strUser, const std::string &strPassword,
                                       const std::string &strRelativeUrl, const std::string &strUserType,
                                       const std::string &strAutoLogin)
{
    m_history.SetUserAndPassword(strUser, strPassword, strRelativeUrl, strUserType, strAutoLogin);
    // Always reports true, whatever the history object did with the values.
    return true;
}

bool CClientConfig::SetLoginInfo(const std::string &strUrl)
{
    m_history.SetLoginInfo(strUrl);
    return true;
}

int CClientConfig::GetLoginType() const
{
    return m_history.GetLoginType();
}

std::string CClientConfig::GetUserPassword(const std::string &strUser, const std::string &strRelativeUrl) const
{
    return m_history.GetUserPassword(strUser, strRelativeUrl);
}

std::list<HistoryUserInfo> CClientConfig::GetUserList() const
{
    return m_history.GetUserList();
}

std::list<std::string> CClientConfig::GetServerList() const
{
    return m_history.GetServerList();
}
