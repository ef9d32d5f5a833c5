#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/Value.h"

namespace corvane {

// The document types the app declares under "CFBundleDocumentTypes" of its
// "Info.plist": with them the transfer area names a file's type and the
// library picks type icons. The registry is read once and kept.
class CRDocumentTypes {
public:
    CRDocumentTypes() = delete;

    static constexpr const char* kBackupUTI = "net.vantrel.corvaneapp.customUTIHandler.crb";
    static constexpr const char* kBriefingPackageUTI = "org.quillmere.eff";

    // The declared types, one dictionary each (read on first use).
    static std::vector<base::ValueDictionary> documentTypes();
    // Every declared type identifier, in declaration order.
    static std::vector<std::string> uniformTypeIdentifiers();
    // The first type that lists the identifier, ignoring case.
    static std::optional<base::ValueDictionary> documentTypeWithUTI(const std::string& uti);
    // The type's "CFBundleTypeName"; "[uti]" when no type lists it.
    static std::string typeNameForUTI(const std::string& uti);
    // The icons of every type that lists the identifier, once per listing.
    static std::vector<std::string> typeIconFilesForUTI(const std::string& uti);
    // The icons of every type of that name, ignoring case.
    static std::vector<std::string> iconNamesForFileType(const std::string& typeName);
    // The fixed extension table; "" for an extension outside it.
    static std::string utiForFileExtension(const std::string& extension);

    // Replaces the kept registry (none: read the bundle's again on next use).
    static void setDocumentTypesForTesting(std::optional<std::vector<base::ValueDictionary>> types);
};

} // namespace corvane
