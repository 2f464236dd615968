// The numeric export settings in one table: for each, its key in every document that carries it
// (the user defaults, the settings snapshots of the export queue and the Files menu, recipe files,
// receipts, agent requests), its range, its default, and what a value outside the range becomes.
// Every reader checks and every writer clamps through this table, so the documents cannot drift
// apart; the engine holds it because the queue and the engine read it too.
// Pure constants and functions; safe from any thread.
#pragma once
#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

namespace pelorin::engine {

enum class ExportSetting : std::uint8_t {
    jpegQuality,
    jpegFloor,
    jpegMaxBytes,
    webpQuality,
    webpEffort,
    estimateStrength,
    sizeValue, // pixels for long edge, width and height; a percentage for percent
    boxWidth,
    boxHeight,
};

namespace ExportSettingsTable {

// A setting's key in each document; empty where the document does not carry it. Nested keys
// are written as a path ("quality.value").
struct Keys {
    std::string_view defaults; // the user defaults
    std::string_view snapshot; // the export queue's and the Files menu's settings snapshots
    std::string_view recipe;   // a recipe output
    std::string_view receipt;  // a receipt
    std::string_view agent;    // an agent request
};

struct Row {
    ExportSetting setting;
    Keys keys;
    double minimum;
    bool minimumIncluded; // false: values must be greater than the minimum
    double maximum;
    double byDefault;   // a new setting's value
    double whenAbsent;  // for a stored job or recipe written without the setting
    bool whole;         // an integer setting
    double notANumber;  // what clamping makes of a NaN (integer settings are stored as integers)
    bool infiniteAsNaN; // infinities become `notANumber` too, instead of the nearer end
};

// The largest whole number a double holds exactly: sizes beyond it cannot be whole pixel counts.
inline constexpr double largestExactWhole = 9007199254740992.0; // 2^53
inline constexpr double noLimit = std::numeric_limits<double>::max();

inline constexpr std::array<Row, 9> rows = {{
    {ExportSetting::jpegQuality,
     {"jpeg.quality", "jpegQuality", "quality.value", "encoder.quality", "quality"},
     1,
     true,
     100,
     95,
     95,
     true,
     95,
     false},
    // The floor is also at most the quality (clampedFloor).
    {ExportSetting::jpegFloor,
     {"jpeg.floor", "jpegFloor", "quality.floor", "encoder.floor", ""},
     1,
     true,
     100,
     40,
     40,
     true,
     40,
     false},
    // A cap of at least one byte; none means no cap.
    {ExportSetting::jpegMaxBytes,
     {"jpeg.maxBytes", "jpegMaxBytes", "quality.max_bytes", "encoder.max_bytes", ""},
     1,
     true,
     noLimit,
     0,
     0,
     true,
     0,
     false},
    {ExportSetting::webpQuality,
     {"webp.lossyQuality", "webpQuality", "quality.value", "encoder.value", "quality"},
     0,
     true,
     100,
     85,
     85,
     false,
     100,
     false},
    {ExportSetting::webpEffort,
     {"webp.effort", "webpEffort", "quality.effort", "encoder.effort", ""},
     0,
     true,
     6,
     4,
     4,
     true,
     4,
     false},
    // Jobs and recipes from before the strength existed ran at full strength.
    {ExportSetting::estimateStrength,
     {"estimateStrength", "estimateStrength", "estimate_strength", "estimate_strength", "strength"},
     0.1,
     true,
     1.0,
     0.5,
     1.0,
     false,
     1.0,
     true},
    {ExportSetting::sizeValue,
     {"sizeValue", "sizeValue", "dimensions.value", "dimensions_mode.value", "size.value"},
     0,
     false,
     largestExactWhole,
     0,
     0,
     false,
     0,
     true},
    {ExportSetting::boxWidth,
     {"boxWidth", "boxWidth", "dimensions.width", "dimensions_mode.width", "size.width"},
     1,
     true,
     noLimit,
     0,
     0,
     true,
     0,
     true},
    {ExportSetting::boxHeight,
     {"boxHeight", "boxHeight", "dimensions.height", "dimensions_mode.height", "size.height"},
     1,
     true,
     noLimit,
     0,
     0,
     true,
     0,
     true},
}};

constexpr const Row& row(ExportSetting setting) { return rows[static_cast<std::size_t>(setting)]; }

// Finite, within the range, and whole for an integer setting.
bool accepts(ExportSetting setting, double value);

// Within the range: a NaN (and, where the row says so, an infinity) becomes the row's value for
// it; anything else is clamped to the nearer end. Integer settings keep their fraction.
double clamped(ExportSetting setting, double value);
int clampedInt(ExportSetting setting, long long value);

// The JPEG quality floor kept with a quality: 1 when below 1, else at most the (clamped) quality.
int clampedFloor(long long floor, long long quality);

} // namespace ExportSettingsTable
} // namespace pelorin::engine
