#include "engine/AIDetailWording.h"

#include "engine/ExportSettingsTable.h"

#include <cmath>

namespace pelorin::engine::EstimatePresentation {

const std::vector<ResampleMethod>& methods()
{
    static const std::vector<ResampleMethod> all{ResampleMethod::exact, ResampleMethod::clarity, ResampleMethod::estimate};
    return all;
}

nlohmann::json tiling()
{
    return nlohmann::json{
        {"tile_size", 256},
        {"context", 16},
        {"stride", 192},
        {"overlap", 32},
        {"native_scale", 4},
        {"grid", "fixed_image_coordinates"},
        {"padding", "edge_replication"},
        {"blend", "linear_edge_feather"},
    };
}

std::string strengthLabel(double strength)
{
    const double shown = ExportSettingsTable::clamped(ExportSetting::estimateStrength, strength);
    return std::to_string(std::llround(shown * 100.0)) + " %";
}

std::vector<std::string> disclosureLines(const nlohmann::json& receipt)
{
    if (!receipt.is_object())
        return {};
    auto it = receipt.find("disclosure");
    if (it == receipt.end() || !it->is_array())
        return {};
    for (const auto& id : *it)
        if (!id.is_string())
            return {};
    auto has = [&](const char* id) {
        for (const auto& v : *it)
            if (v.get<std::string>() == id)
                return true;
        return false;
    };
    std::vector<std::string> lines;
    if (has(estimateExportID)) lines.emplace_back("Contains AI-estimated detail");
    if (has(backgroundRemovalID)) lines.emplace_back("Background removed using AI masking.");
    if (has(webP16BitReducedID)) lines.emplace_back("16-bit source reduced to 8-bit for WebP.");
    return lines;
}

} // namespace pelorin::engine::EstimatePresentation
