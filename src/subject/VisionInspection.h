// The on-device checks of a finished export: the text check (tesseract on the upright source
// and on the decoded export, regions paired across the canvas step) and the subject quality
// flags (blur and clipping sampled inside the foreground mask).
// Everything runs synchronously on the calling thread; nothing is cached. The checks never
// throw to their callers: they answer no result, or a result with a reason.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Image.h"
#include "subject/CanvasComposer.h"
#include "subject/Geometry.h"
#include "subject/SegmentationModel.h"
#include "subject/StepAvailability.h"
#include "subject/VisionMaskDecoder.h"

namespace pelorin::subject::VisionInspection {

// MARK: text side

// Boxes are normalised: fractions of the image's width and height, origin bottom-left, y up.
struct TextRegion {
    std::string text;
    Rect box;
    std::optional<Rect> sourceBox;
    std::optional<Rect> exportBox;
    bool isComparison = false;
    std::optional<std::string> sourceText;
    std::optional<std::string> exportText;

    bool operator==(const TextRegion&) const = default;
};

struct TextCheckOutcome {
    std::optional<std::vector<TextRegion>> regions;
    std::optional<std::string> reason;
    static TextCheckOutcome unavailable(std::string reason) { return {std::nullopt, std::move(reason)}; }
};

struct TextGeometry {
    double resampledWidth = 1, resampledHeight = 1;
    double outputWidth = 1, outputHeight = 1;
    double offsetX = 0, offsetY = 0;

    static TextGeometry identity() { return {}; }
    // The geometry of one export's canvas step.
    static TextGeometry of(const engine::PixelImage& resampled, const Applied& applied);
    // Maps a normalised box from the resampled frame into the output frame.
    Rect exportedBox(const Rect& box) const;
};

// "Text check unavailable — …" naming the missing tesseract data.
std::string textUnavailable();
VisionStepAvailability textAvailability();

std::optional<std::vector<TextRegion>> recognize(const engine::PixelImage& image);
std::optional<engine::PixelImage> uprightImage(const engine::PixelImage& image, std::uint32_t orientation);
std::optional<engine::PixelImage> decodedImage(const std::filesystem::path& url);

double iou(const Rect& a, const Rect& b);
std::vector<TextRegion> differingRegions(const std::vector<TextRegion>& source,
                                         const std::vector<TextRegion>& exported, const TextGeometry& geometry);

using Uprighter = std::function<std::optional<engine::PixelImage>(const engine::PixelImage&, std::uint32_t)>;
using ImageDecoder = std::function<std::optional<engine::PixelImage>(const std::filesystem::path&)>;
using Recognition = std::function<std::optional<std::vector<TextRegion>>(const engine::PixelImage&)>;

struct TextCheckServices {
    Uprighter upright = uprightImage;
    ImageDecoder decode = decodedImage;
    Recognition recognition = recognize;
};

TextCheckOutcome textCheckOutcome(const engine::PixelImage& source, std::uint32_t sourceOrientation,
                                  const std::filesystem::path& decodedExportAt,
                                  const VisionStepAvailability& availability,
                                  const TextGeometry& geometry = TextGeometry::identity(),
                                  const TextCheckServices& services = {});

std::optional<std::vector<TextRegion>> textCheck(const engine::PixelImage& source, std::uint32_t sourceOrientation,
                                                 const std::filesystem::path& decodedExportAt,
                                                 const VisionStepAvailability& availability);

// Rebuilds comparison entries from a receipt's text-check records; never fails.
std::vector<TextRegion> comparisonRegions(const nlohmann::json& entries);

// MARK: quality side

struct QualityFlag {
    std::string kind;   // "blur" or "clipping"
    std::string detail; // the sentence shown and stored
    bool operator==(const QualityFlag&) const = default;
};

std::string qualityUnavailable();
VisionStepAvailability qualityAvailability(const ForegroundSegmenter& segmenter = SegmentationModel::segmenter());

// The source turned upright and checked, when available; nothing otherwise.
std::optional<std::vector<QualityFlag>> qualityFlagsIfAvailable(
    const engine::PixelImage& source, std::uint32_t sourceOrientation, const VisionStepAvailability& availability,
    const ForegroundSegmenter& segmenter = SegmentationModel::segmenter());

// Finds the subject of an upright image and evaluates it; nothing on any failure.
std::optional<std::vector<QualityFlag>> qualityFlags(const engine::PixelImage& image,
                                                     const ForegroundSegmenter& segmenter);

// Evaluates an image against a foreground mask; throws VisionMaskDecoder::DecodeError.
std::optional<std::vector<QualityFlag>> qualityFlags(const engine::PixelImage& image, const MaskPixelBuffer& mask);

VisionMaskDecoder::Coverage qualityCoverage(const MaskPixelBuffer& buffer);

// "subject detail is broadly soft; … . Check the source before exporting."
std::string qualityWarningText(const std::vector<QualityFlag>& flags);

// (title, message) → shown by the caller's alert.
using Presenter = std::function<void(const std::string&, const std::string&)>;

// "Possible blur or clipping" with the flags' text, when there are flags.
void presentQualityAdvisory(const std::optional<std::vector<QualityFlag>>& flags, const Presenter& presenter);

// The preflight notice: unavailable → presenter("Subject quality preflight", qualityUnavailable());
// otherwise the upright source is checked and, when it has flags, `alert` shows
// ("Possible blur or clipping", "AI-assisted subject analysis. " + the wording).
void presentQualityPreflightIfNeeded(const engine::PixelImage& source, std::uint32_t sourceOrientation,
                                     const VisionStepAvailability& availability, const Presenter& presenter,
                                     const Presenter& alert,
                                     const ForegroundSegmenter& segmenter = SegmentationModel::segmenter());

// The text review after an export: unavailable → presenter("Text check", textUnavailable());
// a failed check → presenter("Text check unavailable", reason); differing regions → review.
void presentTextReviewIfNeeded(const engine::PixelImage& source, std::uint32_t sourceOrientation,
                               const std::filesystem::path& decodedExportAt,
                               const VisionStepAvailability& availability, const Presenter& presenter,
                               const std::function<void(const std::vector<TextRegion>&)>& review,
                               const TextCheckServices& services = {});

} // namespace pelorin::subject::VisionInspection
