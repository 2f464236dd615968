// The receipt document that accompanies every exported image: its inputs, and how it is built.
//
// Receipts are built, validated (ReceiptValidation.h), written beside the staged image (ReceiptWriter.h)
// and published with it (ReceiptPairPublication.h). Everything here is pure apart from the provenance
// records, which read what the system really ran; any thread.
#pragma once
#include "engine/ColourPolicy.h"
#include "engine/DimensionResolver.h"
#include "engine/ExportFormat.h"
#include "engine/JPEGOptions.h"
#include "engine/SourceImage.h"
#include "engine/WebPOptions.h"
#include "queue/ReceiptError.h"
#include "queue/ReceiptValidation.h"
#include "queue/ReceiptWriter.h"
#include "subject/CanvasRecords.h"
#include "subject/QualityFlags.h"
#include "subject/TextCheck.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::queue::Receipt {

inline constexpr const char* schema = "com.pelorin.receipt";
inline constexpr int version = 1;
inline constexpr const char* timingScope =
    "Compute stages plus separate human inspection time when applicable; excludes save panels, receipt IO and "
    "publication.";
// How the AI-detail model computes here: its half-precision weights are widened once and run in float32.
inline constexpr const char* estimatePrecision =
    "float32 I/O; FP16 weights computed in float32; 8-bit sRGB source encoding; 8-bit premultiplied sRGB/alpha "
    "mosaic";
// The AI-detail model runs on the processor only.
inline constexpr const char* estimateComputeDevice = "cpu";

// The AI model descriptor of an estimate export.
struct Model {
    std::string name;
    std::string version;
    nlohmann::json json() const { return {{"name", name}, {"version", version}}; }
    bool operator==(const Model&) const = default;
};

// Everything one receipt records.
struct Inputs {
    engine::SourceImage source;       // path, decoded size, orientation and bits per component are read
    std::string sourceHash;           // 64 lower-case hex digits
    std::filesystem::path outputPath; // the final output path, not the staged file
    int outputWidth = 0;              // pixel size of the encoded image (after the canvas step)
    int outputHeight = 0;
    engine::ExportFormat format = engine::ExportFormat::png;
    std::string method;            // "exact", "clarity" or "estimate"
    std::optional<Model> model;    // estimate only
    nlohmann::json dimensionsMode; // dimensionsModeJSON or identityDimensionsMode()
    std::optional<subject::Canvas> canvas;
    std::optional<subject::CropRect> crop;
    std::optional<nlohmann::json> backgroundRemovalMask;
    engine::ColourPolicy colourPolicy;
    std::optional<std::string> flattenColourUsed;
    std::optional<engine::JPEGEncodeReport> jpeg;
    std::optional<engine::WebPEncoder::WebPOptions> webp;
    std::map<std::string, double> timings; // milliseconds by stage
    std::optional<std::vector<subject::TextCheck::TextRegion>> textCheck;
    std::optional<std::vector<subject::QualityFlags::QualityFlag>> qualityFlags;
    std::optional<std::string> textCheckFailureReason;
    double estimateStrength = 0.5;
};

// The provenance records of the checks that ran; the defaults ask the subject tools what really ran.
struct Provenance {
    std::function<nlohmann::json()> text;
    std::function<std::optional<nlohmann::json>()> quality;
    static Provenance system();
};

// The receipt as a JSON object, without "output_sha256". Never fails.
nlohmann::json build(const Inputs& inputs, const std::string& buildKind, const std::string& appVersion,
                     const std::string& appBuild, std::chrono::system_clock::time_point created,
                     const Provenance& provenance = Provenance::system());

// The "dimensions_mode" object of a size request.
nlohmann::json dimensionsModeJSON(engine::SizeMode mode, double value, double boxWidth, double boxHeight);
// {"mode": "scale_factor", "value": 1}: the background-removed composite keeps the source size.
const nlohmann::json& identityDimensionsMode();

// A producer's first step: the source's hash as loaded, else the file hashed now; throws
// ReceiptError::unhashableSource when neither is available (nothing is written then).
std::string sourceHash(const engine::SourceImage& source);

// A producer's last steps: "output_sha256" from the staged image (removed when it cannot be hashed, so
// publication refuses it), then the validated write beside the staged image. Returns the receipt's path.
std::filesystem::path writeBesideStaged(nlohmann::json receipt, const std::filesystem::path& staged);

// The strength a receipt records: non-finite gives 1.0, else clamped to 0.1 … 1.0.
double clampedStrength(double strength);

} // namespace pelorin::queue::Receipt
