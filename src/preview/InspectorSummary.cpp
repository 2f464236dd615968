/*
 * Turns the panel's settings and the loaded photo into the strings and flags the inspector shows,
 * and reads its text fields and slider back into numbers. refresh() fills one record: the size
 * resolver either returns an output size, which goes on to the byte estimate, or throws an error
 * whose text becomes the shown problem. The parsing and strength helpers map unusable input to a
 * fixed fallback instead of failing. Nothing is kept between calls.
 */
#include "preview/InspectorSummary.h"

#include "engine/ResampleEngine.h"
#include "platform/Format.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace pelorin::preview::InspectorSummary {

using engine::ExportFormat;

long long estimatedBytes(long long width, long long height, ExportFormat format, bool sixteenBit) {
    // A 16-bit request counts only if the format can store it; otherwise the estimate would be
    // doubled for samples written at 8 bits.
    return engine::ResampleEngine::estimatedBytes(width, height, format, sixteenBit && format.supports16Bit());
}

Refresh refresh(const engine::SourceImage* source, bool sixteenBit, const SizeSetting& s, const Grouping& group) {
    Refresh r;
    if (!source) {
        r.dims = noPhotoText;
        // No photo is not a size problem, so the size stays valid and no exception text is set.
        // keepProfileEnabled stays unset.
        r.sizeIsValid = true;
        r.keepProfileTitle = keepProfileTitle;
        return r;
    }
    const int sw = source->orientedWidth(), sh = source->orientedHeight();
    const std::string title(s.format.title());
    try {
        // Works on the oriented size, so a photo turned by 90 degrees is measured as it is seen. A
        // DimensionError thrown here leaves dims for the catch block to write.
        const auto size = engine::DimensionResolver::resolve(sw, sh, s.mode, s.value, s.boxWidth, s.boxHeight,
                                                             sixteenBit ? 16 : 8, std::string(s.format.rawValue()),
                                                             false);
        const long long bytes = estimatedBytes(size.width, size.height, s.format, sixteenBit);
        // The estimate is raised to 0 before the unsigned cast, as -1 would become an enormous
        // file size.
        r.dims = group(sw) + " × " + group(sh) + " → " + group(size.width) + " × " + group(size.height) + " · " +
                 title + (s.sameAsSource ? " (same as source)" : "") + " · est. " +
                 platform::format::byteCountFile(std::uint64_t(std::max(bytes, 0LL)));
        if (size.sameSize) r.exception = std::make_pair(std::string(sameSizeText), Tone::note);
        r.sizeIsValid = true;
    } catch (const engine::DimensionError& e) {
        // There is no output size to show here, so the line stops after the source size and the
        // format.
        r.dims = group(sw) + " × " + group(sh) + " · " + title;
        std::string text = e.errorDescription();
        if (auto suggestion = e.recoverySuggestion()) text += " " + *suggestion;
        r.exception = std::make_pair(text,
                                     e.kind() == engine::DimensionError::Kind::downscale ? Tone::orange : Tone::note);
        r.sizeIsValid = false;
    }
    if (source->isRGB()) {
        r.keepProfileTitle = std::string(keepProfileTitle) + " (" + source->profileName() + ")";
        r.keepProfileEnabled = true;
    } else {
        r.keepProfileTitle = keepProfileTitle;
        r.keepProfileEnabled = false;
    }
    return r;
}

std::string settingsButtonTitle(ExportFormat format) {
    if (format == ExportFormat::jpeg) return "JPEG & Colour Settings…";
    if (format == ExportFormat::webp) return "WebP & Colour Settings…";
    return "Colour Settings…";
}

std::string canvasButtonTitle(const std::optional<subject::Canvas>& canvas) {
    if (!canvas) return "Canvas…";
    if (canvas->mode == subject::Canvas::modeExact) {
        return "Canvas: Exact " + std::to_string(canvas->width) + "×" + std::to_string(canvas->height) + "…";
    }
    if (canvas->mode == subject::Canvas::modeCrop) return "Canvas: Crop…";
    if (canvas->mode == subject::Canvas::modeSubjectAware) return "Canvas: Suggested framing…";
    return "Canvas…";
}

double fieldNumber(const std::string& text) {
    // Tests the characters directly, so the process locale cannot change what counts as white
    // space.
    auto isSpace = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t b = 0, e = text.size();
    while (b < e && isSpace(text[b])) ++b;
    while (e > b && isSpace(text[e - 1])) --e;
    if (b == e) return 0;
    // from_chars does not accept a leading plus, so it is stepped over: "+12" reads as 12.
    if (text[b] == '+') ++b;
    // Digits, a point, a sign after e, and e itself: no "inf", "nan" or hexadecimal.
    for (std::size_t i = b; i < e; ++i) {
        const char c = text[i];
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+'))
            return 0;
    }
    double value = 0;
    auto [end, ec] = std::from_chars(text.data() + b, text.data() + e, value, std::chars_format::general);
    // The parse must use up the whole text: "1.2.3" passes the character filter but stops at the
    // second point and gives 0. "1e999" is out of range and gives 0 too.
    if (ec != std::errc() || end != text.data() + e || !std::isfinite(value)) return 0;
    return value;
}

double limitedStrength(double strength) {
    // Must come before the clamp, which would pass NaN through.
    if (!std::isfinite(strength)) return 1.0;
    return std::clamp(strength, 0.1, 1.0);
}

// 55 gives 0.55, 5 is raised to 0.1 and 250 is lowered to 1.0.
double strengthFromSlider(double sliderValue) { return limitedStrength(sliderValue / 100.0); }

std::string boxFieldText(double value) {
    // The negated comparison also catches NaN. The upper bound keeps llround within long long,
    // whose maximum is about 9.22e18.
    if (!(value > 0) || !std::isfinite(value) || value >= 9.2e18) return "";
    return std::to_string(std::llround(value));
}

} // namespace pelorin::preview::InspectorSummary
