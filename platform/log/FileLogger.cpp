/*
 * Writes log lines to a series of files whose names carry their order. A line arrives in writeLine
 * with the logger's mutex held; needsNewFile checks whether the open file will still do,
 * beginNewFile replaces it if not, and the sink then appends the line. The list of files is read
 * from the folder each time, so files of earlier runs count towards the limit and are listed too.
 * Impl and its sink take no lock of their own, so calls into them need m_mutex, except for reading
 * the directory, which is fixed at construction.
 */
#include "log/FileLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <system_error>

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

#include "base/Clock.h"
#include "log/SpdlogBridge.h"

namespace logging {

namespace {

namespace fs = std::filesystem;

// An spdlog sink over one open file. Each line goes out in a single write()
// on a file opened for appending, so nothing waits in a buffer when the
// process dies and lines of two processes never mix within a line.
class AppendFileSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
public:
    ~AppendFileSink() override { close(); }

    bool isOpen() const { return m_fd >= 0; }
    std::uint64_t size() const { return m_size; }

    // Creates `path`, which must not exist yet. Answers errno on failure.
    int create(const fs::path& path) {
        close();
        // O_EXCL makes a taken name fail with EEXIST, which beginNewFile relies on to move to the
        // next number instead of appending to another logger's file. Mode 0600 lets only the owner
        // read the log.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) {
            return errno;
        }
        m_fd = fd;
        m_size = 0;
        return 0;
    }

    void close() {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

    // True when the open file has been deleted or renamed away from outside.
    bool wasUnlinked() const {
        struct stat st {};
        return m_fd >= 0 && ::fstat(m_fd, &st) == 0 && st.st_nlink == 0;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (m_fd < 0) {
            return;
        }
        // The payload is taken as it is, without the sink's formatter, so the line end has to be
        // added here. Line and line end share one buffer so that they go out in the same write().
        m_buffer.assign(msg.payload.data(), msg.payload.size());
        m_buffer.push_back('\n');
        const char* p = m_buffer.data();
        std::size_t left = m_buffer.size();
        while (left > 0) {
            ssize_t n = ::write(m_fd, p, left);
            if (n < 0) {
                // Interrupted before anything was written, so the same bytes are tried again.
                if (errno == EINTR) {
                    continue;
                }
                return; // disk full or similar: the line is lost, the app goes on
            }
            // After a short write the loop goes on with the rest. Only bytes actually written
            // count towards the size limit.
            p += n;
            left -= static_cast<std::size_t>(n);
            m_size += static_cast<std::uint64_t>(n);
        }
    }
    void flush_() override {}

private:
    int m_fd = -1;
    std::uint64_t m_size = 0;
    std::string m_buffer;
};

// 10 for the date, 2 dashes, 8 for the time, 1 dash and 3 for the milliseconds. parseFileName cuts
// names at this length, so it must change together with the format in fileStamp.
constexpr std::size_t kStampLength = 24; // yyyy-MM-dd--HH-mm-ss-SSS

std::string fileStamp(base::Date date) {
    double seconds = date.timeIntervalSince1970();
    // Rounding down rather than towards zero keeps the milliseconds positive before 1970 too:
    // -0.25 s gives second -1 and 750 ms.
    double whole = std::floor(seconds);
    int millis = std::clamp(static_cast<int>((seconds - whole) * 1000.0), 0, 999);
    std::time_t t = static_cast<std::time_t>(whole);
    std::tm tm {};
    gmtime_r(&t, &tm);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d--%02d-%02d-%02d-%03d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return text;
}

// The parts of a file name that give its place in the order; sequence 0 stands for a name without
// a "_<n>" suffix.
struct FileKey {
    std::string stamp;
    unsigned long sequence = 0;
    fs::path path;
};

// Our files' names sort by their stamp and then by their sequence number.
std::optional<FileKey> parseFileName(const fs::path& path, const std::string& prefix) {
    std::string name = path.filename().string();
    std::string head = prefix + " ";
    const std::string tail = ".log";
    // The length is tested first, so the cuts below stay in range and head and tail cannot
    // overlap. With the prefix "log" the shortest name taken is 4 + 24 + 4 = 32 characters.
    if (name.size() < head.size() + kStampLength + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0) {
        return std::nullopt;
    }
    std::string middle = name.substr(head.size(), name.size() - head.size() - tail.size());
    FileKey key;
    key.path = path;
    key.stamp = middle.substr(0, kStampLength);
    std::string rest = middle.substr(kStampLength);
    if (!rest.empty()) {
        // After the stamp comes either nothing or "_" with one to nine digits, few enough for
        // std::stoul never to overflow. "_12" gives 12, while "_" and "_1a" are turned down.
        if (rest[0] != '_' || rest.size() < 2 || rest.size() > 10 ||
            !std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        key.sequence = std::stoul(rest.substr(1));
    }
    return key;
}

} // namespace

struct FileLogger::Impl {
    fs::path directory;
    std::string prefix;
    base::Duration rollingFrequency {kDefaultRollingFrequency};
    std::size_t maximumNumberOfLogFiles = kDefaultMaximumNumberOfLogFiles;
    std::uint64_t maximumFileSize = kDefaultMaximumFileSize;

    AppendFileSink sink;
    std::optional<fs::path> currentPath;
    base::Date currentCreated;
    // Set once a failure has been printed and cleared by the next file that opens, so each run of
    // failures is reported once.
    bool reportedFailure = false;

    std::vector<FileKey> sortedFiles() const {
        std::vector<FileKey> files;
        std::error_code ec;
        // A folder that is missing or cannot be read gives an empty list. An entry whose type
        // cannot be read is only skipped, since increment() sets ec anew.
        for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
            if (!it->is_regular_file(ec)) {
                continue;
            }
            if (auto key = parseFileName(it->path(), prefix)) {
                files.push_back(std::move(*key));
            }
        }
        // Newest first, which deleteOldFiles depends on. Stamps have a fixed width with leading
        // zeros, so comparing them as text orders them by time; sequences compare as numbers,
        // which puts _10 after _9.
        std::sort(files.begin(), files.end(), [](const FileKey& a, const FileKey& b) {
            return a.stamp != b.stamp ? a.stamp > b.stamp : a.sequence > b.sequence;
        });
        return files;
    }

    base::Result<void> beginNewFile() {
        // The old file is let go first, so after a failure no file is open and the next line tries
        // again.
        sink.close();
        currentPath.reset();
        std::error_code ec;
        // The error is not looked at here: if the folder is still missing, create() fails and
        // reports why.
        fs::create_directories(directory, ec);
        base::Date now = base::Clock::current().now();
        std::string stamp = fileStamp(now);
        // A file begun in the same millisecond as an earlier one gets the next
        // free sequence number, above every existing one of that stamp.
        unsigned long sequence = 0;
        for (const auto& file : sortedFiles()) {
            if (file.stamp == stamp) {
                // With an unnumbered file and _2 present this gives 3, not the gap at 1, so the
                // new file still sorts as the newest.
                sequence = std::max(sequence, file.sequence + 1);
            }
        }
        for (int attempt = 0; attempt < 1000; ++attempt, ++sequence) {
            std::string name = prefix + " " + stamp;
            if (sequence > 0) {
                name += "_" + std::to_string(sequence);
            }
            name += ".log";
            fs::path path = directory / name;
            int err = sink.create(path);
            // The name can be taken in spite of the scan, for instance by another process in the
            // meantime. Other errors end the search, as another number would not cure them.
            if (err == EEXIST) {
                continue;
            }
            if (err != 0) {
                return reportFailure(base::posixError(err, "Cannot create log file " + path.string()));
            }
            // Set before deleteOldFiles runs, which spares the file named here.
            currentPath = path;
            currentCreated = now;
            reportedFailure = false;
            deleteOldFiles();
            return {};
        }
        return reportFailure(base::posixError(EEXIST, "No free log file name in " + directory.string()));
    }

    // Says once on the standard error stream why lines are being lost.
    base::Error reportFailure(base::Error error) {
        // Printed directly because m_mutex is held: a message sent through Log could come back to
        // this logger and block on its own lock.
        if (!reportedFailure) {
            std::fprintf(stderr, "%s\n", error.debugDescription().c_str());
            reportedFailure = true;
        }
        return error;
    }

    void deleteOldFiles() {
        if (maximumNumberOfLogFiles == 0) {
            return;
        }
        // The current file takes one of the places wherever it sorts, even if the clock was set
        // back. With a limit of 10 and 12 files, it and the nine newest others stay and two are
        // removed.
        std::size_t kept = currentPath ? 1 : 0;
        for (const auto& file : sortedFiles()) {
            if (currentPath && file.path == *currentPath) {
                continue;
            }
            if (kept < maximumNumberOfLogFiles) {
                ++kept;
                continue;
            }
            // A file that cannot be removed is passed over; it is found again when the next file
            // is begun.
            std::error_code ec;
            fs::remove(file.path, ec);
        }
    }

    bool needsNewFile() const {
        if (!sink.isOpen()) {
            return true;
        }
        if (rollingFrequency.count() > 0 &&
            base::Clock::current().now().timeIntervalSince(currentCreated) >= rollingFrequency.count()) {
            return true;
        }
        // Tested before a line is written, so the last line may pass the limit: at 1048500 bytes a
        // 200-byte line still goes in, and the one after it starts a new file.
        if (maximumFileSize > 0 && sink.size() >= maximumFileSize) {
            return true;
        }
        // Writes to a deleted file would go on succeeding, with the lines out of anyone's reach.
        return sink.wasUnlinked();
    }
};

// Does not touch the disk; folder and file are made for the first line or by rollLogFile.
FileLogger::FileLogger(std::filesystem::path logsDirectory, std::string fileNamePrefix)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->directory = std::move(logsDirectory);
    m_impl->prefix = std::move(fileNamePrefix);
}

FileLogger::~FileLogger() = default;

const std::filesystem::path& FileLogger::logsDirectory() const {
    // Needs no lock, as the directory never changes after construction.
    return m_impl->directory;
}

base::Duration FileLogger::rollingFrequency() const {
    std::lock_guard lock(m_mutex);
    return m_impl->rollingFrequency;
}

void FileLogger::setRollingFrequency(base::Duration frequency) {
    std::lock_guard lock(m_mutex);
    m_impl->rollingFrequency = frequency;
}

std::size_t FileLogger::maximumNumberOfLogFiles() const {
    std::lock_guard lock(m_mutex);
    return m_impl->maximumNumberOfLogFiles;
}

void FileLogger::setMaximumNumberOfLogFiles(std::size_t count) {
    std::lock_guard lock(m_mutex);
    // Deletes nothing yet; the new limit applies when the next file is begun.
    m_impl->maximumNumberOfLogFiles = count;
}

std::uint64_t FileLogger::maximumFileSize() const {
    std::lock_guard lock(m_mutex);
    return m_impl->maximumFileSize;
}

void FileLogger::setMaximumFileSize(std::uint64_t bytes) {
    std::lock_guard lock(m_mutex);
    m_impl->maximumFileSize = bytes;
}

std::vector<std::string> FileLogger::logFilePaths() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> paths;
    for (const auto& file : m_impl->sortedFiles()) {
        paths.push_back(file.path.string());
    }
    return paths;
}

std::optional<std::string> FileLogger::currentLogFilePath() const {
    std::lock_guard lock(m_mutex);
    // Also empty after a new file could not be begun.
    if (!m_impl->currentPath) {
        return std::nullopt;
    }
    return m_impl->currentPath->string();
}

base::Result<void> FileLogger::rollLogFile() {
    std::lock_guard lock(m_mutex);
    return m_impl->beginNewFile();
}

void FileLogger::writeLine(const LogMessage& message, const std::string& line) {
    // When no file can be begun the line is dropped, and the next line makes a new attempt.
    if (m_impl->needsNewFile() && !m_impl->beginNewFile()) {
        return;
    }
    m_impl->sink.log(detail::spdlogMessage(message, line));
}

void FileLogger::flushLocked() {
    m_impl->sink.flush();
}

} // namespace logging
