/*
 * Reads a file in chunks on the main run loop and turns them into lines on a serial queue.
 * enumerateLinesWithBlockCompletionHandler() queues the reset of the line state and posts
 * openAndRead(); readNextChunk() then queues each chunk and posts itself until the end or an
 * error, where finishWithError() queues the last line and the completion. That queue order keeps
 * lines in file order and the completion behind them. Posted and queued work holds the reader
 * weakly, so releasing it ends the chain.
 */
#include "core/services/CRFileReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/OperationQueue.h"
#include "base/RunLoop.h"
#include "base/TextEncoding.h"
#include "core/services/DataExtensions.h"
#include "log/Log.h"

namespace corvane {

// The constructor is private, so make_shared cannot be used. The object must be owned by a
// shared_ptr, because the posted work depends on weak_from_this().
std::shared_ptr<CRFileReader> CRFileReader::initWithFileAtURL(const base::URL& url) {
    if (!url.isFileURL()) {
        return nullptr;
    }
    return std::shared_ptr<CRFileReader>(new CRFileReader(url));
}

CRFileReader::CRFileReader(base::URL url) : m_fileURL(std::move(url)), m_delimiter(base::dataFromString("\n")) {}

CRFileReader::~CRFileReader() { closeFile(); }

// May be called during a read; the delegate is looked up again for each line, so the change
// applies from the next one.
void CRFileReader::setDelegate(std::weak_ptr<CRFileReaderDelegate> delegate) {
    std::lock_guard lock(m_mutex);
    m_delegate = std::move(delegate);
}

void CRFileReader::enumerateLinesWithBlockCompletionHandler(LineBlock block, CompletionBlock completion) {
    {
        // The lock ends with this block because enqueue() takes the same mutex.
        std::lock_guard lock(m_mutex);
        if (!m_queue) {
            m_queue = std::make_unique<base::OperationQueue>("CRFileReader");
            m_queue->setMaxConcurrentOperationCount(1);
        }
        if (m_reading) {
            // The refused call leaves the running read's block and completion untouched. Its own
            // completion still runs on the queue, never inside this call.
            base::Error error(kErrorDomain, kErrorAlreadyReading, "The file is being read already");
            m_queue->addOperationWithBlock([completion = std::move(completion), error] {
                if (completion) {
                    completion(0, error);
                }
            });
            return;
        }
        m_reading = true;
        m_completion = std::move(completion);
    }
    // The line state belongs to the queue: it is set up there, after whatever
    // an earlier read left.
    enqueue([block = std::move(block)](CRFileReader& reader) mutable {
        reader.m_callback = std::move(block);
        reader.m_remainder.reset();
        reader.m_lineNumber = 0;
    });
    std::weak_ptr<CRFileReader> weak = weak_from_this();
    base::RunLoop::main().post([weak] {
        if (auto reader = weak.lock()) {
            reader->openAndRead();
        }
    });
}

void CRFileReader::openAndRead() {
    m_fd = ::open(m_fileURL.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
        finishWithError(base::posixError(errno, "Cannot open " + m_fileURL.path()));
        return;
    }
    readNextChunk();
}

void CRFileReader::readNextChunk() {
    base::Data chunk(kChunkSize);
    ssize_t n;
    // A signal can interrupt read() before any data arrives; that is no failure, so the read is
    // repeated.
    do {
        n = ::read(m_fd, chunk.data(), chunk.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        finishWithError(base::posixError(errno, "Cannot read " + m_fileURL.path()));
        return;
    }
    if (n == 0) {
        finishWithError(std::nullopt);
        return;
    }
    // A read may fill only part of the buffer, so the unused tail is cut off before it can be
    // taken for file content.
    chunk.resize(static_cast<std::size_t>(n));
    enqueue([chunk = std::move(chunk)](CRFileReader& reader) mutable { reader.processDataChunk(std::move(chunk)); });
    // One chunk per turn of the main loop, so that other work goes on between.
    std::weak_ptr<CRFileReader> weak = weak_from_this();
    base::RunLoop::main().post([weak] {
        if (auto reader = weak.lock()) {
            reader->readNextChunk();
        }
    });
}

void CRFileReader::closeFile() {
    if (m_fd >= 0) {
        ::close(m_fd);
        // Marks the descriptor as closed, so the destructor does not close the same number again
        // after a finished read.
        m_fd = -1;
    }
}

void CRFileReader::finishWithError(std::optional<base::Error> error) {
    closeFile();
    if (error) {
        LOG_ERROR("error: %@", error->localizedDescription());
    }
    enqueue([error = std::move(error)](CRFileReader& reader) {
        // The rest after the last line feed is the last line, also when empty;
        // after an error what was read stays unfinished.
        if (!error) {
            reader.emitLineWithData(reader.m_remainder ? base::ByteView(*reader.m_remainder) : base::ByteView());
        }
        reader.m_remainder.reset();
        reader.m_callback = nullptr;
        CompletionBlock completion;
        {
            // State is cleared under the lock but the completion runs after it is released, so the
            // completion can start the next read on this reader.
            std::lock_guard lock(reader.m_mutex);
            completion = std::move(reader.m_completion);
            // A moved-from std::function has no specified content, so it is emptied explicitly.
            reader.m_completion = nullptr;
            reader.m_reading = false;
        }
        if (completion) {
            // For "a\nb" the lines are numbered 0 and 1, the counter stands at 2 and the
            // completion gets 3.
            completion(reader.m_lineNumber + 1, error);
        }
    });
}

// Joins the unfinished line of the previous chunk to the new bytes. Chunks "ab\nc" and "d\ne" emit
// "ab\n", keep "c", then emit "cd\n" and keep "e". A character split between chunks is whole again
// before decoding.
void CRFileReader::processDataChunk(base::Data chunk) {
    if (m_remainder) {
        m_remainder->insert(m_remainder->end(), chunk.begin(), chunk.end());
    } else {
        m_remainder = std::move(chunk);
    }
    // The bytes move to a local because the callback assigns m_remainder while its views still
    // point into them.
    base::Data data = std::move(*m_remainder);
    m_remainder.reset();
    enumerateComponentsSeparatedBy(data, m_delimiter, [this](base::ByteView component, bool last) {
        if (!last) {
            emitLineWithData(component);
        } else if (!component.empty()) {
            m_remainder = base::Data(component.begin(), component.end());
        }
    });
}

void CRFileReader::emitLineWithData(base::ByteView line) {
    std::shared_ptr<CRFileReaderDelegate> delegate;
    {
        std::lock_guard lock(m_mutex);
        delegate = m_delegate.lock();
    }
    if (delegate) {
        delegate->didReadLine(line);
        return;
    }
    // Counts before the checks, so an empty rest or undecodable line still uses up a number.
    std::size_t number = m_lineNumber++;
    if (line.empty() || !m_callback) {
        return;
    }
    std::string text = base::stringFromData(line);
    if (base::TextEncoding::isValidUtf8(text)) {
        m_callback(number, text);
    } else {
        m_callback(number, std::nullopt);
    }
}

void CRFileReader::enqueue(std::function<void(CRFileReader&)> work) {
    std::weak_ptr<CRFileReader> weak = weak_from_this();
    base::OperationQueue* queue;
    {
        std::lock_guard lock(m_mutex);
        // The queue is created once, before the first enqueue(), and is not replaced, so the
        // pointer stays valid after unlocking while the reader lives.
        queue = m_queue.get();
    }
    queue->addOperationWithBlock([weak, work = std::move(work)] {
        if (auto reader = weak.lock()) {
            work(*reader);
        }
    });
}

} // namespace corvane
