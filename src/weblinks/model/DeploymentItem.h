/*
 * Describes a deployment catalogue record as a managed object: the entity name plus typed
 * attributes, with no logic of its own.
 */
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

// An app, policy or link of the deployment catalogue.
class DeploymentItem : public store::ManagedObject {
public:
    // Taken from CREntityNames rather than spelled out, so that code using either constant means
    // the same entity.
    static constexpr const char* kEntityName = CREntityNames::kDeploymentItem;

    // Each line gives the type, the reader and the writer of one attribute. The revision and
    // bundle version are text, so a plain comparison puts "10" before "9". installed is a 32-bit
    // integer, unlike the boolean isIndexed.
    STORE_ATTRIBUTE(std::string, iPadAppTitle, setIPadAppTitle)
    STORE_ATTRIBUTE(std::string, section, setSection)
    STORE_ATTRIBUTE(std::string, originalSection_, setOriginalSection_)
    STORE_ATTRIBUTE(std::string, appLink, setAppLink)
    STORE_ATTRIBUTE(std::string, iconFile, setIconFile)
    STORE_ATTRIBUTE(std::string, revisionNo, setRevisionNo)
    STORE_ATTRIBUTE(std::string, bundleVersion, setBundleVersion)
    STORE_ATTRIBUTE(std::string, appComment, setAppComment)
    STORE_ATTRIBUTE(base::Date, installDate, setInstallDate)
    STORE_ATTRIBUTE(base::Date, modified, setModified)
    STORE_ATTRIBUTE(std::int32_t, installed, setInstalled)
    STORE_ATTRIBUTE(std::string, state, setState)
    STORE_ATTRIBUTE(std::string, iPadAppID, setIPadAppID)
    STORE_ATTRIBUTE(std::string, iPadAppType, setIPadAppType)
    STORE_ATTRIBUTE(std::string, updateName, setUpdateName)
    STORE_ATTRIBUTE(std::string, updateRuntime, setUpdateRuntime)
    STORE_ATTRIBUTE(std::string, appEntryID, setAppEntryID)
    STORE_ATTRIBUTE(std::string, searchResult, setSearchResult)
    STORE_ATTRIBUTE(bool, isIndexed, setIsIndexed)
};

} // namespace corvane
