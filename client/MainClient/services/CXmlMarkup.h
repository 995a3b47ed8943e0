/*
 * Declares an XML editor that keeps the whole document in one string and describes each element by
 * an ElementRecord. Each record holds byte offsets into that string and parent, child, next and
 * previous indexes into the same table. Records sit in segments of 65536 and are reached through
 * Rec, so a record index is all the class stores or passes around. A cursor of three record
 * indexes (parent, current, child) is what the Find, Enter and Leave calls move, and it can be
 * saved under a name and restored. Editing methods change m_strDoc and the offsets together, and
 * an EditGuard calls ResyncIfIllFormed when an edit's scope ends.
 */
#pragma once
// A small XML document: the whole document is kept as one 8-bit text and its
// elements are described by a table of position records, so that whatever an
// edit does not touch (declaration, comments, indentation, line ends) is saved
// back byte for byte.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class CXmlMarkup
{
public:
    // Kinds of nodes the scanner reports (and StepNode masks).
    enum NodeKind {
        // Element and the other kinds are single bits, so several can be ORed into one StepNode
        // mask; NODE_ERROR and NODE_DOC_END are negative and so fall outside any mask.
        NODE_END_TAG = 0,
        NODE_ELEMENT = 1,
        NODE_TEXT = 2,
        NODE_SPACE = 4,
        NODE_CDATA = 8,
        NODE_PI = 16,
        NODE_COMMENT = 32,
        NODE_DECL = 64,
        NODE_STRAY_END = 128,
        NODE_MALFORMED = 0x8000,
        NODE_ERROR = -1,
        NODE_DOC_END = -2
    };

    // Insert flags of AppendNode, SetNodeText and InsertNodeOfKind.
    enum InsertFlags {
        // Distinct bits, so several can be combined in the one nFlags argument of the insert
        // calls.
        INS_CDATA = 0x1,
        INS_NO_BREAKS = 0x2,
        INS_SPACE_SLASH = 0x4,
        INS_KEEP_REFS = 0x8,
        INS_NO_END = 0x10,
        INS_QUOTES = 0x100,
        INS_REPLACE = 0x1000,
        INS_BEFORE = 0x2000,
        INS_CHILD = 0x4000
    };

    enum RecordFlags {
        // Bits kept in ElementRecord::flags, above the values of InsertFlags.
        REC_RELEASED = 0x20000,
        REC_FIRST = 0x80000,
        REC_UNENDED = 0x100000,
        REC_HAS_ERROR = 0x200000,
        REC_ILLFORMED = 0x800000
    };

    // One element. Start- and end-tag lengths have a word each, so a tag of
    // any length keeps every later offset right.
    struct ElementRecord {
        // offset is where the element starts in m_strDoc and span its whole length in bytes; for
        // "<a>hi</a>" at the start of the text: offset 0, span 9, startLen 3, endLen 4.
        int32_t offset;
        int32_t span;
        int32_t startLen;
        int32_t endLen;
        uint32_t flags;
        // Links are record indexes, resolved through Rec.
        int32_t parentIdx;
        int32_t childIdx;
        int32_t nextIdx;
        int32_t prevIdx;
    };

    // Geometry of one element in document order, for comparing tables.
    struct ElementLayout {
        int depth;
        int offset;
        int span;
        int startLen;
        int endLen;
        bool unended;
        // Equal only when all six fields agree, so the tables of two parses can be compared entry
        // by entry.
        bool operator==(const ElementLayout &o) const
        {
            return depth == o.depth && offset == o.offset && span == o.span && startLen == o.startLen
                && endLen == o.endLen && unended == o.unended;
        }
    };

    CXmlMarkup();
    CXmlMarkup(const CXmlMarkup &other);
    CXmlMarkup &operator=(const CXmlMarkup &other);
    ~CXmlMarkup();

    bool Load(const char *szPath);
    bool LoadText(const char *szText);
    bool LoadText(const std::string &strText);
    bool Save(const char *szPath);
    bool IsValidDocument() const;

    const std::string &GetDoc() const { return m_strDoc; }
    const std::string &GetResult() const { return m_strResult; }

    // Navigation and reading.
    bool FindNode(const char *szName = nullptr, bool bWrap = false);
    bool FindInNode(const char *szName = nullptr, bool bWrap = false);
    bool EnterNode();
    bool LeaveNode();
    std::string GetNodeText() const;
    std::string GetAttr(const char *szName) const;
    std::string GetAttrNameAt(int nIndex) const;
    std::string GetCurrentName() const;
    std::string GetNodeLocation() const;
    std::string GetElementMarkup() const;
    std::string GetInnerMarkup() const;
    int StepNode(int nKindMask = 0);
    int GetNodeKind() const { return m_nNodeKind; }
    bool MarkPosition(const char *szName);
    bool ReturnToMark(const char *szName);

    // Editing.
    bool SetNodeText(const char *szText, int nFlags = 0);
    bool SetNodeText(int nValue, int nFlags = 0);
    bool AppendNode(const char *szName, const char *szText = nullptr, int nFlags = 0);
    bool AppendNode(const char *szName, int nValue, int nFlags = 0);
    bool SetAttr(const char *szName, const char *szValue);
    bool SetAttr(const char *szName, int nValue);
    bool InsertNodeOfKind(int nKind, const char *szText, int nFlags = 0);
    bool AppendFragment(const char *szText, int nFlags = 0);
    bool SetInnerMarkup(const char *szText);
    bool DeleteCurrentNode();
    bool DeleteNode();
    bool DeleteChildNode();

    static std::string EncodeEntities(const std::string &strText, int nFlags = 0);
    static std::string DecodeEntities(const char *pText, int nLen);
    static std::string WrapCData(const std::string &strText);

    // The element table in document order (record 0 left out).
    std::vector<ElementLayout> Layout() const;

private:
    struct TokenPos;
    // An element whose end tag has not yet been met while the text is scanned; BuildTree and
    // CloseUnended share a stack of these.
    struct OpenElement {
        int nameOff;
        int nameLen;
        int offset;
        int idx;
    };

    // The high bits of an index pick the segment and the low 16 bits the slot: index 70000 is slot
    // 4464 of segment 1.
    ElementRecord &Rec(int i) { return m_vecSegments[i >> kSegBits][i & kSegMask]; }
    const ElementRecord &Rec(int i) const { return m_vecSegments[i >> kSegBits][i & kSegMask]; }
    void FreeTable();
    void EnsureTable(int nSize);
    int NewRecord();

    bool Parse();
    void ResyncIfIllFormed();
    // Because the call sits in the destructor, ResyncIfIllFormed runs on every return path of the
    // scope that declares the guard.
    struct EditGuard {
        CXmlMarkup *x;
        ~EditGuard() { x->ResyncIfIllFormed(); }
    };
    int BuildTree(int nRoot, int nStart, int nEnd);
    void CloseUnended(int nElem, int nRoot, std::vector<OpenElement> &stack, int &nCur, const char *szEndName,
                      int nEndNameLen, int nEndOffset, bool bAtDocEnd);
    void LinkLastChild(int nParent, int nIdx);
    bool IsNodeAt(int nParent, int nAfter, int nKind, int nOffset, int nLength) const;

    bool SetCurrent(int nParent, int nCurrent, int nChild);
    int FindSibling(int nParent, int nAfter, const char *szName) const;
    std::string TagName(int nIdx) const;
    int ChildCount(int nIdx) const;
    int LastChild(int nIdx) const;
    // A self-closing element has no content and no end tag, so its start tag is its whole span:
    // "<a/>" has span 4 and startLen 4.
    bool IsEmpty(int nIdx) const { return Rec(nIdx).startLen == Rec(nIdx).span; }
    // For "<a>hi</a>" at offset 0: ContentStart 3, ContentEnd 9 - 4 = 5, ContentLen 9 - 3 - 4 = 2.
    int ContentLen(int nIdx) const { return Rec(nIdx).span - Rec(nIdx).startLen - Rec(nIdx).endLen; }
    int ContentStart(int nIdx) const { return Rec(nIdx).offset + Rec(nIdx).startLen; }
    int ContentEnd(int nIdx) const { return Rec(nIdx).offset + Rec(nIdx).span - Rec(nIdx).endLen; }

    void ReplaceText(int nAt, int nRemove, const std::string &strInsert);
    void ShiftPositions(int nStart, int nShift, bool bAfterStart);
    void AdjustAfterChange(int nParent, int nElem, int nShift);
    int SpliceMarkup(int nParent, int &nRef, std::string &strMarkup, int nFlags, int &nInsertAt, int nNodeOffset,
                     int nNodeLength);
    void LinkAfter(int nParent, int nRef, int nIdx);
    void Unlink(int nIdx);
    void ReleaseTree(int nIdx);
    int AdoptRecords(const CXmlMarkup &frag, int nFragIdx, int nParent, int nDelta);
    bool RemoveElement(int nIdx, int &nPrev);
    int ElementBefore(int nParent, int nOffset) const;
    int TrailingSpace(int nAt) const;
    std::string BuildNodeMarkup(int nKind, const std::string &strText, int nFlags, bool &bOk) const;

    // 1 << 16 = 65536 records per segment; kSegMask keeps the low 16 bits of an index.
    static constexpr int kSegBits = 16;
    static constexpr int kSegSize = 1 << kSegBits;
    static constexpr int kSegMask = kSegSize - 1;

    std::string m_strDoc;
    std::string m_strResult;
    // The navigation cursor; a Mark stores the same three values under a name in m_mapMarks.
    int m_nParent = 0;
    int m_nCurrent = 0;
    int m_nChild = 0;
    int m_nNodeKind = 0;
    // The node GetNodeKind reports, with its start and length in m_strDoc.
    int m_nNodeOffset = 0;
    int m_nNodeLength = 0;
    struct Mark {
        int parent, current, child;
    };
    std::unordered_map<std::string, Mark> m_mapMarks;
    std::vector<ElementRecord *> m_vecSegments;
    // One capacity per entry of m_vecSegments, at the same index.
    std::vector<int> m_vecSegCap;
    int m_nTableSize = 0;
    int m_nFree = 1;
    int m_nReleased = 0;
    // Start of a node that runs unterminated to the end of the text (-1 none):
    // whatever is inserted behind it would become part of it.
    int m_nOpenTail = -1;
};
