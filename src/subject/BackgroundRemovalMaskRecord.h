// How a corrected background-removal mask was made (source, model, grow/shrink, brush edits,
// feather) and the outcome of an inspection. Values; the receipt dictionary is rebuilt at
// every read so its provenance reflects what is installed now.
#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "subject/ForegroundMask.h"
#include "subject/SegmentationModel.h"

namespace pelorin::subject {

class BackgroundRemovalMaskRecord {
public:
    struct RegionEdit {
        std::string op; // "include" paints 255, "exclude" paints 0
        int x = 0;
        int y = 0;
        int w = 0;
        int h = 0;
        bool operator==(const RegionEdit&) const = default;
    };
    struct Model {
        std::string name;
        std::string version;
        bool operator==(const Model&) const = default;
    };

    explicit BackgroundRemovalMaskRecord(const ForegroundSegmenter& segmenter = SegmentationModel::segmenter());
    BackgroundRemovalMaskRecord(int featherPx, int expandPx, std::vector<RegionEdit> regionEdits,
                                const ForegroundSegmenter& segmenter = SegmentationModel::segmenter());

    const std::string& source() const { return source_; }
    const Model& model() const { return model_; }

    int featherPx = 0;
    int expandPx = 0;
    std::vector<RegionEdit> regionEdits;

    // "kind", "source", "model", "feather_px", "expand_px", "vision_provenance",
    // "region_edits"; "resolved_mask_sha256" is added by whoever resolves the mask.
    nlohmann::json receiptObject() const;

    // The corrected mask: expand, then the edits in order (clipped to the mask), then feather.
    // An unchanged copy when `cancelled` answers true.
    ForegroundMask apply(const ForegroundMask& generated, const ForegroundMask::Cancelled& cancelled = {}) const;

    // SHA-256 of the mask's values as 64 lower-case hex digits.
    static std::string maskSHA256(const ForegroundMask& mask);

private:
    std::string source_ = "vision_foreground_instance";
    Model model_;
    ForegroundSegmenter segmenter_;
};

struct MaskInspectionResult {
    ForegroundMask mask;
    nlohmann::json receiptMask;
    double maskMs = 0;
    double correctionMs = 0;
    double inspectionMs = 0;
};

} // namespace pelorin::subject
