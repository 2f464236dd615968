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

#include <filesystem>
#include <optional>
#include <string>

namespace pelorin::platform {
class Settings;
}

namespace pelorin::exporting {

struct ExportOptions {
    engine::SizeMode sizeMode = engine::SizeMode::x4;
    double sizeValue = 0;   // pixels for longEdge/width/height, percent for percent
    double boxWidth = 0;    // boundingBox only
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

// The inspector's text of a size value: empty for values ≤ 0; percentages with up to four decimals,
// trailing zeros dropped; other modes rounded to a whole number (halves away from zero). Pure.
std::string formattedSizeValue(double value, engine::SizeMode mode);

} // namespace pelorin::exporting
