#pragma once

#include <gtest/gtest.h>

#include "base/RunLoop.h"
#include "web/HeadlessBrowser.h"

// A fixture whose tests share one headless browser with every other such test
// of the program: starting Chromium costs more than most of the tests, and a
// share of the tests (gtest's sharding) that starts it once rather than once
// per suite saves seconds of both cores. Each test still opens views (pages)
// of its own. The browser starts with the first view asked for, so a share
// without such tests starts none.
class SharedBrowserTest : public ::testing::Test {
protected:
    static inline web::HeadlessBrowser* s_browser = nullptr;

private:
    class Environment : public ::testing::Environment {
    public:
        void SetUp() override {
            if (web::HeadlessBrowser::isAvailable()) s_browser = new web::HeadlessBrowser({}, base::RunLoop::main());
        }
        void TearDown() override {
            delete s_browser;
            s_browser = nullptr;
        }
    };
    // Registered once however many files include this header.
    static inline ::testing::Environment* const s_environment =
        ::testing::AddGlobalTestEnvironment(new Environment);
};
