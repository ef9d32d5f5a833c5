/*
 * Brings the stored weblinks in line with a JSON reply. handleJSONData() checks size, nesting and
 * form before it touches the context, indexes the stored links by id, then updates or inserts one
 * link per listed id and finally deletes the stored links that were not listed. The small helpers
 * turn loosely typed JSON fields into text or a boolean, so an odd type in a field does not stop
 * the import.
 */
#include "weblinks/model/CRWeblinkImport.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "base/AsciiCase.h"
#include "base/Error.h"
#include "base/JSON.h"
#include "base/Localization.h"
#include "store/ManagedObjectContext.h"
#include "weblinks/model/LinkListItem.h"

namespace corvane {

namespace {

using json = nlohmann::json;

base::Error importError(long code, std::string reason) {
    return base::Error(CRWeblinkImport::kErrorDomain, code, base::localized("Read Metadata Error"), std::move(reason));
}

// A text field: a string as it is, anything else as the empty text.
std::string textOf(const json& entry, const char* key) {
    auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The link's id: a string, a number as its decimal text, a boolean as
// "true" or "false"; anything else is the empty text.
std::string guidOf(const json& entry) {
    // The number 42 and the string "42" give the same id, so a reply that changes the type still
    // finds its stored link.
    auto it = entry.find("guid");
    if (it == entry.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return it->dump();
    if (it->is_number_float()) return it->dump();
    if (it->is_boolean()) return it->get<bool>() ? "true" : "false";
    return {};
}

bool openInternal(const json& entry) {
    auto it = entry.find("open_internal");
    if (it == entry.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    if (it->is_string()) return CRWeblinkImport::looseBoolean(it->get<std::string>());
    return false;
}

} // namespace

bool CRWeblinkImport::looseBoolean(std::string_view text) {
    // The text is not trimmed: "YES" is true, " yes" is not.
    const std::string lower = base::asciiLowercase(text);
    return lower == "true" || lower == "y" || lower == "t" || lower == "yes" || lower == "1";
}

base::Result<CRWeblinkImport::Summary> CRWeblinkImport::handleJSONData(std::string_view text,
                                                                       store::ManagedObjectContext& context) {
    // Checked before parsing, so an oversized reply costs no parse.
    if (text.size() > kMaxJSONBytes) return importError(1, "The weblinks are too large.");
    base::JSONRefusal why;
    auto parsed = base::parseJSON(text, kMaxJSONDepth, &why);
    if (!parsed && why.kind == base::JSONRefusal::Kind::TooDeep)
        return importError(2, "The weblinks are nested too deeply.");
    // A reply without the list is no statement that there are no links.
    if (!parsed || !parsed->is_object()) return importError(3, base::localized("JSON file could not be parsed"));
    const json& root = *parsed;
    auto list = root.find("weblinks");
    if (list == root.end() || !list->is_array()) return importError(4, "The reply has no \"weblinks\" list.");

    auto existing = context.fetchObjectsForEntityNameWithPredicate(LinkListItem::kEntityName);
    if (!existing.ok()) return existing.error();
    // emplace() keeps the first link for an id. A second stored link with the same id, or one
    // without an id, is never matched and goes with the deletions at the end.
    std::map<std::string, LinkListItem*> byID;
    for (auto* object : *existing)
        if (auto* link = dynamic_cast<LinkListItem*>(object); link && link->linkEntryID())
            byID.emplace(*link->linkEntryID(), link);

    Summary summary;
    std::set<LinkListItem*> listed;
    for (const auto& entry : *list) {
        if (!entry.is_object()) {
            summary.refused.push_back("an entry that is not a record");
            continue;
        }
        const std::string id = guidOf(entry);
        // A reference into the map, so an inserted link is found again under its id. Entries with
        // the same id, including those whose id is the empty text, end in one link that holds the
        // values of the last.
        LinkListItem*& link = byID[id];
        if (!link) link = context.insertNewObject<LinkListItem>(LinkListItem::kEntityName);
        if (!link) return importError(5, "The store has no weblinks.");
        link->setLinkEntryID(id);
        const std::string title = textOf(entry, "title"), comment = textOf(entry, "description");
        // A changed title or comment is indexed again.
        if (link->displayName() != title || link->linkComment() != comment) link->setIsIndexed(false);
        link->setDisplayName(title);
        link->setLinkComment(comment);
        link->setLinkEntry(textOf(entry, "url"));
        link->setState(textOf(entry, "category"));
        link->setOpenIn(std::string(openInternal(entry) ? "CorvaneApp" : "Browser"));
        // A repeated id finds its link already in the set and is not counted twice.
        if (listed.insert(link).second) ++summary.links;
    }
    // Fetched before the loop above, so links inserted there are not in it. An empty "weblinks"
    // array is a valid list and deletes every stored link.
    for (auto* object : *existing) {
        auto* link = dynamic_cast<LinkListItem*>(object);
        if (!link || listed.count(link)) continue;
        (void)context.deleteObject(link);
        ++summary.deleted;
    }
    return summary;
}

} // namespace corvane
