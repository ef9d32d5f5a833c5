#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ui/DocumentPublisher.h"
#include "ui/frontend/FrameRequestHandler.h"

namespace ui::frontend {

// The part of a body that a request's Range header asks for. One range of
// bytes is answered; a header the server does not take (other units, several
// ranges, nonsense) asks for the whole body, as if there were none.
struct ByteRange {
    enum class Answer { Whole, Part, Unsatisfiable };
    Answer answer = Answer::Whole;
    std::size_t first = 0;
    std::size_t length = 0;
    static ByteRange requested(std::string_view header, std::size_t size);
};

// What the front end serves besides its own page: documents the app made
// (web pages, PDF files) and folders it lets a frame read, each under a path
// that holds a random part, so that no other page on this machine can guess
// it. Two scopes: the frame origin (another port, where web content runs) and
// the page's own origin (passive content such as PDF files that the page's
// viewer reads). Screens reach the page's scope as a DocumentPublisher.
//
// Any thread: the server reads it on its network thread.
class DocumentRegistry : public DocumentPublisher {
public:
    enum class Scope { Frame, Page };

    struct Document {
        std::string body;
        std::string mimeType = "text/html; charset=utf-8";
        // A Content-Security-Policy served with it besides the origin's own
        // (a web view whose documents' scripts are off); empty: none.
        std::string contentSecurityPolicy = {};
    };

    // A path under which the caller may publish: "/frame/<random>/" or "/doc/<random>/".
    static std::string newPrefix(Scope scope);

    void publish(Scope scope, const std::string& path, Document document);
    // What a folder's file is served as, made from the file as it is read
    // (its body, its type, the folder's policy). Called on any thread.
    using Rewrite = std::function<Document(Document)>;

    // Files of `folder` (an absolute, canonical path) are served under `prefix`;
    // nothing outside the folder, however the path is spelled. Each under
    // `contentSecurityPolicy` when one is given, and through `rewrite` when
    // one is given.
    void publishFolder(Scope scope, const std::string& prefix, const std::string& folder,
                       const std::string& contentSecurityPolicy = {}, Rewrite rewrite = {});
    // Drops every document and folder under `prefix`.
    void removeAll(Scope scope, const std::string& prefix);

    // In the page's scope: a new path is newPrefix(Scope::Page) + fileName.
    std::optional<std::string> publishToPage(std::string body, const std::string& mimeType, const std::string& fileName,
                                             const std::string& replacing) override;
    void withdrawFromPage(const std::string& path) override;

    std::optional<Document> find(Scope scope, const std::string& path) const;
    // The same without copying a published body (a reader asks for many parts of one file).
    std::shared_ptr<const Document> findShared(Scope scope, const std::string& path) const;

    // Requests of the frame origin answered by a handler rather than a
    // document. A host: every path of "<label>.localhost" on the frame port
    // (`label` as newPrefix makes its random part: 32 hex digits). A prefix:
    // the paths under it ("/frame/<random>/..."), on its view's own origin.
    // Held weakly: a handler that is gone answers nothing (not found).
    void publishHost(const std::string& label, std::weak_ptr<FrameRequestHandler> handler);
    void removeHost(const std::string& label);
    void publishHandler(const std::string& prefix, std::weak_ptr<FrameRequestHandler> handler);
    std::shared_ptr<FrameRequestHandler> findHost(std::string_view label) const;
    // The handler of the longest prefix that `path` starts with.
    std::shared_ptr<FrameRequestHandler> findHandler(std::string_view path) const;

    // Total bytes of the documents held (tests, benchmarks).
    size_t bytesHeld() const;

    // Documents larger than this are refused (a PDF of the manuals fits).
    static constexpr size_t kMaxDocumentBytes = 256u * 1024 * 1024;

private:
    struct Key {
        Scope scope;
        std::string path;
        bool operator<(const Key& o) const { return scope != o.scope ? scope < o.scope : path < o.path; }
    };
    mutable std::mutex m_mutex;
    std::map<Key, std::shared_ptr<const Document>> m_documents;
    struct Folder {
        std::string path;
        std::string contentSecurityPolicy;
        Rewrite rewrite;
    };
    std::map<Key, Folder> m_folders;
    std::map<std::string, std::weak_ptr<FrameRequestHandler>, std::less<>> m_hosts;
    std::map<std::string, std::weak_ptr<FrameRequestHandler>, std::less<>> m_handlers;
};

} // namespace ui::frontend
