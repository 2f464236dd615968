/*
 * Checks how the colour policy is read from settings, written back and turned into a flatten
 * colour. Reading prefers a recognised value under a "colour." key, then a legacy Boolean, then
 * the default. The settings tests go through the process-wide standard store, which the fixture
 * replaces before each test; the parsing and raw value tests need no store.
 */
#include "engine/ColourPolicy.h"

#include "platform/Settings.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

using namespace pelorin::engine;
using pelorin::platform::Settings;

namespace {

struct ColourPolicyTest : ::testing::Test {
    pelorin::testkit::TempHome home;
    // Built from home's path, so it has to stay declared after home: members are initialised in
    // declaration order.
    std::shared_ptr<Settings> settings = std::make_shared<Settings>(home.configHome() / "Pelorin" / "defaults.json");
    void SetUp() override { Settings::setStandard(settings); }
};

} // namespace

TEST_F(ColourPolicyTest, DefaultsAndLegacyKeys) {
    EXPECT_EQ(ColourPolicy::saved(), ColourPolicy());
    EXPECT_EQ(ColourPolicy().gps, MetadataToggle::strip);

    settings->set("colour.profilePolicy", "sRGB"); // wrong case: the legacy key decides
    settings->set("keepProfile", false);
    EXPECT_EQ(ColourPolicy::saved().profilePolicy, ProfilePolicy::srgb);
    // A recognised new value wins although keepProfile still says false.
    settings->set("colour.profilePolicy", "keep");
    EXPECT_EQ(ColourPolicy::saved().profilePolicy, ProfilePolicy::keep);
    settings->remove("colour.profilePolicy");
    settings->set("keepProfile", "NO"); // legacy string Boolean
    EXPECT_EQ(ColourPolicy::saved().profilePolicy, ProfilePolicy::srgb);
    settings->set("keepProfile", 1);
    EXPECT_EQ(ColourPolicy::saved().profilePolicy, ProfilePolicy::keep);

    settings->set("stripGPS", false);
    EXPECT_EQ(ColourPolicy::saved().gps, MetadataToggle::keep);
    settings->set("colour.gps", "strip");
    EXPECT_EQ(ColourPolicy::saved().gps, MetadataToggle::strip);
    settings->set("colour.gps", "STRIP");
    EXPECT_EQ(ColourPolicy::saved().gps, MetadataToggle::keep); // unrecognised → legacy false → keep

    settings->set("colour.icc", "nonsense");
    EXPECT_EQ(ColourPolicy::saved().icc, MetadataToggle::keep);
    settings->set("colour.flattenColour", "");
    EXPECT_EQ(ColourPolicy::saved().flattenColour, "white");
    // Reading does not judge the colour: the text comes back as stored, and the error is thrown
    // only when it is resolved.
    settings->set("colour.flattenColour", "tomato");
    const ColourPolicy p = ColourPolicy::saved();
    EXPECT_EQ(p.flattenColour, "tomato");
    try {
        p.resolveFlattenColourLinear();
        FAIL();
    } catch (const ColourPolicyError& e) {
        EXPECT_STREQ(e.what(), "“tomato” isn’t a colour Pelorin understands for flattening transparency.");
    }
}

TEST_F(ColourPolicyTest, SaveRoundTripsEveryCombination) {
    for (int bits = 0; bits < 32; ++bits) {
        // Each bit sets one of the five two-way choices, so 0 to 31 covers them all; 5 gives sRGB
        // and stripped EXIF. The flatten colour has to come back with its space and letter case
        // untouched.
        ColourPolicy p;
        p.profilePolicy = (bits & 1) ? ProfilePolicy::srgb : ProfilePolicy::keep;
        p.icc = (bits & 2) ? MetadataToggle::strip : MetadataToggle::keep;
        p.exif = (bits & 4) ? MetadataToggle::strip : MetadataToggle::keep;
        p.xmp = (bits & 8) ? MetadataToggle::strip : MetadataToggle::keep;
        p.gps = (bits & 16) ? MetadataToggle::strip : MetadataToggle::keep;
        p.flattenColour = bits % 3 ? " #AbC" : "Black";
        p.save();
        EXPECT_EQ(ColourPolicy::saved(), p) << bits;
    }
    EXPECT_EQ(settings->stringValue("colour.gps"), "strip");
    // Saving writes the new key without creating the legacy one.
    EXPECT_FALSE(settings->contains("stripGPS"));
}

TEST(FlattenColourTest, Parsing) {
    struct Row {
        const char* text;
        std::optional<std::string> canonical;
    };
    // An empty canonical means the text is refused, by an exception from one function and an empty
    // result from the other. Spaces and tabs around the text are dropped but a newline is not, the
    // # is optional, and three digits are doubled, so #abc becomes #AABBCC. White stays a word
    // while black turns into hex.
    const Row rows[] = {
        {"  White\t", "white"}, {"white", "white"},         {"black", "#000000"},        {"#fff", "#FFFFFF"},
        {"#abc", "#AABBCC"},    {" ABC ", "#AABBCC"},       {"aabbcc", "#AABBCC"},       {"#12345", std::nullopt},
        {"#ggg", std::nullopt}, {"0xffffff", std::nullopt}, {"#ffffffff", std::nullopt}, {"purple", std::nullopt},
        {"", std::nullopt},     {"#", std::nullopt},        {"white\n", std::nullopt},   {"#-12", std::nullopt},
    };
    for (const auto& r : rows) {
        if (r.canonical) {
            EXPECT_EQ(ColourPolicy::canonicalFlattenColour(r.text), *r.canonical) << r.text;
        } else {
            EXPECT_THROW(ColourPolicy::canonicalFlattenColour(r.text), ColourPolicyError) << r.text;
            EXPECT_FALSE(ColourPolicy::colourForFlattenColour(r.text)) << r.text;
        }
    }
    ColourPolicy grey;
    grey.flattenColour = "#808080";
    // The result is linear light: 0x80 is 128 / 255 ≈ 0.502 in sRGB, which decodes to about 0.216.
    EXPECT_NEAR(grey.resolveFlattenColourLinear().g, 0.2158605f, 1e-6);
    grey.flattenColour = "white";
    EXPECT_EQ(grey.resolveFlattenColourLinear().r, 1.0f);
    grey.flattenColour = "black";
    EXPECT_EQ(grey.resolveFlattenColourLinear().b, 0.0f);

    auto c = ColourPolicy::colourForFlattenColour("#abc");
    ASSERT_TRUE(c);
    // Here the components stay sRGB-encoded: #abc doubles to AA = 170 and CC = 204, each over 255.
    EXPECT_NEAR(c->r, 170 / 255.0, 1e-6);
    EXPECT_NEAR(c->b, 204 / 255.0, 1e-6);

    // 0.5 × 255 = 127.5 rounds up to 128, hex 80.
    EXPECT_EQ(ColourPolicy::flattenColourFor(SRGBColour{1, 0.5, 0}), "#FF8000");
    EXPECT_EQ(ColourPolicy::flattenColourFor(SRGBColour{0, 0, 0}), "black");
    EXPECT_EQ(ColourPolicy::flattenColourFor(SRGBColour{1, 1, 1}), "white");
    EXPECT_EQ(ColourPolicy::flattenColourFor(std::nullopt), "white");
    EXPECT_EQ(ColourPolicy::flattenColourFor(SRGBColour{1.4, -0.2, 0.5}), "#FF0080"); // clamped
}

TEST(ColourPolicyVocabularyTest, RawValues) {
    // Raw values match by exact case, which is why "sRGB" in the settings falls through to the
    // legacy key.
    EXPECT_EQ(ProfilePolicy::fromRawValue("srgb"), ProfilePolicy::srgb);
    EXPECT_FALSE(ProfilePolicy::fromRawValue("sRGB"));
    EXPECT_FALSE(MetadataToggle::fromRawValue("Keep"));
    EXPECT_EQ(MetadataToggle(MetadataToggle::strip).rawValue(), "strip");
    ColourPolicy a, b;
    b.flattenColour = "White";
    EXPECT_NE(a, b);
}
