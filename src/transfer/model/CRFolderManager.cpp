/*
 * Mirrors the folders and files below one root in a tree and keeps it in step with the disk. The
 * watcher's reports arrive in handleChange, which rebuilds the whole tree or single branches and
 * then schedules a delayed notification. The operations that create, rename, delete, copy or move
 * touch only the disk, so the tree still shows the old state when they return. The active and last
 * modified folders are held as ids, which are also paths, because a rebuild replaces the folder
 * objects; a folder or item pointer must not be kept across one.
 */
#include "transfer/model/CRFolderManager.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/NotificationCenter.h"
#include "base/WeakHandle.h"
#include "log/Log.h"
#include "transfer/model/CRTransferFiles.h"
#include "transfer/model/CRTransferNames.h"

namespace corvane {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

base::Error systemError(const std::error_code& ec, const std::string& what) {
    return transferError(CRTransferError::fileSystem, what).setUnderlyingError(base::posixError(ec.value(), what));
}

} // namespace

std::shared_ptr<CRFolderManager> CRFolderManager::make(std::string rootPath, base::NotificationCenter& center,
                                                       Options options) {
    // start() calls shared_from_this(), which throws until a shared_ptr owns the object, so it
    // cannot run from the constructor.
    std::shared_ptr<CRFolderManager> manager(new CRFolderManager(std::move(rootPath), center, options));
    manager->start();
    return manager;
}

std::shared_ptr<CRFolderManager> CRFolderManager::make(std::string rootPath, base::NotificationCenter& center) {
    return make(std::move(rootPath), center, Options{});
}

CRFolderManager::CRFolderManager(std::string rootPath, base::NotificationCenter& center, Options options)
    : m_rootPath(std::move(rootPath)), m_center(center), m_options(options) {
    // Child paths are built as path + "/" + name and depths are counted from the root's length, so
    // a trailing slash would skew both. "/t//" becomes "/t"; a lone "/" stays.
    while (m_rootPath.size() > 1 && m_rootPath.back() == '/') {
        m_rootPath.pop_back();
    }
}

CRFolderManager::~CRFolderManager() = default;

void CRFolderManager::start() {
    m_sequence.check();
    m_root = readFolder(m_rootPath, 0);
    if (!m_root) {
        return;
    }
    m_activeFolderID.set(m_root->folderID());
    // The watcher's reports reach the manager only while it lives.
    auto weak = base::weakHandleOnMain(shared_from_this());
    m_watcher = std::make_unique<base::DirectoryWatcher>(
        m_rootPath,
        [weak](const base::DirectoryWatcher::Change& change) {
            weak.post([change](CRFolderManager& manager) { manager.handleChange(change); });
        },
        m_options.watcher, base::RunLoop::main());
}

// Returns null only when the path is not a directory; through lstat a link counts as none. A
// folder at the depth limit, or one that cannot be opened, comes back empty. With maxDepth 2 the
// folders two levels below the root still appear, but nothing inside them does.
std::unique_ptr<CRFolderTransfer> CRFolderManager::readFolder(const std::string& path, std::size_t depth) const {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return nullptr;
    }
    auto folder = std::make_unique<CRFolderTransfer>(path);
    if (depth >= m_options.maxDepth) {
        return folder;
    }
    DIR* dir = opendir(path.c_str());
    if (!dir) {
        return folder;
    }
    std::vector<std::pair<std::string, bool>> entries;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string child = path + "/" + name;
        struct stat cst {};
        // Links are neither followed nor listed: one could point anywhere.
        if (lstat(child.c_str(), &cst) != 0 || S_ISLNK(cst.st_mode)) {
            continue;
        }
        if (S_ISDIR(cst.st_mode)) {
            if (!CRTransferNames::isHiddenFromTree(name)) {
                entries.emplace_back(child, true);
            }
        } else if (S_ISREG(cst.st_mode) && name.front() != '.') {
            entries.emplace_back(child, false);
        }
    }
    // Closing before the recursion keeps only one directory open at a time, however deep the tree
    // is.
    closedir(dir);
    for (auto& [child, isFolder] : entries) {
        if (isFolder) {
            if (auto sub = readFolder(child, depth + 1)) {
                folder->addSubFolder(std::move(sub));
            }
        } else {
            folder->addItem(std::make_unique<CRFileItem>(child));
        }
    }
    return folder;
}

namespace {

// Descends only into branches whose path contains the id: looking for "/t/a/b" under "/t" drops
// "/t/c" after one comparison and goes on through "/t/a".
CRFolderTransfer* findIn(CRFolderTransfer* folder, const std::string& id) {
    if (!folder) return nullptr;
    if (folder->folderID() == id) return folder;
    if (!CRTransferFiles::isInside(id, folder->folderID())) return nullptr;
    for (const auto& sub : folder->subFolders()) {
        if (auto* found = findIn(sub.get(), id)) return found;
    }
    return nullptr;
}

// The path must begin with the root. With root "/t", "/t/a/b" leaves "/a/b", two slashes and so
// depth 2; the root itself gives 0.
std::size_t depthBelow(const std::string& path, const std::string& root) {
    return static_cast<std::size_t>(std::count(path.begin() + static_cast<long>(root.size()), path.end(), '/'));
}

} // namespace

CRFolderTransfer* CRFolderManager::findFolderWithID(const std::string& folderID) const {
    return findIn(m_root.get(), folderID);
}

CRFolderTransfer* CRFolderManager::activeFolder() const { return findFolderWithID(m_activeFolderID.get()); }
CRFolderTransfer* CRFolderManager::lastModifiedFolder() const {
    return findFolderWithID(m_lastModifiedFolderID.get());
}

void CRFolderManager::setActiveFolder(const CRFolderTransfer* folder) {
    m_sequence.check();
    m_activeFolderID.set(folder ? folder->folderID() : std::string());
}

// A warning is only logged and the rest of the report is still processed. The notification is
// scheduled even when none of the reported folders was found in the tree.
void CRFolderManager::handleChange(const base::DirectoryWatcher::Change& change) {
    m_sequence.check();
    if (!change.warning.empty()) {
        LOG_WARN("[Transfer] %@", change.warning);
    }
    if (change.fullRescan) {
        reload();
    } else {
        for (const auto& folder : change.folders) {
            reread(folder);
        }
    }
    schedulePost();
}

void CRFolderManager::reload() {
    m_sequence.check();
    ++m_reloadCount;
    m_root = readFolder(m_rootPath, 0);
    const std::string active = m_activeFolderID.get();
    if (!m_root) {
        m_activeFolderID.set({});
        return;
    }
    // The active folder stays where it was while it exists, else the
    // nearest folder above it that still does.
    std::string id = active;
    // With root "/t" and "/t/a" gone, an active "/t/a/b" shortens to "/t/a" and then to "/t",
    // which is found. The length test ends the loop for an id that was never below the root.
    while (!findFolderWithID(id) && id.size() > m_rootPath.size()) {
        id = fs::path(id).parent_path().string();
    }
    m_activeFolderID.set(findFolderWithID(id) ? id : m_root->folderID());
    m_lastModifiedFolderID.set(m_root->folderID());
}

void CRFolderManager::reread(const std::string& folderID) {
    CRFolderTransfer* old = findFolderWithID(folderID);
    if (!old) {
        // Not in the tree (yet): its parent's re-read brings it in.
        return;
    }
    ++m_reloadCount;
    // The depth is counted from the root, not from the reread folder, so maxDepth cuts this branch
    // where a full reload would.
    auto fresh = readFolder(folderID, depthBelow(folderID, m_rootPath));
    if (!fresh) {
        // Gone: the parent's own report drops it.
        return;
    }
    // Taken before the move empties `fresh`. `old` must not be used once the new branch has
    // replaced it.
    CRFolderTransfer* placed = fresh.get();
    if (CRFolderTransfer* parent = old->parentFolder()) {
        parent->replaceSubFolder(std::move(fresh));
    } else {
        m_root = std::move(fresh);
    }
    const std::string active = m_activeFolderID.get();
    // Whole components: "Documents/Man" is not inside "Documents/Manuals".
    if (CRTransferFiles::isInside(active, placed->folderID())) {
        // The lookup has to follow the replacement to see the new branch. If "/t/a" was reread and
        // the active "/t/a/b" is gone, "/t/a" becomes active; an active folder elsewhere is left
        // alone.
        m_activeFolderID.set(findFolderWithID(active) ? active : placed->folderID());
    }
    m_lastModifiedFolderID.set(placed->folderID());
}

void CRFolderManager::schedulePost() {
    // A burst of changes yields one notification, 0.5 s after the last one.
    auto weak = base::weakHandleOnMain(shared_from_this());
    // The new timer takes the place of the pending one in m_post: changes at 0, 0.3 and 0.6 s give
    // a single post at 1.1 s. It holds the manager weakly, so a waiting post does not keep it
    // alive.
    m_post = base::performAfter(0.5s, [weak] {
        if (auto manager = weak.lock()) {
            manager->m_center.post(kTransferDocumentStructureDidChangeNotification);
        }
    });
}

base::Result<void> CRFolderManager::createFolderInActiveFolderWithName(const std::string& name) {
    m_sequence.check();
    CRFolderTransfer* active = activeFolder();
    if (!active) {
        return transferError(CRTransferError::noActiveFolder, "No folder is open.");
    }
    auto checked = CRTransferNames::folderName(name);
    if (!checked.ok()) {
        return checked.error();
    }
    const std::string path = active->path() + "/" + *checked;
    // mkdir itself detects a taken name, so nothing can slip in between a check and the creation.
    // EEXIST also covers a plain file of that name.
    if (mkdir(path.c_str(), 0700) != 0) {
        if (errno == EEXIST) {
            return transferError(CRTransferError::nameExists, "\"" + name + "\" exists already.");
        }
        return systemError(std::error_code(errno, std::generic_category()), "Cannot make the folder " + name);
    }
    return {};
}

// The active id is not changed here. When the parent is reread and the old path is no longer
// found, the parent becomes active; the selection does not follow the new name.
base::Result<void> CRFolderManager::renameActiveFolderIn(const std::string& newName) {
    m_sequence.check();
    CRFolderTransfer* active = activeFolder();
    if (!active || !active->parentFolder()) {
        return transferError(CRTransferError::noActiveFolder, "The transfer area itself cannot be renamed.");
    }
    auto checked = CRTransferNames::folderName(newName);
    if (!checked.ok()) {
        return checked.error();
    }
    return CRTransferFiles::renameNoReplace(active->path(), active->parentFolder()->path() + "/" + *checked);
}

base::Result<void> CRFolderManager::deleteActiveFolder() {
    m_sequence.check();
    CRFolderTransfer* active = activeFolder();
    if (!active || !active->parentFolder()) {
        return transferError(CRTransferError::noActiveFolder, "The transfer area itself cannot be deleted.");
    }
    std::error_code ec;
    // remove_all deletes a link itself, not its target. After a failure part-way, what was already
    // deleted stays deleted. The folder object is still in the tree, so its name can go into the
    // error.
    fs::remove_all(active->path(), ec);
    if (ec) {
        return systemError(ec, "Cannot delete " + active->folderName());
    }
    return {};
}

// A failing item does not stop the others, and an empty result means that all were deleted. A null
// item counts as a failure.
std::vector<base::Error> CRFolderManager::deleteFileItems(const std::vector<const CRFileItem*>& items) {
    m_sequence.check();
    std::vector<base::Error> failures;
    for (const CRFileItem* item : items) {
        if (!item || !CRTransferFiles::isInside(item->path(), m_rootPath)) {
            failures.push_back(transferError(CRTransferError::badName, "Not a file of the transfer area."));
            continue;
        }
        if (unlink(item->path().c_str()) != 0) {
            failures.push_back(
                systemError(std::error_code(errno, std::generic_category()), "Cannot delete " + item->name()));
        }
    }
    return failures;
}

// Both ends must lie inside the root, and an item keeps its file name. The folder is checked along
// with each item: one outside the root gives three failures for three items and none for an empty
// list.
std::vector<base::Error> CRFolderManager::transfer(const std::vector<const CRFileItem*>& items,
                                                   const CRFolderTransfer& folder, bool move) {
    m_sequence.check();
    std::vector<base::Error> failures;
    for (const CRFileItem* item : items) {
        if (!item || !CRTransferFiles::isInside(item->path(), m_rootPath) ||
            !CRTransferFiles::isInside(folder.path(), m_rootPath)) {
            failures.push_back(transferError(CRTransferError::badName, "Not a file of the transfer area."));
            continue;
        }
        const std::string destination = folder.path() + "/" + item->name();
        auto done = move ? CRTransferFiles::renameNoReplace(item->path(), destination)
                         : CRTransferFiles::copyFileNoReplace(item->path(), destination);
        if (!done.ok()) {
            failures.push_back(done.error());
        }
    }
    return failures;
}

std::vector<base::Error> CRFolderManager::copyFileItems(const std::vector<const CRFileItem*>& items,
                                                        const CRFolderTransfer& folder) {
    return transfer(items, folder, false);
}

std::vector<base::Error> CRFolderManager::moveFileItems(const std::vector<const CRFileItem*>& items,
                                                        const CRFolderTransfer& folder) {
    return transfer(items, folder, true);
}

std::vector<base::Error> CRFolderManager::clearAll() {
    m_sequence.check();
    std::vector<base::Error> failures;
    std::error_code ec;
    // `ec` belongs to the listing and ends the loop; `removeError` belongs to one entry, so a
    // failed removal does not stop the rest. If the root cannot be opened, the loop body never
    // runs and the error is reported after it.
    for (fs::directory_iterator it(m_rootPath, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() == CRTransferNames::kReservedFolderName) {
            continue;
        }
        std::error_code removeError;
        fs::remove_all(it->path(), removeError);
        if (removeError) {
            failures.push_back(systemError(removeError, "Cannot delete " + it->path().filename().string()));
        }
    }
    if (ec) {
        failures.push_back(systemError(ec, "Cannot list the transfer area"));
    }
    return failures;
}

base::Result<void> CRFolderManager::clearDittoFolder() {
    m_sequence.check();
    std::error_code ec;
    // Removes the folder itself along with its contents. remove_all does not treat a missing path
    // as an error, so a second call succeeds too.
    fs::remove_all(fs::path(m_rootPath) / CRTransferNames::kReservedFolderName, ec);
    if (ec) {
        return systemError(ec, "Cannot empty the peer-sync folder");
    }
    return {};
}

} // namespace corvane
