// Every word and number by which the Enhance (AI) method presents itself.
#pragma once
#include "engine/EngineTypes.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace pelorin::engine::EstimatePresentation {

inline constexpr const char* exportDisclosure = "Contains AI-estimated detail";
inline constexpr const char* backgroundRemovalDisclosure = "Background removed using AI masking.";
inline constexpr const char* webP16BitDisclosure = "16-bit source reduced to 8-bit for WebP.";
inline constexpr const char* strengthTitle = "AI detail";
inline constexpr const char* strengthHelp =
    "How much of the AI estimate is kept; lower keeps more of the original pixels.";
// The strength slider's name for assistive technologies.
inline constexpr const char* strengthAccessibleName = "AI detail, per cent of the AI estimate kept";
inline constexpr const char* settingsText =
    "Adds the fine detail a plain enlargement can’t recover, so edges and textures hold up at larger sizes. "
    "Runs entirely on this computer — nothing is uploaded. Every export made with it is marked as containing "
    "AI-estimated detail, so you always know which files used it.";
inline constexpr ResampleMethod defaultMethod = ResampleMethod::estimate;

// exact, clarity, estimate.
const std::vector<ResampleMethod>& methods();

// How the AI estimate is tiled, as receipts record it: EstimateEngine's grid (a fresh object on each
// call).
nlohmann::json tiling();

// "50 %" for 0.5; below 0.1 reads 10 %, above 1 and non-finite read 100 %.
std::string strengthLabel(double strength);

// The human lines for a receipt's "disclosure" identifiers (ExportWireNames::disclosure), in fixed
// order, each at most once.
std::vector<std::string> disclosureLines(const nlohmann::json& receipt);

} // namespace pelorin::engine::EstimatePresentation
