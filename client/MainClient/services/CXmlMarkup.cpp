/*
 * Keeps an XML document as one text string plus a table of element records (offset, span, start
 * and end tag lengths, parent, first-child and sibling links) built by one scan of the text.
 * Navigation holds three record indexes, parent, current and child, and optionally a non-element
 * node given by kind, offset and length that StepNode finds by rescanning; FindNode, EnterNode and
 * LeaveNode move between levels. Edits splice new text into the string, then ShiftPositions and
 * AdjustAfterChange move the offsets and spans of the records behind the change, so the table
 * keeps describing the text without a reparse. Record 0 stands for the whole document, a link of 0
 * means none, and a document that is not well formed is flagged on record 0.
 */
#include "CXmlMarkup.h"
#include "SafeWrite.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Byte classes: 1 white space, 2 ends an element name ("/", ">"),
// 4 ends an attribute name ("=", "?").
struct ByteClasses {
    // c[b] holds the class bits of byte b; lookups index it as unsigned char so bytes above 0x7F
    // never give negative indexes.
    unsigned char c[256];
    // c() zero-fills every entry first, so each byte not named below has class 0; being constexpr,
    // the table is built at compile time.
    constexpr ByteClasses() : c()
    {
        c[int(' ')] = c[int('\t')] = c[int('\n')] = c[int('\r')] = 1;
        c[int('/')] = c[int('>')] = 2;
        c[int('=')] = c[int('?')] = 4;
    }
};
constexpr ByteClasses kClass;

// Only space, tab, LF and CR count; other control bytes are ordinary name or text bytes.
inline bool IsSpace(char c)
{
    return kClass.c[static_cast<unsigned char>(c)] == 1;
}

// White space, "/" or ">".
inline bool EndsName(char c)
{
    // The mask 3 takes classes 1 and 2 together, so '=' and '?' (class 4) do not end an element
    // name.
    return (kClass.c[static_cast<unsigned char>(c)] & 3) != 0;
}

// Upper-case letters, "_", ":" and every byte from "a" upwards (UTF-8 lead
// and continuation bytes included) may start a name.
inline bool IsNameStart(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    // Digits, '-' and '.' cannot start a name, so Scan reports "<1a>" as an incorrect tag name
    // character.
    return (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u > 0x60;
}

// A name token taken from the document matches a wanted name when the wanted
// name starts with it and ends there or goes on with one of " =/[]".
inline bool NameMatch(const char *pToken, int nLen, const char *szWanted, int nWanted)
{
    // Example: token "user" matches wanted "user", "user[2]" and "user=x", but token "use" does
    // not match "user", since the wanted name goes on with 'm'.
    if (nWanted < nLen || memcmp(pToken, szWanted, nLen) != 0)
        return false;
    if (nWanted == nLen)
        return true;
    char c = szWanted[nLen];
    return c == ' ' || c == '=' || c == '/' || c == '[' || c == ']';
}

// A null path gives an empty one; backslashes become slashes so Windows-style paths open the same
// file.
std::string LocalPath(const char *szPath)
{
    std::string s(szPath ? szPath : "");
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// fmt must take exactly one int, and the formatted part is cut at 63 bytes. Format("%d bytes", "",
// 120) gives "120 bytes".
std::string Format(const char *fmt, const std::string &a, int n)
{
    char buf[64];
    snprintf(buf, sizeof buf, fmt, n);
    return a + buf;
}

// Writes one code point as 1 to 4 UTF-8 bytes; 0xE9 gives C3 A9. The one caller keeps v within
// 0x10FFFF and outside the surrogates, as the 4-byte branch masks to 21 bits.
void AppendUtf8(std::string &out, unsigned long v)
{
    if (v < 0x80) {
        out += char(v);
    } else if (v < 0x800) {
        out += char(0xC0 | ((v >> 6) & 0x1F));
        out += char(0x80 | (v & 0x3F));
    } else if (v < 0x10000) {
        out += char(0xE0 | ((v >> 12) & 0x0F));
        out += char(0x80 | ((v >> 6) & 0x3F));
        out += char(0x80 | (v & 0x3F));
    } else {
        out += char(0xF0 | ((v >> 18) & 0x07));
        out += char(0x80 | ((v >> 12) & 0x3F));
        out += char(0x80 | ((v >> 6) & 0x3F));
        out += char(0x80 | (v & 0x3F));
    }
}

} // namespace

// One node read by the scanner.
struct CXmlMarkup::TokenPos {
    // The text being scanned; end is the exclusive limit and next the offset where the following
    // Scan starts.
    const char *d;
    int end;
    int next;
    // The fields from here describe the last node read: its kind, start and byte length, the
    // name's offset and length for tags and processing instructions, whether an element tag closes
    // itself, and an error text.
    int kind = NODE_DOC_END;
    int start = 0;
    int len = 0;
    int nameOff = 0;
    int nameLen = 0;
    bool empty = false;
    bool unterminated = false;
    std::string msg;

    TokenPos(const char *doc, int nEnd, int nFrom) : d(doc), end(nEnd), next(nFrom) {}

    // Index of the ">" that ends a tag (quoted runs skipped); -1 when the text
    // ends first. With bStopAtLt a "<" outside quotes ends the search too and
    // gives -(its index) - 2.
    int TagEnd(int from, bool bStopAtLt) const
    {
        // The fast path takes the first '>' when no quote precedes it; otherwise the loop below
        // tracks quoted runs. Example of the negative form: a '<' at index 10 gives -12, never -1,
        // so callers recover 10 as -r - 2.
        if (!bStopAtLt && from < end) {
            // Most tags hold no quote before their ">": find it directly.
            const void *gt = memchr(d + from, '>', size_t(end - from));
            if (gt) {
                const char *g = static_cast<const char *>(gt);
                size_t n = size_t(g - (d + from));
                if (!memchr(d + from, '"', n) && !memchr(d + from, '\'', n))
                    return int(g - d);
            }
        }
        char q = 0;
        for (int j = from; j < end; ++j) {
            char ch = d[j];
            if (q) {
                if (ch == q)
                    q = 0;
            } else if (ch == '>') {
                return j;
            } else if (ch == '"' || ch == '\'') {
                q = ch;
            }
            // A malformed node never reaches past a "<", quoted or not, so
            // that what follows it reads the same whatever comes before.
            if (bStopAtLt && ch == '<')
                return -j - 2;
        }
        return -1;
    }

    // Index of the first white space, '/' or '>' at or after from, or end when none.
    int NameEnd(int from) const
    {
        int j = from;
        while (j < end && !EndsName(d[j]))
            ++j;
        return j;
    }

    // The error node takes the rest of the text and next is set to end, so the following Scan
    // reports the document end.
    void Unterminated(const char *what)
    {
        char buf[96];
        snprintf(buf, sizeof buf, "%s at offset %d unterminated", what, start);
        msg = buf;
        kind = NODE_ERROR;
        len = end - start;
        next = end;
        unterminated = true;
    }

    // The error node runs through the tag's '>' (quotes skipped), stops just before a following
    // '<', or takes the rest of the text. Example: "<!x a<b>" gives a 5-byte error, and the next
    // Scan starts at "<b>".
    void Incorrect(const char *what)
    {
        char buf[96];
        snprintf(buf, sizeof buf, "Incorrect %s at offset %d", what, start);
        msg = buf;
        kind = NODE_ERROR;
        int j = TagEnd(start + 1, true);
        if (j >= 0)
            len = j + 1 - start;
        else if (j < -1)
            len = (-j - 2) - start;
        else
            len = end - start;
        next = start + len;
    }

    // The first ">" preceded by the given closing text, from "from" on.
    int FindClose(int from, const char *szClose, int nClose) const
    {
        for (int j = from; j < end; ++j) {
            const void *q = memchr(d + j, '>', end - j);
            if (!q)
                return -1;
            j = int(static_cast<const char *>(q) - d);
            if (j - nClose >= start && memcmp(d + j - nClose, szClose, nClose) == 0)
                return j;
        }
        return -1;
    }

    // Reads exactly one node from next and sets next past it, choosing the kind by the bytes after
    // '<'; callers loop until NODE_DOC_END.
    void Scan()
    {
        int i = next;
        nameLen = 0;
        empty = false;
        unterminated = false;
        msg.clear();
        start = i;
        if (i >= end) {
            kind = NODE_DOC_END;
            len = 0;
            return;
        }
        // A run without '<' is NODE_SPACE when only white space lies before the next '<' or the
        // end, else NODE_TEXT up to the next '<'. Example: " a<" gives a text node of 2 bytes, the
        // leading blank included.
        if (d[i] != '<') {
            int j = i;
            while (j < end && IsSpace(d[j]))
                ++j;
            kind = NODE_SPACE;
            if (j < end && d[j] != '<') {
                kind = NODE_TEXT;
                const void *q = memchr(d + j, '<', end - j);
                j = q ? int(static_cast<const char *>(q) - d) : end;
            }
            len = j - i;
            next = j;
            return;
        }
        if (i + 1 >= end)
            return Unterminated("tag");
        char c = d[i + 1];
        // An end tag runs to the first '>' with no quote handling; its name stops at white space,
        // '/' or '>'.
        if (c == '/') {
            nameOff = i + 2;
            nameLen = NameEnd(nameOff) - nameOff;
            const void *q = memchr(d + i + 2, '>', end - i - 2);
            if (!q)
                return Unterminated("Element end tag");
            kind = NODE_END_TAG;
            len = int(static_cast<const char *>(q) - d) + 1 - i;
        } else if (c == '?') {
            nameOff = i + 2;
            int j = nameOff;
            while (j < end && !IsSpace(d[j]) && d[j] != '?' && d[j] != '>')
                ++j;
            nameLen = j - nameOff;
            // A processing instruction ends at the first "?>" after its "<?".
            int gt = FindClose(i + 2, "?", 1);
            if (gt < 0)
                return Unterminated("Processing instruction");
            kind = NODE_PI;
            len = gt + 1 - i;
        } else if (c == '!') {
            if (i + 2 >= end)
                return Unterminated("tag");
            char c2 = d[i + 2];
            if (c2 == '-') {
                if (i + 3 >= end)
                    return Unterminated("tag");
                // "<!-" not followed by a second '-' is an error rather than a comment.
                if (d[i + 3] != '-')
                    return Incorrect("comment tag");
                int gt = FindClose(i + 4, "--", 2);
                if (gt < 0)
                    return Unterminated("Comment");
                kind = NODE_COMMENT;
                len = gt + 1 - i;
            } else if (c2 == '[') {
                if (i + 3 >= end)
                    return Unterminated("tag");
                // Only the 'C' after "<![" is checked; the section ends at the first "]]>".
                if (d[i + 3] != 'C')
                    return Incorrect("tag");
                int gt = FindClose(i + 3, "]]", 2);
                if (gt < 0)
                    return Unterminated("CDATA Section");
                kind = NODE_CDATA;
                len = gt + 1 - i;
            } else if (c2 == 'D') {
                // A doctype may hold an internal subset with its own '>' bytes, so its end comes
                // from DoctypeEnd instead of TagEnd.
                int gt = DoctypeEnd(i + 2);
                if (gt < 0)
                    return Unterminated("Doctype");
                kind = NODE_DECL;
                len = gt + 1 - i;
            } else if (c2 == 'E' || c2 == 'A' || c2 == 'N') {
                // Declarations whose keyword starts with E, A or N end at the first '>' outside
                // quotes.
                int gt = TagEnd(i + 2, false);
                if (gt < 0)
                    return Unterminated("Doctype");
                kind = NODE_DECL;
                len = gt + 1 - i;
            } else {
                return Incorrect("! tag");
            }
        } else if (IsNameStart(c)) {
            nameOff = i + 1;
            nameLen = NameEnd(nameOff) - nameOff;
            // The start tag ends at the first '>' outside quotes, so "<a t='x>y'>" is one tag.
            int gt = TagEnd(nameOff + nameLen, false);
            if (gt < 0)
                return Unterminated("Element tag");
            kind = NODE_ELEMENT;
            len = gt + 1 - i;
            // A '/' before '>' closes the element only when it follows the name, white space or a
            // quote: "<a/>" and "<a x='1'/>" are empty, while in "<a href=x/>" the slash belongs
            // to the value and the element stays open.
            if (d[gt - 1] == '/' && gt - 1 >= nameOff + nameLen) {
                char pc = d[gt - 2];
                empty = gt - 1 == nameOff + nameLen || IsSpace(pc) || pc == '\'' || pc == '"';
            }
        } else {
            return Incorrect("tag name character");
        }
        next = start + len;
    }

    // A document type ends at the first ">" outside the declarations,
    // comments and quoted runs nested in it.
    int DoctypeEnd(int from) const
    {
        char q = 0;
        for (int j = from; j < end; ++j) {
            char ch = d[j];
            if (q) {
                if (ch == q)
                    q = 0;
            } else if (ch == '"' || ch == '\'') {
                q = ch;
            } else if (ch == '>') {
                return j;
            } else if (ch == '<') {
                // A nested comment without "-->" leaves the doctype unterminated.
                if (j + 3 < end && d[j + 1] == '!' && d[j + 2] == '-' && d[j + 3] == '-') {
                    int k = j + 4;
                    for (; k + 2 < end; ++k)
                        if (d[k] == '-' && d[k + 1] == '-' && d[k + 2] == '>')
                            break;
                    if (k + 2 >= end)
                        return -1;
                    j = k + 2;
                } else {
                    int k = TagEnd(j + 1, false);
                    if (k < 0)
                        return -1;
                    j = k;
                }
            }
        }
        return -1;
    }
};

// Starts with room for 8 records and parses an empty text, so record 0 exists and the result text
// reads "Empty document".
CXmlMarkup::CXmlMarkup()
{
    EnsureTable(8);
    LoadText(nullptr);
}

CXmlMarkup::CXmlMarkup(const CXmlMarkup &other)
{
    *this = other;
}

// Copies the text, navigation, marks and table; every record segment is duplicated byte for byte,
// so each index names the same record in both objects.
CXmlMarkup &CXmlMarkup::operator=(const CXmlMarkup &other)
{
    if (this == &other)
        return *this;
    FreeTable();
    m_strDoc = other.m_strDoc;
    m_strResult = other.m_strResult;
    m_nParent = other.m_nParent;
    m_nCurrent = other.m_nCurrent;
    m_nChild = other.m_nChild;
    m_nNodeKind = other.m_nNodeKind;
    m_nNodeOffset = other.m_nNodeOffset;
    m_nNodeLength = other.m_nNodeLength;
    m_mapMarks = other.m_mapMarks;
    m_nFree = other.m_nFree;
    m_nReleased = other.m_nReleased;
    m_nOpenTail = other.m_nOpenTail;
    m_vecSegCap = other.m_vecSegCap;
    m_nTableSize = other.m_nTableSize;
    for (size_t s = 0; s < other.m_vecSegments.size(); ++s) {
        // Records are copied with memcpy, as elsewhere they are cleared with memset; each copy has
        // its source segment's capacity.
        ElementRecord *seg = new ElementRecord[m_vecSegCap[s]];
        memcpy(seg, other.m_vecSegments[s], sizeof(ElementRecord) * m_vecSegCap[s]);
        m_vecSegments.push_back(seg);
    }
    return *this;
}

CXmlMarkup::~CXmlMarkup()
{
    FreeTable();
}

// Leaves m_nTableSize at 0, so the next EnsureTable starts a new first segment.
void CXmlMarkup::FreeTable()
{
    for (ElementRecord *seg : m_vecSegments)
        delete[] seg;
    m_vecSegments.clear();
    m_vecSegCap.clear();
    m_nTableSize = 0;
}

// Records live in segments of 65536; full segments never move, so record
// indexes stay valid while the table grows.
void CXmlMarkup::EnsureTable(int nSize)
{
    while (m_nTableSize < nSize) {
        int segs = int(m_vecSegments.size());
        if (segs > 0 && m_vecSegCap[segs - 1] < kSegSize) {
            int want = std::min(nSize - (segs - 1) * kSegSize, kSegSize);
            ElementRecord *seg = new ElementRecord[want];
            memcpy(seg, m_vecSegments[segs - 1], sizeof(ElementRecord) * m_vecSegCap[segs - 1]);
            delete[] m_vecSegments[segs - 1];
            m_vecSegments[segs - 1] = seg;
            m_vecSegCap[segs - 1] = want;
            m_nTableSize = (segs - 1) * kSegSize + want;
        } else {
            int want = std::min(nSize - segs * kSegSize, kSegSize);
            // Records are cleared when handed out; untouched pages stay unmapped.
            ElementRecord *seg = new ElementRecord[want];
            m_vecSegments.push_back(seg);
            m_vecSegCap.push_back(want);
            m_nTableSize = segs * kSegSize + want;
        }
    }
}

// Indexes are handed out in rising order from m_nFree; a full table grows by half the count in
// use, at least one, so with 100 in use it grows to 150. Each record handed out is zeroed.
int CXmlMarkup::NewRecord()
{
    if (m_nFree >= m_nTableSize)
        EnsureTable(m_nFree + std::max(1, m_nFree / 2));
    int idx = m_nFree++;
    memset(&Rec(idx), 0, sizeof(ElementRecord));
    return idx;
}

// Reads the whole file as bytes, unconverted. When the file cannot be opened, the old document and
// table stay as they were and the result text is the C library's message.
bool CXmlMarkup::Load(const char *szPath)
{
    std::string path = LocalPath(szPath);
    FILE *fp = fopen(path.c_str(), "rb");
    if (!fp) {
        m_strResult = strerror(errno);
        return false;
    }
    std::string text;
    if (fseek(fp, 0, SEEK_END) == 0) {
        long n = ftell(fp);
        // A size that ftell cannot give, zero, or at or past 0x7fffffff loads an empty text; a
        // short read keeps only the bytes read.
        if (n > 0 && n < 0x7fffffffL) {
            text.resize(size_t(n));
            fseek(fp, 0, SEEK_SET);
            size_t got = fread(&text[0], 1, size_t(n), fp);
            text.resize(got);
        }
    }
    fclose(fp);
    m_strDoc.swap(text);
    // The byte count is kept in the result, and Parse adds its own message after a comma, e.g.
    // "120 bytes, Root element has sibling".
    m_strResult = Format("%d bytes", std::string(), int(m_strDoc.size()));
    return Parse();
}

bool CXmlMarkup::LoadText(const char *szText)
{
    // A null text parses as empty; the result is cleared first so it holds only Parse's message.
    m_strDoc = szText ? szText : "";
    m_strResult.clear();
    return Parse();
}

bool CXmlMarkup::LoadText(const std::string &strText)
{
    m_strDoc = strText;
    m_strResult.clear();
    return Parse();
}

// The result text is the real outcome (the bytes written, or why not).
bool CXmlMarkup::Save(const char *szPath)
{
    // The result text of a failed save is the C library's message for the
    // error number, nothing more.
    int nErr = 0;
    // A failure that sets no error number is reported with EIO's message.
    if (!SafeWriteFile(QString::fromLocal8Bit(LocalPath(szPath).c_str()),
                       QByteArray(m_strDoc.data(), int(m_strDoc.size())), SafeWriteKeepMode, nullptr, &nErr)) {
        m_strResult = std::strerror(nErr != 0 ? nErr : EIO);
        return false;
    }
    m_strResult = Format("%d bytes", std::string(), int(m_strDoc.size()));
    return true;
}

// True only when the scan met no error and found exactly one top-level element: record 0 has a
// first child and that child has no next sibling.
bool CXmlMarkup::IsValidDocument() const
{
    if (m_vecSegments.empty())
        return false;
    const ElementRecord &r0 = Rec(0);
    if (r0.flags & REC_ILLFORMED)
        return false;
    return r0.childIdx && !Rec(r0.childIdx).nextIdx;
}

// Resets navigation, marks, the record counter (record 0 is the document, so new records start at
// 1), the released chain and the open tail, then rebuilds the table from the text. The result text
// keeps any earlier message in front; the return value is IsValidDocument.
bool CXmlMarkup::Parse()
{
    std::string remembered = m_strResult;
    SetCurrent(0, 0, 0);
    m_mapMarks.clear();
    m_nFree = 1;
    m_nReleased = 0;
    m_nOpenTail = -1;
    if (m_strDoc.size() > size_t(0x7ffffff0)) {
        // Offsets are 32-bit; a larger text is not a document we can describe.
        m_strDoc.clear();
    }
    // Sized ahead at one record per 64 bytes plus 8, e.g. 6400 bytes give 108 records; NewRecord
    // grows it further as needed.
    EnsureTable(int(m_strDoc.size() / 64) + 8);
    // Record 0 is zeroed here because NewRecord, which clears records, hands out indexes from 1
    // only.
    memset(&Rec(0), 0, sizeof(ElementRecord));
    if (m_strDoc.empty()) {
        m_strResult = "Empty document";
    } else {
        int first = BuildTree(0, 0, int(m_strDoc.size()));
        // The document record spans the whole text, so ShiftPositions can grow it like any
        // ancestor.
        Rec(0).span = int(m_strDoc.size());
        if (!first)
            m_strResult = "No root element";
        else if (Rec(first).nextIdx)
            m_strResult = "Root element has sibling";
    }
    SetCurrent(0, 0, 0);
    if (!remembered.empty())
        m_strResult = m_strResult.empty() ? remembered : remembered + ", " + m_strResult;
    return IsValidDocument();
}

// In a document that is not well formed an edit can join a broken construct
// with what now follows it; the table is then read again from the text, and
// the position kept by offset.
void CXmlMarkup::ResyncIfIllFormed()
{
    if (m_vecSegments.empty() || !(Rec(0).flags & REC_ILLFORMED))
        return;
    auto offsetOf = [this](int idx) { return idx ? Rec(idx).offset : -1; };
    const int parentOff = offsetOf(m_nParent), currentOff = offsetOf(m_nCurrent), childOff = offsetOf(m_nChild);
    const int kind = m_nNodeKind, nodeOff = m_nNodeOffset, nodeLen = m_nNodeLength;
    // The edit's result text is kept around Parse, which would otherwise replace it with the
    // document's error message.
    const std::string result = m_strResult;
    m_strResult.clear();
    Parse();
    m_strResult = result;
    std::unordered_map<int, int> byOffset;
    // Live records are indexed by offset; released ones are left out.
    for (int k = 1; k < m_nFree; ++k)
        if (!(Rec(k).flags & REC_RELEASED))
            byOffset.emplace(Rec(k).offset, k);
    auto find = [&byOffset](int off) {
        auto it = byOffset.find(off);
        return off < 0 || it == byOffset.end() ? 0 : it->second;
    };
    int parent = find(parentOff), current = find(currentOff), child = find(childOff);
    // A current element now found under another parent takes that parent, so the three indexes
    // stay consistent.
    if (current && Rec(current).parentIdx != parent)
        parent = Rec(current).parentIdx;
    // A child no longer under the current element is dropped.
    if (child && Rec(child).parentIdx != current)
        child = 0;
    SetCurrent(parent, current, child);
    // The text may read differently now (a stray '<' can have become the
    // start of an element); a node position kept by offset alone could then
    // point into markup, and the next insert would split a tag.
    if (kind != NODE_ELEMENT && nodeLen && IsNodeAt(parent, current, kind, nodeOff, nodeLen)) {
        m_nNodeKind = kind;
        m_nNodeOffset = nodeOff;
        m_nNodeLength = nodeLen;
    }
}

// Whether the parent's content after element nAfter, read the way StepNode
// reads it, has a node of this kind at nOffset (for text: one that holds the
// whole range).
bool CXmlMarkup::IsNodeAt(int nParent, int nAfter, int nKind, int nOffset, int nLength) const
{
    const int limit = nParent ? ContentEnd(nParent) : int(m_strDoc.size());
    const int next = nAfter ? Rec(nAfter).nextIdx : Rec(nParent).childIdx;
    int from = nAfter ? Rec(nAfter).offset + Rec(nAfter).span : (nParent ? ContentStart(nParent) : 0);
    // A range outside the parent's content, or before nAfter's end, cannot be a node of that
    // level.
    if (nOffset < from || nOffset + nLength > limit)
        return false;
    auto isText = [](int k) { return k == NODE_TEXT || k == NODE_SPACE; };
    while (from <= nOffset) {
        TokenPos t(m_strDoc.data(), limit, from);
        t.Scan();
        int k = t.kind;
        if (k == NODE_DOC_END || t.start > nOffset)
            return false;
        if (k == NODE_ELEMENT) {
            if (next && Rec(next).offset == t.start)
                return false;
            k = NODE_MALFORMED;
        } else if (k == NODE_END_TAG) {
            k = NODE_STRAY_END;
        } else if (k == NODE_ERROR) {
            k = NODE_MALFORMED;
        }
        // Each step moves at least one byte, so a zero-length token cannot stall the loop.
        const int end = t.start + std::max(1, t.len);
        // Text and white-space runs may merge or split after an edit, so a text position is
        // accepted when one text token now covers it.
        if (isText(k) && isText(nKind) && t.start <= nOffset && nOffset + nLength <= end)
            return true;
        if (t.start == nOffset)
            return k == nKind && t.len == nLength;
        from = end;
    }
    return false;
}

// Sibling lists are kept so: the first child carries REC_FIRST and its prevIdx points to the last
// child, each later child's prevIdx to the one before, and the last child's nextIdx is 0.
// Appending thus needs no walk: the new record goes after first.prevIdx and takes its place.
void CXmlMarkup::LinkLastChild(int nParent, int nIdx)
{
    ElementRecord &p = Rec(nParent);
    ElementRecord &r = Rec(nIdx);
    r.parentIdx = nParent;
    r.nextIdx = 0;
    if (!p.childIdx) {
        p.childIdx = nIdx;
        r.flags |= REC_FIRST;
        r.prevIdx = nIdx;
    } else {
        ElementRecord &first = Rec(p.childIdx);
        int last = first.prevIdx;
        Rec(last).nextIdx = nIdx;
        r.prevIdx = last;
        first.prevIdx = nIdx;
    }
}

// One pass over [nStart, nEnd) makes a record for each element tag and links it under the
// innermost open element; other nodes get no records and are found later by rescanning. Returns
// the first element made, or 0. Only the first problem met becomes the result text; later ones
// only set flags.
int CXmlMarkup::BuildTree(int nRoot, int nStart, int nEnd)
{
    m_strResult.clear();
    const char *d = m_strDoc.data();
    TokenPos t(d, nEnd, nStart);
    std::vector<OpenElement> stack;
    int cur = nRoot;
    int first = 0;
    char buf[512];
    for (;;) {
        t.Scan();
        switch (t.kind) {
        case NODE_ELEMENT: {
            int idx = NewRecord();
            LinkLastChild(cur, idx);
            ElementRecord &r = Rec(idx);
            r.offset = t.start;
            r.startLen = t.len;
            // The first element made is always linked directly under nRoot, since nothing is open
            // before it.
            if (!first)
                first = idx;
            // A self-closing tag is complete at once and not pushed, so later end tags cannot
            // match it.
            if (t.empty) {
                r.span = t.len;
            } else {
                stack.push_back({t.nameOff, t.nameLen, t.start, idx});
                cur = idx;
            }
            break;
        }
        case NODE_END_TAG: {
            // The end tag is matched against the open elements from the innermost outward.
            int k = int(stack.size()) - 1;
            for (; k >= 0; --k)
                if (NameMatch(d + t.nameOff, t.nameLen, d + stack[k].nameOff, stack[k].nameLen))
                    break;
            // An end tag with no open element of its name is skipped, and the open elements stay
            // as they are.
            if (k < 0) {
                Rec(nRoot).flags |= REC_ILLFORMED;
                Rec(cur).flags |= REC_HAS_ERROR;
                if (m_strResult.empty()) {
                    snprintf(buf, sizeof buf, "No start tag for end tag '%.*s' at offset %d",
                             std::min(t.nameLen, 200), d + t.nameOff, t.start);
                    m_strResult = buf;
                }
                break;
            }
            // Elements opened after the matching one are closed as unended: in "<a><b></a>", b
            // becomes unended and </a> closes a.
            if (k < int(stack.size()) - 1) {
                Rec(nRoot).flags |= REC_ILLFORMED;
                while (int(stack.size()) - 1 > k)
                    CloseUnended(stack.back().idx, nRoot, stack, cur, d + t.nameOff, t.nameLen, t.start + 1,
                                 false);
            }
            ElementRecord &r = Rec(stack.back().idx);
            // The span runs from the '<' of the start tag through the '>' of the end tag.
            r.span = t.start + t.len - r.offset;
            r.endLen = t.len;
            stack.pop_back();
            cur = stack.empty() ? nRoot : stack.back().idx;
            break;
        }
        case NODE_ERROR:
            // In a whole-document build, an error node reaching the text's end marks an open tail;
            // SpliceMarkup then refuses inserts past its start, so new markup is never swallowed
            // by the broken construct.
            if (nRoot == 0 && nEnd == int(m_strDoc.size()) && t.start + t.len >= nEnd)
                m_nOpenTail = t.start;
            Rec(nRoot).flags |= REC_ILLFORMED;
            Rec(cur).flags |= REC_HAS_ERROR;
            if (m_strResult.empty())
                m_strResult = t.msg;
            break;
        case NODE_DOC_END:
            // Elements still open at the end become unended, innermost first.
            if (!stack.empty())
                Rec(nRoot).flags |= REC_ILLFORMED;
            while (!stack.empty())
                CloseUnended(stack.back().idx, nRoot, stack, cur, nullptr, 0, 0, true);
            return first;
        // Text, white space, comments, processing instructions, declarations and CDATA make no
        // records.
        default:
            break;
        }
    }
}

// Makes the open element one that ends with its start tag: its span shrinks to the start tag, its
// children move up to its parent right after it, and an error flag on it passes to the parent.
// Example: "<r><a><b/></r>" leaves r with children a (unended) and b.
void CXmlMarkup::CloseUnended(int nElem, int nRoot, std::vector<OpenElement> &stack, int &nCur,
                              const char *szEndName, int nEndNameLen, int nEndOffset, bool bAtDocEnd)
{
    (void)nRoot;
    const OpenElement &open = stack.back();
    if (m_strResult.empty()) {
        char buf[640];
        const char *d = m_strDoc.data();
        if (bAtDocEnd)
            snprintf(buf, sizeof buf, "Element '%.*s' at offset %d not ended", std::min(open.nameLen, 200),
                     d + open.nameOff, open.offset);
        else
            snprintf(buf, sizeof buf, "End tag '%.*s' at offset %d does not match start tag '%.*s' at offset %d",
                     std::min(nEndNameLen, 200), szEndName, nEndOffset, std::min(open.nameLen, 200),
                     d + open.nameOff, open.offset);
        m_strResult = buf;
    }
    ElementRecord &r = Rec(nElem);
    int parent = r.parentIdx;
    r.endLen = 0;
    r.flags |= REC_UNENDED;
    r.span = r.startLen;
    int c = r.childIdx;
    r.childIdx = 0;
    if (c) {
        // The children follow the unended element as its siblings; it is the
        // parent's last child while it is open.
        int last = Rec(c).prevIdx;
        // Each former child now names the parent as its own.
        for (int k = c; k; k = Rec(k).nextIdx)
            Rec(k).parentIdx = parent;
        Rec(c).flags &= ~REC_FIRST;
        Rec(nElem).nextIdx = c;
        Rec(c).prevIdx = nElem;
        // The unended element was the parent's last child, so the list's new last is its former
        // last child, stored through the parent's first-child back link.
        Rec(Rec(parent).childIdx).prevIdx = last;
    }
    if (Rec(nElem).flags & REC_HAS_ERROR) {
        Rec(nElem).flags &= ~REC_HAS_ERROR;
        Rec(parent).flags |= REC_HAS_ERROR;
    }
    stack.pop_back();
    nCur = parent;
}

// Clears any non-element node position; the node kind reads NODE_ELEMENT only while a current
// element is set, and the return value says whether one is.
bool CXmlMarkup::SetCurrent(int nParent, int nCurrent, int nChild)
{
    m_nParent = nParent;
    m_nCurrent = nCurrent;
    m_nChild = nChild;
    m_nNodeOffset = 0;
    m_nNodeLength = 0;
    m_nNodeKind = nCurrent ? NODE_ELEMENT : 0;
    return nCurrent != 0;
}

// Reads the name from the start tag up to the first white space, '/' or '>'; index 0 gives an
// empty name.
std::string CXmlMarkup::TagName(int nIdx) const
{
    if (!nIdx)
        return std::string();
    const char *d = m_strDoc.data();
    const ElementRecord &r = Rec(nIdx);
    const char *b = d + r.offset + 1, *e = d + r.offset + r.startLen, *j = b;
    while (j < e && !EndsName(*j))
        ++j;
    return std::string(b, size_t(j - b));
}

// Starts at the sibling after nAfter, or at the parent's first child when nAfter is 0; a null or
// empty name takes that element whatever its name. Names go through NameMatch, so a wanted name
// may carry a suffix after ' ', '=', '/', '[' or ']': "user[2]" finds the next element named
// "user".
int CXmlMarkup::FindSibling(int nParent, int nAfter, const char *szName) const
{
    int cand = nAfter ? Rec(nAfter).nextIdx : Rec(nParent).childIdx;
    if (!szName || !*szName)
        return cand;
    int nWanted = int(strlen(szName));
    const char *d = m_strDoc.data();
    int docLen = int(m_strDoc.size());
    for (; cand; cand = Rec(cand).nextIdx) {
        int i = Rec(cand).offset + 1;
        while (i < docLen && IsSpace(d[i]))
            ++i;
        int j = i;
        while (j < docLen) {
            char c = d[j];
            if (IsSpace(c) || c == '<' || c == '>' || c == '=' || c == '\\' || c == '/' || c == '?' || c == '!')
                break;
            ++j;
        }
        // A name of no bytes takes one byte and is compared as that single byte.
        if (j == i && j < docLen)
            ++j;
        if (NameMatch(d + i, j - i, szName, nWanted))
            return cand;
    }
    return 0;
}

int CXmlMarkup::LastChild(int nIdx) const
{
    int c = Rec(nIdx).childIdx;
    return c ? Rec(c).prevIdx : 0;
}

// Searches from the sibling after the current element, so repeated calls step through same-named
// elements in order; with bWrap the search restarts at the first sibling when nothing follows. On
// success the child position is cleared.
bool CXmlMarkup::FindNode(const char *szName, bool bWrap)
{
    int r = FindSibling(m_nParent, m_nCurrent, szName);
    if (!r && bWrap) {
        SetCurrent(m_nParent, 0, 0);
        r = FindSibling(m_nParent, 0, szName);
    }
    if (!r)
        return false;
    return SetCurrent(Rec(r).parentIdx, r, 0);
}

// Searches the children of the current element after the current child; when no element is
// current, the first element of this level becomes current first. Only the child position moves.
bool CXmlMarkup::FindInNode(const char *szName, bool bWrap)
{
    if (!m_nCurrent) {
        int first = FindSibling(m_nParent, 0, nullptr);
        if (!first)
            return false;
        SetCurrent(m_nParent, first, 0);
    }
    int r = FindSibling(m_nCurrent, m_nChild, szName);
    if (!r && bWrap)
        r = FindSibling(m_nCurrent, 0, szName);
    if (!r)
        return false;
    SetCurrent(m_nParent, m_nCurrent, r);
    return true;
}

// The current element becomes the parent and its selected child the current one; with no child
// selected, the next FindNode starts at the first child. Refused while a non-element node is
// selected.
bool CXmlMarkup::EnterNode()
{
    if (!m_nCurrent || m_nNodeKind != NODE_ELEMENT)
        return false;
    SetCurrent(m_nCurrent, m_nChild, 0);
    return true;
}

// The parent becomes current again and the element that was current inside it becomes its child,
// so EnterNode then LeaveNode returns to the same element.
bool CXmlMarkup::LeaveNode()
{
    if (!m_nParent)
        return false;
    SetCurrent(Rec(m_nParent).parentIdx, m_nParent, m_nCurrent);
    return true;
}

// Replaces the five named references and numeric ones; anything else, such as "&nbsp;", stays as
// written. Text without '&' is copied in one block.
std::string CXmlMarkup::DecodeEntities(const char *p, int n)
{
    std::string out;
    const void *amp = memchr(p, '&', size_t(n));
    if (!amp)
        return std::string(p, size_t(n));
    out.reserve(size_t(n));
    out.append(p, size_t(static_cast<const char *>(amp) - p));
    for (int i = int(static_cast<const char *>(amp) - p); i < n; ++i) {
        char c = p[i];
        if (c != '&') {
            // Plain bytes up to the next '&' are appended in one step.
            const void *next = memchr(p + i, '&', size_t(n - i));
            int stop = next ? int(static_cast<const char *>(next) - p) : n;
            out.append(p + i, size_t(stop - i));
            i = stop - 1;
            continue;
        }
        if (i + 1 < n && p[i + 1] == '#') {
            // Only a lowercase 'x' marks hex; "&#X41;" is read as decimal, gives 0 and stays as
            // written.
            bool hex = i + 2 < n && p[i + 2] == 'x';
            int s = i + 2 + (hex ? 1 : 0);
            int k = s;
            // At most 7 bytes are read for the number, so longer references stay as written.
            // Example: "&#x41;" gives "A", and "&#233;" gives the UTF-8 bytes C3 A9.
            while (k < n && k - s <= 7 && p[k] != ';')
                ++k;
            if (k < n && p[k] == ';' && k > s && k - s <= 7) {
                // As the C library reads a number: leading blanks and a sign
                // are taken, and reading stops at the first byte that is no
                // digit ("&#65abc;" is "A").
                char digits[8] = {0};
                memcpy(digits, p + s, size_t(k - s));
                const long v = strtol(digits, nullptr, hex ? 16 : 10);
                // Zero, negative values, surrogates and values beyond Unicode stay as written.
                if (v > 0 && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                    AppendUtf8(out, static_cast<unsigned long>(v));
                    i = k;
                    continue;
                }
            }
            // A reference that does not convert leaves its '&' as is; the bytes after it are
            // copied in the next rounds.
            out += c;
            continue;
        }
        static const struct {
            const char *name;
            int len;
            char ch;
        } kNamed[] = {{"lt;", 3, '<'}, {"amp;", 4, '&'}, {"gt;", 3, '>'}, {"apos;", 5, '\''}, {"quot;", 5, '"'}};
        bool done = false;
        for (const auto &e : kNamed) {
            if (i + 1 + e.len <= n && memcmp(p + i + 1, e.name, size_t(e.len)) == 0) {
                out += e.ch;
                i += e.len;
                done = true;
                break;
            }
        }
        if (!done)
            out += c;
    }
    return out;
}

// '<' and '>' are always escaped, quotes only with INS_QUOTES, and '&' becomes "&amp;" unless
// INS_KEEP_REFS is set and it starts a reference ending in ';'. Example with INS_KEEP_REFS:
// "a&amp;b & c" gives "a&amp;b &amp; c".
std::string CXmlMarkup::EncodeEntities(const std::string &strText, int nFlags)
{
    std::string out;
    out.reserve(strText.size() + strText.size() / 10 + 7);
    const size_t n = strText.size();
    for (size_t i = 0; i < n; ++i) {
        char c = strText[i];
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '\'':
            out += (nFlags & INS_QUOTES) ? "&apos;" : "'";
            break;
        case '"':
            out += (nFlags & INS_QUOTES) ? "&quot;" : "\"";
            break;
        case '&': {
            if (nFlags & INS_KEEP_REFS) {
                size_t k = i + 1;
                auto startCh = [](unsigned char u) {
                    return isalpha(u) || u == '#' || u == '_' || u == ':' || u >= 0x80;
                };
                auto restCh = [](unsigned char u) {
                    return isalnum(u) || u == '_' || u == ':' || u == '-' || u == '.' || u >= 0x80;
                };
                if (k < n && startCh(static_cast<unsigned char>(strText[k]))) {
                    ++k;
                    while (k < n && restCh(static_cast<unsigned char>(strText[k])))
                        ++k;
                    if (k < n && strText[k] == ';') {
                        out.append(strText, i, k - i + 1);
                        i = k;
                        break;
                    }
                }
            }
            out += "&amp;";
            break;
        }
        default:
            out += c;
        }
    }
    return out;
}

// The text is split at each "]]>" so no section holds it: "a]]>b" gives
// "<![CDATA[a]]]]><![CDATA[>b]]>", which reads back as "a]]>b".
std::string CXmlMarkup::WrapCData(const std::string &strText)
{
    std::string out = "<![CDATA[";
    size_t pos = 0;
    for (;;) {
        size_t f = strText.find("]]>", pos);
        if (f == std::string::npos) {
            out.append(strText, pos, std::string::npos);
            break;
        }
        out.append(strText, pos, f - pos);
        out += "]]]]><![CDATA[>";
        pos = f + 3;
    }
    out += "]]>";
    return out;
}

// For a selected non-element node the fixed delimiters are cut off ("<!--" and "-->", "<?" and
// "?>", "<![CDATA[" and "]]>", "</" and ">"), and only text nodes have references decoded. For an
// element, only one without child elements gives text.
std::string CXmlMarkup::GetNodeText() const
{
    const char *d = m_strDoc.data();
    if (m_nNodeKind != NODE_ELEMENT && m_nNodeLength) {
        int o = m_nNodeOffset, l = m_nNodeLength;
        switch (m_nNodeKind) {
        case NODE_COMMENT:
            return l >= 7 ? std::string(d + o + 4, size_t(l - 7)) : std::string();
        case NODE_PI:
            return l >= 4 ? std::string(d + o + 2, size_t(l - 4)) : std::string();
        case NODE_CDATA:
            return l >= 12 ? std::string(d + o + 9, size_t(l - 12)) : std::string();
        case NODE_TEXT:
        case NODE_SPACE:
            return DecodeEntities(d + o, l);
        case NODE_STRAY_END:
            return l >= 3 ? std::string(d + o + 2, size_t(l - 3)) : std::string();
        default:
            return std::string(d + o, size_t(l));
        }
    }
    if (!m_nCurrent)
        return std::string();
    const ElementRecord &e = Rec(m_nCurrent);
    // An element with child elements, or an empty one, gives no text at all.
    if (e.childIdx || IsEmpty(m_nCurrent))
        return std::string();
    int cs = ContentStart(m_nCurrent), ce = ContentEnd(m_nCurrent);
    if (ce <= cs)
        return std::string();
    // Content without any '<' is decoded in one step.
    if (!memchr(d + cs, '<', size_t(ce - cs)))
        return DecodeEntities(d + cs, ce - cs);
    // Otherwise text pieces are decoded and CDATA contents joined, while comments and processing
    // instructions are dropped: "x &amp; <![CDATA[<y>]]>" gives "x & <y>".
    std::string out;
    TokenPos t(d, ce, cs);
    for (;;) {
        t.Scan();
        if (t.kind == NODE_DOC_END)
            break;
        if (t.kind == NODE_TEXT)
            out += DecodeEntities(d + t.start, t.len);
        else if (t.kind == NODE_CDATA && t.len >= 12)
            out.append(d + t.start + 9, size_t(t.len - 12));
    }
    return out;
}

namespace {

// Walks the attribute tokens of a start tag or processing instruction.
struct AttrScanner {
    const char *d;
    int i;
    int e;
    enum Kind { Name, Eq, Quoted, Unquoted, End };
    Kind kind = End;
    int tokStart = 0, tokEnd = 0; // value bytes or name bytes
    int rawStart = 0, rawEnd = 0; // with quotes
    // The first name is the tag or target name and stops like an element name; later names also
    // stop at '=' and '?'.
    bool bTagName = true;

    bool Next(bool bValueExpected)
    {
        while (i < e && IsSpace(d[i]))
            ++i;
        if (i >= e) {
            kind = End;
            rawStart = rawEnd = i;
            return false;
        }
        char c = d[i];
        rawStart = i;
        if (c == '"' || c == '\'') {
            int j = i + 1;
            while (j < e && d[j] != c)
                ++j;
            tokStart = i + 1;
            tokEnd = j;
            // An unclosed quote takes the rest of the tag as its value.
            i = j < e ? j + 1 : e;
            rawEnd = i;
            kind = Quoted;
            return true;
        }
        if (c == '=') {
            ++i;
            rawEnd = i;
            kind = Eq;
            return true;
        }
        // An unquoted value is taken only right after '=' and runs to white space or '>'.
        if (bValueExpected) {
            int j = i;
            while (j < e && !IsSpace(d[j]) && d[j] != '>')
                ++j;
            tokStart = i;
            tokEnd = j;
            i = j;
            rawEnd = j;
            kind = Unquoted;
            return true;
        }
        int j = i;
        // The tag name itself runs like an element name.
        const unsigned char stop = bTagName ? 3 : 7;
        while (j < e && !(kClass.c[static_cast<unsigned char>(d[j])] & stop))
            ++j;
        bTagName = false;
        // A lone stop byte becomes a one-byte token, so the scan always advances.
        if (j == i)
            ++j;
        tokStart = i;
        tokEnd = j;
        i = j;
        rawEnd = j;
        // A lone '/', '>' or '?' ends the attributes.
        if (tokEnd - tokStart == 1 && (d[tokStart] == '/' || d[tokStart] == '>' || d[tokStart] == '?')) {
            kind = End;
            rawEnd = rawStart;
            return false;
        }
        kind = Name;
        return true;
    }
};

} // namespace

// Reads from the current element's start tag or the selected processing instruction. After a
// matching name, a value following '=' is returned decoded, and a name with no value returns the
// name itself: on "<in checked x='1'>", "checked" gives "checked" and "x" gives "1". The first
// name token, the tag name, is never matched.
std::string CXmlMarkup::GetAttr(const char *szName) const
{
    if (!szName || !*szName)
        return std::string();
    int i, e;
    if (m_nNodeKind == NODE_ELEMENT && m_nCurrent) {
        i = Rec(m_nCurrent).offset + 1;
        e = Rec(m_nCurrent).offset + Rec(m_nCurrent).startLen;
    } else if (m_nNodeKind == NODE_PI && m_nNodeLength) {
        i = m_nNodeOffset + 2;
        e = m_nNodeOffset + m_nNodeLength;
    } else {
        return std::string();
    }
    const char *d = m_strDoc.data();
    int nWanted = int(strlen(szName));
    AttrScanner s{d, i, e};
    bool first = true, afterEq = false;
    int matchStart = -1, matchEnd = -1;
    for (;;) {
        bool more = s.Next(afterEq);
        if (!more)
            break;
        if (s.kind == AttrScanner::Eq) {
            afterEq = true;
            continue;
        }
        if (s.kind == AttrScanner::Quoted || s.kind == AttrScanner::Unquoted) {
            if (afterEq && matchStart >= 0)
                return DecodeEntities(d + s.tokStart, s.tokEnd - s.tokStart);
            // A value that does not belong to the wanted name resets the search for the next name.
            afterEq = false;
            matchStart = -1;
            continue;
        }
        // A name.
        afterEq = false;
        if (first) {
            first = false;
            continue;
        }
        // The matched name met no '=' before the next name, so it stands without a value.
        if (matchStart >= 0)
            return std::string(d + matchStart, size_t(matchEnd - matchStart));
        if (NameMatch(d + s.tokStart, s.tokEnd - s.tokStart, szName, nWanted)) {
            matchStart = s.tokStart;
            matchEnd = s.tokEnd;
        }
    }
    if (matchStart >= 0)
        return std::string(d + matchStart, size_t(matchEnd - matchStart));
    return std::string();
}

// Counts attribute names from 0, the tag name not included, and skips values: on "<a x='1' y>"
// index 1 gives "y".
std::string CXmlMarkup::GetAttrNameAt(int nIndex) const
{
    int i, e;
    if (m_nNodeKind == NODE_ELEMENT && m_nCurrent) {
        i = Rec(m_nCurrent).offset + 1;
        e = Rec(m_nCurrent).offset + Rec(m_nCurrent).startLen;
    } else if (m_nNodeKind == NODE_PI && m_nNodeLength) {
        i = m_nNodeOffset + 2;
        e = m_nNodeOffset + m_nNodeLength;
    } else {
        return std::string();
    }
    AttrScanner s{m_strDoc.data(), i, e};
    bool first = true, afterEq = false;
    int n = 0;
    while (s.Next(afterEq)) {
        if (s.kind == AttrScanner::Eq) {
            afterEq = true;
            continue;
        }
        if (s.kind != AttrScanner::Name) {
            afterEq = false;
            continue;
        }
        afterEq = false;
        if (first) {
            first = false;
            continue;
        }
        if (n++ == nIndex)
            return std::string(m_strDoc.data() + s.tokStart, size_t(s.tokEnd - s.tokStart));
    }
    return std::string();
}

// Non-element nodes get fixed names ("#text", "#cdata-section", "#comment"), a processing
// instruction its target, a stray end tag its name, and a declaration the word after its keyword:
// "<!DOCTYPE html>" gives "html". Otherwise the current element's tag name, empty when none.
std::string CXmlMarkup::GetCurrentName() const
{
    const char *d = m_strDoc.data();
    if (m_nNodeKind != NODE_ELEMENT && m_nNodeLength) {
        int o = m_nNodeOffset, l = m_nNodeLength;
        switch (m_nNodeKind) {
        case NODE_TEXT:
        case NODE_SPACE:
            return "#text";
        case NODE_CDATA:
            return "#cdata-section";
        case NODE_COMMENT:
            return "#comment";
        case NODE_PI:
        case NODE_STRAY_END: {
            int j = o + 2, k = j;
            while (k < o + l && !IsSpace(d[k]) && d[k] != '?' && d[k] != '>')
                ++k;
            return std::string(d + j, size_t(k - j));
        }
        case NODE_DECL: {
            int j = o + 2;
            while (j < o + l && !IsSpace(d[j]))
                ++j;
            while (j < o + l && IsSpace(d[j]))
                ++j;
            int k = j;
            while (k < o + l && !IsSpace(d[k]) && d[k] != '>' && d[k] != '[')
                ++k;
            return std::string(d + j, size_t(k - j));
        }
        default:
            return std::string();
        }
    }
    return TagName(m_nCurrent);
}

// Builds a path from the top down to the child, else the current element, else the parent. A
// position is added only when earlier siblings share the name, so the third user reads
// "/history/userlist/user[3]" and a first one has no index.
std::string CXmlMarkup::GetNodeLocation() const
{
    int leaf = m_nChild ? m_nChild : (m_nCurrent ? m_nCurrent : m_nParent);
    std::vector<int> chain;
    for (int k = leaf; k; k = Rec(k).parentIdx)
        chain.push_back(k);
    std::string out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        std::string name = TagName(*it);
        int n = 1;
        for (int s = Rec(Rec(*it).parentIdx).childIdx; s && s != *it; s = Rec(s).nextIdx)
            if (TagName(s) == name)
                ++n;
        out += "/" + name;
        if (n >= 2)
            out += "[" + std::to_string(n) + "]";
    }
    return out;
}

// Counts the white space from nAt only when it runs up to a '<' or the end of the text, else 0:
// after "<a/>" in "<a/>\r\n<b/>" it gives 2.
int CXmlMarkup::TrailingSpace(int nAt) const
{
    int j = nAt, n = int(m_strDoc.size());
    while (j < n && IsSpace(m_strDoc[size_t(j)]))
        ++j;
    return (j == n || m_strDoc[size_t(j)] == '<') ? j - nAt : 0;
}

// The element's markup together with the line break and indentation that follow it.
std::string CXmlMarkup::GetElementMarkup() const
{
    if (!m_nCurrent)
        return std::string();
    const ElementRecord &r = Rec(m_nCurrent);
    int end = r.offset + r.span;
    return m_strDoc.substr(size_t(r.offset), size_t(r.span + TrailingSpace(end)));
}

// The bytes between the start and end tags, unchanged; nothing for an empty element.
std::string CXmlMarkup::GetInnerMarkup() const
{
    if (!m_nCurrent || IsEmpty(m_nCurrent))
        return std::string();
    return m_strDoc.substr(size_t(ContentStart(m_nCurrent)), size_t(ContentLen(m_nCurrent)));
}

// A mark stores only the three indexes, not a selected non-element node; Parse clears all marks.
bool CXmlMarkup::MarkPosition(const char *szName)
{
    if (!szName)
        return false;
    m_mapMarks[szName] = Mark{m_nParent, m_nCurrent, m_nChild};
    return true;
}

bool CXmlMarkup::ReturnToMark(const char *szName)
{
    if (!szName)
        return false;
    auto it = m_mapMarks.find(szName);
    if (it == m_mapMarks.end())
        return false;
    Mark m = it->second;
    for (int k : {m.parent, m.current, m.child}) {
        // A mark naming a released record, or one past the records in use, is removed and refused.
        if (k && (k >= m_nFree || (Rec(k).flags & REC_RELEASED))) {
            m_mapMarks.erase(it);
            return false;
        }
    }
    SetCurrent(m.parent, m.current, m.child);
    return true;
}

// Steps through every node of the parent's content, not only elements, starting after the selected
// node or current element, or at the content start. nKindMask selects kinds by bit, 0 taking any.
// A '<' counts as an element only when it starts the next known record; other tags read as
// malformed or stray end nodes. Returns the kind found, or 0 with the position unchanged.
int CXmlMarkup::StepNode(int nKindMask)
{
    const int P = m_nParent;
    const int limit = P ? ContentEnd(P) : int(m_strDoc.size());
    int from;
    if (m_nNodeKind != NODE_ELEMENT && m_nNodeLength)
        from = m_nNodeOffset + m_nNodeLength;
    else if (m_nCurrent)
        from = Rec(m_nCurrent).offset + Rec(m_nCurrent).span;
    else
        from = P ? ContentStart(P) : 0;
    int prevElem = m_nCurrent;
    while (from < limit) {
        TokenPos t(m_strDoc.data(), limit, from);
        t.Scan();
        int kind = t.kind;
        int elem = 0;
        if (kind == NODE_DOC_END)
            return 0;
        if (kind == NODE_ELEMENT) {
            elem = prevElem ? Rec(prevElem).nextIdx : Rec(P).childIdx;
            if (!elem || Rec(elem).offset != t.start) {
                kind = NODE_MALFORMED;
                elem = 0;
            } else {
                // A known element is stepped over whole, so its content is not entered.
                t.len = Rec(elem).span;
            }
        } else if (kind == NODE_END_TAG) {
            kind = NODE_STRAY_END;
        } else if (kind == NODE_ERROR) {
            kind = NODE_MALFORMED;
        }
        if (!nKindMask || (kind & nKindMask)) {
            if (elem) {
                SetCurrent(P, elem, 0);
            } else {
                // A non-element node is selected beside the element before it, which inserts and
                // deletions then use as their anchor.
                SetCurrent(P, prevElem, 0);
                m_nNodeKind = kind;
                m_nNodeOffset = t.start;
                m_nNodeLength = t.len;
            }
            return kind;
        }
        if (elem)
            prevElem = elem;
        // At least one byte each step, so a zero-length token cannot stall the loop.
        from = t.start + std::max(1, t.len);
    }
    return 0;
}

// Capacity grows by half plus 128 bytes beyond the new size, so a run of inserts does not
// reallocate each time. An open tail inside the removed range is gone; one at or after nAt moves
// with the size change: a tail at 500 stands at 510 after 10 bytes are inserted at 100.
void CXmlMarkup::ReplaceText(int nAt, int nRemove, const std::string &strInsert)
{
    size_t newLen = m_strDoc.size() - size_t(nRemove) + strInsert.size();
    if (m_strDoc.capacity() < newLen)
        m_strDoc.reserve(newLen + newLen / 2 + 128);
    m_strDoc.replace(size_t(nAt), size_t(nRemove), strInsert);
    if (m_nOpenTail >= 0) {
        if (nRemove > 0 && nAt <= m_nOpenTail && m_nOpenTail < nAt + nRemove)
            m_nOpenTail = -1;
        else if (nAt <= m_nOpenTail)
            m_nOpenTail += int(strInsert.size()) - nRemove;
    }
}

// Brings every record behind a change of nShift bytes up to date: offsets of
// the records that follow in document order, spans of the enclosing ones.
void CXmlMarkup::ShiftPositions(int nStart, int nShift, bool bAfterStart)
{
    if (!nShift)
        return;
    int cur = nStart;
    int below = 0; // how deep the walk stands inside a record it moved forward
    bool descend = !bAfterStart;
    for (;;) {
        ElementRecord &r = Rec(cur);
        if (descend && cur && r.childIdx) {
            cur = r.childIdx;
            Rec(cur).offset += nShift;
            ++below;
            continue;
        }
        descend = true;
        if (cur && r.nextIdx) {
            cur = r.nextIdx;
            Rec(cur).offset += nShift;
            continue;
        }
        if (!cur)
            return;
        // Climb out: an ancestor of the start grows, its next sibling moves.
        cur = r.parentIdx;
        for (;;) {
            ElementRecord &a = Rec(cur);
            // A record entered by descending moved as a whole, so climbing out of it does not grow
            // it.
            if (below > 0)
                --below;
            else
                a.span += nShift;
            if (!cur)
                return;
            if (a.nextIdx) {
                cur = a.nextIdx;
                Rec(cur).offset += nShift;
                break;
            }
            cur = a.parentIdx;
        }
    }
}

// nElem is the element the change follows. With 0 the change lies at the start of nParent's
// content, so its first child and everything after move; with no children, only the parent and its
// ancestors grow.
void CXmlMarkup::AdjustAfterChange(int nParent, int nElem, int nShift)
{
    if (nElem) {
        ShiftPositions(nElem, nShift, true);
    } else if (Rec(nParent).childIdx) {
        int first = Rec(nParent).childIdx;
        Rec(first).offset += nShift;
        ShiftPositions(first, nShift, false);
    } else {
        if (nParent) {
            Rec(nParent).span += nShift;
            ShiftPositions(nParent, nShift, true);
        } else {
            Rec(0).span += nShift;
        }
    }
}

// Chooses the offset X of the new markup, may rewrite M to open its parent or add line breaks,
// writes it, and returns the bytes removed, or -1 when X lies past an open tail. B is set to the
// element the new one links after, and X ends up where the new node itself starts, after any added
// line break.
int CXmlMarkup::SpliceMarkup(int P, int &B, std::string &M, int F, int &X, int nNodeOffset, int nNodeLength)
{
    const bool hasNode = nNodeLength > 0;
    const bool pEmpty = P && IsEmpty(P);
    const bool pNoContent = P && ContentLen(P) == 0;
    const int docLen = int(m_strDoc.size());
    // The anchor is, in order: the selected non-element node, element B, the inside of an empty
    // parent, the content start for INS_REPLACE or INS_BEFORE, else the content or document end.
    // INS_BEFORE takes the anchor's start, otherwise its end.
    if (hasNode)
        X = nNodeOffset + ((F & INS_BEFORE) ? 0 : nNodeLength);
    else if (B)
        X = Rec(B).offset + ((F & INS_BEFORE) ? 0 : Rec(B).span);
    else if (pEmpty)
        X = (Rec(P).flags & REC_UNENDED) ? ContentStart(P) : ContentStart(P) - 1;
    else if (F & (INS_REPLACE | INS_BEFORE))
        X = P ? ContentStart(P) : 0;
    else
        X = P ? ContentEnd(P) : docLen;
    // Unless INS_NO_BREAKS or INS_REPLACE is set, X moves past white space that runs to a '<' or
    // the end, so new markup goes after the line break and indentation that follow the anchor.
    if (!(F & (INS_NO_BREAKS | INS_REPLACE)) && !pEmpty) {
        int j = X;
        while (j < docLen && IsSpace(m_strDoc[size_t(j)]))
            ++j;
        if (j == docLen || m_strDoc[size_t(j)] == '<')
            X = j;
    }
    if (m_nOpenTail >= 0 && X > m_nOpenTail)
        return -1;
    // Inserted before B, the new element follows B's previous sibling, or comes first when B is
    // first; appended at the end, it follows the last child.
    if (!hasNode) {
        if ((F & INS_BEFORE) && B)
            B = (Rec(B).flags & REC_FIRST) ? 0 : Rec(B).prevIdx;
        else if (!B && !(F & INS_BEFORE) && Rec(P).childIdx)
            B = LastChild(P);
    }
    // With line breaks the markup ends with CRLF; into a parent without content one also goes
    // before it, so X moves 2 past that.
    if (!(F & INS_NO_BREAKS)) {
        if (pEmpty || pNoContent)
            X += 2;
        M += "\r\n";
    }
    int W = X, R = 0;
    // A self-closed parent is opened: "<p/>" becomes "<p>\r\n<new/>\r\n</p>" by replacing the '/'
    // with ">\r\n", the markup and "</p". An unended parent gets the same text put before its '>'.
    // Its tag lengths are set here; its span is grown by the caller.
    if (pEmpty) {
        std::string name = TagName(P);
        std::string m2 = ">";
        if (!(F & INS_NO_BREAKS))
            m2 += "\r\n";
        m2 += M;
        m2 += "</";
        m2 += name;
        M.swap(m2);
        ElementRecord &p = Rec(P);
        if (p.flags & REC_UNENDED) {
            W = p.offset + p.span - 1;
            p.flags &= ~REC_UNENDED;
        } else {
            W = p.offset + p.span - 2;
            R = 1;
            p.startLen -= 1;
        }
        p.endLen = int(name.size()) + 3;
    } else if (F & INS_REPLACE) {
        W = ContentStart(P);
        R = ContentLen(P);
    } else if (pNoContent) {
        if (!(F & INS_NO_BREAKS))
            M.insert(0, "\r\n");
        W = ContentStart(P);
    }
    ReplaceText(W, R, M);
    return R;
}

// Links N after B, or first when B is 0, keeping REC_FIRST and the first child's back link to the
// last.
void CXmlMarkup::LinkAfter(int P, int B, int N)
{
    Rec(N).parentIdx = P;
    if (B) {
        int next = Rec(B).nextIdx;
        Rec(N).nextIdx = next;
        if (next)
            Rec(next).prevIdx = N;
        else
            Rec(Rec(P).childIdx).prevIdx = N;
        Rec(B).nextIdx = N;
        Rec(N).prevIdx = B;
        Rec(N).flags &= ~REC_FIRST;
    } else {
        int old = Rec(P).childIdx;
        Rec(N).flags |= REC_FIRST;
        if (old) {
            Rec(old).flags &= ~REC_FIRST;
            Rec(N).nextIdx = old;
            Rec(N).prevIdx = Rec(old).prevIdx;
            Rec(old).prevIdx = N;
        } else {
            Rec(N).prevIdx = N;
            Rec(N).nextIdx = 0;
        }
        Rec(P).childIdx = N;
    }
}

// Takes N out of its sibling list: when it was first, the next takes REC_FIRST and the back link
// to the last; when it was last, the first child's back link moves to the one before.
void CXmlMarkup::Unlink(int N)
{
    int P = Rec(N).parentIdx;
    if (Rec(N).flags & REC_FIRST) {
        int next = Rec(N).nextIdx;
        Rec(P).childIdx = next;
        if (next) {
            Rec(next).flags |= REC_FIRST;
            Rec(next).prevIdx = Rec(N).prevIdx;
        }
    } else {
        int prev = Rec(N).prevIdx;
        int next = Rec(N).nextIdx;
        Rec(prev).nextIdx = next;
        if (next)
            Rec(next).prevIdx = prev;
        else
            Rec(Rec(P).childIdx).prevIdx = prev;
    }
    Rec(N).nextIdx = 0;
    Rec(N).prevIdx = 0;
}

// The whole subtree is gathered before any record changes, since marking overwrites the links the
// walk follows. Each record's flags become only REC_RELEASED, and it joins the released chain
// through nextIdx.
void CXmlMarkup::ReleaseTree(int N)
{
    std::vector<int> todo{N}, all;
    while (!todo.empty()) {
        int k = todo.back();
        todo.pop_back();
        all.push_back(k);
        for (int c = Rec(k).childIdx; c; c = Rec(c).nextIdx)
            todo.push_back(c);
    }
    for (int k : all) {
        Rec(k).flags = REC_RELEASED;
        Rec(k).childIdx = 0;
        Rec(k).nextIdx = m_nReleased;
        m_nReleased = k;
    }
}

// A selected non-element node is rewritten as the same kind of markup, refused when the new text
// would not read as one such node. Otherwise only an element without child elements takes text:
// its content is replaced, escaped or wrapped as CDATA, and its error flag cleared.
bool CXmlMarkup::SetNodeText(const char *szText, int nFlags)
{
    EditGuard guard{this};
    std::string text = szText ? szText : "";
    if (m_nNodeKind != NODE_ELEMENT && m_nNodeLength) {
        bool ok = false;
        std::string markup = BuildNodeMarkup(m_nNodeKind, text, nFlags, ok);
        if (!ok)
            return false;
        int delta = int(markup.size()) - m_nNodeLength;
        ReplaceText(m_nNodeOffset, m_nNodeLength, markup);
        AdjustAfterChange(m_nParent, m_nCurrent, delta);
        m_nNodeLength = int(markup.size());
        return true;
    }
    if (!m_nCurrent || Rec(m_nCurrent).childIdx)
        return false;
    const int E = m_nCurrent;
    std::string T = (nFlags & INS_CDATA) ? WrapCData(text) : EncodeEntities(text, nFlags);
    int B = 0, X = 0;
    int R = SpliceMarkup(E, B, T, nFlags | INS_REPLACE | INS_NO_BREAKS, X, 0, 0);
    if (R < 0)
        return false;
    int D = int(T.size()) - R;
    // With bAfterStart false the walk leaves the element's own span alone, so it is grown here.
    ShiftPositions(E, D, false);
    Rec(E).span += D;
    Rec(E).flags &= ~REC_HAS_ERROR;
    return true;
}

bool CXmlMarkup::SetNodeText(int nValue, int nFlags)
{
    return SetNodeText(std::to_string(nValue).c_str(), nFlags);
}

// With INS_CHILD the new element goes after the current child inside the current element and
// becomes the child; otherwise it follows the current element or selected node and becomes
// current. Example: name "user", text "x&y" gives "<user>x&amp;y</user>", start tag 6, end tag 7,
// span 20.
bool CXmlMarkup::AppendNode(const char *szName, const char *szText, int nFlags)
{
    EditGuard guard{this};
    if (!szName || !*szName)
        return false;
    int P, B, nodeOff = 0, nodeLen = 0;
    if (nFlags & INS_CHILD) {
        if (!m_nCurrent || m_nNodeKind != NODE_ELEMENT)
            return false;
        P = m_nCurrent;
        B = m_nChild;
    } else {
        P = m_nParent;
        B = m_nCurrent;
        if (m_nNodeKind != NODE_ELEMENT && m_nNodeLength) {
            nodeOff = m_nNodeOffset;
            nodeLen = m_nNodeLength;
        }
    }
    std::string text = szText ? szText : "";
    // An element left without end tag cannot carry text.
    if ((nFlags & INS_NO_END) && !text.empty())
        return false;
    const std::string name(szName);
    const int n = int(name.size());
    std::string M;
    int startLen, endLen = 0, span;
    if (!text.empty()) {
        std::string T = (nFlags & INS_CDATA) ? WrapCData(text) : EncodeEntities(text, nFlags);
        M = "<" + name + ">" + T + "</" + name + ">";
        startLen = n + 2;
        endLen = n + 3;
        span = int(T.size()) + 2 * n + 5;
    } else if (nFlags & INS_NO_END) {
        M = "<" + name + ">";
        startLen = span = n + 2;
    } else if (nFlags & INS_SPACE_SLASH) {
        M = "<" + name + " />";
        startLen = span = n + 4;
    } else {
        M = "<" + name + "/>";
        startLen = span = n + 3;
    }
    int N = NewRecord();
    int X = 0;
    int R = SpliceMarkup(P, B, M, nFlags, X, nodeOff, nodeLen);
    if (R < 0)
        return false;
    ElementRecord &r = Rec(N);
    r.offset = X;
    r.startLen = startLen;
    r.endLen = endLen;
    r.span = span;
    r.childIdx = 0;
    r.flags = (nFlags & INS_NO_END) ? REC_UNENDED : 0;
    LinkAfter(P, B, N);
    // The new record already stands at X; the walk moves its later siblings and grows its
    // ancestors, an opened parent included.
    ShiftPositions(N, int(M.size()) - R, false);
    if (nFlags & INS_CHILD)
        SetCurrent(m_nParent, P, N);
    else
        SetCurrent(P, N, 0);
    return true;
}

bool CXmlMarkup::AppendNode(const char *szName, int nValue, int nFlags)
{
    return AppendNode(szName, std::to_string(nValue).c_str(), nFlags);
}

// Sets one attribute of the current start tag or selected processing instruction: an existing
// value is replaced, a name without value gets one, and a missing attribute is added after the
// last token, each time in double quotes with quotes and '&' escaped. Example: on "<a/>", setting
// x to 1 gives <a x="1"/>.
bool CXmlMarkup::SetAttr(const char *szName, const char *szValue)
{
    EditGuard guard{this};
    if (!szName || !*szName)
        return false;
    int i, e;
    bool isPi = false;
    if (m_nNodeKind == NODE_ELEMENT && m_nCurrent) {
        i = Rec(m_nCurrent).offset + 1;
        e = Rec(m_nCurrent).offset + Rec(m_nCurrent).startLen;
    } else if (m_nNodeKind == NODE_PI && m_nNodeLength) {
        isPi = true;
        i = m_nNodeOffset + 2;
        e = m_nNodeOffset + m_nNodeLength;
    } else {
        return false;
    }
    const std::string quoted = "\"" + EncodeEntities(szValue ? szValue : "", INS_QUOTES) + "\"";
    const char *d = m_strDoc.data();
    int nWanted = int(strlen(szName));
    AttrScanner s{d, i, e};
    bool first = true, afterEq = false;
    int lastEnd = i, matchEnd = -1;
    int W = -1, R = 0;
    std::string M;
    while (s.Next(afterEq)) {
        if (s.kind == AttrScanner::Eq) {
            afterEq = true;
            lastEnd = s.rawEnd;
            continue;
        }
        if (s.kind == AttrScanner::Quoted || s.kind == AttrScanner::Unquoted) {
            if (afterEq && matchEnd >= 0) {
                W = s.rawStart;
                R = s.rawEnd - s.rawStart;
                M = quoted;
                break;
            }
            afterEq = false;
            matchEnd = -1;
            lastEnd = s.rawEnd;
            continue;
        }
        afterEq = false;
        // Another name after the match means the matched one had no value.
        if (matchEnd >= 0)
            break;
        lastEnd = s.rawEnd;
        if (first) {
            first = false;
            continue;
        }
        if (NameMatch(d + s.tokStart, s.tokEnd - s.tokStart, szName, nWanted))
            matchEnd = s.tokEnd;
    }
    if (W < 0 && matchEnd >= 0) {
        // Written without a value: give it one.
        W = matchEnd;
        M = "=" + quoted;
    }
    if (W < 0) {
        W = lastEnd;
        M = std::string(" ") + szName + "=" + quoted;
    }
    // Quotes that do not close inside the tag leave no safe place to write.
    const int closeAt = isPi ? e - 2 : e - 1;
    if (W > closeAt || W + R > closeAt)
        return false;
    {
        // The changed tag must still read as the same one tag; odd quoting in
        // the old text could otherwise make it swallow what follows.
        const int tagStart = isPi ? m_nNodeOffset : Rec(m_nCurrent).offset;
        std::string tag = m_strDoc.substr(size_t(tagStart), size_t(e - tagStart));
        tag.replace(size_t(W - tagStart), size_t(R), M);
        TokenPos before(d, e, tagStart), after(tag.data(), int(tag.size()), 0);
        before.Scan();
        after.Scan();
        if (after.kind != before.kind || after.len != int(tag.size()) || after.empty != before.empty)
            return false;
    }
    int D = int(M.size()) - R;
    ReplaceText(W, R, M);
    // For a processing instruction only the node length and what follows change; for an element
    // its start tag and span grow, and every record after it, descendants included, moves.
    if (isPi) {
        m_nNodeLength += D;
        AdjustAfterChange(m_nParent, m_nCurrent, D);
    } else {
        Rec(m_nCurrent).startLen += D;
        Rec(m_nCurrent).span += D;
        ShiftPositions(m_nCurrent, D, false);
    }
    return true;
}

bool CXmlMarkup::SetAttr(const char *szName, int nValue)
{
    return SetAttr(szName, std::to_string(nValue).c_str());
}

// Builds markup for one node of nKind and checks that it scans back as exactly one node of that
// kind covering all of it, text and white space counting as one kind. Example: comment text
// "a-->b" gives "<!--a-->b-->", which scans as an 8-byte comment and is refused. An element name
// is accepted only when "<name/>" reads as self-closing.
std::string CXmlMarkup::BuildNodeMarkup(int nKind, const std::string &strText, int nFlags, bool &bOk) const
{
    std::string m;
    int want = nKind;
    switch (nKind) {
    case NODE_ELEMENT:
        m = "<" + strText + "/>";
        break;
    case NODE_TEXT:
    case NODE_SPACE:
        m = EncodeEntities(strText, nFlags);
        break;
    case NODE_CDATA:
        if (strText.find("]]>") != std::string::npos) {
            bOk = false;
            return m;
        }
        m = "<![CDATA[" + strText + "]]>";
        break;
    case NODE_PI:
        m = "<?" + strText + "?>";
        break;
    case NODE_COMMENT:
        m = "<!--" + strText + "-->";
        break;
    case NODE_DECL:
        m = strText;
        break;
    default:
        bOk = false;
        return m;
    }
    // The markup must read back as exactly one node of its kind, or the
    // position table would no longer describe the text.
    TokenPos t(m.data(), int(m.size()), 0);
    t.Scan();
    bool sameKind = t.kind == want || ((want == NODE_TEXT || want == NODE_SPACE)
                                       && (t.kind == NODE_TEXT || t.kind == NODE_SPACE));
    bOk = !m.empty() && sameKind && t.len == int(m.size());
    if (bOk && want == NODE_ELEMENT)
        bOk = t.empty;
    return m;
}

// Children are in document order, so the last one starting before nOffset is the element just
// before it; 0 when none is.
int CXmlMarkup::ElementBefore(int nParent, int nOffset) const
{
    int best = 0;
    for (int c = Rec(nParent).childIdx; c; c = Rec(c).nextIdx) {
        if (Rec(c).offset < nOffset)
            best = c;
        else
            break;
    }
    return best;
}

// Elements get a record; other nodes are only written into the text and selected by position
// beside the element before them. Everything except processing instructions, comments and
// declarations goes in without line breaks, and NODE_SPACE is selected as NODE_TEXT.
bool CXmlMarkup::InsertNodeOfKind(int nKind, const char *szText, int nFlags)
{
    EditGuard guard{this};
    std::string text = szText ? szText : "";
    bool ok = false;
    std::string M = BuildNodeMarkup(nKind, text, nFlags, ok);
    if (!ok)
        return false;
    if (!(nKind == NODE_PI || nKind == NODE_COMMENT || nKind == NODE_DECL))
        nFlags |= INS_NO_BREAKS;
    nFlags &= ~(INS_CHILD | INS_REPLACE);
    const int P = m_nParent;
    int B = m_nCurrent;
    int nodeOff = 0, nodeLen = 0;
    if (m_nNodeKind != NODE_ELEMENT && m_nNodeLength) {
        nodeOff = m_nNodeOffset;
        nodeLen = m_nNodeLength;
    }
    const int nodeMarkupLen = int(M.size());
    if (nKind == NODE_ELEMENT) {
        int N = NewRecord();
        int X = 0;
        int R = SpliceMarkup(P, B, M, nFlags, X, nodeOff, nodeLen);
        if (R < 0)
            return false;
        ElementRecord &r = Rec(N);
        r.offset = X;
        r.startLen = r.span = nodeMarkupLen;
        LinkAfter(P, B, N);
        ShiftPositions(N, int(M.size()) - R, false);
        SetCurrent(P, N, 0);
        return true;
    }
    int X = 0;
    // No record is linked for a non-element node, so SpliceMarkup's change to B lands on a copy
    // and is dropped.
    int Bcopy = B;
    const bool pEmpty = P && IsEmpty(P);
    int R = SpliceMarkup(P, Bcopy, M, nFlags, X, nodeOff, nodeLen);
    if (R < 0)
        return false;
    int D = int(M.size()) - R;
    int before = ElementBefore(P, X);
    if (pEmpty) {
        // The parent was opened around the node: it grows, and so does
        // everything that encloses it.
        Rec(P).span += D;
        ShiftPositions(P, D, true);
    } else {
        AdjustAfterChange(P, before, D);
    }
    SetCurrent(P, before, 0);
    m_nNodeKind = nKind == NODE_SPACE ? NODE_TEXT : nKind;
    m_nNodeOffset = X;
    // The length is the node's own markup, without any line break SpliceMarkup added after it.
    m_nNodeLength = nodeMarkupLen;
    return true;
}

// Copies the records of a parsed fragment in, offsets moved by nDelta; the
// fragment's top-level elements are linked under nParent after nAfter.
int CXmlMarkup::AdoptRecords(const CXmlMarkup &frag, int nAfter, int nParent, int nDelta)
{
    std::vector<int> map(size_t(frag.m_nFree), 0);
    for (int k = 1; k < frag.m_nFree; ++k)
        map[size_t(k)] = NewRecord();
    int count = 0;
    for (int k = 1; k < frag.m_nFree; ++k) {
        const ElementRecord &s = frag.Rec(k);
        ElementRecord &r = Rec(map[size_t(k)]);
        r = s;
        // nDelta is where the fragment text now starts, so fragment offsets become document
        // offsets.
        r.offset += nDelta;
        r.childIdx = map[size_t(s.childIdx)];
        if (s.parentIdx) {
            r.parentIdx = map[size_t(s.parentIdx)];
            r.nextIdx = map[size_t(s.nextIdx)];
            r.prevIdx = map[size_t(s.prevIdx)];
        }
    }
    int prev = nAfter;
    for (int k = frag.Rec(0).childIdx; k; k = frag.Rec(k).nextIdx) {
        int n = map[size_t(k)];
        Rec(n).flags &= ~REC_FIRST;
        Rec(n).nextIdx = Rec(n).prevIdx = 0;
        LinkAfter(nParent, prev, n);
        prev = n;
        ++count;
    }
    return count;
}

// The fragment is parsed alone and refused if empty or not well formed. It may hold several
// top-level elements; all are inserted and the last becomes current (or child), but true is
// returned only for exactly one.
bool CXmlMarkup::AppendFragment(const char *szText, int nFlags)
{
    EditGuard guard{this};
    CXmlMarkup frag;
    frag.LoadText(szText);
    // A fragment that does not parse would leave elements in the text that the
    // table cannot describe; it is refused rather than spliced in raw.
    if (!szText || !*szText || (frag.Rec(0).flags & REC_ILLFORMED))
        return false;
    int P, B, nodeOff = 0, nodeLen = 0;
    if (nFlags & INS_CHILD) {
        if (!m_nCurrent || m_nNodeKind != NODE_ELEMENT)
            return false;
        P = m_nCurrent;
        B = m_nChild;
    } else {
        P = m_nParent;
        B = m_nCurrent;
        if (m_nNodeKind != NODE_ELEMENT && m_nNodeLength) {
            nodeOff = m_nNodeOffset;
            nodeLen = m_nNodeLength;
        }
    }
    nFlags &= ~INS_REPLACE;
    std::string M = frag.m_strDoc;
    const int fragLen = int(M.size());
    int X = 0;
    int R = SpliceMarkup(P, B, M, nFlags, X, nodeOff, nodeLen);
    if (R < 0)
        return false;
    // D counts any line breaks added around the fragment too; the records behind are moved before
    // adoption so the new ones are not moved twice.
    int D = int(M.size()) - R;
    // Everything behind the insertion moves first; the adopted records
    // already stand at their final offsets.
    if (B)
        ShiftPositions(B, D, true);
    else if (Rec(P).childIdx) {
        Rec(Rec(P).childIdx).offset += D;
        ShiftPositions(Rec(P).childIdx, D, false);
    } else {
        Rec(P).span += D;
        if (P)
            ShiftPositions(P, D, true);
    }
    int count = AdoptRecords(frag, B, P, X);
    (void)fragLen;
    int lastNew = 0;
    {
        // The adopted elements follow B, or start the list, so the count-th one from there is the
        // last new one.
        int k = B ? Rec(B).nextIdx : Rec(P).childIdx;
        for (int i = 0; i < count && k; ++i) {
            lastNew = k;
            k = Rec(k).nextIdx;
        }
    }
    if (lastNew) {
        if (nFlags & INS_CHILD)
            SetCurrent(m_nParent, P, lastNew);
        else
            SetCurrent(P, lastNew, 0);
    }
    return frag.IsValidDocument();
}

// Replaces the content of the current element with a fragment parsed alone; a null or empty text
// empties it. The old children are released and the fragment's records adopted at the content
// start.
bool CXmlMarkup::SetInnerMarkup(const char *szText)
{
    EditGuard guard{this};
    if (!m_nCurrent || m_nNodeKind != NODE_ELEMENT)
        return false;
    CXmlMarkup frag;
    frag.LoadText(szText);
    // Several top-level elements are accepted here; only a parse error refuses the fragment.
    if (szText && *szText && (frag.Rec(0).flags & REC_ILLFORMED))
        return false;
    const int E = m_nCurrent;
    std::string M = frag.m_strDoc;
    int B = 0, X = 0;
    int R = SpliceMarkup(E, B, M, INS_REPLACE | INS_NO_BREAKS, X, 0, 0);
    if (R < 0)
        return false;
    for (int c = Rec(E).childIdx; c;) {
        int next = Rec(c).nextIdx;
        ReleaseTree(c);
        c = next;
    }
    Rec(E).childIdx = 0;
    int D = int(M.size()) - R;
    Rec(E).span += D;
    Rec(E).flags &= ~REC_HAS_ERROR;
    ShiftPositions(E, D, true);
    AdoptRecords(frag, 0, E, X);
    SetCurrent(m_nParent, E, 0);
    return true;
}

// The element goes together with the white space after it up to the next '<', so no blank line is
// left behind; nPrev gets its previous sibling, or 0.
bool CXmlMarkup::RemoveElement(int N, int &nPrev)
{
    const int P = Rec(N).parentIdx;
    const int off = Rec(N).offset;
    const int len = Rec(N).span + TrailingSpace(off + Rec(N).span);
    nPrev = (Rec(N).flags & REC_FIRST) ? 0 : Rec(N).prevIdx;
    Unlink(N);
    ReleaseTree(N);
    ReplaceText(off, len, std::string());
    AdjustAfterChange(P, nPrev, -len);
    return true;
}

// The previous sibling becomes current, so a following FindNode goes on with the element after the
// deleted one.
bool CXmlMarkup::DeleteNode()
{
    EditGuard guard{this};
    if (!m_nCurrent || m_nNodeKind != NODE_ELEMENT)
        return false;
    int prev = 0;
    int P = m_nParent;
    RemoveElement(m_nCurrent, prev);
    SetCurrent(P, prev, 0);
    return true;
}

// The current element stays, and the deleted child's previous sibling becomes the child position.
bool CXmlMarkup::DeleteChildNode()
{
    EditGuard guard{this};
    if (!m_nChild)
        return false;
    int prev = 0;
    RemoveElement(m_nChild, prev);
    SetCurrent(m_nParent, m_nCurrent, prev);
    return true;
}

// Unlike DeleteNode, the white space after an element stays, and a selected non-element node can
// be deleted too, leaving the element before it current.
bool CXmlMarkup::DeleteCurrentNode()
{
    EditGuard guard{this};
    if (m_nNodeKind == NODE_ELEMENT && m_nCurrent) {
        const int N = m_nCurrent, P = m_nParent;
        const int off = Rec(N).offset, len = Rec(N).span;
        int prev = (Rec(N).flags & REC_FIRST) ? 0 : Rec(N).prevIdx;
        Unlink(N);
        ReleaseTree(N);
        ReplaceText(off, len, std::string());
        AdjustAfterChange(P, prev, -len);
        SetCurrent(P, prev, 0);
        return true;
    }
    if (m_nNodeLength) {
        int len = m_nNodeLength;
        ReplaceText(m_nNodeOffset, len, std::string());
        AdjustAfterChange(m_nParent, m_nCurrent, -len);
        SetCurrent(m_nParent, m_nCurrent, 0);
        return true;
    }
    return false;
}

// Lists elements in document order with their depth: "<r><a><b/></a><c/></r>" gives depths 0, 1,
// 2, 1. After a record without children the walk climbs until it reaches one with a next sibling.
std::vector<CXmlMarkup::ElementLayout> CXmlMarkup::Layout() const
{
    std::vector<ElementLayout> out;
    if (m_vecSegments.empty())
        return out;
    int cur = Rec(0).childIdx;
    int depth = 0;
    while (cur) {
        const ElementRecord &r = Rec(cur);
        out.push_back({depth, r.offset, r.span, r.startLen, r.endLen, (r.flags & REC_UNENDED) != 0});
        if (r.childIdx) {
            cur = r.childIdx;
            ++depth;
            continue;
        }
        while (cur && !Rec(cur).nextIdx) {
            cur = Rec(cur).parentIdx;
            --depth;
        }
        if (cur)
            cur = Rec(cur).nextIdx;
    }
    return out;
}
