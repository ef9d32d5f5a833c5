/*
 * Carries the outcome of a call as either a value or an Error, built implicitly from whichever the
 * function returns. Callers test the result first and then read the matching side, which the
 * accessors assert.
 */
#pragma once

#include <cassert>
#include <utility>
#include <variant>

#include "base/Error.h"

namespace base {

// A value or the error that prevented it. `Result<void>` is success or an error.
template <class T>
class [[nodiscard]] Result {
public:
    // The alternative is chosen by index, which is what lets ok() read index 0 as success.
    Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_v(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(m_v); }
    const T& value() const& { assert(ok()); return std::get<0>(m_v); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(m_v)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    // Copies the held value, so T must be copyable even when the fallback is not used.
    T valueOr(T fallback) const { return ok() ? std::get<0>(m_v) : std::move(fallback); }

    const Error& error() const { assert(!ok()); return std::get<1>(m_v); }

private:
    std::variant<T, Error> m_v;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_failed(true) {}

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    // With asserts compiled out, a success answers the default-constructed Error here, where the
    // general template's std::get would throw.
    const Error& error() const { assert(m_failed); return m_error; }

private:
    Error m_error;
    bool m_failed = false;
};

} // namespace base
