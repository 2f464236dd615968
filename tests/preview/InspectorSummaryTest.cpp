/*
 * Checks the texts and flags the inspector shows for a photo and its export settings. Most tests
 * build a small source description, pass it to refresh() with the settings and a number formatter,
 * and compare the returned lines, tones and flags word for word. Size estimates are worked out by
 * hand from pixel count, bytes per sample and a percentage for each format. The last test covers
 * the helpers that turn settings into button titles and typed text or slider positions into
 * numbers.
 */
#include "preview/InspectorSummary.h"

#include "platform/Format.h"

#include <gtest/gtest.h>

#include <limits>

namespace pelorin::preview {
namespace {

using engine::ExportFormat;
using engine::SizeMode;
using namespace InspectorSummary;

// `w` and `h` are the stored size, before orientation is applied. The source's own colour space is
// left at its default, which the profile title reads as SRGB; tests that need another one set it
// afterwards.
engine::SourceImage source(int w, int h, int orientation = 1, std::filesystem::path path = "/p/photo.png") {
    engine::SourceImage s;
    s.image = std::make_shared<const engine::PixelImage>(
        engine::PixelImage::create(w, h, 3, 8, false, engine::ColourSpace::sRGB()));
    s.orientation = std::uint32_t(orientation);
    s.path = std::move(path);
    return s;
}

const Grouping grouped = [](long long v) { return platform::format::groupedInteger(v); };

TEST(InspectorSummaryTest, OutputLineWithEstimate) {
    const auto photo = source(4000, 3000);
    Refresh r = refresh(&photo, false, {SizeMode::x4, 0, 0, 0, ExportFormat::png, true}, grouped);
    // 16,000 × 12,000 × 3 bytes is 576 MB, and PNG is estimated at 45 % of that: 259.2 MB, in
    // decimal units.
    EXPECT_EQ(r.dims, "4,000 × 3,000 → 16,000 × 12,000 · PNG (same as source) · est. 259.2 MB");
    EXPECT_TRUE(r.sizeIsValid);
    EXPECT_FALSE(r.exception);
    EXPECT_EQ(r.keepProfileTitle, "Keep colour profile (SRGB)");
    EXPECT_EQ(r.keepProfileEnabled, true);

    // A quarter turn exchanges the sides.
    const auto turned = source(3000, 4000, 6);
    r = refresh(&turned, false, {SizeMode::x2, 0, 0, 0, ExportFormat::jpeg, false}, grouped);
    // The stored 3000 × 4000 is shown as 4,000 × 3,000. Doubled, that is 144 MB of samples, and 12
    // % for JPEG makes 17.28 MB.
    EXPECT_EQ(r.dims, "4,000 × 3,000 → 8,000 × 6,000 · JPEG · est. 17.3 MB");
}

TEST(InspectorSummaryTest, RefusalsAndTheSameSizeNote) {
    const auto photo = source(4000, 3000);
    Refresh r = refresh(&photo, false, {SizeMode::width, 2000, 0, 0, ExportFormat::png, true}, grouped);
    // A refused size has no result to show, so the arrow, the output size and the estimate are all
    // left out.
    EXPECT_EQ(r.dims, "4,000 × 3,000 · PNG");
    ASSERT_TRUE(r.exception);
    EXPECT_EQ(r.exception->second, Tone::orange);
    // rfind with position 0 tests for a prefix: the message must start with its code.
    EXPECT_EQ(r.exception->first.rfind("SIZE-DOWNSCALE — ", 0), 0u) << r.exception->first;
    EXPECT_NE(r.exception->first.find(" Pelorin enlarges; it does not resample down."), std::string::npos);
    EXPECT_FALSE(r.sizeIsValid);

    // 100,000 % would make each side a thousand times longer, 4,000,000 × 3,000,000 pixels.
    r = refresh(&photo, true, {SizeMode::percent, 100000, 0, 0, ExportFormat::png, true}, grouped);
    ASSERT_TRUE(r.exception);
    EXPECT_EQ(r.exception->second, Tone::note);
    EXPECT_EQ(r.exception->first.rfind("SIZE-EXCEED — ", 0), 0u);

    // A length of 0 is what an empty field reads as. It blocks the export, but only with a note,
    // not in orange.
    r = refresh(&photo, false, {SizeMode::longEdge, 0, 0, 0, ExportFormat::png, true}, grouped);
    EXPECT_FALSE(r.sizeIsValid);
    EXPECT_EQ(r.exception->second, Tone::note);

    // Same size: the note, and 12 % of W × H × 3 bytes for JPEG.
    const auto jpeg = source(1000, 500, 1, "/p/photo.jpg");
    // Asking for the width the photo already has is allowed: the note appears, yet the size stays
    // valid and the estimate is still shown.
    r = refresh(&jpeg, false, {SizeMode::width, 1000, 0, 0, ExportFormat::jpeg, true}, grouped);
    ASSERT_TRUE(r.exception);
    EXPECT_EQ(r.exception->first, sameSizeText);
    EXPECT_EQ(r.exception->second, Tone::note);
    EXPECT_EQ(r.dims, "1,000 × 500 → 1,000 × 500 · JPEG (same as source) · est. " +
                          platform::format::byteCountFile(1000 * 500 * 3 * 12 / 100));
    EXPECT_TRUE(r.sizeIsValid);
}

TEST(InspectorSummaryTest, SixteenBitCountsTwoBytesOnlyWhereKept) {
    struct Case {
        ExportFormat format;
        long long bytes;
    };
    // 100 × 100 × 3 is 30,000 samples. PNG, TIFF, AVIF and HEIC count two bytes for each, so PNG
    // gives 27,000 and AVIF 4,800. JPEG and WebP count one, giving 3,600 and 3,000.
    const Case cases[] = {{ExportFormat::png, 100 * 100 * 3 * 2 * 45 / 100},
                          {ExportFormat::tiff, 100 * 100 * 3 * 2},
                          {ExportFormat::avif, 100 * 100 * 3 * 2 * 8 / 100},
                          {ExportFormat::heic, 100 * 100 * 3 * 2 * 8 / 100},
                          {ExportFormat::jpeg, 100 * 100 * 3 * 12 / 100},
                          {ExportFormat::webp, 100 * 100 * 3 * 10 / 100}};
    for (const auto& c : cases) EXPECT_EQ(estimatedBytes(100, 100, c.format, true), c.bytes) << c.format.rawValue();
}

TEST(InspectorSummaryTest, NoPhotoAndGreyPhotos) {
    Refresh r = refresh(nullptr, false, {}, grouped);
    EXPECT_EQ(r.dims, "Open a photo to see the output size.");
    EXPECT_FALSE(r.exception);
    EXPECT_TRUE(r.sizeIsValid);
    EXPECT_EQ(r.keepProfileTitle, "Keep colour profile");
    // This asks whether the optional is empty, meaning no change. The grey photo below must
    // instead hold an explicit false, which switches the option off.
    EXPECT_FALSE(r.keepProfileEnabled); // unchanged

    auto grey = source(100, 100);
    grey.colorSpace.model = engine::ColourSpace::Model::grey;
    r = refresh(&grey, false, {}, grouped);
    EXPECT_EQ(r.keepProfileTitle, "Keep colour profile");
    EXPECT_EQ(r.keepProfileEnabled, false);

    auto p3 = source(100, 100);
    p3.colorSpace = engine::ColourSpace::displayP3();
    EXPECT_EQ(refresh(&p3, false, {}, grouped).keepProfileTitle, "Keep colour profile (DisplayP3)");
    // Without a known standard the space still carries a profile, so the title falls back to a
    // general wording.
    p3.colorSpace.standard.reset();
    EXPECT_EQ(refresh(&p3, false, {}, grouped).keepProfileTitle, "Keep colour profile (embedded profile)");
}

TEST(InspectorSummaryTest, ButtonTitlesAndFieldReadings) {
    EXPECT_EQ(settingsButtonTitle(ExportFormat::jpeg), "JPEG & Colour Settings…");
    EXPECT_EQ(settingsButtonTitle(ExportFormat::webp), "WebP & Colour Settings…");
    EXPECT_EQ(settingsButtonTitle(ExportFormat::heic), "Colour Settings…");
    EXPECT_EQ(canvasButtonTitle(std::nullopt), "Canvas…");
    // Only the exact mode puts its size in the title; an unknown mode gets the plain title, as if
    // no canvas were set.
    EXPECT_EQ(canvasButtonTitle(subject::Canvas{"exact", 3000, 2000}), "Canvas: Exact 3000×2000…");
    EXPECT_EQ(canvasButtonTitle(subject::Canvas{"crop", 10, 10}), "Canvas: Crop…");
    EXPECT_EQ(canvasButtonTitle(subject::Canvas{"subject_aware", 10, 10}), "Canvas: Suggested framing…");
    EXPECT_EQ(canvasButtonTitle(subject::Canvas{"other", 10, 10}), "Canvas…");

    struct Field {
        const char* text;
        double value;
    };
    // The whole text must be a finite decimal number once outer spaces are trimmed; otherwise the
    // reading is 0. A negative number passes through unchanged, so the caller has to judge the
    // range.
    const Field fields[] = {{"  2048 ", 2048}, {"150.5", 150.5}, {"1e3", 1000}, {"+7", 7},  {"abc", 0},
                            {"", 0},           {"12px", 0},      {"inf", 0},    {"nan", 0}, {"1,5", 0},
                            {"1e999", 0},      {"-3", -3},       {"0x10", 0},   {".5", 0.5}};
    for (const auto& f : fields) EXPECT_EQ(fieldNumber(f.text), f.value) << f.text;

    // The slider runs in hundredths, and strength never drops below 0.1, so position 0 gives 0.1.
    EXPECT_DOUBLE_EQ(strengthFromSlider(0), 0.1);
    EXPECT_DOUBLE_EQ(strengthFromSlider(73), 0.73);
    // NaN compares false with both limits and would slip through a plain clamp, so it needs its
    // own answer, full strength.
    EXPECT_DOUBLE_EQ(limitedStrength(std::numeric_limits<double>::quiet_NaN()), 1.0);
    EXPECT_DOUBLE_EQ(limitedStrength(0.05), 0.1);
    EXPECT_DOUBLE_EQ(limitedStrength(3), 1.0);
    EXPECT_EQ(boxFieldText(1920.4), "1920");
    EXPECT_EQ(boxFieldText(2047.5), "2048");
    // Zero and infinity leave the field empty instead of showing a size nobody can use.
    EXPECT_EQ(boxFieldText(0), "");
    EXPECT_EQ(boxFieldText(std::numeric_limits<double>::infinity()), "");
}

} // namespace
} // namespace pelorin::preview
