#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/DirectoryWatcher.h"
#include "base/NotificationName.h"
#include "base/Observable.h"
#include "base/Result.h"
#include "base/SequenceChecker.h"
#include "base/Timer.h"
#include "transfer/model/CRFileItem.h"
#include "transfer/model/CRFolderTransfer.h"

namespace base {
class NotificationCenter;
}

namespace corvane {

inline constexpr base::NotificationName<void> kTransferDocumentStructureDidChangeNotification{
    "TransferDocumentStructureDidChange"};

// The transfer area's folder tree, kept in step with the disk: one watcher
// over the tree reports which folders changed, and the manager re-reads
// those subtrees once the burst is over and posts
// "TransferDocumentStructureDidChange" 0.5 s after the last change.
//
// The file operations change only the disk; the model follows through the
// watcher, so a change made by another process and one made here look the
// same. Each operation reports what failed, one error per entry, and never
// replaces an existing entry.
//
// Main thread only. The active and last modified folders are held by id and
// looked up in the current tree, so a re-read never leaves them dangling.
class CRFolderManager : public std::enable_shared_from_this<CRFolderManager> {
public:
    struct Options {
        base::DirectoryWatcher::Options watcher;
        // Deeper folders are not read (a tree from outside could nest without end).
        std::size_t maxDepth = 64;
    };

    static std::shared_ptr<CRFolderManager> make(std::string rootPath, base::NotificationCenter& center,
                                                 Options options);
    static std::shared_ptr<CRFolderManager> make(std::string rootPath, base::NotificationCenter& center);
    ~CRFolderManager();

    CRFolderTransfer* rootFolder() const { return m_root.get(); }
    CRFolderTransfer* activeFolder() const;
    CRFolderTransfer* lastModifiedFolder() const;
    void setActiveFolder(const CRFolderTransfer* folder);
    // Told the id of the new active or last modified folder each time it is
    // set, also when a re-read replaced the folder of that id.
    const base::Observable<std::string>& activeFolderID() const { return m_activeFolderID; }
    const base::Observable<std::string>& lastModifiedFolderID() const { return m_lastModifiedFolderID; }

    CRFolderTransfer* findFolderWithID(const std::string& folderID) const;
    // Re-reads the whole tree at once (what a full rescan does).
    void reload();
    // How many subtree re-reads and full reloads have run (for tests).
    std::size_t reloadCount() const { return m_reloadCount; }

    base::Result<void> createFolderInActiveFolderWithName(const std::string& name);
    base::Result<void> renameActiveFolderIn(const std::string& newName);
    base::Result<void> deleteActiveFolder();
    std::vector<base::Error> deleteFileItems(const std::vector<const CRFileItem*>& items);
    std::vector<base::Error> copyFileItems(const std::vector<const CRFileItem*>& items,
                                           const CRFolderTransfer& folder);
    std::vector<base::Error> moveFileItems(const std::vector<const CRFileItem*>& items,
                                           const CRFolderTransfer& folder);
    // Empties the area, sparing the peer-sync store's folder.
    std::vector<base::Error> clearAll();
    base::Result<void> clearDittoFolder();

private:
    CRFolderManager(std::string rootPath, base::NotificationCenter& center, Options options);
    void start();
    std::unique_ptr<CRFolderTransfer> readFolder(const std::string& path, std::size_t depth) const;
    void handleChange(const base::DirectoryWatcher::Change& change);
    void reread(const std::string& folderID);
    void schedulePost();
    std::vector<base::Error> transfer(const std::vector<const CRFileItem*>& items, const CRFolderTransfer& folder,
                                      bool move);

    base::SequenceChecker m_sequence{"CRFolderManager"};
    std::string m_rootPath;
    base::NotificationCenter& m_center;
    Options m_options;
    std::unique_ptr<CRFolderTransfer> m_root;
    base::Observable<std::string> m_activeFolderID;
    base::Observable<std::string> m_lastModifiedFolderID;
    std::unique_ptr<base::DirectoryWatcher> m_watcher;
    std::unique_ptr<base::Timer> m_post;
    std::size_t m_reloadCount = 0;
};

} // namespace corvane
