// Parses any bytes as a document, walks and reads every element, edits it,
// and checks that the position table still matches a fresh parse.
#include "CXmlMarkup.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Walk(CXmlMarkup &xml, int budget)
{
    if (!xml.FindNode(nullptr, true))
        return;
    for (int n = 0; n < budget; ++n) {
        xml.GetNodeText();
        xml.GetAttr("a");
        xml.GetAttrNameAt(0);
        xml.GetCurrentName();
        if (xml.EnterNode()) {
            if (xml.FindNode())
                continue;
            xml.LeaveNode();
        }
        while (!xml.FindNode())
            if (!xml.LeaveNode())
                return;
    }
}

void CheckTable(const CXmlMarkup &xml)
{
    CXmlMarkup fresh;
    fresh.LoadText(xml.GetDoc());
    if (!(fresh.Layout() == xml.Layout()))
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the edits; the rest is the document.
    const uint8_t ops = data[0];
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    CXmlMarkup xml;
    xml.LoadText(text);
    xml.IsValidDocument();
    Walk(xml, 4096);
    CheckTable(xml);

    if (!xml.FindNode(nullptr, true))
        xml.AppendNode("root", "r");
    if (ops & 1)
        xml.SetNodeText("t<&>");
    if (ops & 2)
        xml.AppendNode("n", "v", CXmlMarkup::INS_CHILD);
    if (ops & 4)
        xml.SetAttr("a", "q\"");
    if (ops & 8) {
        xml.EnterNode();
        xml.StepNode(0);
        xml.SetNodeText("s");
    }
    if (ops & 16)
        xml.AppendFragment(text.substr(0, 64).c_str());
    if (ops & 32)
        xml.SetInnerMarkup(text.substr(0, 64).c_str());
    if (ops & 64)
        xml.DeleteNode();
    if (ops & 128)
        xml.InsertNodeOfKind(CXmlMarkup::NODE_COMMENT, "c");
    CheckTable(xml);
    Walk(xml, 256);
    return 0;
}
