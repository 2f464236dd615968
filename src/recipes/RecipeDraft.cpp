/*
 * Converts between the recipe document and the draft that is edited, and from a draft to the
 * settings an export runs with. Reading is lenient: unknown words fall back to a default and JPEG
 * numbers are clamped, without throwing a recipe error. Writing normalises the values again and
 * derives the dimensions from the draft's size fields, unless the dimensions it was loaded with
 * still say the same. Validation is not done here, so a document built from a draft may still be
 * refused when it is saved.
 */
#include "recipes/RecipeDraft.h"

#include "engine/ExportSettingsTable.h"
#include "engine/ExportWireNames.h"
#include "engine/ai/EstimateEngine.h"
#include "platform/Json.h"

#include <algorithm>
#include <cmath>

namespace pelorin::recipes {

using engine::ExportFormat;
using engine::ExportSetting;
using engine::MetadataToggle;
using engine::ProfilePolicy;
using engine::ResampleMethod;
using engine::SizeMode;

namespace {

namespace table = engine::ExportSettingsTable;

// Any word other than "strip" counts as keep. GPS is read the other way round in from().
MetadataToggle stripOnly(const std::string& word) {
    return word == "strip" ? MetadataToggle::strip : MetadataToggle::keep;
}

std::string toggleWord(MetadataToggle toggle) { return toggle == MetadataToggle::strip ? "strip" : "keep"; }

// A box side that is not finite or is beyond 2^53 becomes 0, and 1920.4 becomes 1920.
std::int64_t wholeOrZero(double value) { return Recipe::checkedInt(value).value_or(0); }

// The factor is exactly k when it is a whole number equal to itself.
bool exactly(double factor, std::int64_t k) {
    // Rounding alone is not enough: 2.4 rounds to 2 but differs from it, so it is not taken as ×2.
    auto n = Recipe::checkedInt(factor);
    return n && *n == k && static_cast<double>(*n) == factor;
}

long long clampLL(long long v, long long lo, long long hi) { return std::min(std::max(v, lo), hi); }

} // namespace

// An unknown method becomes estimate and an unknown format becomes PNG, so a draft can be made
// from an output that was never validated.
RecipeOutputDraft RecipeOutputDraft::from(const Recipe::Output& o) {
    RecipeOutputDraft d;
    d.method = ResampleMethod::fromRawValue(o.method).value_or(ResampleMethod::estimate);

    const Recipe::Dimensions& dim = o.dimensions;
    const double value = dim.value.value_or(0);
    // The bounding box is kept apart because it takes width and height, while the other named
    // modes take the single value.
    if (auto mode = SizeMode::fromDocumentName(dim.mode); mode && *mode != SizeMode::boundingBox) {
        d.sizeMode = *mode;
        d.sizeValue = value;
    } else if (mode) {
        d.sizeMode = SizeMode::boundingBox;
        d.boxWidth = static_cast<double>(dim.width.value_or(0));
        d.boxHeight = static_cast<double>(dim.height.value_or(0));
    } else if (dim.mode == engine::ExportWireNames::scaleFactor) {
        // Only 2, 4 and 8 have a mode of their own; other factors turn into a percentage. A factor
        // of 3 becomes 300 percent, and a missing one counts as 1, giving 100 percent.
        const double factor = dim.value.value_or(1);
        if (exactly(factor, 2)) d.sizeMode = SizeMode::x2;
        else if (exactly(factor, 4)) d.sizeMode = SizeMode::x4;
        else if (exactly(factor, 8)) d.sizeMode = SizeMode::x8;
        else {
            d.sizeMode = SizeMode::percent;
            d.sizeValue = factor * 100;
        }
    }
    // Kept as loaded, so that toRecipeOutput() can write a factor such as 3 back unchanged
    // although the draft now holds 300 percent.
    d.preservedDimensions = dim;

    d.format = ExportFormat::fromRawValue(o.format).value_or(ExportFormat::png);

    // For other formats the quality block is ignored and both option sets keep their defaults.
    if (o.quality && (d.format == ExportFormat::jpeg || d.format == ExportFormat::webp)) {
        const Recipe::Quality& q = *o.quality;
        if (d.format == ExportFormat::jpeg) {
            // The unclamped quality also stands in for a missing floor. The clamped quality must
            // be stored before the floor is worked out, since clampedFloor takes it as an
            // argument.
            const long long quality = q.value.value_or(d.jpeg.quality);
            d.jpeg.quality = table::clampedInt(ExportSetting::jpegQuality, quality);
            d.jpeg.floor = table::clampedFloor(q.floor.value_or(quality), d.jpeg.quality);
            d.jpeg.subsampling = q.subsampling ? engine::JPEGSubsampling::fromRawValue(*q.subsampling) : std::nullopt;
            d.jpeg.maxBytes = q.maxBytes;
        } else if (q.mode == std::optional<std::string>("lossless")) {
            d.webp.lossless = true;
            // Validated files hold 0…6; the clamp only keeps a foreign value inside 32 bits.
            d.webp.effort = static_cast<std::int32_t>(clampLL(q.effort.value_or(d.webp.effort), INT32_MIN, INT32_MAX));
        } else {
            // Any mode other than "lossless", or none at all, is read as lossy.
            d.webp.lossless = false;
            d.webp.lossyQuality = q.value ? static_cast<float>(*q.value) : engine::WebPEncoder::defaultLossyQuality;
        }
    }

    d.colourPolicy.profilePolicy = o.colour.profilePolicy == "srgb" ? ProfilePolicy::srgb : ProfilePolicy::keep;
    d.colourPolicy.icc = stripOnly(o.metadata.icc);
    d.colourPolicy.exif = stripOnly(o.metadata.exif);
    d.colourPolicy.xmp = stripOnly(o.metadata.xmp);
    // Only the exact word "keep" keeps GPS data, so an unexpected word removes the location from
    // the export.
    d.colourPolicy.gps = o.metadata.gps == "keep" ? MetadataToggle::keep : MetadataToggle::strip;
    // Taken over as written; it gets its stored form only when the draft is turned back into a
    // recipe output.
    d.colourPolicy.flattenColour = o.colour.flattenColour;
    d.namingTemplate = o.naming.templateText;
    d.destinationPath = o.naming.destination;
    d.canvas = o.canvas;
    d.model = o.model;
    d.estimateStrength = o.estimateStrength;
    return d;
}

// Builds the dimensions from the size fields alone. The fixed factors ignore sizeValue and take
// their value from the wire name table, and a bounding box fills width and height but leaves the
// value empty.
Recipe::Dimensions RecipeOutputDraft::derivedDimensions() const {
    const auto& names = sizeMode.wireNames();
    const std::string mode(names.document);
    switch (sizeMode) {
    case SizeMode::x2:
    case SizeMode::x4:
    case SizeMode::x8: return {.mode = mode, .value = names.factor, .width = {}, .height = {}};
    case SizeMode::longEdge:
    case SizeMode::width:
    case SizeMode::height:
    case SizeMode::percent: return {.mode = mode, .value = sizeValue, .width = {}, .height = {}};
    case SizeMode::boundingBox:
        return {.mode = mode, .value = {}, .width = wholeOrZero(boxWidth), .height = wholeOrZero(boxHeight)};
    }
    return {};
}

// A loaded factor and the percentage made from it count as equal. The tolerance absorbs
// floating-point noise: 1.1 * 100 gives slightly more than 110, yet agrees with a typed 110. A
// factor without a value never matches a percentage.
bool RecipeOutputDraft::dimensionsAgree(const Recipe::Dimensions& preserved, const Recipe::Dimensions& derived) {
    if (preserved == derived) return true;
    return preserved.mode == engine::ExportWireNames::scaleFactor &&
           derived.mode == SizeMode(SizeMode::percent).wireNames().document && preserved.value && derived.value &&
           std::fabs(*preserved.value * 100 - *derived.value) < 1e-9;
}

Recipe::Output RecipeOutputDraft::toRecipeOutput() const {
    Recipe::Output o;
    o.method = std::string(method.rawValue());
    // Model and strength are written for estimate alone, although the draft keeps them when
    // another method is chosen. A loaded model is preserved; the engine's current one is used only
    // if there is none. An unset strength stays unset.
    if (method == ResampleMethod::estimate) {
        o.model = model ? *model
                        : Recipe::Model{.name = engine::EstimateEngine::modelName,
                                        .version = engine::EstimateEngine::modelVersion};
        if (estimateStrength) o.estimateStrength = table::clamped(ExportSetting::estimateStrength, *estimateStrength);
    }
    const Recipe::Dimensions derived = derivedDimensions();
    // An edit breaks the agreement and the derived form wins: a factor of 3 changed to 250 percent
    // is written as percent 250.
    o.dimensions = preservedDimensions && dimensionsAgree(*preservedDimensions, derived) ? *preservedDimensions
                                                                                         : derived;
    o.canvas = canvas;
    o.format = std::string(format.rawValue());
    if (format == ExportFormat::jpeg) {
        const engine::JPEGOptions n = jpeg.normalized();
        Recipe::Quality q;
        q.value = n.quality;
        q.floor = n.floor;
        if (n.subsampling) q.subsampling = std::string(n.subsampling->rawValue());
        q.maxBytes = n.maxBytes;
        o.quality = q;
    } else if (format == ExportFormat::webp) {
        const engine::WebPEncoder::WebPOptions n = webp.normalized();
        Recipe::Quality q;
        // Lossless writes the effort and no value, lossy the value and no effort, so the setting
        // for the unused mode is not stored in the recipe.
        if (n.lossless) {
            q.mode = "lossless";
            q.effort = n.effort;
        } else {
            q.mode = "lossy";
            q.value = static_cast<std::int64_t>(std::round(n.lossyQuality)); // halves away from zero
        }
        o.quality = q;
    }
    o.colour = {.profilePolicy = std::string(colourPolicy.profilePolicy.rawValue()),
                .flattenColour = Recipe::storedFlattenColour(colourPolicy.flattenColour)};
    o.metadata = {.icc = toggleWord(colourPolicy.icc),
                  .exif = toggleWord(colourPolicy.exif),
                  .xmp = toggleWord(colourPolicy.xmp),
                  .gps = toggleWord(colourPolicy.gps)};
    o.naming = {.templateText = namingTemplate, .destination = destinationPath};
    return o;
}

// The method fields and sizes pass straight through, but the format is fixed: a recipe names its
// own, so it must not follow the source.
exporting::ExportOptions RecipeOutputDraft::exportOptions() const {
    exporting::ExportOptions options;
    options.sizeMode = sizeMode;
    options.sizeValue = sizeValue;
    options.boxWidth = boxWidth;
    options.boxHeight = boxHeight;
    options.format = format;
    options.formatFollowsSource = false;
    options.colourPolicy = colourPolicy;
    options.jpeg = jpeg;
    options.webp = webp;
    options.method = method;
    // Unlike the document, an export needs a definite strength, so an unset one takes the table's
    // default before clamping.
    options.estimateStrength =
        table::clamped(ExportSetting::estimateStrength,
                       estimateStrength.value_or(table::row(ExportSetting::estimateStrength).whenAbsent));
    // Uses the same test as the planner's exportCanvas(), so planned sizes match what is exported.
    // A canvas in another mode is dropped here but still kept in the recipe document.
    if (canvas && canvas->mode == Recipe::Canvas::modeExact) options.canvas = canvas;
    else options.canvas = std::nullopt;
    options.canvasConfirmation = std::nullopt;
    return options;
}

// The planner copies this text into its rows and exclusions, so it is what a user sees naming the
// output.
std::string RecipeOutputDraft::summary() const {
    return exporting::sizeLabel(sizeMode, sizeValue, boxWidth, boxHeight, exporting::WholePixels::checked) + " · " +
           std::string(format.title()) + " · " + std::string(method.title());
}

RecipeDraft RecipeDraft::from(const Recipe::Document& document) {
    RecipeDraft draft{.id = document.id, .name = document.name, .outputs = {}, .created = document.created};
    for (const Recipe::Output& output : document.outputs) draft.outputs.push_back(RecipeOutputDraft::from(output));
    return draft;
}

// The schema and version are always the current ones. The creation time is the given text, else
// the loaded one, else the clock's; a given but empty text still wins, and the clock is read only
// when neither of the others applies.
Recipe::Document RecipeDraft::toDocument(const std::optional<std::string>& createdText,
                                         const platform::Clock& clock) const {
    Recipe::Document document;
    document.schema = std::string(Recipe::schema);
    document.version = Recipe::version;
    document.id = id;
    document.name = name;
    document.created = createdText        ? *createdText
                       : !created.empty() ? created
                                          : platform::json::formatISO8601(clock.now());
    for (const RecipeOutputDraft& output : outputs) document.outputs.push_back(output.toRecipeOutput());
    return document;
}

} // namespace pelorin::recipes
