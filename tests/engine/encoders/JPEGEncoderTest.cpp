// The byte-cap quality search on a real photo, and what the report says.
#include "engine/encoders/JPEGEncoder.h"
#include "engine/EngineTypes.h"
#include "engine/ResampleEngine.h"
#include "testkit/TestImages.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace pelorin::engine;

namespace {

// Encodes a photo and small synthetic images as JPEG and compares the report with the bytes
// produced. The fixture loads the photo once and its tests encode it again and again with
// different options, using plain encodings at a fixed quality as the yardstick for the byte-cap
// search. The error and layout tests create their own images, so they run even where the sample
// photo is absent.
const std::filesystem::path kPhoto = pelorin::testkit::samplePhoto("astronaut");

// The photo is static and shared by the suite's tests. encode only borrows a pointer to its image,
// so it has to stay loaded until the last of them is done.
struct JPEGEncoderTest : ::testing::Test {
    static inline std::optional<SourceImage> photo;
    static void SetUpTestSuite() {
        if (std::filesystem::exists(kPhoto)) photo = ResampleEngine::load(kPhoto);
    }
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, so encode can use the optional
        // without checking it.
        if (!photo) GTEST_SKIP() << "the sample photos come with python3-skimage (scripts/bootstrap)";
    }
    JPEGEncoder::Encoded encode(JPEGOptions o) {
        encoders::EncoderInput input;
        input.image = photo->image.get();
        return JPEGEncoder::encode(input, o);
    }
    // No cap is given, so no search takes place and the size belongs to exactly this quality.
    long long sizeAt(int q) { return encode({.quality = q}).report.bytesActual; }
};

} // namespace

TEST_F(JPEGEncoderTest, DefaultsAndClamping) {
    auto plain = encode({});
    EXPECT_EQ(plain.report.qualityUsed, 95);
    EXPECT_FALSE(plain.report.floorHit);
    EXPECT_FALSE(plain.report.maxBytes);
    EXPECT_EQ(plain.report.bytesActual, static_cast<long long>(plain.data.size()));
    EXPECT_EQ(plain.report.subsamplingActual, JPEGSubsampling::yuv420); // libjpeg's automatic choice

    // Quality and floor are raised to 1, the lowest allowed, while the report also keeps the 0
    // that was asked for.
    auto lowest = encode({.quality = 0, .floor = 0});
    EXPECT_EQ(lowest.report.qualityUsed, 1);
    EXPECT_EQ(lowest.report.floor, 1);
    EXPECT_EQ(lowest.report.qualityRequested, 0);
    EXPECT_EQ(lowest.report.floorRequested, 0);

    EXPECT_EQ(encode({.subsampling = JPEGSubsampling::yuv444}).report.subsamplingActual, JPEGSubsampling::yuv444);
    auto r = encode({.subsampling = JPEGSubsampling::yuv420}).report;
    EXPECT_EQ(r.subsamplingRequested, JPEGSubsampling::yuv420);
    EXPECT_EQ(r.subsamplingActual, JPEGSubsampling::yuv420);
}

TEST_F(JPEGEncoderTest, ByteCapSearch) {
    // The ends of the default search: 40 is the default floor and 95 the default quality. If their
    // sizes weren't in this order, the cap halfway between them would prove nothing.
    const long long at40 = sizeAt(40), at95 = sizeAt(95);
    ASSERT_LT(at40, at95);

    // A cap that the first attempt meets: one encoding at the requested quality.
    auto roomy = encode({.maxBytes = at95 + 1});
    EXPECT_EQ(roomy.report.qualityUsed, 95);
    EXPECT_FALSE(roomy.report.floorHit);

    // A cap in between: the highest quality that fits.
    const long long cap = (at40 + at95) / 2;
    auto fitted = encode({.maxBytes = cap});
    EXPECT_FALSE(fitted.report.floorHit);
    EXPECT_LE(fitted.report.bytesActual, cap);
    EXPECT_GT(fitted.report.qualityUsed, 40);
    EXPECT_LT(fitted.report.qualityUsed, 95);
    // One step higher no longer fits, so a search that stopped a step too early would fail here.
    EXPECT_GT(sizeAt(fitted.report.qualityUsed + 1), cap);
    EXPECT_EQ(fitted.report.maxBytes, cap);

    // Impossible caps: the floor encoding, reported as such.
    for (long long impossible : {at40 - 1, 0LL, -5LL}) {
        auto floor = encode({.maxBytes = impossible});
        EXPECT_TRUE(floor.report.floorHit) << impossible;
        EXPECT_EQ(floor.report.qualityUsed, 40);
        EXPECT_EQ(floor.report.bytesActual, at40);
    }

    // A floor above the quality: the effective floor is the quality, and it is the answer.
    auto clamped = encode({.quality = 80, .maxBytes = 1000, .floor = 90});
    EXPECT_EQ(clamped.report.floor, 80);
    EXPECT_EQ(clamped.report.floorRequested, 90);
    EXPECT_EQ(clamped.report.qualityUsed, 80);
    EXPECT_TRUE(clamped.report.floorHit);
}

TEST(JPEGEncoderErrorsTest, UnencodableImageIsAJPEGError) {
    ColourSpace cmyk;
    cmyk.model = ColourSpace::Model::cmyk;
    auto image = PixelImage::create(4, 4, 4, 8, false, cmyk, false, true);
    encoders::EncoderInput input;
    input.image = &image;
    // Written out instead of using EXPECT_THROW because the kind of the error is checked too. FAIL
    // is reached only if nothing was thrown.
    try {
        JPEGEncoder::encode(input, {});
        FAIL();
    } catch (const EngineError& e) {
        EXPECT_EQ(e.kind(), EngineError::Kind::jpegEncode);
    }
}

TEST(JPEGEncoderErrorsTest, DeepAndGreyImagesAreWrittenAsEightBit) {
    ColourSpace grey;
    grey.model = ColourSpace::Model::grey;
    struct Row {
        int channels, bits;
        bool alpha;
        ColourSpace cs;
        int components;
    };
    // Alpha and the extra depth don't reach the file: four channels at 16 bits give three
    // components, and grey with alpha gives one.
    const Row rows[] = {{4, 16, true, ColourSpace::sRGB(), 3},
                        {3, 8, false, ColourSpace::sRGB(), 3},
                        {1, 8, false, grey, 1},
                        {2, 16, true, grey, 1}};
    for (const auto& r : rows) {
        auto image = PixelImage::create(16, 16, r.channels, r.bits, r.alpha, r.cs, false, true);
        encoders::EncoderInput input;
        input.image = &image;
        auto encoded = JPEGEncoder::encode(input, {.quality = 90});
        ASSERT_GT(encoded.data.size(), 100u);
        // The frame header's precision is 8 and it lists the expected number of components.
        const auto& d = encoded.data;
        // Starts after the two-byte start marker and looks for a baseline (C0) or extended (C1)
        // frame header. From the marker, the length is at +2, precision at +4, height at +5, width
        // at +7 and the component count at +9, which is why nine more bytes must exist.
        std::size_t sof = 2;
        while (sof + 9 < d.size() && !(d[sof] == 0xFF && (d[sof + 1] == 0xC0 || d[sof + 1] == 0xC1))) ++sof;
        ASSERT_LT(sof + 9, d.size());
        EXPECT_EQ(d[sof + 4], 8);
        EXPECT_EQ(d[sof + 9], r.components);
        // Chroma subsampling has no meaning for a single component, so a grey file reports none.
        EXPECT_EQ(encoded.report.subsamplingActual.has_value(), r.components == 3);
    }
}
