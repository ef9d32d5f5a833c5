// fuzz-deps: corvane_documents_index
// The index's segments as the phrase reader finds them on disk, damaged: the
// input replaces one stored node (a segment's root or one of its blocks) or
// one segment's block numbers, and the search reads the lists in place. It
// must stay within what it read, end, and answer rows in ascending order or
// give up (the search then asks FTS4).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "documents/index/CRFTSPhraseReader.h"
#include "documents/index/CRIndexDatabase.h"
#include "ScratchFolder.h"

namespace {

constexpr int kRows = 24;

// An index whose common words fill blocks and interior nodes of their own,
// written in a few commits (several segments), one row removed.
sqlite3* index() {
    static sqlite3* db = [] {
        const auto path = (fuzz::scratchFolder() / "segments.sqlite").string();
        std::filesystem::remove(path);
        {
            auto database = corvane::CRIndexDatabase::open(path);
            if (!database) std::abort();
            std::uint64_t state = 0x9E3779B97F4A7C15ull;
            for (int batch = 0; batch < 3; ++batch) {
                std::vector<corvane::CRIndexDatabase::Entry> entries;
                for (int row = 0; row < kRows / 3; ++row) {
                    std::string text;
                    for (int w = 0; w < 700; ++w) {
                        state ^= state << 13;
                        state ^= state >> 7;
                        state ^= state << 17;
                        const char* common[] = {"engine", "fire", "fuel", "pump", "engines"};
                        text += (state % 4 == 0) ? common[state % 5] : "w" + std::to_string(state % 900);
                        text += ' ';
                    }
                    entries.push_back({"row-" + std::to_string(batch) + "-" + std::to_string(row), "Version", "QRH 1",
                                       text});
                }
                if (!database->replaceEntries(entries)) std::abort();
            }
            if (!database->removeEntry("row-1-1")) std::abort();
        }
        sqlite3* opened = nullptr;
        if (sqlite3_open_v2(path.c_str(), &opened, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) std::abort();
        return opened;
    }();
    return db;
}

void exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    sqlite3* db = index();
    exec(db, "SAVEPOINT fuzz;");
    const int which = data[0] % 3;
    const int pick = data[1];
    sqlite3_stmt* stmt = nullptr;
    const char* sql =
        which == 0   ? "UPDATE corvaneIndex_segdir SET root = ?1 WHERE rowid = (SELECT rowid FROM corvaneIndex_segdir "
                       "ORDER BY level, idx LIMIT 1 OFFSET ?2 % (SELECT COUNT(*) FROM corvaneIndex_segdir))"
        : which == 1 ? "UPDATE corvaneIndex_segments SET block = ?1 WHERE blockid = (SELECT blockid FROM "
                       "corvaneIndex_segments ORDER BY blockid LIMIT 1 OFFSET ?2 % (SELECT COUNT(*) FROM "
                       "corvaneIndex_segments))"
                     : "UPDATE corvaneIndex_segdir SET start_block = start_block + (?2 % 7) - 3, "
                       "leaves_end_block = leaves_end_block + length(?1) % 5 - 2 WHERE rowid = (SELECT rowid FROM "
                       "corvaneIndex_segdir ORDER BY level, idx LIMIT 1 OFFSET ?2 % (SELECT COUNT(*) FROM "
                       "corvaneIndex_segdir))";
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
    sqlite3_bind_blob(stmt, 1, data + 2, static_cast<int>(size - 2), SQLITE_STATIC);
    sqlite3_bind_int(stmt, 2, pick);
    if (sqlite3_step(stmt) != SQLITE_DONE) std::abort();
    sqlite3_finalize(stmt);

    const corvane::CRFTSPhraseReader::Table table{
        "corvaneIndex",
        {std::begin(corvane::CRIndexDatabase::kPrefixLengths), std::end(corvane::CRIndexDatabase::kPrefixLengths)},
        {2, 3}};
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"engine", "fire"}, {"fuel", "pu"}, {"engine"}, {"e"}, {"w1", "engi"}, {"pump", "engine", "f"}}) {
        const auto found = corvane::CRFTSPhraseReader::matchingDocids(db, table, words);
        if (!found) {
            continue;
        }
        for (std::size_t i = 1; i < found->size(); ++i) {
            if ((*found)[i] <= (*found)[i - 1]) std::abort();
        }
    }
    exec(db, "ROLLBACK TO fuzz; RELEASE fuzz;");
    return 0;
}
