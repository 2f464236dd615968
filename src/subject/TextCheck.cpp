#include "subject/TextCheck.h"

#include <algorithm>
#include <cstring>
#include <set>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/WorkingSpace.h"
#include "engine/decoders/Decoder.h"
#include "platform/Files.h"
#include "subject/PixelConvert.h"
#include "subject/TextRecognizer.h"

namespace pelorin::subject::TextCheck {

using engine::PixelImage;

TextGeometry TextGeometry::of(const PixelImage& resampled, const Applied& applied) {
    TextGeometry g;
    g.resampledWidth = resampled.width();
    g.resampledHeight = resampled.height();
    g.outputWidth = applied.image ? applied.image->width() : resampled.width();
    g.outputHeight = applied.image ? applied.image->height() : resampled.height();
    const double padLeft = applied.resolvedPad ? applied.resolvedPad->left : 0;
    const double padTop = applied.resolvedPad ? applied.resolvedPad->top : 0;
    const double cropX = applied.resolvedCropRect ? applied.resolvedCropRect->x : 0;
    const double cropY = applied.resolvedCropRect ? applied.resolvedCropRect->y : 0;
    g.offsetX = padLeft - cropX;
    g.offsetY = padTop - cropY;
    return g;
}

Rect TextGeometry::exportedBox(const Rect& b) const {
    const double x = (resampledWidth * b.minX() + offsetX) / outputWidth;
    const double top = resampledHeight * (1 - b.maxY()) + offsetY;
    const double bottom = top + resampledHeight * b.h;
    return {x, 1 - bottom / outputHeight, resampledWidth * b.w / outputWidth, resampledHeight * b.h / outputHeight};
}

std::string textUnavailable() {
    return "Text check unavailable \u2014 the tesseract English data (tesseract-ocr-eng) is not installed.";
}

CheckAvailability textAvailability() {
    // A one-pixel recognition initialises the engine and tells whether its data loads.
    PixelImage probe = PixelImage::create(1, 1, 3, 8, false, engine::ColourSpace{}, false, true);
    if (!TextRecognizer::recognize(probe)) {
        return CheckAvailability::unavailable(textUnavailable());
    }
    return CheckAvailability::available();
}

namespace {

// Words as plain regions with their confidence; nothing when the recognition failed or threw.
template <class Recognise>
std::optional<std::vector<TextRegion>> regionsOf(Recognise&& recognise) {
    try {
        auto words = recognise();
        if (!words) {
            return std::nullopt;
        }
        std::vector<TextRegion> regions;
        regions.reserve(words->size());
        for (auto& word : *words) {
            TextRegion r;
            r.text = std::move(word.text);
            r.box = word.box;
            r.confidence = word.confidence;
            regions.push_back(std::move(r));
        }
        return regions;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool asciiAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The word without the punctuation around it ("HELLO," reads as "HELLO"), and how many letters
// and digits it holds (those of the English data).
std::string core(const std::string& text, int* alnum) {
    std::size_t first = 0, last = text.size();
    while (first < last && !asciiAlnum(text[first])) ++first;
    while (last > first && !asciiAlnum(text[last - 1])) --last;
    std::string out = text.substr(first, last - first);
    *alnum = int(std::count_if(out.begin(), out.end(), asciiAlnum));
    return out;
}

} // namespace

std::string unreadableText() {
    return "Text was found but could not be read reliably.";
}

std::optional<std::vector<TextRegion>> recognize(const PixelImage& image) {
    return regionsOf([&] { return TextRecognizer::words(image); });
}

std::optional<std::vector<TextRegion>> recognize(PixelImage&& image) {
    return regionsOf([&] { return TextRecognizer::words(std::move(image)); });
}

std::optional<PixelImage> uprightImage(const PixelImage& image, std::uint32_t orientation) {
    try {
        return engine::WorkingSpace::upright(image, orientation);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<PixelImage> decodedImage(const std::filesystem::path& path) {
    try {
        std::vector<std::uint8_t> bytes = platform::files::readBytes(path);
        engine::decoders::Decoded decoded = engine::decoders::decode(bytes);
        if (!decoded.image) {
            return std::nullopt;
        }
        return std::move(*decoded.image);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

double iou(const Rect& a, const Rect& b) {
    const Rect i = a.intersection(b);
    if (i.isNull()) {
        return 0;
    }
    const double inter = i.w * i.h;
    const double denominator = std::max(a.w * a.h + b.w * b.h - inter, 0.0001);
    return inter / denominator;
}

std::vector<TextRegion> differingRegions(const std::vector<TextRegion>& source,
                                         const std::vector<TextRegion>& exported, const TextGeometry& geometry) {
    std::set<std::size_t> unmatched;
    for (std::size_t i = 0; i < exported.size(); ++i) unmatched.insert(i);
    std::vector<TextRegion> result;
    const Rect unit{0, 0, 1, 1};
    for (const TextRegion& s : source) {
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
            const double score = overlap + (exported[e].text == s.text ? 1.0 : 0.0);
            if (!best || score > bestScore) {
                best = e;
                bestScore = score;
            }
        }
        if (!best) {
            TextRegion r;
            r.text = s.text;
            r.box = m.isNull() ? s.box : m;
            r.sourceBox = s.box;
            r.isComparison = true;
            r.sourceText = s.text;
            result.push_back(std::move(r));
            continue;
        }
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

namespace {

// The decoded export scaled as the source was enlarged, undone: its text is then read at the size
// the source's was. An export no larger than the source is read as it is.
PixelImage atSourceScale(PixelImage decoded, int sourceWidth, int sourceHeight, const TextGeometry& geometry) {
    const double sx = sourceWidth / geometry.resampledWidth, sy = sourceHeight / geometry.resampledHeight;
    const int w = int(std::lround(decoded.width() * sx)), h = int(std::lround(decoded.height() * sy));
    if (geometry.resampledWidth <= 1 || geometry.resampledHeight <= 1 || !(sx < 1 || sy < 1) || w < 1 || h < 1) {
        return decoded;
    }
    cv::Mat rgb(decoded.height(), decoded.width(), CV_8UC3);
    pixels::forEachSRGB8Row(decoded, [&](int y, const std::uint8_t* row) {
        std::memcpy(rgb.ptr(y), row, std::size_t(decoded.width()) * 3);
    });
    decoded = PixelImage();
    cv::Mat small;
    cv::resize(rgb, small, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    rgb.release();
    PixelImage out = PixelImage::create(w, h, 3, 8, false, engine::ColourSpace::sRGB());
    for (int y = 0; y < h; ++y) {
        std::memcpy(out.row(y), small.ptr(y), std::size_t(w) * 3);
    }
    return out;
}

// The words that may pair (two or more letters or digits, their punctuation set aside); `decides`
// marks those read confidently enough to raise a difference, `seen` those that show text is there.
struct Candidates {
    std::vector<TextRegion> words;
    std::vector<bool> decides;
    bool anyDecides = false;
    bool seen = false;
};

Candidates candidates(const std::vector<TextRegion>& regions) {
    Candidates c;
    for (const TextRegion& r : regions) {
        int alnum = 0;
        std::string text = core(r.text, &alnum);
        if (alnum < 2) {
            continue;
        }
        const float confidence = r.confidence.value_or(100);
        const bool decides = confidence >= decidingConfidence;
        c.seen = c.seen || (alnum >= 3 && confidence >= seenConfidence);
        c.anyDecides = c.anyDecides || decides;
        TextRegion word = r;
        word.text = std::move(text);
        c.words.push_back(std::move(word));
        c.decides.push_back(decides);
    }
    return c;
}

// Whether the word of `side` with this text and box decides.
bool decidingWord(const Candidates& side, const std::optional<std::string>& text, const std::optional<Rect>& box) {
    if (!text || !box) {
        return false;
    }
    for (std::size_t i = 0; i < side.words.size(); ++i) {
        if (side.decides[i] && side.words[i].text == *text && side.words[i].box == *box) return true;
    }
    return false;
}

} // namespace

TextCheckOutcome compared(const std::vector<TextRegion>& sourceRegions, const std::vector<TextRegion>& exportRegions,
                          const TextGeometry& geometry) {
    const Candidates source = candidates(sourceRegions), exported = candidates(exportRegions);
    if (!source.anyDecides && !exported.anyDecides) {
        if (source.seen || exported.seen) {
            return TextCheckOutcome::unavailable(unreadableText());
        }
        return TextCheckOutcome{std::vector<TextRegion>{}, std::nullopt};
    }
    std::vector<TextRegion> differing;
    for (TextRegion& entry : differingRegions(source.words, exported.words, geometry)) {
        const bool bySource = decidingWord(source, entry.sourceText, entry.sourceBox);
        const bool byExport = decidingWord(exported, entry.exportText, entry.exportBox);
        // A word read differently counts when both readings are confident; a word on one side only
        // when it is.
        bool paired = entry.sourceText && entry.exportText;
        // A word alone on its side whose place holds a less confident reading on the other is read
        // differently, not added or lost.
        if (!paired && entry.sourceBox) {
            const Rect at = geometry.exportedBox(*entry.sourceBox);
            paired = std::any_of(exported.words.begin(), exported.words.end(),
                                 [&](const TextRegion& w) { return at.intersection(w.box).w * at.intersection(w.box).h > 0; });
        } else if (!paired && entry.exportBox) {
            paired = std::any_of(source.words.begin(), source.words.end(), [&](const TextRegion& w) {
                const Rect at = geometry.exportedBox(w.box).intersection(*entry.exportBox);
                return at.w * at.h > 0;
            });
        }
        if (paired ? bySource && byExport : bySource || byExport) {
            differing.push_back(std::move(entry));
        }
    }
    return TextCheckOutcome{std::move(differing), std::nullopt};
}

TextCheckOutcome textCheckOutcome(const PixelImage& source, std::uint32_t sourceOrientation,
                                  const std::filesystem::path& decodedExportAt,
                                  const CheckAvailability& availability, const TextGeometry& geometry,
                                  const TextCheckServices& services) {
    if (!availability.isAvailable) {
        return TextCheckOutcome::unavailable(availability.reason);
    }
    auto upright = services.upright(source, sourceOrientation);
    if (!upright) {
        return TextCheckOutcome::unavailable("Source orientation conversion failed.");
    }
    // Each image goes to its recognition, which frees it: the export is decoded only after the
    // source's upright copy is gone.
    const int sourceWidth = upright->width(), sourceHeight = upright->height();
    auto sourceRegions = services.recognition(std::move(*upright));
    if (!sourceRegions) {
        return TextCheckOutcome::unavailable("Source text recognition failed.");
    }
    auto decoded = services.decode(decodedExportAt);
    if (!decoded) {
        return TextCheckOutcome::unavailable("Export image decoding failed.");
    }
    auto exportRegions = services.recognition(atSourceScale(std::move(*decoded), sourceWidth, sourceHeight, geometry));
    if (!exportRegions) {
        return TextCheckOutcome::unavailable("Export text recognition failed.");
    }
    return compared(*sourceRegions, *exportRegions, geometry);
}

std::optional<std::vector<TextRegion>> textCheck(const PixelImage& source, std::uint32_t sourceOrientation,
                                                 const std::filesystem::path& decodedExportAt,
                                                 const CheckAvailability& availability) {
    return textCheckOutcome(source, sourceOrientation, decodedExportAt, availability).regions;
}

namespace {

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

std::optional<std::string> readString(const nlohmann::json& entry, const char* key) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

} // namespace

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
        r.box = r.exportBox.value_or(Rect{});
        regions.push_back(std::move(r));
    }
    return regions;
}

void presentTextReviewIfNeeded(const PixelImage& source, std::uint32_t sourceOrientation,
                               const std::filesystem::path& decodedExportAt,
                               const CheckAvailability& availability, const Presenter& presenter,
                               const std::function<void(const std::vector<TextRegion>&)>& review,
                               const TextCheckServices& services) {
    if (!availability.isAvailable) {
        if (presenter) presenter("Text check", textUnavailable());
        return;
    }
    TextCheckOutcome outcome =
        textCheckOutcome(source, sourceOrientation, decodedExportAt, availability, TextGeometry::identity(), services);
    if (outcome.reason) {
        if (presenter) presenter("Text check unavailable", *outcome.reason);
        return;
    }
    if (outcome.regions && !outcome.regions->empty() && review) {
        review(*outcome.regions);
    }
}

} // namespace pelorin::subject::TextCheck
