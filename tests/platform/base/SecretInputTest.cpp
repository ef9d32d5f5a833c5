#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "base/SecretInput.h"

extern char** environ;

namespace {

constexpr const char* kVariable = "CORVANE_SECRET_INPUT_TEST";
constexpr const char* kSecret = "s3cret-f0r-the-test";

std::string ownEnvironmentBlock() {
    std::ifstream in("/proc/self/environ", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

// A secret in the environment the process started with is taken whole,
// and afterwards neither getenv nor the process's first environment block
// (what /proc/PID/environ shows any process of the user) holds it. The
// test runs itself again with the variable set, as a program is started.
TEST(SecretInput, ASecretTakenFromTheEnvironmentLeavesNoTraceThere) {
    if (std::getenv(kVariable)) {
        ASSERT_NE(ownEnvironmentBlock().find(kSecret), std::string::npos) << "the block holds it to begin with";
        EXPECT_EQ(base::takeSecretFromEnvironment(kVariable).value_or(""), kSecret);
        EXPECT_EQ(std::getenv(kVariable), nullptr);
        EXPECT_EQ(ownEnvironmentBlock().find(kSecret), std::string::npos);
        EXPECT_FALSE(base::takeSecretFromEnvironment(kVariable).has_value());
        return;
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.push_back(std::string(kVariable) + "=" + kSecret);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string filter = "--gtest_filter=SecretInput.ASecretTakenFromTheEnvironmentLeavesNoTraceThere";
        char self[] = "/proc/self/exe";
        char* argv[] = {self, filter.data(), nullptr};
        ::execve(self, argv, envp.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the run with the variable set failed";
}
