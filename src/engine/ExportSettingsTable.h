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
    {.setting = ExportSetting::jpegQuality,
     .keys = {.defaults = "jpeg.quality",
              .snapshot = "jpegQuality",
              .recipe = "quality.value",
              .receipt = "encoder.quality",
              .agent = "quality"},
     .minimum = 1,
     .minimumIncluded = true,
     .maximum = 100,
     .byDefault = 95,
     .whenAbsent = 95,
     .whole = true,
     .notANumber = 95,
     .infiniteAsNaN = false},
    // The floor is also at most the quality (clampedFloor).
    {.setting = ExportSetting::jpegFloor,
     .keys = {.defaults = "jpeg.floor", .snapshot = "jpegFloor", .recipe = "quality.floor", .receipt = "encoder.floor"},
     .minimum = 1,
     .minimumIncluded = true,
     .maximum = 100,
     .byDefault = 40,
     .whenAbsent = 40,
     .whole = true,
     .notANumber = 40,
     .infiniteAsNaN = false},
    // A cap of at least one byte; none means no cap.
    {.setting = ExportSetting::jpegMaxBytes,
     .keys = {.defaults = "jpeg.maxBytes",
              .snapshot = "jpegMaxBytes",
              .recipe = "quality.max_bytes",
              .receipt = "encoder.max_bytes"},
     .minimum = 1,
     .minimumIncluded = true,
     .maximum = noLimit,
     .byDefault = 0,
     .whenAbsent = 0,
     .whole = true,
     .notANumber = 0,
     .infiniteAsNaN = false},
    {.setting = ExportSetting::webpQuality,
     .keys = {.defaults = "webp.lossyQuality",
              .snapshot = "webpQuality",
              .recipe = "quality.value",
              .receipt = "encoder.value",
              .agent = "quality"},
     .minimum = 0,
     .minimumIncluded = true,
     .maximum = 100,
     .byDefault = 85,
     .whenAbsent = 85,
     .whole = false,
     .notANumber = 100,
     .infiniteAsNaN = false},
    {.setting = ExportSetting::webpEffort,
     .keys =
         {.defaults = "webp.effort", .snapshot = "webpEffort", .recipe = "quality.effort", .receipt = "encoder.effort"},
     .minimum = 0,
     .minimumIncluded = true,
     .maximum = 6,
     .byDefault = 4,
     .whenAbsent = 4,
     .whole = true,
     .notANumber = 4,
     .infiniteAsNaN = false},
    // Jobs and recipes from before the strength existed ran at full strength.
    {.setting = ExportSetting::estimateStrength,
     .keys = {.defaults = "estimateStrength",
              .snapshot = "estimateStrength",
              .recipe = "estimate_strength",
              .receipt = "estimate_strength",
              .agent = "strength"},
     .minimum = 0.1,
     .minimumIncluded = true,
     .maximum = 1.0,
     .byDefault = 0.5,
     .whenAbsent = 1.0,
     .whole = false,
     .notANumber = 1.0,
     .infiniteAsNaN = true},
    {.setting = ExportSetting::sizeValue,
     .keys = {.defaults = "sizeValue",
              .snapshot = "sizeValue",
              .recipe = "dimensions.value",
              .receipt = "dimensions_mode.value",
              .agent = "size.value"},
     .minimum = 0,
     .minimumIncluded = false,
     .maximum = largestExactWhole,
     .byDefault = 0,
     .whenAbsent = 0,
     .whole = false,
     .notANumber = 0,
     .infiniteAsNaN = true},
    {.setting = ExportSetting::boxWidth,
     .keys = {.defaults = "boxWidth",
              .snapshot = "boxWidth",
              .recipe = "dimensions.width",
              .receipt = "dimensions_mode.width",
              .agent = "size.width"},
     .minimum = 1,
     .minimumIncluded = true,
     .maximum = noLimit,
     .byDefault = 0,
     .whenAbsent = 0,
     .whole = true,
     .notANumber = 0,
     .infiniteAsNaN = true},
    {.setting = ExportSetting::boxHeight,
     .keys = {.defaults = "boxHeight",
              .snapshot = "boxHeight",
              .recipe = "dimensions.height",
              .receipt = "dimensions_mode.height",
              .agent = "size.height"},
     .minimum = 1,
     .minimumIncluded = true,
     .maximum = noLimit,
     .byDefault = 0,
     .whenAbsent = 0,
     .whole = true,
     .notANumber = 0,
     .infiniteAsNaN = true},
}};

// row() finds a setting at its case's place.
static_assert(
    [] {
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].setting != static_cast<ExportSetting>(i)) return false;
        return true;
    }(),
    "rows are in the order of ExportSetting's cases");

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
