#include "engine/AIDetailWording.h"

#include "engine/ai/EstimateEngine.h"

#include <gtest/gtest.h>

#include <limits>

namespace EP = pelorin::engine::EstimatePresentation;
using pelorin::engine::ResampleMethod;

TEST(EstimatePresentationTest, StrengthLabels) {
    const std::pair<double, const char*> rows[] = {
        {0.5, "50 %"},   {0.05, "10 %"},   {2.0, "100 %"}, {std::numeric_limits<double>::quiet_NaN(), "100 %"},
        {0.125, "13 %"}, {0.999, "100 %"}, {-3, "10 %"},   {std::numeric_limits<double>::infinity(), "100 %"},
        {0.1, "10 %"},
    };
    for (auto [strength, label] : rows) EXPECT_EQ(EP::strengthLabel(strength), label) << strength;
}

TEST(EstimatePresentationTest, DisclosureLines) {
    using nlohmann::json;
    EXPECT_EQ(EP::disclosureLines(json{{"disclosure", {"WEBP-16BIT-REDUCED", "CLAIM-ESTIMATE-EXPORT"}}}),
              (std::vector<std::string>{"Contains AI-estimated detail", "16-bit source reduced to 8-bit for WebP."}));
    EXPECT_EQ(EP::disclosureLines(json{{"disclosure", {"CLAIM-BGREMOVE", "CLAIM-BGREMOVE", "OTHER"}}}),
              (std::vector<std::string>{"Background removed using AI masking."}));
    EXPECT_TRUE(EP::disclosureLines(json::object()).empty());
    EXPECT_TRUE(EP::disclosureLines(json{{"disclosure", "CLAIM-BGREMOVE"}}).empty());
    EXPECT_TRUE(EP::disclosureLines(json{{"disclosure", {"CLAIM-BGREMOVE", 3}}}).empty());
    EXPECT_TRUE(EP::disclosureLines(json::array()).empty());
}

TEST(EstimatePresentationTest, Constants) {
    EXPECT_STREQ(EP::exportDisclosure, "Contains AI-estimated detail");
    EXPECT_EQ(EP::defaultMethod, ResampleMethod::estimate);
    EXPECT_EQ(EP::methods().size(), 3u);
    EXPECT_NE(std::string(EP::settingsText).find("Runs entirely on this computer — nothing is uploaded."),
              std::string::npos);
    EXPECT_NE(std::string(EP::settingsText).find("can’t recover"), std::string::npos);
}

// Receipts carry this text: it stays byte for byte what it was for today's grid.
TEST(EstimatePresentationTest, TilingText) {
    EXPECT_EQ(EP::tiling().dump(),
              R"({"blend":"linear_edge_feather","context":16,"grid":"fixed_image_coordinates","native_scale":4,)"
              R"("overlap":32,"padding":"edge_replication","stride":192,"tile_size":256})");
}

// The record describes the grid the tiler really lays, whatever its constants: origins one stride
// apart from minus the context, contributing windows (the tile less its context on both sides)
// overlapping by `overlap`, and a mosaic `native_scale` times the source.
TEST(EstimatePresentationTest, TilingFollowsTheTiler) {
    using pelorin::engine::EstimateEngine;
    const auto t = EP::tiling();
    const int tile = t["tile_size"], context = t["context"], stride = t["stride"], overlap = t["overlap"];
    const auto origins = EstimateEngine::gridOrigins(10 * tile);
    ASSERT_GE(origins.size(), 3u);
    EXPECT_EQ(origins[0], -context);
    for (std::size_t k = 1; k < origins.size(); ++k) EXPECT_EQ(origins[k] - origins[k - 1], stride) << k;
    // Window k is [origin + context, origin + tile - context).
    EXPECT_EQ((origins[0] + tile - context) - (origins[1] + context), overlap);
    EXPECT_EQ(tile, EstimateEngine::tileSize);
    EXPECT_EQ(t["native_scale"], EstimateEngine::scale);
}
