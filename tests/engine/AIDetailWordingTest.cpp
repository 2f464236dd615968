#include "engine/AIDetailWording.h"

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
    const auto t = EP::tiling();
    EXPECT_EQ(t.size(), 8u);
    EXPECT_EQ(t["stride"], 192);
    EXPECT_EQ(t["blend"], "linear_edge_feather");
}
