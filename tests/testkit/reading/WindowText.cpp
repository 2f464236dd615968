#include "testkit/reading/WindowText.h"

#include "engine/decoders/Decoder.h"
#include "subject/TextRecognizer.h"
#include "testkit/Process.h"
#include "testkit/Testkit.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <span>

namespace pelorin::testkit::windowtext {

std::vector<Line> read(const std::string& window, const std::filesystem::path& scratch) {
    // Enlarged: tesseract reads screen-sized text poorly.
    constexpr int enlarged = 2;
    const std::filesystem::path picture = scratch / "read.png";
    if (runProcess({"import", "-window", window, "-resize", "200%", "png:" + picture.string()}, std::chrono::minutes(1))
            .status)
        return {};
    // Light text on a dark window (the dark appearance) is read as dark on light, in black and
    // white: the recognizer finds no lines under a coloured band otherwise.
    const auto mean = runProcess({"convert", picture.string(), "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"},
                                 std::chrono::minutes(1));
    if (mean.status == 0 && std::strtod(mean.output.c_str(), nullptr) < 0.5 &&
        runProcess({"convert", picture.string(), "-colorspace", "Gray", "-negate", "-threshold", "50%",
                    "png:" + picture.string()},
                   std::chrono::minutes(1))
            .status)
        return {};
    const std::string bytes = readText(picture);
    auto decoded = engine::decoders::decode(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!decoded.image) return {};
    const double width = decoded.image->width(), height = decoded.image->height();
    std::vector<Line> lines;
    for (const auto& line : subject::TextRecognizer::recognize(std::move(*decoded.image))
                                .value_or(std::vector<subject::TextRecognizer::Line>{})) {
        // The recognizer's boxes are fractions of the picture, from its bottom left, y upward.
        lines.push_back({.text = line.text,
                         .left = int(line.box.x * width / enlarged),
                         .top = int((1.0 - line.box.y - line.box.h) * height / enlarged),
                         .right = int((line.box.x + line.box.w) * width / enlarged),
                         .bottom = int((1.0 - line.box.y) * height / enlarged)});
    }
    return lines;
}

std::string shownBy(const std::string& window, const std::filesystem::path& scratch) {
    std::string text;
    for (const Line& line : read(window, scratch)) text += line.text + "\n";
    for (std::size_t at; (at = text.find("\u2019")) != std::string::npos;) text.replace(at, 3, "'");
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

} // namespace pelorin::testkit::windowtext
