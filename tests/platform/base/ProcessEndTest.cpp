// Process-wide slots that pool threads read must outlive the end of the
// process: the pool's threads are not waited for, so a slot destroyed with
// the statics is read after it is gone (a freed control block, a freed map).
// Each case puts a probe into a slot in a child process and ends it with
// exit(); the probe's destructor runs only if the slot is destroyed, and then
// ends the child with a code of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "base/Clock.h"
#include "base/ConcurrencyDiagnostics.h"
#include "base/FactoryRegistry.h"

namespace {

constexpr int kSlotDestroyed = 3;

// Set in a forked child, which has only the thread that forked: the memory
// that the parent's other threads hold (their queue stacks, their
// thread-local destructors) is out of reach there, and a leak check at the
// child's exit would report it.
bool forkedChild = false;

} // namespace

// The leak checker of a sanitized build asks this at exit (unused otherwise).
extern "C" __attribute__((visibility("default"), used)) int __lsan_is_turned_off() { return forkedChild ? 1 : 0; }

namespace {

struct Probe {
    ~Probe() { _exit(kSlotDestroyed); }
};

class ProbeClock final : public base::Clock {
public:
    base::MonoTime monotonicNow() const override { return std::chrono::steady_clock::now(); }
    base::Date now() const override { return base::Date::fromTimeIntervalSince1970(0); }
    ~ProbeClock() override { _exit(kSlotDestroyed); }
};

struct ProbedKind {};
struct ProbedTag {};

// The child's exit status once `fill` has filled a slot and exit() ran.
int exitStatusAfter(const std::function<void()>& fill) {
    const pid_t child = fork();
    if (child == 0) {
        forkedChild = true;
        fill();
        std::exit(0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProcessEndTest, SlotsThatThreadsReadAreNotDestroyedWhenTheProcessEnds) {
    const struct {
        const char* slot;
        std::function<void()> fill;
    } cases[] = {
        {"the clock", [] { base::Clock::setCurrent(std::make_shared<ProbeClock>()); }},
        {"the misuse handler",
         [] {
             auto probe = std::make_shared<Probe>();
             base::setConcurrencyMisuseHandler([probe](const std::string&) {});
         }},
        {"a factory registry",
         [] {
             auto probe = std::make_shared<Probe>();
             base::FactoryRegistry<ProbedKind, ProbedTag>::registerFactory(
                 "probe", [probe] { return std::shared_ptr<ProbedKind>(); });
         }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exitStatusAfter(c.fill), 0) << c.slot << " was destroyed with the statics";
    }
}

} // namespace
