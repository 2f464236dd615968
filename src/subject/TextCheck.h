// The text check of a finished export: tesseract on the upright source and on the decoded
// export, regions paired across the canvas step.
// Everything runs synchronously on the calling thread; nothing is cached. The check never
// throws to its callers: it answers no result, or a result with a reason.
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
#include "subject/StepAvailability.h"

namespace pelorin::subject::TextCheck {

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
CheckAvailability textAvailability();

std::optional<std::vector<TextRegion>> recognize(const engine::PixelImage& image);
// The same, releasing the image's pixels before tesseract reads its page.
std::optional<std::vector<TextRegion>> recognize(engine::PixelImage&& image);
std::optional<engine::PixelImage> uprightImage(const engine::PixelImage& image, std::uint32_t orientation);
std::optional<engine::PixelImage> decodedImage(const std::filesystem::path& path);

double iou(const Rect& a, const Rect& b);
std::vector<TextRegion> differingRegions(const std::vector<TextRegion>& source,
                                         const std::vector<TextRegion>& exported, const TextGeometry& geometry);

using Uprighter = std::function<std::optional<engine::PixelImage>(const engine::PixelImage&, std::uint32_t)>;
using ImageDecoder = std::function<std::optional<engine::PixelImage>(const std::filesystem::path&)>;
// Given the image it reads, which the check needs no more: the real one frees the pixels as soon
// as tesseract's page is built (a 179-megapixel export, decoded, is half a gigabyte).
using Recognition = std::function<std::optional<std::vector<TextRegion>>(engine::PixelImage&&)>;

struct TextCheckServices {
    Uprighter upright = uprightImage;
    ImageDecoder decode = decodedImage;
    Recognition recognition = [](engine::PixelImage&& image) { return recognize(std::move(image)); };
};

TextCheckOutcome textCheckOutcome(const engine::PixelImage& source, std::uint32_t sourceOrientation,
                                  const std::filesystem::path& decodedExportAt,
                                  const CheckAvailability& availability,
                                  const TextGeometry& geometry = TextGeometry::identity(),
                                  const TextCheckServices& services = {});

std::optional<std::vector<TextRegion>> textCheck(const engine::PixelImage& source, std::uint32_t sourceOrientation,
                                                 const std::filesystem::path& decodedExportAt,
                                                 const CheckAvailability& availability);

// Rebuilds comparison entries from a receipt's text-check records; never fails.
std::vector<TextRegion> comparisonRegions(const nlohmann::json& entries);

// (title, message) → shown by the caller's alert.
using Presenter = std::function<void(const std::string&, const std::string&)>;

// The text review after an export: unavailable → presenter("Text check", textUnavailable());
// a failed check → presenter("Text check unavailable", reason); differing regions → review.
void presentTextReviewIfNeeded(const engine::PixelImage& source, std::uint32_t sourceOrientation,
                               const std::filesystem::path& decodedExportAt,
                               const CheckAvailability& availability, const Presenter& presenter,
                               const std::function<void(const std::vector<TextRegion>&)>& review,
                               const TextCheckServices& services = {});

} // namespace pelorin::subject::TextCheck
