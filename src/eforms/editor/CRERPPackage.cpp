#include "eforms/editor/CRERPPackage.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <vector>

#include "base/FileManager.h"
#include "base/UUID.h"
#include "core/services/CRPackingName.h"
#include "zip/Archive.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr const char* kERPDomain = "CRERPPackage";

// An ERP holds one form: far below these, and a crafted one stops there.
const archive::ExtractLimits kLimits{10'000, 2ull * 1024 * 1024 * 1024};

} // namespace

base::Result<void> CRERPPackage::pack(const fs::path& folder, const fs::path& package) {
    std::error_code ec;
    if (!fs::is_regular_file(folder / "template.xml", ec))
        return base::Error(kERPDomain, 1, "The form's folder holds no template.xml", folder.string());
    // The transfer area is made when something first goes into it.
    if (const fs::path parent = package.parent_path(); !parent.empty() && !fs::is_directory(parent, ec)) {
        fs::create_directories(parent, ec);
        if (ec) return base::FileManager::fileError(ec.value(), parent, true, "Creating folder");
        fs::permissions(parent, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
    // The archive is written whole under a temporary name beside it and
    // renamed into place: the old package stays readable until then.
    archive::CreateOptions options;
    options.include = [](const fs::path& relative, bool) {
        // A half-written file of the bridge's atomic writes is not part of the form.
        return !relative.filename().string().starts_with(".");
    };
    auto created = archive::createArchive(folder, package, options);
    if (!created) return created;
    fs::permissions(package, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    return {};
}

base::Result<fs::path> CRERPPackage::packIntoArea(const fs::path& folder, const fs::path& area,
                                                  const std::string& name) {
    const fs::path packing = area / CRPackingName::make(name);
    base::Result<void> packed = pack(folder, packing);
    fs::path target;
    for (int number = 1; packed && target.empty(); ++number) {
        const fs::path candidate = area / ((number == 1 ? name : name + " (" + std::to_string(number) + ")") + kExtension);
        auto moved = base::FileManager::moveItem(packing, candidate);
        if (moved)
            target = candidate;
        else if (moved.error().code() != base::kFileWriteFileExistsError || number >= 10'000)
            packed = moved.error();
    }
    if (!packed) {
        std::error_code ec;
        fs::remove(packing, ec);
        return packed.error();
    }
    return target;
}

base::Result<void> CRERPPackage::unpack(const fs::path& package, const fs::path& destination) {
    std::error_code ec;
    fs::create_directories(destination.parent_path(), ec);
    const std::string tag = base::UUID::random().uuidString();
    fs::path temporary = destination.parent_path() / ("." + destination.filename().string() + ".new-" + tag);
    auto extracted = archive::extractArchive(package, temporary, kLimits);
    if (extracted && !fs::is_regular_file(temporary / "template.xml", ec))
        extracted = base::Error(kERPDomain, 2, "The package holds no template.xml", package.string());
    if (!extracted) {
        fs::remove_all(temporary, ec);
        return extracted;
    }
    fs::permissions(temporary, fs::perms::owner_all, fs::perm_options::replace, ec);
    // One exchange: a kill finds the old form or the new one in place, and
    // the other under the temporary name (which the start-up sweep removes).
    if (fs::is_directory(fs::symlink_status(destination, ec))) {
        if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) == 0) {
            fs::remove_all(temporary, ec);
            return {};
        }
        if (errno != EINVAL && errno != ENOSYS) {
            const int why = errno;
            fs::remove_all(temporary, ec);
            return base::FileManager::fileError(why, destination, true, "Replacing");
        }
        // A file system without the exchange: two renames, which
        // recoverInterruptedReplacements puts right after a kill between them.
    }
    fs::path old;
    if (fs::exists(fs::symlink_status(destination, ec))) {
        old = destination.parent_path() / ("." + destination.filename().string() + ".old-" + tag);
        fs::rename(destination, old, ec);
        if (ec) {
            fs::remove_all(temporary, ec);
            return base::FileManager::fileError(ec.value(), destination, true, "Replacing");
        }
    }
    fs::rename(temporary, destination, ec);
    if (ec) {
        auto error = base::FileManager::fileError(ec.value(), destination, true, "Replacing");
        std::error_code back;
        if (!old.empty()) fs::rename(old, destination, back);
        fs::remove_all(temporary, back);
        return error;
    }
    if (!old.empty()) fs::remove_all(old, ec);
    return {};
}

void CRERPPackage::recoverInterruptedReplacements(const fs::path& folder) {
    constexpr std::string_view kOld = ".old-";
    constexpr std::size_t kUUIDLength = 36;
    std::error_code ec;
    std::vector<fs::path> old;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < 1 + kOld.size() + kUUIDLength + 1 || name.front() != '.') continue;
        const std::string uuid = name.substr(name.size() - kUUIDLength);
        if (name.compare(name.size() - kUUIDLength - kOld.size(), kOld.size(), kOld) != 0 ||
            !base::UUID::fromString(uuid))
            continue;
        old.push_back(it->path());
    }
    for (const auto& path : old) {
        const std::string name = path.filename().string();
        const fs::path destination = folder / name.substr(1, name.size() - 1 - kOld.size() - kUUIDLength);
        std::error_code step;
        // The form was moved aside and its replacement never came: it goes back.
        if (!fs::exists(fs::symlink_status(destination, step))) fs::rename(path, destination, step);
        else fs::remove_all(path, step);
    }
}

std::string CRERPPackage::fileNameForDisplayName(std::string_view displayName) {
    std::string name;
    for (unsigned char ch : displayName) {
        if (ch == '/' || ch == '\\' || ch < 0x20 || ch == 0x7f) continue;
        name += static_cast<char>(ch);
    }
    size_t start = name.find_first_not_of(". ");
    name = start == std::string::npos ? std::string() : name.substr(start);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.size() > 200) name.resize(200);
    return name.empty() ? "Unknown eform" : name;
}

} // namespace corvane
