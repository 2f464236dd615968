/*
 * Checks how export options are loaded from and saved to the settings store, and the labels,
 * formats and pixel sizes derived from them. saved() judges the stored keys leniently, so a bad
 * value falls back or is limited instead of failing the load. save() has to leave numbers that
 * were only read exactly as they were stored. The options derived for a new tab or a given source
 * are checked last.
 */
#include "export/ExportOptions.h"
#include "platform/Settings.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace pelorin;
using namespace pelorin::exporting;
using engine::ExportFormat;
using engine::ResampleMethod;
using engine::SizeMode;
using nlohmann::json;

namespace {

// The folder is declared before the settings because members are initialised in that order and the
// settings path is built from it.
struct Defaults {
    testkit::TempDir dir;
    platform::Settings settings{dir / "defaults.json"};
    // Replaces the whole store before reading, so no key from an earlier call survives and one
    // instance can serve many rows.
    ExportOptions read(const std::map<std::string, json>& stored) {
        settings.update([&](json& all) {
            all = json::object();
            for (const auto& [k, v] : stored) all[k] = v;
        });
        return ExportOptions::saved(settings);
    }
};

} // namespace

// These are the values of a plainly constructed object, with no store involved. The next test
// reads an empty store, and the two do not agree on every field.
TEST(ExportOptions, BuiltInDefaults) {
    ExportOptions o;
    EXPECT_EQ(o.sizeMode, SizeMode::x4);
    EXPECT_EQ(o.format, ExportFormat::png);
    EXPECT_FALSE(o.formatFollowsSource);
    EXPECT_EQ(o.method, ResampleMethod::estimate);
    EXPECT_EQ(o.estimateStrength, 0.5);
    EXPECT_EQ(o.colourPolicy, engine::ColourPolicy{});
    EXPECT_EQ(o.jpeg, engine::JPEGOptions{});
    EXPECT_FALSE(o.canvas);
}

TEST(ExportOptions, NothingStored) {
    Defaults d;
    auto o = d.read({});
    EXPECT_EQ(o.sizeMode, SizeMode::x4);
    EXPECT_EQ(o.sizeValue, 0);
    EXPECT_EQ(o.boxWidth, 0);
    EXPECT_EQ(o.format, ExportFormat::png);
    EXPECT_TRUE(o.formatFollowsSource); // differs from ExportOptions()
    EXPECT_EQ(o.method, ResampleMethod::estimate);
    EXPECT_EQ(o.estimateStrength, 0.5);
    EXPECT_EQ(o.colourPolicy, engine::ColourPolicy{});
    EXPECT_EQ(o.webp, engine::WebPEncoder::WebPOptions{});
    EXPECT_FALSE(o.canvas);
    EXPECT_FALSE(o.canvasConfirmation);
}

TEST(ExportOptions, KeyByKeyFallbacks) {
    Defaults d;
    struct SizeRow {
        std::map<std::string, json> stored;
        SizeMode mode;
    };
    // A valid sizeMode wins over scale, as percent with scale 8 shows. Otherwise scale decides: 8
    // and 2 map to their modes, and 3 falls back to x4. "X4" alone would give x4 whether or not it
    // was accepted, so the row that adds scale 8 and gets x8 is the one that proves the match is
    // case-sensitive.
    const SizeRow sizes[] = {
        {{{"scale", 8}}, SizeMode::x8},
        {{{"scale", 2}}, SizeMode::x2},
        {{{"scale", 3}}, SizeMode::x4},
        {{{"sizeMode", "X4"}}, SizeMode::x4},
        {{{"sizeMode", "X4"}, {"scale", 8}}, SizeMode::x8},
        {{{"sizeMode", "percent"}, {"scale", 8}}, SizeMode::percent},
        {{{"sizeMode", "boundingBox"}}, SizeMode::boundingBox},
    };
    for (const auto& r : sizes) EXPECT_EQ(d.read(r.stored).sizeMode, r.mode) << json(r.stored).dump();

    EXPECT_EQ(d.read({{"format", "JPEG"}}).format, ExportFormat::png);
    EXPECT_EQ(d.read({{"format", "webp"}}).format, ExportFormat::webp);
    // Whether AVIF can be written may vary, so the expected value asks isWritable as well; a
    // format that cannot be written falls back to PNG.
    EXPECT_EQ(d.read({{"format", "avif"}}).format,
              ExportFormat(ExportFormat::avif).isWritable() ? ExportFormat::avif : ExportFormat::png);
    EXPECT_EQ(d.read({{"method", "Exact"}}).method, ResampleMethod::estimate);
    EXPECT_EQ(d.read({{"method", "clarity"}}).method, ResampleMethod::clarity);
    // Only false and 0 turn the flag off in these rows. The text "no" and the number 5 both leave
    // it true, which is also what an empty store gives.
    EXPECT_FALSE(d.read({{"formatFollowsSource", false}}).formatFollowsSource);
    EXPECT_FALSE(d.read({{"formatFollowsSource", 0}}).formatFollowsSource);
    EXPECT_TRUE(d.read({{"formatFollowsSource", "no"}}).formatFollowsSource);
    EXPECT_TRUE(d.read({{"formatFollowsSource", 5}}).formatFollowsSource);

    struct StrengthRow {
        json stored;
        double read;
    };
    // Values are held to 0.1–1.0. A text that is no number ends at 0.1, as a stored 0 does, and
    // not at the 0.5 of a missing key. The text "inf" is read as infinity and so becomes 1.0.
    const StrengthRow strengths[] = {{0, 0.1}, {0.05, 0.1}, {1.7, 1.0}, {0.75, 0.75}, {"soft", 0.1}, {"inf", 1.0}};
    for (const auto& r : strengths)
        EXPECT_EQ(d.read({{"estimateStrength", r.stored}}).estimateStrength, r.read) << r.stored.dump();
    // A stored box of 0 × 0 is returned as it is; the size resolver decides.
    auto box = d.read({{"sizeMode", "boundingBox"}, {"boxWidth", 0}, {"boxHeight", 0}});
    EXPECT_EQ(box.boxWidth, 0);
}

TEST(ExportOptions, SaveThenSavedRoundTrips) {
    Defaults d;
    // Two fields are set so that they do not come back as given: the strength of 0.05 lies below
    // the allowed range, and the canvas is not stored.
    ExportOptions o{.sizeMode = SizeMode::longEdge,
                    .sizeValue = 4000,
                    .boxWidth = 300,
                    .boxHeight = 200,
                    .format = ExportFormat::tiff,
                    .formatFollowsSource = false,
                    .method = ResampleMethod::clarity,
                    .estimateStrength = 0.05,
                    .canvas = subject::Canvas{.mode = "exact", .width = 10, .height = 10}};
    o.colourPolicy.gps = engine::MetadataToggle::keep;
    o.jpeg.quality = 80;
    o.webp.lossless = true;
    o.save(d.settings);
    auto back = ExportOptions::saved(d.settings);
    EXPECT_EQ(back.sizeMode, o.sizeMode);
    EXPECT_EQ(back.sizeValue, 4000);
    EXPECT_EQ(back.boxWidth, 300);
    EXPECT_EQ(back.boxHeight, 200);
    EXPECT_EQ(back.format, ExportFormat::tiff);
    EXPECT_FALSE(back.formatFollowsSource);
    EXPECT_EQ(back.method, ResampleMethod::clarity);
    // 0.05 has been raised to the lower limit of 0.1 by the time it has been saved and read.
    EXPECT_EQ(back.estimateStrength, 0.1);
    EXPECT_EQ(back.colourPolicy, o.colourPolicy);
    EXPECT_EQ(back.jpeg.quality, 80);
    EXPECT_TRUE(back.webp.lossless);
    EXPECT_FALSE(back.canvas);
    auto stored = d.settings.snapshot();
    // The size is stored as a floating-point number even when it is whole, as 4000 is here.
    EXPECT_TRUE(stored["sizeValue"].is_number_float());
    EXPECT_EQ(stored["sizeMode"], "longEdge");
}

// Saving what was read rewrites nothing the user did not change: stored numbers come back as the
// same numbers (the WebP quality is a float, and 85.4 must not turn into 85.4000015258789), and a
// changed or out-of-range quality is written as the number it reads as.
TEST(ExportOptions, SavingWhatWasReadKeepsEveryStoredNumber) {
    struct Case {
        json stored;
        std::optional<float> changedTo; // set before saving; nothing: saved as read
        json written;
    };
    const Case cases[] = {
        {85.4, std::nullopt, 85.4},   {85.123456789, std::nullopt, 85.123456789},
        {0.1, std::nullopt, 0.1},     {100, std::nullopt, 100},
        {150, std::nullopt, 100.0},                        // out of range: the clamped value
        {"85.4", std::nullopt, 85.4},                      // a text is replaced by the number it reads as
        {85.4, 70.5f, 70.5},          {85.4, 33.3f, 33.3}, // a new float is written as its shortest text reads
    };
    for (const Case& c : cases) {
        Defaults d;
        // 150.35 and 0.37 have no exact binary form, so a detour through a narrower type would
        // change them and fail the comparison of the whole store below.
        ExportOptions first{.sizeMode = SizeMode::percent, .sizeValue = 150.35, .estimateStrength = 0.37};
        first.jpeg.maxBytes = 3'000'000;
        first.save(d.settings);
        // Set after the first save, so that it replaces the quality written there and the store
        // holds exactly the number or text of this row.
        d.settings.set("webp.lossyQuality", c.stored);
        const json before = d.settings.snapshot();
        ExportOptions read = ExportOptions::saved(d.settings);
        if (c.changedTo) read.webp.lossyQuality = *c.changedTo;
        read.save(d.settings);
        json after = d.settings.snapshot();
        EXPECT_EQ(after["webp.lossyQuality"], c.written) << c.stored.dump();
        // JSON equality treats 100 and 100.0 as equal. Comparing the dumped text also catches an
        // integer that came back as a float, or extra digits.
        EXPECT_EQ(after["webp.lossyQuality"].dump(), c.written.dump()) << c.stored.dump();
        // The quality was checked above. Copying the old value over it lets one comparison cover
        // all the remaining keys.
        after["webp.lossyQuality"] = before["webp.lossyQuality"];
        EXPECT_EQ(after, before) << c.stored.dump(); // every other key as it was
    }
}

TEST(ExportOptions, SizeLabel) {
    auto label = [](SizeMode mode, double value, double w = 0, double h = 0) {
        ExportOptions o;
        o.sizeMode = mode;
        o.sizeValue = value;
        o.boxWidth = w;
        o.boxHeight = h;
        return o.sizeLabel();
    };
    EXPECT_EQ(label(SizeMode::x2, 0), "2×");
    EXPECT_EQ(label(SizeMode::x4, 0), "4×");
    EXPECT_EQ(label(SizeMode::x8, 0), "8×");
    // The label cuts the fraction off, so 3999.999 shows as 3999 and not 4000. formattedSizeValue
    // rounds instead, as its own test shows.
    EXPECT_EQ(label(SizeMode::longEdge, 3999.999), "Longest side 3999px");
    EXPECT_EQ(label(SizeMode::width, 3000), "Exact width 3000px");
    EXPECT_EQ(label(SizeMode::height, 2000), "Exact height 2000px");
    EXPECT_EQ(label(SizeMode::boundingBox, 0, 3000, 2000), "3000×2000");
    EXPECT_EQ(label(SizeMode::percent, 150), "150%");
    EXPECT_EQ(label(SizeMode::percent, 150.5), "150.5%");
    // A percentage of zero has no number text, which leaves just the sign.
    EXPECT_EQ(label(SizeMode::percent, 0), "%");
    // Outside the invariant: no crash.
    EXPECT_NO_THROW(label(SizeMode::longEdge, std::numeric_limits<double>::quiet_NaN()));
    // Neither value fits an integer type, and converting such a double directly is undefined in
    // C++, so the label has to deal with the range before it converts.
    EXPECT_NO_THROW(label(SizeMode::boundingBox, 0, 1e300, -1e300));
    EXPECT_NO_THROW(label(SizeMode::percent, INFINITY));
}

TEST(ExportOptions, FormattedSizeValue) {
    EXPECT_EQ(formattedSizeValue(150.25, SizeMode::percent), "150.25");
    // Percentages keep at most four decimals, rounded, and 150.25 above gets no trailing zeros.
    EXPECT_EQ(formattedSizeValue(150.123456, SizeMode::percent), "150.1235");
    // A negative value gives an empty text, not a signed number.
    EXPECT_EQ(formattedSizeValue(-3, SizeMode::percent), "");
    // Pixel sizes are rounded to whole numbers with halves going up: 2.5 gives 3, where rounding
    // to even would give 2.
    EXPECT_EQ(formattedSizeValue(2.5, SizeMode::longEdge), "3");
    EXPECT_EQ(formattedSizeValue(1999.4, SizeMode::width), "1999");
}

TEST(ExportOptions, DerivedCopies) {
    ExportOptions o;
    o.format = ExportFormat::png;
    // While the follow flag is off, the source's extension has no influence and the chosen format
    // stands.
    EXPECT_EQ(o.resolvedFormat("/in/photo.jpg").format, ExportFormat::png);
    o.formatFollowsSource = true;
    EXPECT_EQ(o.resolvedFormat("/in/photo.jpg").format, ExportFormat::jpeg);
    // Resolving fills in the format but keeps the flag, so the copy can be resolved again for
    // another source.
    EXPECT_TRUE(o.resolvedFormat("/in/photo.jpg").formatFollowsSource);
    // A source format that cannot be written becomes JPEG here, not the PNG that is set in the
    // options.
    EXPECT_EQ(o.resolvedFormat("/in/photo.heic").format,
              ExportFormat(ExportFormat::heic).isWritable() ? ExportFormat::heic : ExportFormat::jpeg);

    ExportOptions stored;
    stored.formatFollowsSource = false;
    // A new tab follows the source even when the stored options say otherwise.
    EXPECT_TRUE(NewTabOptions::forNewTab(stored).formatFollowsSource);
    EXPECT_TRUE(stored.followingSource().formatFollowsSource);

    o.sizeMode = SizeMode::x2;
    auto size = o.resolvedSize(100, 50, 8);
    EXPECT_EQ(size.width, 200);
    EXPECT_EQ(size.height, 100);
    o.sizeMode = SizeMode::width;
    o.sizeValue = 50;
    // A width of 50 is smaller than the source's 100, and resolving it throws instead of returning
    // a reduced size.
    EXPECT_THROW(o.resolvedSize(100, 50, 8), engine::DimensionError);
}
