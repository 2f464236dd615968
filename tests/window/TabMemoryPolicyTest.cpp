/*
 * Checks which open photos keep their decoded pixels, which fall back to a thumbnail and which
 * give up their caches, given recency, size and total memory. A plan starts with the active photo,
 * then takes others from the most recent on until the count or a quarter of memory runs out. The
 * byte counts that feed such a plan are checked separately.
 */
#include "window/TabMemoryPolicy.h"

#include <gtest/gtest.h>

namespace pelorin::window {
namespace {

using TabMemoryPolicy::Document;
using Ids = std::set<std::string>;

TEST(TabMemoryPolicyTest, PlansFollowTheTable) {
    const std::uint64_t ample = 1ull << 40;
    // Each row is an id, a recency where larger is newer, and a size in bytes.
    const std::vector<Document> fiveRows = {{"A", 1, 10}, {"B", 2, 10}, {"C", 3, 10}, {"D", 4, 10}, {"E", 5, 10}};
    struct Case {
        const char* what;
        std::vector<Document> rows;
        std::optional<std::string> active;
        std::uint64_t memory;
        // Counts photos beside the active one, so 3 keeps four of the five rows when one is
        // active.
        int keep;
        Ids decoded;
        Ids thumbnailOnly;
        Ids releaseCaches;
    };
    // The active row stays decoded even when it alone exceeds the budget, as 100 does against 10.
    // It is also the only one left out of releaseCaches, so an active id that matches no row
    // releases all of them. Negative counts act as zero.
    const std::vector<Case> cases = {
        {"three recent kept", fiveRows, "E", ample, 3, {"E", "D", "C", "B"}, {"A"}, {"A", "B", "C", "D"}},
        {"active alone over budget", {{"A", 1, 10}, {"B", 2, 100}}, "B", 40, 3, {"B"}, {"A"}, {"A"}},
        // Budget 10 (a quarter of 40): 4 + 6 = 10 fits exactly.
        {"budget equal to total", {{"A", 1, 6}, {"B", 2, 4}}, "B", 40, 3, {"A", "B"}, {}, {"A"}},
        // No active row, budget 5: 3 fits, 3 + 9 does not, and the smaller 1 after it is not tried.
        {"walk stops at first misfit",
         {{"X", 3, 3}, {"Y", 2, 9}, {"Z", 1, 1}},
         std::nullopt,
         20,
         3,
         {"X"},
         {"Y", "Z"},
         {"X", "Y", "Z"}},
        {"keep zero", fiveRows, "E", ample, 0, {"E"}, {"A", "B", "C", "D"}, {"A", "B", "C", "D"}},
        {"keep negative", fiveRows, "E", ample, -4, {"E"}, {"A", "B", "C", "D"}, {"A", "B", "C", "D"}},
        {"active names no row", fiveRows, "Q", ample, 3, {"E", "D", "C"}, {"A", "B"}, {"A", "B", "C", "D", "E"}},
        {"ties by greater id", {{"a", 1, 1}, {"b", 1, 1}}, std::nullopt, ample, 1, {"b"}, {"a"}, {"a", "b"}},
        {"empty", {}, "E", ample, 3, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto plan = TabMemoryPolicy::plan(c.rows, c.active, c.memory, c.keep);
        EXPECT_EQ(plan.decoded, c.decoded);
        EXPECT_EQ(plan.thumbnailOnly, c.thumbnailOnly);
        EXPECT_EQ(plan.releaseCaches, c.releaseCaches);
        // Input order does not matter.
        auto reversed = c.rows;
        std::reverse(reversed.begin(), reversed.end());
        EXPECT_EQ(TabMemoryPolicy::plan(reversed, c.active, c.memory, c.keep), plan);
    }
}

TEST(TabMemoryPolicyTest, ByteCounts) {
    EXPECT_EQ(TabMemoryPolicy::decodedBytes(6000, 4000, 8), 96'000'000);
    // Four bytes per pixel at 8 bits, 6000 × 4000 × 4, and twice that at 16 bits. A negative side
    // counts as zero.
    EXPECT_EQ(TabMemoryPolicy::decodedBytes(6000, 4000, 16), 192'000'000);
    EXPECT_EQ(TabMemoryPolicy::decodedBytes(-5, 4000, 8), 0);
    engine::SourceImage source;
    source.image = std::make_shared<const engine::PixelImage>(
        engine::PixelImage::create(600, 400, 4, 8, true, engine::ColourSpace::sRGB()));
    // The source takes 600 × 400 × 4 = 960,000 bytes, and the given size adds 16 bytes per pixel.
    // An invalid size drops only that second part.
    EXPECT_EQ(TabMemoryPolicy::residentBytes(source, 600, 400), 960'000 + 3'840'000);
    EXPECT_EQ(TabMemoryPolicy::residentBytes(source, -1, 400), 960'000);
    // 16 GiB with the defaults budgets 4 GiB: a 4 GiB active row and a 1-byte candidate don't fit.
    auto plan = TabMemoryPolicy::plan({{"A", 2, 4294967296}, {"B", 1, 0}, {"C", 0, 1}}, "A", 17179869184ull);
    // B still fits because it adds nothing to a total that already equals the budget, while C's
    // single byte goes over.
    EXPECT_EQ(plan.decoded, (Ids{"A", "B"}));
}

} // namespace
} // namespace pelorin::window
