/*
 * Collects blocks under a mutex until main() takes the whole list and runs it in order on the
 * calling thread.
 */
#include "base/BlockOperation.h"

namespace base {

BlockOperation::BlockOperation(std::function<void()> block) {
    // An empty function would throw when main() calls it.
    if (block)
        m_blocks.push_back(std::move(block));
}

std::shared_ptr<BlockOperation> BlockOperation::create(std::function<void()> block) {
    return std::make_shared<BlockOperation>(std::move(block));
}

void BlockOperation::addExecutionBlock(std::function<void()> block) {
    if (!block || isExecuting() || isFinished())
        return;
    std::lock_guard lock(m_blocksMutex);
    m_blocks.push_back(std::move(block));
}

void BlockOperation::main() {
    std::vector<std::function<void()>> blocks;
    {
        std::lock_guard lock(m_blocksMutex);
        blocks.swap(m_blocks); // the blocks and what they hold go once they ran
    }
    // Runs without the mutex, so a long block does not hold up other users of the list.
    for (auto& block : blocks)
        block();
}

} // namespace base
