#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/CompactNameSet.h"

namespace {

std::string nameOf(int i) {
    char text[48];
    std::snprintf(text, sizeof text, "%032x.pdf", static_cast<unsigned>(i) * 2654435761u);
    return text;
}

// Many names, past the first blocks of characters, found exactly as a set of
// strings finds them: held once, found after sealing, gone once erased.
TEST(CompactNameSetTest, AnswersAsASetOfStrings) {
    base::CompactNameSet set;
    std::unordered_set<std::string> expected;
    for (int i = 0; i < 5000; ++i) {
        const std::string name = nameOf(i);
        set.insert(name);
        expected.insert(name);
        if (i % 7 == 0) set.insert(name); // listed twice
    }
    set.insert("");
    expected.insert("");
    set.seal();
    EXPECT_EQ(set.size(), expected.size());
    for (const auto& name : expected) EXPECT_TRUE(set.contains(name)) << name;
    for (const char* absent : {"a.pdf", "00000000000000000000000000000000.pd", " ", "00000000000000000000000000000000.pdfx"})
        EXPECT_FALSE(set.contains(absent)) << absent;
    for (int i = 0; i < 5000; i += 3) {
        set.erase(nameOf(i));
        expected.erase(nameOf(i));
    }
    set.erase("not there");
    set.erase(nameOf(0)); // again
    EXPECT_EQ(set.size(), expected.size());
    for (int i = 0; i < 5000; ++i) EXPECT_EQ(set.contains(nameOf(i)), expected.count(nameOf(i)) == 1) << i;
}

// A name that fits no block is not kept, and the ones around it are.
TEST(CompactNameSetTest, ANameLongerThanABlockIsNotKept) {
    base::CompactNameSet set;
    const std::string huge(70000, 'x');
    set.insert("before");
    set.insert(huge);
    set.insert(std::string(65535, 'y'));
    set.insert("after");
    set.seal();
    EXPECT_FALSE(set.contains(huge));
    EXPECT_TRUE(set.contains(std::string(65535, 'y')));
    EXPECT_TRUE(set.contains("before"));
    EXPECT_TRUE(set.contains("after"));
    EXPECT_EQ(set.size(), 3u);
}

} // namespace
