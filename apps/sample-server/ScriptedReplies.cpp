/*
 * Holds the small helpers the sample server's services share: sending a scripted reply, splitting
 * paths and bar-separated lists, reading time stamps and loading JSON. The functions keep no state
 * between calls. Input that cannot be read comes back as an empty optional, or as 0 from stampOf,
 * rather than as an exception. Both time functions and stampOf count nanoseconds since 1970, so
 * their results can be compared directly.
 */
#include "ScriptedReplies.h"

#include <sys/stat.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "SampleServer.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>

namespace corvane::sampleserver {

void answerScripted(const ScriptedReply& reply, httplib::Response& response) {
    if (reply.delaySeconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(reply.delaySeconds));
    response.status = reply.status;
    for (const auto& [k, v] : reply.headers) response.set_header(k, v);
    if (!reply.truncateAfter) {
        response.set_content(reply.body, reply.contentType);
        return;
    }
    // The provider runs after this function has returned, so it shares ownership of a copy of the
    // body instead of pointing into `reply`.
    auto body = std::make_shared<std::string>(reply.body);
    // With a 10-byte body and truncateAfter 4, a length of 10 is announced, the first call writes
    // 4 bytes and the call at offset 4 returns false. A value beyond the body's size cuts nothing.
    std::size_t cut = std::min(*reply.truncateAfter, body->size());
    response.set_content_provider(body->size(), reply.contentType,
                                  [body, cut](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      if (offset >= cut) return false; // the connection closes mid-body
                                      return sink.write(body->data() + offset, std::min(length, cut - offset));
                                  });
}

std::vector<std::string> pathComponents(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The last part sets `start` to size + 1, which ends the loop; "/a//b" gives "a" and "b".
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

std::set<std::string> splitBars(const std::string& text) {
    std::set<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto bar = text.find('|', start);
        if (bar == std::string::npos) bar = text.size();
        if (bar > start) out.insert(text.substr(start, bar - start));
        start = bar + 1;
    }
    return out;
}

std::int64_t stampOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

std::int64_t nowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::optional<std::int64_t> releaseTimeNanoseconds(const std::string& text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    int consumed = 0;
    // `consumed` must be 19, the length of the full form, so "2024-1-05T10:00:00Z" is refused at
    // 18.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &consumed) != 6 ||
        consumed != 19)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // timegm reads the fields as UTC; mktime would shift them by the machine's time zone.
    std::int64_t seconds = static_cast<std::int64_t>(timegm(&tm));
    std::int64_t nanos = 0;
    std::size_t at = 19;
    if (at < text.size() && text[at] == '.') {
        // The first digit is worth 100,000,000 ns, so ".25" gives 200,000,000 + 50,000,000. After
        // nine digits the scale is 0 and further digits add nothing.
        std::int64_t scale = 100000000;
        for (++at; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
            nanos += (text[at] - '0') * scale;
            scale /= 10;
        }
    }
    // Exactly one character, the "Z", may be left. The length is compared first, so text[at] is
    // read only when it exists.
    if (at + 1 != text.size() || text[at] != 'Z') return std::nullopt;
    return seconds * 1000000000 + nanos;
}

std::optional<nlohmann::json> readJSON(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // With exceptions turned off, bad JSON yields a discarded value, which is tested next.
    auto parsed = nlohmann::json::parse(in, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

} // namespace corvane::sampleserver
