#include "base/UUID.h"

#include <pthread.h>
#include <sys/random.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

#include "base/HexDigit.h"

namespace base {

namespace {

void fillRandom(std::uint8_t* out, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        ssize_t n = getrandom(out + done, length - done, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    if (done < length) {
        // Without getrandom (very old kernels) fall back to the library's device.
        std::random_device device;
        for (; done < length; ++done)
            out[done] = static_cast<std::uint8_t>(device());
    }
}

// Random bytes are drawn from the kernel in blocks and handed out per
// thread: one system call per identifier costs more than the rest of making
// it, and imports make tens of thousands at a time. A forked child drops the
// block it inherited, so parent and child never hand out the same bytes.
std::atomic<unsigned> forkGeneration{0};

void noteFork() { forkGeneration.fetch_add(1, std::memory_order_relaxed); }

struct RandomBlock {
    std::array<std::uint8_t, 512> bytes{};
    std::size_t used = bytes.size();
    unsigned generation = 0;

    void take(std::uint8_t* out, std::size_t length) {
        static std::once_flag atFork;
        std::call_once(atFork, [] { pthread_atfork(nullptr, nullptr, noteFork); });
        const unsigned now = forkGeneration.load(std::memory_order_relaxed);
        if (generation != now || bytes.size() - used < length) {
            fillRandom(bytes.data(), bytes.size());
            used = 0;
            generation = now;
        }
        std::memcpy(out, bytes.data() + used, length);
        // Handed-out bytes do not stay behind in the block.
        std::memset(bytes.data() + used, 0, length);
        used += length;
    }
};

} // namespace

UUID UUID::random() {
    Bytes bytes;
    thread_local RandomBlock block;
    block.take(bytes.data(), bytes.size());
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return UUID(bytes);
}

std::optional<UUID> UUID::fromString(std::string_view text) {
    if (text.size() != 36)
        return std::nullopt;
    Bytes bytes{};
    std::size_t b = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        int hi = hexDigitValue(text[i]), lo = hexDigitValue(text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes[b++] = static_cast<std::uint8_t>(hi << 4 | lo);
        i += 2;
    }
    return UUID(bytes);
}

std::string UUID::uuidString() const {
    // By hand rather than through printf: identifiers are made by the
    // thousand in imports, and the formatted print costs more than the rest.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text(36, '-');
    std::size_t at = 0;
    for (std::size_t i = 0; i < m_bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) ++at;
        text[at++] = kHex[m_bytes[i] >> 4];
        text[at++] = kHex[m_bytes[i] & 0x0F];
    }
    return text;
}

} // namespace base
