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

class ArincDocument;
class ArincEFF;
class ArincTopic;

// One folder of the package's folder tree. The root folder carries `eff`,
// every folder below it `eff_`.
class ArincSubFolder : public store::ManagedObject {
public:
    static constexpr const char* kEntityName = CREntityNames::kArincSubFolder;

    STORE_ATTRIBUTE(std::string, title, setTitle)
    STORE_ATTRIBUTE(std::int32_t, changed, setChanged)
    STORE_ATTRIBUTE(std::string, activeDocument, setActiveDocument)
    STORE_ATTRIBUTE(bool, mandatory, setMandatory)
    STORE_ATTRIBUTE(std::string, constraint, setConstraint)
    STORE_ATTRIBUTE(bool, documentActivatable, setDocumentActivatable)
    STORE_ATTRIBUTE(std::int32_t, resetContraint, setResetContraint)
    STORE_ATTRIBUTE(std::int32_t, resetReadStatus, setResetReadStatus)
    STORE_ATTRIBUTE(bool, transferPending, setTransferPending)
    CORVANE_TO_MANY(ArincDocument, documents)
    CORVANE_TO_MANY(ArincTopic, topics)
    CORVANE_TO_MANY(ArincSubFolder, subFolders)
    CORVANE_TO_ONE(ArincSubFolder, parentFolder, setParentFolder)
    CORVANE_TO_ONE(ArincEFF, eff, setEff)
    CORVANE_TO_ONE(ArincEFF, eff_, setEff_)

    // Sets `eff_` on this folder and on every folder below it.
    void setEffOnTree_(ArincEFF* eff);
    // Copies the folder's own fields and merges its topics; documents and
    // sub-folders stay as they are.
    void copyDataFromArincSubFolder(const ArincSubFolder& other);
    // Appends a copy of each topic of `other` whose name none of this
    // folder's topics has.
    void mergeTopicsFromArincSubFolder(const ArincSubFolder& other);
};

} // namespace corvane
