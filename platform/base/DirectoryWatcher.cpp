/*
 * Watches a folder tree with inotify and reports changes in batches on a run loop. The constructor
 * adds a watch per folder and starts a reader thread, which turns kernel events into changed paths
 * under State's mutex and keeps the watch map in step as folders come and go. The first change
 * posts a task that arms a timer on the loop; fire() then waits for quiet or the longest delay,
 * takes what was gathered and calls the callback. Lost events and a reached watch limit lead to a
 * full rescan request.
 */
#include "base/DirectoryWatcher.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/RunLoop.h"
#include "base/Timer.h"

namespace base {

namespace {

// IN_CLOSE_WRITE reports a file when its writer closes it rather than at every write. IN_ONLYDIR
// and IN_DONT_FOLLOW make the call fail for a file or a symbolic link, so only real folders get a
// watch.
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                        IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

// True when `inner` is `outer` or lies below it, by whole components.
bool isInside(const std::string& inner, const std::string& outer) {
    if (inner.size() < outer.size() || inner.compare(0, outer.size(), outer) != 0) {
        return false;
    }
    // /data/ab starts with /data/a but goes on with b, not a slash, so it is not inside.
    return inner.size() == outer.size() || inner[outer.size()] == '/';
}

} // namespace

// Shared by the watcher (on its loop), the reader thread and the tasks
// posted to the loop, which hold it weakly.
struct DirectoryWatcher::State : std::enable_shared_from_this<State> {
    State(std::string root, Callback callback, Options options, RunLoop& loop)
        : root(std::move(root)), callback(std::move(callback)), options(options), loop(loop) {}

    const std::string root;
    Callback callback;
    const Options options;
    RunLoop& loop;

    int inotifyFd = -1;
    int wakeFd = -1;
    std::thread reader;

    // Guarded by `mutex`: the reader thread's bookkeeping and what it gathered.
    mutable std::mutex mutex;
    std::map<int, std::string> pathsByWatch;
    std::set<std::string> changed;
    bool fullRescan = false;
    std::string warning;
    bool limitReached = false;
    // True from the first change until fire() takes the batch, so only one arming task is posted
    // per batch.
    bool armed = false;
    MonoTime firstChange{};
    MonoTime lastChange{};

    // Loop thread only.
    std::unique_ptr<Timer> timer;

    // Reader thread (and start-up). Adds a watch for `folder` and every
    // folder below it; with the mutex held.
    void addTreeLocked(const std::string& folder) {
        std::vector<std::string> pending{folder};
        while (!pending.empty()) {
            std::string path = std::move(pending.back());
            pending.pop_back();
            if (pathsByWatch.size() >= options.maxWatches) {
                noteLimitLocked();
                return;
            }
            // The watch comes before the listing: a subfolder made in between shows up in the
            // listing, in an event, or both. Listing first could miss it.
            const int wd = inotify_add_watch(inotifyFd, path.c_str(), kFolderEvents);
            if (wd < 0) {
                if (errno == ENOSPC) {
                    noteLimitLocked();
                    return;
                }
                continue; // vanished or not a folder meanwhile: its parent reports it
            }
            pathsByWatch[wd] = path;
            DIR* dir = opendir(path.c_str());
            if (!dir) {
                continue;
            }
            while (const dirent* entry = readdir(dir)) {
                const std::string_view name(entry->d_name);
                if (name == "." || name == "..") {
                    continue;
                }
                std::string child = path + "/" + std::string(name);
                bool isFolder = entry->d_type == DT_DIR;
                if (entry->d_type == DT_UNKNOWN) {
                    struct stat st {};
                    isFolder = lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
                }
                if (isFolder) {
                    pending.push_back(std::move(child));
                }
            }
            closedir(dir);
        }
    }

    void noteLimitLocked() {
        // limitReached is not cleared again, so the warning is raised once while fire() goes on
        // polling.
        if (!limitReached) {
            limitReached = true;
            fullRescan = true;
            warning = "The folder watch limit was reached; changes are found by full rescans.";
        }
    }

    void removeWatchesBelowLocked(const std::string& folder) {
        for (auto it = pathsByWatch.begin(); it != pathsByWatch.end();) {
            if (isInside(it->second, folder)) {
                // The kernel answers with IN_IGNORED for this number; the entry is gone by then,
                // so handleEvents() passes over it.
                inotify_rm_watch(inotifyFd, it->first);
                it = pathsByWatch.erase(it);
            } else {
                ++it;
            }
        }
    }

    void noteChangeLocked(const std::string& folder) {
        changed.insert(folder);
    }

    // Reader thread: one batch of events read from the descriptor.
    void handleEvents(const char* buffer, std::size_t length) {
        std::lock_guard lock(mutex);
        for (std::size_t offset = 0; offset + sizeof(inotify_event) <= length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // Records vary in length: a 16-byte header with a 16-byte padded name moves the offset
            // by 32.
            offset += sizeof(inotify_event) + event->len;
            // An overflow event belongs to no watch, so it must be handled before the lookup by
            // number.
            if (event->mask & IN_Q_OVERFLOW) {
                fullRescan = true;
                warning = "The folder watch queue overflowed; the whole tree is read again.";
                // Folders made while events were lost have no watch yet;
                // adding one again to a watched folder changes nothing.
                addTreeLocked(root);
                continue;
            }
            const auto it = pathsByWatch.find(event->wd);
            if (it == pathsByWatch.end()) {
                continue;
            }
            // A copy, because the calls below can erase the entry it comes from.
            const std::string folder = it->second;
            if (event->mask & IN_IGNORED) {
                pathsByWatch.erase(it);
                continue;
            }
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                // The parent's own event reports the change; a moved folder's
                // watches would report under its old path, so drop them.
                removeWatchesBelowLocked(folder);
                if (folder == root) {
                    // The root was replaced (a restore swaps the whole
                    // folder in): watch what now lies at its path.
                    addTreeLocked(root);
                    fullRescan = true;
                    continue;
                }
                if (!pathsByWatch.empty()) {
                    continue;
                }
            }
            noteChangeLocked(folder);
            if (event->len > 0 && (event->mask & IN_ISDIR)) {
                const std::string child = folder + "/" + event->name;
                // A new or arriving folder may already hold subfolders whose creation gave no
                // event, so its whole tree is added. A rename within the tree comes as
                // IN_MOVED_FROM, then IN_MOVED_TO: the old path's watches go before the new path's
                // are made.
                if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                    addTreeLocked(child);
                } else if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
                    removeWatchesBelowLocked(child);
                }
            }
        }
        scheduleLocked();
    }

    // Each call moves lastChange, which puts off the report; only the first of a batch sets
    // firstChange, which limits the delay. A call with nothing gathered does neither.
    void scheduleLocked() {
        if (changed.empty() && !fullRescan) {
            return;
        }
        const MonoTime now = Clock::current().monotonicNow();
        lastChange = now;
        if (armed) {
            return; // the loop's timer looks at lastChange when it fires
        }
        armed = true;
        firstChange = now;
        // The weak pointer lets a task still queued when the watcher goes find nothing and do
        // nothing.
        loop.post([weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->arm(self->options.debounce);
            }
        });
    }

    // Loop thread.
    void arm(Duration delay) {
        timer = performAfter(delay, [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->fire();
            }
        }, loop);
    }

    // With the default 0.5 s debounce and 2 s limit, changes at 0 and 0.3 s make the first firing,
    // at about 0.5 s, wait 0.3 s more, until 0.8 s. Changes that keep coming are reported at about
    // 2 s.
    void fire() {
        Change change;
        {
            std::lock_guard lock(mutex);
            const MonoTime now = Clock::current().monotonicNow();
            const MonoTime quietAt = lastChange + std::chrono::duration_cast<MonoTime::duration>(options.debounce);
            const MonoTime latest = firstChange + std::chrono::duration_cast<MonoTime::duration>(options.maxDelay);
            if (now < quietAt && now < latest) {
                const MonoTime next = std::min(quietAt, latest);
                // Re-armed below, outside the lock.
                change.warning.clear();
                timerDelay = std::chrono::duration_cast<Duration>(next - now);
                rearm = true;
            } else {
                armed = false;
                rearm = false;
                change.fullRescan = fullRescan;
                change.warning = std::move(warning);
                fullRescan = false;
                warning.clear();
                // Topmost folders only: sorted, a folder inside the one kept
                // before it is covered by that one's re-read.
                for (const auto& folder : changed) {
                    if (change.folders.empty() || !isInside(folder, change.folders.back())) {
                        change.folders.push_back(folder);
                    }
                }
                changed.clear();
            }
        }
        if (rearm) {
            arm(timerDelay);
            return;
        }
        bool poll = false;
        {
            std::lock_guard lock(mutex);
            poll = limitReached;
        }
        // Each report starts the wait afresh, and the rescan goes through scheduleLocked(), so
        // with the defaults an idle tree is read about every 5.5 s: 5 s here and 0.5 s of
        // debounce.
        if (poll) {
            // Folders past the limit have no watch: look at the whole tree
            // now and then instead.
            pollTimer = performAfter(options.rescanInterval, [weak = weak_from_this()] {
                if (auto self = weak.lock()) {
                    std::lock_guard lock(self->mutex);
                    self->fullRescan = true;
                    self->scheduleLocked();
                }
            }, loop);
        }
        // The callback runs without the lock held.
        callback(change);
    }

    std::unique_ptr<Timer> pollTimer;

    bool rearm = false;
    Duration timerDelay{};

    void readLoop() {
        alignas(inotify_event) char buffer[64 * 1024];
        pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        for (;;) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (fds[1].revents) {
                return;
            }
            if (fds[0].revents & POLLIN) {
                const ssize_t n = read(inotifyFd, buffer, sizeof buffer);
                if (n > 0) {
                    handleEvents(buffer, static_cast<std::size_t>(n));
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    return;
                }
            }
        }
    }
};

DirectoryWatcher::DirectoryWatcher(std::string root, Callback callback)
    : DirectoryWatcher(std::move(root), std::move(callback), Options{}, RunLoop::main()) {}

DirectoryWatcher::DirectoryWatcher(std::string root, Callback callback, Options options, RunLoop& loop)
    : m_root(std::move(root)), m_state() {
    // Paths are built by adding a slash and a name, and the root is compared as text, so /a/ must
    // become /a. A lone slash stays.
    while (m_root.size() > 1 && m_root.back() == '/') {
        m_root.pop_back();
    }
    // scheduleLocked() calls weak_from_this(), which works only once a shared_ptr owns the State.
    m_state = std::make_shared<State>(m_root, std::move(callback), options, loop);
    State& state = *m_state;
    state.inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    state.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Held until the constructor ends, so the reader's first batch and an early fire() wait for
    // the set-up to finish.
    std::lock_guard lock(state.mutex);
    if (state.inotifyFd < 0 || state.wakeFd < 0) {
        state.fullRescan = true;
        state.warning = std::string("Folders cannot be watched: ") + std::strerror(errno);
        state.scheduleLocked();
        return;
    }
    state.addTreeLocked(m_root);
    if (state.pathsByWatch.empty() && !state.limitReached) {
        state.fullRescan = true;
        state.warning = "The folder " + m_root + " cannot be watched.";
    }
    state.scheduleLocked();
    // A raw pointer is enough, as the destructor joins the thread before it lets go of m_state.
    state.reader = std::thread([raw = m_state.get()] { raw->readLoop(); });
}

// The reader uses both descriptors, so it is woken and joined before they are closed. The timers
// belong to the loop thread and have no lock, so destroy the watcher on that thread.
DirectoryWatcher::~DirectoryWatcher() {
    State& state = *m_state;
    if (state.reader.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(state.wakeFd, &one, sizeof one);
        state.reader.join();
    }
    state.timer.reset();
    state.pollTimer.reset();
    if (state.inotifyFd >= 0) {
        close(state.inotifyFd);
    }
    if (state.wakeFd >= 0) {
        close(state.wakeFd);
    }
}

std::size_t DirectoryWatcher::watchCount() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->pathsByWatch.size();
}

} // namespace base
