/*
 * Reads a mapping file into store records and answers questions about its sections. Control runs
 * from path to bytes to parsed document, then down through groups, sections, files and topic
 * masks, which are inserted into the caller's context and linked to their parents. Size, read and
 * parse failures return before the first insert, and no step here calls a save. The
 * ArincMappingSection methods at the end work on the stored records and need no XML.
 */
#include "briefings/model/ArincMapping.h"

#include <array>
#include <system_error>

#include "base/FileManager.h"
#include "base/XMLDocument.h"
#include "briefings/model/ArincMappingGroup.h"
#include "briefings/model/ArincMappingSection.h"
#include "briefings/model/ArincMappingSectionFile.h"
#include "briefings/model/ArincMappingTopic.h"
#include "briefings/model/ArincTopic.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/XMLTreeElement.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

namespace {

// A failed query looks the same as one without matches: an empty list and no error.
std::vector<base::XMLElement> query(const base::XMLElement& element, const char* path) {
    auto found = element.nodesForXPath(path);
    return found.ok() ? *found : std::vector<base::XMLElement>{};
}

// Queries on the elements of a mapping match only elements in no namespace;
// the element's own default namespace must not be bound for them.
std::vector<base::XMLElement> plainChildren(const base::XMLElement& element, std::string_view name,
                                            std::string_view childName) {
    // Children of all matching holders are gathered in document order, so two "Sections" elements
    // in one group read as one list.
    std::vector<base::XMLElement> out;
    for (const auto& holder : element.children()) {
        if (holder.localName() != name || holder.namespaceURI()) continue;
        for (const auto& child : holder.children()) {
            if (child.localName() == childName && !child.namespaceURI()) out.push_back(child);
        }
    }
    return out;
}

} // namespace

std::optional<ArincMapping> ArincMapping::arincMappingWithContentsOfURLInContext(const std::filesystem::path& path,
                                                                               store::ManagedObjectContext& context) {
    std::error_code ec;
    // The size is checked before the read, so that an oversized file is not loaded. With ec a
    // missing file is reported here instead of throwing. A file of exactly 8388608 bytes is still
    // read.
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxFileBytes) {
        return std::nullopt;
    }
    auto data = base::FileManager::readFile(path);
    if (!data.ok()) {
        return std::nullopt;
    }
    // The view borrows the bytes of data, which stay alive until the call has returned.
    return initWithDataInContext(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()), context);
}

std::optional<ArincMapping> ArincMapping::initWithDataInContext(std::string_view data,
                                                                store::ManagedObjectContext& context) {
    auto document = base::XMLDocument::parse(data);
    if (!document.ok()) {
        return std::nullopt;
    }
    // XML that parses but has no matching groups gives a mapping with an empty list, not nullopt.
    ArincMapping mapping;
    mapping.setMappingGroups(readXMLDocumentInContext(*document, context));
    return mapping;
}

std::vector<ArincMappingGroup*> ArincMapping::readXMLDocumentInContext(const base::XMLDocument& document,
                                                                       store::ManagedObjectContext& context) {
    // Plain pointers to the context's records: the list is usable only as long as those records
    // exist.
    std::vector<ArincMappingGroup*> groups;
    // Elements in no namespace only: "//Groups/Group" with nothing bound.
    auto found = document.rootElement().isNull()
                     ? std::vector<base::XMLElement>{}
                     : query(document.rootElement(), "//*[local-name()='Groups' and namespace-uri()='']/"
                                                     "*[local-name()='Group' and namespace-uri()='']");
    for (const auto& element : found) {
        XMLTreeElement g(element);
        auto* group = context.insertNewObject<ArincMappingGroup>(ArincMappingGroup::kEntityName);
        // IDs are stored as read; groups or sections with the same ID are neither merged nor
        // refused.
        group->setGroupID(g.intAttributeOrNilForName("groupID"));
        group->setName(g.stringAttributeOrNilForName("name"));
        std::vector<store::ManagedObject*> sections;
        for (const auto& sectionElement : plainChildren(element, "Sections", "Section")) {
            XMLTreeElement s(sectionElement);
            auto* section = context.insertNewObject<ArincMappingSection>(ArincMappingSection::kEntityName);
            section->setSectionID(s.intAttributeOrNilForName("sectionID"));
            section->setName(s.stringAttributeOrNilForName("name"));
            section->setFilename(s.stringAttributeOrNilForName("filename"));
            section->setType(s.stringAttributeOrNilForName("type"));
            section->setCrViewer(s.stringAttributeOrNilForName("crViewer"));
            std::vector<store::ManagedObject*> files;
            for (const auto& fileElement : plainChildren(sectionElement, "Files", "File")) {
                auto* file = context.insertNewObject<ArincMappingSectionFile>(ArincMappingSectionFile::kEntityName);
                file->setName(XMLTreeElement(fileElement).stringAttributeOrNilForName("name"));
                file->setType(XMLTreeElement(fileElement).stringAttributeOrNilForName("type"));
                files.push_back(file);
            }
            // The relation is named by a string, so the compiler does not catch a name that
            // differs from the one ArincMappingSection declares.
            section->setToMany("files", files);
            std::vector<store::ManagedObject*> topics;
            for (const auto& topicElement : plainChildren(sectionElement, "Topics", "Topic")) {
                auto* topic = context.insertNewObject<ArincMappingTopic>(ArincMappingTopic::kEntityName);
                topic->setName(XMLTreeElement(topicElement).stringAttributeOrNilForName("name"));
                topics.push_back(topic);
            }
            section->setToMany("topics", topics);
            sections.push_back(section);
        }
        // A group without sections keeps its relation untouched, whereas files and topics are set
        // even when empty.
        if (!sections.empty()) {
            group->setToMany("sections", sections);
        }
        groups.push_back(group);
    }
    return groups;
}

// ---- ArincMappingSection ----

BriefingDefinition* ArincMappingSection::briefingDefinition() const {
    // Null means either that the section has no group or that its group has no definition linked.
    auto* owner = group();
    return owner ? owner->briefingDefinition_() : nullptr;
}

std::int64_t ArincMappingSection::mimeTypeIndex() const {
    // The position is the result, so moving an entry changes what callers get: "text/plain" gives
    // 2, "image/jpg" gives 7.
    static constexpr std::array<std::string_view, 8> kTypes = {"application/xml", "text/xml",        "text/plain",
                                                              "image/jpeg",      "application/pdf", "image/gif",
                                                              "image/png",       "image/jpg"};
    auto t = type();
    // An unset type and an unlisted one give the same value, which is far outside the table and
    // must not be used as an index.
    if (!t) return kMimeTypeNotFound;
    for (std::size_t i = 0; i < kTypes.size(); ++i) {
        if (kTypes[i] == *t) return static_cast<std::int64_t>(i);
    }
    return kMimeTypeNotFound;
}

std::vector<ArincMappingSectionFile*> ArincMappingSection::mappingSectionFilesForMineType(const std::string& wanted) const {
    std::vector<ArincMappingSectionFile*> out;
    for (auto* file : files()) {
        // The comparison is exact, so a difference in case or an added parameter is no match.
        if (file->type() == wanted) out.push_back(file);
    }
    return out;
}

ArincMappingSectionFile* ArincMappingSection::xslFile() const {
    // With several stylesheets the first in the order of files() is taken; null means there is
    // none.
    auto found = mappingSectionFilesForMineType(kStylesheetType);
    return found.empty() ? nullptr : found.front();
}

bool ArincMappingSection::containsTopic(const ArincTopic& topic) const {
    // One matching mask is enough and ends the search. Masks without a name are skipped, and a
    // section without masks contains no topic.
    for (auto* mask : topics()) {
        if (auto name = mask->name(); name && topic.matchesTopicMask(*name)) {
            return true;
        }
    }
    return false;
}

} // namespace corvane
