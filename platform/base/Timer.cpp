#include "base/Timer.h"

#include "base/ClockJumpSubscription.h"
#include "base/ConcurrencyDiagnostics.h"
#include "base/TimerState.h"

namespace base {

Timer::Timer(std::shared_ptr<TimerState> state) : m_state(std::move(state)) {}

std::unique_ptr<Timer> Timer::schedule(Duration interval, bool repeats, std::function<void(Timer&)> block,
                                       RunLoop& loop) {
    auto state = std::make_shared<TimerState>();
    state->block = std::move(block);
    state->interval = interval;
    state->repeats = repeats;
    state->loop = loop.weak_from_this();
    std::unique_ptr<Timer> timer(new Timer(state));
    state->handle = timer.get();
    if (!state->block) {
        state->valid = false;
        return timer;
    }
    loop.addTimer(state, deadlineAfter(interval));
    return timer;
}

Timer::~Timer() {
    invalidate();
    std::unique_lock lock(m_state->mutex);
    m_state->handle = nullptr;
    // A block running on another thread may still use what the owner is about
    // to release; wait for it. On the loop's own thread (the block destroying
    // its timer) there is nothing to wait for.
    if (m_state->firing && m_state->firingThread != std::this_thread::get_id())
        m_state->firingEnded.wait(lock, [this] { return !m_state->firing; });
}

void Timer::invalidateState(const std::shared_ptr<TimerState>& state) {
    std::function<void(Timer&)> released; // destroyed outside the lock
    std::shared_ptr<RunLoop> loop;
    {
        std::lock_guard lock(state->mutex);
        if (!state->valid)
            return;
        state->valid = false;
        // A running block is released by whoever runs it, once it returns.
        if (!state->firing)
            released = std::move(state->block);
        loop = state->loop.lock();
    }
    if (loop)
        loop->removeTimer(state);
}

void Timer::invalidate() {
    invalidateState(m_state);
}

bool Timer::isValid() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->valid;
}

void Timer::fire() {
    // The block may destroy this handle: keep the state and touch only it afterwards.
    auto state = m_state;
    {
        std::lock_guard lock(state->mutex);
        if (!state->valid || state->firing)
            return;
        state->firing = true;
        state->firingThread = std::this_thread::get_id();
    }
    runGuarded([&] { state->block(*this); }, "a timer");
    bool oneShot;
    std::function<void(Timer&)> released;
    {
        std::lock_guard lock(state->mutex);
        state->firing = false;
        state->firingThread = {};
        oneShot = !state->repeats;
        if (!state->valid)
            released = std::move(state->block);
    }
    state->firingEnded.notify_all();
    if (oneShot)
        invalidateState(state);
}

Duration Timer::interval() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->interval;
}

bool Timer::repeats() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->repeats;
}

MonoTime Timer::fireDate() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->fireAt;
}

std::unique_ptr<Timer> performAfter(Duration delay, std::function<void()> task, RunLoop& loop) {
    if (!task)
        return Timer::schedule(delay, false, nullptr, loop);
    return Timer::schedule(
        delay, false, [task = std::move(task)](Timer&) { task(); }, loop);
}

} // namespace base
