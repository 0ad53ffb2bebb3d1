/*
 * Checks that the executable at the path PLOVA_BINARY names exists.
 */
#include <gtest/gtest.h>

#include <filesystem>

TEST(Binary, IsBuilt) { EXPECT_TRUE(std::filesystem::exists(PLOVA_BINARY)); }
