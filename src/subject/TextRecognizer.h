// On-device text recognition: tesseract 5 (LSTM, English) at line level. One engine per
// process, initialised on first use; one lock serialises every recognition.
// libtesseract runs its LSTM on OpenMP, and idle OpenMP threads spin: on a busy machine one second
// of OCR becomes a minute. Each recognition therefore runs with a team of one on its own thread.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "engine/Image.h"
#include "subject/Geometry.h"

namespace pelorin::subject::TextRecognizer {

struct Line {
    std::string text;
    // Normalised to the image: fractions of width and height, origin bottom-left, y upward.
    Rect box;
};

// Lines in reading order; nothing when the engine or its English data cannot be loaded.
std::optional<std::vector<Line>> recognize(const engine::PixelImage& image);

// The linked tesseract's version, e.g. "5.3.0".
std::string version();

} // namespace pelorin::subject::TextRecognizer
