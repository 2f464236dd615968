/*
 * Checks how the editable draft of a recipe output is filled from a decoded record, written back,
 * turned into engine export options and summarised as text, and how whole drafts become documents.
 * Records come from the fixture JSON with one section changed, or from default drafts with a few
 * fields set. Two rules run through the cases: a size that was not edited is written back in the
 * wording it was read in, and numbers out of range are limited on writing instead of being
 * refused. Validation is a separate, later step, so a draft can produce a document that does not
 * validate.
 */
#include "recipes/RecipeDraft.h"

#include "RecipeFixtures.h"
#include "engine/ColourPolicy.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pelorin::recipes {
namespace {

using engine::ExportFormat;
using engine::ResampleMethod;
using engine::SizeMode;

// Replaces only the dimensions of the fixture's single output and sends the result through text
// and Recipe::decode, so the size cases meet the same reader as a recipe file does.
Recipe::Output outputWith(const nlohmann::json& dimensions) {
    auto doc = fixtures::document();
    doc["outputs"][0]["dimensions"] = dimensions;
    return Recipe::decode(doc.dump()).outputs[0];
}

TEST(RecipeDraftTest, SizesReadFromTheFileAndKeepTheirWording) {
    struct Case {
        nlohmann::json dimensions;
        SizeMode mode;
        double value;
    };
    // Factors of 2 and 8 have a mode of their own, and sizeValue then stays at its default of
    // 2000. Other factors turn into a percentage: 2.5 × 100 = 250 and 3 × 100 = 300.
    const std::vector<Case> cases = {
        {{{"mode", "scale_factor"}, {"value", 2.0}}, SizeMode::x2, 2000},
        {{{"mode", "scale_factor"}, {"value", 8}}, SizeMode::x8, 2000},
        {{{"mode", "scale_factor"}, {"value", 2.5}}, SizeMode::percent, 250},
        {{{"mode", "scale_factor"}, {"value", 3}}, SizeMode::percent, 300},
        {{{"mode", "height"}, {"value", 800}}, SizeMode::height, 800},
        {{{"mode", "percent"}, {"value", 150.5}}, SizeMode::percent, 150.5},
    };
    for (const Case& c : cases) {
        const auto output = outputWith(c.dimensions);
        const auto draft = RecipeOutputDraft::from(output);
        EXPECT_EQ(draft.sizeMode, c.mode) << c.dimensions;
        EXPECT_DOUBLE_EQ(draft.sizeValue, c.value) << c.dimensions;
        EXPECT_EQ(draft.toRecipeOutput().dimensions, output.dimensions) << c.dimensions; // unchanged wording
    }

    // An edit ends the use of the original wording. The factor 3 is read as 300 percent, and after
    // the change to 250 the record says percent 250, not scale_factor 2.5.
    auto threefold = RecipeOutputDraft::from(outputWith({{"mode", "scale_factor"}, {"value", 3}}));
    threefold.sizeValue = 250;
    EXPECT_EQ(threefold.toRecipeOutput().dimensions,
              (Recipe::Dimensions{.mode = "percent", .value = 250.0, .width = {}, .height = {}}));

    // Stray width/height on a long-edge record are dropped on writing.
    auto stray = RecipeOutputDraft::from(
        outputWith({{"mode", "long_edge"}, {"value", 2000}, {"width", 5}, {"height", 6}}));
    EXPECT_EQ(stray.toRecipeOutput().dimensions,
              (Recipe::Dimensions{.mode = "long_edge", .value = 2000.0, .width = {}, .height = {}}));

    auto box = RecipeOutputDraft::from(outputWith({{"mode", "bounding_box"}, {"width", 1600}, {"height", 1200}}));
    EXPECT_EQ(box.sizeMode, SizeMode::boundingBox);
    // A bounding box carries its size in width and height, so sizeValue is left at the default.
    EXPECT_EQ(box.sizeValue, 2000);
    // Box sides are written as whole pixels by rounding: 1599.5 gives 1600 and 900.4 gives 900.
    box.boxWidth = 1599.5;
    box.boxHeight = 900.4;
    EXPECT_EQ(box.derivedDimensions(),
              (Recipe::Dimensions{.mode = "bounding_box", .value = {}, .width = 1600, .height = 900}));
    // Converting NaN to an integer is undefined behaviour in C++, so it has to be caught before
    // the rounding; the width then becomes 0.
    box.boxWidth = std::nan("");
    EXPECT_EQ(box.derivedDimensions().width, 0);
}

TEST(RecipeDraftTest, DimensionsAgreeIsOneWay) {
    // A factor of 1.5 means the same as 150 percent (1.5 × 100), while 150.1 is already a
    // different size. The order of the arguments matters: the scale_factor record goes first, and
    // the swapped call is false even for equal sizes.
    const Recipe::Dimensions scale{.mode = "scale_factor", .value = 1.5, .width = {}, .height = {}};
    const Recipe::Dimensions percent{.mode = "percent", .value = 150.0, .width = {}, .height = {}};
    const Recipe::Dimensions percentOff{.mode = "percent", .value = 150.1, .width = {}, .height = {}};
    EXPECT_TRUE(RecipeOutputDraft::dimensionsAgree(scale, percent));
    EXPECT_FALSE(RecipeOutputDraft::dimensionsAgree(percent, scale));
    EXPECT_FALSE(RecipeOutputDraft::dimensionsAgree(scale, percentOff));
}

TEST(RecipeDraftTest, EncoderSettingsAreReadAndLimitedOnWriting) {
    auto doc = fixtures::document();
    // Assigning a new object drops the fixture's subsampling and max_bytes too, which is why
    // subsampling is expected to be empty below.
    doc["outputs"][0]["quality"] = {{"value", 80}};
    doc["outputs"][0]["quality"]["floor"] = 80;
    auto jpeg = RecipeOutputDraft::from(Recipe::decode(doc.dump()).outputs[0]);
    EXPECT_EQ(jpeg.jpeg.quality, 80);
    EXPECT_EQ(jpeg.jpeg.floor, 80);
    EXPECT_EQ(jpeg.jpeg.subsampling, std::nullopt);

    // A floor absent from the record follows the quality (the reading rule, fed directly).
    Recipe::Output noFloor = Recipe::decode(fixtures::document().dump()).outputs[0];
    // The fixture holds quality 90 and floor 60, so a floor of 70 can only have come from the new
    // quality value.
    noFloor.quality->floor.reset();
    noFloor.quality->value = 70;
    EXPECT_EQ(RecipeOutputDraft::from(noFloor).jpeg.floor, 70);

    struct JpegCase {
        int quality, floor;
        std::int64_t value, writtenFloor;
    };
    // Quality is held to 1–100 and the floor may not exceed the quality that is written. So 150
    // with floor 120 gives 100 and 100, 90 with floor 95 lowers the floor to 90, and zeros are
    // raised to 1.
    for (const JpegCase& c : std::vector<JpegCase>{{0, 0, 1, 1}, {150, 120, 100, 100}, {90, 95, 90, 90}}) {
        jpeg.jpeg.quality = c.quality;
        jpeg.jpeg.floor = c.floor;
        const auto q = *jpeg.toRecipeOutput().quality;
        EXPECT_EQ(q.value, c.value);
        EXPECT_EQ(q.floor, c.writtenFloor);
        // The mode field tells lossy from lossless WebP, so a JPEG record leaves it out.
        EXPECT_FALSE(q.mode);
    }

    RecipeOutputDraft webp; // lossy by default
    struct WebPCase {
        float quality;
        std::int64_t value;
    };
    // Lossy WebP quality is a float in the draft and a whole number in the record: 85.5 is rounded
    // to 86. Its range starts at 0, not at 1 as for JPEG, and NaN is written as 100.
    for (const WebPCase& c : std::vector<WebPCase>{{85.5f, 86}, {120, 100}, {-3, 0}, {std::nanf(""), 100}}) {
        webp.webp.lossyQuality = c.quality;
        const auto q = *webp.toRecipeOutput().quality;
        EXPECT_EQ(q.mode, "lossy");
        EXPECT_EQ(q.value, c.value);
        // Effort is written for lossless only, just as the quality value is written for lossy
        // only.
        EXPECT_FALSE(q.effort);
    }
    webp.webp.lossless = true;
    // Effort is limited to 0–6, so 9 becomes 6 and -1 becomes 0.
    for (auto [effort, written] : std::vector<std::pair<int, std::int64_t>>{{9, 6}, {-1, 0}}) {
        webp.webp.effort = effort;
        const auto q = *webp.toRecipeOutput().quality;
        EXPECT_EQ(q.mode, "lossless");
        EXPECT_EQ(q.effort, written);
        EXPECT_FALSE(q.value);
    }

    // Reading ignores the field that belongs to the other mode. The lossy record's effort of 1 is
    // not taken over and the draft has 4; the lossless record's value of 70 is not taken over and
    // the draft has 85.
    Recipe::Output lossy = Recipe::decode(fixtures::document().dump()).outputs[0];
    lossy.format = "webp";
    lossy.quality =
        Recipe::Quality{.value = 70, .subsampling = {}, .maxBytes = {}, .floor = {}, .mode = "lossy", .effort = 1};
    auto readLossy = RecipeOutputDraft::from(lossy);
    EXPECT_EQ(readLossy.webp.effort, 4);
    EXPECT_EQ(readLossy.webp.lossyQuality, 70.0f);
    lossy.quality =
        Recipe::Quality{.value = 70, .subsampling = {}, .maxBytes = {}, .floor = {}, .mode = "lossless", .effort = 2};
    auto readLossless = RecipeOutputDraft::from(lossy);
    EXPECT_TRUE(readLossless.webp.lossless);
    EXPECT_EQ(readLossless.webp.effort, 2);
    EXPECT_EQ(readLossless.webp.lossyQuality, 85.0f);
}

TEST(RecipeDraftTest, MethodsAndModels) {
    RecipeOutputDraft draft;
    // A default draft uses the estimate method, whose record has to name a model. The strength is
    // left out as long as none was chosen.
    const auto aiOutput = draft.toRecipeOutput();
    ASSERT_TRUE(aiOutput.model);
    EXPECT_EQ(aiOutput.model->name, "Real-ESRGAN General x4v3");
    EXPECT_EQ(aiOutput.model->version, "realesr-general-x4v3/8dc7edb9");
    EXPECT_FALSE(aiOutput.estimateStrength);

    // A strength above 1 is written as 1, and infinity is limited in the same way instead of
    // reaching the JSON, which has no notation for it.
    draft.estimateStrength = 3.0;
    EXPECT_EQ(draft.toRecipeOutput().estimateStrength, 1.0);
    draft.estimateStrength = std::numeric_limits<double>::infinity();
    EXPECT_EQ(draft.toRecipeOutput().estimateStrength, 1.0);

    draft.method = ResampleMethod::clarity; // still holds a strength from before
    draft.model = Recipe::Model{"Other", "1"};
    // Model and strength belong to the estimate method. Both are still set in the draft here, so
    // the writer has to choose by method and not by whether a value is present.
    const auto clarity = draft.toRecipeOutput();
    EXPECT_EQ(clarity.method, "clarity");
    EXPECT_FALSE(clarity.model);
    EXPECT_FALSE(clarity.estimateStrength);
}

TEST(RecipeDraftTest, ExportOptions) {
    RecipeOutputDraft draft;
    struct Case {
        std::optional<double> strength;
        double expected;
    };
    // The engine needs a number even where the record would leave the strength out, so an unset
    // one becomes 1.0. Set values are limited to 0.1–1.0: 0.05 is raised to 0.1 and 1.7 is lowered
    // to 1.0.
    for (const Case& c : std::vector<Case>{{std::nullopt, 1.0},
                                           {0.05, 0.1},
                                           {1.7, 1.0},
                                           {0.4, 0.4},
                                           {std::numeric_limits<double>::infinity(), 1.0}}) {
        draft.estimateStrength = c.strength;
        EXPECT_DOUBLE_EQ(draft.exportOptions().estimateStrength, c.expected);
    }
    draft.format = ExportFormat::jpeg;
    draft.jpeg.quality = 77;
    draft.sizeMode = SizeMode::width;
    draft.sizeValue = 1200;
    const auto options = draft.exportOptions();
    EXPECT_EQ(options.format, ExportFormat::jpeg);
    // A recipe names its output format, so the format of the source image must not take over.
    EXPECT_FALSE(options.formatFollowsSource);
    EXPECT_EQ(options.jpeg.quality, 77);
    EXPECT_EQ(options.sizeMode, SizeMode::width);
    EXPECT_EQ(options.sizeValue, 1200);
    EXPECT_EQ(options.colourPolicy, draft.colourPolicy);
    EXPECT_FALSE(options.canvasConfirmation);

    // Exact canvases run on batches; crop and suggested framing need a per-image confirmation.
    draft.canvas = Recipe::Canvas{.mode = "exact", .width = 10, .height = 10, .fill = {}, .cropRect = {}};
    EXPECT_EQ(draft.exportOptions().canvas, draft.canvas);
    draft.canvas = Recipe::Canvas{.mode = "subject_aware", .width = 10, .height = 10, .fill = {}, .cropRect = {}};
    EXPECT_FALSE(draft.exportOptions().canvas);
}

TEST(RecipeDraftTest, Summaries) {
    struct Case {
        SizeMode mode;
        double value, w, h;
        ExportFormat format;
        ResampleMethod method;
        const char* text;
    };
    // Pixel sizes are shown rounded (799.5 as 800), while a percentage keeps its fraction (12.5%).
    // A percentage of 0 shows no number, only the sign. The fixed factors ignore the value, so 4×
    // is shown although it is 0.
    const std::vector<Case> cases = {
        {SizeMode::longEdge, 2000, 0, 0, ExportFormat::webp, ResampleMethod::estimate,
         "Longest side 2000px · WebP · Enhance (AI)"},
        {SizeMode::x4, 0, 0, 0, ExportFormat::png, ResampleMethod::exact, "4× · PNG · Exact"},
        {SizeMode::boundingBox, 0, 1600, 1200, ExportFormat::tiff, ResampleMethod::clarity,
         "1600×1200 · TIFF · Clarity"},
        {SizeMode::width, 1200, 0, 0, ExportFormat::jpeg, ResampleMethod::estimate,
         "Exact width 1200px · JPEG · Enhance (AI)"},
        {SizeMode::height, 799.5, 0, 0, ExportFormat::heic, ResampleMethod::exact, "Exact height 800px · HEIC · Exact"},
        {SizeMode::percent, 12.5, 0, 0, ExportFormat::avif, ResampleMethod::exact, "12.5% · AVIF · Exact"},
        {SizeMode::percent, 0, 0, 0, ExportFormat::png, ResampleMethod::exact, "% · PNG · Exact"},
    };
    for (const Case& c : cases) {
        RecipeOutputDraft d;
        d.sizeMode = c.mode;
        d.sizeValue = c.value;
        d.boxWidth = c.w;
        d.boxHeight = c.h;
        d.format = c.format;
        d.method = c.method;
        EXPECT_EQ(d.summary(), c.text);
    }
    EXPECT_EQ(RecipeOutputDraft().summary(), "Longest side 2000px · WebP · Enhance (AI)");
}

TEST(RecipeDraftTest, DocumentsRoundTripAndStampCreation) {
    auto doc = Recipe::decode(fixtures::document().dump());
    const RecipeDraft draft = RecipeDraft::from(doc);
    EXPECT_EQ(draft.toDocument(), doc);
    // A time passed in replaces the one the draft holds; without it, the draft's own time is kept.
    EXPECT_EQ(draft.toDocument("2030-01-01T00:00:00Z").created, "2030-01-01T00:00:00Z");

    // 1741944413 seconds after the Unix epoch is 2025-03-14 09:26:53 UTC, the stamp expected
    // below.
    platform::ManualClock clock(platform::WallTime{} + std::chrono::seconds(1741944413));
    // An empty created means that the recipe has no stamp yet, and only then does the clock
    // decide.
    RecipeDraft fresh{.id = "X", .name = "Fresh", .outputs = {RecipeOutputDraft()}, .created = ""};
    EXPECT_EQ(fresh.toDocument(std::nullopt, clock).created, "2025-03-14T09:26:53Z");
    // The stamp goes into the document, not into the draft. A caller that goes on with the old
    // draft would get a new time at the next write.
    EXPECT_EQ(fresh.created, "");

    RecipeOutputDraft avif;
    avif.format = ExportFormat::avif;
    fresh.outputs = {avif};
    // Writing an AVIF output does not throw and leaves out the quality section; it is validate()
    // that refuses the document.
    const auto written = fresh.toDocument("t");
    EXPECT_EQ(written.outputs[0].format, "avif");
    EXPECT_FALSE(written.outputs[0].quality);
    EXPECT_THROW(written.validate(), RecipeError);
}

// The flatten colours the export settings take are kept in the one form a recipe holds ("white" or
// "#RRGGBB") and read back as that colour; text that is no colour is kept for validation to refuse,
// naming the field.
TEST(RecipeDraftTest, FlattenColoursAreKeptAsARecipeHoldsThem) {
    // Short and bare forms are expanded and put in upper case: F80 doubles each digit to #FF8800.
    // A full #ff8800 already has the stored form and keeps its case, and #FFFFFF is not turned
    // into "white".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"black", "#000000"},   {"Black", "#000000"}, {"white", "white"},    {"WHITE", "white"},
        {"F80", "#FF8800"},     {"#f80", "#FF8800"},  {"ff8800", "#FF8800"}, {"#ff8800", "#ff8800"},
        {"#FFFFFF", "#FFFFFF"}, {"orange", "orange"},
    };
    const testkit::TempDir dir;
    for (const auto& [typed, kept] : cases) {
        SCOPED_TRACE(typed);
        EXPECT_EQ(Recipe::storedFlattenColour(typed), kept);
        RecipeOutputDraft output;
        output.colourPolicy.flattenColour = typed;
        const RecipeDraft draft{.id = "F", .name = "Flatten", .outputs = {output}, .created = "t"};
        const Recipe::Document document = draft.toDocument("t");
        EXPECT_EQ(document.outputs[0].colour.flattenColour, kept);
        if (kept == "orange") {
            EXPECT_THROW(Recipe::save(document, dir.path() / "F.pelorinrecipe"), RecipeError);
            continue;
        }
        Recipe::save(document, dir.path() / "F.pelorinrecipe");
        const RecipeDraft read = RecipeDraft::from(Recipe::load(dir.path() / "F.pelorinrecipe"));
        EXPECT_EQ(read.outputs[0].colourPolicy.flattenColour, kept);
        // The text may differ from what was typed, so the resolved colours are compared: F80 and
        // #FF8800 have to give the same one.
        EXPECT_EQ(engine::ColourPolicy::colourForFlattenColour(read.outputs[0].colourPolicy.flattenColour),
                  engine::ColourPolicy::colourForFlattenColour(typed));
    }
}

} // namespace
} // namespace pelorin::recipes
