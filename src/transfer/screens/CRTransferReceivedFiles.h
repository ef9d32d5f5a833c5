#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "base/ObserverToken.h"
#include "base/Result.h"
#include "base/SequenceChecker.h"
#include "transfer/messages/CRProtocolMessageNotifications.h"
#include "transfer/model/CRTransferNames.h"

namespace base {
class NotificationCenter;
} // namespace base

namespace corvane {

// Stores the files another crew device sends with the module "transfer" at
// the root of the transfer area, where the file list shows them.
//
// Trust: the name and the bytes come from the peer. Only the name's last
// component is used (CRTransferNames); a name already taken is never
// replaced but the new file numbered; a file appears under its final name
// only once it is complete (a hard link of the finished file, made only
// when the name is free, so two arrivals never take the same name). A file
// the handler has stored is taken only from its incoming folder, never from
// any other path a message might carry. Main queue.
class CRTransferReceivedFiles {
public:
    struct Paths {
        // The transfer area's root.
        std::filesystem::path documents;
        // Where the protocol message handler leaves complete, verified files.
        std::filesystem::path incoming;
    };

    CRTransferReceivedFiles(Paths paths, base::NotificationCenter& center);

    // The file of a received message placed in the area: the path it took,
    // or why it stayed out (another module's file, a refused name, no data).
    base::Result<std::filesystem::path> store(const CRReceivedProtocolMessage& received) const;
    // Files nearby peers send come as resources the nearby transport leaves
    // directly in `folder`; only from there are they taken (storeResource).
    void acceptResourcesFrom(std::filesystem::path folder) { m_resourceFolder = std::move(folder); }
    // A nearby peer's resource, named by the sender: placed like a received
    // file and taken out of the resource folder. Briefing packages (".eff")
    // are the briefing hand-over's and stay where they are.
    base::Result<std::filesystem::path> storeResource(const std::string& resourceName,
                                                      const std::filesystem::path& file) const;
    // What `store` reported last (tests, diagnostics).
    const base::Result<std::filesystem::path>& lastResult() const { return m_last; }
    // Called after each stored file (the screens stop their activity indicator).
    void setDidStore(std::function<void(const std::filesystem::path&)> didStore) { m_didStore = std::move(didStore); }

private:
    base::Result<std::filesystem::path> placeUnderFreeName(const std::filesystem::path& finished,
                                                           const std::string& name) const;

    base::SequenceChecker m_sequence{"CRTransferReceivedFiles"};
    Paths m_paths;
    std::filesystem::path m_resourceFolder;
    base::ObserverToken m_observer;
    base::Result<std::filesystem::path> m_last{transferError(CRTransferError::unreadable, "Nothing received yet.")};
    std::function<void(const std::filesystem::path&)> m_didStore;
};

} // namespace corvane
