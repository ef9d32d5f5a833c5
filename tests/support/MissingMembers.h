#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "base/Result.h"

namespace corvane::testing {

// One member a struct of services is handed without, and the name its
// error must give.
template <class Services>
struct MissingMember {
    const char* named;
    std::function<void(Services&)> drop;
};

// For each case: `complete` with that one member dropped is refused by
// `make` (anything whose result converts to false and has an `error()`),
// and the error names the member; `complete` itself is taken.
template <class Services, class Make>
void expectEachMissingMemberNamed(const Services& complete, std::initializer_list<MissingMember<Services>> cases,
                                  Make make) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        Services services = complete;
        c.drop(services);
        auto made = make(std::move(services));
        ASSERT_FALSE(made) << "taken without " << c.named;
        EXPECT_NE(made.error().localizedDescription().find(c.named), std::string::npos)
            << made.error().localizedDescription();
    }
    auto made = make(Services(complete));
    EXPECT_TRUE(made) << (made ? std::string() : made.error().localizedDescription());
}

// What `made` holds; a failure of the test, and none, when it holds an error.
template <class T>
std::shared_ptr<T> madeOrFailure(base::Result<std::shared_ptr<T>> made) {
    if (!made) {
        ADD_FAILURE() << made.error().localizedDescription();
        return nullptr;
    }
    return std::move(made).value();
}

} // namespace corvane::testing
