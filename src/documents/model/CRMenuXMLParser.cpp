#include "documents/model/CRMenuXMLParser.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/AsciiCase.h"
#include "base/DispatchQueue.h"
#include "base/Format.h"
#include "base/Localization.h"
#include "base/Value.h"
#include "base/XMLStreamParser.h"
#include "core/services/CRDateFormatter.h"
#include "core/services/CRPreferences.h"
#include "core/services/CRUtilities.h"
#include "documents/model/CRIndexEntryRemover.h"
#include "documents/model/CRPathSafety.h"
#include "documents/model/Document.h"
#include "documents/model/DocumentCategory.h"
#include "documents/model/DocumentVersion.h"
#include "documents/model/Folder.h"
#include "log/Log.h"
#include "store/FetchRequest.h"
#include "store/ManagedObjectContext.h"
#include "store/PersistentStoreCoordinator.h"
#include "store/StoreEngine.h"

namespace corvane {

namespace {

using Attributes = std::vector<base::XMLStreamAttribute>;

// Bounds of the table of shared texts: short texts only, and a catalogue of
// ever-new texts stops adding to it.
constexpr std::size_t kMaxSharedTexts = 4096;
constexpr std::size_t kMaxSharedTextLength = 64;

// Objects left over at the end are looked for this many rows at a time.
constexpr std::size_t kLeftOverPage = 5000;

// Maps by text that are searched with the parser's views of the
// attributes, so that a look-up makes no string.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view textValue) const { return std::hash<std::string_view>{}(textValue); }
};
template <class T>
using TextMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;

std::optional<std::string_view> attribute(const Attributes& attributes, std::string_view name) {
    for (const auto& a : attributes) {
        if (a.name == name) return a.value;
    }
    return std::nullopt;
}

std::optional<std::string> text(const Attributes& attributes, std::string_view name) {
    auto v = attribute(attributes, name);
    return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

// Absent or empty: the default; otherwise the catalogue boolean.
bool boolDefaulting(const Attributes& attributes, std::string_view name, bool fallback) {
    auto v = attribute(attributes, name);
    if (!v || v->empty()) return fallback;
    return CRMenuXMLParser::boolValueFromXMLString(*v);
}

bool platformBool(const Attributes& attributes, std::string_view name) {
    auto v = attribute(attributes, name);
    return v && base::Value::boolFromString(*v);
}

// The objects of an entity by a key, held by ID so that they may be let go.
TextMap<store::ObjectID> idsByKey(store::ManagedObjectContext& context, const char* entity, const char* key) {
    TextMap<store::ObjectID> out;
    auto all = context.fetchObjectsForEntityNameWithPredicate(entity);
    if (!all.ok()) return out;
    out.reserve(all->size());
    for (auto* o : *all) {
        if (auto k = o->get<std::string>(key)) out.emplace(*k, o->objectID());
    }
    return out;
}

// An object this pass met: by its ID until it is saved, then by its row
// number, so that a batching pass lets the ID record go with the object.
struct MetObject {
    store::ObjectID id;
    std::int64_t row = 0;
};

// The objects of one entity a pass met, in the same two forms.
class MetSet {
public:
    // Whether the object is met for the first time.
    bool insert(const store::ObjectID& id) {
        if (!id.isTemporaryID() && hasRow(id.primaryKey())) return false;
        return m_ids.insert(id).second;
    }
    bool contains(const store::ObjectID& id) const {
        return m_ids.count(id) || (!id.isTemporaryID() && hasRow(id.primaryKey()));
    }
    // The saved ones from now on by row number.
    void keepSavedByRow() {
        for (auto it = m_ids.begin(); it != m_ids.end();) {
            if (it->isTemporaryID()) {
                ++it;
                continue;
            }
            addRow(it->primaryKey());
            it = m_ids.erase(it);
        }
    }
    void clear() {
        m_ids = {};
        m_rows = {};
    }

private:
    // Row numbers are handed out densely from 1: one bit each, where a set
    // of numbers took some 40 bytes a row.
    bool hasRow(std::int64_t row) const {
        return row > 0 && std::uint64_t(row) < m_rows.size() && m_rows[std::size_t(row)];
    }
    void addRow(std::int64_t row) {
        if (row <= 0) return;
        if (std::uint64_t(row) >= m_rows.size()) m_rows.resize(std::max(std::size_t(row) + 1, m_rows.size() * 2));
        m_rows[std::size_t(row)] = true;
    }

    std::unordered_set<store::ObjectID, store::ObjectIDHash> m_ids;
    std::vector<bool> m_rows;
};

template <class T>
T* objectFor(store::ManagedObjectContext& context, const store::ObjectID& id) {
    auto o = context.existingObjectWithID(id);
    return o.ok() ? dynamic_cast<T*>(*o) : nullptr;
}

template <class T>
TextMap<T*> byKey(store::ManagedObjectContext& context, const char* entity, const char* key) {
    TextMap<T*> out;
    auto all = context.fetchObjectsForEntityNameWithPredicate(entity);
    if (!all.ok()) return out;
    out.reserve(all->size());
    for (auto* o : *all) {
        auto* t = dynamic_cast<T*>(o);
        if (!t) continue;
        if (auto k = o->get<std::string>(key)) out.emplace(*k, t);
    }
    return out;
}

} // namespace

// The state of one pass; lives on the import context's queue.
struct CRMenuXMLParser::Pass {
    CRMenuXMLParser& reader;
    store::ManagedObjectContext& context;
    bool onlyConfirmations;
    bool handOver;
    // Saves in batches and lets the saved documents and versions go (a full
    // pass over a context on the store); folders and categories stay.
    bool batching = false;
    std::size_t documentsPerSave = kDocumentsPerSave;
    std::size_t documentsSinceSave = 0;
    // Entities that had no rows when the pass began: nothing of them can be
    // left over at the end, as every object this pass made is kept.
    std::unordered_set<std::string> emptyAtStart;
    base::XMLStreamParser* xml = nullptr;

    CRMenuXMLImportSummary summary;
    std::optional<base::Error> error;
    bool isDocumentCategory = false;
    bool closed = false; // the end of "Categories" was reached
    std::size_t depth = 0;

    TextMap<Folder*> folderDictionary;
    std::vector<Folder*> folderOrder; // in reading order, for the end of "Folders"
    // Documents and versions met, by ID until saved and then by row number:
    // a batch's objects are let go once saved, and so are their ID records.
    // The documents of the batch being read (all of them when not batching)
    // by their catalogue ID; the saved ones by a hash of it, in a list sorted
    // by hash, 16 bytes a document where a map by text took some 140: a hit
    // is confirmed by the document's own ID, and an ID whose hash another had
    // taken keeps its text.
    TextMap<MetObject> documentDictionary;
    std::vector<std::pair<std::uint64_t, std::int64_t>> savedDocumentRows;
    TextMap<std::int64_t> savedDocumentRowsByText;
    MetSet versionSet;
    std::unordered_set<DocumentCategory*> categorySet;
    // The versions of the document being read, by number. Versions sit
    // inside their document's element, so one document's list at a time
    // suffices: it is read again from the document whenever another one
    // comes (the stored versions and those this pass gave it).
    Document* versionsOwner = nullptr;
    std::vector<std::pair<std::string, DocumentVersion*>> ownerVersions;

    std::optional<TextMap<Folder*>> storedFolders;
    std::optional<TextMap<store::ObjectID>> storedDocuments;
    std::optional<TextMap<DocumentCategory*>> storedCategories;
    TextMap<std::optional<base::Date>> dateCache;
    // Texts that repeat across the catalogue (folder IDs, application types,
    // version numbers and dates as written) are held once and shared by the
    // objects that carry them. The keys view the shared values' own text.
    std::unordered_map<std::string_view, store::Value> sharedTexts;

    std::optional<std::string> currentCategoryID;
    DocumentCategory* tmpCategory = nullptr;
    Document* tmpDocument = nullptr;
    DocumentVersion* tmpVersion = nullptr;
    bool inVersion = false;
    std::string currentString;
    Folder* noticesFolder = nullptr;
    Folder* memoFolder = nullptr;
    // The reader's root folder identifier, read once and then kept here.
    std::optional<std::string> rootFolderID;
    bool rootFolderIDRead = false;

    // (crUIID, fileHash) of versions whose index entries go after the save.
    std::vector<std::pair<std::string, std::string>> unindex;

    Pass(CRMenuXMLParser& r, store::ManagedObjectContext& c, bool only, bool hand)
        : reader(r), context(c), onlyConfirmations(only), handOver(hand) {}

    // Drops what only the reading needed, before the save: a large save
    // then finds that memory free for its own work.
    void releaseLookups() {
        folderDictionary = {};
        folderOrder = {};
        documentDictionary = {};
        savedDocumentRows = {};
        savedDocumentRowsByText = {};
        versionSet.clear();
        categorySet = {};
        storedFolders.reset();
        storedDocuments.reset();
        storedCategories.reset();
        dateCache = {};
        sharedTexts = {};
        ownerVersions = {};
        versionsOwner = nullptr;
    }

    void progress(const std::string& textValue) {
        if (handOver) reader.reportProgress(textValue);
    }

    void refuse(std::string what) {
        LOG_ERROR("Catalogue item refused: %@", what);
        summary.refused.push_back(std::move(what));
    }

    std::optional<base::Date> date(const Attributes& attributes, std::string_view name) {
        auto v = attribute(attributes, name);
        if (!v || v->empty()) return std::nullopt;
        if (auto it = dateCache.find(*v); it != dateCache.end()) return it->second;
        auto parsed = CRDateFormatter::createDateFromString(*v);
        if (dateCache.size() < 4096) dateCache.emplace(std::string(*v), parsed);
        return parsed;
    }

    store::Value shared(std::string_view textValue) {
        if (auto it = sharedTexts.find(textValue); it != sharedTexts.end()) return it->second;
        auto value = store::Value(std::string(textValue));
        if (sharedTexts.size() < kMaxSharedTexts && textValue.size() <= kMaxSharedTextLength)
            sharedTexts.emplace(value.asString(), value);
        return value;
    }

    store::Value sharedOrNone(const Attributes& attributes, std::string_view name) {
        auto v = attribute(attributes, name);
        return v ? shared(*v) : store::Value();
    }

    // A document or version this pass has just made holds none in every
    // attribute the catalogue sets (making it sets only its own identifier),
    // so what the catalogue leaves out is written only to one that was
    // there before: a fifth of a new document's writes went to say none again.
    template <class Object, class Owner, class T>
    static void setUnlessFreshNone(Object& o, bool fresh, void (Owner::*setter)(std::optional<T>),
                                   std::optional<T> value) {
        if (fresh && !value) return;
        (o.*setter)(std::move(value));
    }
    static void setUnlessFreshNone(store::ManagedObject& o, bool fresh, std::string_view key, store::Value value) {
        if (fresh && value.isNull()) return;
        o.set(key, std::move(value));
    }

    void markForUnindexing(DocumentVersion& v) {
        unindex.emplace_back(v.crUIID().value_or(""), v.fileHash().value_or(""));
    }

    // ---- start tags

    void start(std::string_view name, const Attributes& attributes) {
        if (++depth > kMaxDepth) {
            error = base::Error(base::XMLStreamParser::kErrorDomain, 1, "The catalogue is nested too deeply.");
            xml->abortParsing();
            return;
        }
        if (closed) return;
        if (name == "Category") {
            startCategory(attributes);
        } else if (name == "Folder") {
            if (!onlyConfirmations) startFolder(attributes);
        } else if (name == "Document") {
            onlyConfirmations ? findDocument(attributes) : registerDocument(attributes);
        } else if (name == "Version") {
            inVersion = true;
            currentString.clear();
            onlyConfirmations ? checkConfirmation(attributes) : registerVersion(attributes);
        }
    }

    void startCategory(const Attributes& attributes) {
        if (attribute(attributes, "Name") != std::optional<std::string_view>(kDocumentsCategoryName)) return;
        isDocumentCategory = true;
        if (onlyConfirmations) {
            // Whatever this pass touched before the category does not count.
            context.reset();
            documentDictionary.clear();
            savedDocumentRows.clear();
            savedDocumentRowsByText.clear();
            versionSet.clear();
            categorySet.clear();
            versionsOwner = nullptr;
            ownerVersions.clear();
            storedDocuments.reset();
            storedCategories.reset();
            tmpDocument = nullptr;
            tmpVersion = nullptr;
        }
        currentCategoryID = text(attributes, "ID");
        registerCategory(attributes);
    }

    void registerCategory(const Attributes& attributes) {
        if (!storedCategories) {
            storedCategories = byKey<DocumentCategory>(context, DocumentCategory::kEntityName, "categoryID");
        }
        const std::string id(attribute(attributes, "ID").value_or(""));
        DocumentCategory* category = nullptr;
        if (auto it = storedCategories->find(id); it != storedCategories->end() && !it->second->isDeleted()) {
            category = it->second;
        } else {
            category = context.insertNewObject<DocumentCategory>(DocumentCategory::kEntityName);
            storedCategories->emplace(id, category);
        }
        category->setCategoryName(text(attributes, "Name"));
        category->setCategoryID(text(attributes, "ID"));
        tmpCategory = category;
        if (categorySet.insert(category).second) ++summary.categories;
    }

    void startFolder(const Attributes& attributes) {
        auto parentID = attribute(attributes, "ParentFolderID");
        if (parentID && *parentID == kRootParentFolderID) {
            std::lock_guard lock(reader.m_mutex);
            reader.m_rootFolderID = text(attributes, "ID");
            rootFolderID = reader.m_rootFolderID;
            rootFolderIDRead = true;
        }
        registerFolder(attributes);
    }

    // Whether an identifier names the root folder, as the last catalogue
    // said (this one, once its root folder was read).
    bool isRootID(std::string_view id) {
        if (!rootFolderIDRead) {
            std::lock_guard lock(reader.m_mutex);
            rootFolderID = reader.m_rootFolderID;
            rootFolderIDRead = true;
        }
        return rootFolderID && *rootFolderID == id;
    }

    // `kind` and `id` name the owner in a refusal.
    std::optional<std::string> checkedRelativePath(const Attributes& attributes, std::string_view key,
                                                   std::string_view kind, std::string_view id) {
        auto value = text(attributes, key);
        if (value && !value->empty() && !CRPathSafety::isSafeRelativePath(*value)) {
            refuse(base::format("%@ of %@ %@ leaves its folder: %@", std::string(key), std::string(kind),
                                std::string(id), *value));
            return std::nullopt;
        }
        return value;
    }

    void registerFolder(const Attributes& attributes) {
        auto name = text(attributes, "Name");
        const std::string id(attribute(attributes, "ID").value_or(""));
        if ((name && *name == "RootFolder") || id.empty()) return;
        if (!storedFolders) storedFolders = byKey<Folder>(context, Folder::kEntityName, "folderID");
        Folder* folder = nullptr;
        if (auto it = folderDictionary.find(id); it != folderDictionary.end()) {
            folder = it->second;
        } else if (auto st = storedFolders->find(id); st != storedFolders->end() && !st->second->isDeleted()) {
            folder = st->second;
        } else {
            folder = context.insertNewObject<Folder>(Folder::kEntityName);
        }
        auto parentID = text(attributes, "ParentFolderID");
        const bool topLevel = parentID && isRootID(*parentID);
        folder->setParentFolderID(parentID);
        folder->setParentCategory(topLevel ? tmpCategory : nullptr);
        folder->setParentCategoryID(currentCategoryID);
        Folder* parent = nullptr;
        if (parentID) {
            if (auto it = folderDictionary.find(*parentID); it != folderDictionary.end()) parent = it->second;
        }
        setParentChecked(*folder, parent);
        folder->setFolderName(name);
        folder->setFolderMenuName(text(attributes, "MenuName"));
        folder->setFolderID(id);
        folder->setIndexDocument(checkedRelativePath(attributes, "IndexDocument", "folder", id));
        folder->setDocumentGroup(platformBool(attributes, "DocumentGroup"));
        folder->setNeedsDeletion(false);
        if (platformBool(attributes, "NoticesFolder")) {
            folder->setNoticesFolder(true);
            noticesFolder = folder;
        } else {
            folder->setNoticesFolder(false);
        }
        const auto& memo = reader.m_options.memoFolderName;
        if (topLevel && memo && !memo->empty() && name && *name == *memo) memoFolder = folder;
        if (folderDictionary.emplace(id, folder).second) {
            folderOrder.push_back(folder);
            ++summary.folders;
        }
        if (handOver) {
            CRParsedItem item{id, folder->folderMenuName().value_or("")};
            reader.deliver([item](CRXMLParser& r) { r.parsedFolder(item); });
        }
    }

    // A parent that would make the folder its own ancestor is refused.
    void setParentChecked(Folder& folder, Folder* parent) {
        std::set<const Folder*> seen;
        for (const Folder* f = parent; f && seen.insert(f).second; f = f->parentFolder()) {
            if (f == &folder) {
                refuse(base::format("folder %@ would lie inside itself", folder.folderID().value_or("")));
                folder.setParentFolder(nullptr);
                return;
            }
        }
        if (folder.parentFolder() != parent) folder.setParentFolder(parent);
    }

    // The ID of a document met, again from its row number once it was saved.
    store::ObjectID idOf(const MetObject& met) const {
        if (met.id || met.row == 0) return met.id;
        auto coordinator = context.persistentStoreCoordinator();
        const auto* model = context.model();
        const auto* entity = model ? model->entityNamed(Document::kEntityName) : nullptr;
        return coordinator && entity ? coordinator->engine().idForRow(entity, met.row) : store::ObjectID();
    }

    static std::uint64_t documentKey(std::string_view id) { return std::uint64_t(TextHash{}(id)); }

    // The document this pass met under a catalogue ID, if any.
    Document* metDocument(std::string_view id) {
        if (auto it = documentDictionary.find(id); it != documentDictionary.end())
            return objectFor<Document>(context, idOf(it->second));
        std::int64_t row = 0;
        if (auto it = savedDocumentRowsByText.find(id); it != savedDocumentRowsByText.end())
            row = it->second;
        else if (auto hashed = savedRowOf(documentKey(id)); hashed != savedDocumentRows.end())
            row = hashed->second;
        if (row == 0) return nullptr;
        auto* doc = objectFor<Document>(context, idOf(MetObject{{}, row}));
        // Another document whose ID has the same hash: not this one.
        return doc && doc->fileID() == std::optional<std::string>(std::string(id)) ? doc : nullptr;
    }

    // The saved entry of a hash among the first `sorted` (all of them by default).
    std::vector<std::pair<std::uint64_t, std::int64_t>>::const_iterator savedRowOf(
        std::uint64_t key, std::size_t sorted = SIZE_MAX) const {
        const auto end = savedDocumentRows.begin() + std::ptrdiff_t(std::min(sorted, savedDocumentRows.size()));
        auto it = std::lower_bound(savedDocumentRows.cbegin(), end, key,
                                   [](const auto& entry, std::uint64_t k) { return entry.first < k; });
        return it != end && it->first == key ? it : savedDocumentRows.cend();
    }

    // Every document met, by ID.
    template <class F>
    void forEachMetDocument(F&& f) const {
        for (const auto& [id, met] : documentDictionary) f(idOf(met));
        for (const auto& [key, row] : savedDocumentRows) f(idOf(MetObject{{}, row}));
        for (const auto& [id, row] : savedDocumentRowsByText) f(idOf(MetObject{{}, row}));
    }

    Document* storedDocument(std::string_view id) {
        if (!storedDocuments) storedDocuments = idsByKey(context, Document::kEntityName, "fileID");
        auto it = storedDocuments->find(id);
        if (it == storedDocuments->end()) return nullptr;
        auto* doc = objectFor<Document>(context, it->second);
        return doc && !doc->isDeleted() ? doc : nullptr;
    }

    // Writes what was read so far and lets the documents and versions go.
    void saveBatch() {
        documentsSinceSave = 0;
        auto saved = context.save();
        if (!saved.ok()) {
            error = saved.error();
            xml->abortParsing();
            return;
        }
        releaseSaved();
    }

    void releaseSaved() {
        if (!batching) return;
        versionsOwner = nullptr;
        ownerVersions.clear();
        // The batch's saved documents sorted in among the others by hash;
        // one whose hash another holds keeps its text.
        struct Saved {
            std::uint64_t key;
            std::int64_t row;
            const std::string* text;
        };
        std::vector<Saved> batch;
        batch.reserve(documentDictionary.size());
        for (const auto& [text, met] : documentDictionary) {
            if (met.id.isTemporaryID()) continue;
            batch.push_back({documentKey(text), met.id ? met.id.primaryKey() : met.row, &text});
        }
        std::sort(batch.begin(), batch.end(), [](const Saved& a, const Saved& b) { return a.key < b.key; });
        const std::size_t before = savedDocumentRows.size();
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const bool taken = (i > 0 && batch[i - 1].key == batch[i].key) ||
                               savedRowOf(batch[i].key, before) != savedDocumentRows.end();
            if (taken)
                savedDocumentRowsByText.emplace(*batch[i].text, batch[i].row);
            else
                savedDocumentRows.emplace_back(batch[i].key, batch[i].row);
        }
        std::inplace_merge(savedDocumentRows.begin(), savedDocumentRows.begin() + std::ptrdiff_t(before),
                           savedDocumentRows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::erase_if(documentDictionary, [](const auto& entry) { return !entry.second.id.isTemporaryID(); });
        versionSet.keepSavedByRow();
        const auto* model = context.model();
        const auto* folderEntity = model ? model->entityNamed(Folder::kEntityName) : nullptr;
        const auto* categoryEntity = model ? model->entityNamed(DocumentCategory::kEntityName) : nullptr;
        context.releaseSavedObjects([&](const store::ManagedObject& o) {
            return (folderEntity && o.entity()->isKindOf(folderEntity)) ||
                   (categoryEntity && o.entity()->isKindOf(categoryEntity));
        });
    }

    void handOverDocument(std::string_view id, Document& doc) {
        if (!handOver) return;
        CRParsedItem item{std::string(id), doc.displayName().value_or("")};
        reader.deliver([item](CRXMLParser& r) { r.parsedDocument(item); });
    }

    void registerDocument(const Attributes& attributes) {
        tmpDocument = nullptr;
        const std::string_view id = attribute(attributes, "ID").value_or("");
        auto folderID = attribute(attributes, "FolderID");
        Folder* folder = nullptr;
        if (folderID) {
            if (auto it = folderDictionary.find(*folderID); it != folderDictionary.end()) folder = it->second;
        }
        if (!folder && !(folderID && isRootID(*folderID))) return;
        auto fileName = text(attributes, "Name");
        if (fileName && !fileName->empty() && !CRPathSafety::isSafePathComponent(*fileName)) {
            refuse(base::format("document %@: file name is not one path component: %@", std::string(id), *fileName));
            return;
        }
        Document* doc = metDocument(id);
        const bool registered = doc != nullptr;
        if (!doc) doc = storedDocument(id);
        const bool fresh = !doc;
        if (!doc) {
            // Found again through the dictionary of this pass, not the stored rows.
            doc = context.insertNewObject<Document>(Document::kEntityName);
        }
        Document& d = *doc;
        d.setFileID(std::string(id));
        setUnlessFreshNone(d, fresh, "folderID", folderID ? shared(*folderID) : store::Value());
        if (d.parentFolder() != folder) d.setParentFolder(folder);
        setUnlessFreshNone(d, fresh, &Document::setDisplayName, text(attributes, "DisplayName"));
        setUnlessFreshNone(d, fresh, &Document::setFileName, std::move(fileName));
        auto cdn = text(attributes, "CDNUri");
        if (cdn && !cdn->empty()) cdn = CRUtilities::unescapeXmlString(*cdn);
        setUnlessFreshNone(d, fresh, &Document::setCdnUri, std::move(cdn));
        d.setConfirmationRequired(
            boolValueFromXMLString(attribute(attributes, "ConfirmationRequired").value_or("")) ? 1 : 0);
        auto show = attribute(attributes, "ShowInMenu");
        d.setShowInMenu(show ? boolValueFromXMLString(*show) : true);
        setUnlessFreshNone(d, fresh, "appType", sharedOrNone(attributes, "AppType"));
        setUnlessFreshNone(d, fresh, &Document::setIndexDocument,
                           checkedRelativePath(attributes, "IndexDocument", "document", id));
        setUnlessFreshNone(d, fresh, &Document::setExpirationDate, date(attributes, "Expiration"));
        setUnlessFreshNone(d, fresh, &Document::setValidityDate, date(attributes, "Validity"));
        setUnlessFreshNone(d, fresh, &Document::setTransformType, text(attributes, "TransformType"));
        setUnlessFreshNone(d, fresh, &Document::setTransformStylesheet, text(attributes, "TransformStylesheet"));
        setUnlessFreshNone(d, fresh, &Document::setTocDocument, text(attributes, "TOCDocument"));
        setUnlessFreshNone(d, fresh, &Document::setTocStylesheet, text(attributes, "TOCStylesheet"));
        d.setShowToc(boolValueFromXMLString(attribute(attributes, "ShowTOC").value_or("")));
        d.setIsExportable(boolDefaulting(attributes, "Exportable", true));
        d.setIsSearchable(boolDefaulting(attributes, "Searchable", true));
        d.setPriority(integerValueFromXMLString(attribute(attributes, "Priority").value_or("")));
        if (auto size = attribute(attributes, "FileSize"))
            setUnlessFreshNone(d, fresh, &Document::setFileSize, fileSizeFromXMLString(*size));
        d.setIsWiFiOnlySync(boolDefaulting(attributes, "WiFiOnlySync", false));
        setUnlessFreshNone(d, fresh, &Document::setConfirmBy, date(attributes, "ConfirmByDate"));
        setUnlessFreshNone(d, fresh, &Document::setOpenAt, text(attributes, "OpenAt"));
        d.setNeedsUpdate(true);
        if (!registered) {
            documentDictionary.emplace(std::string(id), MetObject{doc->objectID()});
            ++summary.documents;
        }
        tmpDocument = doc;
        handOverDocument(id, *doc);
    }

    void findDocument(const Attributes& attributes) {
        tmpDocument = nullptr;
        if (!isDocumentCategory) return;
        const std::string id(attribute(attributes, "ID").value_or(""));
        Document* doc = storedDocument(id);
        if (!doc) return;
        if (documentDictionary.emplace(id, MetObject{doc->objectID()}).second) ++summary.documents;
        tmpDocument = doc;
        handOverDocument(id, *doc);
    }

    DocumentVersion* versionOf(Document& doc, std::string_view number) {
        if (versionsOwner != &doc) {
            versionsOwner = &doc;
            ownerVersions.clear();
            for (auto* v : doc.versions()) {
                const store::Value n = v->valueForKey("version");
                if (n.kind() == store::Value::Kind::String) ownerVersions.emplace_back(n.asString(), v);
            }
        }
        // The first of equal numbers counts, as it always did.
        for (const auto& [n, v] : ownerVersions) {
            if (n == number) return v;
        }
        return nullptr;
    }

    void registerVersion(const Attributes& attributes) {
        tmpVersion = nullptr;
        if (!tmpDocument) return; // the versions of a skipped document are not read
        const std::string number(attribute(attributes, "Version").value_or(""));
        auto hash = text(attributes, "FileHash");
        if (hash && !hash->empty() && !CRPathSafety::isValidFileHash(*hash)) {
            refuse(base::format("version %@ of document %@: file hash is not 32 hexadecimal digits: %@", number,
                                tmpDocument->fileID().value_or(""), *hash));
            return;
        }
        DocumentVersion* v = versionOf(*tmpDocument, number);
        const bool fresh = !v;
        if (!v) {
            v = context.insertNewObject<DocumentVersion>(DocumentVersion::kEntityName);
            v->setDocument(tmpDocument);
            if (versionsOwner == tmpDocument) ownerVersions.emplace_back(number, v);
        }
        tmpVersion = v;
        v->set("version", shared(number));
        setUnlessFreshNone(*v, fresh, "revisionNumber", sharedOrNone(attributes, "RevisionNumber"));
        setUnlessFreshNone(*v, fresh, "modified", sharedOrNone(attributes, "Created"));
        setUnlessFreshNone(*v, fresh, &DocumentVersion::setFileHash, std::move(hash));
        setUnlessFreshNone(*v, fresh, &DocumentVersion::setModifiedDate, date(attributes, "Created"));
        setUnlessFreshNone(*v, fresh, &DocumentVersion::setExpirationDate, date(attributes, "Expiration"));
        setUnlessFreshNone(*v, fresh, &DocumentVersion::setValidityDate, date(attributes, "Validity"));
        applyFullPassConfirmation(*v, date(attributes, "ConfirmationDate"));
        if (versionSet.insert(v->objectID())) ++summary.versions;
    }

    static void applyFullPassConfirmation(DocumentVersion& v, const std::optional<base::Date>& server) {
        const auto local = v.localConfirmationDate();
        const bool pending = v.confirmationPending().value_or(false);
        if (server && !local) {
            v.setLocalConfirmationDate(server);
            v.setConfirmationDate(server);
            v.setConfirmationPending(false);
        } else if (server && local && pending) {
            v.setConfirmationDate(server);
            v.setConfirmationPending(false);
        } else if (server && local) {
            if (v.confirmationDate() != server) v.setConfirmationDate(server);
        } else if (!server && local && !pending && v.confirmationDate()) {
            LOG_ERROR("Confirmation is missing on ther server! Version: %@", v.crUIID().value_or(""));
        } else if (!server && !local && pending) {
            v.setConfirmationPending(std::nullopt);
        }
    }

    void checkConfirmation(const Attributes& attributes) {
        tmpVersion = nullptr;
        if (!tmpDocument) return;
        const std::string number(attribute(attributes, "Version").value_or(""));
        DocumentVersion* v = versionOf(*tmpDocument, number);
        if (!v) return;
        const auto server = date(attributes, "ConfirmationDate");
        const auto local = v->localConfirmationDate();
        const bool pending = v->confirmationPending().value_or(false);
        bool changed = false;
        if (server && !local) {
            v->setLocalConfirmationDate(server);
            v->setConfirmationDate(server);
            v->setConfirmationPending(false);
            changed = true;
        } else if (server && local && pending) {
            v->setConfirmationDate(server);
            v->setConfirmationPending(false);
            changed = true;
        } else if (server && local) {
            if (v->confirmationDate() != server) {
                v->setConfirmationDate(server);
                changed = true;
            }
        } else if (!server && !local && pending) {
            v->setConfirmationPending(std::nullopt);
            changed = true;
        }
        if (changed) tmpDocument->triggerChanges();
        if (versionSet.insert(v->objectID())) ++summary.versions;
    }

    // ---- text and end tags

    void characters(std::string_view textValue) {
        if (!inVersion || closed) return;
        const std::size_t room = kMaxTextLength - std::min(kMaxTextLength, currentString.size());
        currentString.append(textValue.substr(0, room));
    }

    void end(std::string_view name) {
        if (depth > 0) --depth;
        if (!closed) {
            if (name == "Document") {
                endDocument();
            } else if (name == "Version") {
                if (tmpVersion && !onlyConfirmations && !currentString.empty()) {
                    tmpVersion->set("versionInfoText", shared(currentString));
                }
                tmpVersion = nullptr;
                inVersion = false;
            } else if (name == "Folders") {
                endFolders();
            } else if (name == "Categories") {
                endCategories();
            }
        }
        currentString.clear();
    }

    // The document's latest version. When its versions were just read, the
    // list kept of them answers without reading them all again: the highest
    // number wins, the first of equal ones (versions without a number never do).
    DocumentVersion* newestVersion(Document& doc) const {
        if (versionsOwner != &doc) return doc.latestVersion();
        DocumentVersion* best = nullptr;
        float bestNumber = 0.0f;
        for (const auto& [n, v] : ownerVersions) {
            if (v->isDeleted()) continue;
            const float number = DocumentVersion::floatVersionOf(n);
            if (number > bestNumber) {
                best = v;
                bestNumber = number;
            }
        }
        return best;
    }

    void endDocument() {
        Document* doc = tmpDocument;
        tmpDocument = nullptr;
        if (!doc || onlyConfirmations) return;
        DocumentVersion* newest = newestVersion(*doc);
        DocumentVersion* last = doc->lastVersion();
        if (last && last != newest) {
            markForUnindexing(*last);
            last->setIsIndexed(false);
            doc->setMarkedByUserAsOld(0);
        } else if (last && last->isIndexed().value_or(false) && !doc->isSearchable().value_or(true)) {
            markForUnindexing(*last);
            last->setIsIndexed(false);
        }
        if (doc->lastVersion() != newest) doc->setLastVersion(newest);
        if (newest && !newest->fileSize()) newest->setFileSize(doc->fileSize());
        if (batching && isDocumentCategory && ++documentsSinceSave >= documentsPerSave) saveBatch();
    }

    void endFolders() {
        if (!onlyConfirmations) updateFolderRelationship();
        progress(base::localized("updating notices"));
        if (!onlyConfirmations) updateNoticeFolders();
        progress(base::localized("updating memos"));
        if (!onlyConfirmations) updateMemoFolders();
    }

    void updateFolderRelationship() {
        for (auto* folder : folderOrder) {
            auto parentID = folder->parentFolderID();
            if (!parentID || parentID->empty()) continue;
            auto it = folderDictionary.find(*parentID);
            setParentChecked(*folder, it == folderDictionary.end() ? nullptr : it->second);
        }
    }

    static std::unordered_set<Folder*> withDescendants(Folder* top) {
        std::unordered_set<Folder*> set;
        if (!top) return set;
        set.insert(top);
        for (auto* f : top->allSubfoldersRec()) set.insert(f);
        return set;
    }

    void updateNoticeFolders() {
        const auto notices = withDescendants(noticesFolder);
        for (auto* folder : folderOrder) {
            const bool inside = notices.count(folder) > 0;
            if (folder->isNoticesSubfolder() != std::optional<bool>(inside)) folder->setIsNoticesSubfolder(inside);
            if (folder->noticesFolder().value_or(false) && folder != noticesFolder) folder->setNoticesFolder(false);
        }
    }

    void updateMemoFolders() {
        const auto memo = withDescendants(memoFolder);
        const auto& name = reader.m_options.memoFolderName;
        for (auto* folder : folderOrder) {
            std::optional<std::string> value = memo.count(folder) ? name : std::nullopt;
            if (folder->memoFolder() != value) folder->setMemoFolder(value);
        }
    }

    void endCategories() {
        if (!isDocumentCategory) return;
        onlyConfirmations ? removePendingStateForDeletedVersions() : removeOldObjects();
        isDocumentCategory = false;
        closed = true;
        summary.documentCategoryFound = true;
    }

    template <class T, class Keep>
    std::vector<store::ObjectID> notRegistered(const char* entity, Keep keep) {
        std::vector<store::ObjectID> out;
        if (batching && emptyAtStart.count(entity)) return out;
        // Every object this pass inserted is registered, so on a context of
        // the store only stored rows can be left over: the tens of thousands
        // of new objects need not be gathered and sorted only to be kept.
        // Below a parent, objects it has not saved yet count as well. A
        // batching pass reads the rows a page at a time and lets each go.
        for (std::size_t offset = 0;; offset += kLeftOverPage) {
            store::FetchRequest request(entity);
            request.setIncludesPendingChanges(context.parentContext() != nullptr);
            if (batching) {
                request.setFetchLimit(kLeftOverPage);
                request.setFetchOffset(offset);
            }
            auto all = context.executeFetchRequest(request);
            if (!all.ok()) {
                error = all.error();
                xml->abortParsing();
                return out;
            }
            for (auto* o : *all) {
                auto* t = dynamic_cast<T*>(o);
                if (t && !t->isDeleted() && !keep(t)) out.push_back(t->objectID());
            }
            if (!batching || all->size() < kLeftOverPage) return out;
            releaseSaved();
        }
    }

    // Deletes the objects left over, a batch at a time when batching.
    template <class T, class Before>
    std::size_t removeAll(const std::vector<store::ObjectID>& ids, const std::string& textFormat, Before before) {
        std::size_t removed = 0;
        for (std::size_t i = 0; i < ids.size() && !error; ++i) {
            if (handOver)
                progress(base::format(textFormat.c_str(), static_cast<long>(i + 1), static_cast<long>(ids.size())));
            auto* object = objectFor<T>(context, ids[i]);
            if (!object || object->isDeleted()) continue;
            before(*object);
            if (context.deleteObject(object).ok()) ++removed;
            if (batching && (i + 1) % documentsPerSave == 0) saveBatch();
        }
        if (batching && !error) saveBatch();
        return removed;
    }

    void removeOldObjects() {
        // What was read is written first, so that the rows left over can be
        // read a page at a time.
        if (batching) saveBatch();
        if (error) return;
        progress(base::localized("calculating versions to remove.."));
        auto versions = notRegistered<DocumentVersion>(
            DocumentVersion::kEntityName, [&](DocumentVersion* v) { return versionSet.contains(v->objectID()); });
        if (error) return;
        summary.removedVersions += removeAll<DocumentVersion>(versions, base::localized("removing version %ld of %ld"),
                                                              [&](DocumentVersion& v) { markForUnindexing(v); });
        if (error) return;
        progress(base::localized("calculating documents to remove.."));
        // Into an empty library nothing is left over: the documents met need not be gathered.
        MetSet keptDocuments;
        if (!(batching && emptyAtStart.count(Document::kEntityName))) {
            forEachMetDocument([&](const store::ObjectID& met) { keptDocuments.insert(met); });
        }
        auto documents = notRegistered<Document>(Document::kEntityName,
                                                 [&](Document* d) { return keptDocuments.contains(d->objectID()); });
        if (error) return;
        summary.removedDocuments +=
            removeAll<Document>(documents, base::localized("removing document %ld of %ld"), [](Document&) {});
        if (error) return;
        progress(base::localized("calculating folders to remove.."));
        std::unordered_set<Folder*> keptFolders(folderOrder.begin(), folderOrder.end());
        auto folders = notRegistered<Folder>(Folder::kEntityName, [&](Folder* f) { return keptFolders.count(f) > 0; });
        if (error) return;
        summary.removedFolders +=
            removeAll<Folder>(folders, base::localized("removing folder %ld of %ld"), [](Folder&) {});
        if (error) return;
        auto categories = notRegistered<DocumentCategory>(
            DocumentCategory::kEntityName, [&](DocumentCategory* c) { return categorySet.count(c) > 0; });
        if (error) return;
        for (const auto& id : categories) {
            auto* c = objectFor<DocumentCategory>(context, id);
            if (c && !c->isDeleted() && context.deleteObject(c).ok()) ++summary.removedCategories;
        }
    }

    void removePendingStateForDeletedVersions() {
        auto versions = notRegistered<DocumentVersion>(
            DocumentVersion::kEntityName, [&](DocumentVersion* v) { return versionSet.contains(v->objectID()); });
        for (const auto& id : versions) {
            auto* v = objectFor<DocumentVersion>(context, id);
            if (v && v->confirmationPending().value_or(false)) v->setConfirmationPending(false);
        }
    }
};

std::shared_ptr<CRMenuXMLParser> CRMenuXMLParser::make(std::shared_ptr<store::ManagedObjectContext> parentContext,
                                                       Options options) {
    return std::shared_ptr<CRMenuXMLParser>(new CRMenuXMLParser(std::move(parentContext), std::move(options)));
}

CRMenuXMLParser::CRMenuXMLParser(std::shared_ptr<store::ManagedObjectContext> parentContext, Options options)
    : m_parentContext(std::move(parentContext)), m_options(std::move(options)) {}

CRMenuXMLParser::~CRMenuXMLParser() = default;

std::optional<std::string> CRMenuXMLParser::rootFolderID() const {
    std::lock_guard lock(m_mutex);
    return m_rootFolderID;
}

bool CRMenuXMLParser::boolValueFromXMLString(std::string_view textValue) {
    return base::asciiEqualsIgnoringCase(textValue, "true");
}

std::int32_t CRMenuXMLParser::integerValueFromXMLString(std::string_view textValue) {
    std::size_t i = 0;
    while (i < textValue.size() && std::isspace(static_cast<unsigned char>(textValue[i]))) ++i;
    if (i < textValue.size() && textValue[i] == '+') ++i;
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(textValue.data() + i, textValue.data() + textValue.size(), value);
    (void)ptr;
    if (ec == std::errc::result_out_of_range) {
        return textValue.find('-') != std::string_view::npos ? INT32_MIN : INT32_MAX;
    }
    if (ec != std::errc()) return 0;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

std::optional<std::int64_t> CRMenuXMLParser::fileSizeFromXMLString(std::string_view textValue) {
    while (!textValue.empty() && std::isspace(static_cast<unsigned char>(textValue.front())))
        textValue.remove_prefix(1);
    while (!textValue.empty() && std::isspace(static_cast<unsigned char>(textValue.back()))) textValue.remove_suffix(1);
    if (textValue.empty()) return std::nullopt;
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(textValue.data(), textValue.data() + textValue.size(), value);
    if (ec != std::errc() || ptr != textValue.data() + textValue.size()) return std::nullopt;
    return value;
}

base::Error CRMenuXMLParser::failure(const std::optional<base::Error>& underlying) {
    base::Error error(CRPreferences::errorDomain(), -1, base::localized("Error"), "Unknown parser Error");
    if (underlying) error.setUnderlyingError(*underlying);
    return error;
}

base::Result<CRMenuXMLImportSummary> CRMenuXMLParser::readPass(
    const Feed& feed, bool onlyConfirmations, bool handOver,
    std::shared_ptr<store::ManagedObjectContext>& importContext,
    std::vector<std::pair<std::string, std::string>>& unindex) {
    if (!m_parentContext) return failure(base::Error(CRPreferences::errorDomain(), -1, "No store to import into."));
    importContext = store::ManagedObjectContext::make(store::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    // Beside a context on the store, the pass writes the file itself and the
    // context merges what was saved: the objects are not copied through it
    // a second time. Below a child context, it works as that context's child.
    auto coordinator = m_parentContext->parentContext() ? nullptr : m_parentContext->persistentStoreCoordinator();
    if (coordinator) {
        importContext->setPersistentStoreCoordinator(coordinator);
    } else {
        importContext->setParentContext(m_parentContext);
        importContext->setAutomaticallyMergesChangesFromParent(true);
    }
    m_savedChanges.reset();

    // A full pass beside a context on the store saves as it goes (Pass::batching);
    // a catalogue that is not well-formed must then be refused before the first
    // save, so that nothing of it is kept: it is read once on its own first.
    const bool batching = coordinator && !onlyConfirmations;
    if (batching) {
        base::XMLStreamParser check;
        std::size_t depth = 0;
        bool tooDeep = false;
        check.onStartElement = [&](std::string_view, const Attributes&) {
            if (m_stopRequested || ++depth > kMaxDepth) {
                tooDeep = !m_stopRequested;
                check.abortParsing();
            }
        };
        check.onEndElement = [&](std::string_view) { depth -= depth > 0; };
        auto checked = feed(check);
        if (m_stopRequested)
            return base::Error(base::XMLStreamParser::kErrorDomain, kAbortedErrorCode, "The import was stopped.");
        if (tooDeep) return failure(base::Error(base::XMLStreamParser::kErrorDomain, 1, "The catalogue is nested too deeply."));
        if (!checked.ok()) return failure(checked.error());
    }

    std::optional<base::Result<CRMenuXMLImportSummary>> outcome;
    importContext->performAndWait([&] {
        // The batches' saves are written to the file together at the end (or
        // at a failure, which keeps the batches saved before it): each save
        // would otherwise write again the pages of the indexes filled in
        // random order (identifiers, hashes) that it touched, about all of
        // them once the catalogue is large.
        std::optional<store::PersistentStoreCoordinator::WriteTransaction> heldWrite;
        if (batching) heldWrite.emplace(*coordinator, kPageCacheKiB);
        Pass pass(*this, *importContext, onlyConfirmations, handOver);
        pass.batching = batching;
        pass.documentsPerSave = m_documentsPerSave;
        if (batching) {
            for (const char* entity : {DocumentVersion::kEntityName, Document::kEntityName, Folder::kEntityName,
                                       DocumentCategory::kEntityName}) {
                auto n = importContext->countForFetchRequest(store::FetchRequest(entity));
                if (n.ok() && *n == 0) pass.emptyAtStart.insert(entity);
            }
        }
        // The IDs of the objects updated by several batches are handed over once.
        std::unordered_set<store::ObjectID, store::ObjectIDHash> updatedSeen;
        // Every save of the pass is handed to the parent at the commit, the
        // batches' as well as the last one's.
        // Registered for this pass only: the token goes at the end of the scope.
        const base::ObserverToken saveObservation =
            importContext->observeDidSave([this, &updatedSeen](const store::ContextDidSaveNotification& note) {
                if (!m_savedChanges) {
                    m_savedChanges = std::make_unique<store::ContextDidSaveNotification>();
                    m_savedChanges->context = note.context;
                }
                auto& saved = *m_savedChanges;
                // The parent registers none of the rows inserted here: merging, it
                // only learns that rows were inserted (its loaded to-manys may have
                // new members), for which one of them says as much as all. Every
                // ID of a catalogue held to the end was a fifth of its peak memory.
                if (saved.inserted.empty() && !note.inserted.empty()) saved.inserted.push_back(note.inserted.front());
                saved.deleted.insert(saved.deleted.end(), note.deleted.begin(), note.deleted.end());
                for (const auto& id : note.updated)
                    if (updatedSeen.insert(id).second) saved.updated.push_back(id);
            });
        base::XMLStreamParser xml;
        pass.xml = &xml;
        std::optional<base::Error> readerError;
        xml.onStartElement = [&](std::string_view name, const Attributes& attributes) {
            if (m_stopRequested) {
                xml.abortParsing();
                return;
            }
            pass.start(name, attributes);
        };
        xml.onEndElement = [&](std::string_view name) { pass.end(name); };
        xml.onCharacters = [&](std::string_view t) { pass.characters(t); };
        xml.onError = [&](const base::Error& e) {
            if (!readerError) readerError = e;
        };
        auto read = feed(xml);
        if (m_stopRequested || (xml.wasAborted() && !pass.error)) {
            importContext->rollback();
            outcome = base::Error(base::XMLStreamParser::kErrorDomain, kAbortedErrorCode, "The import was stopped.");
            return;
        }
        if (!read.ok() || pass.error || readerError) {
            // Nothing of a broken catalogue is kept.
            importContext->rollback();
            outcome = failure(pass.error ? pass.error : readerError ? readerError : std::optional(read.error()));
            return;
        }
        if (pass.summary.documentCategoryFound) {
            pass.releaseLookups();
            auto saved = importContext->save();
            if (!saved.ok()) {
                importContext->rollback();
                outcome = failure(saved.error());
                return;
            }
            if (heldWrite) {
                if (auto written = heldWrite->end(); !written.ok()) {
                    outcome = failure(written.error());
                    return;
                }
            }
            unindex = std::move(pass.unindex);
        } else {
            importContext->rollback();
        }
        outcome = std::move(pass.summary);
    });
    return std::move(*outcome);
}

base::Result<void> CRMenuXMLParser::commit(const std::vector<std::pair<std::string, std::string>>& unindex) {
    base::Result<void> saved;
    m_parentContext->performAndWait([&] {
        if (m_savedChanges) {
            // Written by the pass itself: the parent only takes the changes in.
            m_parentContext->mergeChangesFromContextDidSave(*m_savedChanges);
            return;
        }
        if (!m_parentContext->hasChanges()) return;
        saved = m_parentContext->save();
        if (!saved.ok()) {
            LOG_ERROR("The catalogue import could not be saved: %@", saved.error().localizedDescription());
            m_parentContext->rollback();
        }
    });
    m_savedChanges.reset();
    if (!saved.ok()) return failure(saved.error());
    if (m_options.indexEntryRemover) {
        for (const auto& [uiid, hash] : unindex) m_options.indexEntryRemover->removeIndexEntryForVersion(uiid, hash);
    }
    return {};
}

base::Result<CRMenuXMLImportSummary> CRMenuXMLParser::failedAfterBatches(base::Result<CRMenuXMLImportSummary> failed) {
    // Batches written before a failure (a save refused, a stop) stay in the
    // file, which the parent context is told of; the catalogue's marker is
    // not stored, so the next synchronisation imports it again, whole.
    if (m_savedChanges) (void)commit({});
    return failed;
}

base::Result<CRMenuXMLImportSummary> CRMenuXMLParser::importData(base::ByteView data, bool onlyConfirmations) {
    m_stopRequested = false;
    std::shared_ptr<store::ManagedObjectContext> importContext;
    std::vector<std::pair<std::string, std::string>> unindex;
    auto summary = readPass(
        [data](base::XMLStreamParser& xml) { return xml.parseData(data); },
        onlyConfirmations, false, importContext, unindex);
    if (!summary.ok()) return failedAfterBatches(summary);
    auto committed = commit(unindex);
    if (!committed.ok()) return committed.error();
    return summary;
}

base::Result<CRMenuXMLImportSummary> CRMenuXMLParser::importFile(const std::string& path, bool onlyConfirmations) {
    m_stopRequested = false;
    std::shared_ptr<store::ManagedObjectContext> importContext;
    std::vector<std::pair<std::string, std::string>> unindex;
    auto summary = readPass([path](base::XMLStreamParser& xml) { return xml.parseFile(path); }, onlyConfirmations,
                            false, importContext, unindex);
    if (!summary.ok()) return failedAfterBatches(summary);
    auto committed = commit(unindex);
    if (!committed.ok()) return committed.error();
    return summary;
}

void CRMenuXMLParser::parseDataAtPath(const std::string& path, bool onlyConfirmations) {
    runAsync([path](base::XMLStreamParser& xml) { return xml.parseFile(path); }, onlyConfirmations);
}

void CRMenuXMLParser::parseData(base::Data data, bool onlyConfirmations) {
    auto bytes = std::make_shared<base::Data>(std::move(data));
    runAsync(
        [bytes](base::XMLStreamParser& xml) { return xml.parseData(*bytes); },
        onlyConfirmations);
}

void CRMenuXMLParser::stopParsing() { m_stopRequested = true; }

void CRMenuXMLParser::runAsync(Feed feed, bool onlyConfirmations) {
    m_stopRequested = false;
    auto self = std::static_pointer_cast<CRMenuXMLParser>(shared_from_this());
    // The pass runs on a queue of its own; the import context's queue is
    // entered from there, so the caller returns at once.
    auto queue = base::DispatchQueue::makeSerial("CRMenuXMLParser");
    queue->async([self, queue, feed = std::move(feed), onlyConfirmations] {
        std::shared_ptr<store::ManagedObjectContext> importContext;
        std::vector<std::pair<std::string, std::string>> unindex;
        auto summary = self->readPass(feed, onlyConfirmations, true, importContext, unindex);
        if (!summary.ok() && self->m_savedChanges) {
            self->deliver([](CRXMLParser& r) { (void)static_cast<CRMenuXMLParser&>(r).commit({}); });
        }
        if (!summary.ok() && summary.error().code() == kAbortedErrorCode && self->m_stopRequested) {
            return; // a stop reports nothing; the stopping module ends the run itself
        }
        if (!summary.ok()) {
            auto error = summary.error();
            self->deliver([error](CRXMLParser& r) { r.parseError(error); });
            return;
        }
        self->deliver([unindex = std::move(unindex)](CRXMLParser& r) {
            auto& reader = static_cast<CRMenuXMLParser&>(r);
            auto committed = reader.commit(unindex);
            if (!committed.ok()) {
                reader.parseError(committed.error());
                return;
            }
            reader.parseEnded();
        });
    });
}

} // namespace corvane
