#pragma once

#include <functional>
#include <string>

namespace ui {

// The screen layer belongs to the main thread. A call from any other thread
// stops the process at once, where the fault is (unless the build was
// configured with CORVANE_CHECKS off).
bool isMainThread();
void checkMainThread(const char* where);

// Runs `work` on the next turn of the main run loop (animation completions).
void postToMainLoop(std::function<void()> work);
// Runs the main loop until nothing is left to do (tests).
void runMainLoopUntilIdle();

// A warning about a misuse that the layer refused (presenting while presenting,
// pushing twice, ...). Goes to the standard error stream and to the sink, if any.
void warn(const std::string& message);
void setWarningSink(std::function<void(const std::string&)> sink);

} // namespace ui
