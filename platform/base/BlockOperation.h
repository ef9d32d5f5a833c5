#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "base/Operation.h"

namespace base {

// An operation whose work is one or more blocks, run in the order added.
class BlockOperation : public Operation {
public:
    BlockOperation() = default;
    explicit BlockOperation(std::function<void()> block);
    static std::shared_ptr<BlockOperation> create(std::function<void()> block);

    // Adds a block; ignored once the operation has started.
    void addExecutionBlock(std::function<void()> block);
    void main() override;

private:
    std::mutex m_blocksMutex;
    std::vector<std::function<void()>> m_blocks;
};

} // namespace base
