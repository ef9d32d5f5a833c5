#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/OperationQueue.h"

struct sqlite3;

namespace corvane {

class CRIndexerDelegate {
public:
    virtual ~CRIndexerDelegate() = default;
    virtual void didStartIndexing() {}
    virtual void didFinishIndexing() {}
};

// The older, standalone indexer: loads the line files of the index folder
// ("phrase, page" per line) into the FTS4 table "docs" of its own database
// "Index.sqlite". Nothing else reads what it writes. Files are read one
// after the other on its own queue, each in one transaction; a failed
// statement skips its line.
class CRIndexer : public std::enable_shared_from_this<CRIndexer> {
public:
    static constexpr const char* kCreateStatement =
        "CREATE VIRTUAL TABLE IF NOT EXISTS docs USING fts4(hash, name, fullpath, page, phrase, subdoc,type);";
    // Lines longer than this are not index lines; they are skipped.
    static constexpr std::size_t kMaxLineBytes = 64 * 1024;

    // `indexPath`: the folder whose files are read (as listed now);
    // `databasePath`: the database file.
    static std::shared_ptr<CRIndexer> make(std::string indexPath, std::string databasePath);
    ~CRIndexer();

    bool createIndexDatabase();
    void deleteIndexDatabase();
    void startIndexing();
    // The run ends after the file being read.
    void cancel();
    bool isIndexing() const { return m_isIndexing.load(); }
    void waitUntilFinished() { m_indexQueue.waitUntilAllOperationsAreFinished(); }

    void setDelegate(std::weak_ptr<CRIndexerDelegate> delegate) { m_delegate = std::move(delegate); }
    void setFileName(std::string name) { m_fileName = std::move(name); }
    const std::vector<std::string>& filesToIndexAtStart() const { return m_allFiles; }

    // One line: at least two fields separated by ", " add a row of the
    // first field and the leading digits of the second as the page.
    void didReadLine(std::string_view line);

private:
    CRIndexer(std::string indexPath, std::string databasePath);
    void readNextFile();
    void addRowWithPhrase(const std::string& phrase, long long page);

    std::string m_indexPath;
    std::string m_databasePath;
    std::string m_fileName;
    std::weak_ptr<CRIndexerDelegate> m_delegate;
    std::atomic<bool> m_isIndexing{false};
    std::mutex m_mutex;
    std::vector<std::string> m_allFiles;
    std::deque<std::string> m_filesToIndex;
    sqlite3* m_database = nullptr;
    base::OperationQueue m_indexQueue;
};

} // namespace corvane
