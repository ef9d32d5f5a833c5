#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "base/DispatchQueue.h"
#include "base/Result.h"
#include "docstore/QueryItem.h"
#include "docstore/Value.h"

namespace docstore {

class StoreCore;

// A live query: ends when cancelled or dropped. After cancel() returns no
// further delivery starts.
class QueryObserver {
public:
    explicit QueryObserver(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    ~QueryObserver() { cancel(); }
    QueryObserver(const QueryObserver&) = delete;
    QueryObserver& operator=(const QueryObserver&) = delete;
    void cancel() {
        if (auto c = std::exchange(m_cancel, nullptr)) c();
    }

private:
    std::function<void()> m_cancel;
};

// What a fetch of an attachment reports, in this order: progress (zero or
// more times), then completed, deleted or failed, once.
struct FetchProgress {
    std::int64_t received = 0;
    std::int64_t total = 0;
};
struct FetchCompleted {
    std::filesystem::path filePath; // the store's copy: read it, do not move it
    std::map<std::string, std::string> metadata;
    base::Result<std::string> data() const; // the file's bytes
};
struct FetchDeleted {};   // no document refers to the attachment any more
struct FetchFailed {
    base::Error error;
};
using FetchEvent = std::variant<FetchProgress, FetchCompleted, FetchDeleted, FetchFailed>;

// stop() ends the deliveries (and the transfer when nobody else waits for
// it); dropping the fetcher does not: the fetch runs to its end.
class AttachmentFetcher {
public:
    explicit AttachmentFetcher(std::function<void()> stop) : m_stop(std::move(stop)) {}
    AttachmentFetcher(const AttachmentFetcher&) = delete;
    AttachmentFetcher& operator=(const AttachmentFetcher&) = delete;
    void stop() {
        if (auto s = std::exchange(m_stop, nullptr)) s();
    }

private:
    std::function<void()> m_stop;
};

// Statements, live queries and attachments. Every completion and handler runs
// on the queue it was given, never on the caller's stack and never with a
// lock of the store held.
class Queries {
public:
    explicit Queries(std::weak_ptr<StoreCore> core) : m_core(std::move(core)) {}

    // `args` is taken as given (moved in, when the caller hands a temporary):
    // a write's document reaches the store's queue without a copy.
    void execute(const std::string& query, Value::Map args, base::DispatchQueue& deliverOn,
                 std::function<void(base::Result<QueryResult>)> completion);
    // The whole result soon after registration and after every commit that
    // touches the collection. A statement other than SELECT is refused.
    base::Result<std::unique_ptr<QueryObserver>> registerObserver(const std::string& query, const Value::Map& args,
                                                                  base::DispatchQueue& deliverOn,
                                                                  std::function<void(const QueryResult&)> handler);

    // Copies the file into the store under its SHA-256; the token goes into a
    // document as a field value.
    void newAttachment(const std::filesystem::path& path, std::map<std::string, std::string> metadata,
                       base::DispatchQueue& deliverOn,
                       std::function<void(base::Result<AttachmentToken>)> completion);
    std::unique_ptr<AttachmentFetcher> fetchAttachment(const AttachmentToken& token, base::DispatchQueue& deliverOn,
                                                       std::function<void(const FetchEvent&)> handler);

private:
    std::weak_ptr<StoreCore> m_core;
};

} // namespace docstore
