#include "subject/TextCheck.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/DimensionResolver.h"
#include "engine/ResampleEngine.h"
#include "engine/WorkingSpace.h"
#include "engine/decoders/Decoder.h"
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
template <class Recognise> std::optional<std::vector<TextRegion>> regionsOf(Recognise&& recognise) {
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
            r.unconfirmed = word.unconfirmed;
            regions.push_back(std::move(r));
        }
        return regions;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool asciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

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

std::string unreadableText() { return "Text was found but could not be read reliably."; }

bool sameLetters(const std::string& a, const std::string& b) {
    int alnumA = 0, alnumB = 0;
    return core(a, &alnumA) == core(b, &alnumB) && alnumA > 0;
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
        std::vector<std::uint8_t> bytes = engine::ResampleEngine::readSource(path);
        engine::decoders::Decoded decoded = engine::decoders::decode(bytes);
        if (!decoded.image) {
            return std::nullopt;
        }
        return std::move(*decoded.image);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<PixelImage> readBack(const std::filesystem::path& path, int width, int height) {
    try {
        std::vector<std::uint8_t> bytes = engine::ResampleEngine::readSource(path);
        // Every output the export may write, up to its own pixel limit.
        engine::decoders::Limits limits;
        limits.maxPixels = std::max<std::size_t>(limits.maxPixels,
                                                 std::size_t(engine::DimensionResolver::pixelCap8Bit));
        engine::decoders::Decoded decoded = engine::decoders::decodeReduced(bytes, width, height, limits);
        if (!decoded.image) {
            return std::nullopt;
        }
        return std::move(*decoded.image);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string exportNotRead() {
    return "The exported image could not be read back for the text check, so its text was not compared. This does "
           "not affect the export.";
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

std::vector<TextRegion> differingRegions(const std::vector<TextRegion>& source, const std::vector<TextRegion>& exported,
                                         const TextGeometry& geometry) {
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

// The size of the export with its enlargement undone: its text is then read at the size the
// source's was. Nothing for an export no larger than the source, read as it is.
std::optional<std::pair<int, int>> sourceScaleSize(int sourceWidth, int sourceHeight, const TextGeometry& geometry) {
    const double sx = sourceWidth / geometry.resampledWidth, sy = sourceHeight / geometry.resampledHeight;
    const int w = int(std::lround(geometry.outputWidth * sx)), h = int(std::lround(geometry.outputHeight * sy));
    if (geometry.resampledWidth <= 1 || geometry.resampledHeight <= 1 || !(sx < 1 || sy < 1) || w < 1 || h < 1) {
        return std::nullopt;
    }
    return std::pair{w, h};
}

// The export at the source's scale, where its reader gave it larger.
PixelImage atSourceScale(PixelImage decoded, const std::optional<std::pair<int, int>>& size) {
    if (!size || (decoded.width() <= size->first && decoded.height() <= size->second)) {
        return decoded;
    }
    const int w = std::min(size->first, decoded.width()), h = std::min(size->second, decoded.height());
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

// The export's normalised box taken back into the resampled (and source's) frame: exportedBox undone.
Rect sourceFrameBox(const TextGeometry& g, const Rect& e) {
    const double x = (e.minX() * g.outputWidth - g.offsetX) / g.resampledWidth;
    const double top = ((1 - e.maxY()) * g.outputHeight - g.offsetY) / g.resampledHeight;
    const double w = e.w * g.outputWidth / g.resampledWidth, h = e.h * g.outputHeight / g.resampledHeight;
    return {x, 1 - top - h, w, h};
}

Rect joined(const Rect& a, const Rect& b) {
    const double x0 = std::min(a.minX(), b.minX()), y0 = std::min(a.minY(), b.minY());
    return {x0, y0, std::max(a.maxX(), b.maxX()) - x0, std::max(a.maxY(), b.maxY()) - y0};
}

// A normalised box in pixels of a width × height image, from its top-left corner.
cv::Rect2d pixelsOf(const Rect& b, int width, int height) {
    return {b.x * width, (1 - b.maxY()) * height, b.w * width, b.h * height};
}

bool inside(const cv::Rect2d& r, int width, int height) {
    constexpr double slack = 1;
    return r.x >= -slack && r.y >= -slack && r.x + r.width <= width + slack && r.y + r.height <= height + slack;
}

cv::Mat matOf(const GreyImage& image) {
    return cv::Mat(image.height, image.width, CV_8U, const_cast<std::uint8_t*>(image.samples.data()));
}

// `grey` shrunk to no more pixels than `other`: an export read at its own size (no geometry) is
// compared at the source's scale anyway, and its grey copy need not be larger.
GreyImage noLargerThan(GreyImage grey, const GreyImage& other) {
    const double f = std::sqrt(double(other.width) * other.height / std::max(1.0, double(grey.width) * grey.height));
    const int w = int(std::lround(grey.width * f)), h = int(std::lround(grey.height * f));
    if (f >= 1 || w < 1 || h < 1) {
        return grey;
    }
    cv::Mat small;
    cv::resize(matOf(grey), small, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    GreyImage out{w, h, {}};
    out.samples.reserve(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y) out.samples.insert(out.samples.end(), small.ptr(y), small.ptr(y) + w);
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
        c.seen = c.seen || (alnum >= 3 && confidence >= seenConfidence && !r.unconfirmed);
        c.anyDecides = c.anyDecides || decides;
        TextRegion word = r;
        word.text = std::move(text);
        c.words.push_back(std::move(word));
        c.decides.push_back(decides);
    }
    return c;
}

// The confidence of the word of `side` with this text and box; nothing when there is none.
std::optional<float> confidenceOf(const Candidates& side, const std::optional<std::string>& text,
                                  const std::optional<Rect>& box) {
    if (!text || !box) {
        return std::nullopt;
    }
    for (const TextRegion& w : side.words) {
        if (w.text == *text && w.box == *box) return w.confidence.value_or(100);
    }
    return std::nullopt;
}

} // namespace

GreyImage greyOf(const PixelImage& image) { return {image.width(), image.height(), pixels::toGrey8(image)}; }

bool looksAlike(const GreyImage& source, const Rect& sourceBox, const GreyImage& exported, const Rect& exportBox) {
    if (source.width < 1 || source.height < 1 || exported.width < 1 || exported.height < 1) {
        return false;
    }
    const cv::Rect2d s = pixelsOf(sourceBox, source.width, source.height);
    const cv::Rect2d e = pixelsOf(exportBox, exported.width, exported.height);
    // A box that reaches outside its image (text the canvas cut) is no likeness.
    if (s.width < 1 || s.height < 1 || e.width < 1 || e.height < 1 || !inside(s, source.width, source.height) ||
        !inside(e, exported.width, exported.height)) {
        return false;
    }
    // Two pixels of the surroundings on every side, the same rectangle in the export.
    constexpr double margin = 2;
    const cv::Rect sr = cv::Rect(cv::Point(int(std::floor(s.x - margin)), int(std::floor(s.y - margin))),
                                 cv::Point(int(std::ceil(s.br().x + margin)), int(std::ceil(s.br().y + margin)))) &
                        cv::Rect(0, 0, source.width, source.height);
    const double fx = e.width / s.width, fy = e.height / s.height;
    const cv::Rect er = cv::Rect(cv::Point(int(std::lround(e.x + (sr.x - s.x) * fx)),
                                           int(std::lround(e.y + (sr.y - s.y) * fy))),
                                 cv::Point(int(std::lround(e.x + (sr.br().x - s.x) * fx)),
                                           int(std::lround(e.y + (sr.br().y - s.y) * fy)))) &
                        cv::Rect(0, 0, exported.width, exported.height);
    if (sr.area() <= 0 || er.area() <= 0) {
        return false;
    }
    cv::Mat a, b, scaled;
    matOf(source)(sr).convertTo(a, CV_32F);
    cv::resize(matOf(exported)(er), scaled, sr.size(), 0, 0, er.width > sr.width ? cv::INTER_AREA : cv::INTER_LINEAR);
    scaled.convertTo(b, CV_32F);
    // A little blur: the two were resampled differently and may sit a fraction of a pixel apart.
    cv::GaussianBlur(a, a, cv::Size(0, 0), 0.8);
    cv::GaussianBlur(b, b, cv::Size(0, 0), 0.8);
    // Every window a letter wide (the box's height) must correlate closely: one changed letter of
    // a long word is then not averaged away. An Exact enlargement read back at the source's scale
    // stays under 0.01 from 1, an Enhance (AI) one under 0.02; one letter or digit changed, above
    // 0.025. The correlation of flat windows is their noise's: they tell nothing where another
    // window correlates. A place flat throughout on both sides is alike only where every window is
    // the same to within a grey level or so (the dark sky of a star field, read as "we" on one side):
    // no letter can differ there. Another program's enlargement may sit up to a quarter pixel off
    // ours (vips), so the export is also tried moved by a quarter and a half.
    constexpr double unlikeness = 0.02, flat = 4, sameTone = 1.5;
    const int side = std::min(sr.height, sr.width), step = std::max(1, side / 4);
    auto alikeAt = [&](const cv::Mat& moved) {
        bool correlated = false, sameTones = true;
        for (int x = 0;; x += step) {
            const cv::Rect window(std::min(x, sr.width - side), 0, side, sr.height);
            cv::Scalar meanA, sdA, meanB, sdB;
            cv::meanStdDev(a(window), meanA, sdA);
            cv::meanStdDev(moved(window), meanB, sdB);
            if (std::max(sdA[0], sdB[0]) < flat) {
                const cv::Mat difference = a(window) - moved(window);
                sameTones = sameTones && std::sqrt(cv::mean(difference.mul(difference))[0]) <= sameTone;
            } else {
                const double covariance = cv::mean((a(window) - meanA[0]).mul(moved(window) - meanB[0]))[0];
                const double correlation = covariance / std::max(sdA[0] * sdB[0], 1e-6);
                if (1 - correlation > unlikeness) {
                    return false;
                }
                correlated = true;
            }
            if (window.x + side >= sr.width) {
                return correlated || sameTones;
            }
        }
    };
    if (alikeAt(b)) {
        return true;
    }
    for (const double dy : {-0.5, -0.25, 0.0, 0.25, 0.5}) {
        for (const double dx : {-0.5, -0.25, 0.0, 0.25, 0.5}) {
            if (dx == 0 && dy == 0) {
                continue;
            }
            cv::Mat moved;
            const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
            cv::warpAffine(b, moved, shift, b.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
            if (alikeAt(moved)) {
                return true;
            }
        }
    }
    return false;
}

TextCheckOutcome compared(const std::vector<TextRegion>& sourceRegions, const std::vector<TextRegion>& exportRegions,
                          const TextGeometry& geometry, const std::function<bool(const TextRegion&)>& unchangedAt) {
    const Candidates source = candidates(sourceRegions), exported = candidates(exportRegions);
    if (!source.anyDecides && !exported.anyDecides) {
        if (source.seen || exported.seen) {
            return TextCheckOutcome::unavailable(unreadableText());
        }
        return TextCheckOutcome{std::vector<TextRegion>{}, std::nullopt};
    }
    std::vector<TextRegion> differing;
    for (TextRegion& entry : differingRegions(source.words, exported.words, geometry)) {
        const float bySource = confidenceOf(source, entry.sourceText, entry.sourceBox).value_or(0);
        const float byExport = confidenceOf(exported, entry.exportText, entry.exportBox).value_or(0);
        bool counts = false;
        if (entry.sourceText && entry.exportText) {
            // A word read differently counts when one reading is confident and the other at least
            // shows text.
            counts = std::max(bySource, byExport) >= decidingConfidence &&
                     std::min(bySource, byExport) >= seenConfidence;
        } else if (entry.sourceBox) {
            // A word on one side only counts when it is confident, unless its place holds a less
            // confident reading on the other: then it is read differently, not added or lost.
            const Rect at = geometry.exportedBox(*entry.sourceBox);
            counts = bySource >= decidingConfidence &&
                     std::none_of(exported.words.begin(), exported.words.end(), [&](const TextRegion& w) {
                         const Rect i = at.intersection(w.box);
                         return i.w * i.h > 0;
                     });
        } else if (entry.exportBox) {
            counts = byExport >= decidingConfidence &&
                     std::none_of(source.words.begin(), source.words.end(), [&](const TextRegion& w) {
                         const Rect i = geometry.exportedBox(w.box).intersection(*entry.exportBox);
                         return i.w * i.h > 0;
                     });
        }
        if (counts && !(unchangedAt && unchangedAt(entry))) {
            differing.push_back(std::move(entry));
        }
    }
    return TextCheckOutcome{std::move(differing), std::nullopt};
}

TextCheckOutcome textCheckOutcome(const PixelImage& source, std::uint32_t sourceOrientation,
                                  const std::filesystem::path& decodedExportAt, const CheckAvailability& availability,
                                  const TextGeometry& geometry, const TextCheckServices& services) {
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
    // Grey copies of both as read: where they look alike, a difference is the reader's.
    const GreyImage sourceGrey = greyOf(*upright);
    auto sourceRegions = services.recognition(std::move(*upright));
    if (!sourceRegions) {
        return TextCheckOutcome::unavailable("Source text recognition failed.");
    }
    const auto size = sourceScaleSize(sourceWidth, sourceHeight, geometry);
    auto decoded = services.decode(decodedExportAt, size ? size->first : 0, size ? size->second : 0);
    if (!decoded) {
        return TextCheckOutcome::unavailable(exportNotRead());
    }
    PixelImage read = atSourceScale(std::move(*decoded), size);
    const GreyImage exportGrey = noLargerThan(greyOf(read), sourceGrey);
    auto exportRegions = services.recognition(std::move(read));
    if (!exportRegions) {
        return TextCheckOutcome::unavailable("Export text recognition failed.");
    }
    return compared(*sourceRegions, *exportRegions, geometry, [&](const TextRegion& entry) {
        std::optional<Rect> place = entry.sourceBox;
        if (entry.exportBox) {
            const Rect back = sourceFrameBox(geometry, *entry.exportBox);
            place = place ? joined(*place, back) : back;
        }
        return place && looksAlike(sourceGrey, *place, exportGrey, geometry.exportedBox(*place));
    });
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
                               const std::filesystem::path& decodedExportAt, const CheckAvailability& availability,
                               const Presenter& presenter,
                               const std::function<void(const std::vector<TextRegion>&)>& review,
                               const TextCheckServices& services) {
    if (!availability.isAvailable) {
        if (presenter) presenter("Text check", textUnavailable());
        return;
    }
    TextCheckOutcome outcome = textCheckOutcome(source, sourceOrientation, decodedExportAt, availability,
                                                TextGeometry::identity(), services);
    if (outcome.reason) {
        if (presenter) presenter("Text check unavailable", *outcome.reason);
        return;
    }
    if (outcome.regions && !outcome.regions->empty() && review) {
        review(*outcome.regions);
    }
}

} // namespace pelorin::subject::TextCheck
