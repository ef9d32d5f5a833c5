// Carrying the crew's work from one briefing version to the next.
#include <algorithm>
#include <filesystem>
#include <set>

#include "base/FileManager.h"
#include "base/FileUtils.h"
#include "base/Localization.h"
#include "base/XMLDocument.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/ArincMappingSection.h"
#include "briefings/model/ArincSubFolder.h"
#include "briefings/model/ArincTopic.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingDocumentFavorite.h"
#include "briefings/model/BriefingSection.h"
#include "core/services/CRPreferences.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Doubles as the localization key, since transferError passes it through base::localized.
constexpr const char* kTitle = "Transfer data error";

// Gives the failures found in this transfer one shape: the app's error domain, code -1 and a
// shared title, with the specific text last. Callers pass text that is already localized.
base::Error transferError(const std::string& text) {
    return base::Error(CRPreferences::errorDomain(), -1, base::localized(kTitle), text);
}

// Every ARINC document of a version, root folder included, in folder order.
std::vector<ArincDocument*> arincDocuments(const Briefing& briefing) {
    // Walks the folder tree breadth first: the root folder's documents, then those of each direct
    // subfolder, then the next level down. A version without an EFF or a root folder gives an
    // empty list, which fileForTopic then reports as no file.
    std::vector<ArincDocument*> out;
    auto* eff = briefing.arincEFF();
    if (!eff || !eff->subFolder()) {
        return out;
    }
    std::vector<ArincSubFolder*> pending{eff->subFolder()};
    std::set<ArincSubFolder*> seen;
    while (!pending.empty()) {
        auto* folder = pending.front();
        pending.erase(pending.begin());
        // A folder reached a second time is skipped, so a subfolder that leads back to an ancestor
        // cannot keep the loop running or list its documents twice.
        if (!seen.insert(folder).second) continue;
        for (auto* d : folder->documents()) out.push_back(d);
        for (auto* f : folder->subFolders()) pending.push_back(f);
    }
    return out;
}

// The first document in folder order whose topic has this name decides the answer, even when a
// later one carries the same topic. If that document has no file name, the result is none and the
// search does not go on.
std::optional<std::string> fileForTopic(const Briefing& briefing, const std::string& topic) {
    for (auto* d : arincDocuments(briefing)) {
        if (d->topic() && d->topic()->name() == topic) {
            return d->file();
        }
    }
    return std::nullopt;
}

base::XMLNamespaces namespacesOf(const base::XMLDocument& document) {
    // With a default namespace the tree binds the root's own prefixes; without
    // one, every declaration of the document is bound by its prefix.
    if (document.defaultNamespace()) {
        return {};
    }
    base::XMLNamespaces out;
    for (const auto& [prefix, uri] : document.allNamespaces()) {
        if (!prefix.empty()) out.emplace(prefix, uri);
    }
    return out;
}

// An expression that cannot be evaluated and one that matches nothing both give a null element, so
// callers need a single isNull check.
base::XMLElement firstNode(const base::XMLDocument& document, const std::string& xpath) {
    auto nodes = document.nodesForXPath(xpath, namespacesOf(document));
    return nodes.ok() && !nodes->empty() ? nodes->front() : base::XMLElement();
}

// The expression without its last "/"-separated step; empty when none is left.
std::string shortened(const std::string& xpath) {
    // Repeated slashes are stripped as well: "/a//b" is cut at its last slash to "/a/" and then to
    // "/a". "/a" itself gives an empty text, which ends the climb in
    // dataFileWithXPathArrayFromFile before it passes the root.
    auto slash = xpath.rfind('/');
    if (slash == std::string::npos || slash == 0) {
        return {};
    }
    auto cut = xpath.substr(0, slash);
    while (!cut.empty() && cut.back() == '/') cut.pop_back();
    return cut;
}

} // namespace

// Pairs the documents of both versions by ARINC file name and by the file name of their mapping
// section, because the records themselves differ between versions. Two absent section names count
// as equal. The first source document that fits wins, and a target document without a partner
// keeps its marks. The changes stay unsaved in the context.
void BriefingDescription::transferNotesAndFavoritesFromBriefingToBriefing(Briefing& source, Briefing& target) {
    auto sourceDocuments = source.allBriefingDocuments();
    for (auto* d : target.allBriefingDocuments()) {
        auto* dArinc = d->arincDocument();
        auto* dMapping = d->section() ? d->section()->mappingSection() : nullptr;
        if (!dArinc) continue;
        for (auto* e : sourceDocuments) {
            auto* eArinc = e->arincDocument();
            auto* eMapping = e->section() ? e->section()->mappingSection() : nullptr;
            if (!eArinc || eArinc->file() != dArinc->file()) continue;
            if ((eMapping ? eMapping->filename() : std::nullopt) != (dMapping ? dMapping->filename() : std::nullopt)) {
                continue;
            }
            auto* from = e->documentFavorite();
            auto* to = d->documentFavorite();
            // A target document without a favourite record gets one in the target's own context,
            // linked from both sides, so the marks below have somewhere to go.
            if (!to) {
                to = target.managedObjectContext()->insertNewObject<BriefingDocumentFavorite>(
                    BriefingDocumentFavorite::kEntityName);
                to->setBriefingDocument(d);
                d->setDocumentFavorite(to);
            }
            // The source overrides the target even when it has nothing: without a source record
            // the target becomes not favourite and its note is cleared.
            to->setIsFavorite(from ? from->isFavorite().value_or(false) : false);
            to->setNote(from ? from->note() : std::nullopt);
            // Writing the same text back through setStateText leaves stateChangeDate alone, which
            // changeBriefingState might not.
            target.setStateText(target.stateText()); // observers see the version change
            break;
        }
    }
}

// Mind the argument order: the target file comes before the source file. The merge is completed in
// memory first, so when either file cannot be parsed the target on disk is left as it is.
base::Result<void> BriefingDescription::writeXPathArrayToDataFileFromFile(const std::vector<std::string>& xpaths,
                                                                         const std::string& targetFile,
                                                                         const std::string& sourceFile) {
    auto merged = dataFileWithXPathArrayFromFile(xpaths, targetFile, sourceFile);
    if (!merged) return merged.error();
    return base::FileManager::writeAtomically(targetFile, *merged);
}

// Builds the target's new text in memory and writes neither file. For each expression the first
// matching source element supplies the value, and an empty source value still replaces what the
// target had.
base::Result<std::string> BriefingDescription::dataFileWithXPathArrayFromFile(const std::vector<std::string>& xpaths,
                                                                              const std::string& targetFile,
                                                                              const std::string& sourceFile) {
    auto source = base::XMLDocument::parseFile(sourceFile);
    auto target = base::XMLDocument::parseFile(targetFile);
    if (!target.ok()) {
        return target.error();
    }
    if (!source.ok()) {
        return source.error();
    }
    for (const auto& xpath : xpaths) {
        auto from = firstNode(*source, xpath);
        // A value the source lacks is no error: the target keeps its own.
        if (from.isNull()) {
            continue;
        }
        const std::string value = from.stringValue();
        auto to = firstNode(*target, xpath);
        if (to.isNull()) {
            // Find the deepest step that the target has, and add the source's
            // element one step below it.
            std::string longer = xpath;
            // Climbs one step at a time, with longer always one step below shorter. For "/a/b/c"
            // and a target that has just "/a", the first pass tries "/a/b" and finds nothing; the
            // second has shorter "/a" and longer "/a/b", so the source's b is copied under a,
            // together with its c.
            for (std::string shorter = shortened(xpath); !shorter.empty(); longer = shorter, shorter = shortened(shorter)) {
                auto parent = firstNode(*target, shorter);
                if (parent.isNull()) continue;
                auto missing = firstNode(*source, longer);
                if (missing.isNull()) break;
                auto added = parent.addChildCopy(missing);
                // The full expression is tried again because the copy may not satisfy it. With
                // "/a/b[2]" and a target that has no b, the copied element becomes the first b, so
                // the expression still finds nothing and the copy is taken out again.
                to = firstNode(*target, xpath);
                if (to.isNull() && !added.isNull()) added.removeFromParent();
                break;
            }
        }
        if (!to.isNull()) {
            to.setStringValue(value);
        }
    }
    return target->xmlString();
}

// Works in three passes: merge every entry in memory, write each result beside its target, then
// rename them into place. Any entry that fails ends the transfer before the second pass, so no
// target file has been changed by then.
base::Result<void> BriefingDescription::transferOFPDataFromBriefingToBriefing(const CRContainerPaths& paths,
                                                                              Briefing& source, Briefing& target) {
    auto sourceFolder = source.temporaryFolderPath(paths);
    auto targetFolder = target.temporaryFolderPath(paths);
    if (!targetFolder) {
        return transferError(base::localized("Mapping table not found"));
    }
    // The table is read from the target's package, so the newer version determines which values
    // are taken over.
    auto table = base::XMLDocument::parseFile((fs::path(*targetFolder) / kTransferTableName).string());
    if (!table.ok()) {
        return transferError(base::localized("Mapping table not found"));
    }
    // Matching on the local name finds the Document elements whatever namespace the table uses.
    auto entries = table->nodesForXPath("//*[local-name()='Document']");
    std::optional<base::Error> error;
    std::vector<std::string> notTransferred;
    // Every target file's new text, written only once all of them are made.
    std::vector<std::pair<fs::path, std::string>> merged;
    for (const auto& entry : entries.ok() ? *entries : std::vector<base::XMLElement>{}) {
        const std::string topic = entry.attribute("topic").value_or("");
        const std::string file = entry.attribute("file").value_or("");
        std::optional<std::string> sourceFile;
        std::optional<std::string> targetFile;
        // A topic is resolved separately in each version, since the file behind it may be named
        // differently in the two. A file entry uses one name for both sides, and when an entry has
        // both attributes the topic counts.
        if (!topic.empty()) {
            sourceFile = fileForTopic(source, topic);
            targetFile = fileForTopic(target, topic);
            if (!sourceFile) {
                error = transferError(base::localized("Source OFP file not found"));
            } else if (!targetFile || targetFile->empty()) {
                error = transferError(base::localized("Target OFP file not found"));
            }
        } else if (!file.empty()) {
            sourceFile = targetFile = file;
        } else {
            error = transferError(base::localized("Wrong format of transfer table"));
        }
        // Once an error is set, later entries are still checked but no longer merged, because the
        // result can no longer be written. Past this point both file names hold a value, which the
        // dereferences below depend on.
        if (error || !sourceFolder) {
            continue;
        }
        // Names from the table and the package become paths only as plain names.
        if (!base::FileUtils::isPlainFileName(*sourceFile) || !base::FileUtils::isPlainFileName(*targetFile)) {
            notTransferred.push_back(*sourceFile);
            continue;
        }
        const fs::path s = fs::path(*sourceFolder) / *sourceFile;
        const fs::path t = fs::path(*targetFolder) / *targetFile;
        std::error_code ec;
        // A file missing on either side is collected by name instead of ending the loop, so the
        // final message can list all such files together.
        if (!fs::is_regular_file(s, ec)) {
            notTransferred.push_back(*sourceFile);
            continue;
        }
        if (!fs::is_regular_file(t, ec)) {
            notTransferred.push_back(*targetFile);
            continue;
        }
        std::vector<std::string> xpaths;
        // Each child element's text is one XPath expression. An entry without children asks for
        // nothing and is passed over without an error.
        for (const auto& child : entry.children()) {
            xpaths.push_back(child.stringValue());
        }
        if (xpaths.empty()) continue;
        // A file named twice takes the second entry's values over the first's.
        auto pending = std::find_if(merged.begin(), merged.end(), [&](const auto& m) { return m.first == t; });
        std::string staged;
        // The merge reads its target from disk, but an earlier entry's result for this file is
        // still in memory. That text is put into a temporary file to serve as the target, so the
        // second entry builds on the first instead of replacing it.
        if (pending != merged.end()) {
            staged = (t.string() + ".transfer");
            if (!base::FileManager::writeAtomically(staged, pending->second).ok()) {
                notTransferred.push_back(*targetFile);
                continue;
            }
        }
        auto text = dataFileWithXPathArrayFromFile(xpaths, staged.empty() ? t.string() : staged, s.string());
        if (!staged.empty()) fs::remove(staged, ec);
        if (!text.ok()) {
            notTransferred.push_back(*sourceFile);
            continue;
        }
        // The iterator is still valid here because merged has not changed since the search; the
        // vector grows only in the branch that does not use it.
        if (pending != merged.end())
            pending->second = std::move(*text);
        else
            merged.emplace_back(t, std::move(*text));
    }
    // The list of files takes the place of any error set from a table entry, so the user sees the
    // names.
    if (!notTransferred.empty()) {
        std::string text = base::localized("Could not transfer all the data");
        for (const auto& name : notTransferred) text += "\n" + name;
        error = transferError(text);
    }
    if (error) {
        return *error;
    }
    // Nothing is written before every entry has been read: each new file is
    // staged beside its target first, and only then moved over it.
    std::vector<std::pair<fs::path, fs::path>> staged;
    // May run after some files have been moved: their temporary names no longer exist, and
    // removing an absent path is not an error.
    auto discard = [&staged] {
        std::error_code ignored;
        for (const auto& [temporary, target] : staged) fs::remove(temporary, ignored);
    };
    for (const auto& [target, text] : merged) {
        fs::path temporary = target;
        temporary += ".transfer";
        if (auto written = base::FileManager::writeAtomically(temporary.string(), text); !written.ok()) {
            // The failed file joins the list before the clean-up, so whatever was left under its
            // temporary name is removed too.
            staged.emplace_back(temporary, target);
            discard();
            return transferError(base::localized("Could not transfer all the data") + "\n" +
                                 target.filename().string());
        }
        staged.emplace_back(temporary, target);
    }
    for (const auto& [temporary, target] : staged) {
        std::error_code ec;
        // The temporary file lies in the same folder as its target, so this is a rename within one
        // directory that replaces the existing file.
        fs::rename(temporary, target, ec);
        if (ec) {
            discard();
            return transferError(base::localized("Could not transfer all the data") + "\n" +
                                 target.filename().string());
        }
    }
    return {};
}

// The notes step has no way to fail, which is what lets it run last without an undo. Its changes
// to the records are left for the caller to save.
base::Result<void> BriefingDescription::transferDataFromBriefingToBriefing(const CRContainerPaths& paths,
                                                                           Briefing& source, Briefing& target) {
    // The entered values first: when they cannot all move, the notes and
    // favourites stay where they are too, so a failed transfer leaves the
    // target as it was.
    if (auto ofp = transferOFPDataFromBriefingToBriefing(paths, source, target); !ofp) return ofp.error();
    transferNotesAndFavoritesFromBriefingToBriefing(source, target);
    return {};
}

} // namespace corvane
