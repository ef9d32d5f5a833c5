#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace httplib {
struct Response;
}

namespace corvane::sampleserver {

struct ScriptedReply;

// Answers with a reply a test scripted: its wait, status, headers and body,
// cut short where it asks the connection to close mid-body.
void answerScripted(const ScriptedReply& reply, httplib::Response& response);

// "a/b/c" -> {"a","b","c"}; empty components are left out.
std::vector<std::string> pathComponents(const std::string& path);

// "test|prod" -> {"test","prod"}; empty parts are left out.
std::set<std::string> splitBars(const std::string& text);

// A file's modification time in nanoseconds; 0 when it cannot be read.
std::int64_t stampOf(const std::filesystem::path& path);

std::int64_t nowNanoseconds();

// A UTC time "yyyy-MM-ddTHH:mm:ss[.fraction]Z" (a release id) in nanoseconds
// since 1970; none for other text.
std::optional<std::int64_t> releaseTimeNanoseconds(const std::string& text);

// The JSON of a file; none when it is missing or not JSON.
std::optional<nlohmann::json> readJSON(const std::filesystem::path& path);

} // namespace corvane::sampleserver
