/*
 * Requires the whole version string to be three dot-separated digit groups.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "murmeltide/Version.hpp"

TEST(Version, IsSemantic) {
    EXPECT_TRUE(
        std::regex_match(std::string(murmeltide::version()), std::regex(R"(\d+\.\d+\.\d+)")));
}
