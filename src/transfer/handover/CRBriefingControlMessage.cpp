/*
 * Writes and reads the small XML messages that carry a command, with an optional briefing or
 * refusal reason. Reading runs its checks from cheap to costly: size, parsing, nesting depth, then
 * the queries for the content. Each refusal has its own code, from 1 to 4 in that order, with 4
 * for a missing or empty command.
 */
#include "transfer/handover/CRBriefingControlMessage.h"

#include <vector>

#include "base/XMLDocument.h"
#include "base/XMLWriter.h"

namespace corvane {

namespace {

base::Error controlError(long code, const std::string& reason) {
    return base::Error(CRBriefingControlMessage::kErrorDomain, code, "Error", reason);
}

// Depth of the element tree, walked without recursion and stopping at the
// limit, so a hostile document costs no more than its (bounded) size.
bool deeperThan(const base::XMLElement& root, std::size_t limit) {
    // The root counts as depth 1, so with a limit of 16 a document of 16 levels passes and a 17th
    // level is refused.
    std::vector<std::pair<base::XMLElement, std::size_t>> pending{{root, 1}};
    while (!pending.empty()) {
        auto [element, depth] = pending.back();
        pending.pop_back();
        if (depth > limit) return true;
        for (const auto& child : element.children()) pending.emplace_back(child, depth + 1);
    }
    return false;
}

} // namespace

std::string CRBriefingControlMessage::make(std::string_view command, const std::optional<std::string>& briefingXML) {
    base::XMLWriter writer;
    writer.writeDeclaration();
    writer.startElement("CRMessage");
    writer.writeElement("Command", command);
    // Goes in as markup, so it must be one well-formed element without an XML declaration of its
    // own, or the whole message becomes unreadable.
    if (briefingXML) writer.writeRaw(*briefingXML);
    writer.endElement();
    return writer.finish();
}

std::string CRBriefingControlMessage::makeRefusal(const std::string& reason) {
    base::XMLWriter writer;
    writer.writeDeclaration();
    writer.startElement("CRMessage");
    writer.writeElement("Command", kRefusedEditingActiveBriefing);
    writer.writeElement("Error", reason);
    writer.endElement();
    return writer.finish();
}

base::Result<CRBriefingControlMessage::Read> CRBriefingControlMessage::read(std::string_view text) {
    if (text.size() > kMaxBytes) return controlError(1, "The control message is too long.");
    auto document = base::XMLDocument::parse(text);
    if (!document) return controlError(2, "The control message is no XML document.");
    if (deeperThan(document->rootElement(), kMaxDepth)) return controlError(3, "The control message nests too deep.");
    // Matching on local-name() finds the element whatever namespace or prefix it has.
    auto commands = document->nodesForXPath("//*[local-name()='Command']");
    if (!commands || commands->empty()) return controlError(4, "The control message has no command.");
    Read read;
    read.command = commands->front().stringValue();
    if (read.command.empty()) return controlError(4, "The control message has no command.");
    auto ids = document->nodesForXPath("//*[local-name()='Briefing']/*[local-name()='CR_ID']");
    if (ids && !ids->empty()) read.briefingCRID = ids->front().stringValue();
    // Looks just below the root, where makeRefusal puts the reason, so an "Error" element deeper
    // inside a briefing is not taken for one.
    auto reasons = document->nodesForXPath("/*/*[local-name()='Error']");
    if (reasons && !reasons->empty()) read.reason = reasons->front().stringValue();
    return read;
}

} // namespace corvane
