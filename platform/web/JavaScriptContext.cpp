/*
 * Runs scripts in a bare JavaScriptCore context and turns what they give back into app values. A
 * script's result, or a global read by name, goes through the engine's JSON writer and then the
 * JSON parser, and exceptions from running, reading or converting meet in one function that tells
 * time-outs from script errors. One context lives as long as the object, so globals set by one
 * evaluation are still there for later calls.
 */
#include "web/JavaScriptContext.h"

#include <JavaScriptCore/JavaScript.h>

#include "web/ScriptCall.h"
#include "web/WebTypes.h"
#include "web/internal/Json.h"

// The engine's watchdog is part of its exported C interface but declared in
// a header the distribution does not install; its signature has been stable
// for a decade.
extern "C" {
typedef bool (*JSShouldTerminateCallback)(JSContextRef ctx, void* context);
JS_EXPORT void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
                                                   JSShouldTerminateCallback callback, void* context);
}

namespace web {

namespace {

// The engine's maximum and its written count both include the closing zero byte, so one is taken
// off: "abc" reports 4 written and the string is cut to 3. A count of 0 means the conversion
// failed and gives an empty string.
std::string jsText(JSStringRef s) {
    size_t max = JSStringGetMaximumUTF8CStringSize(s);
    std::string out(max, '\0');
    size_t written = JSStringGetUTF8CString(s, out.data(), max);
    out.resize(written > 0 ? written - 1 : 0);
    return out;
}

// Owns one engine string and releases it at the end of the scope. Copying is off because two
// owners would release the same reference twice.
struct JsString {
    JSStringRef ref;
    explicit JsString(const std::string& text) : ref(JSStringCreateWithUTF8CString(text.c_str())) {}
    ~JsString() { JSStringRelease(ref); }
    JsString(const JsString&) = delete;
    JsString& operator=(const JsString&) = delete;
};

JSValueRef jsDoNothing(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
    return JSValueMakeUndefined(ctx);
}

class JsContext : public JavaScriptContext {
public:
    explicit JsContext(Options options) : m_options(options) {
        m_group = JSContextGroupCreate();
        m_context = JSGlobalContextCreateInGroup(m_group, nullptr);
        double seconds = std::chrono::duration<double>(m_options.timeLimit).count();
        // The limit belongs to the group, so it must be set on the one the context was made in. A
        // zero or negative limit becomes one millisecond, and the callback's true tells the engine
        // to stop the script once the limit has passed.
        JSContextGroupSetExecutionTimeLimit(m_group, seconds > 0 ? seconds : 0.001, &JsContext::terminate, nullptr);
        // console.log and its kin, as no-ops.
        JSObjectRef global = JSContextGetGlobalObject(m_context);
        JSObjectRef console = JSObjectMake(m_context, nullptr, nullptr);
        for (const char* name : {"log", "info", "warn", "error", "debug"}) {
            JsString n(name);
            JSObjectSetProperty(m_context, console, n.ref, JSObjectMakeFunctionWithCallback(m_context, n.ref, jsDoNothing),
                                kJSPropertyAttributeNone, nullptr);
        }
        JsString consoleName("console");
        JSObjectSetProperty(m_context, global, consoleName.ref, console, kJSPropertyAttributeNone, nullptr);
    }
    ~JsContext() override {
        // Both references were created in the constructor and are owned here, so each is released
        // once.
        JSGlobalContextRelease(m_context);
        JSContextGroupRelease(m_group);
    }

    base::Result<base::Value> evaluate(const std::string& script) override {
        // The size is counted in bytes and checked before the engine gets its own copy of the
        // text.
        if (script.size() > m_options.maxScriptBytes)
            return webError(kWebErrorInvalidArgument, "The script is too long to run");
        JsString source(script);
        JSValueRef exception = nullptr;
        // The null arguments make the global object `this` and leave the script without a source
        // URL; 1 is its first line number. A null result means it did not complete.
        JSValueRef result = JSEvaluateScript(m_context, source.ref, nullptr, nullptr, 1, &exception);
        if (!result) return thrown(exception);
        return toValue(result);
    }

    base::Result<base::Value> globalValue(const std::string& name) override {
        // The path check also accepts dotted names, so dots are refused separately: "rules"
        // passes, "app.rules" does not.
        if (!ScriptCall::isIdentifierPath(name) || name.find('.') != std::string::npos)
            return webError(kWebErrorInvalidArgument, "Not the name of a variable: " + name);
        JSObjectRef global = JSContextGetGlobalObject(m_context);
        JsString n(name);
        JSValueRef exception = nullptr;
        JSValueRef value = JSObjectGetProperty(m_context, global, n.ref, &exception);
        // Reading a property can run a getter, which may throw. A name that is not defined throws
        // nothing and reads as undefined, so it comes back as an empty value.
        if (exception) return thrown(exception);
        return toValue(value);
    }

private:
    static bool terminate(JSContextRef, void*) { return true; }

    base::Error thrown(JSValueRef exception) {
        // This text stays when the exception cannot itself be turned into a string, for example
        // because its own toString throws.
        std::string text = "The script stopped";
        if (exception) {
            JSStringRef s = JSValueToStringCopy(m_context, exception, nullptr);
            if (s) {
                text = jsText(s);
                JSStringRelease(s);
            }
        } else {
            text = "The script ran longer than its time limit";
        }
        // A cut-off script throws the engine's own termination exception.
        if (text.find("JavaScript execution terminated") != std::string::npos || text.find("timed out") != std::string::npos)
            return webError(kWebErrorTimedOut, "The script ran longer than its time limit");
        return webError(kWebErrorJavaScriptExceptionOccurred, text);
    }

    base::Result<base::Value> toValue(JSValueRef value) {
        if (!value || JSValueIsUndefined(m_context, value) || JSValueIsNull(m_context, value)) return base::Value();
        JSValueRef exception = nullptr;
        JSStringRef json = JSValueCreateJSONString(m_context, value, 0, &exception);
        // A cyclic object makes the JSON writer throw, and that exception is reported like one
        // from the script. A function has no JSON form and gives null without an exception, which
        // is the unsupported type below.
        if (exception || !json) {
            if (exception) return thrown(exception);
            return webError(kWebErrorJavaScriptResultTypeIsUnsupported, "The result is not a value the app can take");
        }
        std::string text = jsText(json);
        JSStringRelease(json);
        auto parsed = internal::parseJson(text);
        if (!parsed)
            return webError(kWebErrorJavaScriptResultTypeIsUnsupported, "The result is nested too deeply");
        return internal::valueFromJson(*parsed);
    }

    Options m_options;
    JSContextGroupRef m_group = nullptr;
    JSGlobalContextRef m_context = nullptr;
};

} // namespace

std::unique_ptr<JavaScriptContext> JavaScriptContext::make(Options options) {
    return std::make_unique<JsContext>(options);
}

} // namespace web
