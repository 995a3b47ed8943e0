// The XML document class: byte-exact load and save, parse results of
// malformed documents, reading, and the position table staying equal to a
// fresh parse after every kind of edit, over fixtures and real XML files.
#include "CXmlMarkup.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <functional>

namespace {

// An empty array stands both for an unreadable file and for an empty one; documents() skips
// either, saveReportsFailure compares against it.
QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Moves to the n-th element in document order (from 0), walking with the
// same calls the program uses.
bool GoToElement(CXmlMarkup &xml, int n)
{
    while (xml.LeaveNode()) {
    }
    // Runs forward over the remaining top-level siblings until FindNode fails.
    while (xml.FindNode()) {
    }
    // The true flag searches again from the first element of the level, as FindInNode does in
    // nodeWalkAndMarkup; a document with no element fails here.
    if (!xml.FindNode(nullptr, true))
        return false;
    int count = 0;
    // Counts elements on arrival in document order. For "<a><b/></a><c/>" and n = 2: a counts 0,
    // entering a finds b which counts 1, b has no child so the walk leaves it, no sibling follows
    // b, the walk leaves to the top level, finds c and returns true at count 2.
    for (;;) {
        if (count++ == n)
            return true;
        // Going down first keeps document order; when no child element is found the walk leaves
        // again at once.
        if (xml.EnterNode()) {
            if (xml.FindNode())
                continue;
            xml.LeaveNode();
        }
        // No sibling left at this depth: climb and try the parent's next sibling; failing to climb
        // past the top level means n lay beyond the last element.
        while (!xml.FindNode()) {
            if (!xml.LeaveNode())
                return false;
        }
    }
}

// Puts every field of every entry into one text, so comparing two texts compares the tables field
// by field and a failure prints them; u marks an element whose end tag was not found.
std::string Describe(const std::vector<CXmlMarkup::ElementLayout> &v)
{
    std::string s;
    for (const auto &e : v)
        s += std::to_string(e.depth) + ":" + std::to_string(e.offset) + "+" + std::to_string(e.span) + "("
            + std::to_string(e.startLen) + "," + std::to_string(e.endLen) + (e.unended ? ",u" : "") + ") ";
    return s;
}

// name labels failure messages; apply edits at whatever position the markup stands on, and its
// result is ignored since only the table is checked.
struct Edit {
    const char *name;
    std::function<void(CXmlMarkup &)> apply;
};

const std::vector<Edit> &Edits()
{
    // Built once on first call; the values carry <, &, >, quotes and "]]>", so the edits have to
    // encode them, and each edit changes byte lengths the table records.
    static const std::vector<Edit> edits = {
        {"SetNodeText", [](CXmlMarkup &x) { x.SetNodeText("v<&>'\""); }},
        {"AppendNode sibling", [](CXmlMarkup &x) { x.AppendNode("added", "t&t"); }},
        {"AppendNode child", [](CXmlMarkup &x) { x.AppendNode("kid", "k", CXmlMarkup::INS_CHILD); }},
        {"SetAttr", [](CXmlMarkup &x) { x.SetAttr("id", "x\"y>"); }},
        {"DeleteNode", [](CXmlMarkup &x) { x.DeleteNode(); }},
        {"InsertNodeOfKind comment", [](CXmlMarkup &x) { x.InsertNodeOfKind(CXmlMarkup::NODE_COMMENT, " note "); }},
        {"AppendFragment child",
         [](CXmlMarkup &x) { x.AppendFragment("<frag a='1'><in>x</in></frag>", CXmlMarkup::INS_CHILD); }},
        {"SetInnerMarkup", [](CXmlMarkup &x) { x.SetInnerMarkup("<p/>text<q>r</q>"); }},
        {"SetNodeText CDATA", [](CXmlMarkup &x) { x.SetNodeText("a]]>b", CXmlMarkup::INS_CDATA); }},
        {"AppendNode empty child no breaks",
         [](CXmlMarkup &x) { x.AppendNode("e", nullptr, CXmlMarkup::INS_CHILD | CXmlMarkup::INS_NO_BREAKS); }},
        {"AppendNode before", [](CXmlMarkup &x) { x.AppendNode("b4", "1", CXmlMarkup::INS_BEFORE); }},
        {"DeleteCurrentNode", [](CXmlMarkup &x) { x.DeleteCurrentNode(); }},
        {"SetAttr new on element", [](CXmlMarkup &x) { x.SetAttr("zz", 42); }},
        {"StepNode then SetNodeText", [](CXmlMarkup &x) {
             // Only edits when a text node can be stepped to inside the element; otherwise the
             // document stays as it is.
             if (x.EnterNode() && x.StepNode(CXmlMarkup::NODE_TEXT))
                 x.SetNodeText("stepped & set");
         }},
    };
    return edits;
}

void AddDocument(const QString &name, const QByteArray &bytes)
{
    // The row takes the fixture's label or the file's path, so a failure names the document.
    QTest::newRow(qPrintable(name)) << bytes;
}

} // namespace

class TestXmlMarkup : public QObject
{
    Q_OBJECT

private:
    void documents();

private slots:
    void loadSaveKeepsBytes_data() { documents(); }
    void loadSaveKeepsBytes();
    void tableFollowsEveryEdit_data() { documents(); }
    void tableFollowsEveryEdit();
    void damagedDocumentsNeverCrash_data() { documents(); }
    void damagedDocumentsNeverCrash();
    void parseResults_data();
    void parseResults();
    void reading_data();
    void reading();
    void decoding_data();
    void decoding();
    void appendLayouts_data();
    void appendLayouts();
    void saveReportsFailure();
    void longTagsKeepLaterOffsets();
    void nodeWalkAndMarkup();
    void insertAfterNodeOfDamagedDocument_data();
    void insertAfterNodeOfDamagedDocument();
};

// One data set feeds three tests: hand-written fixtures, malformed ones included, then real XML
// files of the machine where they exist.
void TestXmlMarkup::documents()
{
    QTest::addColumn<QByteArray>("bytes");
    AddDocument("config", "<Configure>\r\n<snap_folder>D:\\x</snap_folder>\r\n<a/>\r\n</Configure>\r\n");
    AddDocument("bom, declaration, comments",
                "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- c -->\n<r a=\"1\" b='2'>\n  <x>t &amp; u</x>\n"
                "  <!-- inner --><y><![CDATA[<raw>]]></y>\n  <z/>\n</r>\n<!-- tail -->\n");
    AddDocument("doctype", "<!DOCTYPE r [ <!ELEMENT r ANY> <!-- > --> <!ATTLIST r a CDATA '>'> ]>\n<r><s/></r>");
    AddDocument("empty parents", "<Configure/>");
    AddDocument("no content", "<Configure></Configure>");
    AddDocument("history",
                "<history><logintype>1</logintype><userlist><user username=\"a\" password=\"\"/>"
                "<user username=\"b\"/></userlist><serverlist><server url=\"u\"/></serverlist></history>");
    AddDocument("unended inner", "<r><k><s>x</s><t/></r>");
    AddDocument("mismatch", "<a><b></a>");
    AddDocument("stray end", "</x><a>1</a>");
    AddDocument("siblings", "<a/><b>2</b><c/>");
    // 300 nested levels around one text.
    AddDocument("deep", QByteArray("<d>").repeated(300) + QByteArray("x") + QByteArray("</d>").repeated(300));
    // 600-byte names give an end tag of 603 bytes, beyond the 511 that longTagsKeepLaterOffsets
    // names.
    AddDocument("long end tag", "<" + QByteArray(600, 'n') + ">x</" + QByteArray(600, 'n') + "><b>y</b>");
    AddDocument("text only", "just text");
    AddDocument("empty", "");

    QStringList files;
    QDirIterator fonts("/etc/fonts", {"*.conf"}, QDir::Files, QDirIterator::Subdirectories);
    // Caps keep the row count bounded: at most 12 files here, 6 from the next folder and 12 forms.
    while (fonts.hasNext() && files.size() < 12)
        files << fonts.next();
    QDirIterator avail("/usr/share/fontconfig/conf.avail", {"*.conf"}, QDir::Files);
    for (int i = 0; avail.hasNext() && i < 6; ++i)
        files << avail.next();
    // Forms are read only when the variable names a source tree.
    const QString src = qEnvironmentVariable("VELORN_SOURCE_DIR");
    if (!src.isEmpty()) {
        QDirIterator forms(src, {"*.ui"}, QDir::Files, QDirIterator::Subdirectories);
        // i counts only files kept, so paths under a build folder do not use up the 12.
        for (int i = 0; forms.hasNext() && i < 12;) {
            QString f = forms.next();
            if (f.contains("/build"))
                continue;
            files << f;
            ++i;
        }
    }
    for (const char *f : {"/usr/share/dbus-1/interfaces/org.freedesktop.Avahi.Server.xml",
                          "/usr/share/xml/iso-codes/iso_4217.xml"})
        if (QFile::exists(f))
            files << f;
    for (const QString &f : files) {
        QByteArray bytes = ReadAll(f);
        // A file that cannot be read or is empty adds no row.
        if (!bytes.isEmpty())
            AddDocument(f, bytes);
    }
}

void TestXmlMarkup::loadSaveKeepsBytes()
{
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const QString in = dir.filePath("in.xml"), out = dir.filePath("out.xml");
    QFile f(in);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    CXmlMarkup xml;
    // The load result is not checked because malformed fixtures are loaded too; the bytes are kept
    // either way.
    xml.Load(in.toLocal8Bit().constData());
    QVERIFY(xml.Save(out.toLocal8Bit().constData()));
    // Saving must write the loaded bytes back unchanged, byte order mark, CRLF and damage
    // included.
    QCOMPARE(ReadAll(out), bytes);
    // Read after Save, so it is Save's report: the bare byte count even where the load reported an
    // error, as the mismatch fixture's load gives "10 bytes, End tag ...".
    QCOMPARE(xml.GetResult(), std::to_string(bytes.size()) + " bytes");
}

void TestXmlMarkup::tableFollowsEveryEdit()
{
    QFETCH(QByteArray, bytes);
    const auto &edits = Edits();
    // Every edit kind at several places of the document.
    unsigned seed = unsigned(qHash(bytes));
    // 3 rounds × 14 edits × 3 steps make 126 edits per document, each run of three on a fresh
    // load.
    for (int round = 0; round < 3; ++round) {
        for (size_t e = 0; e < edits.size(); ++e) {
            CXmlMarkup xml;
            xml.LoadText(bytes.toStdString());
            for (int step = 0; step < 3; ++step) {
                int count = int(xml.Layout().size());
                // A linear congruential step with the classic C rand constants; the shift drops
                // the low bits, which repeat with short periods.
                seed = seed * 1103515245u + 12345u;
                // With no element k stays 0 and the edit applies wherever the fresh load stands.
                int k = count ? int((seed >> 8) % unsigned(count)) : 0;
                if (count)
                    QVERIFY(GoToElement(xml, k));
                // Edit e comes first in its load, then the next two in list order, wrapping: with
                // 14 edits, e = 13 runs 13, 0, 1.
                size_t which = (e + size_t(step)) % edits.size();
                edits[which].apply(xml);
                CXmlMarkup fresh;
                // The table kept up by the edits must equal the one a fresh parse of the edited
                // text builds.
                fresh.LoadText(xml.GetDoc());
                if (fresh.Layout() != xml.Layout())
                    QFAIL(qPrintable(QString("after %1 on element %2:\nedited %3\nfresh  %4\ntext %5")
                                         .arg(edits[which].name)
                                         .arg(k)
                                         .arg(QString::fromStdString(Describe(xml.Layout())))
                                         .arg(QString::fromStdString(Describe(fresh.Layout())))
                                         .arg(QString::fromStdString(xml.GetDoc()).left(2000))));
            }
        }
    }
}

void TestXmlMarkup::damagedDocumentsNeverCrash()
{
    QFETCH(QByteArray, bytes);
    // An empty document leaves nothing to damage, and the modulo below would divide by zero.
    if (bytes.isEmpty())
        return;
    unsigned seed = 7u + unsigned(bytes.size());
    for (int i = 0; i < 40; ++i) {
        seed = seed * 1103515245u + 12345u;
        QByteArray damaged = bytes;
        // at is always a valid index, from 0 to size − 1.
        int at = int((seed >> 4) % unsigned(damaged.size()));
        // Four damages in turn, ten of each: cut the tail, replace one byte, remove up to 16
        // bytes, insert a stray '<'.
        switch (i % 4) {
        case 0:
            damaged.truncate(at);
            break;
        case 1:
            // seed % 11 indexes the literal's 11 bytes, its terminating zero included, so index 10
            // writes a zero byte.
            damaged[at] = "<>/\"'&!?-["[seed % 11];
            break;
        case 2:
            // QByteArray::remove stops at the end, so a count reaching past it removes only the
            // tail.
            damaged.remove(at, int(seed % 17));
            break;
        default:
            damaged.insert(at, "<");
        }
        CXmlMarkup xml;
        bool ok = xml.LoadText(damaged.toStdString());
        // A failed load of text that is more than blanks must say why in its result.
        if (!ok && !damaged.trimmed().isEmpty())
            QVERIFY(!xml.GetResult().empty());
        int count = int(xml.Layout().size());
        // Reads and edits at a random element; their results are ignored, what counts is that they
        // run and leave the table right.
        if (count) {
            QVERIFY(GoToElement(xml, int(seed % unsigned(count))));
            xml.GetNodeText();
            xml.GetAttr("a");
            xml.SetNodeText("x");
            xml.AppendNode("n", "v", CXmlMarkup::INS_CHILD);
        }
        CXmlMarkup fresh;
        fresh.LoadText(xml.GetDoc());
        // Compared through Describe so a mismatch prints both tables.
        QCOMPARE(Describe(xml.Layout()), Describe(fresh.Layout()));
    }
}

void TestXmlMarkup::parseResults_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("result");
    // A result reads "<size> bytes", with ", <message>" appended only on failure; offsets count
    // bytes from 0 to a tag's '<'.
    QTest::newRow("well formed") << QByteArray("<Configure><a>1</a></Configure>") << true << "31 bytes";
    QTest::newRow("empty") << QByteArray() << false << "0 bytes, Empty document";
    QTest::newRow("no element") << QByteArray("text") << false << "4 bytes, No root element";
    QTest::newRow("siblings") << QByteArray("<a/><b/>") << false << "8 bytes, Root element has sibling";
    // In "<a><b></a>" b starts at offset 3 and the end tag at offset 7.
    QTest::newRow("mismatch") << QByteArray("<a><b></a>") << false
                              << "10 bytes, End tag 'a' at offset 7 does not match start tag 'b' at offset 3";
    QTest::newRow("not ended") << QByteArray("<a>text") << false << "7 bytes, Element 'a' at offset 0 not ended";
    // The children of the unended r are reported as siblings of the root, not r as not ended.
    QTest::newRow("unended root's children") << QByteArray("<r><x/><y/>") << false
                                             << "11 bytes, Root element has sibling";
    QTest::newRow("stray end tag") << QByteArray("</x><a/>") << false
                                   << "8 bytes, No start tag for end tag 'x' at offset 0";
    // A '>' inside quotes does not end the tag.
    QTest::newRow("quoted >") << QByteArray("<a b='>'/>") << true << "10 bytes";
    QTest::newRow("bad name") << QByteArray("<r><1a/></r>") << false
                              << "12 bytes, Incorrect tag name character at offset 3";
    QTest::newRow("open comment") << QByteArray("<r/><!--") << false << "8 bytes, Comment at offset 4 unterminated";
    QTest::newRow("bad bang") << QByteArray("<r><!x></r>") << false << "11 bytes, Incorrect ! tag at offset 3";
    QTest::newRow("bare <") << QByteArray("<r/><") << false << "5 bytes, tag at offset 4 unterminated";
    // The quote never closes, so no start tag is ever complete and no root is found.
    QTest::newRow("open start tag") << QByteArray("<r a='>") << false
                                    << "7 bytes, No root element";
    // The unquoted value runs to "b/", so the tag is not self-closing and </r> ends it.
    QTest::newRow("slash in value") << QByteArray("<r a=b/></r>") << true << "12 bytes";
}

void TestXmlMarkup::parseResults()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(QString, result);
    QTemporaryDir dir;
    const QString path = dir.filePath("doc.xml");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    CXmlMarkup xml;
    QCOMPARE(xml.Load(path.toLocal8Bit().constData()), ok);
    QCOMPARE(QString::fromStdString(xml.GetResult()), result);
}

void TestXmlMarkup::reading_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("path");   // names to find, "+" enters, "-" leaves
    QTest::addColumn<QString>("what");       // "text" or an attribute name
    QTest::addColumn<QString>("expected");
    QTest::newRow("text with entity") << QByteArray("<r><k>a&lt;b</k></r>") << QStringList{"r", "+", "k"} << "text"
                                      << "a<b";
    QTest::newRow("text around comment") << QByteArray("<r><k>a<!--c-->b</k></r>") << QStringList{"r", "+", "k"}
                                         << "text" << "ab";
    QTest::newRow("cdata") << QByteArray("<r><k>x<![CDATA[<&>]]>y</k></r>") << QStringList{"r", "+", "k"} << "text"
                           << "x<&>y";
    // An element holding child elements yields no text, though "t" stands inside it.
    QTest::newRow("children give no text") << QByteArray("<r>t<k/></r>") << QStringList{"r"} << "text" << "";
    QTest::newRow("user not users") << QByteArray("<r><users/><use/><user n='1'/><user n='2'/></r>")
                                    << QStringList{"r", "+", "user", "user"} << "n" << "2";
    QTest::newRow("no third user") << QByteArray("<r><user n='1'/><user n='2'/></r>")
                                   << QStringList{"r", "+", "user", "user", "user"} << "n" << "2";
    QTest::newRow("double quoted attr") << QByteArray("<r a=\"x&amp;y\"/>") << QStringList{"r"} << "a" << "x&y";
    QTest::newRow("single quoted attr") << QByteArray("<r a='q\"'/>") << QStringList{"r"} << "a" << "q\"";
    QTest::newRow("unquoted attr") << QByteArray("<r a=v b='w'/>") << QStringList{"r"} << "a" << "v";
    // An attribute without a value reads back as its own name.
    QTest::newRow("attr without value") << QByteArray("<r flag b='1'/>") << QStringList{"r"} << "flag" << "flag";
    QTest::newRow("missing attr") << QByteArray("<r a='1'/>") << QStringList{"r"} << "b" << "";
    QTest::newRow("leave and find on") << QByteArray("<h><u><x/></u><s><v url='z'/></s></h>")
                                       << QStringList{"h", "+", "u", "+", "x", "-", "s", "+", "v"} << "url" << "z";
    QTest::newRow("serverlist before userlist unseen")
        << QByteArray("<h><s><v url='z'/></s><u/></h>") << QStringList{"h", "+", "u", "s"} << "text" << "";
}

void TestXmlMarkup::reading()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, path);
    QFETCH(QString, what);
    QFETCH(QString, expected);
    CXmlMarkup xml;
    xml.LoadText(text.toStdString());
    for (const QString &step : path) {
        if (step == "+")
            xml.EnterNode();
        else if (step == "-")
            xml.LeaveNode();
        else
            xml.FindNode(step.toUtf8().constData());
    }
    // Reads the text, or the named attribute, of wherever the path left the position.
    std::string got = what == "text" ? xml.GetNodeText() : xml.GetAttr(what.toUtf8().constData());
    QCOMPARE(QString::fromStdString(got), expected);
}

void TestXmlMarkup::decoding_data()
{
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QByteArray>("out");
    QTest::newRow("hex A") << QByteArray("&#x41;") << QByteArray("A");
    QTest::newRow("dec A") << QByteArray("&#65;") << QByteArray("A");
    // Code points above 0x7F come out as their UTF-8 bytes, three or four of them.
    QTest::newRow("three bytes") << QByteArray("&#20013;") << QByteArray("\xE4\xB8\xAD");
    QTest::newRow("four bytes") << QByteArray("&#x1F600;") << QByteArray("\xF0\x9F\x98\x80");
    // Only the five XML entity names are decoded; any other stays as written.
    QTest::newRow("named outside table") << QByteArray("&copy;") << QByteArray("&copy;");
    // Zero, negative values, values beyond 0x10FFFF and surrogates are left as written, like the
    // rows below.
    QTest::newRow("zero") << QByteArray("&#0;") << QByteArray("&#0;");
    // The digits are read as the C library reads a number: blanks and a sign
    // before them are taken, and reading stops at the first other byte.
    QTest::newRow("digits then letters") << QByteArray("&#65abc;") << QByteArray("A");
    QTest::newRow("blank before digits") << QByteArray("&# 65;") << QByteArray("A");
    QTest::newRow("hex digits then others") << QByteArray("&#x41zz;") << QByteArray("A");
    QTest::newRow("plus sign") << QByteArray("&#+66;x") << QByteArray("Bx");
    QTest::newRow("no digits") << QByteArray("&#abc;") << QByteArray("&#abc;");
    QTest::newRow("negative") << QByteArray("&#-65;") << QByteArray("&#-65;");
    QTest::newRow("more than seven bytes") << QByteArray("&#12345678;") << QByteArray("&#12345678;");
    QTest::newRow("beyond unicode") << QByteArray("&#x110000;") << QByteArray("&#x110000;");
    QTest::newRow("surrogate") << QByteArray("&#xD800;") << QByteArray("&#xD800;");
    // A name cut short by the end of the input stays as it is.
    QTest::newRow("cut name") << QByteArray("a&am") << QByteArray("a&am");
    QTest::newRow("all five") << QByteArray("&lt;&amp;&gt;&apos;&quot;") << QByteArray("<&>'\"");
}

void TestXmlMarkup::decoding()
{
    QFETCH(QByteArray, in);
    QFETCH(QByteArray, out);
    QCOMPARE(QByteArray::fromStdString(CXmlMarkup::DecodeEntities(in.constData(), in.size())), out);
    // Encoding and decoding are inverse for any text.
    const std::string raw = in.toStdString();
    // INS_QUOTES makes the encoder escape quotes as well; decoding the encoded form must give the
    // input back byte for byte, the '&' of every input included.
    const std::string enc = CXmlMarkup::EncodeEntities(raw, CXmlMarkup::INS_QUOTES);
    QCOMPARE(CXmlMarkup::DecodeEntities(enc.data(), int(enc.size())), raw);
}

void TestXmlMarkup::appendLayouts_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");
    // The new child goes last among Configure's children, on its own CRLF-ended line after the
    // existing content, without the indent a has.
    QTest::newRow("with content") << QByteArray("<Configure>\r\n  <a>1</a>\r\n</Configure>") << "v"
                                  << QByteArray("<Configure>\r\n  <a>1</a>\r\n<k>v</k>\r\n</Configure>");
    // An element without content, like a self-closing one below, gets CRLF lines around the new
    // child.
    QTest::newRow("no content") << QByteArray("<Configure></Configure>") << "v"
                                << QByteArray("<Configure>\r\n<k>v</k>\r\n</Configure>");
    QTest::newRow("empty element") << QByteArray("<Configure/>") << "v"
                                   << QByteArray("<Configure>\r\n<k>v</k>\r\n</Configure>");
    // An empty value gives an empty element, <k/>.
    QTest::newRow("empty value") << QByteArray("<Configure/>") << ""
                                 << QByteArray("<Configure>\r\n<k/>\r\n</Configure>");
    // In text <, & and > are escaped while both quotes stay as they are.
    QTest::newRow("entities") << QByteArray("<Configure></Configure>") << "a<&>\"'"
                              << QByteArray("<Configure>\r\n<k>a&lt;&amp;&gt;\"'</k>\r\n</Configure>");
}

void TestXmlMarkup::appendLayouts()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    CXmlMarkup xml;
    xml.LoadText(before.toStdString());
    QVERIFY(xml.FindNode("Configure"));
    QVERIFY(xml.EnterNode());
    // EnterNode first puts the position among Configure's children.
    QVERIFY(xml.AppendNode("k", value.toUtf8().constData()));
    QCOMPARE(QByteArray::fromStdString(xml.GetDoc()), after);
    // The appended node becomes current, so its text reads back as the value.
    QCOMPARE(QString::fromStdString(xml.GetNodeText()), value);
    CXmlMarkup again;
    QVERIFY(again.LoadText(xml.GetDoc()));
}

void TestXmlMarkup::saveReportsFailure()
{
    QTemporaryDir dir;
    CXmlMarkup xml;
    xml.LoadText("<r/>");
    // The result text is the C library's message for the error, nothing else.
    const QString missing = dir.filePath("no/such/dir/x.xml");
    // A missing folder gives ENOENT and no file, nor its folders, is created.
    QVERIFY(!xml.Save(missing.toLocal8Bit().constData()));
    QCOMPARE(xml.GetResult(), std::string(std::strerror(ENOENT)));
    QVERIFY(!QFile::exists(missing));
    QVERIFY(QDir(dir.path()).mkdir("folder"));
    // A folder as the target gives EISDIR.
    QVERIFY(!xml.Save(dir.filePath("folder").toLocal8Bit().constData()));
    QCOMPARE(xml.GetResult(), std::string(std::strerror(EISDIR)));
    // A link is never written through.
    QFile target(dir.filePath("target.xml"));
    QVERIFY(target.open(QIODevice::WriteOnly) && target.write("<t/>") == 4);
    target.close();
    QVERIFY(QFile::link(target.fileName(), dir.filePath("link.xml")));
    // Saving to a symbolic link fails with ELOOP, and the link's target keeps its four bytes.
    QVERIFY(!xml.Save(dir.filePath("link.xml").toLocal8Bit().constData()));
    QCOMPARE(xml.GetResult(), std::string(std::strerror(ELOOP)));
    QCOMPARE(ReadAll(target.fileName()), QByteArray("<t/>"));

    // A failed load leaves the document as it was.
    QVERIFY(!xml.Load(dir.filePath("absent.xml").toLocal8Bit().constData()));
    QCOMPARE(xml.GetDoc(), std::string("<r/>"));

    // Backslashes in a path are folder separators.
    QDir(dir.path()).mkdir("sub");
    const QString win = dir.path() + "\\sub\\w.xml";
    // Saved through a path with backslashes, the file lands in sub/w.xml.
    QVERIFY(xml.Save(win.toLocal8Bit().constData()));
    QCOMPARE(ReadAll(dir.filePath("sub/w.xml")), QByteArray("<r/>"));
}

void TestXmlMarkup::longTagsKeepLaterOffsets()
{
    // A start tag longer than 22 bits and an end tag longer than 511 bytes.
    const std::string big(5 * 1024 * 1024, 'v');
    const std::string name(700, 'n');
    // The attribute makes a's start tag over 5,242,880 bytes, past the 4,194,304 that 22 bits
    // hold; the 700-byte name makes an end tag of 703 bytes.
    std::string doc = "<r><a x=\"" + big + "\">t</a><" + name + ">u</" + name + "><b>w</b></r>";
    CXmlMarkup xml;
    QVERIFY(xml.LoadText(doc));
    QVERIFY(xml.FindNode("r"));
    QVERIFY(xml.EnterNode());
    QVERIFY(xml.FindNode("a"));
    // Both edits shift the offsets of everything after them; b must still be found with its own
    // text.
    QVERIFY(xml.SetNodeText("longer text"));
    QVERIFY(xml.FindNode(name.c_str()));
    QVERIFY(xml.SetNodeText("z"));
    QVERIFY(xml.FindNode("b"));
    QCOMPARE(xml.GetNodeText(), std::string("w"));
    CXmlMarkup fresh;
    QVERIFY(fresh.LoadText(xml.GetDoc()));
    QVERIFY(fresh.Layout() == xml.Layout());
}

void TestXmlMarkup::nodeWalkAndMarkup()
{
    const std::string doc = "<?pi a='1'?><r><x n='1'/>  <x n='2'>t<!--c--><![CDATA[d]]></x>\r\n<y/></r>";
    CXmlMarkup xml;
    QVERIFY(xml.LoadText(doc));
    QVERIFY(xml.FindNode("r"));
    // Bookmarks r under the name "root" for ReturnToMark below.
    QVERIFY(xml.MarkPosition("root"));
    // FindInNode searches r's children without entering: the first x, the second x, then nothing;
    // the true flag starts again at the first.
    QVERIFY(xml.FindInNode("x"));
    QVERIFY(xml.FindInNode("x"));
    QVERIFY(!xml.FindInNode("x"));
    QVERIFY(xml.FindInNode("x", true));
    // Entering makes the current child (the first x) current.
    QVERIFY(xml.EnterNode());
    QVERIFY(xml.FindNode("x"));
    // The location gives the index among same-named siblings, counted from 1.
    QCOMPARE(xml.GetNodeLocation(), std::string("/r/x[2]"));
    QCOMPARE(xml.GetAttrNameAt(0), std::string("n"));
    // An index past the last attribute gives an empty name.
    QCOMPARE(xml.GetAttrNameAt(1), std::string());
    // The element's markup runs on over the CRLF after its end tag, while the inner markup stops
    // before the end tag.
    QCOMPARE(xml.GetElementMarkup(), std::string("<x n='2'>t<!--c--><![CDATA[d]]></x>\r\n"));
    QCOMPARE(xml.GetInnerMarkup(), std::string("t<!--c--><![CDATA[d]]>"));
    // Text and CDATA are joined and the comment is left out.
    QCOMPARE(xml.GetNodeText(), std::string("td"));
    // The node walk inside x: text, comment, CDATA, then the end.
    QVERIFY(xml.EnterNode());
    QCOMPARE(xml.StepNode(), int(CXmlMarkup::NODE_TEXT));
    QCOMPARE(xml.GetCurrentName(), std::string("#text"));
    QCOMPARE(xml.StepNode(), int(CXmlMarkup::NODE_COMMENT));
    QCOMPARE(xml.GetNodeText(), std::string("c"));
    QCOMPARE(xml.StepNode(), int(CXmlMarkup::NODE_CDATA));
    QCOMPARE(xml.GetCurrentName(), std::string("#cdata-section"));
    // StepNode gives 0 once no node is left at this level.
    QCOMPARE(xml.StepNode(), 0);
    // Only the kinds asked for.
    QVERIFY(xml.ReturnToMark("root"));
    QVERIFY(xml.EnterNode());
    // With a kind given, the walk passes over nodes of other kinds.
    QCOMPARE(xml.StepNode(CXmlMarkup::NODE_ELEMENT), int(CXmlMarkup::NODE_ELEMENT));
    QCOMPARE(xml.GetAttr("n"), std::string("1"));
    QVERIFY(xml.MarkPosition("first x"));
    QVERIFY(!xml.ReturnToMark("never saved"));
    // A bookmark to a removed element is dropped.
    QVERIFY(xml.DeleteNode());
    // Deleting the element also drops its bookmark.
    QVERIFY(!xml.ReturnToMark("first x"));
    // The two blanks after the deleted x went with it.
    QCOMPARE(xml.GetDoc(), std::string("<?pi a='1'?><r><x n='2'>t<!--c--><![CDATA[d]]></x>\r\n<y/></r>"));
    // Processing instructions carry attributes too.
    CXmlMarkup pi;
    pi.LoadText(doc);
    QCOMPARE(pi.StepNode(CXmlMarkup::NODE_PI), int(CXmlMarkup::NODE_PI));
    QCOMPARE(pi.GetCurrentName(), std::string("pi"));
    QCOMPARE(pi.GetAttr("a"), std::string("1"));
    QVERIFY(pi.SetAttr("b", "2"));
    // The new attribute is written in double quotes after the single-quoted one, and the first 18
    // bytes hold the whole changed instruction.
    QCOMPARE(pi.GetDoc().substr(0, 18), std::string("<?pi a='1' b=\"2\"?>"));
    // Copies are independent documents.
    CXmlMarkup copy = pi;
    QVERIFY(copy.FindNode("r"));
    QVERIFY(copy.SetNodeText("only text") == false); // r holds elements
    // A numeric value is accepted as well.
    QVERIFY(copy.AppendNode("z", 7, CXmlMarkup::INS_CHILD));
    QVERIFY(copy.GetDoc() != pi.GetDoc());
    // Markup that would not read back as one node is refused.
    QVERIFY(!copy.InsertNodeOfKind(CXmlMarkup::NODE_COMMENT, "a-->b"));
    QVERIFY(!copy.InsertNodeOfKind(CXmlMarkup::NODE_CDATA, "a]]>b"));
    QVERIFY(!copy.AppendFragment("<a><b></a>"));
    // An empty name is refused.
    QVERIFY(!copy.AppendNode(""));
}

void TestXmlMarkup::insertAfterNodeOfDamagedDocument_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("fragment");
    QTest::addColumn<QByteArray>("expected");
    // The stray '<' and the inserted text read as a start tag afterwards: the
    // comment must not go between the '<' and its name.
    QTest::newRow("stray '<' becomes a tag") << QByteArray("<r><<z /></r>") << QByteArray("ab")
                                            << QByteArray("<r><ab\r\n<z /><!--c-->\r\n</r>");
    // Text stays text: the comment follows the node the walk stands on.
    QTest::newRow("text stays text") << QByteArray("<r>ab<z/></r></q>") << QByteArray("cd")
                                     << QByteArray("<r>ab<!--c-->\r\ncd\r\n<z/></r></q>");
}

void TestXmlMarkup::insertAfterNodeOfDamagedDocument()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, fragment);
    QFETCH(QByteArray, expected);
    CXmlMarkup xml;
    xml.LoadText(bytes.toStdString());
    // The first element of the document, r, becomes current.
    QVERIFY(xml.FindNode(nullptr, true));
    QVERIFY(xml.EnterNode());
    // The step must land on some node inside r: the stray '<' in one row, the text ab in the
    // other.
    QVERIFY(xml.StepNode(0) != 0);
    // Its result is not checked; the expected bytes show where the fragment landed.
    xml.AppendFragment(fragment.constData());
    QVERIFY(xml.InsertNodeOfKind(CXmlMarkup::NODE_COMMENT, "c"));
    QCOMPARE(QByteArray::fromStdString(xml.GetDoc()), expected);
    CXmlMarkup fresh;
    fresh.LoadText(xml.GetDoc());
    // Even in a damaged document, the table after both insertions must match a fresh parse.
    QCOMPARE(Describe(xml.Layout()), Describe(fresh.Layout()));
}

// No widget is shown, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestXmlMarkup)
#include "tst_xmlmarkup.moc"
