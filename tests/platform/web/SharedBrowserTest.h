#pragma once

#include <gtest/gtest.h>

#include "base/RunLoop.h"
#include "web/HeadlessBrowser.h"

// A fixture whose suite shares one headless browser: starting Chromium takes
// longer than most of the tests, and each test still opens pages of its own.
class SharedBrowserTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (web::HeadlessBrowser::isAvailable()) s_browser = new web::HeadlessBrowser({}, base::RunLoop::main());
    }
    static void TearDownTestSuite() {
        delete s_browser;
        s_browser = nullptr;
    }

    static inline web::HeadlessBrowser* s_browser = nullptr;
};
