/*
 * Checks that formatThousands separates groups of three digits with commas, counted from the
 * right: 999 stays bare, and the largest uint64_t gets six commas.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "uiFormat.h"

TEST(UiFormat, ThousandsGroupsOfThreeFromTheRight) {
    const struct {
        uint64_t value;
        const char *text;
    } cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {100000, "100,000"},
        {1234567, "1,234,567"},
        {std::numeric_limits<uint64_t>::max(), "18,446,744,073,709,551,615"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(formatThousands(c.value).toStdString(), c.text) << c.value;
    }
}
