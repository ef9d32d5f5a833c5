#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"
#include "core/services/CREntityNames.h"
#include "core/services/DatastoreModel.h"
#include "store/ManagedObject.h"

namespace corvane {

class CRContainerPaths;

// An ARINC topic path and its display text.
class ArincTopic : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kArincTopic;

    STORE_ATTRIBUTE(std::string, name, setName)
    STORE_ATTRIBUTE(std::string, text_, setText_)

    void copyDataFromArincTopic(const ArincTopic& other);
    // The mask, as a regular expression, found anywhere in `name`; false
    // without a name or for an expression that does not compile.
    bool matchesTopicMask(const std::string& mask) const;
    // Topic name -> display text, from the resource "ARINCTopics.plist"
    // among the bundle resources of `paths`; empty when it is missing.
    static std::map<std::string, std::string> sharedARICNCTopicDictionary(const CRContainerPaths& paths);
    // The dictionary's text for the name, or the name itself.
    static std::optional<std::string> displayTextForName(const std::optional<std::string>& name,
                                                         const std::map<std::string, std::string>& dictionary);
};

} // namespace corvane
