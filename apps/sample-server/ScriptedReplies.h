#pragma once

#include <string>
#include <vector>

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

} // namespace corvane::sampleserver
