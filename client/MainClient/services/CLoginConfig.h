#pragma once
// A small XML element tree built by code and written through TinyXML, or
// read from a file. Text is held in the local 8-bit encoding and written as
// UTF-8.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class TiXmlElement;
class TiXmlNode;

namespace Config {

class ElementNode
{
public:
    explicit ElementNode(const std::string &strName);
    ~ElementNode();
    ElementNode(const ElementNode &) = delete;
    ElementNode &operator=(const ElementNode &) = delete;

    ElementNode *AddChild(const std::string &strName);
    ElementNode *GetChild(const std::string &strName) const;
    ElementNode *FirstChild(const std::string &strName = std::string());
    ElementNode *NextChild(const std::string &strName = std::string());
    bool RemoveChild(ElementNode *pChild);
    bool RemoveChild(const std::string &strName, bool bAll);
    void RemoveAllChildren();

    bool SetAttr(const std::string &strName, const std::string &strValue);
    bool RemoveAttr(const std::string &strName);
    std::string GetAttr(const std::string &strName) const;
    const std::map<std::string, std::string> &GetAttrs() const { return m_mapAttrs; }

    bool SetValue(const std::string &strValue);
    bool SetValue(int nValue);
    bool GetValue(std::string &strValue) const;
    const std::string &GetName() const { return m_strName; }
    const std::vector<ElementNode *> &GetChildren() const { return m_vecChildren; }

private:
    std::string m_strName;
    std::string m_strValue;
    std::map<std::string, std::string> m_mapAttrs;
    std::vector<ElementNode *> m_vecChildren;
    size_t m_nCursor = 0;
};

class CLoginConfig
{
public:
    CLoginConfig();
    ~CLoginConfig();
    CLoginConfig(const CLoginConfig &) = delete;
    CLoginConfig &operator=(const CLoginConfig &) = delete;

    ElementNode *CreateRoot(const std::string &strName);
    ElementNode *GetRoot() const { return m_pRoot; }
    bool LoadFile(const std::string &strPath);
    bool SaveFile(const std::string &strPath);
    bool SaveFile();
    std::string GetData();

    // Files that hold secrets are written readable by their owner only.
    void SetOwnerOnly(bool bOwnerOnly) { m_bOwnerOnly = bOwnerOnly; }

private:
    bool BuildXml(std::string &strOut);
    bool ParseXml(const TiXmlElement *pElem, ElementNode *pNode);
    TiXmlElement *BuildNode(const ElementNode *pNode);

    std::string m_strPath;
    ElementNode *m_pRoot = nullptr;
    bool m_bOwnerOnly = false;
};

// Text conversions (the local 8-bit encoding is UTF-8 here); each gives an
// empty text for a null input or a text that does not convert.
std::string Utf8ToLocal(const char *szText);
std::string LocalToUtf8(const char *szText);
std::string Utf8ToLatin1(const char *szText);
std::string Latin1ToUtf8(const char *szText);
std::string Utf8ToLocalStr(const std::string &strText);
std::string LocalToUtf8Str(const std::string &strText);

// Reading helpers over TinyXML; each leaves its output alone for a null input.
void AppendTextNode(TiXmlNode *pNode, const char *szText);
std::string GetAttrValue(const TiXmlElement *pElem, const char *szName);
const TiXmlElement *FindElementByPath(const TiXmlElement *pElem, const char *szDottedPath);
void ReadBool(const TiXmlElement *pElem, bool &bOut);
void ReadInt(const TiXmlElement *pElem, int &nOut, int nMin);
void ReadIntRange(const TiXmlElement *pElem, int &nOut, int nMin, int nMax);
void ReadInt64(const TiXmlElement *pElem, int64_t &nOut, int64_t nMin);

} // namespace Config
