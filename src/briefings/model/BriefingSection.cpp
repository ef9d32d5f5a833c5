/*
 * Turns one section of a briefing into a file for a viewer: XML that refers to the package's style
 * sheet, HTML made from that XML, or a PDF. The linked mapping section supplies the file name,
 * kind, topics and sheet, and createFileInWorkingFolder chooses the path by its MIME type index.
 * For XML, documents are sorted, grouped by topic and written as elements, for some kinds with the
 * text of their files; one shared last step adds the app's includes to the sheet and writes the
 * result. Other methods derive paths and dates from the same links. A missing link or a refused
 * name gives none or an empty value.
 */
#include "briefings/model/BriefingSection.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "base/FileManager.h"
#include "base/FileUtils.h"
#include "base/Format.h"
#include "base/XMLDocument.h"
#include "briefings/model/ArincDocument.h"
#include "briefings/model/ArincMappingGroup.h"
#include "briefings/model/ArincMappingSection.h"
#include "briefings/model/ArincMappingSectionFile.h"
#include "briefings/model/ArincMappingTopic.h"
#include "briefings/model/ArincTopic.h"
#include "briefings/model/ArincXML.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDocument.h"
#include "briefings/model/BriefingDocumentFavorite.h"
#include "core/services/CRStoreFolders.h"
#include "core/services/CRContainerPaths.h"
#include "core/services/CRUtilities.h"
#include "store/ManagedObjectContext.h"
#include "viewers/formats/CRXSLT.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// injectCorvaneIncludes also has this name written out in its XPath, where it detects a sheet that
// was already treated. Change both together, or the includes are added again each time.
constexpr const char* kStyleSheetLink = "corvane.css";
constexpr const char* kHandlerScript = "corvane_Handler.js";
constexpr const char* kAppScript = "corvane.js";

// Names from the mapping and the documents pass through here before they are joined to a folder.
// The check matters because joining an absolute path with fs::path's `/` discards the folder, and
// ".." would climb out of it. A missing name and a refused one both become none.
std::optional<std::string> plainName(std::optional<std::string> name) {
    if (!name || !base::FileUtils::isPlainFileName(*name)) return std::nullopt;
    return name;
}

std::optional<std::string> styleSheetName(const ArincMappingSection& mapping) {
    auto* file = mapping.xslFile();
    return plainName(file ? file->name() : std::nullopt);
}

std::optional<std::string> arincTitle(const BriefingDocument* document) {
    auto* arinc = document->arincDocument();
    return arinc ? arinc->title() : std::nullopt;
}

// A file in `folder` under `name`, or under the name that matches it
// ignoring case; none when neither exists.
std::optional<fs::path> resolve(const std::string& folder, const std::optional<std::string>& name) {
    // The exact name is tried first, so it wins when two files differ only in case. The error_code
    // overloads keep a failing file system call from throwing; it then counts as not found.
    if (!name || !base::FileUtils::isPlainFileName(*name)) return std::nullopt;
    std::error_code ec;
    const fs::path exact = fs::path(folder) / *name;
    if (fs::is_regular_file(exact, ec)) return exact;
    auto other = CRUtilities::findCaseInsensitiveFileForFileInFolder(*name, folder);
    // The name found by the search is checked again, since it is not the string that was checked
    // above.
    if (other && base::FileUtils::isPlainFileName(*other) && fs::is_regular_file(fs::path(folder) / *other, ec)) {
        return fs::path(folder) / *other;
    }
    return std::nullopt;
}

// Reads the length of each sequence from its first byte, then checks that the bytes after it have
// the form 10xxxxxx. For C3 A9, C3 >> 5 is 6, so the length is 2, and A9 & C0 is 80, so it passes.
// A stray continuation byte gets length 0 and fails, and so does a sequence cut off by the end of
// the text. Empty text passes.
bool isValidUTF8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        // C0 and C1 could only spell an ASCII character in two bytes, which UTF-8 does not allow.
        if (length == 2 && c < 0xC2) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

// Writes one code point as one to four bytes. U+20AC takes the three-byte branch: 0x20AC >> 12 is
// 2 and gives E2, the middle six bits give 82 and the last six give AC. The range is not checked
// here; the callers pass at most 0x10FFFF, the highest value a surrogate pair can yield.
void appendUTF8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// UTF-16 with a byte-order mark; none when it is not that or is broken.
std::optional<std::string> decodeUTF16(std::string_view bytes) {
    // Two bytes are needed for the mark, and an odd length cannot be a whole number of 16-bit
    // units.
    if (bytes.size() < 2 || bytes.size() % 2 != 0) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    const auto b1 = static_cast<unsigned char>(bytes[1]);
    bool little;
    if (b0 == 0xFF && b1 == 0xFE) little = true;
    else if (b0 == 0xFE && b1 == 0xFF) little = false;
    else return std::nullopt;
    // Joins two bytes in the order that the mark announced. The index counts bytes, not units, and
    // i + 1 must still lie inside the text.
    auto unit = [&](std::size_t i) -> char32_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return little ? char32_t(a | (b << 8)) : char32_t((a << 8) | b);
    };
    std::string out;
    for (std::size_t i = 2; i < bytes.size(); i += 2) {
        char32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            // A high surrogate needs two more bytes for its partner, so a text that ends here is
            // refused before they are read.
            if (i + 3 >= bytes.size()) return std::nullopt;
            char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // Each half carries ten bits. For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200,
            // which is 0x1F600.
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            // Steps over the low surrogate; the loop's own step then moves past the high one.
            // Without this the low half would be met alone and the whole text refused.
            i += 2;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return std::nullopt;
        }
        appendUTF8(out, u);
    }
    return out;
}

// Characters XML cannot carry become spaces; a form feed starts a new line.
std::string xmlSafe(std::string text) {
    std::string out;
    out.reserve(text.size());
    // Bytes of 0x80 and above pass unchanged, so multi-byte UTF-8 sequences stay whole. The
    // unsigned cast is needed for that: where char is signed, those bytes would be negative, which
    // is not what the comparison with 0x20 is meant to see.
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\f') out += '\n';
        else if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') out += ' ';
        else out += c;
    }
    return out;
}

// The text of a document file: UTF-8 (a leading mark dropped) or UTF-16
// with its mark; otherwise every byte as one character.
std::string readText(const fs::path& path, const std::string& title) {
    // Failures come back as readable text in place of the document's own, so that one bad file
    // does not stop the whole section. The size is checked before reading, which keeps an
    // oversized file out of memory.
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size > BriefingSection::kMaxTextFileBytes) {
        return base::format(BriefingSection::kReadErrorFormat, title, ec ? ec.message() : "The file is too large");
    }
    auto data = base::FileManager::readFile(path);
    if (!data.ok()) {
        return base::format(BriefingSection::kReadErrorFormat, title, data.error().localizedDescription());
    }
    std::string_view bytes(reinterpret_cast<const char*>(data->data()), data->size());
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    std::string text;
    // UTF-16 is accepted only with its mark, so text without one moves on to the UTF-8 check.
    if (auto wide = decodeUTF16(bytes)) {
        text = std::move(*wide);
    } else if (isValidUTF8(bytes)) {
        text = std::string(bytes);
    }
    if (text.empty()) {
        // Takes each byte as the code point of the same number, so E9 becomes U+00E9 and is stored
        // as C3 A9. The unsigned cast keeps bytes above 0x7F from turning into huge code points.
        for (char c : bytes) appendUTF8(text, static_cast<unsigned char>(c));
    }
    if (text.empty()) {
        return base::format(BriefingSection::kReadErrorFormat, title, "The file is empty");
    }
    return text;
}

// A missing type equals none of these and so does not count as text.
bool isTextType(const std::optional<std::string>& type) {
    return type == "application/xml" || type == "text/xml" || type == "text/plain";
}

// The root "Corvane" element of a section file with its "MappingSection".
base::XMLDocument sectionRoot(const ArincMappingSection& mapping) {
    auto document = base::XMLDocument::withRootElement("Corvane");
    auto element = document.rootElement().addChild("MappingSection");
    // Missing values are written as 0 or as empty text, so the element carries all three
    // attributes in every case.
    element.addAttribute("id", std::to_string(mapping.sectionID().value_or(0)));
    element.addAttribute("name", mapping.name().value_or(""));
    element.addAttribute("crViewer", mapping.crViewer().value_or(""));
    return document;
}

// "BriefingDocument" with its "FavoriteAnchors" and "Document"; answers the "Document".
base::XMLElement appendDocument(base::XMLElement topic, const BriefingDocument& document) {
    auto element = document.xmlElementWithName(topic, "BriefingDocument");
    auto anchors = element.addChild("FavoriteAnchors");
    for (auto* favorite : document.favoriteAnchors()) favorite->xmlElement(anchors);
    auto arinc = element.addChild("Document");
    if (auto* a = document.arincDocument()) arincxml::writeDocumentElement(*a, arinc);
    return arinc;
}

// The common body of both XML kinds. With `withText` false each document is written from its
// stored data alone; with true its file is read from `folder` as well and added as a "Text"
// element. Documents that match no topic of the mapping are in neither.
std::optional<std::string> createSectionXML(const std::string& fileName, const std::string& folder,
                                            const std::vector<BriefingDocument*>& documents,
                                            const ArincMappingSection& mapping, bool withText) {
    std::vector<std::string> names;
    std::map<std::string, std::vector<BriefingDocument*>> byTopic;
    BriefingSection::topicNamesAndTopicDocumentsDictionaryFromDocumentsWithMapping(names, byTopic, documents, mapping);
    auto document = sectionRoot(mapping);
    auto root = document.rootElement();
    auto topics = root.addChild("Topics");
    for (const auto& name : names) {
        auto topic = topics.addChild("Topic");
        topic.addAttribute("name", name);
        // Names and map entries are added in pairs, so the lookup finds an existing entry. A
        // document may turn up under several topics and is then written under each of them.
        for (auto* d : byTopic[name]) {
            if (!withText) {
                appendDocument(topic, *d);
                continue;
            }
            auto* arinc = d->arincDocument();
            auto file = resolve(folder, arinc ? arinc->file() : std::nullopt);
            // In the text kind a document whose file cannot be found is left out entirely, not
            // written with empty text. Past this line `arinc` is not null, because without it
            // there would have been no name to resolve.
            if (!file) continue;
            const std::string title = arinc->title().value_or("");
            std::string text;
            if (isTextType(arinc->type())) {
                text = readText(*file, title);
            } else {
                auto* section = d->section();
                auto* own = section ? section->mappingSection() : nullptr;
                // A document of an unsuitable type still appears, with a message in place of its
                // text that names its type and the one the section has.
                text = base::format(BriefingSection::kWrongTypeFormat, title, arinc->type(),
                                    own ? own->type() : std::nullopt);
            }
            appendDocument(topic, *d).addChild("Text", xmlSafe(std::move(text)));
        }
    }
    return BriefingSection::createEnrichtedXmlFileInWorkingFolderFromMappingSectionWithXmlElement(fileName, folder,
                                                                                                  mapping, root);
}

// Adds the app's style sheet link and scripts at the start of the first
// "head" element, unless the link is there already.
void injectCorvaneIncludes(base::XMLDocument& document) {
    // Makes the step repeatable: the same sheet passes through here each time a section file is
    // written, and a second round finds the link and leaves. local-name() matches the elements
    // whatever namespace they are in, which an XSLT sheet may well give them.
    auto links = document.nodesForXPath("//*[local-name()='link' and @href='corvane.css']");
    if (links.ok() && !links->empty()) return;
    auto heads = document.nodesForXPath("//*[local-name()='head']");
    if (!heads.ok() || heads->empty()) return;
    auto head = heads->front();
    // The child list is taken before anything is added, so that the move at the end touches only
    // the old children and not the new link and scripts.
    const auto existing = head.childNodes();
    auto link = head.addChild("link");
    link.addAttribute("rel", "stylesheet");
    link.addAttribute("href", kStyleSheetLink);
    link.addAttribute("type", "text/css");
    link.addAttribute("media", "screen");
    // The order in this list is the order in the page, so the handler script comes before the app
    // script.
    for (const char* script : {kHandlerScript, kAppScript}) {
        auto element = head.addChild("script", "");
        element.addAttribute("type", "text/javascript");
        element.addAttribute("src", script);
    }
    // Move what was there behind the new elements.
    for (auto node : existing) {
        // Appending a copy and then removing the original carries each node past the new elements.
        // Going through them in their old order keeps that order among themselves, so the
        // package's own styles and scripts follow the app's.
        head.addChildCopy(node);
        node.removeFromParent();
    }
}

// Makes a best effort: a sheet that is missing, too large or not parseable is left as it is, and
// the caller is not told. Otherwise the file is replaced in place, even if no include had to be
// added.
void injectIntoStyleSheet(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size > BriefingSection::kMaxStyleSheetBytes) return;
    auto sheet = base::XMLDocument::parseFile(path.string());
    if (!sheet.ok()) return;
    injectCorvaneIncludes(*sheet);
    (void)base::FileManager::writeAtomically(path, sheet->xmlString());
}

} // namespace

BriefingSection* BriefingSection::insertNewObjectInContext(store::ManagedObjectContext& context) {
    return context.insertNewObject<BriefingSection>(kEntityName);
}

// Creates the section, links it to its mapping, and wraps each ARINC document in a new briefing
// document that points back to the section. Nothing is saved here; the new objects are in the
// context that was passed in.
BriefingSection* BriefingSection::insertNewObjectWithMappingSectionArincDocumentsInContext(
    ArincMappingSection* mappingSection, const std::vector<ArincDocument*>& arincDocuments,
    store::ManagedObjectContext& context) {
    auto* section = insertNewObjectInContext(context);
    if (!section) return nullptr;
    section->setMappingSection(mappingSection);
    for (auto* arinc : arincDocuments) {
        auto* document = BriefingDocument::insertNewObjectWithArincDocumentInContext(arinc, context);
        document->setSection(section);
    }
    return section;
}

std::string BriefingSection::displayTitle() const {
    auto* owner = briefing();
    return owner ? owner->displayTitle() : std::string();
}

std::string BriefingSection::documentTitle() const {
    auto* owner = briefing();
    return owner ? owner->documentTitle() : std::string();
}

// This is the eff working folder, which createTemplateFileInWorkingFolder reads its source from.
// The path methods further down use the briefing's temporary folder instead, so the two must not
// be mixed up.
std::optional<std::string> BriefingSection::briefingFolder(const CRContainerPaths& paths) const {
    auto* owner = briefing();
    return owner ? owner->effWorkingFolderPath(paths) : std::nullopt;
}

// Adds the extension to the mapping's file name. With the name "notam", index 1 gives "notam.xml"
// and index 4 gives "notam.pdf"; kMimeTypeNotFound in the last test gives none. The split at 2 has
// to agree with the switch in createFileInWorkingFolder, or the content would not fit the
// extension.
std::optional<std::string> BriefingSection::documentFile() const {
    auto* mapping = mappingSection();
    if (!mapping) return std::nullopt;
    auto name = plainName(mapping->filename());
    if (!name) return std::nullopt;
    const auto index = mapping->mimeTypeIndex();
    if (index <= 2) return *name + ".xml";
    if (index != ArincMappingSection::kMimeTypeNotFound) return *name + ".pdf";
    return std::nullopt;
}

std::optional<std::string> BriefingSection::documentType() const {
    auto* mapping = mappingSection();
    return mapping ? mapping->type() : std::nullopt;
}

std::optional<std::string> BriefingSection::viewerType() const {
    auto* mapping = mappingSection();
    return mapping ? mapping->crViewer() : std::nullopt;
}

std::optional<std::string> BriefingSection::topicName() const {
    auto* mapping = mappingSection();
    return mapping ? mapping->name() : std::nullopt;
}

// Index 0 writes the documents' data alone, 1 and 2 add the text of their files, 4 makes a PDF,
// and what remains makes a PDF from images. The XML branches pass the bare file name with the
// folder, while the PDF branches get the joined path.
std::optional<std::string> BriefingSection::createFileInWorkingFolder(const CRContainerPaths& paths,
                                                                      const std::string& folder) {
    auto* mapping = mappingSection();
    auto file = documentFile();
    if (!mapping || !file) return std::nullopt;
    const std::string target = (fs::path(folder) / *file).string();
    switch (mapping->mimeTypeIndex()) {
    case 0:
        return createXMLFileInWorkingFolderFromXmlDocumentsWithMapping(*file, folder, documentsSorted(), *mapping);
    case 1:
    case 2:
        return createXMLFileInWorkingFolderFromDocumentsWithMapping(*file, folder, documentsSorted(), *mapping);
    case 4: return createPDFFile(paths, target);
    default: return createPDFImagesFile(paths, target);
    }
}

// Works in two steps: the XML file is written first, then transformed with the section's sheet.
// The order matters because writing the XML also puts the app's includes into that sheet. Kinds
// above index 2 produce a PDF, which cannot be transformed, and give none.
std::optional<std::string> BriefingSection::createHTMLFileInWorkingFolder(const CRContainerPaths& paths,
                                                                          const std::string& folder) {
    auto* mapping = mappingSection();
    if (!mapping || mapping->mimeTypeIndex() > 2) return std::nullopt;
    auto xml = createFileInWorkingFolder(paths, folder);
    auto sheet = styleSheetName(*mapping);
    if (!xml || !sheet) return std::nullopt;
    // The ending is added to the full name, so "notam.xml" becomes "notam.xml.html" and the XML
    // file stays beside it.
    const std::string target = *xml + ".html";
    // What the package's sheet includes comes from the package too.
    CRXSLT transformation(*xml, (fs::path(folder) / *sheet).string(), target, folder);
    if (!transformation.transform().ok()) return std::nullopt;
    return target;
}

// Groups the documents by the topics of the mapping. `names` keeps the mapping's order, which the
// map alone would lose because it sorts its keys. Neither output is cleared first, so callers
// should pass them empty.
void BriefingSection::topicNamesAndTopicDocumentsDictionaryFromDocumentsWithMapping(
    std::vector<std::string>& names, std::map<std::string, std::vector<BriefingDocument*>>& documentsByTopic,
    const std::vector<BriefingDocument*>& documents, const ArincMappingSection& mapping) {
    auto sorted = documents;
    // Documents without a title come first, since an empty optional compares less than any value.
    // The sort is stable, so equal titles keep the order they came in; for lists from
    // documentsSorted that is the order of file names.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](auto* a, auto* b) { return arincTitle(a) < arincTitle(b); });
    for (auto* topic : mapping.topics()) {
        auto mask = topic->name();
        if (!mask) continue;
        std::vector<BriefingDocument*> collected;
        for (auto* d : sorted) {
            auto* arinc = d->arincDocument();
            auto* arincTopic = arinc ? arinc->topic() : nullptr;
            if (arincTopic && arincTopic->matchesTopicMask(*mask)) collected.push_back(d);
        }
        // Topics without documents are dropped. If two topics have the same name, the first one
        // with documents is kept, which prevents a repeated name from being written twice.
        if (collected.empty() || documentsByTopic.count(*mask)) continue;
        names.push_back(*mask);
        documentsByTopic[*mask] = std::move(collected);
    }
}

std::optional<std::string> BriefingSection::createXMLFileInWorkingFolderFromXmlDocumentsWithMapping(
    const std::string& fileName, const std::string& folder, const std::vector<BriefingDocument*>& documents,
    const ArincMappingSection& mapping) {
    return createSectionXML(fileName, folder, documents, mapping, false);
}

std::optional<std::string> BriefingSection::createXMLFileInWorkingFolderFromDocumentsWithMapping(
    const std::string& fileName, const std::string& folder, const std::vector<BriefingDocument*>& documents,
    const ArincMappingSection& mapping) {
    return createSectionXML(fileName, folder, documents, mapping, true);
}

// The last step of both XML kinds. Without a style sheet no file is made, since the viewer's
// output depends on it. The root is copied into a new document, so setting the sheet reference
// does not touch the caller's tree.
std::optional<std::string> BriefingSection::createEnrichtedXmlFileInWorkingFolderFromMappingSectionWithXmlElement(
    const std::string& fileName, const std::string& folder, const ArincMappingSection& mapping,
    const base::XMLElement& root) {
    auto sheet = styleSheetName(mapping);
    if (!sheet || !base::FileUtils::isPlainFileName(fileName)) return std::nullopt;
    injectIntoStyleSheet(fs::path(folder) / *sheet);
    auto document = base::XMLDocument::withRootCopy(root);
    document.setXsltHref(*sheet);
    const fs::path target = fs::path(folder) / fileName;
    // The path is handed out only after the write succeeded, so a caller that gets one can open
    // the file.
    if (!base::FileManager::writeAtomically(target, document.xmlString()).ok()) return std::nullopt;
    return target.string();
}

// Unlike the grouped XML files, this takes the file of the first document as it is, sets the sheet
// reference on it and writes it under a new name. The source is read from the briefing's eff
// working folder, while target and sheet are in `folder`. Every precondition is checked before the
// first write.
std::optional<std::string> BriefingSection::createTemplateFileInWorkingFolder(const CRContainerPaths& paths,
                                                                              const std::string& fileName,
                                                                              const std::string& folder) {
    auto* mapping = mappingSection();
    auto sheet = mapping ? styleSheetName(*mapping) : std::nullopt;
    auto all = documents();
    auto eff = briefingFolder(paths);
    if (!sheet || all.empty() || !eff || !base::FileUtils::isPlainFileName(fileName)) return std::nullopt;
    auto* arinc = all.front()->arincDocument();
    auto source = resolve(*eff, arinc ? arinc->file() : std::nullopt);
    if (!source) return std::nullopt;
    std::error_code ec;
    // On failure file_size returns the largest possible value, so the size test refuses the file
    // then too; testing ec states that case openly.
    if (fs::file_size(*source, ec) > kMaxTextFileBytes || ec) return std::nullopt;
    auto document = base::XMLDocument::parseFile(source->string());
    if (!document.ok()) return std::nullopt;
    document->setXsltHref(*sheet);
    const fs::path target = fs::path(folder) / fileName;
    if (!base::FileManager::writeAtomically(target, document->xmlString()).ok()) return std::nullopt;
    injectIntoStyleSheet(fs::path(folder) / *sheet);
    return target.string();
}

// Orders by file name, with documents that have none at the front. std::string compares by byte
// value, so "B.xml" comes before "a.xml". The list is a copy, and the section's own order is not
// changed.
std::vector<BriefingDocument*> BriefingSection::documentsSorted() const {
    auto all = documents();
    auto file = [](BriefingDocument* d) {
        auto* arinc = d->arincDocument();
        return arinc ? arinc->file() : std::nullopt;
    };
    std::stable_sort(all.begin(), all.end(), [&](auto* a, auto* b) { return file(a) < file(b); });
    return all;
}

// The folder comes from the briefing of the document's own section, which need not be this
// section. If no file matches, even ignoring case, the answer is still the path under the stated
// name, so a result does not prove that the file exists.
std::optional<std::string> BriefingSection::filePathForBriefingDocument(const CRContainerPaths& paths,
                                                                        const BriefingDocument& document) const {
    auto* owner = document.section() ? document.section()->briefing() : nullptr;
    auto folder = owner ? owner->temporaryFolderPath(paths) : std::nullopt;
    auto* arinc = document.arincDocument();
    auto name = plainName(arinc ? arinc->file() : std::nullopt);
    if (!folder || !name) return std::nullopt;
    if (auto found = resolve(*folder, name)) return found->string();
    return (fs::path(*folder) / *name).string();
}

// Answers where the section's file belongs, whether or not it has been created yet.
std::optional<std::string> BriefingSection::documentFilePath(const CRContainerPaths& paths) const {
    auto* owner = briefing();
    auto folder = owner ? owner->temporaryFolderPath(paths) : std::nullopt;
    auto file = documentFile();
    if (!folder || !file) return std::nullopt;
    return (fs::path(*folder) / *file).string();
}

std::optional<std::string> BriefingSection::documentXslFilePath(const CRContainerPaths& paths) const {
    auto* owner = briefing();
    auto folder = owner ? owner->temporaryFolderPath(paths) : std::nullopt;
    auto* mapping = mappingSection();
    auto sheet = mapping ? styleSheetName(*mapping) : std::nullopt;
    if (!folder || folder->empty() || !sheet) return std::nullopt;
    return (fs::path(*folder) / *sheet).string();
}

// Documents without an update date are skipped, so they neither win nor block the others. With
// dates of 09:00, none and 07:30 on the same day the result is 07:30; none comes back only when no
// document has a date.
std::optional<base::Date> BriefingSection::minUpdateDateTime() const {
    std::optional<base::Date> best;
    for (auto* d : documents()) {
        auto* arinc = d->arincDocument();
        auto value = arinc ? arinc->updateDateTime() : std::nullopt;
        if (value && (!best || *value < *best)) best = value;
    }
    return best;
}

std::optional<base::Date> BriefingSection::maxOriginalDateTime() const {
    std::optional<base::Date> best;
    for (auto* d : documents()) {
        auto* arinc = d->arincDocument();
        auto value = arinc ? arinc->originalDateTime() : std::nullopt;
        // The operands are turned round compared with minUpdateDateTime, so the later date wins
        // while only the `<` of the date is needed.
        if (value && (!best || *best < *value)) best = value;
    }
    return best;
}

// Lists the paths under the names as stated, without looking on disk or for another spelling, as
// filePathForBriefingDocument would. Documents with a missing or refused name are left out, so the
// list can be shorter than the number of documents.
std::vector<std::string> BriefingSection::filePaths(const CRContainerPaths& paths) const {
    std::vector<std::string> out;
    auto* owner = briefing();
    auto folder = owner ? owner->temporaryFolderPath(paths) : std::nullopt;
    if (!folder) return out;
    for (auto* d : documents()) {
        auto* arinc = d->arincDocument();
        if (auto name = plainName(arinc ? arinc->file() : std::nullopt)) {
            out.push_back((fs::path(*folder) / *name).string());
        }
    }
    return out;
}

// Looks at all definitions in the section's context that have a local URL, not at one linked to
// this briefing. A section without a context, a failed fetch and an empty result all give null.
BriefingDefinition* BriefingSection::briefingDefinition() const {
    auto* context = managedObjectContext();
    if (!context) return nullptr;
    auto found = context->fetchObjectsForEntityNameWithPredicate(BriefingDefinition::kEntityName, "localURL_!=nil");
    if (!found.ok() || found->empty()) return nullptr;
    // The newest definition with its files in place.
    auto newest = std::max_element(found->begin(), found->end(),
                                   [](const store::ManagedObject* a, const store::ManagedObject* b) {
                                       // Newest is decided by the order of the object IDs as
                                       // madeBefore sees it, not by a date stored in the
                                       // definition.
                                       return store::madeBefore(a->objectID(), b->objectID());
                                   });
    return dynamic_cast<BriefingDefinition*>(*newest);
}

// Finds the mapping by content instead of through the stored link: the topic of the first document
// is looked up in the newest definition. Groups and sections are searched in order and the first
// that contains the topic wins. The other documents are not consulted, so this relies on the first
// one standing for the section.
ArincMappingSection* BriefingSection::mappingSectionForCurrentBriefingSection() const {
    auto* definition = briefingDefinition();
    auto all = documents();
    if (!definition || all.empty()) return nullptr;
    auto* arinc = all.front()->arincDocument();
    auto* topic = arinc ? arinc->topic() : nullptr;
    if (!topic) return nullptr;
    for (auto* group : definition->mappingGroups()) {
        for (auto* section : group->sections()) {
            if (section->containsTopic(*topic)) return section;
        }
    }
    return nullptr;
}

// Removes the section's generated file along with the section. Its path is derived from the
// briefing and the mapping, so both links must still be in place when this runs; if either is
// gone, nothing is removed.
void BriefingSection::prepareForDeletion() {
    auto* owner = briefing();
    // The store deletes with nothing to hand: the folders are those of the
    // store the section lives in.
    const CRContainerPaths* paths = CRStoreFolders::of(*this);
    auto folder = owner && paths ? owner->temporaryFolderPath(*paths) : std::nullopt;
    auto file = documentFile();
    if (!folder || folder->empty() || !file) return;
    std::error_code ec;
    // A failed removal is ignored, so a leftover or locked file does not hold up the deletion; a
    // file that was never created is not an error either.
    fs::remove(fs::path(*folder) / *file, ec);
}

} // namespace corvane
