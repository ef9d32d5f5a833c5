#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane {

// A pass over JSON text that builds nothing and stops at `maxDepth` levels of
// nesting, so that outside text is refused before a recursive parse or
// conversion meets it. Parse errors are kept for the log.
template <class Json>
class CRJSONDepthCheck : public nlohmann::json_sax<Json> {
public:
    using typename nlohmann::json_sax<Json>::number_integer_t;
    using typename nlohmann::json_sax<Json>::number_unsigned_t;
    using typename nlohmann::json_sax<Json>::number_float_t;
    using typename nlohmann::json_sax<Json>::string_t;
    using typename nlohmann::json_sax<Json>::binary_t;

    explicit CRJSONDepthCheck(std::size_t maxDepth) : m_maxDepth(maxDepth) {}

    bool tooDeep = false;
    std::string parseError;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        parseError = e.what();
        return false;
    }


private:
    std::size_t m_maxDepth;
    std::size_t m_depth = 0;
    bool enter() {
        if (++m_depth > m_maxDepth) {
            tooDeep = true;
            return false;
        }
        return true;
    }
    bool leave() {
        --m_depth;
        return true;
    }
};

} // namespace corvane
