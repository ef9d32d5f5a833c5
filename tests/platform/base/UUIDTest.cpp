/*
 * Checks random identifiers for form and distinctness, parsing for what it accepts and refuses,
 * and generation on both sides of a fork. The fork test sends the child's identifiers back through
 * a pipe and compares them with those the parent makes after the fork.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "base/UUID.h"

using namespace base;

TEST(UUID, RandomIdentifiersAreVersion4UpperCaseAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        UUID id = UUID::random();
        std::string text = id.uuidString();
        ASSERT_EQ(text.size(), 36u);
        EXPECT_EQ(text[14], '4');
        // Index 19 opens the fourth group, whose top two bits are 10 for this variant: binary 1000
        // to 1011, so 8, 9, A or B.
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
        for (char c : text)
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == '-') << text;
        EXPECT_EQ(UUID::fromString(text), id);
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(UUID, ParsesEitherCaseAndRefusesOtherShapes) {
    auto parsed = UUID::fromString("123e4567-e89b-12d3-a456-426614174000");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->uuidString(), "123E4567-E89B-12D3-A456-426614174000");
    for (const char* bad : {"", "123e4567e89b12d3a456426614174000", "{123e4567-e89b-12d3-a456-426614174000}",
                            "123e4567-e89b-12d3-a456-42661417400g", "123e4567-e89b-12d3-a456_426614174000",
                            "123e4567-e89b-12d3-a456-4266141740001"})
        EXPECT_FALSE(UUID::fromString(bad)) << bad;
}

TEST(UUID, AForkedChildDoesNotRepeatItsParentsNextIdentifiers) {
    (void)UUID::random(); // the parent now holds unused random bytes
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The child starts with a copy of the parent's memory, leftover bytes included; drawing from
    // them would repeat the parent's next identifiers.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        std::string text;
        for (int i = 0; i < 4; ++i) text += UUID::random().uuidString();
        const bool written = write(fds[1], text.data(), text.size()) == ssize_t(text.size());
        _exit(written ? 0 : 1);
    }
    // Without this close the parent would itself hold a write end, and the read loop would never
    // see end of file if the child stopped early.
    close(fds[1]);
    std::string parent;
    for (int i = 0; i < 4; ++i) parent += UUID::random().uuidString();
    std::string child(parent.size(), '\0');
    std::size_t got = 0;
    while (got < child.size()) {
        ssize_t n = read(fds[0], child.data() + got, child.size() - got);
        if (n <= 0) break;
        got += std::size_t(n);
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_EQ(got, child.size());
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = 0; j < 4; ++j)
            EXPECT_NE(parent.substr(i * 36, 36), child.substr(j * 36, 36));
}
