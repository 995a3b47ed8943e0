// Parse plus a full walk (every element's name, every leaf's text, one
// attribute) of a generated document, with four XML libraries in one run.
#include "CXmlMarkup.h"

#include <QDomDocument>
#include <QElapsedTimer>

#include <pugixml.hpp>
#include <tinyxml.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// Builds a document of at least the given bytes, with CRLF line ends, comments, an entity, single-
// and double-quoted attributes and empty elements. Devices are appended whole, so the size
// overshoots by up to one device.
std::string Generate(size_t bytes)
{
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- generated -->\r\n<Configure>\r\n";
    unsigned seed = 12345;
    for (int i = 0; doc.size() < bytes; ++i) {
        // A linear congruential step from the fixed seed 12345, so every run generates the same
        // document.
        seed = seed * 1103515245u + 12345u;
        doc += "  <device id=\"" + std::to_string(i) + "\" serial=\"D" + std::to_string(seed % 100000)
            + "\" online='" + (seed & 1 ? "true" : "false") + "'>\r\n";
        doc += "    <name>Camera &amp; door " + std::to_string(i) + "</name>\r\n";
        doc += "    <channels>\r\n";
        // 1 + seed % 4 gives one to four channels per device.
        for (unsigned c = 0; c < 1 + seed % 4; ++c)
            doc += "      <channel no=\"" + std::to_string(c) + "\"><alias>ch" + std::to_string(c)
                + "</alias><rec_folder>/data/rec/" + std::to_string(i) + "/" + std::to_string(c)
                + "</rec_folder><enabled/></channel>\r\n";
        doc += "    </channels>\r\n    <!-- note " + std::to_string(i) + " -->\r\n";
        doc += "    <greenhand_guid>" + std::to_string(seed % 2) + "</greenhand_guid>\r\n  </device>\r\n";
    }
    doc += "</Configure>\r\n";
    return doc;
}

// elements is the count that is sent back and printed. chars adds up name, leaf-text and id
// lengths so that each walk actually reads those values.
struct Sum {
    size_t elements = 0;
    size_t chars = 0;
};

// After counting an element, the walk tries to step into it and find a child. If there is none, it
// looks for a sibling, climbing out with LeaveNode until a sibling turns up or LeaveNode fails at
// the top, which ends the walk.
Sum WalkMarkup(const std::string &text)
{
    Sum s;
    CXmlMarkup xml;
    xml.LoadText(text);
    // When no first node is found, the walk returns zero counts.
    if (!xml.FindNode())
        return s;
    for (;;) {
        ++s.elements;
        s.chars += xml.GetCurrentName().size() + xml.GetNodeText().size() + xml.GetAttr("id").size();
        if (xml.EnterNode()) {
            if (xml.FindNode())
                continue;
            // The element was entered but has no child, so the walk steps back out and the sibling
            // search below continues at its level.
            xml.LeaveNode();
        }
        while (!xml.FindNode())
            if (!xml.LeaveNode())
                return s;
    }
}

void WalkPugi(const pugi::xml_node &n, Sum &s)
{
    // Text, comment and declaration nodes are skipped, so only elements are counted, as in the
    // other walkers.
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element)
            continue;
        ++s.elements;
        s.chars += strlen(c.name()) + strlen(c.attribute("id").value());
        // Leaf text counts only for elements with no element child, matching the other three
        // walkers.
        if (!c.find_child([](pugi::xml_node k) { return k.type() == pugi::node_element; }))
            s.chars += strlen(c.child_value());
        WalkPugi(c, s);
    }
}

// The document is destroyed on return, inside the timed call, so each round also pays for freeing
// the tree.
Sum WalkPugiDoc(const std::string &text)
{
    Sum s;
    pugi::xml_document doc;
    doc.load_buffer(text.data(), text.size());
    WalkPugi(doc, s);
    return s;
}

void WalkTiny(const TiXmlElement *e, Sum &s)
{
    for (; e; e = e->NextSiblingElement()) {
        ++s.elements;
        const char *id = e->Attribute("id");
        s.chars += strlen(e->Value()) + (id ? strlen(id) : 0);
        const TiXmlElement *first = e->FirstChildElement();
        if (!first && e->GetText())
            s.chars += strlen(e->GetText());
        // Recurses into the first child element; a null pointer ends the loop at once.
        WalkTiny(first, s);
    }
}

Sum WalkTinyDoc(const std::string &text)
{
    Sum s;
    TiXmlDocument doc;
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    WalkTiny(doc.RootElement(), s);
    return s;
}

void WalkDom(const QDomElement &first, Sum &s)
{
    for (QDomElement e = first; !e.isNull(); e = e.nextSiblingElement()) {
        ++s.elements;
        // Qt strings are converted to UTF-8 so lengths are counted in bytes, as in the other
        // walkers.
        s.chars += size_t(e.tagName().toUtf8().size()) + size_t(e.attribute("id").toUtf8().size());
        QDomElement child = e.firstChildElement();
        if (child.isNull())
            s.chars += size_t(e.text().toUtf8().size());
        WalkDom(child, s);
    }
}

Sum WalkDomDoc(const std::string &text)
{
    Sum s;
    QDomDocument doc;
    // fromRawData wraps the string's buffer without copying it; text outlives doc in this
    // function.
    doc.setContent(QByteArray::fromRawData(text.data(), int(text.size())));
    WalkDom(doc.documentElement(), s);
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    const double mb = argc > 1 ? atof(argv[1]) : 10.0;
    const std::string text = Generate(size_t(mb * 1024 * 1024));
    printf("document: %.1f MB\n", double(text.size()) / 1024 / 1024);
    struct Lib {
        const char *name;
        std::function<Sum(const std::string &)> run;
        double best;
        Sum sum;
    };
    // Each entry starts at 1e9 ms with no elements, and keeps those values if its child reports
    // nothing.
    std::vector<Lib> libs = {{"CXmlMarkup", WalkMarkup, 1e9, {}},
                             {"pugixml", WalkPugiDoc, 1e9, {}},
                             {"TinyXML", WalkTinyDoc, 1e9, {}},
                             {"QDomDocument", WalkDomDoc, 1e9, {}}};
    // Each library runs in a process of its own, so that none of them pays
    // for the heap another one left behind; the best of five runs counts.
    for (Lib &l : libs) {
        // The pipe carries two doubles from the child to the parent: the best time and the element
        // count.
        int fds[2];
        if (pipe(fds) != 0)
            return 1;
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            // Keep freed memory in the process: the rounds after the first
            // measure parsing, not the kernel mapping fresh pages.
            mallopt(M_MMAP_THRESHOLD, 512 * 1024 * 1024);
            mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
            double best = 1e9;
            Sum sum;
            for (int round = 0; round < 5; ++round) {
                QElapsedTimer t;
                t.start();
                // The best of five rounds counts, not the median; the element count comes from the
                // last round.
                sum = l.run(text);
                best = std::min(best, t.nsecsElapsed() / 1e6);
            }
            double out[2] = {best, double(sum.elements)};
            // A short write makes the child exit with 1, and the parent then keeps the entry's
            // starting values.
            if (write(fds[1], out, sizeof out) != sizeof out)
                _exit(1);
            // _exit leaves the forked copy without running static destructors or atexit handlers.
            _exit(0);
        }
        // The parent closes its write end so that read sees end of file if the child ends without
        // writing.
        close(fds[1]);
        double in[2] = {0, 0};
        if (read(fds[0], in, sizeof in) == sizeof in) {
            l.best = in[0];
            l.sum.elements = size_t(in[1]);
        }
        close(fds[0]);
        // Each child is reaped before the next library starts, so runs never overlap.
        waitpid(pid, nullptr, 0);
    }
    // libs[1] is pugixml, the baseline of the ratio column.
    const double pugi = libs[1].best;
    printf("%-14s %10s %10s %10s %12s\n", "library", "ms (best)", "MB/s", "x pugixml", "elements");
    for (const Lib &l : libs)
        printf("%-14s %10.1f %10.1f %10.2f %12zu\n", l.name, l.best, double(text.size()) / 1024 / 1024 / (l.best / 1000),
               l.best / pugi, l.sum.elements);
    // CXmlMarkup must stay within 1.5 times pugixml and be strictly faster than TinyXML and
    // QDomDocument.
    const bool ok = libs[0].best <= 1.5 * pugi && libs[0].best < libs[2].best && libs[0].best < libs[3].best;
    printf("target (<= 1.5x pugixml, faster than TinyXML and QDomDocument): %s\n", ok ? "met" : "NOT met");
    // Returns 0 whether or not the target is met; the verdict is only printed.
    return 0;
}
