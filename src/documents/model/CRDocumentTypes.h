#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/Value.h"

namespace corvane {

class CRContainerPaths;

// The document types the app declares under "CFBundleDocumentTypes" of its
// "Info.plist": with them the transfer area names a file's type and the
// library picks type icons. The start-up makes one for the bundle's
// resources and hands it to what shows the types; the file is read at the
// first question and kept. Safe to ask from any thread.
class CRDocumentTypes {
public:
    static constexpr const char* kBackupUTI = "net.vantrel.corvaneapp.customUTIHandler.crb";
    static constexpr const char* kBriefingPackageUTI = "org.quillmere.eff";

    // The types the "Info.plist" among the resources of `paths` declares
    // (none when it is missing or unreadable).
    static std::shared_ptr<const CRDocumentTypes> fromBundle(const CRContainerPaths& paths);
    // The given types, as if declared.
    explicit CRDocumentTypes(std::vector<base::ValueDictionary> types);

    CRDocumentTypes(const CRDocumentTypes&) = delete;
    CRDocumentTypes& operator=(const CRDocumentTypes&) = delete;

    // The declared types, one dictionary each.
    const std::vector<base::ValueDictionary>& documentTypes() const;
    // Every declared type identifier, in declaration order.
    std::vector<std::string> uniformTypeIdentifiers() const;
    // The first type that lists the identifier, ignoring case.
    std::optional<base::ValueDictionary> documentTypeWithUTI(const std::string& uti) const;
    // The type's "CFBundleTypeName"; "[uti]" when no type lists it.
    std::string typeNameForUTI(const std::string& uti) const;
    // The icons of every type that lists the identifier, once per listing.
    std::vector<std::string> typeIconFilesForUTI(const std::string& uti) const;
    // The icons of every type of that name, ignoring case.
    std::vector<std::string> iconNamesForFileType(const std::string& typeName) const;
    // The fixed extension table; "" for an extension outside it.
    static std::string utiForFileExtension(const std::string& extension);

private:
    struct FromFile {};
    CRDocumentTypes(FromFile, std::optional<std::string> infoPlistPath);

    // The file the types are read from; none when they were given (or the
    // bundle has none).
    const std::optional<std::string> m_infoPlistPath;
    mutable std::once_flag m_read;
    mutable std::vector<base::ValueDictionary> m_types;
};

} // namespace corvane
