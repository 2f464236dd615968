// The export settings record: how a photo is exported, its built-in defaults and its stored defaults.
//
// A plain value, copied freely between threads. saved() and save() use the user defaults, which are
// safe from any thread. Reading never fails: each key falls back by itself.
#pragma once
#include "engine/ColourPolicy.h"
#include "engine/DimensionResolver.h"
#include "engine/EngineTypes.h"
#include "engine/ExportFormat.h"
#include "engine/ExportSettingsTable.h"
#include "engine/JPEGOptions.h"
#include "engine/WebPOptions.h"
#include "subject/CanvasConfirmation.h"
#include "subject/CanvasRecords.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace pelorin::platform {
class Settings;
}

namespace pelorin::exporting {

struct ExportOptions {
    engine::SizeMode sizeMode = engine::SizeMode::x4;
    double sizeValue = 0; // pixels for longEdge/width/height, percent for percent
    double boxWidth = 0;  // boundingBox only
    double boxHeight = 0;
    engine::ExportFormat format = engine::ExportFormat::png;
    bool formatFollowsSource = false;
    engine::ColourPolicy colourPolicy;
    engine::JPEGOptions jpeg;
    engine::WebPEncoder::WebPOptions webp;
    engine::ResampleMethod method = engine::ResampleMethod::estimate;
    double estimateStrength = engine::ExportSettingsTable::row(engine::ExportSetting::estimateStrength).byDefault;
    // In memory only: neither the user defaults nor the export queue keep these two.
    std::optional<subject::Canvas> canvas;
    std::optional<subject::CanvasConfirmation> canvasConfirmation;

    // "4×", "Longest side 4000px", "Exact width 3000px", "Exact height 2000px", "3000×2000", "150%".
    std::string sizeLabel() const;
    // A copy whose format follows the source file when formatFollowsSource is on.
    ExportOptions resolvedFormat(const std::filesystem::path& source) const;
    // The exact output size for a source; throws engine::DimensionError.
    engine::ResolvedSize resolvedSize(int sourceW, int sourceH, int sourceBitsPerComponent) const;
    ExportOptions followingSource() const;

    static ExportOptions saved();
    static ExportOptions saved(const platform::Settings& settings);
    void save() const;
    void save(platform::Settings& settings) const;
};

namespace NewTabOptions {
// The saved options with the format following the source.
ExportOptions forNewTab(const ExportOptions& saved);
} // namespace NewTabOptions

// The text of a size value, shown by the inspector's size field and in every size label: empty
// for values ≤ 0 (or NaN); percentages with up to four decimals, trailing zeros dropped; other
// modes rounded to a whole number (halves away from zero). Values with no whole-number form in 64
// bits (infinite, or 2^63 and more) give the empty text. Pure.
std::string formattedSizeValue(double value, engine::SizeMode mode);

// A settings number as a whole number: nothing when it is not finite or beyond 2^53 in magnitude,
// else rounded with halves away from zero. Recipe files, recipe summaries and folder-batch texts
// read numbers by this rule. Pure.
std::optional<std::int64_t> checkedInt(double value);

// The engine's rule for a typed size, which every road that takes one (agent requests, recipes)
// holds a value to before anything is planned: a pixel value (a long edge, width, height or box
// side) is a whole number from 1 to 1,000,000,000; a percentage is more than 0 and at most 10^11
// (beyond it no photo, not even one pixel wide, keeps within the pixel limit). What is wrong with
// the value, as the end of a sentence ("needs a pixel value of at most 1000000000"), or nothing.
inline constexpr double maximumPixelValue = static_cast<double>(engine::DimensionResolver::maximumSide);
inline constexpr double maximumPercentValue = maximumPixelValue * 100;
std::optional<std::string> pixelValueProblem(double value);
std::optional<std::string> percentValueProblem(double value);

// How a size label makes whole pixels of its values.
enum class WholePixels {
    truncated, // the fraction dropped, saturating at the 64-bit limits (export settings)
    checked,   // checkedInt, 0 where it gives nothing (recipe summaries)
};

// The size in words: "2×", "4×", "8×", "Longest side 4000px", "Exact width 3000px", "Exact height
// 2000px", "3000×2000", "150%" (the percentage through formattedSizeValue). Pure.
std::string sizeLabel(engine::SizeMode mode, double value, double boxWidth, double boxHeight,
                      WholePixels whole = WholePixels::truncated);

} // namespace pelorin::exporting
