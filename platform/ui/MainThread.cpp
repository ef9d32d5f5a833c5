/*
 * Connects the screen layer to the main run loop and carries its warnings. Thread checks, posting
 * and draining are handed to base::RunLoop.
 */
#include "ui/MainThread.h"

#include <cstdio>
#include <cstdlib>

#include "base/RunLoop.h"

namespace ui {

bool isMainThread() { return base::RunLoop::isMainThread(); }
void postToMainLoop(std::function<void()> work) { base::RunLoop::main().post(std::move(work)); }
void runMainLoopUntilIdle() { base::RunLoop::main().runUntilIdle(); }

void checkMainThread(const char* where) {
#ifdef CORVANE_CHECKS
    if (!isMainThread()) {
        std::fprintf(stderr, "ui: %s called off the main thread\n", where);
        std::abort();
    }
#else
    (void)where;
#endif
}

namespace {
// A function-local static is built on first use, so a warning raised during static initialisation
// still finds a constructed sink.
std::function<void(const std::string&)>& sink() {
    static std::function<void(const std::string&)> s;
    return s;
}
} // namespace

void warn(const std::string& message) {
    std::fprintf(stderr, "ui warning: %s\n", message.c_str());
    // Calling an empty std::function would throw, hence the test.
    if (sink()) sink()(message);
}

void setWarningSink(std::function<void(const std::string&)> s) { sink() = std::move(s); }

} // namespace ui
