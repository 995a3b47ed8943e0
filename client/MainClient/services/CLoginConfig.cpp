/*
 * Keeps an XML configuration as an in-memory tree of ElementNode objects and moves it to and from
 * disk through TinyXML. LoadFile parses the file and ParseXml copies it into the tree, converting
 * attribute and text values from UTF-8 to the local 8-bit encoding; BuildXml walks the tree back
 * into a TinyXML document and converts the printed text to UTF-8 before GetData returns it or
 * SaveFile writes it. Each node owns its children and deletes them on removal or destruction. A
 * node carries either a text value or children, never both once written out. The free helpers
 * convert encodings and read typed values out of TinyXML elements.
 */
#include "CLoginConfig.h"
#include "MonitorLog.h"
#include "SafeWrite.h"

#include <QFile>
#include <QString>
#include <QTextCodec>

#include <tinyxml.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Config {

namespace {

// Fails on an unknown codec or when any byte could not be decoded; out is filled either way.
bool ToUnicode(const char *codecName, const std::string &in, QString &out)
{
    QTextCodec *codec = QTextCodec::codecForName(codecName);
    if (!codec)
        return false;
    QTextCodec::ConverterState state;
    out = codec->toUnicode(in.data(), int(in.size()), &state);
    return state.invalidChars == 0;
}

const char *ElementText(const TiXmlElement *pElem)
{
    return pElem ? pElem->GetText() : nullptr;
}

} // namespace

// Invalid UTF-8 yields an empty string rather than a partial conversion.
std::string Utf8ToLocalStr(const std::string &strText)
{
    QString u;
    if (!ToUnicode("UTF-8", strText, u))
        return std::string();
    return u.toLocal8Bit().toStdString();
}

std::string LocalToUtf8Str(const std::string &strText)
{
    QString u = QString::fromLocal8Bit(strText.data(), int(strText.size()));
    return u.toUtf8().toStdString();
}

std::string Utf8ToLocal(const char *szText)
{
    return szText ? Utf8ToLocalStr(szText) : std::string();
}

std::string LocalToUtf8(const char *szText)
{
    return szText ? LocalToUtf8Str(szText) : std::string();
}

// Returns empty when any character lies above U+00FF: "é" (U+00E9) converts to one byte, while "€"
// (U+20AC) empties the whole result.
std::string Utf8ToLatin1(const char *szText)
{
    if (!szText)
        return std::string();
    QString u;
    if (!ToUnicode("UTF-8", szText, u))
        return std::string();
    for (QChar c : u)
        if (c.unicode() > 0xFF)
            return std::string();
    return u.toLatin1().toStdString();
}

std::string Latin1ToUtf8(const char *szText)
{
    if (!szText)
        return std::string();
    return QString::fromLatin1(szText).toUtf8().toStdString();
}

void AppendTextNode(TiXmlNode *pNode, const char *szText)
{
    if (!pNode || !szText)
        return;
    // LinkEndChild hands the new text node to pNode, which deletes it with itself.
    pNode->LinkEndChild(new TiXmlText(szText));
}

std::string GetAttrValue(const TiXmlElement *pElem, const char *szName)
{
    if (!pElem || !szName)
        return std::string();
    const char *v = pElem->Attribute(szName);
    return v ? v : std::string();
}

// Each dot-separated name selects the first child element of that name one level down, e.g.
// "a.b.c" reads root→a→b→c; a missing step returns null.
const TiXmlElement *FindElementByPath(const TiXmlElement *pElem, const char *szDottedPath)
{
    if (!pElem || !szDottedPath)
        return nullptr;
    std::string path(szDottedPath);
    const TiXmlElement *cur = pElem;
    size_t start = 0;
    while (cur && start <= path.size()) {
        size_t dot = path.find('.', start);
        std::string name = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        cur = cur->FirstChildElement(name.c_str());
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return cur;
}

// An absent element leaves bOut unchanged; a present one sets it true only when its text begins
// with the four characters "true", so "True" and empty text give false.
void ReadBool(const TiXmlElement *pElem, bool &bOut)
{
    const char *t = ElementText(pElem);
    if (!pElem)
        return;
    bOut = t && strncmp(t, "true", 4) == 0;
}

// Non-numeric or empty text reads as 0 and is then raised to nMin, e.g. "-5" with nMin 0 gives 0;
// there is no upper bound.
void ReadInt(const TiXmlElement *pElem, int &nOut, int nMin)
{
    if (!pElem)
        return;
    const char *t = ElementText(pElem);
    nOut = std::max(t ? atoi(t) : 0, nMin);
}

void ReadIntRange(const TiXmlElement *pElem, int &nOut, int nMin, int nMax)
{
    if (!pElem)
        return;
    const char *t = ElementText(pElem);
    // Lower bound first, then upper: "500" with range 1..100 gives 100, and if nMin exceeds nMax
    // the result is nMax.
    nOut = std::min(std::max(t ? atoi(t) : 0, nMin), nMax);
}

void ReadInt64(const TiXmlElement *pElem, int64_t &nOut, int64_t nMin)
{
    if (!pElem)
        return;
    const char *t = ElementText(pElem);
    nOut = std::max<int64_t>(t ? atoll(t) : 0, nMin);
}

ElementNode::ElementNode(const std::string &strName) : m_strName(strName) {}

ElementNode::~ElementNode()
{
    RemoveAllChildren();
}

// The value is dropped because a node with children is written without text; the child is owned by
// this node and stays valid until removed.
ElementNode *ElementNode::AddChild(const std::string &strName)
{
    if (strName.empty()) {
        MLOG(5, "node name is NULL");
        return nullptr;
    }
    m_strValue.clear();
    try {
        ElementNode *child = new ElementNode(strName);
        m_vecChildren.push_back(child);
        return child;
    } catch (const std::bad_alloc &) {
        MLOG(5, "out of memory");
        return nullptr;
    }
}

// Returns the first match and leaves the FirstChild/NextChild cursor alone.
ElementNode *ElementNode::GetChild(const std::string &strName) const
{
    if (strName.empty()) {
        MLOG(5, "node name is NULL");
        return nullptr;
    }
    for (ElementNode *c : m_vecChildren)
        if (c->m_strName == strName)
            return c;
    return nullptr;
}

// An empty name matches any child. The cursor rests on the returned child, or at the end when none
// matches so that NextChild then returns null.
ElementNode *ElementNode::FirstChild(const std::string &strName)
{
    for (m_nCursor = 0; m_nCursor < m_vecChildren.size(); ++m_nCursor)
        if (strName.empty() || m_vecChildren[m_nCursor]->m_strName == strName)
            return m_vecChildren[m_nCursor];
    return nullptr;
}

// Resumes after the child FirstChild or the last NextChild returned; the name filter should match
// the one given to FirstChild, or the walk mixes two filters.
ElementNode *ElementNode::NextChild(const std::string &strName)
{
    if (m_nCursor >= m_vecChildren.size())
        return nullptr;
    for (++m_nCursor; m_nCursor < m_vecChildren.size(); ++m_nCursor)
        if (strName.empty() || m_vecChildren[m_nCursor]->m_strName == strName)
            return m_vecChildren[m_nCursor];
    return nullptr;
}

// Only direct children are found; the pointer is deleted, and a removal before the cursor shifts
// it down so it still marks the same child.
bool ElementNode::RemoveChild(ElementNode *pChild)
{
    if (!pChild) {
        MLOG(5, "node is NULL");
        return false;
    }
    auto it = std::find(m_vecChildren.begin(), m_vecChildren.end(), pChild);
    if (it == m_vecChildren.end())
        return false;
    size_t pos = size_t(it - m_vecChildren.begin());
    delete pChild;
    m_vecChildren.erase(it);
    if (pos < m_nCursor)
        --m_nCursor;
    return true;
}

// Returns true even when no child matched; after an erase i is not advanced because the next child
// has moved into slot i.
bool ElementNode::RemoveChild(const std::string &strName, bool bAll)
{
    if (strName.empty()) {
        MLOG(5, "node name is NULL");
        return false;
    }
    for (size_t i = 0; i < m_vecChildren.size();) {
        if (m_vecChildren[i]->m_strName == strName) {
            delete m_vecChildren[i];
            m_vecChildren.erase(m_vecChildren.begin() + long(i));
            if (i < m_nCursor)
                --m_nCursor;
            if (!bAll)
                break;
        } else {
            ++i;
        }
    }
    return true;
}

void ElementNode::RemoveAllChildren()
{
    for (ElementNode *c : m_vecChildren)
        delete c;
    m_vecChildren.clear();
    // Resetting the cursor keeps NextChild from indexing past the now empty list.
    m_nCursor = 0;
}

bool ElementNode::SetAttr(const std::string &strName, const std::string &strValue)
{
    if (strName.empty()) {
        MLOG(5, "attr name is NULL");
        return false;
    }
    // An existing attribute of the same name is replaced.
    m_mapAttrs[strName] = strValue;
    return true;
}

bool ElementNode::RemoveAttr(const std::string &strName)
{
    if (strName.empty()) {
        MLOG(4, "attr name is NULL");
        return false;
    }
    if (!m_mapAttrs.erase(strName)) {
        MLOG(4, "attr not found, name=%s", strName.c_str());
        return false;
    }
    return true;
}

// A missing attribute and an empty one both read as "".
std::string ElementNode::GetAttr(const std::string &strName) const
{
    auto it = m_mapAttrs.find(strName);
    return it == m_mapAttrs.end() ? std::string() : it->second;
}

bool ElementNode::SetValue(const std::string &strValue)
{
    m_strValue = strValue;
    return true;
}

bool ElementNode::SetValue(int nValue)
{
    m_strValue = std::to_string(nValue);
    return true;
}

bool ElementNode::GetValue(std::string &strValue) const
{
    strValue = m_strValue;
    return true;
}

CLoginConfig::CLoginConfig() = default;

CLoginConfig::~CLoginConfig()
{
    delete m_pRoot;
}

// At most one root exists; LoadFile deletes the old one before calling here.
ElementNode *CLoginConfig::CreateRoot(const std::string &strName)
{
    if (strName.empty()) {
        MLOG(5, "root name is NULL");
        return nullptr;
    }
    if (m_pRoot) {
        MLOG(5, "root already exist");
        return nullptr;
    }
    try {
        m_pRoot = new ElementNode(strName);
    } catch (const std::bad_alloc &) {
        MLOG(5, "out of memory");
        return nullptr;
    }
    return m_pRoot;
}

// The old tree is discarded and the path remembered before loading, so a failed load leaves no
// tree (or a partly built one if ParseXml fails) while SaveFile() still targets this path.
bool CLoginConfig::LoadFile(const std::string &strPath)
{
    if (strPath.empty()) {
        MLOG(5, "file name is NULL");
        return false;
    }
    delete m_pRoot;
    m_pRoot = nullptr;
    m_strPath = strPath;
    std::string path = strPath;
    std::replace(path.begin(), path.end(), '\\', '/');
    TiXmlDocument doc;
    if (!doc.LoadFile(path.c_str(), TIXML_ENCODING_UTF8)) {
        MLOG(5, "load file error, path=%s, err=%s", strPath.c_str(), doc.ErrorDesc());
        return false;
    }
    const TiXmlElement *root = doc.RootElement();
    if (!root) {
        MLOG(5, "parse xml error");
        return false;
    }
    if (!CreateRoot(root->Value())) {
        MLOG(5, "create root error");
        return false;
    }
    if (!ParseXml(root, m_pRoot)) {
        MLOG(5, "parse xml error, path=%s", strPath.c_str());
        return false;
    }
    return true;
}

// Text is kept only for elements without child elements, so text mixed beside children is dropped;
// values that are not valid UTF-8 become empty strings.
bool CLoginConfig::ParseXml(const TiXmlElement *pElem, ElementNode *pNode)
{
    for (const TiXmlAttribute *a = pElem->FirstAttribute(); a; a = a->Next())
        pNode->SetAttr(a->Name(), Utf8ToLocal(a->Value()));
    const TiXmlElement *child = pElem->FirstChildElement();
    if (!child) {
        const char *text = pElem->GetText();
        if (text)
            pNode->SetValue(Utf8ToLocal(text));
        return true;
    }
    for (; child; child = child->NextSiblingElement()) {
        ElementNode *node = pNode->AddChild(child->Value());
        if (!node) {
            MLOG(5, "add child error, name=%s", child->Value());
            return false;
        }
        if (!ParseXml(child, node)) {
            MLOG(5, "parse node error, name=%s", child->Value());
            return false;
        }
    }
    return true;
}

// The caller owns the returned element. On a child failure the parent is deleted, which also frees
// the children already linked into it.
TiXmlElement *CLoginConfig::BuildNode(const ElementNode *pNode)
{
    TiXmlElement *elem = new (std::nothrow) TiXmlElement(pNode->GetName().c_str());
    if (!elem) {
        MLOG(5, "new TiXmlElement failed");
        return nullptr;
    }
    for (const auto &a : pNode->GetAttrs())
        elem->SetAttribute(a.first.c_str(), a.second.c_str());
    if (pNode->GetChildren().empty()) {
        std::string value;
        pNode->GetValue(value);
        if (!value.empty())
            elem->LinkEndChild(new TiXmlText(value.c_str()));
        return elem;
    }
    for (const ElementNode *c : pNode->GetChildren()) {
        TiXmlElement *ce = BuildNode(c);
        if (!ce) {
            delete elem;
            return nullptr;
        }
        elem->LinkEndChild(ce);
    }
    return elem;
}

// m_pRoot must be set, since BuildNode dereferences it; GetData and SaveFile check this before
// calling.
bool CLoginConfig::BuildXml(std::string &strOut)
{
    TiXmlDocument doc;
    doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
    TiXmlElement *root = BuildNode(m_pRoot);
    if (!root) {
        MLOG(5, "build xml error");
        return false;
    }
    doc.LinkEndChild(root);
    TiXmlPrinter printer;
    doc.Accept(&printer);
    // Values were stored in the local encoding by ParseXml, so the printed document is converted
    // back to match the UTF-8 declaration.
    strOut = LocalToUtf8(printer.CStr());
    return true;
}

std::string CLoginConfig::GetData()
{
    if (!m_pRoot)
        return std::string();
    std::string text;
    if (!BuildXml(text)) {
        MLOG(5, "build xml error");
        return std::string();
    }
    return text;
}

// Uses the path of the last LoadFile; with none loaded the path is empty and the save fails.
bool CLoginConfig::SaveFile()
{
    return SaveFile(m_strPath);
}

// Written to a temporary file and renamed over the old one; a failed write
// leaves the old file and is reported.
bool CLoginConfig::SaveFile(const std::string &strPath)
{
    if (strPath.empty()) {
        MLOG(5, "file name is NULL");
        return false;
    }
    if (!m_pRoot) {
        MLOG(5, "root is NULL");
        return false;
    }
    std::string text;
    if (!BuildXml(text)) {
        MLOG(5, "build xml error");
        return false;
    }
    std::string path = strPath;
    std::replace(path.begin(), path.end(), '\\', '/');
    QString strWhy;
    // With m_bOwnerOnly the file is written with mode 0600; otherwise SafeWriteKeepMode is passed.
    if (!SafeWriteFile(QString::fromLocal8Bit(path.c_str()), QByteArray(text.data(), int(text.size())),
                       m_bOwnerOnly ? 0600 : SafeWriteKeepMode, &strWhy)) {
        MLOG(5, "open file error, file=%s", strPath.c_str());
        MLOG(5, "%s", strWhy.toLocal8Bit().constData());
        return false;
    }
    return true;
}

} // namespace Config
