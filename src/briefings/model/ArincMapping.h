#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace base { class XMLDocument; }
namespace store { class ManagedObjectContext; }

namespace corvane {

class ArincMappingGroup;

// One read of a briefing definition's mapping file: its groups, sections,
// files and topic masks as new records of the context, in file order. The
// mapping is only read, never written.
class ArincMapping {
public:
    // None when the file cannot be read or is not XML (nothing is inserted then).
    static std::optional<ArincMapping> arincMappingWithContentsOfURLInContext(const std::filesystem::path& path,
                                                                            store::ManagedObjectContext& context);
    static std::optional<ArincMapping> initWithDataInContext(std::string_view data,
                                                             store::ManagedObjectContext& context);
    static std::vector<ArincMappingGroup*> readXMLDocumentInContext(const base::XMLDocument& document,
                                                                    store::ManagedObjectContext& context);

    const std::vector<ArincMappingGroup*>& mappingGroups() const { return m_groups; }
    void setMappingGroups(std::vector<ArincMappingGroup*> groups) { m_groups = std::move(groups); }

    // A larger mapping file is not read.
    static constexpr std::uintmax_t kMaxFileBytes = 8ull * 1024 * 1024;

private:
    std::vector<ArincMappingGroup*> m_groups;
};

} // namespace corvane
