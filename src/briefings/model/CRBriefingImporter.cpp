/*
 * Takes a package from where it was handed over, moves it to a file named after its hash and lets
 * a record unpack it. The transfer import runs the whole path: file and unpack, fill in the
 * attributes, attach the version to a description, settle the definition, save. The earlier steps
 * do not call save themselves, so code that uses one of them alone has to save the context. The
 * stem of the stored file links disk and record: the hash is read back from it instead of being
 * passed along.
 */
#include "briefings/model/CRBriefingImporter.h"

#include <filesystem>
#include <memory>

#include "base/FileUtils.h"
#include "base/Localization.h"
#include "briefings/model/ArincEFF.h"
#include "briefings/model/ArincSubFolder.h"
#include "briefings/model/Briefing.h"
#include "briefings/model/BriefingDefinition.h"
#include "briefings/model/BriefingDescription.h"
#include "briefings/model/BriefingPackage.h"
#include "briefings/model/BriefingQueries.h"
#include "briefings/model/CRBriefingStates.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"
#include "sec/Digest.h"
#include "store/ManagedObjectContext.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

base::Error importError(const std::string& title, const std::string& text, long code) {
    return base::Error(CRPreferences::errorDomain(), code, title, text);
}

base::Error couldNotCopy() {
    return importError(base::localized("Error"), base::localized("EFF file could not be copied"), -1);
}

// Moves (or, across file systems, copies then removes) the file into place.
bool moveInto(const fs::path& source, const fs::path& destination) {
    // The result of creating the folders is not looked at, because a folder that is still missing
    // makes the rename and the copy below fail, and that is reported.
    std::error_code ec;
    fs::create_directories(destination.parent_path(), ec);
    // A package that already lies at its stored place needs no move. When the destination does not
    // exist yet, the comparison yields false and the move goes on.
    if (fs::equivalent(source, destination, ec)) {
        return true;
    }
    // A rename replaces a file that already has this name, so a leftover package with the same
    // hash does not block the import.
    fs::rename(source, destination, ec);
    if (!ec) {
        return true;
    }
    // The copy goes to a neighbour of the destination, for example "ab12.zip.partial" beside
    // "ab12.zip". Both are in one folder, so the second rename needs no copying, and the final
    // name never stands for a half-written package.
    const fs::path partial = destination.string() + ".partial";
    if (!fs::copy_file(source, partial, fs::copy_options::overwrite_existing, ec) || ec) {
        fs::remove(partial, ec);
        return false;
    }
    fs::rename(partial, destination, ec);
    if (ec) {
        fs::remove(partial, ec);
        return false;
    }
    // A source that cannot be removed does not fail the import, since the package is complete at
    // its destination by now.
    fs::remove(source, ec);
    return true;
}

// Writes two digits per byte, high half first and with leading zeros kept: 0x0A becomes "0a" and
// 0xF3 becomes "f3". The 16 bytes of an MD5 thus give the 32 digits that a given hash must also
// have.
std::string lowerHex(const base::Data& bytes) {
    static const char* kDigits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xF]);
    }
    return out;
}

} // namespace

base::Result<Briefing*> CRBriefingImporter::importEFFFromPathAndPackageHashWithContext(
    const CRContainerPaths& paths, const std::string& path, const std::optional<std::string>& givenHash,
    store::ManagedObjectContext& context) {
    std::string hash;
    if (givenHash) {
        // A hash names files: only a real digest is taken.
        if (!base::FileUtils::isHexHash(*givenHash)) {
            return importError(base::localized("Error"), base::localized("EFF file could not be copied"), -1)
                .setUserInfo("hash", *givenHash);
        }
        hash = *givenHash;
    } else {
        // Streamed, so that a large package is never held in memory whole.
        auto digest = sec::md5OfFile(path);
        if (!digest.ok()) {
            return couldNotCopy().setUnderlyingError(digest.error());
        }
        hash = lowerHex(*digest);
    }
    // The name is built from the hash alone, never from the name the package arrived with.
    // createBriefingObjectFromFileWithContext relies on this when it takes the stem as the hash.
    const fs::path stored = fs::path(paths.corvaneBriefingsFolderPath()) / (hash + ".zip");

    auto existing = coredata::BriefingQueries::briefingsForHashInManagedObjectContext(hash, context);
    if (existing && !existing->empty()) {
        // The package belongs to the version it matches, and to no other.
        auto* version = existing->front();
        // Refused before the move, so the incoming file stays where it is and the stored package
        // is not touched.
        if (version->isDownloaded()) {
            const std::string text = base::localized("Briefing %@ already exists!");
            std::string message = text;
            // Just the first placeholder is replaced, and a translation without one is shown as it
            // stands. A version named "A1" turns the English text into "Briefing A1 already
            // exists!".
            if (auto at = message.find("%@"); at != std::string::npos) {
                message.replace(at, 2, version->displayName().value_or(""));
            }
            return importError("Error", message, kErrorAlreadyExists);
        }
        if (!moveInto(path, stored)) {
            return couldNotCopy();
        }
        version->setLocalURL_(stored.string());
        version->setPackageHash(hash);
        // The URL is set before unpacking and withdrawn when unpacking fails, so the version does
        // not go on pointing to a package it could not open. The record itself stays, as it was
        // there before this import.
        if (auto expanded = version->expandArchiveWithError(paths); !expanded.ok()) {
            version->setLocalURL_(std::nullopt);
            return expanded.error();
        }
        return version;
    }

    if (!moveInto(path, stored)) {
        return couldNotCopy();
    }
    return createBriefingObjectFromFileWithContext(paths, stored.string(), context);
}

base::Result<Briefing*> CRBriefingImporter::createBriefingObjectFromFileWithContext(
    const CRContainerPaths& paths, const std::string& storedPath, store::ManagedObjectContext& context) {
    auto* briefing = Briefing::insertNewObjectInContext(context);
    briefing->setLocalURL_(storedPath);
    briefing->setPackageHash(fs::path(storedPath).stem().string());
    auto expanded = briefing->expandArchiveWithError(paths);
    // A package that unpacks but yields no EFF record counts as failed too. In that case the error
    // below carries no underlying error.
    if (expanded.ok() && briefing->arincEFF()) {
        return briefing;
    }
    // Nothing of a package that failed may stay: neither record nor folders.
    briefing->removeWorkingFolder(paths);
    // Copied before the URL is cleared, so that the error can still name the stored file.
    std::optional<std::string> keep = briefing->localURL_();
    briefing->setLocalURL_(std::nullopt); // the record's deletion leaves the stored file alone
    (void)context.deleteObject(briefing);
    auto error = importError("Error", "Failed to expand briefing", -1);
    if (!expanded.ok()) {
        error.setUnderlyingError(expanded.error());
    }
    if (keep) {
        error.setUserInfo("path", *keep);
    }
    return error;
}

void CRBriefingImporter::configureBriefingWithEFFAttributes(Briefing& briefing) {
    // Comes before the description is looked up, because that lookup goes by the briefing's crID.
    briefing.readAttributesFromEFF();
    if (auto local = briefing.localURL_()) {
        briefing.setPackageHash(fs::path(*local).stem().string());
        std::error_code ec;
        const auto size = fs::file_size(*local, ec);
        // On failure file_size returns the largest unsigned value, which would turn into -1 here,
        // so 0 is stored instead.
        briefing.setPackageSize(std::int64_t(ec ? 0 : size));
    }
    briefing.setOrigin_(std::string(Briefing::kOriginImport));
    briefing.setUpdateDate_(base::Date::now());
    // Set ahead of briefingDescriptionForBriefing, which derives the sort order of a new
    // description from this state.
    briefing.setState(BriefingState::Ready);
    if (auto* description = briefingDescriptionForBriefing(briefing)) {
        description->assignCurrentBriefing(&briefing);
    }
}

// Finds the description with the briefing's crID or creates one, and links the briefing to it
// either way. The sort order is set on a new description only; one that was found keeps its own.
BriefingDescription* CRBriefingImporter::briefingDescriptionForBriefing(Briefing& briefing) {
    auto* context = briefing.managedObjectContext();
    const std::string crID = briefing.crID().value_or("");
    auto found = coredata::BriefingQueries::briefingDescriptionsForCRIDInManagedObjectContext(crID, *context);
    if (found && !found->empty()) {
        auto* description = found->front();
        briefing.setBriefingDescription(description);
        return description;
    }
    auto* description = context->insertNewObject<BriefingDescription>(BriefingDescription::kEntityName);
    description->setCrID(crID);
    briefing.setBriefingDescription(description);
    description->setSortOrder(CRBriefingStates::sortOrderForState(briefing.state()));
    return description;
}

void CRBriefingImporter::importBriefingFromTransferAtPath(const CRContainerPaths& paths, const std::string& path,
                                                          store::ManagedObjectContext& context,
                                                          const DefinitionChooser& chooseDefinition,
                                                          const Completion& completion) {
    auto imported = importEFFFromPathAndPackageHashWithContext(paths, path, std::nullopt, context);
    if (!imported.ok()) {
        completion(nullptr, imported.error());
        return;
    }
    Briefing* briefing = *imported;
    configureBriefingWithEFFAttributes(*briefing);
    // The stored file is named by its hash, so this keeps the name the package arrived under:
    // "inbox/OFP7.zip" gives "OFP7.zip". Just the string is used, as the file has been moved by
    // now.
    briefing->setServerPath(fs::path(path).filename().string());

    std::vector<BriefingDefinition*> definitions = coredata::BriefingQueries::briefingDefinitionsInManagedObjectContext(context);
    // Definitions are looked up after the package was filed and unpacked, so this branch has to
    // take the import back: folders first, then the URL, then the record.
    if (definitions.empty()) {
        auto error = importError(base::localized("Error"),
                                 base::localized("No Briefing Definition found. Please, synchronize Briefing module at "
                                                 "least once to get the assigned briefing definitions"),
                                 -1);
        briefing->removeWorkingFolder(paths);
        briefing->setLocalURL_(std::nullopt);
        (void)context.deleteObject(briefing);
        context.rollback();
        completion(nullptr, error);
        return;
    }
    // A single definition is assigned without asking. With several and no chooser, the briefing is
    // saved without a definition.
    if (definitions.size() == 1 || !chooseDefinition) {
        if (definitions.size() == 1) {
            briefing->setBriefingDefinition(definitions.front());
        }
        auto saved = context.save();
        // When the save fails, the completion gets the briefing together with the error, so a
        // briefing that is not null does not by itself mean success.
        completion(briefing, saved.ok() ? std::nullopt : std::optional<base::Error>(saved.error()));
        return;
    }
    // Stored without a definition while the user chooses one.
    if (auto saved = context.save(); !saved.ok()) {
        completion(nullptr, saved.error());
        return;
    }
    // The answer may come much later. The callback therefore holds the context weakly and the
    // record by its ID, and fetches the record again, since a plain pointer could dangle if the
    // briefing were deleted meanwhile.
    auto weakContext = context.weak_from_this();
    const auto id = briefing->objectID();
    chooseDefinition(definitions, [weakContext, id, completion](BriefingDefinition* chosen) {
        auto strong = weakContext.lock();
        if (!strong) {
            return;
        }
        auto found = strong->existingObjectWithID(id);
        auto* version = found.ok() ? dynamic_cast<Briefing*>(*found) : nullptr;
        if (!version) {
            completion(nullptr, base::Error(CRPreferences::errorDomain(), -1, "Error", "The briefing is gone"));
            return;
        }
        version->setBriefingDefinition(chosen);
        auto saved = strong->save();
        completion(version, saved.ok() ? std::nullopt : std::optional<base::Error>(saved.error()));
    });
}

} // namespace corvane
