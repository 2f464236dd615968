/*
 * Compares the text read in a source image with the text read in its export, and judges from a
 * foreground mask whether a subject looks soft or clipped. The text side turns the source upright,
 * recognises both images, maps source boxes into the export's frame and pairs lines by overlap;
 * what stays unpaired or reads differently becomes a comparison region. The quality side samples
 * grey values where the mask marks the subject and turns two ratios into flags. Failures travel as
 * nullopt or as an outcome with a reason, while an empty list means the check ran and found
 * nothing. The present functions at the end pass results to callbacks that may be unset.
 */
#include "subject/VisionInspection.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/decoders/Decoder.h"
#include "platform/Files.h"
#include "subject/PixelConvert.h"
#include "subject/TextRecognizer.h"

namespace pelorin::subject::VisionInspection {

using engine::PixelImage;

// MARK: text side

TextGeometry TextGeometry::of(const PixelImage& resampled, const Applied& applied) {
    // Sizes and offsets are in pixels of the resampled image. Without an applied image the output
    // size is the resampled size, and an absent pad or crop counts as zero.
    TextGeometry g;
    g.resampledWidth = resampled.width();
    g.resampledHeight = resampled.height();
    g.outputWidth = applied.image ? applied.image->width() : resampled.width();
    g.outputHeight = applied.image ? applied.image->height() : resampled.height();
    const double padLeft = applied.resolvedPad ? applied.resolvedPad->left : 0;
    const double padTop = applied.resolvedPad ? applied.resolvedPad->top : 0;
    const double cropX = applied.resolvedCropRect ? applied.resolvedCropRect->x : 0;
    const double cropY = applied.resolvedCropRect ? applied.resolvedCropRect->y : 0;
    // Padding pushes content right and down, cropping pulls it left and up, so one signed offset
    // covers both: a left pad of 20 with a crop starting at 50 gives -30.
    g.offsetX = padLeft - cropX;
    g.offsetY = padTop - cropY;
    return g;
}

// Boxes have their origin bottom-left while the offsets count from the top, so y is flipped,
// shifted and flipped back. With 1000x500 resampled, offsets -100 and -50 and output 800x400, the
// box {0.2, 0.4, 0.1, 0.2} gets x = (200 - 100) / 800 = 0.125, top = 500 * 0.4 - 50 = 150, bottom
// = 250 and y = 1 - 250 / 400 = 0.375, with size 0.125 by 0.25. The result is not clipped and can
// lie partly or wholly outside 0 to 1.
Rect TextGeometry::exportedBox(const Rect& b) const {
    const double x = (resampledWidth * b.minX() + offsetX) / outputWidth;
    const double top = resampledHeight * (1 - b.maxY()) + offsetY;
    const double bottom = top + resampledHeight * b.h;
    return {x, 1 - bottom / outputHeight, resampledWidth * b.w / outputWidth, resampledHeight * b.h / outputHeight};
}

std::string textUnavailable() {
    return "Text check unavailable \u2014 the tesseract English data (tesseract-ocr-eng) is not installed.";
}

VisionStepAvailability textAvailability() {
    // A one-pixel recognition initialises the engine and tells whether its data loads.
    PixelImage probe = PixelImage::create(1, 1, 3, 8, false, engine::ColourSpace{}, false, true);
    // An empty list of lines still counts as available; the optional is empty when the engine or
    // its data cannot be loaded.
    if (!TextRecognizer::recognize(probe)) {
        return VisionStepAvailability::unavailable(textUnavailable());
    }
    return VisionStepAvailability::available();
}

// Gives nullopt both when the engine is unavailable and when recognition throws, so callers cannot
// tell the two apart. An image without text gives an empty list.
std::optional<std::vector<TextRegion>> recognize(const PixelImage& image) {
    try {
        // The const reference selects the overload that leaves the caller's pixels in place.
        auto lines = TextRecognizer::recognize(image);
        if (!lines) {
            return std::nullopt;
        }
        std::vector<TextRegion> regions;
        regions.reserve(lines->size());
        for (auto& line : *lines) {
            TextRegion r;
            r.text = std::move(line.text);
            r.box = line.box;
            regions.push_back(std::move(r));
        }
        return regions;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<PixelImage> uprightImage(const PixelImage& image, std::uint32_t orientation) {
    try {
        return pixels::upright(image, orientation);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A file that cannot be read, a decoder that throws and a decoder that returns no image all end as
// nullopt.
std::optional<PixelImage> decodedImage(const std::filesystem::path& url) {
    try {
        std::vector<std::uint8_t> bytes = platform::files::readBytes(url);
        engine::decoders::Decoded decoded = engine::decoders::decode(bytes);
        if (!decoded.image) {
            return std::nullopt;
        }
        return std::move(*decoded.image);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Intersection over union, from 0 for disjoint boxes to 1 for equal ones. Two 0.4 by 0.1 boxes
// shifted sideways by 0.1 share 0.03 of a union of 0.05, which gives 0.6.
double iou(const Rect& a, const Rect& b) {
    const Rect i = a.intersection(b);
    if (i.isNull()) {
        return 0;
    }
    const double inter = i.w * i.h;
    // The floor keeps the division defined when both areas are close to zero.
    const double denominator = std::max(a.w * a.h + b.w * b.h - inter, 0.0001);
    return inter / denominator;
}

// Pairs greedily in source order: each source line takes its best remaining export line, and an
// export line is used at most once. Pairs with equal text are dropped, pairs with different text
// are reported with both boxes, and leftovers on either side are reported with that side's box and
// text alone. The order of `source` can therefore affect the pairing.
std::vector<TextRegion> differingRegions(const std::vector<TextRegion>& source,
                                         const std::vector<TextRegion>& exported, const TextGeometry& geometry) {
    std::set<std::size_t> unmatched;
    for (std::size_t i = 0; i < exported.size(); ++i) unmatched.insert(i);
    std::vector<TextRegion> result;
    const Rect unit{0, 0, 1, 1};
    for (const TextRegion& s : source) {
        // Clipping to the export's frame lets a line that was cut by the crop be compared by its
        // visible part: x = -0.1 with width 0.4 becomes x = 0 with width 0.3.
        const Rect m = geometry.exportedBox(s.box).intersection(unit);
        // Visited in ascending export order; only a strictly higher score replaces the one
        // held, so ties go to the lowest export index.
        std::optional<std::size_t> best;
        double bestScore = 0;
        for (std::size_t e : unmatched) {
            const double overlap = iou(m, exported[e].box);
            if (overlap < 0.35) {
                continue;
            }
            // Overlap is at most 1, so the bonus makes equal text win over any overlap: the same
            // text at 0.35 scores 1.35, different text at 0.9 scores 0.9.
            const double score = overlap + (exported[e].text == s.text ? 1.0 : 0.0);
            if (!best || score > bestScore) {
                best = e;
                bestScore = score;
            }
        }
        if (!best) {
            TextRegion r;
            r.text = s.text;
            // A line that falls wholly outside the export has no mapped box left, so its source
            // box is used for display.
            r.box = m.isNull() ? s.box : m;
            r.sourceBox = s.box;
            r.isComparison = true;
            r.sourceText = s.text;
            result.push_back(std::move(r));
            continue;
        }
        // Taken out before the texts are compared, otherwise a line that reads the same on both
        // sides would be reported again below as extra export text.
        unmatched.erase(*best);
        const TextRegion& e = exported[*best];
        if (e.text == s.text) {
            continue;
        }
        TextRegion r;
        r.text = s.text;
        r.box = e.box;
        r.sourceBox = s.box;
        r.exportBox = e.box;
        r.isComparison = true;
        r.sourceText = s.text;
        r.exportText = e.text;
        result.push_back(std::move(r));
    }
    // What remains was matched by no source line: text read in the export alone, so sourceBox and
    // sourceText stay unset.
    for (std::size_t i : unmatched) {
        const TextRegion& e = exported[i];
        TextRegion r;
        r.text = e.text;
        r.box = e.box;
        r.exportBox = e.box;
        r.isComparison = true;
        r.exportText = e.text;
        result.push_back(std::move(r));
    }
    return result;
}

// Runs the steps in order and stops at the first that fails, with a reason naming that step. The
// export is decoded only after the source has been recognised, and it is read as decoded, with no
// orientation applied here. On success the reason is empty and the regions are set, possibly to an
// empty list.
TextCheckOutcome textCheckOutcome(const PixelImage& source, std::uint32_t sourceOrientation,
                                  const std::filesystem::path& decodedExportAt,
                                  const VisionStepAvailability& availability, const TextGeometry& geometry,
                                  const TextCheckServices& services) {
    if (!availability.isAvailable) {
        return TextCheckOutcome::unavailable(availability.reason);
    }
    auto upright = services.upright(source, sourceOrientation);
    if (!upright) {
        return TextCheckOutcome::unavailable("Source orientation conversion failed.");
    }
    auto sourceRegions = services.recognition(*upright);
    if (!sourceRegions) {
        return TextCheckOutcome::unavailable("Source text recognition failed.");
    }
    auto decoded = services.decode(decodedExportAt);
    if (!decoded) {
        return TextCheckOutcome::unavailable("Export image decoding failed.");
    }
    auto exportRegions = services.recognition(*decoded);
    if (!exportRegions) {
        return TextCheckOutcome::unavailable("Export text recognition failed.");
    }
    return TextCheckOutcome{differingRegions(*sourceRegions, *exportRegions, geometry), std::nullopt};
}

// Drops the reason; a caller that has to explain a failure needs textCheckOutcome.
std::optional<std::vector<TextRegion>> textCheck(const PixelImage& source, std::uint32_t sourceOrientation,
                                                 const std::filesystem::path& decodedExportAt,
                                                 const VisionStepAvailability& availability) {
    return textCheckOutcome(source, sourceOrientation, decodedExportAt, availability).regions;
}

namespace {

// All four keys must be present and numeric, or there is no box at all. Values are not checked
// against the 0 to 1 range.
std::optional<Rect> readBox(const nlohmann::json& v) {
    if (!v.is_object()) {
        return std::nullopt;
    }
    double f[4];
    const char* keys[4] = {"x", "y", "w", "h"};
    for (int i = 0; i < 4; ++i) {
        auto it = v.find(keys[i]);
        if (it == v.end() || !it->is_number()) {
            return std::nullopt;
        }
        f[i] = it->get<double>();
    }
    return Rect{f[0], f[1], f[2], f[3]};
}

// Missing and non-string values give nullopt, which keeps them distinct from an empty string.
std::optional<std::string> readString(const nlohmann::json& entry, const char* key) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

} // namespace

// Yields one region per array entry, in order, even for an entry that is not an object, so indices
// stay aligned with the input. Anything but an array gives an empty list.
std::vector<TextRegion> comparisonRegions(const nlohmann::json& entries) {
    std::vector<TextRegion> regions;
    if (!entries.is_array()) {
        return regions;
    }
    for (const auto& entry : entries) {
        TextRegion r;
        r.isComparison = true;
        if (entry.is_object()) {
            r.text = readString(entry, "text").value_or("");
            if (auto it = entry.find("source_box"); it != entry.end()) r.sourceBox = readBox(*it);
            if (auto it = entry.find("export_box"); it != entry.end()) r.exportBox = readBox(*it);
            r.sourceText = readString(entry, "source_text");
            r.exportText = readString(entry, "export_text");
        }
        // An entry without a valid export box gets a default Rect here; its source box is still
        // found in sourceBox.
        r.box = r.exportBox.value_or(Rect{});
        regions.push_back(std::move(r));
    }
    return regions;
}

// MARK: quality side

namespace {
const QualityFlag blurFlag{"blur", "subject detail is broadly soft"};
const QualityFlag clippingFlag{"clipping", "subject highlights or shadows may be clipped"};
} // namespace

std::string qualityUnavailable() {
    return "Subject quality preflight unavailable \u2014 the on-device segmentation model is not installed. Run "
           "scripts/fetch-models to install it.";
}

VisionStepAvailability qualityAvailability(const ForegroundSegmenter& segmenter) {
    // A segmenter without the callback counts as unavailable, and testing that first avoids
    // calling an empty one. The callback's own reason is replaced by the fixed message.
    if (!segmenter.unavailableReason || segmenter.unavailableReason()) {
        return VisionStepAvailability::unavailable(qualityUnavailable());
    }
    return VisionStepAvailability::available();
}

VisionMaskDecoder::Coverage qualityCoverage(const MaskPixelBuffer& buffer) {
    return VisionMaskDecoder::decode(buffer);
}

// Measures sharpness and clipping on a sparse grid inside the subject. nullopt means the image
// could not be judged; an empty list means it was judged and raised no flag.
std::optional<std::vector<QualityFlag>> qualityFlags(const PixelImage& image, const MaskPixelBuffer& mask) {
    const VisionMaskDecoder::Coverage coverage = qualityCoverage(mask);
    const int W = coverage.width, H = coverage.height;
    std::vector<std::uint8_t> grey;
    try {
        grey = pixels::toGrey8(image);
        // Grey values are scaled to the mask's size so that one index addresses the same place in
        // both. `src` borrows the buffer of `grey`, while `dst` owns its pixels, so overwriting
        // `grey` afterwards does not disturb the copy.
        if (image.width() != W || image.height() != H) {
            cv::Mat src(image.height(), image.width(), CV_8U, grey.data());
            cv::Mat dst;
            cv::resize(src, dst, cv::Size(W, H), 0, 0, cv::INTER_LINEAR);
            grey.assign(dst.data, dst.data + std::size_t(W) * H);
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Fewer than three rows leave no interior row to sample. A mask that is too narrow ends at the
    // sample count check instead.
    if (H < 3) {
        return std::nullopt;
    }
    long subject = 0, edges = 0, clipped = 0;
    // Starting at 1 and stopping before the last row and column guarantees that the four
    // neighbours read below exist.
    for (int y = 1; y < H - 1; y += 8) {
        for (int x = 1; x < W - 1; x += 8) {
            if (!(coverage.values[std::size_t(y) * W + x] > 0.5f)) {
                continue;
            }
            ++subject;
            auto at = [&](int xx, int yy) { return int(grey[std::size_t(yy) * W + xx]); };
            const int g = at(x, y);
            // Four times the centre minus its neighbours is 0 on flat areas. A centre of 100 with
            // neighbours 100, 100, 100 and 80 gives 400 - 380 = 20, which counts as an edge.
            const int laplace = 4 * g - (at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1));
            if (std::abs(laplace) >= 18) ++edges;
            if (g <= 3 || g >= 252) ++clipped;
        }
    }
    // Too few samples would make the ratios unreliable. On a grid of step 8, 80 samples stand for
    // roughly 5,000 mask pixels. This also keeps the divisions below from dividing by zero.
    if (subject < 80) {
        return std::nullopt;
    }
    std::vector<QualityFlag> flags;
    // Of 200 samples, 35 edges give 0.175 and raise blur, while 36 give 0.18 and do not. Clipping
    // includes its limit: 24 of 200 is 0.12 and raises the flag.
    if (double(edges) / double(subject) < 0.18) flags.push_back(blurFlag);
    if (double(clipped) / double(subject) >= 0.12) flags.push_back(clippingFlag);
    return flags;
}

// Produces the mask, rejects one without a subject and hands it to the overload above, which
// decodes it again. A segmenter without scaledMask, or one that throws, gives nullopt.
std::optional<std::vector<QualityFlag>> qualityFlags(const PixelImage& image, const ForegroundSegmenter& segmenter) {
    try {
        if (!segmenter.scaledMask) {
            return std::nullopt;
        }
        MaskPixelBuffer mask = segmenter.scaledMask(image);
        VisionMaskDecoder::Coverage c = VisionMaskDecoder::decode(mask);
        if (std::none_of(c.values.begin(), c.values.end(), [](float v) { return v >= 0.5f; })) {
            return std::nullopt; // no subject found
        }
        return qualityFlags(image, mask);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::vector<QualityFlag>> qualityFlagsIfAvailable(const PixelImage& source,
                                                                std::uint32_t sourceOrientation,
                                                                const VisionStepAvailability& availability,
                                                                const ForegroundSegmenter& segmenter) {
    // Both the caller's earlier answer and the segmenter's present state must allow the analysis,
    // and both are checked before the image is converted.
    if (!availability.isAvailable || qualityAvailability(segmenter) != VisionStepAvailability::available()) {
        return std::nullopt;
    }
    auto upright = uprightImage(source, sourceOrientation);
    if (!upright) {
        return std::nullopt;
    }
    return qualityFlags(*upright, segmenter);
}

// Expects at least one flag; callers here check for that, since an empty list would leave just the
// closing sentence with a leading full stop. Details are joined with "; ".
std::string qualityWarningText(const std::vector<QualityFlag>& flags) {
    std::string text;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (i) text += "; ";
        text += flags[i].detail;
    }
    return text + ". Check the source before exporting.";
}

void presentQualityAdvisory(const std::optional<std::vector<QualityFlag>>& flags, const Presenter& presenter) {
    if (!flags || flags->empty() || !presenter) {
        return;
    }
    presenter("Possible blur or clipping", "AI-assisted subject analysis. " + qualityWarningText(*flags));
}

// Two callbacks with separate roles: `presenter` hears that the check is unavailable, `alert`
// hears of findings. An analysis that fails after this availability check passes is silent.
void presentQualityPreflightIfNeeded(const PixelImage& source, std::uint32_t sourceOrientation,
                                     const VisionStepAvailability& availability, const Presenter& presenter,
                                     const Presenter& alert, const ForegroundSegmenter& segmenter) {
    if (!availability.isAvailable) {
        if (presenter) presenter("Subject quality preflight", qualityUnavailable());
        return;
    }
    auto flags = qualityFlagsIfAvailable(source, sourceOrientation, availability, segmenter);
    if (flags && !flags->empty() && alert) {
        alert("Possible blur or clipping", "AI-assisted subject analysis. " + qualityWarningText(*flags));
    }
}

void presentTextReviewIfNeeded(const PixelImage& source, std::uint32_t sourceOrientation,
                               const std::filesystem::path& decodedExportAt,
                               const VisionStepAvailability& availability, const Presenter& presenter,
                               const std::function<void(const std::vector<TextRegion>&)>& review,
                               const TextCheckServices& services) {
    if (!availability.isAvailable) {
        if (presenter) presenter("Text check", textUnavailable());
        return;
    }
    // Availability has been checked above, so a reason returned here comes from a failed
    // conversion, recognition or decoding. The identity geometry means no resampling, pad or crop
    // is passed on from here.
    TextCheckOutcome outcome =
        textCheckOutcome(source, sourceOrientation, decodedExportAt, availability, TextGeometry::identity(), services);
    if (outcome.reason) {
        if (presenter) presenter("Text check unavailable", *outcome.reason);
        return;
    }
    // No differences means no review call and no message.
    if (outcome.regions && !outcome.regions->empty() && review) {
        review(*outcome.regions);
    }
}

} // namespace pelorin::subject::VisionInspection
