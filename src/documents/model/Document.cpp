/*
 * Answers what the library asks about one document: its path, its place among the folders, which
 * of its versions counts, and whether it shows as confirmed, opened or new. Two ideas of the
 * newest version run side by side: lastVersion(), which the download and confirmation state is
 * read from, and the order by floatVersion(), which the revision and bookmark code walks.
 * Downloads and confirmations are passed on to the version and then stamp the document's change
 * date through triggerChanges(); a server record is written field by field without that stamp.
 */
#include "documents/model/Document.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "base/AsciiCase.h"
#include "base/NotificationCenter.h"
#include "core/services/CRUtilities.h"
#include "documents/model/CRDocumentNotifications.h"
#include "documents/model/CRDocumentTypes.h"
#include "documents/model/CRPDFBookmarkCopier.h"
#include "documents/model/CRServerRecord.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Favorite.h"
#include "documents/model/Folder.h"
#include "log/Log.h"

namespace corvane {

namespace {

// False when either date is missing or both are equal, so a document never opened, or a version
// without a modification date, does not count as opened since.
bool laterThan(const std::optional<base::Date>& a, const std::optional<base::Date>& b) { return a && b && *a > *b; }

} // namespace

std::string Document::fileExtension() const {
    // std::filesystem's extension() of the name, without parsing it into a
    // path: every file name a large library's planning, downloads and
    // clean-up make asks for it. The last component's text after its last
    // dot; none when that dot is its first character ("." and ".." too).
    const std::optional<std::string> name = fileName();
    if (!name) return {};
    const std::string_view text(*name);
    const std::size_t slash = text.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? text : text.substr(slash + 1);
    if (last == "..") return {};
    const std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    // "plan.tar.gz" gives "gz"; "plan." gives an empty text, the same as no extension.
    return std::string(last.substr(dot + 1));
}

// Without a parent folder the path is the bare file name; a missing name counts as empty.
std::string Document::totalPath() const {
    std::string name = fileName().value_or("");
    if (auto* parent = parentFolder()) {
        return (std::filesystem::path(parent->totalPath()) / name).string();
    }
    return name;
}

std::optional<std::string> Document::totalParentPath() const {
    if (auto* parent = parentFolder()) {
        return parent->totalPath();
    }
    return std::nullopt;
}

std::optional<std::string> Document::fileHashForLastVersion() const {
    if (auto* v = lastVersion()) {
        return v->fileHash();
    }
    return std::nullopt;
}

// No last version, or one whose flag was never set, reads as not downloaded.
bool Document::versionDownloaded() const {
    auto* v = lastVersion();
    return v && v->isDownloaded().value_or(false);
}

bool Document::isNoticesDocument() const {
    auto* parent = parentFolder();
    return parent && parent->isNoticesSubfolder().value_or(false);
}

bool Document::isMemoDocument(const std::optional<std::string>& memoFolderName) const {
    auto* parent = parentFolder();
    if (!parent) return false;
    auto memo = parent->memoFolder();
    // An empty folder value never matches, so an empty memoFolderName setting turns no document
    // into a memo.
    return memo && !memo->empty() && memoFolderName && *memo == *memoFolderName;
}

// The path belongs to the version with the highest number, whereas versionDownloaded() reads
// lastVersion().
std::optional<std::string> Document::localURL(const CRContainerPaths& paths) const {
    auto* latest = latestVersion();
    return latest ? latest->filePath(paths) : std::nullopt;
}

// The nearest group folder going up, the parent itself included. The set of visited folders ends
// the walk if the parent links form a loop.
Folder* Document::groupFolder() const {
    std::set<const Folder*> seen;
    for (Folder* f = parentFolder(); f && seen.insert(f).second; f = f->parentFolder()) {
        if (f->documentGroup().value_or(false)) return f;
    }
    return nullptr;
}

// Collects the ancestors that lie above the topmost group folder, or all of them when there is
// none. For Root/G/Sub with G a group folder, Sub is collected, G empties the list and Root is
// added, which leaves Root alone.
std::vector<Folder*> Document::totalPathAsFolderArraySortedFromRoot(bool fromRoot) const {
    std::vector<Folder*> chain;
    Folder* parent = parentFolder();
    if (!parent) return chain;
    if (!parent->documentGroup().value_or(false)) chain.push_back(parent);
    std::set<const Folder*> seen{parent};
    for (Folder* f = parent->parentFolder(); f && seen.insert(f).second; f = f->parentFolder()) {
        if (f->documentGroup().value_or(false)) {
            chain.clear();
        } else {
            chain.push_back(f);
        }
    }
    // The walk went upwards, so the list starts with the folder nearest to the document until it
    // is turned round here.
    if (fromRoot && chain.size() > 1) std::reverse(chain.begin(), chain.end());
    return chain;
}

bool Document::isMatchingUTIs(const std::vector<std::string>& utis) const {
    const std::string uti = CRDocumentTypes::utiForFileExtension(fileExtension());
    // An extension without a known type matches nothing, not even an empty entry in the list.
    if (uti.empty()) return false;
    return std::any_of(utis.begin(), utis.end(),
                       [&](const std::string& u) { return base::asciiEqualsIgnoringCase(u, uti); });
}

bool Document::isPDF() const { return isMatchingUTIs({"com.adobe.pdf", "public.pdf"}); }

void Document::setVersionDownloaded(bool downloaded) {
    if (auto* v = lastVersion()) v->setIsDownloaded(downloaded);
    triggerChanges();
}

// Sets rather than reads: the last version is told that its download finished. The change date
// moves even when there is no version.
void Document::lastSyncDate(const CRContainerPaths& paths) {
    if (auto* v = lastVersion()) v->didDownload(paths);
    triggerChanges();
}

void Document::triggerChanges() { setLastChange(base::Date::now()); }

void Document::confirm() {
    auto* v = lastVersion();
    if (v) v->confirm();
    triggerChanges();
    // Posted last, when the version is confirmed and the change date is set. A document without a
    // folder or a version posts nothing.
    if (parentFolder() && v) {
        base::NotificationCenter::defaultCenter().post(kDocumentVersionDidConfirmNotification, this, v->objectID());
    }
}

// Not the opposite of needsToBeConfirmed(): when no confirmation is required, both are false.
bool Document::isConfirmed() const {
    auto* v = lastVersion();
    return v && v->isConfirmed() && confirmationRequired().value_or(0) != 0;
}

bool Document::needsToBeConfirmed() const {
    auto* v = lastVersion();
    // A document that requires confirmation but has no last version still counts as unconfirmed.
    return confirmationRequired().value_or(0) != 0 && !(v && v->isConfirmed());
}

// Ascending, so the newest is at the back. The stable sort leaves versions with equal numbers in
// the order versions() gave them.
std::vector<DocumentVersion*> Document::versionsSortedByVersion() const {
    auto all = versions();
    std::stable_sort(all.begin(), all.end(), [](const DocumentVersion* a, const DocumentVersion* b) {
        return a->floatVersion() < b->floatVersion();
    });
    return all;
}

DocumentVersion* Document::highestVersion(bool validOnly) const {
    DocumentVersion* best = nullptr;
    float bestNumber = 0.0f;
    for (auto* v : versions()) {
        if (validOnly && !v->isValid()) continue;
        const float number = v->floatVersion();
        // Starting from 0 with a strict comparison means a version numbered 0 or below is never
        // chosen, so the result can be null although versions exist. Of two equal numbers the
        // first met stays, while the back of the sorted list would be the last.
        if (number > bestNumber) {
            best = v;
            bestNumber = number;
        }
    }
    return best;
}

DocumentVersion* Document::latestVersion() const { return highestVersion(false); }

DocumentVersion* Document::latestValidVersion() const { return highestVersion(true); }

// Judges by the dates alone, from the highest number down. A missing date leaves that side open; a
// date equal to now is outside.
DocumentVersion* Document::lastValidVersion() const {
    const base::Date now = base::Date::now();
    auto sorted = versionsSortedByVersion();
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
        auto from = (*it)->validityDate();
        auto to = (*it)->expirationDate();
        if ((!from || *from < now) && (!to || *to > now)) return *it;
    }
    return nullptr;
}

// Walks down from the newest version while the revision stays the same and returns the lowest of
// that run. With versions 1, 2, 3 of revisions A, B, B it passes 3 and 2, meets A at 1 and returns
// 2. An older run with the same label, cut off by another revision, is not joined to it.
DocumentVersion* Document::firstVersionWithCurrentRevision() const {
    auto sorted = versionsSortedByVersion();
    if (sorted.empty()) return nullptr;
    DocumentVersion* previous = sorted.back();
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
        if ((*it)->revisionNumber() != previous->revisionNumber()) return previous;
        previous = *it;
    }
    return sorted.front();
}

std::size_t Document::distinctRevisionNumberCount() const {
    std::set<std::string> labels;
    for (auto* v : versions()) {
        // Versions without a label are not counted: A, A, B and one unset give 2.
        if (auto r = v->revisionNumber()) labels.insert(*r);
    }
    return labels.size();
}

bool Document::revisionChanged() const {
    auto sorted = versionsSortedByVersion();
    // The two newest are compared only when there are at least three versions; with fewer the
    // answer is true.
    if (sorted.size() < 3) return true;
    return sorted[sorted.size() - 1]->revisionNumber() != sorted[sorted.size() - 2]->revisionNumber();
}

// Opening any version of the newest revision after its modification counts, not just the newest
// one. If versions 2 and 3 share revision B and were modified on days 10 and 20, opening on day 15
// fails against 3 but passes against 2, so the answer is true. The walk stops at the first version
// of another revision.
bool Document::isOnceOpenedSinceLastSync() const {
    auto* fav = favorite();
    const std::optional<base::Date> opened = fav ? fav->lastOpened() : std::nullopt;
    auto all = versions();
    auto* last = lastVersion();
    if (all.size() == 1 && last) return laterThan(opened, last->modifiedDate());
    if (all.size() < 2) return false;
    auto sorted = versionsSortedByVersion();
    const auto newestRevision = sorted.back()->revisionNumber();
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
        if ((*it)->revisionNumber() != newestRevision) return false;
        if (laterThan(opened, (*it)->modifiedDate())) return true;
    }
    return false;
}

bool Document::documentWithCurrentRevisionOnceOpened(const CRDocumentMarkSettings& settings) const {
    if (settings.markNewOnRevisionChange) return isOnceOpenedSinceLastSync();
    auto* fav = favorite();
    auto* last = lastVersion();
    const std::optional<base::Date> opened = fav ? fav->lastOpened() : std::nullopt;
    return last && laterThan(opened, last->modifiedDate());
}

// The rules apply in order: the user's own mark (1 is old, 2 is new), then having been opened,
// then the modification date, then the download date. Any other mark leaves the decision to the
// later rules.
bool Document::isNew(const CRDocumentMarkSettings& settings) const {
    const auto mark = markedByUserAsOld().value_or(0);
    if (mark == 1) return false;
    if (mark == 2) return true;
    if (settings.markReadWhenOpened && isOnceOpenedSinceLastSync()) return false;
    const DocumentVersion* judged =
        settings.markNewOnRevisionChange ? firstVersionWithCurrentRevision() : lastVersion();
    if (settings.markModifiedDays) {
        const double span = *settings.markModifiedDays * secondsPerDay();
        if (span > 0) {
            auto modified = judged ? judged->modifiedDate() : std::nullopt;
            // With a positive number of days this rule decides alone. At 7 days, a version
            // modified 10 days ago is not new, even if it was downloaded yesterday. Zero or unset
            // days fall through to the download rule.
            return modified && *modified > base::Date::now().addingTimeInterval(-span);
        }
    } else {
        LOG_ERROR("could not get CRPreferences.sharedInstance.markModifiedDays");
    }
    return checkDownloadedDaysForVersion(judged, settings);
}

bool Document::checkDownloadedDaysForVersion(const DocumentVersion* version,
                                             const CRDocumentMarkSettings& settings) const {
    if (!settings.markDownloadedDays) return false;
    const double span = *settings.markDownloadedDays * secondsPerDay();
    // Zero or negative days switch the rule off.
    if (!(span > 0) || !version) return false;
    auto synced = version->lastSyncDate();
    return synced && *synced > base::Date::now().addingTimeInterval(-span);
}

void Document::addVersionsObject(DocumentVersion* version) { addToMany("versions", version); }

// Carries bookmarks from the nearest older downloaded version to the newest one, which must be
// downloaded itself. True only when the copy was made.
bool Document::copyBookmarksFromPreviouseVersion(const CRContainerPaths& paths, const CRPDFBookmarkCopier* pdf) {
    auto sorted = versionsSortedByVersion();
    if (sorted.size() < 2) return false;
    DocumentVersion* newest = sorted.back();
    if (!newest->isDownloaded().value_or(false)) return false;
    DocumentVersion* source = nullptr;
    // Starts one below the newest, which the size check above makes possible. Versions with the
    // newest one's hash are passed over, and so are two versions that both lack a hash.
    for (auto it = sorted.rbegin() + 1; it != sorted.rend(); ++it) {
        if ((*it)->isDownloaded().value_or(false) && (*it)->fileHash() != newest->fileHash()) {
            source = *it;
            break;
        }
    }
    if (!source) return false;
    if (isPDF()) return pdf && pdf->copyPDFBookmarks(*source, *newest);
    if (appType().value_or("") != "htmlzip") return false;
    auto from = source->workingFolder(paths);
    auto to = newest->workingFolder(paths);
    if (!from || !to) return false;
    const auto src = std::filesystem::path(*from) / "bookmark.json";
    // With an error code these checks do not throw; a path that cannot be examined counts as
    // absent and ends the copy.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(src, ec)) return false;
    // The newest version's folder is not made here: a folder holding only
    // the bookmarks would pass for an unpacked package.
    if (!std::filesystem::is_directory(*to, ec)) return false;
    return CRUtilities::copyFileToDestinationOverwrite(src.string(),
                                                       (std::filesystem::path(*to) / "bookmark.json").string(), true);
}

// Each field read here is overwritten, so a key missing from the record clears the stored value
// instead of keeping it.
void Document::updateDocumentWithDictionary(const base::ValueDictionary& dictionary) {
    setFileID(record::text(dictionary, "id"));
    setFolderID(record::text(dictionary, "folderID"));
    setDisplayName(record::text(dictionary, "displayName"));
    setAppType(record::text(dictionary, "type"));
    // Must follow the "type" line, because this flag overrides whatever type the record gave.
    if (record::flag(dictionary, "openInExternalApp").value_or(false)) setAppType(std::string("interaction"));
    auto confirmable = record::flag(dictionary, "isConfirmable");
    // Stored as 1, 0 or none; the confirmation checks treat 0 and none alike, as not required.
    setConfirmationRequired(confirmable ? std::optional<std::int32_t>(*confirmable ? 1 : 0) : std::nullopt);
    setIsExportable(record::flag(dictionary, "isExportable"));
    setIsSearchable(record::flag(dictionary, "isIndexable"));
    setPriority(record::integer32(dictionary, "priority"));
}
} // namespace corvane
