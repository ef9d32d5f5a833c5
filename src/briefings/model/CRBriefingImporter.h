#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/Result.h"
#include "core/services/CRContainerPaths.h"

namespace store { class ManagedObjectContext; }

namespace corvane {

class Briefing;
class BriefingDefinition;
class BriefingDescription;

// Turns an EFF package file handed to the app (by another app, the transfer
// area or another device) into a stored, verified briefing version.
class CRBriefingImporter {
public:
    static constexpr long kErrorAlreadyExists = 4002;

    // Files the package under its hash in the briefings folder of `paths`
    // (the given one, which must be 32
    // hexadecimal digits, or the MD5 of the file) and unpacks it. A package
    // whose hash a stored version has goes to that version, and only when
    // that version's package is missing; one that is there already is
    // refused. The error is set whenever the result is none.
    static base::Result<Briefing*> importEFFFromPathAndPackageHashWithContext(const CRContainerPaths& paths,
                                                                             const std::string& path,
                                                                             const std::optional<std::string>& hash,
                                                                             store::ManagedObjectContext& context);
    // A new version of a package already in the briefings folder; the
    // record is deleted again when the package does not expand and verify.
    static base::Result<Briefing*> createBriefingObjectFromFileWithContext(const CRContainerPaths& paths,
                                                                           const std::string& storedPath,
                                                                           store::ManagedObjectContext& context);
    // EFF-derived values, hash, origin "import", size, now, state "1"; the
    // version becomes current in its description.
    static void configureBriefingWithEFFAttributes(Briefing& briefing);
    static BriefingDescription* briefingDescriptionForBriefing(Briefing& briefing);

    // Asks the user to pick one of several definitions and answers the
    // choice (on the main queue) through the callback; handed down by the
    // screens.
    using DefinitionChooser = std::function<void(const std::vector<BriefingDefinition*>& definitions,
                                                 std::function<void(BriefingDefinition*)> chosen)>;
    using Completion = std::function<void(Briefing*, std::optional<base::Error>)>;

    // The whole import from the transfer area into `context` (the main
    // context), saving it; `completion` is called once.
    static void importBriefingFromTransferAtPath(const CRContainerPaths& paths, const std::string& path,
                                                 store::ManagedObjectContext& context,
                                                 const DefinitionChooser& chooseDefinition,
                                                 const Completion& completion);
};

} // namespace corvane
