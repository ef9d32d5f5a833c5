#pragma once

#include <memory>
#include <string>

#include "base/Clock.h"
#include "base/Result.h"
#include "base/Value.h"

namespace web {

// A JavaScript engine without a page, for scripts that come with downloaded
// definitions (validation rules, configuration): no DOM, no network, no
// bridge to the app. `console.log` is there and does nothing. Every
// evaluation is cut off after the time limit, so a script that loops forever
// gives an error instead of a hung thread.
//
// Use from one thread at a time; evaluation runs on the calling thread.
class JavaScriptContext {
public:
    struct Options {
        base::Duration timeLimit = std::chrono::seconds(2);
        // Longer scripts are refused unread.
        size_t maxScriptBytes = 4u * 1024 * 1024;
    };

    static std::unique_ptr<JavaScriptContext> make(Options options);
    static std::unique_ptr<JavaScriptContext> make() { return make(Options{}); }
    virtual ~JavaScriptContext() = default;

    // The script's completion value as a value (undefined and null give
    // none; functions and other values JSON cannot hold give an error), or
    // the exception it threw, or a time-out error.
    virtual base::Result<base::Value> evaluate(const std::string& script) = 0;
    // A global variable's value, read as `evaluate` reads a result.
    virtual base::Result<base::Value> globalValue(const std::string& name) = 0;
};

} // namespace web
