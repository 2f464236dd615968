#include "subject/TextRecognizer.h"

#include <omp.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include "platform/Log.h"
#include "subject/OcrImageMemory.h"
#include "subject/PixelConvert.h"
#include "subject/TextCheck.h"

namespace pelorin::subject::TextRecognizer {

namespace {

struct ApiEnd {
    void operator()(tesseract::TessBaseAPI* api) const noexcept {
        api->End();
        delete api;
    }
};
struct TextDelete {
    void operator()(char* p) const noexcept { delete[] p; }
};

// What leptonica says ("Error in boxClipToRectangle: …") goes to the log: it would otherwise reach
// the terminal of whoever started us, a script's client among them. tesseract's own messages go to
// its debug_file (below).
void routeLibraryMessagesToLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        leptSetStderrHandler([](const char* text) {
            std::string_view message(text ? text : "");
            while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.remove_suffix(1);
            if (!message.empty())
                platform::log::write("subject", platform::log::Level::debug, "leptonica: " + std::string(message));
        });
    });
}

std::mutex& engineLock() {
    static std::mutex m;
    return m;
}

// Initialised once, under engineLock(); null when the English data is missing.
tesseract::TessBaseAPI* engineLocked() {
    static std::unique_ptr<tesseract::TessBaseAPI, ApiEnd> api = [] {
        routeLibraryMessagesToLog();
        OcrImageMemory::install();
        std::unique_ptr<tesseract::TessBaseAPI, ApiEnd> a(new tesseract::TessBaseAPI());
        // The dictionaries are language correction: off, so what is read is what is printed.
        // tesseract's own messages ("Empty page!!") go to debug_file instead of our terminal.
        std::vector<std::string> names{"load_system_dawg", "load_freq_dawg", "debug_file"};
        std::vector<std::string> values{"0", "0", "/dev/null"};
        if (a->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0) {
            platform::log::error("subject", "tesseract: English data could not be loaded");
            a.reset();
        }
        return a;
    }();
    return api.get();
}

// Recognises a page built outside the lock; the page is freed as soon as tesseract has its copy.
std::optional<std::vector<Line>> recognizePageHere(Page page) {
    const int w = int(pixGetWidth(page.get())), h = int(pixGetHeight(page.get()));
    std::lock_guard<std::mutex> guard(engineLock());
    tesseract::TessBaseAPI* api = engineLocked();
    if (!api) {
        return std::nullopt;
    }
    api->SetPageSegMode(tesseract::PSM_AUTO);
    api->SetImage(page.get());
    page.reset();
    api->SetSourceResolution(300);
    if (api->Recognize(nullptr) != 0) {
        api->Clear();
        return std::nullopt;
    }
    std::vector<Line> lines;
    std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
    const auto level = tesseract::RIL_TEXTLINE;
    if (it) {
        do {
            std::unique_ptr<char, TextDelete> raw(it->GetUTF8Text(level));
            if (!raw) {
                continue;
            }
            std::string text(raw.get());
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
                text.pop_back();
            }
            // Tesseract reports blank "lines" over photo texture; they are not text.
            if (text.find_first_not_of(" \t\r\n\f\v") == std::string::npos) {
                continue;
            }
            int left = 0, top = 0, right = 0, bottom = 0;
            if (!it->BoundingBox(level, &left, &top, &right, &bottom)) {
                continue;
            }
            Rect box{double(left) / w, double(h - bottom) / h, double(right - left) / w, double(bottom - top) / h};
            lines.push_back({std::move(text), box});
        } while (it->Next(level));
    }
    api->Clear();
    return lines;
}

} // namespace
} // namespace pelorin::subject::TextRecognizer

extern "C" void GOMP_parallel(void (*fn)(void*), void* data, unsigned numThreads, unsigned flags);

namespace pelorin::subject::TextRecognizer {
namespace {

// Runs `work` on this thread inside an OpenMP team of two whose second member only waits: parallel
// regions nested in it get one thread. tesseract's LSTM asks for a team of its own size
// (num_threads(4)), which no per-thread limit bounds, and on a busy machine that team's spinning
// made one line's reading take seconds; a reading of many regions took minutes.
template <class Work> std::invoke_result_t<Work&> onOneOpenMPThread(Work&& work) {
    using Result = std::invoke_result_t<Work&>;
    struct Call {
        std::remove_reference_t<Work>* work;
        std::optional<Result> result;
        std::exception_ptr error;
    } call{&work, std::nullopt, nullptr};
    omp_set_max_active_levels(1);
    GOMP_parallel(
        [](void* data) {
            auto* c = static_cast<Call*>(data);
            if (omp_get_thread_num() != 0) return;
            try {
                c->result.emplace((*c->work)());
            } catch (...) {
                c->error = std::current_exception();
            }
        },
        &call, 2, 0);
    if (call.error) std::rethrow_exception(call.error);
    return std::move(*call.result);
}

// How a word was read: by the page's own layout, from a line's glyphs drawn alone, or from the
// line's strip of the photo thresholded.
enum class Reading { layout, glyphs, strip };

struct PixelWord {
    std::string text;
    cv::Rect box; // in the image's pixels
    float confidence = 0;
    Reading reading = Reading::layout;
    bool unconfirmed = false;
};

// The words of the page tesseract holds, offset by `origin`.
void collectWords(tesseract::TessBaseAPI* api, cv::Point origin, Reading reading, std::vector<PixelWord>& out) {
    std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
    if (!it) {
        return;
    }
    const auto level = tesseract::RIL_WORD;
    do {
        std::unique_ptr<char, TextDelete> raw(it->GetUTF8Text(level));
        if (!raw) {
            continue;
        }
        std::string text(raw.get());
        const auto first = text.find_first_not_of(" \t\r\n\f\v");
        if (first == std::string::npos) {
            continue;
        }
        text = text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
        int left = 0, top = 0, right = 0, bottom = 0;
        if (!it->BoundingBox(level, &left, &top, &right, &bottom) || right <= left || bottom <= top) {
            continue;
        }
        out.push_back({std::move(text), cv::Rect(left + origin.x, top + origin.y, right - left, bottom - top),
                       it->Confidence(level), reading});
    } while (it->Next(level));
}

// A line of glyph-like shapes found in a photo, drawn alone, black on white with a margin, as
// tesseract reads a line best.
struct GlyphLine {
    cv::Rect box;         // in the image's pixels
    cv::Point pageOrigin; // where the page's top-left corner lies in the image
    std::size_t glyphs = 0;
    cv::Mat page;
    bool dark = true; // its glyphs are darker than their surroundings
};

int rootOf(std::vector<int>& parent, int i) {
    while (parent[std::size_t(i)] != i) i = parent[std::size_t(i)] = parent[std::size_t(parent[std::size_t(i)])];
    return i;
}

// Lines of text wherever they sit in a photo: shapes darker (or lighter) than their surroundings
// that are sized and filled like glyphs, linked into a line with neighbours of a like height, on
// a like baseline or centre, of a like tone and a short gap apart. A caption on a label, lettering
// drawn over the picture and the lines of a page are found alike; the layout's analysis takes a
// caption over a photo for part of the picture. At least three glyphs a line; the lines with the
// most glyphs first, at most `limit`.
std::vector<GlyphLine> glyphLines(const cv::Mat& grey, std::size_t limit) {
    const int W = grey.cols, H = grey.rows;
    // The surroundings: the mean over a window an eighth of the shorter side, taken on a copy
    // shrunk so that the window is eight pixels wide (the full-size box filter was most of the time).
    const int window = std::max(15, std::min(W, H) / 8) | 1;
    const double shrink = std::max(1.0, window / 8.0);
    cv::Mat small, surroundings;
    cv::resize(grey, small, cv::Size(std::max(1, int(W / shrink)), std::max(1, int(H / shrink))), 0, 0, cv::INTER_AREA);
    cv::blur(small, small, {int(window / shrink) | 1, int(window / shrink) | 1}, {-1, -1}, cv::BORDER_REPLICATE);
    cv::resize(small, surroundings, grey.size(), 0, 0, cv::INTER_LINEAR);
    small.release();
    constexpr int minHeight = 8, minGlyphs = 3;
    std::vector<GlyphLine> lines;
    // Two levels of contrast: letters over a busy background join it at the lower one and stand
    // apart at the higher (black on dark wood, white on a pale wall).
    for (const int contrast : {20, 45}) {
        cv::Mat darker(H, W, CV_8U), lighter(H, W, CV_8U);
        for (int y = 0; y < H; ++y) {
            const std::uint8_t* g = grey.ptr<std::uint8_t>(y);
            const std::uint8_t* m = surroundings.ptr<std::uint8_t>(y);
            std::uint8_t* d = darker.ptr<std::uint8_t>(y);
            std::uint8_t* l = lighter.ptr<std::uint8_t>(y);
            for (int x = 0; x < W; ++x) {
                d[x] = g[x] + contrast < m[x] ? 255 : 0;
                l[x] = g[x] > m[x] + contrast ? 255 : 0;
            }
        }
        for (const bool dark : {true, false}) {
            cv::Mat ink = dark ? std::move(darker) : std::move(lighter);
            cv::Mat labels, stats, centroids;
            const int n = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
            ink.release();
            struct Glyph {
                int label;
                cv::Rect box;
                double tone;
            };
            std::vector<Glyph> glyphs;
            for (int i = 1; i < n; ++i) {
                const cv::Rect b(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                                 stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
                const int area = stats.at<int>(i, cv::CC_STAT_AREA);
                const double fill = double(area) / b.area();
                if (b.height < minHeight || b.height > H / 3 || b.width > 2 * b.height || area < 16 || fill < 0.1 ||
                    (fill > 0.95 && 3 * b.width > b.height) || b.x == 0 || b.y == 0 || b.br().x == W || b.br().y == H) {
                    continue;
                }
                double sum = 0;
                for (int y = b.y; y < b.br().y; ++y) {
                    const int* l = labels.ptr<int>(y);
                    const std::uint8_t* g = grey.ptr<std::uint8_t>(y);
                    for (int x = b.x; x < b.br().x; ++x) {
                        if (l[x] == i) sum += g[x];
                    }
                }
                glyphs.push_back({i, b, sum / area});
            }
            std::sort(glyphs.begin(), glyphs.end(), [](const Glyph& a, const Glyph& b) { return a.box.x < b.box.x; });
            std::vector<int> parent(glyphs.size());
            for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = int(i);
            for (std::size_t i = 0; i < glyphs.size(); ++i) {
                const cv::Rect& a = glyphs[i].box;
                for (std::size_t j = i + 1; j < glyphs.size(); ++j) {
                    const cv::Rect& b = glyphs[j].box;
                    if (b.x > a.br().x + 2 * a.height) break; // no later one is near enough
                    const int tall = std::max(a.height, b.height);
                    if (b.x > a.br().x + 0.8 * tall || tall > 2 * std::min(a.height, b.height) ||
                        std::abs(glyphs[i].tone - glyphs[j].tone) > 40) {
                        continue;
                    }
                    const bool centred = std::abs((a.y + a.height / 2.0) - (b.y + b.height / 2.0)) <= 0.3 * tall;
                    const bool onBaseline = std::abs(a.br().y - b.br().y) <= 0.15 * tall;
                    if (centred || onBaseline) parent[std::size_t(rootOf(parent, int(i)))] = rootOf(parent, int(j));
                }
            }
            std::vector<std::vector<std::size_t>> members(glyphs.size());
            for (std::size_t i = 0; i < glyphs.size(); ++i) members[std::size_t(rootOf(parent, int(i)))].push_back(i);
            std::vector<std::uint8_t> keep(std::size_t(std::max(n, 1)), 0);
            for (const auto& line : members) {
                if (line.size() < std::size_t(minGlyphs)) continue;
                GlyphLine l;
                l.glyphs = line.size();
                l.box = glyphs[line.front()].box;
                for (std::size_t m : line) {
                    l.box |= glyphs[m].box;
                    keep[std::size_t(glyphs[m].label)] = 1;
                }
                const int margin = std::max(10, l.box.height / 3);
                l.pageOrigin = {l.box.x - margin, l.box.y - margin};
                l.dark = dark;
                l.page = cv::Mat(l.box.height + 2 * margin, l.box.width + 2 * margin, CV_8U, cv::Scalar(255));
                for (int y = 0; y < l.box.height; ++y) {
                    const int* lab = labels.ptr<int>(y + l.box.y) + l.box.x;
                    std::uint8_t* o = l.page.ptr<std::uint8_t>(y + margin) + margin;
                    for (int x = 0; x < l.box.width; ++x) {
                        if (keep[std::size_t(lab[x])]) o[x] = 0;
                    }
                }
                for (std::size_t m : line) keep[std::size_t(glyphs[m].label)] = 0;
                lines.push_back(std::move(l));
            }
        }
    }
    surroundings.release();
    std::stable_sort(lines.begin(), lines.end(),
                     [](const GlyphLine& a, const GlyphLine& b) { return a.glyphs > b.glyphs; });
    if (lines.size() > limit) {
        lines.resize(limit);
    }
    return lines;
}

// A line's strip of the photo: its box widened by two heights on either side (letters the shapes
// missed) and a little in height, thresholded at its own Otsu level, the text black on white with
// a margin. Nothing when the strip leaves the photo at nothing.
struct Strip {
    cv::Mat page;
    cv::Point origin; // where the page's top-left corner lies in the image
};

std::optional<Strip> lineStrip(const cv::Mat& grey, const GlyphLine& line) {
    const int h = line.box.height, padX = 2 * h, padY = std::max(2, h / 4);
    const cv::Rect area = cv::Rect(line.box.x - padX, line.box.y - padY, line.box.width + 2 * padX, h + 2 * padY) &
                          cv::Rect(0, 0, grey.cols, grey.rows);
    if (area.width < 8 || area.height < 8) return std::nullopt;
    cv::Mat binary;
    cv::threshold(grey(area), binary, 0, 255,
                  (line.dark ? cv::THRESH_BINARY : cv::THRESH_BINARY_INV) | cv::THRESH_OTSU);
    const int margin = std::max(10, h / 3);
    Strip strip;
    strip.origin = {area.x - margin, area.y - margin};
    cv::copyMakeBorder(binary, strip.page, margin, margin, margin, margin, cv::BORDER_CONSTANT, cv::Scalar(255));
    return strip;
}

double overlap(const cv::Rect& a, const cv::Rect& b) {
    const double inter = (a & b).area();
    return inter <= 0 ? 0 : inter / double(a.area() + b.area() - inter);
}

// Reads `page` (built outside the lock, freed once tesseract has its copy) three ways; `grey` is
// the same image's luminance.
std::optional<std::vector<Word>> readWordsHere(Page page, const cv::Mat& grey) {
    const int w = int(pixGetWidth(page.get())), h = int(pixGetHeight(page.get()));
    std::lock_guard<std::mutex> guard(engineLock());
    tesseract::TessBaseAPI* api = engineLocked();
    if (!api) {
        return std::nullopt;
    }
    std::vector<PixelWord> found;
    api->SetImage(page.get());
    page.reset();
    api->SetSourceResolution(300);
    // The page's own layout: documents and clean text.
    api->SetPageSegMode(tesseract::PSM_AUTO);
    if (api->Recognize(nullptr) != 0) {
        api->Clear();
        return std::nullopt;
    }
    collectWords(api, {}, Reading::layout, found);
    api->Clear();
    const std::size_t fromLayout = found.size();
    // Each line of glyphs on its own: a caption the layout takes for part of the picture.
    for (const GlyphLine& line : glyphLines(grey, 48)) {
        // The line's own strip of the photo as well, thresholded within it: letters the shapes
        // missed (lost in a busy background, or joined to it) are read with the rest.
        if (auto strip = lineStrip(grey, line)) {
            api->SetPageSegMode(tesseract::PSM_SINGLE_LINE);
            api->SetImage(strip->page.data, strip->page.cols, strip->page.rows, 1, int(strip->page.step));
            api->SetSourceResolution(300);
            if (api->Recognize(nullptr) == 0) {
                collectWords(api, strip->origin, Reading::strip, found);
            }
            api->Clear();
        }
        api->SetPageSegMode(tesseract::PSM_SINGLE_LINE);
        api->SetImage(line.page.data, line.page.cols, line.page.rows, 1, int(line.page.step));
        api->SetSourceResolution(300);
        if (api->Recognize(nullptr) == 0) {
            collectWords(api, line.pageOrigin, Reading::glyphs, found);
        }
        api->Clear();
    }
    // Text reads the same however its line is drawn; a line of stars or pebbles is read as letters
    // by one drawing and as others, or nothing, by the other ("Bre" from the glyphs of three stars,
    // "rn" from their strip). The page's layout finds text as text.
    for (PixelWord& word : found) {
        word.unconfirmed = word.reading != Reading::layout &&
                           std::none_of(found.begin(), found.end(), [&](const PixelWord& other) {
                               return other.reading != word.reading && (other.box & word.box).area() > 0 &&
                                      TextCheck::sameLetters(other.text, word.text);
                           });
    }
    // A line's reading counts only where the layout read no text of its own: the layout reads a
    // page's lines whole, while glyph lines may split them (the source's and the export's
    // differently). What the layout reads below the confidence of text seen is texture taken for
    // large words ("Be" at 52, taller than the caption, over a white caption saved as JPEG): it
    // hides nothing.
    found.erase(std::remove_if(found.begin() + std::ptrdiff_t(fromLayout), found.end(),
                               [&](const PixelWord& word) {
                                   return std::any_of(found.begin(), found.begin() + std::ptrdiff_t(fromLayout),
                                                      [&](const PixelWord& l) {
                                                          return l.confidence >= TextCheck::seenConfidence &&
                                                                 (l.box & word.box).area() > 0;
                                                      });
                               }),
                found.end());
    // The most confident reading of each place, then back in reading order (the layout's, then the
    // regions').
    std::vector<std::size_t> order(found.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return found[a].confidence > found[b].confidence; });
    std::vector<std::size_t> keptAt;
    for (std::size_t i : order) {
        if (std::none_of(keptAt.begin(), keptAt.end(),
                         [&](std::size_t k) { return overlap(found[k].box, found[i].box) >= 0.3; })) {
            keptAt.push_back(i);
        }
    }
    std::sort(keptAt.begin(), keptAt.end());
    std::vector<PixelWord> kept;
    for (std::size_t i : keptAt) kept.push_back(std::move(found[i]));
    std::vector<Word> words;
    words.reserve(kept.size());
    for (auto& k : kept) {
        const cv::Rect b = k.box & cv::Rect(0, 0, w, h);
        if (b.area() <= 0) continue;
        words.push_back(
            {std::move(k.text),
             Rect{double(b.x) / w, double(h - b.y - b.height) / h, double(b.width) / w, double(b.height) / h},
             k.confidence, k.unconfirmed});
    }
    return words;
}

std::optional<std::vector<Word>> readWords(Page page, const cv::Mat& grey) {
    return onOneOpenMPThread([&] { return readWordsHere(std::move(page), grey); });
}

std::optional<std::vector<Line>> recognizePage(Page page) {
    return onOneOpenMPThread([&] { return recognizePageHere(std::move(page)); });
}

cv::Mat luminance(const engine::PixelImage& image) {
    cv::Mat grey(image.height(), image.width(), CV_8U);
    pixels::forEachSRGB8Row(image, [&](int y, const std::uint8_t* rgb) {
        std::uint8_t* o = grey.ptr<std::uint8_t>(y);
        for (int x = 0; x < image.width(); ++x, rgb += 3) {
            o[x] = std::uint8_t((rgb[0] * 77 + rgb[1] * 150 + rgb[2] * 29 + 128) >> 8);
        }
    });
    return grey;
}

} // namespace

std::optional<std::vector<Word>> words(const engine::PixelImage& image) {
    if (image.width() < 1 || image.height() < 1) {
        return std::nullopt;
    }
    cv::Mat grey = luminance(image);
    return readWords(page(image), grey);
}

std::optional<std::vector<Word>> words(engine::PixelImage&& image) {
    if (image.width() < 1 || image.height() < 1) {
        return std::nullopt;
    }
    Page built;
    cv::Mat grey;
    {
        const engine::PixelImage owned = std::move(image);
        built = page(owned);
        grey = luminance(owned);
    }
    return readWords(std::move(built), grey);
}

void PageFree::operator()(Pix* pix) const noexcept { pixDestroy(&pix); }

Page page(const engine::PixelImage& image) {
    routeLibraryMessagesToLog(); // every recognition starts with its page
    const int w = image.width(), h = image.height();
    Page out(w > 0 && h > 0 ? pixCreateNoInit(w, h, 32) : nullptr);
    if (!out) {
        throw engine::ImageAllocationError(std::size_t(std::max(w, 0)), std::size_t(std::max(h, 0)), 4);
    }
    l_uint32* data = pixGetData(out.get());
    const std::size_t wpl = std::size_t(pixGetWpl(out.get()));
    pixels::forEachSRGB8Row(image, [&](int y, const std::uint8_t* rgb) {
        l_uint32* line = data + std::size_t(y) * wpl;
        for (int x = 0; x < w; ++x, rgb += 3) {
            // Red, green and blue in the bytes tesseract puts them in; the fourth byte stays zero.
            line[x] = l_uint32(rgb[0]) << L_RED_SHIFT | l_uint32(rgb[1]) << L_GREEN_SHIFT |
                      l_uint32(rgb[2]) << L_BLUE_SHIFT;
        }
    });
    return out;
}

std::optional<std::vector<Line>> recognize(const engine::PixelImage& image) {
    if (image.width() < 1 || image.height() < 1) {
        return std::nullopt;
    }
    return recognizePage(page(image));
}

std::optional<std::vector<Line>> recognize(engine::PixelImage&& image) {
    if (image.width() < 1 || image.height() < 1) {
        return std::nullopt;
    }
    Page built;
    {
        const engine::PixelImage owned = std::move(image);
        built = page(owned);
    }
    return recognizePage(std::move(built));
}

std::string version() { return tesseract::TessBaseAPI::Version(); }

} // namespace pelorin::subject::TextRecognizer
