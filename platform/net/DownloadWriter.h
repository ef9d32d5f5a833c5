#pragma once

// The writing side of a session's download tasks. Included only by the
// session's own sources.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace net {

class SerialWorker;

// Hashes the bodies of a session's downloads on a thread of its own and
// closes their files there, so that the transfer thread goes back to
// receiving while the bytes before are hashed: on a fast link the hash alone
// costs about as much as receiving and writing. The transfer thread writes
// the file itself, from the buffer it just received into.
//
// The bytes travel in blocks of a fixed pool. When every block is on its way
// to the hash, the transfer thread waits for the writer to give one back (the
// hash is then the slower side and receiving faster gains nothing), so that
// a session never holds more than the pool however fast the bytes arrive.
// Work for the writer runs in the order it was handed over: a transfer's
// blocks, then its closing, after every block of it.
class DownloadWriter {
public:
    // Sixteen of the pieces libcurl hands over (16 KiB) to a block, so that
    // the writer takes one lock and one hash call for all of them.
    static constexpr std::size_t kBlockSize = 256 * 1024;
    // 4 MiB for each session that downloads: enough that receiving does not
    // stop while a block is hashed, far less than a file of any size.
    static constexpr std::size_t kBlockCount = 16;

    struct Block {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
    };

    DownloadWriter();
    // The work handed over still runs; the thread then ends.
    ~DownloadWriter();
    DownloadWriter(const DownloadWriter&) = delete;
    DownloadWriter& operator=(const DownloadWriter&) = delete;

    // An empty block, waiting while the pool has none left; none when
    // `abandon` turns true while it waits (a cancelled transfer).
    std::unique_ptr<Block> takeBlock(const std::atomic<bool>& abandon);
    // Runs `write(block)` on the writer thread, then puts the block back in
    // the pool.
    void write(std::unique_ptr<Block> block, std::function<void(const Block&)> write);
    // Puts a block that is not written back in the pool.
    void giveBack(std::unique_ptr<Block> block) { m_pool->give(std::move(block)); }
    // Runs `work` on the writer thread after all that was handed over before.
    void post(std::function<void()> work);

private:
    // Outlives the writer when a block's work runs after it went.
    struct Pool {
        std::mutex mutex;
        std::condition_variable returned;
        std::vector<std::unique_ptr<Block>> free;
        std::size_t made = 0;
        void give(std::unique_ptr<Block> block);
    };

    std::shared_ptr<Pool> m_pool;
    std::unique_ptr<SerialWorker> m_thread;
};

} // namespace net
