// On-device text recognition: tesseract 5 (LSTM, English) at line level. One engine per
// process, initialised on first use; one lock serialises every recognition.
// libtesseract runs its LSTM on OpenMP, and idle OpenMP threads spin: on a busy machine one second
// of OCR becomes a minute. Each recognition therefore runs with a team of one on its own thread.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Image.h"
#include "subject/Geometry.h"

struct Pix; // leptonica's image, the page tesseract reads

namespace pelorin::subject::TextRecognizer {

struct Line {
    std::string text;
    // Normalised to the image: fractions of width and height, origin bottom-left, y upward.
    Rect box;
};

struct PageFree {
    void operator()(Pix* pix) const noexcept;
};
using Page = std::unique_ptr<Pix, PageFree>;

// The page tesseract is given for `image`: 32-bit RGB words of its sRGB bytes, the page tesseract
// makes itself from a packed RGB buffer, built row by row without that buffer.
// Throws engine::ImageAllocationError when it cannot be allocated.
Page page(const engine::PixelImage& image);

// Lines in reading order; nothing when the engine or its English data cannot be loaded.
std::optional<std::vector<Line>> recognize(const engine::PixelImage& image);
// The same, releasing the image's pixels once its page is built: tesseract copies the page, and
// the image, its page and that copy together were most of an export's peak memory.
std::optional<std::vector<Line>> recognize(engine::PixelImage&& image);

// A recognised word: its text as read, its box (normalised as Line's) and the recogniser's
// confidence, 0 to 100. `unconfirmed`: read from one drawing of a line of glyph-like shapes only;
// neither the other drawing of its place nor the page's layout reads the same letters there.
struct Word {
    std::string text;
    Rect box;
    float confidence = 0;
    bool unconfirmed = false;
    bool operator==(const Word&) const = default;
};

// The words of an image, found where text can sit in a photo as well as on a page: the page's own
// layout, and every line of glyph-like shapes in the photo drawn alone and read as one line (a
// caption on a label or drawn over the picture). (tesseract's own local thresholding is not used:
// its OpenMP team ignores the one-thread limit and spins.)
// Where readings overlap the most confident is kept. Nothing when the engine cannot be loaded.
std::optional<std::vector<Word>> words(const engine::PixelImage& image);
std::optional<std::vector<Word>> words(engine::PixelImage&& image);

// The linked tesseract's version, e.g. "5.3.0".
std::string version();

} // namespace pelorin::subject::TextRecognizer
