#include "crash/CrashHandler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

#include "base/Error.h"

namespace crash {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kMaximumFrames = 128;
// Space reserved for a report up front, so that a full disk at the moment of
// the crash does not cut it short: the header, 128 frames and a memory map of
// a few hundred mappings fit many times over.
constexpr off_t kReservedBytes = 256 * 1024;
// A memory map larger than this is cut: the frames are what matter.
constexpr std::size_t kMaximumMapBytes = 1024 * 1024;
// Big enough for the handler's own frames on a thread whose stack overflowed.
constexpr std::size_t kAlternateStackBytes = 64 * 1024;

// Everything the handler touches is prepared at install and never freed.
char g_pendingPath[PATH_MAX];
char g_finalPath[PATH_MAX];
char g_executablePath[PATH_MAX];
int g_fd = -1;
std::int64_t g_reportId = 0;
std::atomic<bool> g_handling{false};
struct sigaction g_previous[std::size(kSignals)];

void writeAll(int fd, const char* text, std::size_t length) {
    while (length > 0) {
        ssize_t written = ::write(fd, text, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

void writeText(int fd, const char* text) { writeAll(fd, text, std::strlen(text)); }

void writeDecimal(int fd, std::uint64_t value) {
    char digits[24];
    std::size_t at = sizeof digits;
    do {
        digits[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    writeAll(fd, digits + at, sizeof digits - at);
}

void writeSigned(int fd, std::int64_t value) {
    if (value < 0) {
        writeText(fd, "-");
        writeDecimal(fd, static_cast<std::uint64_t>(-(value + 1)) + 1);
    } else {
        writeDecimal(fd, static_cast<std::uint64_t>(value));
    }
}

void writeHex(int fd, std::uintptr_t value) {
    static const char kDigits[] = "0123456789abcdef";
    char digits[2 + 2 * sizeof value];
    std::size_t at = sizeof digits;
    do {
        digits[--at] = kDigits[value & 0xf];
        value >>= 4;
    } while (value != 0);
    digits[--at] = 'x';
    digits[--at] = '0';
    writeAll(fd, digits + at, sizeof digits - at);
}

void copyMemoryMap(int fd) {
    int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0) return;
    char buffer[4096];
    std::size_t copied = 0;
    while (copied < kMaximumMapBytes) {
        ssize_t got = ::read(maps, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        writeAll(fd, buffer, static_cast<std::size_t>(got));
        copied += static_cast<std::size_t>(got);
    }
    ::close(maps);
}

void handleCrash(int signalNumber, siginfo_t* info, void*) {
    int savedErrno = errno;
    // One report per process: a second thread that crashes meanwhile, or a
    // fault inside the handler, goes straight to the previous course.
    if (!g_handling.exchange(true) && g_fd >= 0) {
        int fd = g_fd;
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        writeText(fd, "corvane-crash 1\nsignal ");
        writeDecimal(fd, static_cast<std::uint64_t>(signalNumber));
        writeText(fd, "\ncode ");
        writeSigned(fd, info ? info->si_code : 0);
        writeText(fd, "\naddress ");
        writeHex(fd, info ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0);
        writeText(fd, "\ntime ");
        writeSigned(fd, static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
        writeText(fd, "\npid ");
        writeDecimal(fd, static_cast<std::uint64_t>(::getpid()));
        writeText(fd, "\nexecutable ");
        writeText(fd, g_executablePath);
        void* frames[kMaximumFrames];
        int count = ::backtrace(frames, kMaximumFrames);
        writeText(fd, "\nframes ");
        writeDecimal(fd, static_cast<std::uint64_t>(count > 0 ? count : 0));
        writeText(fd, "\n");
        for (int i = 0; i < count; ++i) {
            writeHex(fd, reinterpret_cast<std::uintptr_t>(frames[i]));
            writeText(fd, "\n");
        }
        writeText(fd, "maps\n");
        copyMemoryMap(fd);
        writeText(fd, "end\n");
        off_t length = ::lseek(fd, 0, SEEK_CUR);
        if (length > 0) (void)::ftruncate(fd, length);
        ::fsync(fd);
        ::close(fd);
        g_fd = -1;
        ::rename(g_pendingPath, g_finalPath);
    }
    // The signal takes the course it had before the install; it is blocked
    // while this runs, so raising it again delivers it once this returns.
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        if (kSignals[i] == signalNumber) ::sigaction(signalNumber, &g_previous[i], nullptr);
    }
    errno = savedErrno;
    ::raise(signalNumber);
}

bool copyPath(char* into, const std::string& path) {
    if (path.size() + 1 > PATH_MAX) return false;
    std::memcpy(into, path.c_str(), path.size() + 1);
    return true;
}

std::mutex g_installMutex;

} // namespace

base::Result<void> installCrashHandler(const std::filesystem::path& folder) {
    std::lock_guard lock(g_installMutex);
    if (g_reportId != 0) return {};
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return base::posixError(ec.value(), "The crash report folder could not be created");
    ::chmod(folder.c_str(), 0700);

    std::int64_t id = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    std::string stem = (folder / std::to_string(id)).string();
    if (!copyPath(g_pendingPath, stem + ".pending") || !copyPath(g_finalPath, stem + ".new"))
        return base::posixError(ENAMETOOLONG, "The crash report folder's path is too long");
    ssize_t exeLength = ::readlink("/proc/self/exe", g_executablePath, sizeof g_executablePath - 1);
    g_executablePath[exeLength > 0 ? exeLength : 0] = '\0';

    int fd = ::open(g_pendingPath, O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return base::posixError(errno, "The crash report file could not be opened");
    // Space that is not there cannot be reserved on every file system; the
    // report is then written as far as the disk allows.
    (void)::posix_fallocate(fd, 0, kReservedBytes);

    // backtrace() loads the unwinder the first time it runs, which allocates:
    // once here, so that the handler's call does not.
    void* warm[2];
    (void)::backtrace(warm, 2);

    stack_t stack{};
    stack.ss_sp = new char[kAlternateStackBytes];
    stack.ss_size = kAlternateStackBytes;
    if (::sigaltstack(&stack, nullptr) != 0) {
        int error = errno;
        ::close(fd);
        ::unlink(g_pendingPath);
        return base::posixError(error, "The crash handler's signal stack could not be set");
    }

    struct sigaction action{};
    action.sa_sigaction = handleCrash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    g_fd = fd;
    g_reportId = id;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &action, &g_previous[i]);
    return {};
}

std::int64_t installedReportId() {
    std::lock_guard lock(g_installMutex);
    return g_reportId;
}

} // namespace crash
