/*
 * Swaps a folder on disk for the content of an archive, and feeds a configuration plist into the
 * settings store. expandArchiveReplacingFolder clears what an earlier run left, expands into a
 * staging folder, folds in the named top folder and then exchanges the two folder names, or
 * renames twice where an exchange is not supported. The staging and old folders sit in the
 * target's parent folder, which keeps the renames within one directory. importConfiguration shares
 * no state with this and is meant to be called once the folder is in place.
 */
#include "briefings/sync/CRResourceExtraction.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>

#include "base/PropertyList.h"
#include "core/services/CRPreferences.h"
#include "log/Log.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

// For the target "files/assets" this gives "files/.assets.partial".
fs::path stagingOf(const fs::path& target) {
    return target.parent_path() / ("." + target.filename().string() + ".partial");
}

fs::path oldOf(const fs::path& target) { return target.parent_path() / ("." + target.filename().string() + ".old"); }

base::Error extractionError(const std::string& reason) {
    return base::Error(CRPreferences::errorDomain(), -1, "Resource extraction failed", reason);
}

// Moves every entry of `folder`/`top` up into `folder` (replacing what is
// there) and removes the emptied top folder.
base::Result<void> mergeTopFolder(const fs::path& folder, const std::string& top) {
    const fs::path inner = folder / top;
    std::error_code ec;
    // symlink_status does not follow links, so a link with the top folder's name is left alone. An
    // archive without the top folder is no error either.
    if (top.empty() || !fs::is_directory(fs::symlink_status(inner, ec))) return {};
    // A top folder that holds an entry of its own name is moved aside first,
    // so that the entry can take the top folder's place.
    const fs::path aside = folder / ("." + top + ".merging");
    // With top "assets" and an archive holding "assets/assets/a.png", the outer folder becomes
    // ".assets.merging", and the inner "assets" can then move up to give "assets/a.png".
    fs::rename(inner, aside, ec);
    if (ec) return extractionError("the top folder could not be moved: " + ec.message());
    for (fs::directory_iterator it(aside, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path to = folder / it->path().filename();
        std::error_code removeError;
        fs::remove_all(to, removeError);
        // The rename sets removeError anew, so its result alone decides. A folder that remove_all
        // could not clear makes the rename fail.
        fs::rename(it->path(), to, removeError);
        if (removeError) return extractionError("an entry could not be moved up: " + removeError.message());
    }
    if (ec) return extractionError("the top folder could not be listed: " + ec.message());
    fs::remove_all(aside, ec);
    return {};
}

} // namespace

void CRResourceExtraction::removeLeftovers(const fs::path& target) {
    std::error_code ec;
    const fs::path old = oldOf(target);
    // A missing target beside an old folder means that a run ended between its two renames. Where
    // the target exists, the old folder is out of date and is removed below.
    if (!fs::exists(fs::symlink_status(target, ec)) && fs::is_directory(fs::symlink_status(old, ec))) {
        fs::rename(old, target, ec);
        if (ec) LOG_ERROR("[SystemFileSync] the previous %@ could not be put back: %@", target.string(), ec.message());
    }
    fs::remove_all(stagingOf(target), ec);
    fs::remove_all(old, ec);
}

base::Result<void> CRResourceExtraction::expandArchiveReplacingFolder(const fs::path& archivePath,
                                                                      const fs::path& target,
                                                                      const std::string& topFolder,
                                                                      const archive::ExtractLimits& limits) {
    // Files left in the staging folder would otherwise end up mixed into the new content.
    removeLeftovers(target);
    const fs::path staging = stagingOf(target);
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec) return extractionError("the staging folder could not be made: " + ec.message());
    auto fail = [&](base::Error error) -> base::Result<void> {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return error;
    };
    if (auto expanded = archive::extractArchive(archivePath, staging, limits); !expanded.ok())
        return fail(expanded.error());
    if (auto merged = mergeTopFolder(staging, topFolder); !merged.ok()) return fail(merged.error());

    // RENAME_EXCHANGE needs both names to exist, so without a target a plain rename does the work.
    if (!fs::exists(fs::symlink_status(target, ec))) {
        fs::create_directories(target.parent_path(), ec);
        fs::rename(staging, target, ec);
        if (ec) return fail(extractionError("the new folder could not be moved into place: " + ec.message()));
        return {};
    }
    // One step where the file system allows it: the names are exchanged.
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        fs::remove_all(staging, ec); // now the old content
        return {};
    }
    // errno is copied before a later call can change it. The three codes tested next stand for a
    // kernel or file system without the exchange; other codes end the call with the target
    // untouched.
    const int why = errno;
    if (why != EINVAL && why != ENOSYS && why != ENOTSUP)
        return fail(
            extractionError(std::string("the new folder could not take the old one's place: ") + std::strerror(why)));
    // Else two renames; removeLeftovers puts the old folder back should a
    // run end between them.
    const fs::path old = oldOf(target);
    fs::rename(target, old, ec);
    if (ec) return fail(extractionError("the old folder could not be moved aside: " + ec.message()));
    fs::rename(staging, target, ec);
    if (ec) {
        std::error_code back;
        // The target's name is free at this point, so the old folder can return to it before the
        // error is reported.
        fs::rename(old, target, back);
        return fail(extractionError("the new folder could not be moved into place: " + ec.message()));
    }
    fs::remove_all(old, ec);
    return {};
}

CRResourceExtraction::ConfigurationOutcome CRResourceExtraction::importConfiguration(const std::string& path,
                                                                                     CRPreferences& preferences) {
    std::error_code ec;
    // The file is looked at before the managed configuration, so a managed device without a plist
    // gives Missing, not Managed.
    if (!fs::is_regular_file(path, ec)) {
        LOG_INFO("[SystemFileSync] Configuration after sync skipped, plist not found: %@", path);
        return ConfigurationOutcome::Missing;
    }
    auto configuration = base::PropertyList::readDictionaryFile(path);
    if (!configuration.ok() || configuration->empty()) {
        LOG_INFO("[SystemFileSync] Configuration after sync skipped, plist empty or unreadable: %@", path);
        return ConfigurationOutcome::Unreadable;
    }
    if (preferences.mdmDictionary()) {
        LOG_INFO("[SystemFileSync] Configuration after sync skipped, MDM configuration is present at path: %@", path);
        return ConfigurationOutcome::Managed;
    }
    LOG_INFO("[SystemFileSync] Applying configuration after sync from path: %@ (%ld keys)", path,
             static_cast<long>(configuration->size()));
    preferences.importConfigurationDictionary(*configuration);
    LOG_INFO("[SystemFileSync] Configuration after sync applied");
    return ConfigurationOutcome::Applied;
}

} // namespace corvane
