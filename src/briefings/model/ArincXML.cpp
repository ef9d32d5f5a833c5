/*
 * Turns an EFF package from XML into managed records and back. Reading goes from the file's bytes
 * through parsing and a folder depth check to a Reader, which makes records for the elements it
 * knows, fills their fields and stores what no field took as XML text on the same record. Writing
 * walks the records from the EFF down, sets attributes and children, then adds the stored text
 * back to each element. Both halves must agree on what the fields cover: a value read into a field
 * but not written from it is lost, and one both stored and written can appear twice.
 */
#include "briefings/model/ArincXML.h"

#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/FileManager.h"
#include "base/XMLDocument.h"
#include "briefings/model/ArincAircraft.h"
#include "briefings/model/ArincBaseDocument.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/ArincFlight.h"
#include "briefings/model/ArincLegalSign.h"
#include "briefings/model/ArincM633Header.h"
#include "briefings/model/ArincM633SupplementaryHeader.h"
#include "briefings/model/ArincParameter.h"
#include "briefings/model/ArincParameterFile.h"
#include "briefings/model/ArincSignature.h"
#include "briefings/model/ArincSimpleSign.h"
#include "briefings/model/ArincSubFolder.h"
#include "briefings/model/ArincTopic.h"
#include "briefings/model/XMLDateHelper.h"
#include "briefings/model/XMLTreeElement.h"
#include "core/services/CRStoreFolders.h"
#include "store/ManagedObjectContext.h"

namespace corvane::arincxml {

namespace {

// The reader stores the leftover XML of a record under this key and restore looks it up there, so
// both must use the same one.
constexpr const char* kUnmodelledKey = "unmodelledXml_";

// What of one element a record took into its fields; the rest is kept.
struct Used {
    // Holds the names of attributes that gave a value; one that is present but could not be read
    // is not listed and so is kept as text.
    std::set<std::string, std::less<>> attributes;
    // Children are told apart by node and not by name: of two M633Header elements the first is
    // marked, and the second still counts as left over.
    std::set<const void*> children;
    // Set where the children are stored as a whole in another field, as for Aircraft and Flight.
    bool allChildren = false;
};

class Reader {
public:
    // The context is held by reference and must outlive the reader. With an empty namespace no
    // child element is matched at all.
    Reader(store::ManagedObjectContext& context, std::string ns) : m_context(context), m_ns(std::move(ns)) {}

    ArincEFF* eff(const base::XMLElement& element) {
        auto* eff = make<ArincEFF>();
        Used used;
        XMLTreeElement e(element);
        eff->setPreviousTimestamp(take(used, "previousTimestamp", e.dateTimeAttributeOrNilForName("previousTimestamp")));
        eff->setState(take(used, "state", e.stringAttributeOrNilForName("state")));
        // The default is applied after take, so an attribute that gave no value is not marked as
        // read, although the field is set to false.
        eff->setFullPackage(take(used, "fullPackage", e.booleanAttributeOrNilForName("fullPackage")).value_or(false));
        eff->setTemplateReference(take(used, "templateReference", e.stringAttributeOrNilForName("templateReference")));
        // The header methods and subFolder also accept a null element and then return a record
        // with unset fields, so the EFF gets these records even when the package lacks the
        // elements.
        eff->setM633Header(header(first(element, "M633Header", used)));
        eff->setM633SupplementaryHeader(supplementaryHeader(first(element, "M633SupplementaryHeader", used)));
        auto* root = subFolder(first(element, "SubFolder", used));
        eff->setSubFolder(root);
        // The folder tree is complete at this point, so one walk can reach all folders below the
        // root.
        markFolders(root, eff);
        // This has to come last: a child or attribute marked after it would be stored as left over
        // and also written from its field.
        keep(eff, element, used);
        return eff;
    }

private:
    template <class T>
    T* make() {
        return m_context.insertNewObject<T>(T::kEntityName);
    }

    template <class V>
    static std::optional<V> take(Used& used, std::string_view name, std::optional<V> value) {
        // The mark depends on the parsed value and not on the attribute being there. A text the
        // helper cannot read leaves the field unset, and keep preserves the original text.
        if (value) {
            used.attributes.emplace(name);
        }
        return value;
    }

    std::vector<base::XMLElement> all(const base::XMLElement& element, std::string_view name, Used& used) const {
        std::vector<base::XMLElement> out;
        if (element.isNull() || m_ns.empty()) {
            return out;
        }
        for (const auto& child : element.children()) {
            // The name and the namespace must both match. An element called Topic from a foreign
            // namespace is not marked, so it ends up in the kept XML instead of a field.
            if (child.localName() == name && child.namespaceURI() == m_ns) {
                out.push_back(child);
                used.children.insert(child.nativeNode());
            }
        }
        return out;
    }

    base::XMLElement first(const base::XMLElement& element, std::string_view name, Used& used) const {
        if (element.isNull() || m_ns.empty()) {
            return {};
        }
        for (const auto& child : element.children()) {
            if (child.localName() == name && child.namespaceURI() == m_ns) {
                // Marks the one element it returns; later elements of the same name stay unmarked
                // and are kept as left over.
                used.children.insert(child.nativeNode());
                return child;
            }
        }
        return {};
    }

    // Keeps what no field took: attributes, namespace declarations and child
    // nodes, as one element of the same name.
    static void keep(store::ManagedObject* record, const base::XMLElement& element, const Used& used) {
        if (element.isNull()) {
            return;
        }
        bool extra = false;
        for (const auto& [name, value] : element.attributes()) {
            extra = extra || !used.attributes.count(name);
        }
        for (const auto& [prefix, uri] : element.namespaceDeclarations()) {
            // A default namespace declaration alone is no reason to store anything, since the
            // writer declares its own on the root. A prefixed one is, because kept content may use
            // the prefix.
            extra = extra || !prefix.empty();
        }
        // Taken before copying, because the nodes of the copy are matched to this list by position
        // further down.
        const auto nodes = element.childNodes();
        if (!used.allChildren) {
            for (const auto& node : nodes) {
                extra = extra || !used.children.count(node.nativeNode());
            }
        }
        // Most of the cost is avoided here: a record whose element was fully read gets no kept
        // text, and restore then returns at once.
        if (!extra) {
            return;
        }
        // The trimming is done on a copy, as callers still read from the source tree and hold
        // nodes of it.
        auto copy = base::XMLDocument::withRootCopy(element);
        auto root = copy.rootElement();
        for (const auto& [name, value] : root.attributes()) {
            if (used.attributes.count(name)) {
                root.removeAttribute(name);
            }
        }
        auto copies = root.childNodes();
        // The nodes of the copy have other addresses, so the marks are looked up by the source
        // node at the same position. For the children Topic, X and Document with the first and
        // last marked, copies 0 and 2 are removed and X stays. The list was taken before the loop,
        // so removals do not shift the positions.
        for (std::size_t i = 0; i < copies.size() && i < nodes.size(); ++i) {
            if (used.allChildren || used.children.count(nodes[i].nativeNode())) {
                copies[i].removeFromParent();
            }
        }
        record->set(kUnmodelledKey, store::Value(root.xmlString()));
    }

    ArincM633Header* header(const base::XMLElement& element) {
        // The record is made even for a null element, in which case its fields stay unset and keep
        // does nothing.
        auto* header = make<ArincM633Header>();
        Used used;
        XMLTreeElement e(element);
        header->setTimestamp(take(used, "timestamp", e.dateTimeAttributeOrNilForName("timestamp")));
        header->setVersionNumber(take(used, "versionNumber", e.decimalNumberAttributeOrNilForName("versionNumber")));
        keep(header, element, used);
        return header;
    }

    static std::optional<std::string> nested(const base::XMLElement& element) {
        // A missing element gives no text at all, which copyNested treats the same as an empty
        // one.
        if (element.isNull()) {
            return std::nullopt;
        }
        // A copy of its own declares every namespace its content uses.
        return base::XMLDocument::withRootCopy(element).rootElement().xmlString();
    }

    ArincM633SupplementaryHeader* supplementaryHeader(const base::XMLElement& element) {
        auto* header = make<ArincM633SupplementaryHeader>();
        Used used;
        {
            const auto a = first(element, "Aircraft", used);
            auto* aircraft = make<ArincAircraft>();
            Used aused;
            // The children go into nestedXml_ as a whole. Without this mark keep would store them
            // a second time, and the writer would add them twice, through restore and through
            // copyNested.
            aused.allChildren = true;
            aircraft->setAircraftRegistration(
                take(aused, "aircraftRegistration", XMLTreeElement(a).stringAttributeOrNilForName("aircraftRegistration")));
            aircraft->setNestedXml_(nested(a));
            keep(aircraft, a, aused);
            header->setAircraft(aircraft);
        }
        {
            const auto f = first(element, "Flight", used);
            auto* flight = make<ArincFlight>();
            Used fused;
            // As for the aircraft, the children travel in nestedXml_, so keep looks just at the
            // attributes and namespace declarations here.
            fused.allChildren = true;
            XMLTreeElement fe(f);
            flight->setFlightOriginDate(take(fused, "flightOriginDate", fe.dateAttributeOrNilForName("flightOriginDate")));
            flight->setScheduledTimeOfDeparture(
                take(fused, "scheduledTimeOfDeparture", fe.dateTimeAttributeOrNilForName("scheduledTimeOfDeparture")));
            flight->setNestedXml_(nested(f));
            keep(flight, f, fused);
            header->setFlight(flight);
        }
        // Aircraft and Flight are marked in this header's own Used, while their attributes were
        // tracked in separate ones; what remains here is the header's own surplus.
        keep(header, element, used);
        return header;
    }

    ArincSubFolder* subFolder(const base::XMLElement& element) {
        // Calls itself for nested folders, so its recursion is as deep as the XML. readEFF checks
        // that depth beforehand; a caller that starts from insertEFF must bring an element of
        // bounded depth.
        auto* folder = make<ArincSubFolder>();
        Used used;
        XMLTreeElement e(element);
        folder->setTitle(take(used, "title", e.stringAttributeOrNilForName("title")));
        // The word in the XML becomes a number here, and the writer turns it back with
        // changeValueName.
        folder->setChanged(take(used, "changed", e.changeValueAttributeOrNilForName("changed")));
        folder->setActiveDocument(take(used, "activeDocument", e.idREFAttributeOrNilForName("activeDocument")));
        folder->setMandatory(take(used, "mandatory", e.booleanAttributeOrNilForName("mandatory")));
        folder->setConstraint(take(used, "constraint", e.stringAttributeOrNilForName("constraint")));
        folder->setDocumentActivatable(
            take(used, "documentActivatable", e.booleanAttributeOrNilForName("documentActivatable")));
        // The attribute name has to be spelled as in writeSubFolder, or the value would be read
        // under one name and written under another.
        folder->setResetContraint(take(used, "resetContraint", e.resetCommandsAttributeOrNilForName("resetContraint")));
        folder->setResetReadStatus(
            take(used, "resetReadStatus", e.resetCommandsAttributeOrNilForName("resetReadStatus")));
        folder->setTransferPending(take(used, "transferPending", e.booleanAttributeOrNilForName("transferPending")));
        std::vector<store::ManagedObject*> documents;
        for (const auto& child : all(element, "Document", used)) {
            auto* doc = document(child);
            documents.push_back(doc);
        }
        // The children are collected by kind, each list in the order of the XML. How documents,
        // topics and folders were mixed is not recorded, and the writer puts topics first, then
        // documents, then folders.
        folder->setToMany("documents", documents);
        std::vector<store::ManagedObject*> topics;
        for (const auto& child : all(element, "Topic", used)) {
            topics.push_back(topic(child));
        }
        folder->setToMany("topics", topics);
        std::vector<store::ManagedObject*> folders;
        for (const auto& child : all(element, "SubFolder", used)) {
            folders.push_back(subFolder(child));
        }
        folder->setToMany("subFolders", folders);
        keep(folder, element, used);
        return folder;
    }

    ArincTopic* topic(const base::XMLElement& element) {
        auto* topic = make<ArincTopic>();
        Used used;
        topic->setName(take(used, "name", XMLTreeElement(element).stringAttributeOrNilForName("name")));
        // The display text is worked out from the name and is not part of the XML, so the writer
        // leaves it out.
        topic->setText_(ArincTopic::displayTextForName(topic->name(), topicTexts()));
        keep(topic, element, used);
        return topic;
    }

    // The part every document shares; comment documents are only this.
    void baseDocument(ArincBaseDocument* doc, const base::XMLElement& element, Used& used) {
        // The marks go into the caller's Used and the caller runs keep, because document() still
        // has attributes of its own to read from the same element.
        XMLTreeElement e(element);
        doc->setId(take(used, "id", e.stringAttributeOrNilForName("id")));
        doc->setType(take(used, "type", e.stringAttributeOrNilForName("type")));
        doc->setFile(take(used, "file", e.stringAttributeOrNilForName("file")));
        for (const auto& child : all(element, "Parameter", used)) {
            auto* parameter = make<ArincParameter>();
            Used pused;
            XMLTreeElement pe(child);
            parameter->setKey(take(pused, "key", pe.stringAttributeOrNilForName("key")));
            parameter->setValue(take(pused, "value", pe.stringAttributeOrNilForName("value")));
            keep(parameter, child, pused);
            // The link is set from the parameter's side; the writer later reaches it through the
            // document's parameters.
            parameter->setDocument(doc);
        }
        // A null element tests as false, so no record is made for a missing ParameterFile, unlike
        // the headers of the EFF.
        if (auto child = first(element, "ParameterFile", used)) {
            auto* file = make<ArincParameterFile>();
            Used fused;
            file->setFile(take(fused, "file", XMLTreeElement(child).stringAttributeOrNilForName("file")));
            keep(file, child, fused);
            doc->setParameterFile(file);
        }
        for (const auto& child : all(element, "Signature", used)) {
            signature(child)->setDocument(doc);
        }
        if (auto child = first(element, "Topic", used)) {
            doc->setTopic(topic(child));
        }
    }

    ArincSignature* signature(const base::XMLElement& element) {
        auto* signature = make<ArincSignature>();
        Used used;
        XMLTreeElement e(element);
        signature->setTimestamp(take(used, "timestamp", e.dateTimeAttributeOrNilForName("timestamp")));
        signature->setType(take(used, "type", e.stringAttributeOrNilForName("type")));
        if (auto child = first(element, "LegalSign", used)) {
            auto* legal = make<ArincLegalSign>();
            Used lused;
            // An empty text is not written back, so it stays with the rest.
            if (auto cert = first(child, "Cert", lused)) {
                const auto text = cert.stringValue();
                if (!text.empty()) {
                    legal->setCert(text);
                } else {
                    // For an empty Cert element the mark set by first is taken back, so keep
                    // stores the element and restore writes it out again. Without this it would
                    // vanish, as neither the field nor the kept text would hold it.
                    lused.children.erase(cert.nativeNode());
                }
            }
            if (auto digest = first(child, "Digest", lused)) {
                const auto text = digest.stringValue();
                if (!text.empty()) {
                    legal->setDigest(text);
                } else {
                    lused.children.erase(digest.nativeNode());
                }
            }
            // Must follow both checks above, since they may still remove marks.
            keep(legal, child, lused);
            signature->setLegalSign(legal);
        }
        if (auto child = first(element, "SimpleSign", used)) {
            auto* simple = make<ArincSimpleSign>();
            Used sused;
            XMLTreeElement se(child);
            simple->setDigest(take(sused, "digest", se.stringAttributeOrNilForName("digest")));
            simple->setUserID(take(sused, "userID", se.stringAttributeOrNilForName("userID")));
            keep(simple, child, sused);
            signature->setSimpleSign(simple);
        }
        keep(signature, element, used);
        return signature;
    }

    ArincDocument* document(const base::XMLElement& element) {
        auto* doc = make<ArincDocument>();
        Used used;
        // Shares one Used with the attributes read below, so the single keep at the end sees id,
        // type and file as taken.
        baseDocument(doc, element, used);
        XMLTreeElement e(element);
        doc->setTitle(take(used, "title", e.stringAttributeOrNilForName("title")));
        doc->setPriority(take(used, "priority", e.intAttributeOrNilForName("priority")));
        doc->setApplication(take(used, "application", e.stringAttributeOrNilForName("application")));
        doc->setMandatory(take(used, "mandatory", e.booleanAttributeOrNilForName("mandatory")));
        doc->setConstraint(take(used, "constraint", e.stringAttributeOrNilForName("constraint")));
        doc->setCaptainOnly(take(used, "captainOnly", e.booleanAttributeOrNilForName("captainOnly")));
        doc->setOriginalDateTime(take(used, "originalDateTime", e.dateTimeAttributeOrNilForName("originalDateTime")));
        doc->setUpdateDateTime(take(used, "updateDateTime", e.dateTimeAttributeOrNilForName("updateDateTime")));
        doc->setExpectedUpdateAt(take(used, "expectedUpdateAt", e.dateTimeAttributeOrNilForName("expectedUpdateAt")));
        doc->setTimeToLive(take(used, "timeToLive", e.dateTimeAttributeOrNilForName("timeToLive")));
        doc->setStatus(take(used, "status", e.stringAttributeOrNilForName("status")));
        doc->setPreliminary(take(used, "preliminary", e.booleanAttributeOrNilForName("preliminary")));
        // For a document this is stored as plain text, while a folder's attribute of the same name
        // is turned into a number.
        doc->setChanged(take(used, "changed", e.stringAttributeOrNilForName("changed")));
        doc->setAuthorProfile(take(used, "authorProfile", e.stringAttributeOrNilForName("authorProfile")));
        doc->setAuthorName(take(used, "authorName", e.stringAttributeOrNilForName("authorName")));
        doc->setDisplayModel(take(used, "displayModel", e.stringAttributeOrNilForName("displayModel")));
        doc->setTransferPending(take(used, "transferPending", e.booleanAttributeOrNilForName("transferPending")));
        for (const auto& child : all(element, "CommentDocument", used)) {
            auto* comment = make<ArincBaseDocument>();
            Used cused;
            // Attributes that just a full document has, such as title, are not read for a comment;
            // they stay in its kept XML and are written back from there.
            baseDocument(comment, child, cused);
            keep(comment, child, cused);
            doc->addToMany("commentDocuments", comment);
        }
        keep(doc, element, used);
        return doc;
    }

    static void markFolders(ArincSubFolder* root, ArincEFF* eff) {
        // The root is linked through eff and the folders below it through eff_, which
        // setEffOnTree_ sets on each child and its descendants.
        root->setEff(eff);
        for (auto* child : root->subFolders()) {
            child->setEffOnTree_(eff);
        }
    }

    // The display texts of topic names, read at the first topic from the
    // bundle resources of the store's container (none without folders:
    // each topic shows its name).
    const std::map<std::string, std::string>& topicTexts() {
        // The map is loaded once per reader, however many topics follow. An empty result is
        // remembered too, so a missing resource is not looked for again.
        if (!m_topicTexts) {
            const CRContainerPaths* paths = CRStoreFolders::of(m_context);
            m_topicTexts = paths ? ArincTopic::sharedARICNCTopicDictionary(*paths) : std::map<std::string, std::string>();
        }
        return *m_topicTexts;
    }

    store::ManagedObjectContext& m_context;
    std::string m_ns;
    std::optional<std::map<std::string, std::string>> m_topicTexts;
};

int folderDepth(const base::XMLElement& element, int depth) {
    // Stops one step past the limit, so a deeply nested file cannot drive this check itself into
    // unbounded recursion.
    if (depth > kMaxFolderDepth) {
        return depth;
    }
    int deepest = depth;
    for (const auto& child : element.children()) {
        // Compares the name without the namespace, so it counts at least the folders the reader
        // would enter. Starting at 0 on the EFF element, three folders inside each other give 3.
        if (child.localName() == "SubFolder") {
            deepest = std::max(deepest, folderDepth(child, depth + 1));
            if (deepest > kMaxFolderDepth) {
                break;
            }
        }
    }
    return deepest;
}

// ---- writing ----

void setIf(base::XMLElement& e, std::string_view name, const std::optional<std::string>& value) {
    // An unset value leaves the attribute out, while an empty string is still written as an empty
    // attribute.
    if (value) {
        e.setAttribute(name, *value);
    }
}
void setAlways(base::XMLElement& e, std::string_view name, const std::optional<std::string>& value) {
    // For attributes that are to be present in any case: an unset value is written as an empty
    // string, so after a round trip it may no longer be told from an empty one.
    e.setAttribute(name, value.value_or(""));
}
std::optional<std::string> flag(std::optional<bool> value) {
    // An unset flag stays unset and setIf then omits it. A value read as true from "true" comes
    // back as "1", so the spelling may change while the meaning does not.
    return value ? std::optional<std::string>(*value ? "1" : "0") : std::nullopt;
}

// Adds back what the reader kept of the element beside the fields.
void restore(const store::ManagedObject& record, base::XMLElement& target) {
    auto text = record.get<std::string>(kUnmodelledKey);
    if (!text || text->empty()) {
        return;
    }
    auto parsed = base::XMLDocument::parse(*text);
    // Kept text that does not parse is passed over; the element then has just what its fields gave
    // it.
    if (!parsed.ok()) {
        return;
    }
    const auto root = parsed->rootElement();
    const auto existing = target.namespaceDeclarations();
    // Declarations are added first, because the attributes and nodes added next may use their
    // prefixes. A prefix the target already declares is left as it is.
    for (const auto& [prefix, uri] : root.namespaceDeclarations()) {
        if (!prefix.empty() && !existing.count(prefix)) {
            target.addNamespace(prefix, uri);
        }
    }
    for (const auto& [name, value] : root.attributes()) {
        target.addAttribute(name, value);
    }
    // The kept nodes are appended behind the children written so far, so their position among the
    // siblings can differ from the source.
    for (const auto& node : root.childNodes()) {
        target.addChildCopy(node);
    }
}

void copyNested(const std::optional<std::string>& nestedXml, base::XMLElement& target) {
    if (!nestedXml || nestedXml->empty()) {
        return;
    }
    auto parsed = base::XMLDocument::parse(*nestedXml);
    if (!parsed.ok()) {
        return;
    }
    // Copies the child nodes only. The attributes of the stored element come from the fields and
    // from restore, so taking them here would repeat them.
    for (const auto& node : parsed->rootElement().childNodes()) {
        target.addChildCopy(node);
    }
}

void writeTopic(const ArincTopic& topic, base::XMLElement e) {
    setAlways(e, "name", topic.name());
    restore(topic, e);
}

void writeSignature(const ArincSignature& signature, base::XMLElement e) {
    // If there is no timestamp text, the attribute is written empty and not left out.
    setAlways(e, "timestamp", XMLDateHelper::xmlDateTimeFromDate(signature.timestamp()));
    setAlways(e, "type", signature.type());
    if (auto* legal = signature.legalSign()) {
        auto le = e.addChild("LegalSign");
        // An empty certificate is skipped to match the reader, which leaves an empty element in
        // the kept XML; restore below brings it back once.
        if (auto cert = legal->cert(); cert && !cert->empty()) {
            le.addChild("Cert", *cert);
        }
        if (auto digest = legal->digest(); digest && !digest->empty()) {
            le.addChild("Digest", *digest);
        }
        restore(*legal, le);
    }
    if (auto* simple = signature.simpleSign()) {
        auto se = e.addChild("SimpleSign");
        setAlways(se, "digest", simple->digest());
        setAlways(se, "userID", simple->userID());
        restore(*simple, se);
    }
    restore(signature, e);
}

void writeParameterFile(const ArincBaseDocument& doc, base::XMLElement& e) {
    // A document without a parameter file gets no element, while a record without a file value
    // gets one with an empty attribute.
    if (auto* file = doc.parameterFile()) {
        auto fe = e.addChild("ParameterFile");
        setAlways(fe, "file", file->file());
        restore(*file, fe);
    }
}

void writeParameters(const ArincBaseDocument& doc, base::XMLElement& e) {
    for (auto* parameter : doc.parameters()) {
        auto pe = e.addChild("Parameter");
        setAlways(pe, "key", parameter->key());
        setAlways(pe, "value", parameter->value());
        restore(*parameter, pe);
    }
}

void writeCommentDocument(const ArincBaseDocument& doc, base::XMLElement e) {
    setAlways(e, "id", doc.id());
    setAlways(e, "type", doc.type());
    setAlways(e, "file", doc.file());
    // The element is passed by value, yet it refers to a node of the tree, so what writeTopic adds
    // shows up in the output.
    if (auto* topic = doc.topic()) {
        writeTopic(*topic, e.addChild("Topic"));
    }
    // Parameters of a comment document are written back too, so that none is lost.
    writeParameterFile(doc, e);
    writeParameters(doc, e);
    for (auto* signature : doc.signatures()) {
        writeSignature(*signature, e.addChild("Signature"));
    }
    restore(doc, e);
}

void writeDocument(const ArincDocument& doc, base::XMLElement e) {
    // These three are written even when unset; the attributes from title on appear just when they
    // have a value.
    setAlways(e, "id", doc.id());
    setAlways(e, "type", doc.type());
    setAlways(e, "file", doc.file());
    setIf(e, "title", doc.title());
    // A priority of 0 is a value and is written; the test is whether one is set.
    if (auto priority = doc.priority()) {
        e.setAttribute("priority", std::to_string(*priority));
    }
    setIf(e, "application", doc.application());
    setIf(e, "mandatory", flag(doc.mandatory()));
    setIf(e, "constraint", doc.constraint());
    setIf(e, "captainOnly", flag(doc.captainOnly()));
    setIf(e, "originalDateTime", XMLDateHelper::xmlDateTimeFromDate(doc.originalDateTime()));
    setIf(e, "updateDateTime", XMLDateHelper::xmlDateTimeFromDate(doc.updateDateTime()));
    setIf(e, "expectedUpdateAt", XMLDateHelper::xmlDateTimeFromDate(doc.expectedUpdateAt()));
    setIf(e, "timeToLive", XMLDateHelper::xmlDateTimeFromDate(doc.timeToLive()));
    setIf(e, "status", doc.status());
    setIf(e, "preliminary", flag(doc.preliminary()));
    setIf(e, "changed", doc.changed());
    setIf(e, "authorProfile", doc.authorProfile());
    setIf(e, "authorName", doc.authorName());
    setIf(e, "displayModel", doc.displayModel());
    setIf(e, "transferPending", flag(doc.transferPending()));
    if (auto* topic = doc.topic()) {
        writeTopic(*topic, e.addChild("Topic"));
    }
    // Children are written in a fixed order: topic, comment documents, parameter file, parameters,
    // signatures. Kept XML follows at the end.
    for (auto* comment : doc.commentDocuments()) {
        writeCommentDocument(*comment, e.addChild("CommentDocument"));
    }
    writeParameterFile(doc, e);
    writeParameters(doc, e);
    for (auto* signature : doc.signatures()) {
        writeSignature(*signature, e.addChild("Signature"));
    }
    restore(doc, e);
}

void writeSubFolder(const ArincSubFolder& folder, base::XMLElement e, int depth) {
    setAlways(e, "title", folder.title());
    // Turns the stored number back into its word; without a name for it, setIf omits the
    // attribute.
    setIf(e, "changed", XMLTreeElement::changeValueName(folder.changed()));
    setIf(e, "activeDocument", folder.activeDocument());
    setIf(e, "mandatory", flag(folder.mandatory()));
    setIf(e, "constraint", folder.constraint());
    setIf(e, "documentActivatable", flag(folder.documentActivatable()));
    setIf(e, "resetContraint", XMLTreeElement::resetCommandName(folder.resetContraint()));
    setIf(e, "resetReadStatus", XMLTreeElement::resetCommandName(folder.resetReadStatus()));
    setIf(e, "transferPending", flag(folder.transferPending()));
    for (auto* topic : folder.topics()) {
        writeTopic(*topic, e.addChild("Topic"));
    }
    for (auto* doc : folder.documents()) {
        writeDocument(*doc, e.addChild("Document"));
    }
    // Records made by code could form a cycle; the depth bound ends the walk.
    if (depth < kMaxFolderDepth) {
        // The root is level 0, so levels up to kMaxFolderDepth are written. With a limit of 3 that
        // makes four levels, enough for the three that readEFF accepts.
        for (auto* child : folder.subFolders()) {
            writeSubFolder(*child, e.addChild("SubFolder"), depth + 1);
        }
    }
    restore(folder, e);
}

} // namespace

ArincEFF* insertEFF(const base::XMLElement& element, store::ManagedObjectContext& context) {
    std::string ns;
    // Only an element without a prefix supplies the namespace. For a prefixed one it stays empty,
    // so the reader still takes the attributes but matches no children, which then go into the
    // kept XML.
    if (!element.isNull() && !element.prefix()) {
        ns = element.namespaceURI().value_or("");
    }
    return Reader(context, ns).eff(element);
}

ArincEFF* readEFF(std::string_view xml, store::ManagedObjectContext& context) {
    auto document = base::XMLDocument::parse(xml);
    if (!document.ok()) {
        return nullptr;
    }
    base::XMLElement element;
    // Searches at any depth and takes the first match, so the element may also sit inside a
    // wrapper.
    auto found = document->nodesForXPath("//_def_ns:EFUSUB");
    // If the query fails or finds nothing, the element stays null and the result is an EFF record
    // with unset or default fields, not a null pointer.
    if (found.ok() && !found->empty()) {
        element = found->front();
    }
    // Checked before any record is inserted, so a rejected package leaves nothing behind in the
    // context.
    if (!element.isNull() && folderDepth(element, 0) > kMaxFolderDepth) {
        return nullptr;
    }
    return insertEFF(element, context);
}

ArincEFF* readEFFFile(const std::filesystem::path& path, store::ManagedObjectContext& context) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // The size is tested before the content is loaded, so an oversized file never takes up memory;
    // one of exactly kMaxFileBytes passes. A missing file sets the error code instead of throwing.
    if (ec || size > kMaxFileBytes) {
        return nullptr;
    }
    auto data = base::FileManager::readFile(path);
    if (!data.ok()) {
        return nullptr;
    }
    // The view points into data, which lives until this call has returned.
    return readEFF(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()), context);
}

void writeDocumentElement(const ArincDocument& document, base::XMLElement target) {
    // Fills an element that the caller made, with the same output a document gets inside a whole
    // package.
    writeDocument(document, target);
}

std::string writeEFF(const ArincEFF& eff) {
    auto document = base::XMLDocument::withRootElement(kRootName);
    auto root = document.rootElement();
    // The reader takes its namespace from an unprefixed root and matches children by it, so the
    // package could not be read back into fields without this declaration.
    root.addNamespace("", kNamespace);
    setIf(root, "previousTimestamp", XMLDateHelper::xmlDateTimeFromDate(eff.previousTimestamp()));
    setIf(root, "state", eff.state());
    // Written in any case and as a word, unlike the other flags; an unset value counts as false.
    root.setAttribute("fullPackage", eff.fullPackage().value_or(false) ? "true" : "false");
    setIf(root, "templateReference", eff.templateReference());
    if (auto* header = eff.m633Header()) {
        auto he = root.addChild("M633Header");
        setAlways(he, "timestamp", XMLDateHelper::xmlDateTimeFromDate(header->timestamp()));
        auto version = header->versionNumber();
        // Without a version the attribute is still there but empty, like the timestamp before it.
        he.setAttribute("versionNumber", version ? XMLTreeElement::textOfDecimal(*version) : "");
        restore(*header, he);
    }
    if (auto* supplementary = eff.m633SupplementaryHeader()) {
        auto se = root.addChild("M633SupplementaryHeader");
        if (auto* flight = supplementary->flight()) {
            auto fe = se.addChild("Flight");
            auto origin = flight->flightOriginDate();
            // Without an origin date the scheduled departure supplies the day. If both are missing
            // the attribute is empty.
            setAlways(fe, "flightOriginDate",
                      XMLDateHelper::xmlDateFromDate(origin ? origin : flight->scheduledTimeOfDeparture()));
            setAlways(fe, "scheduledTimeOfDeparture",
                      XMLDateHelper::xmlDateTimeFromDate(flight->scheduledTimeOfDeparture()));
            // The two calls do not overlap: for a flight that was read, the kept text holds
            // surplus attributes and declarations, and nestedXml_ supplies the children.
            restore(*flight, fe);
            copyNested(flight->nestedXml_(), fe);
        }
        if (auto* aircraft = supplementary->aircraft()) {
            auto ae = se.addChild("Aircraft");
            setAlways(ae, "aircraftRegistration", aircraft->aircraftRegistration());
            restore(*aircraft, ae);
            copyNested(aircraft->nestedXml_(), ae);
        }
        restore(*supplementary, se);
    }
    if (auto* folder = eff.subFolder()) {
        writeSubFolder(*folder, root.addChild("SubFolder"), 0);
    }
    // The root's own surplus goes in last, behind the headers and the folder tree.
    restore(eff, root);
    return document.xmlString();
}

base::Result<void> writeEFFFile(const ArincEFF& eff, const std::filesystem::path& path) {
    // The whole text is built in memory before the file is written, and a failed write is reported
    // through the result.
    return base::FileManager::writeAtomically(path, writeEFF(eff));
}

} // namespace corvane::arincxml
