/*
 * Checks that the services the transfer screens depend on were handed down, and names the gaps it
 * finds together in one error, so that the composition root can fill them in one go.
 */
#include "transfer/screens/CRTransferScreenServices.h"

#include <vector>

namespace corvane {

base::Result<void> CRTransferScreenServices::verify() const {
    std::vector<std::string> missing;
    if (documentsPath.empty()) missing.push_back("documentsPath");
    if (!center) missing.push_back("center");
    if (!defaults) missing.push_back("defaults");
    if (expandFolderPath.empty()) missing.push_back("expandFolderPath");
    if (!briefingModuleEnabled) missing.push_back("briefingModuleEnabled");
    if (!importEFF) missing.push_back("importEFF");
    if (!forms) missing.push_back("forms");
    // Downloads are needed just for export: with exportEnabled false a null pointer passes.
    if (exportEnabled && !downloads) missing.push_back("downloads");
    if (missing.empty()) return {};
    std::string text = "The transfer screens were made without";
    for (std::size_t i = 0; i < missing.size(); ++i) text += (i ? ", " : " ") + missing[i];
    return base::Error("CRTransferScreenServices", 1, text);
}

} // namespace corvane
