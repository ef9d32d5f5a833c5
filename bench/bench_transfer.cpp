// Download throughput of one CRDataTransferManager against curl, over the
// sample server on loopback, and the peak memory of one large download.
//
//   bench_transfer --server PATH/corvane-sample-server [--files 100] [--mib 1024] [--rounds 5] [--curl curl]
//   bench_transfer --nginx PATH/nginx [the same options]
//
// With --nginx the files are served by nginx on loopback instead (a
// configuration of its own in the temporary folder, no daemon, no logs), so
// that the server is not what limits either client.
//
// Creates the files in a temporary folder, serves them with the sample server,
// fetches them all through one manager, then all with one curl run (one URL
// after another over a kept-alive connection), in interleaved pairs (at least
// five), and prints both median throughputs and their ratio; the aim is the
// manager at 0.95 of curl's throughput or better. Then it runs itself again
// to download one file of the whole size through a manager and reports that
// process's peak resident memory (VmHWM). Everything it made is deleted at
// the end.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

#include "server/CRDataTransferManager.h"

#include "SideBySide.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr double kAim = 0.95; // manager/curl throughput

using Clock = std::chrono::steady_clock;

struct Options {
    std::string server;
    std::string nginx;
    std::string curl = "curl";
    int files = 100;
    std::int64_t mib = 1024;
    int rounds = bench::kMinimumPairs;
};

// Files of a repeated 1 MiB block (not sparse, so both clients read real pages).
bool writeFile(const fs::path& path, std::int64_t size) {
    static const std::vector<char> block = [] {
        std::vector<char> b(1 << 20);
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>((i * 131 + 7) & 0xff);
        return b;
    }();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::int64_t left = size; left > 0;) {
        const auto n = static_cast<std::streamsize>(std::min<std::int64_t>(left, block.size()));
        out.write(block.data(), n);
        left -= n;
    }
    return static_cast<bool>(out);
}

std::int64_t peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
    }
    return -1;
}

// Runs a program and waits for it; its output goes to `output` when given.
int spawnAndWait(const std::vector<std::string>& args, const std::string& output = {}) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The sample server as a child process; its first output line is its base URL.
class ServerProcess {
public:
    bool start(const std::string& program, const fs::path& root) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const std::string rootText = root.string();
        const char* argv[] = {program.c_str(), "--root", rootText.c_str(), nullptr};
        const int rc = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            m_pid = 0;
            return false;
        }
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') m_baseURL += c;
        close(fds[0]);
        return m_baseURL.rfind("http", 0) == 0;
    }
    ~ServerProcess() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string& baseURL() const { return m_baseURL; }

private:
    pid_t m_pid = 0;
    std::string m_baseURL;
};

// A free loopback port, or 0.
int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

bool acceptsConnections(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// nginx in the foreground, serving `root` under the same path as the sample
// server's GetFile, with kept-alive connections that it never closes first.
class NginxProcess {
public:
    bool start(const std::string& program, const fs::path& root, const fs::path& work) {
        const int port = freePort();
        if (port == 0) return false;
        const fs::path prefix = work / "nginx";
        fs::create_directories(prefix / "temp");
        const std::string p = prefix.string();
        std::ofstream conf(prefix / "nginx.conf", std::ios::trunc);
        conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << p << "/nginx.pid;\n"
             << "error_log " << p << "/error.log error;\nevents { worker_connections 64; }\n"
             << "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n  keepalive_requests 1000000;\n"
             << "  client_body_temp_path " << p << "/temp/body;\n  proxy_temp_path " << p << "/temp/proxy;\n"
             << "  fastcgi_temp_path " << p << "/temp/fastcgi;\n  uwsgi_temp_path " << p << "/temp/uwsgi;\n"
             << "  scgi_temp_path " << p << "/temp/scgi;\n  default_type application/octet-stream;\n"
             << "  server {\n    listen 127.0.0.1:" << port << ";\n"
             << "    location /CorvaneDownload/GetFile/ { alias " << root.string() << "/; }\n  }\n}\n";
        conf.close();
        const std::string confPath = (prefix / "nginx.conf").string();
        std::vector<std::string> keep = {program, "-p", p, "-e", p + "/error.log", "-c", confPath};
        std::vector<char*> args;
        for (auto& a : keep) args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, args.data(), environ) != 0) {
            m_pid = 0;
            return false;
        }
        for (int i = 0; i < 500 && !acceptsConnections(port); ++i) usleep(10000);
        if (!acceptsConnections(port)) return false;
        m_baseURL = "http://127.0.0.1:" + std::to_string(port);
        return true;
    }
    ~NginxProcess() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string& baseURL() const { return m_baseURL; }

private:
    pid_t m_pid = 0;
    std::string m_baseURL;
};

std::string fileURL(const std::string& base, const std::string& name) {
    return base + "/CorvaneDownload/GetFile/" + name;
}

// Downloads every URL to its destination through one manager; false on any failure.
bool downloadWithManager(const std::vector<std::pair<std::string, std::string>>& jobs) {
    std::mutex mutex;
    std::condition_variable cv;
    bool ended = false;
    bool failed = false;
    auto manager = corvane::CRDataTransferManager::create([&](std::optional<base::Error> error) {
        std::lock_guard lock(mutex);
        failed = failed || error.has_value();
        ended = true;
        cv.notify_all();
    });
    for (const auto& [url, destination] : jobs) {
        manager->download(url, destination, nullptr, [&](std::shared_ptr<corvane::CRDownloadResult> result) {
            if (result->error()) {
                std::fprintf(stderr, "download failed: %s\n", result->error()->debugDescription().c_str());
                std::lock_guard lock(mutex);
                failed = true;
            }
        });
    }
    manager.reset(); // the batch keeps it alive until it ends
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return ended; });
    return !failed;
}

std::int64_t folderBytes(const fs::path& folder) {
    std::int64_t total = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file()) total += static_cast<std::int64_t>(entry.file_size());
    }
    return total;
}

int singleDownload(const std::string& url, const std::string& destination) {
    const std::int64_t before = peakResidentKiB();
    const bool ok = downloadWithManager({{url, destination}});
    std::printf("%lld %lld\n", static_cast<long long>(before), static_cast<long long>(peakResidentKiB()));
    return ok ? 0 : 1;
}

int run(const Options& options) {
    const fs::path work = fs::temp_directory_path() / ("bench_transfer." + std::to_string(getpid()));
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } cleanup{work};
    const fs::path content = work / "content";
    const fs::path ours = work / "ours";
    const fs::path theirs = work / "curl";
    fs::create_directories(content);

    const std::int64_t total = options.mib * 1024 * 1024;
    const std::int64_t each = total / options.files;
    std::printf("creating %d files of %lld bytes in %s\n", options.files, static_cast<long long>(each),
                work.c_str());
    std::vector<std::string> names;
    for (int i = 0; i < options.files; ++i) {
        names.push_back("file" + std::to_string(i) + ".bin");
        if (!writeFile(content / names.back(), each)) {
            std::fprintf(stderr, "cannot write %s\n", names.back().c_str());
            return 1;
        }
    }

    // The new files' write-back would otherwise run during the first round,
    // which is the manager's.
    ::sync();

    ServerProcess sampleServer;
    NginxProcess nginx;
    std::string baseURL;
    if (!options.nginx.empty()) {
        if (!nginx.start(options.nginx, content, work)) {
            std::fprintf(stderr, "cannot start nginx %s\n", options.nginx.c_str());
            return 1;
        }
        baseURL = nginx.baseURL();
        std::printf("served by nginx at %s\n", baseURL.c_str());
    } else {
        if (!sampleServer.start(options.server, content)) {
            std::fprintf(stderr, "cannot start the sample server %s\n", options.server.c_str());
            return 1;
        }
        baseURL = sampleServer.baseURL();
    }

    std::vector<std::pair<std::string, std::string>> jobs;
    for (const auto& name : names) jobs.emplace_back(fileURL(baseURL, name), (ours / name).string());
    std::vector<std::string> curlArgs = {options.curl, "--silent", "--fail"};
    for (const auto& name : names) {
        curlArgs.push_back(fileURL(baseURL, name));
        curlArgs.push_back("-o");
        curlArgs.push_back((theirs / name).string());
    }

    // The two clients take turns, which goes first alternating, and the
    // medians of the pairs are compared, so that a busy moment of the
    // machine does not decide the comparison.
    std::int64_t oursBytes = 0, curlBytes = 0;
    bool oursOk = true;
    int curlStatus = 0;
    const auto pairs = bench::interleaveWork(
        bench::pairsFrom(options.rounds),
        [&] {
            fs::create_directories(theirs);
            const auto start = Clock::now();
            curlStatus = std::max(curlStatus, spawnAndWait(curlArgs));
            const auto took = Clock::now() - start;
            curlBytes = folderBytes(theirs);
            fs::remove_all(theirs);
            return std::chrono::duration<double>(took).count();
        },
        [&] {
            fs::create_directories(ours);
            const auto start = Clock::now();
            oursOk = downloadWithManager(jobs) && oursOk;
            const auto took = Clock::now() - start;
            oursBytes = folderBytes(ours);
            fs::remove_all(ours);
            return std::chrono::duration<double>(took).count();
        });
    const double oursSeconds = pairs.oursMedian(), curlSeconds = pairs.referenceMedian();

    const double mib = 1024.0 * 1024.0;
    const double oursRate = oursBytes / mib / oursSeconds;
    const double curlRate = curlBytes / mib / curlSeconds;
    std::printf("manager: %lld bytes in %.2f s = %.1f MiB/s%s\n", static_cast<long long>(oursBytes), oursSeconds,
                oursRate, oursOk && oursBytes == each * options.files ? "" : " (FAILED)");
    std::printf("curl:    %lld bytes in %.2f s = %.1f MiB/s%s\n", static_cast<long long>(curlBytes), curlSeconds,
                curlRate, curlStatus == 0 && curlBytes == each * options.files ? "" : " (FAILED)");
    std::printf("ratio manager/curl: %.2f, median of %zu pairs (aim >= %.2f)\n", 1.0 / pairs.timeRatio(),
                pairs.ours.size(), kAim);

    // Peak memory of one download of the whole size, in a fresh process.
    for (const auto& name : names) fs::remove(content / name);
    if (!writeFile(content / "large.bin", total)) return 1;
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path memoryReport = work / "memory.txt";
    const std::string url = fileURL(baseURL, "large.bin");
    const std::string destination = (work / "large.out").string();
    const int singleStatus =
        spawnAndWait({self.string(), "--single-download", url, destination}, memoryReport.string());
    long long before = -1, peak = -1;
    std::ifstream(memoryReport) >> before >> peak;
    const std::int64_t downloaded = fs::exists(destination) ? static_cast<std::int64_t>(fs::file_size(destination)) : 0;
    std::printf("single %lld MiB download: peak resident %.1f MiB (%.1f MiB before the download)%s (goal < 50 MiB)\n",
                static_cast<long long>(options.mib), peak / 1024.0, before / 1024.0,
                singleStatus == 0 && downloaded == total ? "" : " (FAILED)");
    return oursOk && curlStatus == 0 && singleStatus == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--single-download") == 0) return singleDownload(argv[2], argv[3]);
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--server") options.server = value;
        else if (key == "--nginx") options.nginx = value;
        else if (key == "--curl") options.curl = value;
        else if (key == "--files") options.files = std::max(1, std::atoi(value.c_str()));
        else if (key == "--rounds") options.rounds = std::max(1, std::atoi(value.c_str()));
        else if (key == "--mib") options.mib = std::max<std::int64_t>(1, std::atoll(value.c_str()));
        else {
            std::fprintf(stderr, "unknown option %s\n", key.c_str());
            return 2;
        }
    }
    if (options.server.empty() && options.nginx.empty()) {
        std::fprintf(stderr,
                     "usage: bench_transfer (--server PATH/corvane-sample-server | --nginx PATH/nginx) [--files N] [--mib M] "
                     "[--rounds R] [--curl PATH]\n");
        return 2;
    }
    return run(options);
}
