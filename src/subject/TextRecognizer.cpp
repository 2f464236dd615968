#include "subject/TextRecognizer.h"

#include <omp.h>

#include <memory>
#include <mutex>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include "platform/Log.h"
#include "subject/OcrImageMemory.h"
#include "subject/PixelConvert.h"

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

std::mutex& engineLock() {
    static std::mutex m;
    return m;
}

// Initialised once, under engineLock(); null when the English data is missing.
tesseract::TessBaseAPI* engineLocked() {
    static std::unique_ptr<tesseract::TessBaseAPI, ApiEnd> api = [] {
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
std::optional<std::vector<Line>> recognizePage(Page page) {
    const int w = int(pixGetWidth(page.get())), h = int(pixGetHeight(page.get()));
    std::lock_guard<std::mutex> guard(engineLock());
    tesseract::TessBaseAPI* api = engineLocked();
    if (!api) {
        return std::nullopt;
    }
    // One OpenMP thread for this call only: tesseract's team spins on a busy machine (a one-second
    // recognition became minutes), while the AI runner on other threads keeps its full team.
    struct OneOpenMPThread {
        int previous = omp_get_max_threads();
        OneOpenMPThread() { omp_set_num_threads(1); }
        ~OneOpenMPThread() { omp_set_num_threads(previous); }
    } oneThread;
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

void PageFree::operator()(Pix* pix) const noexcept {
    pixDestroy(&pix);
}

Page page(const engine::PixelImage& image) {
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

std::string version() {
    return tesseract::TessBaseAPI::Version();
}

} // namespace pelorin::subject::TextRecognizer
