#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "oidc/DesktopUserAgent.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The opener starts a browser that outlives it and the sign-in. A socket of
// the app it inherited (the app's are made without close-on-exec) would stay
// open in that browser whatever the app did with it.
TEST(DesktopUserAgent, TheOpenerGetsTheURLAndNoneOfTheAppsSockets) {
    testsupport::TempDir scratch;
    // Writes what it was given and the descriptors it holds, then names the file done.
    const fs::path opener = scratch / "opener";
    testsupport::writeFile(opener, "#!/bin/sh\n"
                                   "{ echo \"$1\"; for fd in /proc/$$/fd/*; do readlink \"$fd\"; done; } > \"$1.part\"\n"
                                   "mv \"$1.part\" \"$1\"\n");
    fs::permissions(opener, fs::perms::owner_all);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    struct stat socketStat {};
    ASSERT_EQ(fstat(ends[0], &socketStat), 0);

    const fs::path seen = scratch / "seen";
    ASSERT_TRUE(oidc::DesktopUserAgent(opener.string()).presentURL(seen.string()).ok());
    for (int i = 0; i < 200 && !fs::exists(seen); ++i) std::this_thread::sleep_for(50ms);
    const std::string report = testsupport::readFile(seen);
    close(ends[0]);
    close(ends[1]);
    EXPECT_EQ(report.rfind(seen.string() + "\n", 0), 0u) << report;
    EXPECT_EQ(report.find("socket:[" + std::to_string(socketStat.st_ino) + "]"), std::string::npos) << report;
}

} // namespace
