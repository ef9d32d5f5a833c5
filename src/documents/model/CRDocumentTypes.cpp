/*
 * Answers questions about the declared document types by scanning a list of property-list
 * dictionaries on each call, with no index kept beside it. The instance look-ups reach that list
 * through documentTypes(), which does the one-time read, so a new look-up must do the same rather
 * than use m_types directly. The small helpers turn a missing or mistyped key into an empty
 * result, so a malformed entry contributes nothing instead of failing the query. The extension
 * table is separate and needs no instance.
 */
#include "documents/model/CRDocumentTypes.h"

#include <algorithm>
#include <mutex>

#include "base/AsciiCase.h"
#include "base/PropertyList.h"
#include "core/services/CRContainerPaths.h"

namespace corvane {

namespace {

// Elements that are not strings are skipped, so the result can be shorter than the declared array.
std::vector<std::string> typeStrings(const base::ValueDictionary& type, const char* key) {
    std::vector<std::string> out;
    auto it = type.find(key);
    if (it == type.end() || !it->second.asArray()) return out;
    for (const auto& v : *it->second.asArray()) {
        if (v.asString()) out.push_back(*v.asString());
    }
    return out;
}

// Callers cannot tell an absent key from an empty text.
std::string typeText(const base::ValueDictionary& type, const char* key) {
    auto it = type.find(key);
    return it != type.end() && it->second.asString() ? *it->second.asString() : std::string();
}

std::vector<base::ValueDictionary> readDeclaredTypes(const std::string& path) {
    std::vector<base::ValueDictionary> out;
    auto dict = base::PropertyList::readDictionaryFile(path);
    if (!dict.ok()) return out;
    auto it = dict->find("CFBundleDocumentTypes");
    if (it == dict->end() || !it->second.asArray()) return out;
    for (const auto& entry : *it->second.asArray()) {
        if (entry.asDictionary()) out.push_back(*entry.asDictionary());
    }
    return out;
}

} // namespace

std::shared_ptr<const CRDocumentTypes> CRDocumentTypes::fromBundle(const CRContainerPaths& paths) {
    // The constructor is private, which std::make_shared could not call, hence the plain new.
    return std::shared_ptr<const CRDocumentTypes>(
        new CRDocumentTypes(FromFile{}, paths.pathForResource("Info", "plist")));
}

CRDocumentTypes::CRDocumentTypes(std::vector<base::ValueDictionary> types) : m_types(std::move(types)) {}

CRDocumentTypes::CRDocumentTypes(FromFile, std::optional<std::string> infoPlistPath)
    : m_infoPlistPath(std::move(infoPlistPath)) {}

const std::vector<base::ValueDictionary>& CRDocumentTypes::documentTypes() const {
    // Written once, here; read-only after.
    std::call_once(m_read, [this] {
        // Given types leave the path unset, so this step keeps them. A failed read also uses up
        // the flag: the list then stays empty and is not read again.
        if (m_infoPlistPath) m_types = readDeclaredTypes(*m_infoPlistPath);
    });
    return m_types;
}

std::vector<std::string> CRDocumentTypes::uniformTypeIdentifiers() const {
    std::vector<std::string> out;
    for (const auto& type : documentTypes()) {
        auto utis = typeStrings(type, "LSItemContentTypes");
        // An identifier declared by two types appears twice.
        out.insert(out.end(), utis.begin(), utis.end());
    }
    return out;
}

std::optional<base::ValueDictionary> CRDocumentTypes::documentTypeWithUTI(const std::string& uti) const {
    const std::string wanted = base::asciiLowercase(uti);
    for (const auto& type : documentTypes()) {
        for (const auto& u : typeStrings(type, "LSItemContentTypes")) {
            if (base::asciiLowercase(u) == wanted) return type;
        }
    }
    return std::nullopt;
}

std::string CRDocumentTypes::typeNameForUTI(const std::string& uti) const {
    // A type that lists the identifier but has no name gives "", not the bracketed form.
    if (auto type = documentTypeWithUTI(uti)) return typeText(*type, "CFBundleTypeName");
    return "[" + uti + "]";
}

std::vector<std::string> CRDocumentTypes::typeIconFilesForUTI(const std::string& uti) const {
    const std::string wanted = base::asciiLowercase(uti);
    std::vector<std::string> out;
    for (const auto& type : documentTypes()) {
        auto icons = typeStrings(type, "CFBundleTypeIconFiles");
        for (const auto& u : typeStrings(type, "LSItemContentTypes")) {
            // Repeats are kept: a type with two icons that lists the identifier twice adds four
            // names.
            if (base::asciiLowercase(u) == wanted) out.insert(out.end(), icons.begin(), icons.end());
        }
    }
    return out;
}

std::vector<std::string> CRDocumentTypes::iconNamesForFileType(const std::string& typeName) const {
    const std::string wanted = base::asciiLowercase(typeName);
    std::vector<std::string> out;
    for (const auto& type : documentTypes()) {
        // An empty typeName matches the types declared without a name.
        if (base::asciiLowercase(typeText(type, "CFBundleTypeName")) != wanted) continue;
        auto icons = typeStrings(type, "CFBundleTypeIconFiles");
        out.insert(out.end(), icons.begin(), icons.end());
    }
    return out;
}

std::string CRDocumentTypes::utiForFileExtension(const std::string& extension) {
    static const std::pair<const char*, const char*> kTable[] = {
        {"pdf", "public.pdf"},         {"crb", kBackupUTI},          {"epub", "org.idpf.epub-container"},
        {"zip", "public.zip-archive"}, {"eff", kBriefingPackageUTI}, {"erp", "public.erp-archive"}};
    const std::string ext = base::asciiLowercase(extension);
    for (const auto& [e, uti] : kTable) {
        // Only the argument is lowercased, so table keys must be lowercase: "PDF" gives
        // "public.pdf", while ".pdf" with its dot gives "".
        if (ext == e) return uti;
    }
    return {};
}

} // namespace corvane
