/*
 * Pins down the small value types the engine passes around and the exact wording of its errors.
 * The method, target and band mapping tests check plain values: names, clamping, scale factors and
 * equality. The error tests build each error through its factory function and compare the whole
 * sentence, so any change of wording, number format or rounding has to be made here as well. The
 * tests share no state and can run in any order.
 */
#include "engine/EngineTypes.h"

#include <gtest/gtest.h>

using namespace pelorin::engine;

// The order of allCases is part of what is checked, and the size is asserted first so that the
// indexing below stays in range.
TEST(ResampleMethodTest, RawValuesTitlesAndOrder) {
    ASSERT_EQ(ResampleMethod::allCases().size(), 3u);
    EXPECT_EQ(ResampleMethod::allCases()[0], ResampleMethod::exact);
    EXPECT_EQ(ResampleMethod::allCases()[2], ResampleMethod::estimate);
    EXPECT_EQ(ResampleMethod(ResampleMethod::estimate).title(), "Enhance (AI)");
    EXPECT_EQ(ResampleMethod(ResampleMethod::estimate).rawValue(), "estimate");
    EXPECT_EQ(ResampleMethod(ResampleMethod::exact).note(),
              "Lanczos 3 in linear light. Nothing added, nothing invented.");
    EXPECT_EQ(ResampleMethod::fromRawValue("clarity"), ResampleMethod::clarity);
    // Lookup by raw value is case-sensitive and does not accept the displayed title.
    EXPECT_FALSE(ResampleMethod::fromRawValue("Exact"));
    EXPECT_FALSE(ResampleMethod::fromRawValue("Enhance (AI)"));
}

TEST(ResampleTargetTest, ClampsAndFactors) {
    // Each side is raised to at least 1 on its own, so a target never has an empty side here, even
    // from zero or negative input.
    EXPECT_EQ(ResampleTarget(0, -5), ResampleTarget(1, 1));
    // A factor is returned only when both sides are the same whole multiple of the source: 4000 /
    // 1000 and 3000 / 750 are both 4.
    EXPECT_EQ(ResampleTarget(4000, 3000).integralFactor(1000, 750), 4);
    // One extra row is enough to lose the factor, because 3001 is not a multiple of 750.
    EXPECT_FALSE(ResampleTarget(4000, 3001).integralFactor(1000, 750));
    // Both sides divide evenly here, but to different factors: 4 across and 3 down.
    EXPECT_FALSE(ResampleTarget(4000, 2250).integralFactor(1000, 750));
    EXPECT_EQ(ResampleTarget(1000, 750).integralFactor(1000, 750), 1);
    // Halving is not a whole factor, so a reduction yields nothing, while the unchanged size above
    // counts as 1.
    EXPECT_FALSE(ResampleTarget(500, 375).integralFactor(1000, 750));
    // A source side of zero yields no factor instead of a division by zero.
    EXPECT_FALSE(ResampleTarget(10, 10).integralFactor(0, 10));
    // The two scales are independent: 10 / 3 across and 10 / 2 down.
    auto [sx, sy] = ResampleTarget(10, 10).scale(3, 2);
    EXPECT_DOUBLE_EQ(sx, 10.0 / 3.0);
    EXPECT_DOUBLE_EQ(sy, 5.0);
    // Swapping width and height must change the hash, so a hash that merely adds or XORs the two
    // sides would not pass.
    EXPECT_NE(std::hash<ResampleTarget>()(ResampleTarget(1, 2)), std::hash<ResampleTarget>()(ResampleTarget(2, 1)));
}

TEST(BandMappingTest, GlobalCarriesItsFrame) {
    // The eight values differ, so a field filled from the wrong position would show; outputY is
    // the fourth.
    BandFrame f{1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_TRUE(BandMapping::global(f).isGlobal());
    EXPECT_EQ(BandMapping::global(f).frame->outputY, 4);
    EXPECT_TRUE(BandMapping::local().isLocal());
    EXPECT_NE(BandMapping::global(f), BandMapping::local());
}

TEST(EngineErrorTest, SentencesAndSuggestions) {
    const std::string nothing = "Nothing was written.";
    struct Case {
        // An expected nullopt is checked too: it means the error must offer no suggestion at all.
        EngineError error;
        std::string text;
        std::optional<std::string> suggestion;
    };
    // File names in the sentences are the last path component only. Sizes in memory count in units
    // of 2^30 bytes: 1,600,160,000 / 1,073,741,824 gives 1.49 GB. Megapixels are millions of
    // pixels: 17,320 × 17,320 is 299,982,400, shown as 300. A photo of 268,435,457 pixels would
    // round to 268, the same figure as the limit in its own sentence, so it must read 269.
    const Case cases[] = {
        {EngineError::unreadable("/a/b/x.png"), "“x.png” couldn’t be read as an image.", std::nullopt},
        {EngineError::multiFrame("/a/b/burst.heic", 12),
         "“burst.heic” contains 12 frames. Pelorin enlarges single still images, so it was not converted.", nothing},
        {EngineError::unsupportedFormat("/p/a.gif"),
         "“a.gif” is a GIF. GIF images aren’t supported — choose a JPEG, PNG, TIFF or HEIC still image.", nothing},
        {EngineError::unsupportedDepth("/p/a.tif", 32),
         "“a.tif” uses 32-bit samples that couldn’t be converted to 8- or 16-bit, so it was not converted.", nothing},
        {EngineError::tooLarge(20000, 10001, 1600160000),
         "This export would be 20,000 × 10,001 pixels (1.49 GB in memory), more than this version can build. "
         "Choose a smaller scale.",
         std::nullopt},
        {EngineError::webPDimensionExceeded(16384, 100),
         "WebP supports at most 16,383 pixels on either side; this export is 16,384 × 100. Choose a smaller size.",
         std::nullopt},
        {EngineError::animatedWebP("/x/anim.webp", 3),
         "“anim.webp” is an animated WebP with 3 frames. Animated WebP export is not supported.", std::nullopt},
        {EngineError::processingFailed("orientation", -1),
         "The resampler failed at the orientation stage (image-processing error -1).", std::nullopt},
        {EngineError::encode("/out/big.png"), "The file couldn’t be written to “big.png”.",
         "Check that the folder allows writing and that the disk has space, then export again."},
        {EngineError::missingDisclosure("CLAIM-BGREMOVE"),
         "Internal error: this export requires disclosure “CLAIM-BGREMOVE”, which was not provided. Nothing was "
         "written.",
         std::nullopt},
        {EngineError::nameTaken("/out/big.png"),
         "Another file took the name “big.png” while this export was being written, so the export was not saved. "
         "That file was left as it is.",
         std::nullopt},
        {EngineError::cancelled(), "Stopped.", nothing},
        {EngineError::jpegEncode(), "The JPEG encoder failed.", std::nullopt},
        // Photos too large: their size in megapixels against what Pelorin opens, never shown as
        // the limit itself; or their pixels against an output's cap, with an 8-bit output where
        // that takes them.
        {EngineError::sourceTooLargeToOpen("/p/big900.tif", 17320, 17320),
         "“big900.tif” is 300 megapixels; Pelorin opens photos of up to 268 megapixels.", std::nullopt},
        {EngineError::sourceTooLargeToOpen("/p/edge.tif", 268435457, 1),
         "“edge.tif” is 269 megapixels; Pelorin opens photos of up to 268 megapixels.", std::nullopt},
        {EngineError::sourceTooLargeToOpen("/p/pano.jpg", 60000, 6500),
         "“pano.jpg” is 390 megapixels; Pelorin opens photos of up to 268 megapixels.", std::nullopt},
        {EngineError::sourceTooLargeToEnlarge("/p/huge.png", 100000, 100000, 400000000),
         "“huge.png” is 100,000 × 100,000 pixels, too large to enlarge: even at its own size it is over the "
         "400,000,000-pixel limit for any output.",
         std::nullopt},
        {EngineError::sourceTooLargeToEnlarge("/p/deep.png", 15000, 15000, 200000000),
         "“deep.png” is 15,000 × 15,000 pixels, too large to enlarge: even at its own size it is over the "
         "200,000,000-pixel limit for this output. Choose an 8-bit output format.",
         std::nullopt},
        // Over the 16-bit cap but too large to open: an 8-bit output would not help.
        {EngineError::sourceTooLargeToEnlarge("/p/deep.tif", 17320, 17320, 200000000),
         "“deep.tif” is 17,320 × 17,320 pixels, too large to enlarge: even at its own size it is over the "
         "200,000,000-pixel limit for this output.",
         std::nullopt},
    };
    // The sentence is printed with a failed suggestion check, since the loop gives no other hint
    // of which row failed.
    for (const auto& c : cases) {
        EXPECT_EQ(std::string(c.error.what()), c.text);
        EXPECT_EQ(c.error.recoverySuggestion(), c.suggestion) << c.text;
    }
    // Besides the sentence, an error keeps its kind and code, so callers can branch without
    // parsing text.
    EXPECT_EQ(EngineError::multiFrame("/a", 2).kind(), EngineError::Kind::multiFrame);
    EXPECT_EQ(EngineError::processingFailed("resample", 7).code(), 7);
}

TEST(SourceProtectionErrorTest, Sentences) {
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two char pointers would compare
    // addresses.
    EXPECT_STREQ(SourceProtectionError::originalDestination().what(),
                 "The original cannot be replaced. Choose a different output name.");
    EXPECT_STREQ(SourceProtectionError::changedSource().what(),
                 "The source file changed after loading. Reopen it before exporting.");
    EXPECT_STREQ(SourceProtectionError::missingSource().what(),
                 "The source file is no longer there: it was moved, renamed or deleted after it was opened. Open it "
                 "again from where it is now, then export it.");
    EXPECT_FALSE(SourceProtectionError::changedSource().recoverySuggestion());
}
