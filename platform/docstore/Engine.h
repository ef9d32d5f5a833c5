#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/Clock.h"
#include "base/Result.h"
#include "docstore/Change.h"
#include "docstore/Statement.h"
#include "docstore/Value.h"

namespace docstore {

using Document = Value::Map;

// The store's state in one SQLite file and the rules that merge into it.
// Not thread-safe: one owner calls it from one sequence (the store's queue),
// which makes it the single writer of its file.
//
// Tables:
//   docs(seq, coll, id, body, cl, regs)
//                                 a document, filed under its log position
//                                 (unique per coll and id; coll is its number
//                                 in colls): body, what queries read (NULL once
//                                 deleted); regs, its registers packed in name
//                                 order, one per top-level field and '' for the
//                                 causal length, their live values told by their
//                                 place in the body. The registers hold the log
//                                 positions seq-n+1 .. seq: a write to a
//                                 document moves it to the log's end whole
//   colls(n, name)                the collections' numbers
//   sites(n, site)                the writers' numbers, which registers name
//   meta(key, value)              site id, clock, log position
//   peers(site, coll, seq)        how far each peer's log has been merged here
//   evicted(coll, id, cl, hlc)    local drops: older copies from peers are refused
//   blobs(hash, size)             attachment files held under attachments/
//
// Merging one register: the higher causal length wins; at equal length the
// higher stamp, then the higher site id, then the larger value text. Every
// store applies the same rule to the same registers, so all agree whatever
// the order of arrival.
class Engine {
public:
    struct Options {
        std::filesystem::path file;    // empty: in memory (tests)
        std::string siteId;            // empty: the stored one, or a new random one
        std::shared_ptr<base::Clock> clock;
    };
    struct Batch {
        std::vector<Change> changes;
        std::int64_t upTo = 0;         // every requested change up to here is included
    };

    // A file of an older form (a row per register, packed rows keyed by
    // collection and id, or rows naming their writers by text) is moved
    // into the present form first, each move atomic;
    // `documentMigrated` is called as each document is moved (tests stop a
    // store there).
    static base::Result<std::unique_ptr<Engine>> open(const Options& options,
                                                      const std::function<void(std::size_t)>& documentMigrated = {});
    ~Engine();

    const std::string& siteId() const;

    // Runs a statement with its named arguments. Adds the collections whose
    // documents changed to `touched`.
    base::Result<std::vector<Document>> execute(const Statement& statement, const Document& args,
                                                std::set<std::string>* touched = nullptr);
    base::Result<std::vector<Document>> execute(std::string_view text, const Document& args,
                                                std::set<std::string>* touched = nullptr);

    // Group commit. `executeInBatch` runs a statement inside the open write
    // transaction (opening one), each in a savepoint of its own: a statement
    // that fails leaves nothing and the batch goes on. Its changes are read
    // back by later statements of the batch, but are stored, and reach
    // peers, only once `commitBatch` succeeded; if the commit fails the
    // whole batch is rolled back and nothing of it is kept. Every other
    // method that writes runs inside the open batch as well, so the owner
    // commits before it serves anything but statements.
    base::Result<std::vector<Document>> executeInBatch(std::string_view text, const Document& args,
                                                       std::set<std::string>* touched);
    base::Result<void> commitBatch();
    bool batchOpen() const;
    // Statements in the open batch.
    std::size_t batchSize() const;

    // The change log above per-collection watermarks, in log order, at most `limit`.
    base::Result<Batch> changesSince(const std::map<std::string, std::int64_t>& watermarks, std::size_t limit);
    // Merges a peer's changes in one transaction. A change with a bad name,
    // value or stamp is skipped; the others are taken.
    base::Result<std::size_t> applyChanges(const std::vector<Change>& changes, std::set<std::string>* touched = nullptr);
    std::int64_t watermark(const std::string& site, const std::string& collection);
    base::Result<void> setWatermarks(const std::string& site, const std::map<std::string, std::int64_t>& marks);

    // Moves what the WAL holds into the file once it holds kCheckpointPages
    // or more (SQLite's own default); the owner calls it when idle. A WAL
    // that reaches kWalMaxPages is moved at the commit that grew it. Neither
    // changes what a commit promises: a commit is durable once in the WAL.
    static constexpr int kCheckpointPages = 1000;
    static constexpr int kWalMaxPages = 8000;
    void checkpointIfDue();

    // The documents whose rows were written since the last call, by
    // collection: what observers re-read after a commit. A collection with
    // more than kMaxTrackedDocuments of them is `tooMany` (re-read it whole).
    // The bodies the rows were written with come along (none: the document
    // is gone) unless a step was rolled back since, or they grew past
    // kMaxTrackedBodyBytes together: then the ids are read again.
    static constexpr std::size_t kMaxTrackedDocuments = 4096;
    static constexpr std::size_t kMaxTrackedBodyBytes = 32 * 1024 * 1024;
    struct ChangedRows {
        std::set<std::string> ids;
        bool tooMany = false;
        bool bodiesKnown = true;
        std::map<std::string, std::optional<std::string>> bodies; // by id
    };
    using ChangedDocuments = std::map<std::string, ChangedRows>;
    ChangedDocuments takeChangedDocuments();
    // Whether rows written are named at all (off at first: nobody reads
    // them back before an observer, whose first read is whole).
    void trackChangedDocuments(bool on);
    // The live documents among `rows` that a SELECT's WHERE selects, whole
    // (its ORDER BY and _id projection are the caller's), in id order.
    base::Result<std::vector<Document>> selectChanged(const Statement& statement, const Document& args,
                                                      const ChangedRows& rows);

    // Every register held for a collection, sorted (tests compare stores by it).
    std::vector<Change> registers(const std::string& collection);
    // Notes an attachment file now held under attachments/.
    base::Result<void> recordBlob(const std::string& hash, std::int64_t size);
    // Whether a live document holds a token with this id.
    bool referencesAttachment(const std::string& hash);
    // Peer stamps clamped so far (a clock more than a day ahead).
    std::size_t clampedStamps() const;
    std::uint64_t clockStamp() const;

private:
    struct Impl;
    explicit Engine(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m;
};

} // namespace docstore
