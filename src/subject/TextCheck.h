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
    // The recogniser's confidence (0 to 100) in a plain region's text; none when not known.
    std::optional<float> confidence;
    // A plain region no second reading of its place confirms (TextRecognizer::Word): no text seen.
    bool unconfirmed = false;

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

// Only words of two or more letters or digits that the recogniser reads with at least this
// confidence decide a change: on photos without text it reads texture as short words below it
// (up to 82 on skimage's samples, two letters; printed words 89 to 97).
inline constexpr float decidingConfidence = 85;
// A word of three or more letters or digits read at least this confidently, but below the deciding
// one, is text the check saw but could not read, unless no second reading confirms it (texture
// read as three letters reached 95 when read once).
inline constexpr float seenConfidence = 80;
// The reason of a check that saw text it could not read (it reports nothing as unchanged).
std::string unreadableText();
// Whether two readings hold the same word: the same letters and digits, the punctuation around
// them set aside ("‘OPEN" and "OPEN").
bool sameLetters(const std::string& a, const std::string& b);

// "Text check unavailable — …" naming the missing tesseract data.
std::string textUnavailable();
CheckAvailability textAvailability();

// The words of an image as plain regions, each with its confidence.
std::optional<std::vector<TextRegion>> recognize(const engine::PixelImage& image);
// The same, releasing the image's pixels before tesseract reads its page.
std::optional<std::vector<TextRegion>> recognize(engine::PixelImage&& image);
std::optional<engine::PixelImage> uprightImage(const engine::PixelImage& image, std::uint32_t orientation);
std::optional<engine::PixelImage> decodedImage(const std::filesystem::path& path);
// The export as the check reads it: image 0 area-averaged down to width × height where it is larger
// (0 keeps a side), read without holding the whole image where its format allows (JPEG); any
// image up to the largest export. Nothing when it cannot be read.
std::optional<engine::PixelImage> readBack(const std::filesystem::path& path, int width, int height);
// The reason of a check that could not read the export back; it says nothing against the file.
std::string exportNotRead();

double iou(const Rect& a, const Rect& b);
std::vector<TextRegion> differingRegions(const std::vector<TextRegion>& source, const std::vector<TextRegion>& exported,
                                         const TextGeometry& geometry);

// An image's grey samples as the check compares the two sides: width × height bytes, row by row.
struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> samples;
};
GreyImage greyOf(const engine::PixelImage& image);

// Whether `exported` shows at `exportBox` what `source` shows at `sourceBox` (normalised boxes, each
// in its own image): the two, the export's scaled to the source's pixels, correlate closely in
// every window a letter wide, or, where both are flat throughout, are the same to within a grey
// level or so. Never where a box reaches outside its image.
bool looksAlike(const GreyImage& source, const Rect& sourceBox, const GreyImage& exported, const Rect& exportBox);

// The comparison of the check on words already read: differingRegions over the words of two or
// more letters or digits, kept where a word on one side only decides (and no reading sits in its
// place on the other), or where a changed word's readings are one deciding, the other at least
// seen; and not where `unchangedAt` tells that the entry's place shows the same on both sides.
// The reason unreadableText() when neither side has a deciding word but one shows text.
TextCheckOutcome compared(const std::vector<TextRegion>& source, const std::vector<TextRegion>& exported,
                          const TextGeometry& geometry, const std::function<bool(const TextRegion&)>& unchangedAt = {});

using Uprighter = std::function<std::optional<engine::PixelImage>(const engine::PixelImage&, std::uint32_t)>;
using ImageDecoder = std::function<std::optional<engine::PixelImage>(const std::filesystem::path&)>;
// Reads the export no larger than width × height (0: a side as it is), as readBack does.
using ExportReader = std::function<std::optional<engine::PixelImage>(const std::filesystem::path&, int, int)>;
// Given the image it reads, which the check needs no more: the real one frees the pixels as soon
// as tesseract's page is built (a 179-megapixel export, decoded, is half a gigabyte).
using Recognition = std::function<std::optional<std::vector<TextRegion>>(engine::PixelImage&&)>;

struct TextCheckServices {
    Uprighter upright = uprightImage;
    ExportReader decode = readBack;
    Recognition recognition = [](engine::PixelImage&& image) { return recognize(std::move(image)); };
};

// The check: the source's words against the export's, the export read at the source's scale, then
// compared() with the two images' likeness at each difference (reading one text at two sizes gives
// different readings, not changes). No deciding word on either side but text seen on one: the
// reason unreadableText().
TextCheckOutcome textCheckOutcome(const engine::PixelImage& source, std::uint32_t sourceOrientation,
                                  const std::filesystem::path& decodedExportAt, const CheckAvailability& availability,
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
                               const std::filesystem::path& decodedExportAt, const CheckAvailability& availability,
                               const Presenter& presenter,
                               const std::function<void(const std::vector<TextRegion>&)>& review,
                               const TextCheckServices& services = {});

} // namespace pelorin::subject::TextCheck
