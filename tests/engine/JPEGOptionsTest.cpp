/*
 * Covers the JPEG and WebP settings from both ends: how options are limited, stored and read back,
 * and how the subsampling of a finished JPEG is found from its bytes. The stored-option tests run
 * on a settings file in a temporary home, installed as the standard one before each test. The
 * header tests build tiny JPEG streams by hand, with no image data, because the reader needs only
 * the segments up to the frame header. The last test checks WebP size limits, metadata choices and
 * error texts.
 */
#include "engine/JPEGOptions.h"
#include "engine/ColourPolicy.h"
#include "engine/EngineTypes.h"
#include "engine/WebPOptions.h"

#include "platform/Settings.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

using namespace pelorin::engine;
using pelorin::platform::Settings;

namespace {

struct StoredOptionsTest : ::testing::Test {
    // Must stay above settings: members are initialised in declaration order, and the settings
    // path is built from home.
    pelorin::testkit::TempHome home;
    std::shared_ptr<Settings> settings = std::make_shared<Settings>(home.configHome() / "Pelorin" / "defaults.json");
    // saved() and save() take no settings argument, so the test's own store has to be the standard
    // one before they are called.
    void SetUp() override { Settings::setStandard(settings); }
};

// A JPEG stream: SOI, an APP0 segment, a DQT-like segment, then SOF0 with the given sampling bytes.
std::vector<std::uint8_t> jpegWith(std::vector<std::uint8_t> sampling, std::uint8_t sof = 0xC0) {
    // A segment length counts its own two bytes but not the marker, so 0x0006 covers the length
    // and JFIF. These are 15 bytes in all, which is where the frame header starts.
    std::vector<std::uint8_t> d{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x06, 'J', 'F', 'I', 'F', 0xFF, 0xDB, 0x00, 0x03, 0x00};
    const auto n = static_cast<std::uint8_t>(sampling.size());
    // The fixed part is 8 bytes: length 2, precision 1, height 2, width 2 and component count 1.
    // Each component adds 3, so three components give 17.
    const auto len = static_cast<std::uint8_t>(8 + 3 * n);
    std::vector<std::uint8_t> sofSeg{0xFF, sof, 0x00, len, 8, 0x00, 0x10, 0x00, 0x10, n};
    // A component is its id, its sampling byte and its quantisation table number. The sampling
    // byte holds the horizontal factor in the high four bits and the vertical in the low four.
    for (std::uint8_t c = 0; c < n; ++c) {
        sofSeg.push_back(c + 1);
        sofSeg.push_back(sampling[c]);
        sofSeg.push_back(0);
    }
    d.insert(d.end(), sofSeg.begin(), sofSeg.end());
    d.insert(d.end(), {0xFF, 0xD9});
    return d;
}

} // namespace

TEST(JPEGSubsamplingTest, ReadsTheFrameHeader) {
    using JPEGEncoder::actualSubsampling;
    // 0x22 gives the first component twice the samples of the others in both directions, which is
    // 4:2:0. With 0x11 throughout, every component has full resolution, which is 4:4:4.
    EXPECT_EQ(actualSubsampling(jpegWith({0x22, 0x11, 0x11})), JPEGSubsampling::yuv420);
    EXPECT_EQ(actualSubsampling(jpegWith({0x11, 0x11, 0x11})), JPEGSubsampling::yuv444);
    EXPECT_EQ(actualSubsampling(jpegWith({0x11, 0x11, 0x11}, 0xC2)), JPEGSubsampling::yuv444); // progressive
    EXPECT_FALSE(actualSubsampling(jpegWith({0x21, 0x11, 0x11})));                             // 4:2:2
    // The two chroma components disagree, so no single subsampling describes the picture.
    EXPECT_FALSE(actualSubsampling(jpegWith({0x22, 0x21, 0x11})));
    EXPECT_FALSE(actualSubsampling(jpegWith({0x11}))); // grey
    EXPECT_FALSE(actualSubsampling(jpegWith({})));     // no components
    auto good = jpegWith({0x22, 0x11, 0x11});
    // Every truncation ends inside a segment or frame header and yields nothing, never a read past the end.
    const std::size_t sofAt = 15;
    // The frame header takes 10 bytes plus 3 for each of three components, so it ends at 15 + 10 +
    // 9 = 34. The longest cut keeps 33 bytes and lacks just the last one.
    for (std::size_t cut = 0; cut < sofAt + 10 + 9; ++cut) {
        std::vector<std::uint8_t> part(good.begin(), good.begin() + static_cast<long>(cut));
        EXPECT_FALSE(actualSubsampling(part)) << cut;
    }
    // Without the start-of-image marker the stream is refused, even though the frame header is
    // intact.
    good[0] = 0x00;
    EXPECT_FALSE(actualSubsampling(good));
    // A segment length pointing far past the end.
    std::vector<std::uint8_t> hostile{0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 0x00, 0x00};
    EXPECT_FALSE(actualSubsampling(hostile));
    // Fill bytes and standalone markers are skipped.
    auto padded = jpegWith({0x22, 0x11, 0x11});
    // FF 01 and FF D0 have no length field. A reader that expected one after FF 01 would take FF
    // D0 as a length of 65,488 and run past the frame header.
    padded.insert(padded.begin() + 2, {0x00, 0xFF, 0x01, 0xFF, 0xD0});
    EXPECT_EQ(actualSubsampling(padded), JPEGSubsampling::yuv420);
}

TEST_F(StoredOptionsTest, JPEGOptions) {
    EXPECT_EQ(JPEGOptions::saved(), JPEGOptions());
    // Quality and floor are both raised to at least 1.
    EXPECT_EQ((JPEGOptions{0, {}, {}, 0}.normalized()), (JPEGOptions{1, {}, {}, 1}));
    // The floor may not exceed the quality, so 90 comes down to 80.
    EXPECT_EQ((JPEGOptions{80, {}, {}, 90}.normalized().floor), 80);
    EXPECT_EQ((JPEGOptions{150, {}, {}, 40}.normalized().quality), 100);

    // Stored values may be out of range, so reading applies the same limits: quality 150 becomes
    // 100 and floor 0 becomes 1. A byte limit of 0 and an unknown subsampling both read back as
    // unset.
    settings->set("jpeg.quality", 150);
    settings->set("jpeg.floor", 0);
    settings->set("jpeg.maxBytes", 0);
    settings->set("jpeg.subsampling", "4:2:2");
    auto o = JPEGOptions::saved();
    EXPECT_EQ(o, (JPEGOptions{100, {}, {}, 1}));
    // The quality is still stored as 150 and read as 100, so the floor of 500 is cut to that same
    // 100.
    settings->set("jpeg.floor", 500);
    EXPECT_EQ(JPEGOptions::saved().floor, 100);

    JPEGOptions custom{70, JPEGSubsampling::yuv444, 500000, 30};
    custom.save();
    EXPECT_EQ(JPEGOptions::saved(), custom);
    EXPECT_EQ(settings->stringValue("jpeg.subsampling"), "4:4:4");
    // Saving the defaults must overwrite the custom values stored above, otherwise the old byte
    // limit and subsampling would come back on the next read.
    JPEGOptions{}.save();
    EXPECT_EQ(settings->stringValue("jpeg.subsampling"), "");
    EXPECT_EQ(settings->intValue("jpeg.maxBytes"), 0);
    EXPECT_EQ(JPEGOptions::saved(), JPEGOptions());
}

TEST_F(StoredOptionsTest, WebPOptions) {
    using WebPEncoder::WebPOptions;
    EXPECT_EQ(WebPOptions::saved(), WebPOptions());
    // Quality is held to 0 to 100 and effort to 0 to 6, while the flag passes through unchanged.
    EXPECT_EQ((WebPOptions{false, 150, 9}.normalized()), (WebPOptions{false, 100, 6}));
    EXPECT_EQ((WebPOptions{true, -5, -1}.normalized()), (WebPOptions{true, 0, 0}));
    settings->set("webp.effort", 12);
    EXPECT_EQ(WebPOptions::saved().effort, 6);
    WebPOptions custom{true, 42.5f, 2};
    custom.save();
    EXPECT_EQ(WebPOptions::saved(), custom);
}

TEST(WebPEncoderVocabularyTest, PreflightPolicyAndErrors) {
    EXPECT_NO_THROW(WebPEncoder::preflight(16383, 100));
    try {
        // 16,383 is the largest side allowed, so one pixel more on either side must throw. FAIL
        // catches the case where it returns normally.
        WebPEncoder::preflight(100, 16384);
        FAIL();
    } catch (const EngineError& e) {
        EXPECT_EQ(e.kind(), EngineError::Kind::webPDimensionExceeded);
        EXPECT_EQ(e.width(), 100);
        EXPECT_EQ(e.height(), 16384);
    }
    ColourPolicy p;
    // Only the ICC setting is changed, so the checks below also fix the defaults: EXIF is kept and
    // GPS data is stripped.
    p.icc = MetadataToggle::strip;
    WebPEncoder::MetadataPolicy m(p);
    EXPECT_FALSE(m.keepICC);
    EXPECT_TRUE(m.keepEXIF);
    EXPECT_TRUE(m.stripGPS);
    EXPECT_STREQ(WebPEncoder::EncoderError::encode(-1).what(), "The WebP encoder failed (code -1).");
    EXPECT_STREQ(WebPEncoder::EncoderError::mux(-2).what(), "The WebP metadata mux failed (code -2).");
    EXPECT_STREQ(WebPEncoder::EncoderError::invalidImage().what(),
                 "The WebP encoder could not read the rendered pixels.");
    EXPECT_STREQ(WebPEncoder::EncoderError::configuration().what(), "The WebP encoder rejected its configuration.");
}
