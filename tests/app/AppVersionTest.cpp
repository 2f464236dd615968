/*
 * Pins down which strings AppVersion::parse accepts and how parsed versions compare. Both tests
 * loop over a table of cases. The ordering test builds its operands through parse too, so it
 * depends on the accepted forms checked first.
 */
#include "app/AppVersion.h"

#include <gtest/gtest.h>

namespace pelorin::app {
namespace {

TEST(AppVersionTest, ParsesOneToFourShortNumericPieces) {
    struct Case {
        const char* text;
        // nullopt means parse must reject the text. Leading zeros vanish but trailing zero parts
        // stay, so "01.0" gives {1, 0}.
        std::optional<std::vector<int>> parts;
    };
    const Case cases[] = {
        {"1.2.3", std::vector<int>{1, 2, 3}},
        {"  1.2\t", std::vector<int>{1, 2}},
        {"\t 1.2 ", std::vector<int>{1, 2}},
        {"\u00A01.2\u2003", std::vector<int>{1, 2}}, // no-break and em spaces are horizontal white space
        {"1.2.3.4", std::vector<int>{1, 2, 3, 4}},
        {"007", std::vector<int>{7}},
        {"999999", std::vector<int>{999999}},
        {"01.0", std::vector<int>{1, 0}},
        {"1.2.3.4.5", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {".", std::nullopt},
        {"1..2", std::nullopt},
        {".1", std::nullopt},
        {"1.", std::nullopt},
        {"v1.2", std::nullopt},
        {"1.2b", std::nullopt},
        {"2.0b1", std::nullopt},
        {"2.0-beta", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"1234567", std::nullopt},
        {"1000000", std::nullopt},
        {"1.2\n", std::nullopt},
        {"1. 2", std::nullopt},
        {"١.٢", std::nullopt}, // digits other than 0–9
    };
    for (const auto& c : cases) {
        const auto version = AppVersion::parse(c.text);
        if (c.parts) {
            // ASSERT, because the next line dereferences version; a failure ends the test and
            // skips the remaining rows.
            ASSERT_TRUE(version) << '"' << c.text << '"';
            EXPECT_EQ(version->parts(), *c.parts) << c.text;
        } else {
            EXPECT_FALSE(version) << '"' << c.text << '"';
        }
    }
}

TEST(AppVersionTest, OrdersPartByPartWithMissingPartsAsZero) {
    // Dereferences unchecked, so each text in the table must be one that parse accepts.
    const auto v = [](const char* text) { return *AppVersion::parse(text); };
    struct Case {
        const char* a;
        const char* b;
        int order; // sign of a − b
    };
    // Parts compare as numbers: 1.10 beats 1.9 because 10 > 9, though as text "1.10" sorts first.
    const Case cases[] = {
        {"1.10", "1.9", 1}, {"1.2", "1.2.0", 0}, {"1.2.0", "1.2.0.0", 0}, {"1.2.1", "1.2", 1}, {"2", "2.0.0", 0},
        {"1.9.9", "2", -1}, {"0.0.1", "0", 1},   {"999999", "1000.0", 1}, {"1.0.0.1", "1", 1}, {"3.0", "2.5", 1},
    };
    for (const auto& c : cases) {
        const auto a = v(c.a), b = v(c.b);
        // One sign drives five operators: for 1.2 and 1.2.0, order 0 demands false from < and >,
        // true from the rest.
        EXPECT_EQ(a < b, c.order < 0) << c.a << " < " << c.b;
        EXPECT_EQ(a > b, c.order > 0) << c.a << " > " << c.b;
        EXPECT_EQ(a == b, c.order == 0) << c.a << " == " << c.b;
        EXPECT_EQ(a <= b, c.order <= 0);
        EXPECT_EQ(a >= b, c.order >= 0);
    }
}

} // namespace
} // namespace pelorin::app
