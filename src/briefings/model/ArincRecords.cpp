// Operations of the ARINC records that are not reading or writing XML.
#include <algorithm>
#include <set>

#include "base/PropertyList.h"
#include "base/RegularExpression.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/ArincSubFolder.h"
#include "briefings/model/ArincTopic.h"
#include "briefings/model/ArincXML.h"
#include "core/services/CRContainerPaths.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

// ---- ArincTopic ----

void ArincTopic::copyDataFromArincTopic(const ArincTopic& other) {
    // The optional values are passed on as they are, so a name or text missing in the source is
    // missing here afterwards too.
    setName(other.name());
    setText_(other.text_());
}

bool ArincTopic::matchesTopicMask(const std::string& mask) const {
    auto topicName = name();
    if (!topicName) {
        return false;
    }
    // The mask is compiled on each call. It need not cover the whole name: "Weather" matches
    // "Flight/Weather/Maps", while "^Weather" does not.
    auto expression = base::RegularExpression::create(mask);
    return expression.ok() && expression->firstMatch(*topicName).has_value();
}

std::map<std::string, std::string> ArincTopic::sharedARICNCTopicDictionary(const CRContainerPaths& paths) {
    std::map<std::string, std::string> out;
    // A missing or unreadable resource gives an empty map, not an error; displayTextForName then
    // falls back to the names themselves.
    auto path = paths.pathForResource("ARINCTopics", "plist");
    if (!path) {
        return out;
    }
    auto read = base::PropertyList::readDictionaryFile(*path);
    if (!read.ok()) {
        return out;
    }
    for (const auto& [key, value] : *read) {
        // Entries whose value is not a string are skipped one by one, so they do not cost the
        // caller the rest of the dictionary.
        if (const std::string* text = value.asString()) {
            out.emplace(key, *text);
        }
    }
    return out;
}

std::optional<std::string> ArincTopic::displayTextForName(const std::optional<std::string>& name,
                                                          const std::map<std::string, std::string>& dictionary) {
    if (!name) {
        return std::nullopt;
    }
    auto it = dictionary.find(*name);
    // A name without an entry is its own display text; a missing name was already answered with no
    // text above.
    return it == dictionary.end() ? *name : it->second;
}

// ---- ArincSubFolder ----

void ArincSubFolder::setEffOnTree_(ArincEFF* eff) {
    // Iterative, with a guard against cycles that records made by code could form.
    std::vector<ArincSubFolder*> pending{this};
    std::set<ArincSubFolder*> seen;
    while (!pending.empty()) {
        ArincSubFolder* folder = pending.back();
        pending.pop_back();
        // insert reports false for a folder already handled. With A below B and B below A, the
        // walk takes A, then B, then meets A again and skips it, which ends the loop.
        if (!seen.insert(folder).second) {
            continue;
        }
        folder->setEff_(eff);
        for (auto* child : folder->subFolders()) {
            pending.push_back(child);
        }
    }
}

void ArincSubFolder::copyDataFromArincSubFolder(const ArincSubFolder& other) {
    setTitle(other.title());
    setChanged(other.changed());
    setActiveDocument(other.activeDocument());
    setMandatory(other.mandatory());
    setConstraint(other.constraint());
    setDocumentActivatable(other.documentActivatable());
    setResetContraint(other.resetContraint());
    setResetReadStatus(other.resetReadStatus());
    setTransferPending(other.transferPending());
    // Unlike the fields above, topics are not replaced: those this folder already has stay, and
    // missing ones are added.
    mergeTopicsFromArincSubFolder(other);
}

void ArincSubFolder::mergeTopicsFromArincSubFolder(const ArincSubFolder& other) {
    // With topics A and B here and B and C in the other folder, just C is copied. A topic without
    // a name cannot be compared, so it is copied each time this runs.
    std::set<std::string> present;
    for (auto* topic : topics()) {
        if (auto n = topic->name()) {
            present.insert(*n);
        }
    }
    for (auto* topic : other.topics()) {
        auto n = topic->name();
        if (n && present.count(*n)) {
            continue;
        }
        // A new record is made in this folder's context, so the other folder keeps its own topic.
        auto* copy = managedObjectContext()->insertNewObject<ArincTopic>(ArincTopic::kEntityName);
        copy->copyDataFromArincTopic(*topic);
        addToMany("topics", copy);
    }
}

// ---- ArincDocument ----

ArincBaseDocument* ArincDocument::documentForFileId(const std::string& fileId) const {
    // The search covers the comment documents, not this document's own id; null means that none
    // has the id.
    for (auto* comment : commentDocuments()) {
        if (comment->id() == fileId) {
            return comment;
        }
    }
    return nullptr;
}

void ArincDocument::insertCommentDocumentForFileWithIDMimeType(const std::string& file, const std::string& fileId,
                                                               const std::string& mimeType) {
    // Both values are compared with the ids of the existing comments, so a comment whose id equals
    // the file name also stops the insert. Calling this twice with the same arguments adds one
    // comment.
    if (documentForFileId(fileId) || documentForFileId(file)) {
        return;
    }
    auto* context = managedObjectContext();
    auto* comment = context->insertNewObject<ArincBaseDocument>(ArincBaseDocument::kEntityName);
    comment->setId(fileId);
    comment->setFile(file);
    comment->setType(mimeType);
    auto* commentTopic = context->insertNewObject<ArincTopic>(ArincTopic::kEntityName);
    // The comment gets its own copy of the topic, so later changes to one do not show in the
    // other. Without a topic here, the comment still gets an empty one.
    if (auto* own = topic()) {
        commentTopic->copyDataFromArincTopic(*own);
    }
    comment->setTopic(commentTopic);
    addToMany("commentDocuments", comment);
}

void ArincDocument::copyDataFromArincDocument(const ArincDocument& other) {
    // Everything an updated package may change, plus what names the document
    // and ties it to its file and to peer sync.
    copyDataFromUPackageArincDocument(other);
    setId(other.id());
    setType(other.type());
    setTitle(other.title());
    setFileModificationDate_(other.fileModificationDate_());
    setDittoID(other.dittoID());
    setSyncModificationDate(other.syncModificationDate());
    // The topic is replaced by a fresh copy if the other document has one; otherwise the present
    // topic stays.
    if (auto* otherTopic = other.topic()) {
        auto* copy = managedObjectContext()->insertNewObject<ArincTopic>(ArincTopic::kEntityName);
        copy->copyDataFromArincTopic(*otherTopic);
        setTopic(copy);
    }
}

// Leaves id, type, title, topic, file modification date and the sync fields alone.
// copyDataFromArincDocument calls this first, so a field added here is copied by both.
void ArincDocument::copyDataFromUPackageArincDocument(const ArincDocument& other) {
    setFile(other.file());
    setPriority(other.priority());
    setApplication(other.application());
    setMandatory(other.mandatory());
    setConstraint(other.constraint());
    setCaptainOnly(other.captainOnly());
    setOriginalDateTime(other.originalDateTime());
    setUpdateDateTime(other.updateDateTime());
    setExpectedUpdateAt(other.expectedUpdateAt());
    setTimeToLive(other.timeToLive());
    setStatus(other.status());
    setPreliminary(other.preliminary());
    setChanged(other.changed());
    setAuthorProfile(other.authorProfile());
    setAuthorName(other.authorName());
    setDisplayModel(other.displayModel());
    setTransferPending(other.transferPending());
}

// ---- ArincEFF ----

ArincEFF* ArincEFF::arincEFFWithContentsOfURLInContext(const std::string& path, store::ManagedObjectContext& context) {
    // Null stands for a file that is too large, cannot be read or parsed, or nests its folders too
    // deeply.
    return arincxml::readEFFFile(path, context);
}

bool ArincEFF::writeToURL(const std::string& path) const {
    // Just success or failure is passed on; a caller that needs the error must call writeEFFFile
    // itself.
    return arincxml::writeEFFFile(*this, path).ok();
}

std::vector<ArincDocument*> ArincEFF::allArincDocuments() const {
    std::vector<ArincDocument*> out;
    for (auto* folder : subFolders_()) {
        for (auto* doc : folder->documents()) {
            out.push_back(doc);
        }
    }
    // Documents without a file name sort first, as an empty string. The comparison is by character
    // code, so "Z.pdf" comes before "a.pdf", and documents with equal names keep the order of
    // their folders.
    std::stable_sort(out.begin(), out.end(), [](ArincDocument* a, ArincDocument* b) {
        return a->file().value_or("") < b->file().value_or("");
    });
    return out;
}

} // namespace corvane
