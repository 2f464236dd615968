// The six-key provenance record stored beside every analysis result (receipts, the mask record):
// which request ran, in which framework and version, on which system and kernel.
// Built anew at every call; nothing cached. Any thread.
#pragma once
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "subject/SegmentationModel.h"

namespace pelorin::subject::AnalysisProvenance {

// {"framework", "framework_version", "macos_version", "macos_build", "request",
//  "request_revision"}: the keys stay as readers expect; the values are what really ran —
// the OS name and version, and the kernel release as the build.
nlohmann::json record(const std::string& framework, const std::string& frameworkVersion, const std::string& request,
                      int revision);

// The request texts recorded for the two steps.
std::string foregroundRequest(const SegmentationModelInfo& info); // "isnet-general-use sha256:<hex>"
inline constexpr const char* textRequest = "tesseract LSTM eng text lines";
inline constexpr int requestRevision = 1;

// Nothing when the segmentation network is not available.
std::optional<nlohmann::json> foreground(const ForegroundSegmenter& segmenter = SegmentationModel::segmenter());
nlohmann::json text();

} // namespace pelorin::subject::AnalysisProvenance
