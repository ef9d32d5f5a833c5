#include "ScriptedReplies.h"

#include "SampleServer.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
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
    auto body = std::make_shared<std::string>(reply.body);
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
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

} // namespace corvane::sampleserver
