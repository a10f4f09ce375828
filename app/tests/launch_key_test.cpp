/*
 * Checks the Z85 encoder on fixed byte arrays, then checks the launch key built on it.
 * make_launch_key gives an optional-like result whose string must be 20 characters, all from
 * kZ85Alphabet, and must differ between calls. launch_key_matches must accept only an exact,
 * non-empty key.
 */
#include "lib/launch_key.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace vantorel {
namespace {

// Z85 turns each 4-byte group into 5 characters, so these 8 bytes give the 10-character reference
// string.
TEST(Z85Encode, MatchesTheReferenceVector) {
    const std::array<std::uint8_t, 8> hello{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(app::z85_encode(hello), "HelloWorld");
}

TEST(Z85Encode, WritesTheExtremesOfAWord) {
    const std::array<std::uint8_t, 8> words{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    // 0xFFFFFFFF = 4294967295 = digits 82 73 80 32 (base 85): "%nSc0".
    EXPECT_EQ(app::z85_encode(words), "00000%nSc0");
}

// Twenty characters are four 5-character groups. Two calls giving different keys shows the key is
// not a fixed value.
TEST(MakeLaunchKey, GivesTwentyZ85CharactersThatDifferPerLaunch) {
    const auto first = app::make_launch_key();
    const auto second = app::make_launch_key();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), 20u);
    EXPECT_EQ(second->size(), 20u);
    EXPECT_NE(*first, *second);
    for (char c : *first + *second)
        EXPECT_NE(app::kZ85Alphabet.find(c), std::string_view::npos) << c;
}

// A prefix, a longer string, a case change and a one-character change are all refused. An empty
// key never matches, even when the candidate is empty too.
TEST(LaunchKeyMatches, AcceptsOnlyTheWholeKey) {
    const std::string key = "HelloWorldHelloWorld";
    EXPECT_TRUE(app::launch_key_matches(key, key));
    for (const char* other : {"", "HelloWorldHelloWorl", "HelloWorldHelloWorldX",
                              "helloWorldHelloWorld", "HelloWorldHelloWorle"})
        EXPECT_FALSE(app::launch_key_matches(key, other)) << other;
    EXPECT_FALSE(app::launch_key_matches("", ""));
}

}  // namespace
}  // namespace vantorel
