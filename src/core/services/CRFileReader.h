#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/Data.h"
#include "base/Error.h"
#include "base/URL.h"

namespace base {
class OperationQueue;
}

namespace corvane {

// Takes the raw lines of a CRFileReader in place of its line block.
class CRFileReaderDelegate {
public:
    virtual ~CRFileReaderDelegate() = default;
    // The line's bytes, delimiter included.
    virtual void didReadLine(base::ByteView line) = 0;
};

// Reads a text file line by line without holding it in memory: the main run
// loop reads 4096 bytes per turn, and the reader's serial queue splits them
// at line feeds and hands the lines out in file order. Make it with
// initWithFileAtURL and keep it until the completion has run; a released
// reader stops reading and calls nothing more.
class CRFileReader : public std::enable_shared_from_this<CRFileReader> {
public:
    static constexpr std::size_t kChunkSize = 4096;

    // The line number (0 for the first line) and the line as text, ending
    // with its line feed where the file had one; none when the line is not
    // valid UTF-8 (it is still counted).
    using LineBlock = std::function<void(std::size_t lineNumber, const std::optional<std::string>& line)>;
    // At the end of the file: the number of lines counted, the empty rest
    // after a final line feed included, plus 1. After a read error: the same
    // count of what was read so far and the error.
    using CompletionBlock = std::function<void(std::size_t lineCount, const std::optional<base::Error>& error)>;

    static constexpr const char* kErrorDomain = "CRFileReader";
    enum ErrorCode : long { kErrorAlreadyReading = 1 };

    // None when `url` is not a local file location.
    static std::shared_ptr<CRFileReader> initWithFileAtURL(const base::URL& url);
    ~CRFileReader();
    CRFileReader(const CRFileReader&) = delete;
    CRFileReader& operator=(const CRFileReader&) = delete;

    const base::URL& fileURL() const { return m_fileURL; }
    void setDelegate(std::weak_ptr<CRFileReaderDelegate> delegate);

    // Starts reading and returns at once; the blocks run later on the
    // reader's queue. While a read is under way a second call only gets its
    // completion, with an error.
    void enumerateLinesWithBlockCompletionHandler(LineBlock block, CompletionBlock completion);

private:
    explicit CRFileReader(base::URL url);

    // Main run loop.
    void openAndRead();
    void readNextChunk();
    void closeFile();
    void finishWithError(std::optional<base::Error> error);
    // Reader's queue.
    void processDataChunk(base::Data chunk);
    void emitLineWithData(base::ByteView line);
    void enqueue(std::function<void(CRFileReader&)> work);

    const base::URL m_fileURL;
    const base::Data m_delimiter;
    std::unique_ptr<base::OperationQueue> m_queue;
    int m_fd = -1;

    std::mutex m_mutex; // guards the members below
    std::weak_ptr<CRFileReaderDelegate> m_delegate;
    CompletionBlock m_completion;
    bool m_reading = false;

    // Only on the reader's queue.
    LineBlock m_callback;
    std::optional<base::Data> m_remainder;
    std::size_t m_lineNumber = 0;
};

} // namespace corvane
