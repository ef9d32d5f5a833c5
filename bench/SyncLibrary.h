// The pieces the synchronisation benchmarks share: a generated library padded
// to a size a document, the sample server serving it as a child process,
// children started and waited for, and the median of a run's figures.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "sec/Digest.h"

extern char** environ;

namespace syncbench {

namespace fs = std::filesystem;

// Reads the bytes unchanged, as the hashes need; a file that cannot be opened reads as empty.
inline std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Answers the child's exit code, or -1 when it could not be started or was ended by a signal. The
// program is looked up on the PATH. With an empty `output` the child keeps the caller's stdout;
// stderr is inherited either way.
inline int spawnAndWait(const std::vector<std::string>& args, const std::string& output = {}) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output.empty())
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The sample server as a child process; its first output line is its base URL.
struct ServerProcess {
    pid_t pid = 0;
    std::string baseURL;
    // Waits, with no time limit, for the child's first line. A false answer may still leave a
    // child running; pid is kept, so the destructor ends it.
    bool start(const std::string& program, const fs::path& root) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const std::string rootText = root.string();
        const char* argv[] = {program.c_str(), "--root", rootText.c_str(), nullptr};
        const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent's write end must go before the read: while it is open, a child that exits
        // without a line would never bring end of file, and the loop would hang.
        close(fds[1]);
        if (rc != 0) return false;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') baseURL += c;
        close(fds[0]);
        return baseURL.rfind("http", 0) == 0;
    }
    ~ServerProcess() {
        // A pid of 0 means nothing was started, and kill(0, ...) would signal the caller's whole
        // process group.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};


// Pads every served file to `size` bytes and rewrites the catalogue's hashes.
inline bool padLibrary(const fs::path& root, std::int64_t size, std::vector<std::string>& served) {
    // From a file's MD5 before padding to its MD5 after. Files with equal content share one entry
    // rightly, since the padding depends only on the length and so gives them equal results.
    std::map<std::string, std::string> newHash;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.path().filename() == "menu.xml") continue;
        // Must be taken before the append: this is the hash the catalogue still holds.
        const std::string before = sec::md5Hex(readText(entry.path()));
        const auto current = static_cast<std::int64_t>(entry.file_size());
        if (current < size) {
            std::ofstream out(entry.path(), std::ios::binary | std::ios::app);
            std::string block(1 << 16, '%');
            // Writes in blocks of at most 65536 bytes: 100000 missing bytes go out as 65536, then
            // 34464. A file already at `size` or above is left as it is and maps to its own hash.
            for (std::int64_t left = size - current; left > 0;) {
                const auto n = std::min<std::int64_t>(left, block.size());
                for (std::int64_t i = 0; i < n; ++i) block[i] = static_cast<char>('a' + ((left + i) % 26));
                out.write(block.data(), n);
                left -= n;
            }
        }
        newHash[before] = sec::md5Hex(readText(entry.path()));
        served.push_back(entry.path().lexically_relative(root).generic_string());
    }
    std::string xml = readText(root / "menu.xml");
    std::string out;
    out.reserve(xml.size());
    const std::string key = "FileHash=\"";
    std::size_t at = 0;
    for (std::size_t found; (found = xml.find(key, at)) != std::string::npos;) {
        // Copies up to and including the opening quote; the 32 hex digits of an MD5 follow, and
        // the search resumes at the closing quote. A hash that matches no file is copied
        // unchanged.
        out.append(xml, at, found + key.size() - at);
        const std::string hash = xml.substr(found + key.size(), 32);
        auto it = newHash.find(hash);
        out += it == newHash.end() ? hash : it->second;
        at = found + key.size() + 32;
    }
    out.append(xml, at, std::string::npos);
    std::ofstream(root / "menu.xml", std::ios::binary | std::ios::trunc) << out;
    return true;
}

// The reference's inputs: a curl config that fetches every served file from
// the server's download route into `theirs`, one file after another over a
// kept connection, and md5sum's list of those outputs. Answers the md5sum
// command line over that list.
inline std::string writeCurlReference(const fs::path& work, const fs::path& theirs, const std::string& baseURL,
                                      const std::vector<std::string>& served) {
    {
        // The block closes the stream, so the config is fully on disk before curl is started.
        std::ofstream out(work / "curl.config", std::ios::binary | std::ios::trunc);
        for (std::size_t i = 0; i < served.size(); ++i) {
            std::string url = baseURL + "/CorvaneDownload/GetDocs/";
            for (char c : served[i]) url += c == ' ' ? std::string("%20") : std::string(1, c);
            // Outputs are named by index, so files of the same name in different folders don't
            // overwrite each other. The folder `theirs` must exist when curl runs, as the config
            // doesn't ask for it to be created.
            out << "url = \"" << url << "\"\noutput = \"" << (theirs / std::to_string(i)).string() << "\"\n";
        }
    }
    const fs::path md5List = work / "md5.list";
    {
        std::ofstream out(md5List, std::ios::binary | std::ios::trunc);
        // Ends each path with a NUL to match xargs -0, so spaces and quotes in a path need no
        // escaping.
        for (std::size_t i = 0; i < served.size(); ++i) out << (theirs / std::to_string(i)).string() << '\0';
    }
    // Needs a shell for the redirection, and a `work` path without single quotes.
    return "xargs -0 md5sum < '" + md5List.string() + "'";
}

// Sorts its own copy, so the caller's figures stay in round order and can still be paired by
// index. An even count takes the mean of the middle two: 1, 2, 3, 10 gives 2.5.
inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    if (n == 0) return 0;
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace syncbench
