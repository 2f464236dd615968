/*
 * Turns a generated foreground mask into a corrected one by growing it, painting rectangles over
 * it and feathering it, and describes those settings as JSON. The model name and version are read
 * from the segmenter once, at construction, while the receipt asks for its provenance again at
 * each call. The correction works on its own copy, so neither the record nor the input mask
 * changes.
 */
#include "subject/BackgroundRemovalMaskRecord.h"

#include <algorithm>

#include "platform/Files.h"
#include "subject/AnalysisProvenance.h"

namespace pelorin::subject {

BackgroundRemovalMaskRecord::BackgroundRemovalMaskRecord(const ForegroundSegmenter& segmenter)
    : BackgroundRemovalMaskRecord(0, 0, {}, segmenter) {}

BackgroundRemovalMaskRecord::BackgroundRemovalMaskRecord(int featherPx_, int expandPx_,
                                                         std::vector<RegionEdit> regionEdits_,
                                                         const ForegroundSegmenter& segmenter)
    : featherPx(featherPx_), expandPx(expandPx_), regionEdits(std::move(regionEdits_)), segmenter_(segmenter) {
    // The model that produced the mask: the network's name and the hash of the file that ran.
    model_.name = SegmentationModel::name;
    // A segmenter without an info callback and one whose callback returns nothing end the same
    // way, with the version "not installed".
    auto info = segmenter_.info ? segmenter_.info() : std::nullopt;
    model_.version = info ? "sha256:" + info->sha256 : "not installed";
}

nlohmann::json BackgroundRemovalMaskRecord::receiptObject() const {
    nlohmann::json edits = nlohmann::json::array();
    for (const RegionEdit& e : regionEdits) {
        edits.push_back({{"op", e.op}, {"x", e.x}, {"y", e.y}, {"w", e.w}, {"h", e.h}});
    }
    auto provenance = AnalysisProvenance::foreground(segmenter_);
    return nlohmann::json{
        {"kind", "background_removal"},
        {"source", source_},
        {"model", {{"name", model_.name}, {"version", model_.version}}},
        {"feather_px", featherPx},
        {"expand_px", expandPx},
        {"vision_provenance", provenance ? *provenance : nlohmann::json::object()},
        {"region_edits", edits},
    };
}

ForegroundMask BackgroundRemovalMaskRecord::apply(const ForegroundMask& generated,
                                                  const ForegroundMask::Cancelled& cancelled) const {
    // The edit loop indexes the values by width and height, so a malformed mask goes back as it
    // came.
    if (!generated.isWellFormed()) {
        return generated;
    }
    // Expanding reads the generated mask directly: its result is the working copy.
    ForegroundMask mask = generated.expanded(expandPx, cancelled);
    for (const RegionEdit& e : regionEdits) {
        if (e.op != "include" && e.op != "exclude") {
            continue;
        }
        const std::uint8_t v = e.op == "include" ? 255 : 0;
        // Widened to long long so that x + w cannot overflow an int. A negative w or h counts as 0
        // and paints nothing. With x = -5, w = 20 and a mask 10 wide, the columns run from 0 up
        // to, not including, 10.
        const long long x0 = std::max<long long>(e.x, 0), y0 = std::max<long long>(e.y, 0);
        const long long x1 = std::min<long long>((long long)e.x + std::max(e.w, 0), mask.width);
        const long long y1 = std::min<long long>((long long)e.y + std::max(e.h, 0), mask.height);
        for (long long y = y0; y < y1; ++y) {
            for (long long x = x0; x < x1; ++x) {
                mask.values[std::size_t(y) * mask.width + std::size_t(x)] = v;
            }
        }
    }
    mask.feather(featherPx, cancelled);
    // Asked once more at the end, so a cancel during the steps above gives back the generated mask
    // and not a half-corrected one.
    if (cancelled && cancelled()) {
        return generated;
    }
    return mask;
}

std::string BackgroundRemovalMaskRecord::maskSHA256(const ForegroundMask& mask) {
    return platform::files::sha256(std::span<const std::uint8_t>(mask.values.data(), mask.values.size()));
}

} // namespace pelorin::subject
