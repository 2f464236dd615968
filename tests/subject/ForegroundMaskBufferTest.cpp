/*
 * Follows a segmentation mask from its raw pixel buffer to a suggested crop centre.
 * ForegroundMaskBuffer::decode locks the buffer, refuses what it cannot read and copies the rest
 * into clamped floats; SubjectAwareFraming reduces the mask to its weighted centre;
 * SuggestedFramingProposal uses that point or falls back to the middle of the image. Fake
 * segmenters replace the network, so the masks and the expected points are exact. The last test
 * covers the record of which framework, model and system did the analysis.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "subject/AnalysisProvenance.h"
#include "subject/ForegroundMaskBuffer.h"
#include "subject/SubjectAwareFraming.h"
#include "subject/SubjectTestSupport.h"

namespace pelorin::subject {
namespace {

using Kind = ForegroundMaskBuffer::DecodeError::Kind;

// Turns the exception into its kind and also checks that the lock count is back to 0, so every
// refusal tested through it proves that decode leaves no lock behind. If nothing is thrown the
// test has already failed, and the returned kind only satisfies the compiler.
Kind decodeError(const MaskPixelBuffer& b) {
    try {
        ForegroundMaskBuffer::decode(b);
    } catch (const ForegroundMaskBuffer::DecodeError& e) {
        EXPECT_EQ(b.lockCount(), 0);
        return e.kind();
    }
    ADD_FAILURE() << "decoded";
    return Kind::format;
}

// Only single-channel 32-bit float buffers are accepted. Structure, memory and content problems
// have separate kinds, so a caller can tell a wrong buffer from bad pixels.
TEST(ForegroundMaskBuffer, RejectsBuffersItCannotRead) {
    EXPECT_EQ(decodeError(MaskPixelBuffer(MaskPixelBuffer::oneComponent8, 3, 1, 4)), Kind::format);
    EXPECT_EQ(decodeError(MaskPixelBuffer(MaskPixelBuffer::rgba32, 3, 1, 12)), Kind::format);
    // Three floats need 12 bytes a row. Here 10 is too short, and the 8 below is too short as well
    // although it is a multiple of 4.
    EXPECT_EQ(decodeError(MaskPixelBuffer(MaskPixelBuffer::oneComponent32Float, 3, 1, 10)), Kind::stride);
    EXPECT_EQ(decodeError(MaskPixelBuffer(MaskPixelBuffer::oneComponent32Float, 3, 1, 8)), Kind::stride);
    EXPECT_EQ(decodeError(MaskPixelBuffer(MaskPixelBuffer::oneComponent32Float, 0, 1, 8)), Kind::stride);
    MaskPixelBuffer failing(MaskPixelBuffer::oneComponent32Float, 1, 1, 4);
    // A failed lock must not be followed by an unlock, or the count checked in decodeError would
    // not be 0.
    failing.simulateLockFailure(true);
    EXPECT_EQ(decodeError(failing), Kind::address);
    MaskPixelBuffer null(MaskPixelBuffer::oneComponent32Float, 1, 1, 4);
    null.simulateNullBaseAddress(true);
    EXPECT_EQ(decodeError(null), Kind::address);
    // The NaN sits in the last pixel, so a check that stops early would miss it.
    auto nan = test::floatMask(2, 2, {0, 0, 0, std::numeric_limits<float>::quiet_NaN()});
    EXPECT_EQ(decodeError(nan), Kind::nonFinite);
    // Infinity is refused, not clamped to 1 as an ordinary value such as 1.7 is.
    auto inf = test::floatMask(2, 1, {std::numeric_limits<float>::infinity(), 0});
    EXPECT_EQ(decodeError(inf), Kind::nonFinite);
}

TEST(ForegroundMaskBuffer, ClampsSkipsRowPaddingAndRounds) {
    // A row holds 3 × 4 = 12 bytes of pixels in a stride of 16, which leaves 4 bytes of padding at
    // its end.
    MaskPixelBuffer b = test::floatMask(3, 2, {-0.2f, 1.7f, 0.5f, 0.0f, 1.0f, 0.25f}, 16);
    // Poison the padding bytes: they must never be read.
    for (int y = 0; y < 2; ++y) {
        // NaN makes a good poison: if decode walked the rows as one unbroken run it would meet it
        // and throw.
        float nan = std::numeric_limits<float>::quiet_NaN();
        std::memcpy(b.data() + y * 16 + 12, &nan, 4);
    }
    auto c = ForegroundMaskBuffer::decode(b);
    EXPECT_EQ(b.lockCount(), 0);
    EXPECT_EQ(c.width, 3);
    EXPECT_EQ(c.height, 2);
    EXPECT_EQ(c.values, (std::vector<float>{0.0f, 1.0f, 0.5f, 0.0f, 1.0f, 0.25f}));
    // Bytes are rounded to nearest: 0.5 × 255 = 127.5 gives 128, and 0.25 × 255 = 63.75 gives 64.
    EXPECT_EQ(c.bytes(), (std::vector<std::uint8_t>{0, 255, 128, 0, 255, 64}));
}

// Positions are pixel indices weighted by coverage, without a half-pixel offset, so a single pixel
// in column 10 of row 4 gives exactly (10, 4).
TEST(SubjectAwareFraming, CentroidOfCoverage) {
    std::vector<float> single(20 * 8, 0.0f);
    single[4 * 20 + 10] = 1.0f;
    EXPECT_EQ(SubjectAwareFraming::centre(test::floatMask(20, 8, single)), (Point{10, 4}));

    std::vector<float> two(20 * 8, 0.0f);
    // Equal weights meet halfway: (2 + 18) ÷ 2 = 10 and (2 + 6) ÷ 2 = 4, a point where the mask
    // itself is empty.
    two[2 * 20 + 2] = 0.5f;
    two[6 * 20 + 18] = 0.5f;
    EXPECT_EQ(SubjectAwareFraming::centre(test::floatMask(20, 8, two)), (Point{10, 4}));

    // With no coverage the weights add up to 0 and there is no centre to divide out, so the result
    // is empty.
    EXPECT_FALSE(SubjectAwareFraming::centre(test::floatMask(4, 4, std::vector<float>(16, 0.0f))));
    // A buffer that cannot be decoded throws from centre, so it is not mistaken for a picture
    // without a subject.
    EXPECT_THROW(SubjectAwareFraming::centre(MaskPixelBuffer(MaskPixelBuffer::oneComponent8, 4, 4, 4)),
                 ForegroundMaskBuffer::DecodeError);
}

TEST(SubjectAwareFraming, ProposalFallsBackToTheImageCentre) {
    // Counts how often detection is asked for, to show below that an unavailable step never starts
    // it.
    int calls = 0;
    auto found = [&] {
        ++calls;
        return std::optional<Point>(Point{3, 4});
    };
    auto none = [&] {
        ++calls;
        return std::optional<Point>();
    };
    using SuggestedFramingProposal::Result;
    EXPECT_EQ(SuggestedFramingProposal::resolve(CanvasStepAvailability::available(), 101, 50, found),
              (Result{3, 4, true}));
    // The middle is worked out in floating point, so a width of 101 gives 50.5, and the false flag
    // marks the point as a fallback, not a found subject.
    EXPECT_EQ(SuggestedFramingProposal::resolve(CanvasStepAvailability::available(), 101, 50, none),
              (Result{50.5, 25, false}));
    calls = 0;
    auto unavailable = CanvasStepAvailability::unavailable(SubjectAwareFraming::unavailableReason());
    // The detector passed here would find a point, so getting the middle shows that availability
    // is checked first.
    EXPECT_EQ(SuggestedFramingProposal::resolve(unavailable, 101, 50, found), (Result{50.5, 25, false}));
    EXPECT_EQ(calls, 0);
}

TEST(SubjectAwareFraming, DetectionThroughTheSegmenter) {
    auto image = test::solid(8, 4, {0, 0, 0});
    auto blob = test::fakeSegmenter([](const engine::PixelImage& img) {
        std::vector<float> v(std::size_t(img.width()) * img.height(), 0.0f);
        // Row 1, column 6, in a mask as large as the image, so the point comes back as (6, 1)
        // without scaling.
        v[std::size_t(1) * img.width() + 6] = 1.0f;
        return test::floatMask(img.width(), img.height(), v);
    });
    EXPECT_EQ(SubjectAwareFraming::detectSubjectCentre(image, blob), (Point{6, 1}));
    EXPECT_EQ(SubjectAwareFraming::availability(blob), CanvasStepAvailability::available());

    // Faint coverage everywhere is no subject; a failing network is no subject either.
    auto faint = test::fakeSegmenter([](const engine::PixelImage& img) {
        return test::floatMask(img.width(), img.height(),
                               std::vector<float>(std::size_t(img.width()) * img.height(), 0.2f));
    });
    // Even coverage has a perfectly good centre of its own, so the empty result has to come from a
    // minimum coverage that 0.2 does not reach.
    EXPECT_FALSE(SubjectAwareFraming::detectSubjectCentre(image, faint));
    auto broken = test::fakeSegmenter([](const engine::PixelImage&) -> MaskPixelBuffer {
        throw SegmentationError(SegmentationError::Kind::runFailed, "boom");
    });
    // The segmentation error is swallowed here and becomes an empty result, which lets the
    // proposal fall back to the image centre.
    EXPECT_FALSE(SubjectAwareFraming::detectSubjectCentre(image, broken));

    // The function that would run the model is left empty, so availability has to answer from the
    // second one, which gives the reason a model cannot be used.
    ForegroundSegmenter missing{{}, [] { return std::optional<std::string>("missing"); }, {}};
    auto availability = SubjectAwareFraming::availability(missing);
    EXPECT_FALSE(availability.isAvailable);
    EXPECT_EQ(availability.reason, "Suggested framing unavailable \u2014 the on-device segmentation model is not "
                                   "installed. Run scripts/fetch-models to install it.");
}

// The record keeps the same six keys whatever is known, so an empty framework version is written
// as "not exposed" instead of being dropped.
TEST(AnalysisProvenance, RecordHasTheSixKeys) {
    auto r = AnalysisProvenance::record("OpenCV DNN", "", "isnet-general-use sha256:ab", 1);
    EXPECT_EQ(r.size(), 6u);
    EXPECT_EQ(r["framework_version"], "not exposed");
    EXPECT_EQ(r["request"], "isnet-general-use sha256:ab");
    EXPECT_EQ(r["request_revision"], 1);
    EXPECT_FALSE(r["macos_version"].get<std::string>().empty());
    EXPECT_FALSE(r["macos_build"].get<std::string>().empty());

    auto text = AnalysisProvenance::text();
    EXPECT_EQ(text["framework"], "Tesseract");
    // Only the major version is compared, because the rest depends on the Tesseract library
    // installed.
    EXPECT_EQ(text["framework_version"].get<std::string>().substr(0, 2), "5.");
    // Without model details there is nothing to name as the request, so no record is made at all.
    ForegroundSegmenter missing{{}, {}, [] { return std::optional<SegmentationModelInfo>(); }};
    EXPECT_FALSE(AnalysisProvenance::foreground(missing));
}

} // namespace
} // namespace pelorin::subject
