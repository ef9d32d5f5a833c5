// A briefing shared through the peer store between two devices in this
// process over TCP on loopback (TLS 1.3 with the shared key): device A
// publishes N briefing documents, each with its file as an attachment (the
// file copied into the store under its SHA-256, then its document inserted),
// and device B, subscribed to the collection, sees the N documents arrive and
// fetches every attachment until it is whole, checked against its SHA-256
// and in place. Against `curl` downloading the same files from the sample
// server on loopback (one curl run, one kept-alive connection) in the same
// run; also shown, the same bytes sent as plain tools would: `sha256sum` of
// the files, `tar` piped through `socat` over loopback into an empty folder,
// and `sha256sum` of what arrived. The stores are opened and linked before
// each timed run; each run starts from empty stores. Interleaved runs,
// medians of at least five. Aim: ours <= 1.50x curl's time.
//
//   bench_peer_briefing_share [documents, default 1000] [KiB each, default 200] [pairs, default 5]
//                             [--server PATH/corvane-sample-server] [--curl curl]
// Without --server, the sample server of the build this benchmark is in.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/DispatchQueue.h"
#include "base/RunLoop.h"
#include "docstore/Store.h"
#include "docstore/TcpTransport.h"

#include "SideBySide.h"
#include "SyncLibrary.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using docstore::Value;

constexpr double kAim = 1.50;
constexpr const char* kCollection = "CorvaneBriefingDocuments";

void writeRandomFile(const fs::path& path, std::uint64_t bytes, std::uint64_t seed) {
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint64_t> block(bytes / 8 + 1);
    std::uint64_t state = 0x9E3779B97F4A7C15ull ^ (seed * 0xBF58476D1CE4E5B9ull);
    for (auto& word : block) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        word = state;
    }
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(bytes));
}

bool runShell(const std::string& script) {
    std::vector<std::string> arguments{"/bin/sh", "-c", script};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// curl: every file from the sample server into an empty folder, in one run.
bool curlOnce(const std::string& curl, const std::string& baseURL, const std::vector<fs::path>& files,
              const fs::path& target) {
    fs::remove_all(target);
    fs::create_directories(target);
    std::vector<std::string> arguments{curl, "--silent", "--fail"};
    for (const fs::path& file : files) {
        arguments.push_back(baseURL + "/CorvaneDownload/GetFile/" + file.filename().string());
        arguments.push_back("-o");
        arguments.push_back((target / file.filename()).string());
    }
    return syncbench::spawnAndWait(arguments) == 0;
}

// The tools: hash the files, send them as one tar stream over loopback, hash
// what arrived.
bool toolsOnce(const fs::path& files, const fs::path& target, std::uint16_t port) {
    fs::remove_all(target);
    fs::create_directories(target);
    const std::string p = std::to_string(port);
    const std::string script =
        "set -e; cd '" + files.string() + "'; find . -type f -print0 | xargs -0 sha256sum > /dev/null; "
        "socat -u TCP-LISTEN:" + p + ",bind=127.0.0.1,reuseaddr SYSTEM:'tar -C \"" + target.string() +
        "\" -xf -' & receiver=$!; "
        "tar -cf - . | socat -u - TCP:127.0.0.1:" + p + ",retry=500,interval=0.01; wait $receiver; "
        "cd '" + target.string() + "'; find . -type f -print0 | xargs -0 sha256sum > /dev/null";
    return runShell(script);
}

std::shared_ptr<docstore::TcpTransport> transport(std::uint16_t dial) {
    docstore::TcpTransport::Config c;
    c.applicationId = "bench";
    c.sharedKey = "bench key";
    c.listenAddress = "127.0.0.1";
    if (dial) {
        c.listen = false;
        c.staticPeers = {{"127.0.0.1", dial}};
    }
    return docstore::TcpTransport::make(c).value();
}

std::unique_ptr<docstore::Store> open(const fs::path& dir, const std::string& name,
                                      std::shared_ptr<docstore::TcpTransport> t) {
    docstore::Store::Options o;
    o.identity = {"bench", "bench key"};
    o.directory = dir;
    o.transport = std::move(t);
    o.deviceName = "Device " + name;
    auto s = docstore::Store::open(std::move(o));
    return s.ok() ? std::move(*s) : nullptr;
}

bool waitMain(const std::function<bool()>& done, std::chrono::seconds limit) {
    return base::RunLoop::main().runUntil(done, limit);
}

// Two linked stores in fresh folders; the timed part is the publish on A and
// everything B does until its last attachment is whole. Answers the seconds,
// or a negative value when the run failed.
double oursOnce(const fs::path& scratch, const std::vector<fs::path>& files) {
    fs::remove_all(scratch);
    auto listening = transport(0);
    auto a = open(scratch / "a", "a", listening);
    auto b = open(scratch / "b", "b", transport(listening->port()));
    if (!a || !b) return -1;
    auto subscription = b->sync().registerSubscription(std::string("SELECT * FROM ") + kCollection);
    if (!subscription || !a->startSync().ok() || !b->startSync().ok()) return -1;
    if (!waitMain([&] { return b->presence().graph().remotePeers.size() == 1; }, std::chrono::seconds(20))) return -1;

    const std::size_t n = files.size();
    std::size_t published = 0, completed = 0, failed = 0;
    std::vector<std::unique_ptr<docstore::AttachmentFetcher>> fetchers;
    std::set<std::string> fetching;
    auto observer = b->queries().registerObserver(
        std::string("SELECT * FROM ") + kCollection, {}, base::DispatchQueue::main(),
        [&](const docstore::QueryResult& result) {
            for (const docstore::QueryItem& item : result) {
                auto file = item.value().find("file");
                if (file == item.value().end()) continue;
                auto token = file->second.asAttachment();
                if (!token || !fetching.insert(token->id).second) continue;
                fetchers.push_back(b->queries().fetchAttachment(
                    *token, base::DispatchQueue::main(), [&](const docstore::FetchEvent& e) {
                        if (std::holds_alternative<docstore::FetchCompleted>(e)) ++completed;
                        else if (!std::holds_alternative<docstore::FetchProgress>(e)) ++failed;
                    }));
            }
        });
    if (!observer) return -1;

    const double seconds = bench::secondsOf([&] {
        for (std::size_t i = 0; i < n; ++i) {
            a->queries().newAttachment(
                files[i], {{"filename", files[i].filename().string()}}, base::DispatchQueue::main(),
                [&, i](base::Result<docstore::AttachmentToken> token) {
                    if (!token) {
                        ++failed;
                        return;
                    }
                    Value::Map doc{{"_id", "doc-" + std::to_string(i)},
                                   {"briefingServerPath", "folder/briefing.eff"},
                                   {"briefingDittoID", "B1-folder/briefing.eff"},
                                   {"name", files[i].filename().string()},
                                   {"file", Value(*token)}};
                    a->queries().execute(std::string("INSERT INTO ") + kCollection +
                                             " DOCUMENTS (:doc) ON ID CONFLICT DO MERGE",
                                         {{"doc", Value(std::move(doc))}}, base::DispatchQueue::main(),
                                         [&](base::Result<docstore::QueryResult> r) {
                                             if (r) ++published;
                                             else ++failed;
                                         });
                });
        }
        waitMain([&] { return completed == n || failed > 0; }, std::chrono::seconds(600));
    });
    observer->reset();
    for (auto& f : fetchers) f->stop();
    if (completed != n || published != n) {
        std::fprintf(stderr, "ours: %zu of %zu published, %zu fetched, %zu failed\n", published, n, completed, failed);
        return -1;
    }
    a.reset();
    b.reset();
    fs::remove_all(scratch);
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    std::string server, curl = "curl";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--server" && i + 1 < argc) server = argv[++i];
        else if (arg == "--curl" && i + 1 < argc) curl = argv[++i];
        else positional.push_back(arg);
    }
    if (server.empty()) {
        std::error_code error;
        const fs::path self = fs::read_symlink("/proc/self/exe", error);
        server = (self.parent_path().parent_path() / "apps" / "sample-server" / "corvane-sample-server").string();
    }
    const std::size_t documents = positional.size() > 0 ? std::strtoul(positional[0].c_str(), nullptr, 10) : 1000;
    const std::uint64_t kib = positional.size() > 1 ? std::strtoull(positional[1].c_str(), nullptr, 10) : 200;
    const int pairs = bench::pairsFrom(positional.size() > 2 ? std::atoi(positional[2].c_str()) : 5);

    const fs::path root = fs::temp_directory_path() / ("bench-peer-briefing-share-" + std::to_string(getpid()));
    fs::remove_all(root);
    const fs::path source = root / "files";
    fs::create_directories(source);
    std::vector<fs::path> files;
    for (std::size_t i = 0; i < documents; ++i) {
        files.push_back(source / ("document-" + std::to_string(i) + ".pdf"));
        writeRandomFile(files.back(), kib * 1024, i + 1);
    }
    const double megabytes = double(documents) * double(kib) / 1024.0;

    syncbench::ServerProcess sampleServer;
    if (!sampleServer.start(server, source)) {
        std::fprintf(stderr, "cannot start the sample server %s (give it with --server)\n", server.c_str());
        fs::remove_all(root);
        return 1;
    }
    bool oursOk = true, curlOk = true, toolsOk = true;
    std::vector<double> tools;
    const std::uint16_t port = static_cast<std::uint16_t>(20000 + getpid() % 20000);
    bench::Pairs result = bench::interleave(
        pairs,
        [&] {
            // The plain tools run beside, untimed against the aim.
            tools.push_back(bench::secondsOf([&] { toolsOk = toolsOnce(source, root / "tools", port) && toolsOk; }));
            fs::remove_all(root / "tools");
            double s = bench::secondsOf(
                [&] { curlOk = curlOnce(curl, sampleServer.baseURL, files, root / "curl") && curlOk; });
            fs::remove_all(root / "curl");
            return s;
        },
        [&] {
            double s = oursOnce(root / "stores", files);
            if (s < 0) oursOk = false;
            return s;
        });

    std::printf("%zu documents of %llu KiB (%.1f MiB)\n", documents, static_cast<unsigned long long>(kib), megabytes);
    std::printf("curl  : %.3f s (every file from the sample server on loopback, one run; median of %d pairs)%s\n",
                result.referenceMedian(), pairs, curlOk ? "" : "  FAILED");
    std::printf("tools : %.3f s (sha256sum, tar | socat, sha256sum; median of %d)%s\n", bench::median(tools), pairs,
                toolsOk ? "" : "  FAILED (are socat and tar installed?)");
    std::printf("ours  : %.3f s (publish on A, B applies and fetches every attachment)%s\n", result.oursMedian(),
                oursOk ? "" : "  FAILED");
    std::printf("ratio ours/curl time: %.2f (aim <= %.2f)\n", result.timeRatio(), kAim);
    fs::remove_all(root);
    return oursOk && curlOk && toolsOk ? 0 : 1;
}
