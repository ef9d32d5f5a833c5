#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/RunLoop.h"

namespace base {

// What a Timer handle and its run loop share. Private to the loop and Timer.
struct TimerState {
    std::mutex mutex;
    std::condition_variable firingEnded;
    std::function<void(Timer&)> block; // timers with a handle
    std::function<void()> task;        // calls the loop owns (no handle)
    Timer* handle = nullptr;
    Duration interval{0};
    bool repeats = false;
    bool valid = true;
    bool firing = false;
    std::thread::id firingThread;
    MonoTime fireAt{};
    std::optional<std::pair<MonoTime, std::uint64_t>> key; // set while scheduled on the loop
    std::weak_ptr<RunLoop> loop;
};

} // namespace base
