/*
 * Loads text files of a folder, line by line, into an SQLite full-text table. startIndexing copies
 * the constructor's file list into m_filesToIndex; readNextFile queues a block for the front file,
 * and that block removes it and calls readNextFile again until the list is empty. Lines pass
 * through didReadLine to addRowWithPhrase. m_mutex guards the list, since cancel may shorten it
 * while a file is read. createIndexDatabase has to succeed before startIndexing, as lines are
 * dropped while no database is open.
 */
#include "documents/index/CRIndexer.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace corvane {

std::shared_ptr<CRIndexer> CRIndexer::make(std::string indexPath, std::string databasePath) {
    return std::shared_ptr<CRIndexer>(new CRIndexer(std::move(indexPath), std::move(databasePath)));
}

CRIndexer::CRIndexer(std::string indexPath, std::string databasePath)
    : m_indexPath(std::move(indexPath)), m_databasePath(std::move(databasePath)), m_indexQueue("CRIndexerQueue") {
    // One block at a time, because the blocks share one connection and its single open
    // transaction.
    m_indexQueue.setMaxConcurrentOperationCount(1);
    std::error_code ec;
    for (auto it = fs::directory_iterator(m_indexPath, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        m_allFiles.push_back(it->path().filename().string());
    }
    // directory_iterator promises no order; sorting gives the runs a fixed one.
    std::sort(m_allFiles.begin(), m_allFiles.end());
}

CRIndexer::~CRIndexer() {
    m_indexQueue.cancelAllOperations();
    m_indexQueue.waitUntilAllOperationsAreFinished();
    sqlite3_close(m_database);
}

bool CRIndexer::createIndexDatabase() {
    std::lock_guard lock(m_mutex);
    if (m_database) {
        return true;
    }
    std::error_code ec;
    fs::create_directories(fs::path(m_databasePath).parent_path(), ec);
    if (sqlite3_open_v2(m_databasePath.c_str(), &m_database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
            SQLITE_OK ||
        sqlite3_exec(m_database, kCreateStatement, nullptr, nullptr, nullptr) != SQLITE_OK) {
        // sqlite3_open_v2 usually hands back a handle even when it fails, so it is closed on this
        // path too.
        sqlite3_close(m_database);
        m_database = nullptr;
        return false;
    }
    return true;
}

void CRIndexer::deleteIndexDatabase() {
    std::lock_guard lock(m_mutex);
    sqlite3_close(m_database);
    m_database = nullptr;
    std::error_code ec;
    fs::remove(m_databasePath, ec);
}

void CRIndexer::startIndexing() {
    // exchange tests and sets the flag in one step, so of two simultaneous calls only one starts a
    // run.
    if (m_isIndexing.exchange(true)) {
        return;
    }
    if (auto delegate = m_delegate.lock()) {
        delegate->didStartIndexing();
    }
    {
        std::lock_guard lock(m_mutex);
        m_filesToIndex.assign(m_allFiles.begin(), m_allFiles.end());
    }
    readNextFile();
}

void CRIndexer::cancel() {
    std::lock_guard lock(m_mutex);
    // On an empty list begin() + 1 would lie past the end. With a, b and c listed and a being
    // read, a alone remains.
    if (!m_filesToIndex.empty()) {
        // The file being read stays at the front until it is done.
        m_filesToIndex.erase(m_filesToIndex.begin() + 1, m_filesToIndex.end());
    }
}

void CRIndexer::readNextFile() {
    std::string file;
    {
        std::lock_guard lock(m_mutex);
        if (!m_filesToIndex.empty()) {
            file = m_filesToIndex.front();
        }
    }
    if (file.empty()) {
        // Cleared before the delegate is told, so that didFinishIndexing can start a new run.
        m_isIndexing = false;
        if (auto delegate = m_delegate.lock()) {
            delegate->didFinishIndexing();
        }
        return;
    }
    // The queue belongs to the indexer; a strong pointer in a waiting block would keep the indexer
    // alive through its own member.
    std::weak_ptr<CRIndexer> weakSelf = weak_from_this();
    m_indexQueue.addOperationWithBlock([weakSelf, file] {
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        sqlite3_exec(self->m_database, "BEGIN DEFERRED;", nullptr, nullptr, nullptr);
        std::ifstream in(fs::path(self->m_indexPath) / file, std::ios::binary);
        std::string line;
        while (in && std::getline(in, line)) {
            if (line.size() <= kMaxLineBytes) {
                self->didReadLine(line);
            }
        }
        sqlite3_exec(self->m_database, "COMMIT;", nullptr, nullptr, nullptr);
        {
            std::lock_guard lock(self->m_mutex);
            // The file has to leave the list before readNextFile runs, or it would be queued
            // again.
            if (!self->m_filesToIndex.empty()) {
                self->m_filesToIndex.pop_front();
            }
        }
        self->readNextFile();
    });
}

void CRIndexer::didReadLine(std::string_view line) {
    if (line.empty()) {
        return;
    }
    const auto separator = line.find(", ");
    if (separator == std::string_view::npos) {
        return;
    }
    // "Oil pump, 12, x" gives the phrase "Oil pump" and page 12; "Oil pump, abc" gives page 0.
    const std::string phrase(line.substr(0, separator));
    std::string_view rest = line.substr(separator + 2);
    rest = rest.substr(0, rest.find(", "));
    long long page = 0;
    for (char c : rest) {
        // Testing the size before multiplying keeps page far from overflow: 123456789012345 stops
        // after twelve digits, at 123456789012.
        if (c < '0' || c > '9' || page > 100'000'000'000LL) {
            break;
        }
        page = page * 10 + (c - '0');
    }
    addRowWithPhrase(phrase, page);
}

void CRIndexer::addRowWithPhrase(const std::string& phrase, long long page) {
    if (!m_database) {
        return;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_database,
                           "INSERT INTO docs (hash, name, fullpath, page, phrase, subdoc, type) VALUES (?, ?, ?, ?, ?, ?, ?);",
                           -1, &statement, nullptr) != SQLITE_OK) {
        return;
    }
    const std::string pageText = std::to_string(page);
    // SQLITE_STATIC suits literals, which outlive the statement; the strings are bound as
    // SQLITE_TRANSIENT, so SQLite copies them.
    sqlite3_bind_text(statement, 1, "hash", -1, SQLITE_STATIC);
    sqlite3_bind_text(statement, 2, m_fileName.c_str(), static_cast<int>(m_fileName.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 3, "fullpath", -1, SQLITE_STATIC);
    sqlite3_bind_text(statement, 4, pageText.c_str(), static_cast<int>(pageText.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 5, phrase.c_str(), static_cast<int>(phrase.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 6, "subdoc", -1, SQLITE_STATIC);
    sqlite3_bind_text(statement, 7, "type", -1, SQLITE_STATIC);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
}

} // namespace corvane
