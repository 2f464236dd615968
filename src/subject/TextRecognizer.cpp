#include "subject/TextRecognizer.h"

#include <omp.h>

#include <memory>
#include <mutex>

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

} // namespace

std::optional<std::vector<Line>> recognize(const engine::PixelImage& image) {
    const int w = image.width(), h = image.height();
    if (w < 1 || h < 1) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> rgb = pixels::toSRGB8(image);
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
    api->SetImage(rgb.data(), w, h, 3, w * 3);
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

std::string version() {
    return tesseract::TessBaseAPI::Version();
}

} // namespace pelorin::subject::TextRecognizer
