#pragma once

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "SampleServer.h"
#include "net/URLSession.h"
#include "support/TempDir.h"

namespace nettest {

// MD5 of a file, streamed, as lower-case hex.
inline std::string md5OfFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    std::vector<char> buf(1 << 20);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        if (in.gcount() > 0) EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(in.gcount()));
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += digits[md[i] >> 4];
        out += digits[md[i] & 15];
    }
    return out;
}

// A large file made quickly: mostly a hole, with a few marked blocks so that a
// shifted or truncated copy has another digest.
inline void makeLargeFile(const std::filesystem::path& path, std::int64_t size) {
    std::filesystem::create_directories(path.parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
    }
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    for (std::int64_t at = 0; at < size; at += size / 7 + 1) {
        f.seekp(at);
        std::string mark = "block@" + std::to_string(at);
        f.write(mark.data(), static_cast<std::streamsize>(std::min<std::int64_t>(mark.size(), size - at)));
    }
}

// Waits for a condition set from another thread, with a generous bound so a
// broken test fails instead of hanging.
class Latch {
public:
    void signal() {
        std::lock_guard lock(m_mutex);
        ++m_count;
        m_cv.notify_all();
    }
    bool wait(int count = 1, std::chrono::seconds bound = std::chrono::seconds(120)) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, bound, [&] { return m_count >= count; });
    }
    int count() const {
        std::lock_guard lock(m_mutex);
        return m_count;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_count = 0;
};

// The sample server over a fresh content folder.
struct ServerFixture {
    testsupport::TempDir dir;
    std::unique_ptr<corvane::sampleserver::SampleServer> server;

    explicit ServerFixture(corvane::sampleserver::SampleServerOptions options = {}) {
        options.contentRoot = (dir.path() / "content").string();
        std::filesystem::create_directories(options.contentRoot);
        server = std::make_unique<corvane::sampleserver::SampleServer>(options);
    }
    std::filesystem::path content() const { return dir.path() / "content"; }
    bool start() { return server->start().ok(); }
    std::string url(const std::string& path) const { return server->baseURL() + path; }
};

} // namespace nettest
