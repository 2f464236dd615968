// The classification of probed sources against the requested output, from probe values and from
// real files, and the preflight of a real folder.
#include "batch/FolderBatchWalker.h"

#include "engine/ExportFormat.h"
#include "engine/ResampleEngine.h"
#include "engine/ai/EstimateEngine.h"
#include "export/ExportJob.h"

#include "testkit/MixedFolder.h"
#include "testkit/TestImages.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

namespace pelorin::batch {
namespace {

namespace fs = std::filesystem;
namespace W = FolderBatchWalker;
using engine::ResampleMethod;
using engine::SizeMode;
using engine::SourceProbe;
using testkit::writeText;
using Code = PreflightExceptionClass;
using Cause = PreflightException::Cause;

// Builds a probe whose two leading flags are true and whose last flag is false, the combination
// the tables treat as a readable photo. The defaults give an 8-bit source with orientation 1, so a
// row names a depth only when the 16-bit cap matters to it.
SourceProbe image(int w, int h, int depth = 8, std::uint32_t orientation = 1) {
    return SourceProbe{true, true, w, h, depth, orientation, false};
}
// The three bad probes differ only in their flags, and each combination must reach its own
// outcome. With the first flag true and the second false, the code is unsupportedFormat.
const SourceProbe unsupported{true, false, 0, 0, 8, 1, false};
// With both leading flags false and the last one false too, the source counts as unreadable in
// both code and cause, and the sentence speaks of damage or missing access.
const SourceProbe damaged{false, false, 0, 0, 8, 1, false};
// Differs from the damaged probe only in the last flag. That flag keeps the code at unreadable but
// turns the cause into notAnImage, so the user is told the file is no photo rather than that it
// may be damaged.
const SourceProbe stranger{false, false, 0, 0, 8, 1, true};
// The table test and the single cases classify from probe values, so this path matters only for
// its file name, which the sentences about an oversized photo quote as “pic.png”.
const fs::path pic = "/photos/pic.png";

// Shared by the probe table, the real notes file and the exclusions list, so one change of wording
// has to satisfy each of them.
const std::string notAnImageSentence =
    "Not a supported image. Pelorin enlarges photos — PNG, JPEG, TIFF, HEIC and WebP.";
// Goes with the same cause as the sentence above, notAnImage, but with the code unsupportedFormat.
// A check of the cause alone could not tell the two apart.
const std::string unsupportedSentence =
    "Not a supported image. Animated, multi-frame and floating-point sources are not enlarged.";

// One classification and its result. Exactly one of exception and size is filled in a row: the
// loop takes an empty size to mean that the classifier must return none, not that the size goes
// unchecked. The defaulted members come last so that rows can leave them out.
struct ClassCase {
    std::string label;
    SourceProbe probe;
    SizeMode mode;
    double value;
    std::optional<std::string> format;
    ResampleMethod method;
    std::optional<PreflightException> exception;
    std::optional<engine::ResolvedSize> size;
    // Only the bounding box row sets these two, to 1200 and 800. Its value stays 0, because that
    // mode takes its target from the box instead.
    double boxWidth = 0;
    double boxHeight = 0;
    bool explicit8Bit = false;
};

TEST(SourceClassificationTest, EveryClassWithItsCauseAndSentence) {
    // The rows pin the order of the limits as well as their wording. A 16-bit 3,000 × 2,000 source
    // at 8× makes 384,000,000 pixels: over the 200,000,000 cap as PNG, but within the 400,000,000
    // cap as JPEG, where the memory rule refuses it instead. A 17,320 square is 299,982,400
    // pixels, within the 8-bit cap yet over what Pelorin opens, while a 16,384 square, 268,435,456
    // pixels, still opens and only its doubled size is refused.
    const std::vector<ClassCase> cases = {
        {"text file", stranger, SizeMode::x4, 0, "png", ResampleMethod::exact,
         PreflightException{Code::unreadable, Cause::notAnImage, notAnImageSentence}, std::nullopt},
        {"damaged", damaged, SizeMode::x4, 0, "png", ResampleMethod::exact,
         PreflightException{Code::unreadable, Cause::unreadable,
                            "This image could not be read. It may be damaged, or Pelorin may not have access to it "
                            "— choose the folder again."},
         std::nullopt},
        {"gif", unsupported, SizeMode::x4, 0, "png", ResampleMethod::exact,
         PreflightException{Code::unsupportedFormat, Cause::notAnImage, unsupportedSentence}, std::nullopt},
        {"2000×1500 exact", image(2000, 1500), SizeMode::x4, 0, "png", ResampleMethod::exact, std::nullopt,
         engine::ResolvedSize{8000, 6000, 4.0, false}},
        {"2000×1500 clarity", image(2000, 1500), SizeMode::x4, 0, "png", ResampleMethod::clarity,
         PreflightException{Code::overCodecLimit, Cause::memoryLimit,
                            "Enlarging 2,000 × 1,500 to 8,000 × 6,000 needs more memory than this batch allows. "
                            "Choose a smaller enlargement — a different output format will not help."},
         std::nullopt},
        {"downscale", image(4000, 3000), SizeMode::longEdge, 3000, "jpeg", ResampleMethod::exact,
         PreflightException{Code::smallerThanTarget, Cause::targetSmallerThanSource,
                            "Target longest side 3,000 px is smaller than this 4,000 × 3,000 source. Choose at least "
                            "4,000 px, or downscale it in your other tool — Pelorin only enlarges."},
         std::nullopt},
        // A percentage is advised as one.
        {"percent downscale", image(4000, 3000), SizeMode::percent, 50, "jpeg", ResampleMethod::exact,
         PreflightException{Code::smallerThanTarget, Cause::targetSmallerThanSource,
                            "Target 50% is smaller than this 4,000 × 3,000 source. Choose at least 100%, or "
                            "downscale it in your other tool — Pelorin only enlarges."},
         std::nullopt},
        {"box downscale", image(4000, 3000), SizeMode::boundingBox, 0, "jpeg", ResampleMethod::exact,
         PreflightException{Code::smallerThanTarget, Cause::targetSmallerThanSource,
                            "Target 1,200 × 800 px is smaller than this 4,000 × 3,000 source. Choose at least "
                            "4,000 px, or downscale it in your other tool — Pelorin only enlarges."},
         std::nullopt, 1200, 800},
        {"16-bit over cap", image(3000, 2000, 16), SizeMode::x8, 0, "png", ResampleMethod::exact,
         PreflightException{Code::overCodecLimit, Cause::dimensionLimit,
                            "24,000 × 16,000 is over the 200,000,000-pixel limit for this output. Choose a smaller "
                            "target size, or an 8-bit output format."},
         std::nullopt},
        // Already 8-bit: another format would not help, so none is suggested.
        {"8-bit over cap", image(3000, 2200), SizeMode::x8, 0, "png", ResampleMethod::exact,
         PreflightException{Code::overCodecLimit, Cause::dimensionLimit,
                            "24,000 × 17,600 is over the 400,000,000-pixel limit for this output. Choose a smaller "
                            "target size."},
         std::nullopt},
        // 16-bit, and over the 8-bit limit too: neither would an 8-bit format.
        {"16-bit over both caps", image(3000, 2200, 16), SizeMode::x8, 0, "png", ResampleMethod::exact,
         PreflightException{Code::overCodecLimit, Cause::dimensionLimit,
                            "24,000 × 17,600 is over the 200,000,000-pixel limit for this output. Choose a smaller "
                            "target size."},
         std::nullopt},
        {"16-bit to 8-bit format", image(3000, 2000, 16), SizeMode::x8, 0, "jpeg", ResampleMethod::exact,
         PreflightException{Code::overCodecLimit, Cause::memoryLimit,
                            "Enlarging 3,000 × 2,000 to 24,000 × 16,000 needs more memory than this batch allows. "
                            "Choose a smaller enlargement — a different output format will not help."},
         std::nullopt},
        {"webp 16384", image(4096, 10), SizeMode::x4, 0, "WebP", ResampleMethod::exact,
         PreflightException{Code::overCodecLimit, Cause::codecLimit,
                            "16,384 × 40 is over WebP’s 16,383-pixel limit for one side. Choose a smaller target, or "
                            "export PNG, JPEG or TIFF instead."},
         std::nullopt},
        {"webp 16383", image(4000, 10), SizeMode::width, 16383, "webp", ResampleMethod::exact, std::nullopt,
         engine::ResolvedSize{16383, 41, 16383.0 / 4000.0, false}},
        {"same size", image(300, 200), SizeMode::percent, 100, "png", ResampleMethod::exact, std::nullopt,
         engine::ResolvedSize{300, 200, 1.0, true}},
        // No target helps a photo over what Pelorin opens, nor one over this output's cap at its own
        // size: said of the photo, with its size, whatever the target.
        {"too large to open", image(17320, 17320), SizeMode::x2, 0, "jpeg", ResampleMethod::exact,
         PreflightException{Code::overCodecLimit, Cause::dimensionLimit,
                            "“pic.png” is 300 megapixels; Pelorin opens photos of up to 268 megapixels."},
         std::nullopt},
        {"too large to open, same size asked", image(17320, 17320), SizeMode::percent, 100, "png",
         ResampleMethod::exact,
         PreflightException{Code::overCodecLimit, Cause::dimensionLimit,
                            "“pic.png” is 300 megapixels; Pelorin opens photos of up to 268 megapixels."},
         std::nullopt},
        {"too large to enlarge", image(100000, 100000), SizeMode::x4, 0, "png", ResampleMethod::exact,
         PreflightException{Code::overCodecLimit, Cause::dimensionLimit,
                            "“pic.png” is 100,000 × 100,000 pixels, too large to enlarge: even at its own size it is "
                            "over the 400,000,000-pixel limit for any output."},
         std::nullopt},
        {"too large to enlarge, downscale asked", image(100000, 100000), SizeMode::longEdge, 3000, "png",
         ResampleMethod::exact,
         PreflightException{Code::overCodecLimit, Cause::dimensionLimit,
                            "“pic.png” is 100,000 × 100,000 pixels, too large to enlarge: even at its own size it is "
                            "over the 400,000,000-pixel limit for any output."},
         std::nullopt},
        {"16-bit over the 16-bit cap at its own size", image(15000, 15000, 16), SizeMode::x2, 0, "png",
         ResampleMethod::exact,
         PreflightException{Code::overCodecLimit, Cause::dimensionLimit,
                            "“pic.png” is 15,000 × 15,000 pixels, too large to enlarge: even at its own size it is "
                            "over the 200,000,000-pixel limit for this output. Choose an 8-bit output format."},
         std::nullopt},
        // A smaller target would fit: the present sentence stays.
        {"16-bit under the 16-bit cap at its own size", image(14000, 14000, 16), SizeMode::x2, 0, "png",
         ResampleMethod::exact,
         PreflightException{Code::overCodecLimit, Cause::dimensionLimit,
                            "28,000 × 28,000 is over the 200,000,000-pixel limit for this output. Choose a smaller "
                            "target size."},
         std::nullopt},
        {"the same to an 8-bit format", image(15000, 15000, 16), SizeMode::x2, 0, "jpeg", ResampleMethod::exact,
         PreflightException{Code::overCodecLimit, Cause::dimensionLimit,
                            "30,000 × 30,000 is over the 400,000,000-pixel limit for this output. Choose a smaller "
                            "target size."},
         std::nullopt},
        {"as large as Pelorin opens", image(16384, 16384), SizeMode::x2, 0, "png", ResampleMethod::exact,
         PreflightException{Code::overCodecLimit, Cause::dimensionLimit,
                            "32,768 × 32,768 is over the 400,000,000-pixel limit for this output. Choose a smaller "
                            "target size."},
         std::nullopt},
    };
    // For the WebP row that passes, width 16,383 from 4,000 gives a factor of 4.09575, and a
    // height of 10 becomes 40.96, rounded to 41. One pixel wider, as 4,096 × 4 = 16,384 shows, and
    // the codec limit refuses it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto got = W::classifyDetailed(pic, c.probe, c.mode, c.value, c.boxWidth, c.boxHeight, c.format,
                                             c.explicit8Bit, c.method);
        // Compares the whole exception, so code, cause and the exact sentence must match together.
        // A row without one demands that the source be accepted.
        EXPECT_EQ(got.exception, c.exception);
        if (c.size) {
            // Must stop this test if no size came back, since the lines below dereference it.
            ASSERT_TRUE(got.size);
            EXPECT_EQ(got.size->width, c.size->width);
            EXPECT_EQ(got.size->height, c.size->height);
            EXPECT_EQ(got.size->sameSize, c.size->sameSize);
            // The factor is a quotient such as 16383.0 / 4000.0, so it is compared with a
            // tolerance, while the pixel sizes must match exactly.
            EXPECT_NEAR(got.size->scaleFactor, c.size->scaleFactor, 1e-9);
        } else {
            // A refused source must not carry a size as well, or a caller looking only at the size
            // could take it for accepted.
            EXPECT_FALSE(got.size);
        }
        // The short form takes the same arguments and must reach the same code as the detailed
        // one. Running both on each row keeps the two from drifting apart.
        const auto reduced = W::classify(pic, c.probe, c.mode, c.value, c.boxWidth, c.boxHeight, c.format,
                                         c.explicit8Bit, c.method);
        EXPECT_EQ(reduced.first, c.exception ? std::optional(c.exception->code) : std::nullopt);
    }
}

TEST(SourceClassificationTest, UnusableSizeValuesAreUnreadable) {
    // The probe is a good 300 × 200 photo, so the refusal comes from the target alone: -5 percent
    // cannot be resolved to a size. The failure is reported as an unreadable source rather than
    // thrown at the caller.
    const auto got = W::classifyDetailed(pic, image(300, 200), SizeMode::percent, -5, 0, 0, "png", false,
                                         ResampleMethod::exact);
    ASSERT_TRUE(got.exception);
    EXPECT_EQ(got.exception->code, Code::unreadable);
    EXPECT_EQ(got.exception->cause, Cause::unreadable);
    // The reason in brackets is a full sentence with its own full stop, which is why the text ends
    // in a stop, a bracket and another stop.
    EXPECT_EQ(got.exception->message,
              "This image reports a size Pelorin cannot use (Percent must be a finite number greater than zero.).");
    EXPECT_EQ(got.exception->groupLabel(), "Could not be read");
}

TEST(SourceClassificationTest, TargetTextsAndMemoryRule) {
    // For the fixed multiples the text comes from the mode, and the zeros passed for value and box
    // do not show in it.
    EXPECT_EQ(W::requestedTargetText(SizeMode::x2, 0, 0, 0), "2×");
    EXPECT_EQ(W::requestedTargetText(SizeMode::x8, 0, 0, 0), "8×");
    EXPECT_EQ(W::requestedTargetText(SizeMode::longEdge, 3000, 0, 0), "longest side 3,000 px");
    // Pixel targets are rounded to whole numbers before they are grouped by thousands. The next
    // line settles how halves go: -2.5 becomes -3, so they round away from zero, not towards the
    // even number.
    EXPECT_EQ(W::requestedTargetText(SizeMode::width, 1999.5, 0, 0), "exact width 2,000 px");
    EXPECT_EQ(W::requestedTargetText(SizeMode::height, -2.5, 0, 0), "exact height -3 px");
    // NaN has no integer to round to, so the text falls back to 0 instead of depending on an
    // undefined conversion.
    EXPECT_EQ(W::requestedTargetText(SizeMode::height, std::nan(""), 0, 0), "exact height 0 px");
    EXPECT_EQ(W::requestedTargetText(SizeMode::boundingBox, 0, 1200, 800), "1,200 × 800 px");
    // Percentages are not rounded to whole numbers as pixels are. 150 shows without decimals, 12.5
    // keeps its half, and 33.333333 is shortened to 33.3333.
    EXPECT_EQ(W::requestedTargetText(SizeMode::percent, 150, 0, 0), "150%");
    EXPECT_EQ(W::requestedTargetText(SizeMode::percent, 12.5, 0, 0), "12.5%");
    EXPECT_EQ(W::requestedTargetText(SizeMode::percent, 33.333333, 0, 0), "33.3333%");

    // 8,000 × 6,000 is 48,000,000 output pixels, and 960,000,000 bytes is 20 for each. The same
    // sizes with clarity need 2,352,000,000, which is why the clarity row of the table above is
    // refused and the exact one is not.
    EXPECT_EQ(W::estimatedPeakWorkingBytes(2000, 1500, 8000, 6000, ResampleMethod::exact, "png"), 960'000'000);
    EXPECT_EQ(W::estimatedPeakWorkingBytes(2000, 1500, 8000, 6000, ResampleMethod::clarity, "png"), 2'352'000'000);
    // WebP comes to 28 bytes for each output pixel here, 8 more than PNG. The capitals matter: if
    // the format were compared by case, this would give the PNG figure.
    EXPECT_EQ(W::estimatedPeakWorkingBytes(2000, 1500, 8000, 6000, ResampleMethod::exact, "WEBP"), 1'344'000'000);
    // A source side of zero makes the estimate 0 instead of a partial sum, and the next line shows
    // the consequence: the memory rule lets such a source through, so refusing it is not this
    // rule's task.
    EXPECT_EQ(W::estimatedPeakWorkingBytes(0, 1500, 8000, 6000, ResampleMethod::exact, "png"), 0);
    EXPECT_FALSE(W::exceedsMemoryAdmission(0, 1500, 8000, 6000, ResampleMethod::clarity, "png"));
    EXPECT_TRUE(W::exceedsMemoryAdmission(2000, 1500, 8000, 6000, ResampleMethod::clarity, "png"));
    // Exactly the limit passes: 20 bytes × 80,000,000 pixels.
    EXPECT_FALSE(W::exceedsMemoryAdmission(2000, 2500, 8000, 10000, ResampleMethod::exact, std::nullopt));
    // One more row adds 8,000 pixels, or 160,000 bytes at 20 each, taking the estimate to
    // 1,600,160,000. Together with the check above it fixes the comparison as strictly greater
    // than 1,600,000,000.
    EXPECT_TRUE(W::exceedsMemoryAdmission(2000, 2500, 8000, 10001, ResampleMethod::exact, std::nullopt));
    // 10^18 output pixels at tens of bytes each do not fit in a long long. The estimate must stop
    // at the maximum, because a product that wrapped to a negative number would pass as small.
    EXPECT_EQ(W::estimatedPeakWorkingBytes(1, 1, 1'000'000'000, 1'000'000'000, ResampleMethod::clarity, "png"),
              std::numeric_limits<long long>::max());
}

// An Enhance export holds its 8-bit output and a few bands, never the 4× mosaic: the batch admits
// what the engine's banded export admits and refuses the rest before the engine is reached.
TEST(SourceClassificationTest, EnhanceMemoryRuleFollowsTheBandedExport) {
    // Source size, target size, format and whether the batch must refuse. The targets are given
    // outright rather than through a size mode, so a row can ask for an odd one such as 28,280 ×
    // 101.
    struct Row {
        const char* label;
        int sw, sh, tw, th;
        std::optional<std::string> format;
        bool refused;
    };
    // At 4 bytes a pixel, 16,384 × 10,928 takes 716,177,408 bytes and is admitted, while 24,576 ×
    // 16,392 takes 1,611,399,168 and is refused for its output alone. The strip's output is only
    // 11,425,120 bytes, so its refusal has to come from the bands.
    const Row rows[] = {
        {"45 MP photo at 2×", 8192, 5464, 16384, 10928, "png", false},
        {"45 MP photo at 2× to TIFF", 8192, 5464, 16384, 10928, "tiff", false},
        {"45 MP photo at 3×: the output alone is over", 8192, 5464, 24576, 16392, "png", true},
        {"20 MP photo at 4×", 5472, 3648, 21888, 14592, "png", false},
        {"a wide strip: small output, one row of tiles' sums too large", 28000, 100, 28280, 101, "png", true},
        {"WebP adds its encoder's scratch", 7000, 5000, 14000, 10000, "webp", true},
        {"WebP at a size whose scratch fits", 3000, 2000, 6000, 4000, "webp", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        EXPECT_EQ(W::exceedsMemoryAdmission(r.sw, r.sh, r.tw, r.th, ResampleMethod::estimate, r.format), r.refused);
        const long long banded = engine::EstimateEngine::bandedWorkingBytes(r.sw, r.sh, {r.tw, r.th});
        // The finished image at 4 bytes a pixel. Starting with 4LL makes the whole product 64-bit,
        // since the sizes themselves are int.
        const long long output = 4LL * r.tw * r.th;
        // A lower bound and not an equality: the batch may count more than the engine, as it does
        // for the WebP encoder, but it must not promise less than the larger of bands and output.
        EXPECT_GE(W::estimatedPeakWorkingBytes(r.sw, r.sh, r.tw, r.th, ResampleMethod::estimate, r.format),
                  std::max(banded, output));
        // WebP rows are left out because their refusal can come from the encoder's share alone,
        // which the two engine figures do not include.
        if (r.format != "webp") {
            // Without the WebP scratch the batch's answer is the engine's own.
            const bool engineRefuses = banded > engine::ResampleEngine::maxOutputBytes ||
                                       output > engine::ResampleEngine::maxOutputBytes;
            // Checks the agreement in both directions. If the batch were laxer, a queued job would
            // fail in the engine; if it were stricter, it would turn away photos the engine can
            // enlarge.
            EXPECT_EQ(engineRefuses, r.refused);
        }
    }
    // The other methods keep the rule by bytes per pixel: the same 45 MP photo at 2× stays out.
    EXPECT_TRUE(W::exceedsMemoryAdmission(8192, 5464, 16384, 10928, ResampleMethod::exact, "png"));
    EXPECT_TRUE(W::exceedsMemoryAdmission(8192, 5464, 16384, 10928, ResampleMethod::clarity, "png"));

    // The same photo through the full classifier, to show that the method reaches the memory rule
    // from there. Its 179,044,352 output pixels are also within the 400,000,000 cap, so no other
    // limit hides the result.
    const auto got = W::classifyDetailed(pic, image(8192, 5464), SizeMode::x2, 0, 0, 0, "png", false,
                                         ResampleMethod::estimate);
    ASSERT_FALSE(got.exception);
    ASSERT_TRUE(got.size);
    EXPECT_EQ(got.size->width, 16384);
    EXPECT_EQ(got.size->height, 10928);
    // Within the pixel cap only the bands can be too large: a wide strip's row of tiles.
    const auto refused = W::classifyDetailed(pic, image(28000, 100), SizeMode::x2, 0, 0, 0, "png", false,
                                             ResampleMethod::estimate);
    // Doubled, the strip is 56,000 × 200, only 11,200,000 pixels. The cause must therefore be
    // memoryLimit and not dimensionLimit.
    ASSERT_TRUE(refused.exception);
    EXPECT_EQ(refused.exception->cause, Cause::memoryLimit);
}

TEST(SourceClassificationTest, GroupLabelsAndRawValues) {
    // Codes are spelled in capitals with underscores and causes in camel case. Both spellings are
    // written to the exclusions list, so changing one alters the exported text.
    EXPECT_EQ(rawValue(Code::nameCollision), "NAME_COLLISION");
    EXPECT_EQ(preflightExceptionClass("OVER_CODEC_LIMIT"), Code::overCodecLimit);
    // Parsing is case-sensitive, and an unknown spelling gives an empty optional rather than a
    // default class.
    EXPECT_EQ(preflightExceptionClass("over_codec_limit"), std::nullopt);
    EXPECT_EQ(rawValue(Cause::folderUnreadable), "folderUnreadable");
    EXPECT_EQ(preflightCause("memoryLimit"), Cause::memoryLimit);
    EXPECT_EQ(PreflightException::groupLabel(Cause::codecLimit), "Over the format's size limit");
    EXPECT_EQ(PreflightException::groupLabel(Cause::folderUnreadable), "Folder could not be read");
}

// File → probe → classification, one row per exclusion class and cause.
TEST(SourceClassificationTest, FixtureFilesEndToEnd) {
    testkit::TempDir dir;
    using namespace testkit;
    writeText(dir / "notes.txt", "shopping list\n");
    // The length is given because the bytes contain zeros. Built from the literal alone, the
    // string would end at the first zero, after four bytes, and the file would not hold the
    // intended 11.
    writeText(dir / "broken.jpg", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11));
    writeGif(dir / "anim.gif");
    // Stored as 400 × 300 but turned by its orientation, so the sentence expected below speaks of
    // a 300 × 400 source. A probe that ignored orientation would fail that row.
    writeJpeg(dir / "photo.jpg", {.width = 400, .height = 300, .orientation = 6});
    // The next three sizes are chosen so that 8× trips one limit each: 2,100 becomes 16,800, over
    // WebP's side limit; 1,800 squared becomes 207,360,000 pixels, over the 16-bit cap; 1,200
    // squared becomes 92,160,000 pixels, under the caps but 1,843,200,000 bytes at 20 each.
    writePng(dir / "wide.png", {.width = 2100, .height = 10});
    writePng(dir / "deep.png", {.width = 1800, .height = 1800, .depth = 16});
    writePng(dir / "mem.png", {.width = 1200, .height = 1200});
    // Only a header is written, so the test gets a source of 300 megapixels without storing its
    // pixels. This works because probing takes the size from the header and decodes nothing.
    writeHeaderOnlyTiff(dir / "big900.tif", 17320, 17320);
    writeHeaderOnlyPng(dir / "huge.png", 100000, 100000);
    // Code and cause go together: the loop dereferences the cause whenever a code is present, so a
    // row that sets one must set the other. Both empty means the file is accepted.
    struct Row {
        std::string file;
        SizeMode mode;
        double value;
        std::string format;
        std::optional<Code> code;
        std::optional<Cause> cause;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"notes.txt", SizeMode::x4, 0, "png", Code::unreadable, Cause::notAnImage, notAnImageSentence},
        {"broken.jpg", SizeMode::x4, 0, "png", Code::unreadable, Cause::unreadable,
         "This image could not be read. It may be damaged, or Pelorin may not have access to it — choose the "
         "folder again."},
        {"anim.gif", SizeMode::x4, 0, "png", Code::unsupportedFormat, Cause::notAnImage, unsupportedSentence},
        {"photo.jpg", SizeMode::longEdge, 300, "jpeg", Code::smallerThanTarget, Cause::targetSmallerThanSource,
         "Target longest side 300 px is smaller than this 300 × 400 source. Choose at least 400 px, or downscale "
         "it in your other tool — Pelorin only enlarges."},
        {"wide.png", SizeMode::x8, 0, "webp", Code::overCodecLimit, Cause::codecLimit,
         "16,800 × 80 is over WebP’s 16,383-pixel limit for one side. Choose a smaller target, or export PNG, JPEG "
         "or TIFF instead."},
        {"deep.png", SizeMode::x8, 0, "png", Code::overCodecLimit, Cause::dimensionLimit,
         "14,400 × 14,400 is over the 200,000,000-pixel limit for this output. Choose a smaller target size, or an "
         "8-bit output format."},
        {"mem.png", SizeMode::x8, 0, "jpeg", Code::overCodecLimit, Cause::memoryLimit,
         "Enlarging 1,200 × 1,200 to 9,600 × 9,600 needs more memory than this batch allows. Choose a smaller "
         "enlargement — a different output format will not help."},
        {"big900.tif", SizeMode::x2, 0, "tiff", Code::overCodecLimit, Cause::dimensionLimit,
         "“big900.tif” is 300 megapixels; Pelorin opens photos of up to 268 megapixels."},
        {"huge.png", SizeMode::x4, 0, "png", Code::overCodecLimit, Cause::dimensionLimit,
         "“huge.png” is 100,000 × 100,000 pixels, too large to enlarge: even at its own size it is over the "
         "400,000,000-pixel limit for any output."},
        {"photo.jpg", SizeMode::x2, 0, "jpeg", std::nullopt, std::nullopt, ""},
        {"deep.png", SizeMode::x2, 0, "tiff", std::nullopt, std::nullopt, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        // The probe is taken afresh from the file for each row, so the same file can stand in
        // several rows: photo.jpg and deep.png are refused with one target and accepted with
        // another.
        const auto c = W::classifyDetailed(dir / r.file, SourceProbe::probe(dir / r.file), r.mode, r.value, 0, 0,
                                           r.format, false, ResampleMethod::exact);
        if (r.code) {
            ASSERT_TRUE(c.exception);
            EXPECT_EQ(c.exception->code, *r.code);
            EXPECT_EQ(c.exception->cause, *r.cause);
            EXPECT_EQ(c.exception->message, r.message);
        } else {
            EXPECT_FALSE(c.exception);
            EXPECT_TRUE(c.size);
        }
    }
}

// A small real folder: walked, probed, preflighted, and its exclusions written byte for byte. The
// notes and the sidecar are passed over, as every road passes them over: in no list, in no count.
TEST(PreflightOnAFolderTest, ExclusionsListOfARealFolder) {
    testkit::TempDir tmp;
    // The expected paths are compared byte for byte, so the folder is put in its canonical form
    // first. A temporary folder reached through a link could otherwise differ in spelling from
    // what the walk returns.
    const fs::path dir = W::canonicalLocation(tmp.path());
    using namespace testkit;
    writePng(dir / "a.png", {.width = 30, .height = 20});
    // The tab in the name is deliberate. The exclusions list separates its columns with tabs, so a
    // raw one would split this path in two.
    writeText(dir / "ta\tb.jpg", "not a photo");
    writeGif(dir / "anim.gif");
    writeText(dir / "notes.txt", "x");
    writeText(dir / "a.xmp", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>\n");
    writeJpeg(dir / "big.jpg", {.width = 400, .height = 300});
    writeHeaderOnlyTiff(dir / "big900.tif", 17320, 17320);
    fs::create_directories(dir / "Enlarged");
    // Put where the output of a.png will go: 30 × 20 at width 120 is 120 × 80, and the template
    // turns that into a_120x80. It makes the name collision below.
    writePng(dir / "Enlarged" / "a_120x80.png", {.width = 4, .height = 4});

    const auto files = W::walk(dir, false, {dir / "Enlarged"});
    // The preflight gets its probe and its test for existing files as functions. Here both look at
    // the real disk, which is how the file placed in the output folder is noticed.
    const auto report = W::runPreflight(files, [](const fs::path& p) { return SourceProbe::probe(p); },
                                        {.mode = SizeMode::width,
                                         .value = 120,
                                         .outputFormat = "png",
                                         .method = ResampleMethod::exact,
                                         .outputFolder = dir / "Enlarged",
                                         .templateText = "{source}_{w}x{h}",
                                         .methodLabel = "exact",
                                         .exists = [](const std::string& p) { return fs::exists(p); }});
    // a.png appears in both lists: a taken output name is reported but does not remove the photo
    // from the queue.
    EXPECT_EQ(report.queued, (std::vector<fs::path>{dir / "a.png"}));
    EXPECT_EQ(report.collisions, (std::vector<fs::path>{dir / "a.png"}));
    EXPECT_EQ(report.exceptions.size(), 4u);
    const std::string d = dir.string();
    // Rows come in path order, with big.jpg before big900.tif because a full stop sorts before a
    // digit. The tab in the last name is written as a backslash and a t. The colliding a.png has
    // no row, since it is still exported.
    EXPECT_EQ(report.exclusionsExport(),
              "file\tcode\tcause\texplanation\n" + d + "/anim.gif\tUNSUPPORTED_FORMAT\tnotAnImage\t" +
                  unsupportedSentence + "\n" + d +
                  "/big.jpg\tSMALLER_THAN_TARGET\ttargetSmallerThanSource\tTarget exact width 120 px is smaller "
                  "than this 400 × 300 source. Choose at least 400 px, or downscale it in your other tool — "
                  "Pelorin only enlarges.\n" +
                  d +
                  "/big900.tif\tOVER_CODEC_LIMIT\tdimensionLimit\t“big900.tif” is 300 megapixels; Pelorin opens "
                  "photos of up to 268 megapixels.\n" +
                  d + "/ta\\tb.jpg\tUNREADABLE\tnotAnImage\t" + notAnImageSentence + "\n");
}

// The folder every road must sort alike, through the classifier and the Open Folder… batch's steps:
// the walk and the preflight name each entry that is no photo with the sentence every road gives,
// pass over the sidecar without a word, and queue the photo and the one cut short, whose decode
// fails with the sentence the export's summary shows. 1 done · 5 skipped · 1 failed.
TEST(PreflightOnAFolderTest, OneFolderSortedAsEveryRoadSortsIt) {
    testkit::TempDir tmp;
    const fs::path dir = W::canonicalLocation(tmp.path()) / "in";
    const auto table = testkit::writeMixedFolder(dir);
    const auto probe = [](const fs::path& p) { return SourceProbe::probe(p); };
    const auto walk = W::walkDetailed(dir, false, {tmp.path() / "out"});
    // Stops here if the walk failed, because empty lists would make the comparisons below
    // misleading.
    ASSERT_EQ(walk.failure, std::nullopt);
    // What the walk left out is handed on to the preflight, so that those entries appear in its
    // details beside the ones it refuses itself.
    const auto report = W::runPreflight(
        walk.files, probe,
        {.mode = SizeMode::x2, .outputFormat = "png", .method = ResampleMethod::exact, .leftOut = walk.leftOut});

    using Bucket = testkit::MixedFolderEntry::Bucket;
    using Kind = W::SourceVerdict::Kind;
    std::size_t done = 0, skipped = 0, failed = 0;
    for (const auto& entry : table) {
        SCOPED_TRACE(entry.name);
        const fs::path path = dir / entry.name;
        const bool listed = std::count(walk.files.begin(), walk.files.end(), path) > 0;
        // What the walk passed over it said why; what it listed the classifier sorts.
        const auto passed = std::find_if(walk.leftOut.begin(), walk.leftOut.end(),
                                         [&](const W::LeftOut& l) { return l.path == path; });
        // Three cases: a listed file is judged by the classifier, one the walk left out with a
        // reason counts as skipped for that reason, and one found in neither list was passed over
        // in silence.
        const W::SourceVerdict verdict = listed ? W::classifySource(path, probe, true)
                                         : passed != walk.leftOut.end()
                                             ? W::SourceVerdict{Kind::skip, {}, passed->reason}
                                             : W::SourceVerdict{Kind::passOver, {}, {}};
        const bool queued = std::count(report.queued.begin(), report.queued.end(), path) > 0;
        switch (entry.bucket) {
        case Bucket::done:
            ++done;
            EXPECT_EQ(verdict.kind, Kind::photo);
            EXPECT_TRUE(queued);
            break;
        case Bucket::skipped:
            ++skipped;
            EXPECT_EQ(verdict.kind, Kind::skip);
            EXPECT_EQ(verdict.reason, entry.sentence);
            // Asserted first because at() on the next line throws for a missing key.
            ASSERT_TRUE(report.details.count(path));
            EXPECT_EQ(report.details.at(path),
                      (PreflightException{Code::unreadable, Cause::notAnImage, entry.sentence}));
            break;
        case Bucket::failed: {
            ++failed;
            // The header reads: it is a photo until it is decoded, and its decode fails.
            EXPECT_EQ(verdict.kind, Kind::photo);
            EXPECT_TRUE(queued);
            std::string said;
            // The text is made inside the handler, where current_exception() still holds the
            // error. If loading succeeded, the text would stay empty and fail to match the entry's
            // sentence.
            try {
                engine::ResampleEngine::load(path);
            } catch (...) {
                said = exporting::describe(std::current_exception());
            }
            EXPECT_EQ(said, entry.sentence);
            break;
        }
        case Bucket::passedOver:
            EXPECT_EQ(verdict.kind, Kind::passOver);
            EXPECT_FALSE(queued);
            EXPECT_EQ(report.details.count(path), 0u);
            break;
        }
    }
    // Fixed numbers, so that an entry dropped from the shared folder table or moved to another
    // bucket is noticed here.
    EXPECT_EQ(std::make_tuple(done, skipped, failed), std::make_tuple(std::size_t{1}, std::size_t{5}, std::size_t{1}));
    // The loop checks only the entries in the table. These two totals also catch a file that was
    // queued or reported without being in it.
    EXPECT_EQ(report.queued.size(), done + failed);
    EXPECT_EQ(report.details.size(), skipped);
}

// Files handed over one by one (testkit::writeMixedSelection) get the judgement of a folder's
// entries, in the same words, whatever their name (a sidecar too); but what was asked for is never
// passed over nor skipped: what is no photo fails, as one that is gone does; and the size rule
// refuses what the output cannot be made of.
TEST(SourceClassificationTest, ASelectionIsSortedAsAFoldersEntriesAre) {
    using Bucket = testkit::MixedFolderEntry::Bucket;
    using Kind = W::SourceVerdict::Kind;
    testkit::TempDir tmp;
    const fs::path dir = W::canonicalLocation(tmp.path()) / "in";
    const auto table = testkit::writeMixedSelection(dir);
    const auto probe = [](const fs::path& p) { return SourceProbe::probe(p); };
    for (const auto& entry : table) {
        SCOPED_TRACE(entry.name);
        const fs::path path = dir / entry.name;
        const W::SourceVerdict selected = W::classifySelected(path, probe);
        // Being a photo is not yet enough for a selected file. It is then sized at 2× into the
        // format matching its own name, and a refusal there puts it in the failed bucket with the
        // size rule's sentence.
        if (selected.kind == Kind::photo) {
            const auto fit = W::classifyDetailed(path, probe(path), SizeMode::x2, 0, 0, 0,
                                                 std::string(engine::ExportFormat::matching(path).rawValue()), false,
                                                 ResampleMethod::exact);
            EXPECT_EQ(fit.exception ? Bucket::failed : Bucket::done, entry.bucket);
            EXPECT_EQ(fit.exception ? fit.exception->message : "", entry.sentence);
            continue;
        }
        EXPECT_EQ(entry.bucket, Bucket::failed);
        EXPECT_EQ(selected.kind, Kind::fail);
        EXPECT_EQ(selected.reason, entry.sentence);
        // In a folder: the same cause and words, skipped, for a name a folder's walk says anything of.
        const W::SourceVerdict listed = W::classifySource(path, probe, true);
        // symlink_status does not follow links, so a link whose target is missing still counts as
        // present and is compared. A path that is gone altogether is left out, since a folder's
        // walk could not come upon it.
        if (listed.kind != Kind::passOver && fs::exists(fs::symlink_status(path))) {
            // Only cause and wording must agree. The kind differs on purpose: the selected file
            // fails, while the same file met in a folder is skipped.
            EXPECT_EQ(std::tie(listed.cause, listed.reason), std::tie(selected.cause, selected.reason));
            EXPECT_EQ(listed.kind, Kind::skip);
        }
    }
    // The name alone decides here: within a folder a file ending in .xmp is passed over, while the
    // loop above never accepts that outcome for a selected one.
    EXPECT_EQ(W::classifySource(dir / "good.xmp", probe, true).kind, Kind::passOver);
    // A selected link stands for its photo.
    fs::create_symlink(dir / "good.jpg", dir / "to-good.jpg");
    EXPECT_EQ(W::classifySelected(dir / "to-good.jpg", probe).kind, Kind::photo);
}

} // namespace
} // namespace pelorin::batch
