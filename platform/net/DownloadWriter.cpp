#include "net/DownloadWriter.h"

#include <chrono>

#include "net/SerialWorker.h"

namespace net {

namespace {
// How often a waiting transfer thread looks whether its transfer was
// cancelled meanwhile: a cancel does not wake the pool.
constexpr std::chrono::milliseconds kCancelCheckInterval{20};
} // namespace

DownloadWriter::DownloadWriter()
    : m_pool(std::make_shared<Pool>()), m_thread(std::make_unique<SerialWorker>("net.writer")) {}

DownloadWriter::~DownloadWriter() = default;

void DownloadWriter::Pool::give(std::unique_ptr<Block> block) {
    block->size = 0;
    {
        std::lock_guard lock(mutex);
        free.push_back(std::move(block));
    }
    returned.notify_one();
}

std::unique_ptr<DownloadWriter::Block> DownloadWriter::takeBlock(const std::atomic<bool>& abandon) {
    std::unique_lock lock(m_pool->mutex);
    for (;;) {
        if (abandon) return nullptr;
        if (!m_pool->free.empty()) {
            auto block = std::move(m_pool->free.back());
            m_pool->free.pop_back();
            return block;
        }
        if (m_pool->made < kBlockCount) {
            ++m_pool->made;
            lock.unlock();
            auto block = std::make_unique<Block>();
            block->bytes = std::make_unique<char[]>(kBlockSize);
            return block;
        }
        m_pool->returned.wait_for(lock, kCancelCheckInterval);
    }
}

void DownloadWriter::write(std::unique_ptr<Block> block, std::function<void(const Block&)> write) {
    // std::function wants a copyable closure: the block rides in a shared one.
    std::shared_ptr<Block> shared(std::move(block));
    m_thread->post([pool = m_pool, shared, write = std::move(write)]() mutable {
        write(*shared);
        auto back = std::make_unique<Block>(std::move(*shared));
        shared.reset();
        pool->give(std::move(back));
    });
}

void DownloadWriter::post(std::function<void()> work) { m_thread->post(std::move(work)); }

} // namespace net
