/*
 * Checks the conversion between live export options and the snapshot stored with the queue, in
 * both directions. snapshot() limits the JPEG and WebP numbers and turns enums into text;
 * options() parses the text back and rejects most unknown words with an error. The limits are not
 * symmetrical: a stored JPEG quality is taken as it stands when read, while the estimate strength
 * is limited on reading. The canvas is not carried over.
 */
#include "export/ExportOptionsSnapshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace pelorin;
using exporting::ExportOptions;

TEST(ExportOptionsSnapshot, ClampsJPEGAndWebPNumbers) {
    struct Case {
        int quality, floor;
        float webpQuality;
        int effort;
        long long wantQuality, wantFloor;
        float wantWebp;
        int wantEffort;
    };
    // Quality is limited to 1–100 first, and the floor then to 1 up to that result. So quality 0
    // with floor 40 gives 1 and 1, and 80 with 90 gives 80 and 80. WebP quality is held to 0–100,
    // with NaN becoming 100, and effort to 0–6.
    const Case cases[] = {
        {0, 40, 85, 4, 1, 1, 85, 4},
        {150, 40, 85, 4, 100, 40, 85, 4},
        {80, 90, 85, 4, 80, 80, 85, 4},
        {95, 0, 85, 4, 95, 1, 85, 4},
        {95, 40, -5, 9, 95, 40, 0, 6},
        {95, 40, 120, -1, 95, 40, 100, 0},
        {95, 40, std::numeric_limits<float>::quiet_NaN(), 4, 95, 40, 100, 4},
    };
    for (const auto& c : cases) {
        ExportOptions o;
        o.jpeg.quality = c.quality;
        o.jpeg.floor = c.floor;
        o.webp.lossyQuality = c.webpQuality;
        o.webp.effort = c.effort;
        const auto s = exporting::snapshot(o);
        EXPECT_EQ(s.jpegQuality, c.wantQuality) << c.quality;
        EXPECT_EQ(s.jpegFloor, c.wantFloor) << c.floor;
        EXPECT_EQ(s.webpQuality, c.wantWebp) << c.webpQuality;
        EXPECT_EQ(s.webpEffort, c.wantEffort) << c.effort;
    }
}

TEST(ExportOptionsSnapshot, RoundTripKeepsEverythingButTheCanvas) {
    ExportOptions o;
    // Size mode, format, method, strength and the follow flag all differ from the built-in
    // defaults, so a field lost on the way would show up as its default.
    o.sizeMode = engine::SizeMode::boundingBox;
    o.boxWidth = 3000;
    o.boxHeight = 2000;
    o.format = engine::ExportFormat::webp;
    o.formatFollowsSource = true;
    o.method = engine::ResampleMethod::clarity;
    o.colourPolicy.profilePolicy = engine::ProfilePolicy::srgb;
    o.colourPolicy.exif = engine::MetadataToggle::strip;
    o.colourPolicy.flattenColour = "#FFAA00";
    o.jpeg.subsampling = engine::JPEGSubsampling::yuv420;
    o.jpeg.maxBytes = 500000;
    o.webp.lossless = true;
    o.estimateStrength = 0.7;
    o.canvas = subject::Canvas{};
    o.canvas->mode = "exact";

    const auto s = exporting::snapshot(o);
    EXPECT_EQ(s.sizeMode, "boundingBox");
    EXPECT_EQ(s.format, "webp");
    EXPECT_EQ(s.method, "clarity");
    EXPECT_EQ(s.profile, "srgb");
    EXPECT_EQ(s.jpegSubsampling, "4:2:0");
    EXPECT_EQ(s.estimateStrength, 0.7);
    EXPECT_EQ(s.formatFollowsSource, true);

    ExportOptions back = exporting::options(s);
    EXPECT_FALSE(back.canvas);
    // The canvas is the one part expected to vanish, so it is dropped from the original before the
    // rest is compared.
    o.canvas.reset();
    EXPECT_EQ(back.sizeMode, o.sizeMode);
    EXPECT_EQ(back.format, o.format);
    EXPECT_EQ(back.method, o.method);
    EXPECT_EQ(back.colourPolicy, o.colourPolicy);
    EXPECT_EQ(back.jpeg, o.jpeg);
    EXPECT_EQ(back.webp, o.webp);
    EXPECT_EQ(back.estimateStrength, 0.7);
    EXPECT_TRUE(back.formatFollowsSource);
    EXPECT_EQ(back.boxWidth, 3000);
}

TEST(ExportOptionsSnapshot, RejectsUnknownOrMiscasedEnumTexts) {
    const auto good = exporting::snapshot(ExportOptions{});
    using Edit = void (*)(queue::ExportOptionsSnapshot&);
    // Each edit spoils one field of a valid snapshot. "Keep" and "X4" differ from known words only
    // in case, and an empty text is refused too.
    const Edit edits[] = {
        [](queue::ExportOptionsSnapshot& s) { s.format = "gif"; },
        [](queue::ExportOptionsSnapshot& s) { s.profile = "Keep"; },
        [](queue::ExportOptionsSnapshot& s) { s.sizeMode = "X4"; },
        [](queue::ExportOptionsSnapshot& s) { s.method = "lanczos"; },
        [](queue::ExportOptionsSnapshot& s) { s.gps = ""; },
    };
    for (auto edit : edits) {
        auto s = good;
        edit(s);
        // The exception is caught by hand because its kind is checked as well as its type.
        try {
            exporting::options(s);
            ADD_FAILURE() << "accepted";
        } catch (const queue::ExportQueueError& e) {
            EXPECT_EQ(e.kind(), queue::ExportQueueError::Case::invalidSavedSettings);
        }
    }
}

TEST(ExportOptionsSnapshot, ReadsLenientFields) {
    auto s = exporting::snapshot(ExportOptions{});
    // Unlike the enums above, an unknown subsampling text is no error; it reads as not set.
    s.jpegSubsampling = "4:1:1";
    s.formatFollowsSource.reset();
    struct Case {
        std::optional<double> stored;
        double want;
    };
    // A missing strength reads as 1.0, not the 0.5 of fresh options. Finite values are held to
    // 0.1–1.0, so 0.05 becomes 0.1 and 3.0 becomes 1.0; infinity and NaN also give 1.0.
    const Case cases[] = {
        {std::nullopt, 1.0}, {0.05, 0.1}, {3.0, 1.0}, {0.4, 0.4}, {std::numeric_limits<double>::infinity(), 1.0},
        {std::nan(""), 1.0}};
    for (const auto& c : cases) {
        s.estimateStrength = c.stored;
        const auto o = exporting::options(s);
        EXPECT_EQ(o.estimateStrength, c.want);
        EXPECT_FALSE(o.jpeg.subsampling);
        EXPECT_FALSE(o.formatFollowsSource);
    }
    // Stored numbers are taken as they are.
    s.jpegQuality = 150;
    EXPECT_EQ(exporting::options(s).jpeg.quality, 150);
}
