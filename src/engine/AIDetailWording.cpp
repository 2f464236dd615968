#include "engine/AIDetailWording.h"

#include "engine/ExportSettingsTable.h"
#include "engine/ExportWireNames.h"
#include "engine/ai/EstimateEngine.h"

#include <array>
#include <cmath>
#include <string_view>
#include <utility>

namespace pelorin::engine::EstimatePresentation {

namespace {

// Each disclosure identifier with its line, in the order the lines are given.
constexpr std::array<std::pair<std::string_view, const char*>, 3> disclosureTable{{
    {ExportWireNames::disclosure::estimateExport, exportDisclosure},
    {ExportWireNames::disclosure::backgroundRemoval, backgroundRemovalDisclosure},
    {ExportWireNames::disclosure::webP16BitReduced, webP16BitDisclosure},
}};

} // namespace

const std::vector<ResampleMethod>& methods() {
    static const std::vector<ResampleMethod> all{ResampleMethod::exact, ResampleMethod::clarity,
                                                 ResampleMethod::estimate};
    return all;
}

nlohmann::json tiling() {
    // Read from the tiler itself, so a receipt never describes a grid other than the one that ran.
    // Neighbouring contributing windows (reliableSize wide, gridStride apart) share `overlap`.
    return nlohmann::json{
        {"tile_size", EstimateEngine::tileSize}, {"context", EstimateEngine::context},
        {"stride", EstimateEngine::gridStride},  {"overlap", EstimateEngine::reliableSize - EstimateEngine::gridStride},
        {"native_scale", EstimateEngine::scale}, {"grid", "fixed_image_coordinates"},
        {"padding", "edge_replication"},         {"blend", "linear_edge_feather"},
    };
}

std::string strengthLabel(double strength) {
    const double shown = ExportSettingsTable::clamped(ExportSetting::estimateStrength, strength);
    return std::to_string(std::llround(shown * 100.0)) + " %";
}

std::vector<std::string> disclosureLines(const nlohmann::json& receipt) {
    if (!receipt.is_object()) return {};
    auto it = receipt.find("disclosure");
    if (it == receipt.end() || !it->is_array()) return {};
    for (const auto& id : *it)
        if (!id.is_string()) return {};
    auto has = [&](std::string_view id) {
        for (const auto& v : *it)
            if (v.get<std::string>() == id) return true;
        return false;
    };
    std::vector<std::string> lines;
    for (const auto& [id, line] : disclosureTable)
        if (has(id)) lines.emplace_back(line);
    return lines;
}

} // namespace pelorin::engine::EstimatePresentation
