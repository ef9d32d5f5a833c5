#pragma once

#include <functional>
#include <string>

namespace base {

// Misuse of the run loop, queues and operations that the code survives but
// that points at a bug (a sync onto the queue one runs on, a leave without an
// enter, an exception escaping a task). Reported to stderr unless a handler is
// installed (a logger, or a test that checks the report).
void reportConcurrencyMisuse(const std::string& message);

using ConcurrencyMisuseHandler = std::function<void(const std::string& message)>;
// Installs `handler` (nullptr: stderr) and returns the previous one.
ConcurrencyMisuseHandler setConcurrencyMisuseHandler(ConcurrencyMisuseHandler handler);

// Runs `task`, reporting an exception that escapes it instead of letting it
// end the thread. `where` names the runner in the report.
void runGuarded(const std::function<void()>& task, const char* where);

} // namespace base
