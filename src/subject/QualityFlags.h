// The subject quality flags: blur and clipping sampled inside the foreground mask of the
// upright source. The check costs the photo's mask (none when its map is kept) and reading the
// sample grid: neither the mask nor a grey copy is made at the photo's size.
// Everything runs synchronously on the calling thread. The flags never throw to their callers,
// except where a function says so: they answer no result.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/Image.h"
#include "subject/ForegroundMaskBuffer.h"
#include "subject/SegmentationModel.h"
#include "subject/StepAvailability.h"

namespace pelorin::subject::QualityFlags {

struct QualityFlag {
    std::string kind;   // "blur" or "clipping"
    std::string detail; // the sentence shown and stored
    bool operator==(const QualityFlag&) const = default;
};

std::string qualityUnavailable();
CheckAvailability qualityAvailability(const ForegroundSegmenter& segmenter = SegmentationModel::segmenter());

// The source turned upright and checked, when available; nothing otherwise.
std::optional<std::vector<QualityFlag>> qualityFlagsIfAvailable(
    const engine::PixelImage& source, std::uint32_t sourceOrientation, const CheckAvailability& availability,
    const ForegroundSegmenter& segmenter = SegmentationModel::segmenter());

// Finds the subject of an upright image and evaluates it; nothing on any failure.
std::optional<std::vector<QualityFlag>> qualityFlags(const engine::PixelImage& image,
                                                     const ForegroundSegmenter& segmenter);

// Evaluates an image against a foreground mask; throws ForegroundMaskBuffer::DecodeError.
std::optional<std::vector<QualityFlag>> qualityFlags(const engine::PixelImage& image, const MaskPixelBuffer& mask);

ForegroundMaskBuffer::Coverage qualityCoverage(const MaskPixelBuffer& buffer);

// "subject detail is broadly soft; … . Check the source before exporting."
std::string qualityWarningText(const std::vector<QualityFlag>& flags);

// The advisory's informative text: "AI-assisted subject analysis. " and the wording, its first
// letter a capital since it starts a sentence ("… analysis. Subject detail is broadly soft; …").
std::string qualityAdvisoryText(const std::vector<QualityFlag>& flags);

// (title, message) → shown by the caller's alert.
using Presenter = std::function<void(const std::string&, const std::string&)>;

// "Possible blur or clipping" with the flags' text, when there are flags.
void presentQualityAdvisory(const std::optional<std::vector<QualityFlag>>& flags, const Presenter& presenter);

// The preflight notice: unavailable → presenter("Subject quality preflight", qualityUnavailable());
// otherwise the upright source is checked and, when it has flags, `alert` shows
// ("Possible blur or clipping", qualityAdvisoryText).
void presentQualityPreflightIfNeeded(const engine::PixelImage& source, std::uint32_t sourceOrientation,
                                     const CheckAvailability& availability, const Presenter& presenter,
                                     const Presenter& alert,
                                     const ForegroundSegmenter& segmenter = SegmentationModel::segmenter());

} // namespace pelorin::subject::QualityFlags
