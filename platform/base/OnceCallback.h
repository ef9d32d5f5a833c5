#pragma once

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <type_traits>
#include <utility>

namespace base {

template <class Signature>
class OnceCallback;

// A completion that runs at most once: move-only (a copy would be a second
// way to run it), and emptied by the call, so that what it captured is let go
// as soon as it has run. It takes move-only callables, which std::function
// refuses.
//
// Calling an empty one (never set, moved from, or already run) is a fault of
// the caller: it ends the process with a message in the checked builds (the
// tests'), and does nothing in a build with CORVANE_CHECKS off. A callback
// dropped without being called is not a fault: an owner that went away may
// drop its pending completions.
template <class... Args>
class OnceCallback<void(Args...)> {
public:
    OnceCallback() = default;
    OnceCallback(std::nullptr_t) {}
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, OnceCallback> &&
                                                std::is_invocable_v<std::decay_t<F>&, Args...>>>
    OnceCallback(F&& f) : m_call(std::make_unique<Holder<std::decay_t<F>>>(std::forward<F>(f))) {}

    OnceCallback(OnceCallback&&) noexcept = default;
    OnceCallback& operator=(OnceCallback&&) noexcept = default;
    OnceCallback(const OnceCallback&) = delete;
    OnceCallback& operator=(const OnceCallback&) = delete;

    explicit operator bool() const { return m_call != nullptr; }

    // Runs the callable and lets it go (before the call, so that a callable
    // that ends its owner does not find itself still held).
    void operator()(Args... args) {
        auto call = std::move(m_call);
        if (!call) {
#ifdef CORVANE_CHECKS
            std::fprintf(stderr, "fatal: a once-callback was run twice, or run empty\n");
            std::fflush(stderr);
            std::abort();
#endif
            return;
        }
        call->run(std::forward<Args>(args)...);
    }

private:
    struct Callable {
        virtual ~Callable() = default;
        virtual void run(Args&&... args) = 0;
    };
    template <class F>
    struct Holder final : Callable {
        explicit Holder(F f) : function(std::move(f)) {}
        void run(Args&&... args) override { function(std::forward<Args>(args)...); }
        F function;
    };

    std::unique_ptr<Callable> m_call;
};

// A copyable handle on a once-callback, for handing it through an interface
// that takes a std::function and runs it once (a queue's task, a request's
// reply block). Every copy runs the same callback: the first call runs it, a
// second is the same fault as running a once-callback twice.
template <class... Args>
auto shareOnce(OnceCallback<void(Args...)> callback) {
    return [held = std::make_shared<OnceCallback<void(Args...)>>(std::move(callback))](Args... args) {
        (*held)(std::forward<Args>(args)...);
    };
}

// The same for an interface that may call more than once where one answer
// counts (a transfer batch's end, which a cancel may report as well): the
// first call, from whichever thread, runs the callback; later ones do nothing.
template <class... Args>
auto firstCallOnly(OnceCallback<void(Args...)> callback) {
    struct Held {
        explicit Held(OnceCallback<void(Args...)> c) : callback(std::move(c)) {}
        std::atomic<bool> called{false};
        OnceCallback<void(Args...)> callback;
    };
    return [held = std::make_shared<Held>(std::move(callback))](Args... args) {
        if (held->called.exchange(true)) return;
        held->callback(std::forward<Args>(args)...);
    };
}

} // namespace base
