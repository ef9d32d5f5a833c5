/*
 * Keeps one process-wide handler behind a mutex and passes it reports of misuse, including those
 * runGuarded() makes from exceptions it catches.
 */
#include "base/ConcurrencyDiagnostics.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <utility>

namespace base {

namespace {
std::mutex& handlerMutex() {
    static std::mutex mutex;
    return mutex;
}
// Never destroyed: a check on a thread that outlives the statics may still report.
ConcurrencyMisuseHandler& handlerSlot() {
    static auto* handler = new ConcurrencyMisuseHandler;
    return *handler;
}
} // namespace

void reportConcurrencyMisuse(const std::string& message) {
    ConcurrencyMisuseHandler handler;
    {
        std::lock_guard lock(handlerMutex());
        // The copy lets the handler run with the mutex released, so it may itself install another
        // handler without deadlock. One replaced meanwhile can still get this last report.
        handler = handlerSlot();
    }
    if (handler)
        handler(message);
    else
        std::fprintf(stderr, "[concurrency] %s\n", message.c_str());
}

ConcurrencyMisuseHandler setConcurrencyMisuseHandler(ConcurrencyMisuseHandler handler) {
    std::lock_guard lock(handlerMutex());
    return std::exchange(handlerSlot(), std::move(handler));
}

void runGuarded(const std::function<void()>& task, const char* where) {
    try {
        task();
    } catch (const std::exception& e) {
        reportConcurrencyMisuse(std::string("exception escaped a task of ") + where + ": " + e.what());
    } catch (...) {
        // A thrown value that is no std::exception has no what() to quote.
        reportConcurrencyMisuse(std::string("unknown exception escaped a task of ") + where);
    }
}

} // namespace base
