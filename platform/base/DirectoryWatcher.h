#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Clock.h"

namespace base {

class RunLoop;

// Watches a folder and every folder below it on inotify: one watch per
// folder, added as folders appear. Changes are gathered on a reader thread
// and reported on the run loop once they have been quiet for `debounce`
// (and at the latest `maxDelay` after the first one), so a burst of a
// thousand files yields one report, not a thousand.
//
// A report names the topmost changed folders only (a change below a folder
// that is reported anyway is inside its subtree), so the owner re-reads
// each named subtree once. When the kernel's event queue overflowed or the
// watch limit was reached, events were lost: the report then asks for a full
// rescan and says why in `warning`.
//
// Trust: the watched tree is the app's own, but anything may write into it;
// paths are only joined from names the kernel reports, and the reader never
// follows symbolic links into other folders.
class DirectoryWatcher {
public:
    struct Change {
        std::vector<std::string> folders;
        bool fullRescan = false;
        std::string warning;
    };
    struct Options {
        Duration debounce = std::chrono::milliseconds(500);
        Duration maxDelay = std::chrono::seconds(2);
        // At most this many watches (the system's own limit applies too);
        // tests lower it to show the fallback.
        std::size_t maxWatches = 1u << 20;
        // Past the limit, how often the whole tree is read again.
        Duration rescanInterval = std::chrono::seconds(5);
    };
    using Callback = std::function<void(const Change&)>;

    // Starts watching at once. The callback runs on `loop`, never after the
    // watcher is destroyed. A root that cannot be watched is reported as a
    // full rescan with a warning.
    DirectoryWatcher(std::string root, Callback callback, Options options, RunLoop& loop);
    DirectoryWatcher(std::string root, Callback callback);
    ~DirectoryWatcher();

    DirectoryWatcher(const DirectoryWatcher&) = delete;
    DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;

    const std::string& root() const { return m_root; }
    // Folders watched now (for tests and diagnostics).
    std::size_t watchCount() const;

private:
    struct State;
    std::string m_root;
    std::shared_ptr<State> m_state;
};

} // namespace base
