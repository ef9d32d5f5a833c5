#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"
#include "core/services/CREntityNames.h"
#include "core/services/DatastoreModel.h"
#include "store/ManagedObject.h"

namespace corvane {

class ArincParameter;
class ArincParameterFile;
class ArincSignature;
class ArincTopic;

// The common part of an ARINC document; comment documents are records of
// this entity itself.
class ArincBaseDocument : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kArincBaseDocument;

    STORE_ATTRIBUTE(std::string, id, setId)
    STORE_ATTRIBUTE(std::string, type, setType)
    STORE_ATTRIBUTE(std::string, file, setFile)
    CORVANE_TO_ONE(ArincTopic, topic, setTopic)
    CORVANE_TO_MANY(ArincParameter, parameters)
    CORVANE_TO_ONE(ArincParameterFile, parameterFile, setParameterFile)
    CORVANE_TO_MANY(ArincSignature, signatures)
};

} // namespace corvane
