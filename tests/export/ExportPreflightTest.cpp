/*
 * Exercises the checks made on an item before its export, calling them directly with plain
 * numbers, so no image file is read or written. One group gives run a source size, a bit depth,
 * options and a confirm callback, then looks at the resolved size, the error thrown and whether
 * the callback was reached. The last test compares two byte estimates with a shared memory limit.
 */
#include "export/ExportPreflight.h"

#include <gtest/gtest.h>

using namespace pelorin;
using exporting::ExportOptions;
using exporting::ExportPreflightError;

namespace {
ExportOptions longEdge(engine::ExportFormat format, double pixels) {
    ExportOptions o;
    o.sizeMode = engine::SizeMode::longEdge;
    o.sizeValue = pixels;
    o.format = format;
    return o;
}
} // namespace

TEST(ExportPreflight, AsksOnlyForExactly16BitsToAnEightBitFormat) {
    struct Case {
        engine::ExportFormat format;
        int bits;
        bool asks;
    };
    // The 12-bit JPEG row separates a rule of exactly 16 from one of more than 8.
    const Case cases[] = {
        {engine::ExportFormat::png, 16, false},  {engine::ExportFormat::tiff, 16, false},
        {engine::ExportFormat::avif, 16, false}, {engine::ExportFormat::heic, 16, false},
        {engine::ExportFormat::jpeg, 8, false},  {engine::ExportFormat::jpeg, 12, false},
        {engine::ExportFormat::jpeg, 16, true},  {engine::ExportFormat::webp, 16, true},
    };
    for (const auto& c : cases) {
        int asked = 0;
        // The callback counts its calls, so asking twice would fail as well as not asking.
        // Returning true lets run go on to the size.
        const auto size = exporting::ExportPreflight::run(100, 50, c.bits, longEdge(c.format, 400), [&] {
            ++asked;
            return true;
        });
        EXPECT_EQ(asked, c.asks ? 1 : 0) << c.format << " " << c.bits;
        // The long side goes from 100 to 400, a scale of 4, so the short side becomes 50 × 4 =
        // 200.
        EXPECT_EQ(size, (engine::ResolvedSize{400, 200, 4.0, false}));
    }
}

TEST(ExportPreflight, DecliningFailsWithTheDisclosureError) {
    try {
        exporting::ExportPreflight::run(100, 50, 16, longEdge(engine::ExportFormat::jpeg, 400), [] { return false; });
        // Reached only if run returns despite the refusal; without it the test would then pass
        // unnoticed.
        FAIL();
    } catch (const ExportPreflightError& e) {
        EXPECT_STREQ(e.what(), "The 16-bit disclosure wasn’t confirmed, so this file was skipped.");
    }
}

TEST(ExportPreflight, WebPSideLimitIsCheckedBeforeAsking) {
    bool asked = false;
    auto confirm = [&] {
        asked = true;
        return true;
    };
    // At 8 bits no question is due, so asked stays false for the checks below.
    EXPECT_NO_THROW(
        exporting::ExportPreflight::run(1000, 500, 8, longEdge(engine::ExportFormat::webp, 16383), confirm));
    try {
        // 16 bits to WebP would normally ask, so an untouched flag shows that the size error came
        // first.
        exporting::ExportPreflight::run(1000, 500, 16, longEdge(engine::ExportFormat::webp, 16384), confirm);
        FAIL();
    } catch (const engine::EngineError& e) {
        EXPECT_EQ(e.kind(), engine::EngineError::Kind::webPDimensionExceeded);
        EXPECT_EQ(e.width(), 16384);
        EXPECT_EQ(e.height(), 8192);
    }
    EXPECT_FALSE(asked);
    // A size that cannot be resolved fails before the question too.
    EXPECT_THROW(exporting::ExportPreflight::run(1000, 500, 16, longEdge(engine::ExportFormat::jpeg, 10), confirm),
                 engine::DimensionError);
    EXPECT_FALSE(asked);
}

// Whether the next item's source steps may run while an item is in its text check: a camera
// photo's 4× export leaves room for the next photo, a 45-megapixel photo's 2× export does not,
// nor does a next source too large, and sizes that cannot be counted never fit.
TEST(ExportPreflight, NextSourceStepsFitBesideATextCheckOnlyWithinTheMemoryRule) {
    struct Case {
        const char* name;
        int sourceW, sourceH, outputW, outputH, nextW, nextH;
        bool fits;
    };
    // The first and fourth rows hold the same item, so only the larger next source changes the
    // answer.
    const Case cases[] = {
        {"3 MP at 4x, then 3 MP", 2000, 1500, 8000, 6000, 2000, 1500, true},
        {"24 MP at 2x, then 24 MP", 6000, 4000, 12000, 8000, 6000, 4000, false},
        {"45 MP at 2x", 8192, 5464, 16384, 10928, 2000, 1500, false},
        {"3 MP at 4x, then 45 MP", 2000, 1500, 8000, 6000, 8192, 5464, false},
        {"beyond counting", 2000, 1500, 1 << 30, 1 << 30, 2000, 1500, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const long long held = exporting::ExportPreflight::textCheckBytes(c.sourceW, c.sourceH, c.outputW, c.outputH);
        const long long coming = exporting::ExportPreflight::sourceStepBytes(c.nextW, c.nextH);
        using exporting::ExportPreflight::memoryLimit;
        // Testing held first keeps the subtraction from going negative, and subtracting avoids a
        // sum of two huge estimates that could overflow.
        EXPECT_EQ(held <= memoryLimit && coming <= memoryLimit - held, c.fits);
    }
}
