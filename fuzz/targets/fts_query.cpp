// fuzz-deps: corvane_documents_index
// A search text as typed, made into the index's MATCH expression and run
// against a small index: the expression is always one phrase of words, so
// nothing typed can add an operator, a column or a second phrase.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <unistd.h>

#include "documents/index/CRFTSQuery.h"
#include "documents/index/CRIndexDatabase.h"
#include "ScratchFolder.h"

namespace {

std::shared_ptr<corvane::CRIndexDatabase> database() {
    static std::shared_ptr<corvane::CRIndexDatabase> db = [] {
        const auto path = fuzz::scratchFolder() / "fts.sqlite";
        std::filesystem::remove(path);
        auto opened = corvane::CRIndexDatabase::open(path.string());
        if (opened) {
            opened->replaceEntries({{"a", "Version", "QRH 4", "Engine fire on the ground"},
                                    {"b", "EReport", "Fuel report", "Fuel or oil, near the \"gate\""}});
        }
        return opened;
    }();
    return db;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto words = corvane::CRFTSQuery::words(text);
    if (words.size() > corvane::CRFTSQuery::kMaxWords) {
        std::abort();
    }
    const auto expression = corvane::CRFTSQuery::phrasePrefixExpression(text);
    if (!expression) {
        return 0;
    }
    // One phrase: exactly two quotes, the first and the last character.
    std::size_t quotes = 0;
    for (char c : *expression) {
        quotes += c == '"';
    }
    if (quotes != 2 || expression->front() != '"' || expression->back() != '"') {
        std::abort();
    }
    if (auto db = database()) {
        for (const auto& id : db->matchingIndexIds(*expression)) {
            if (id != "a" && id != "b") {
                std::abort();
            }
        }
    }
    return 0;
}
