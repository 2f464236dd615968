// The inspector's rules without its controls: the output-size line with the estimated file size,
// the size problem (orange for the enlarge-only refusal) or same-size note, whether the size is
// valid, the keep-profile title for the photo, the button titles, and the readings of its fields.
//
// Pure functions; safe from any thread. Whole numbers are grouped by a function the caller
// passes (the user's locale in the panel).
#pragma once
#include "engine/DimensionResolver.h"
#include "engine/EngineTypes.h"
#include "engine/ExportFormat.h"
#include "engine/SourceImage.h"
#include "subject/CanvasRecords.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace pelorin::preview::InspectorSummary {

inline constexpr const char* noPhotoText = "Open a photo to see the output size.";
inline constexpr const char* sameSizeText =
    "Same size — converts format only. Orientation and colour settings still apply; nothing is resampled or enhanced.";
inline constexpr const char* keepProfileTitle = "Keep colour profile";

// What refresh(source:sixteenBit:) reads of the panel.
struct SizeSetting {
    engine::SizeMode mode = engine::SizeMode::x4;
    double value = 0;
    double boxWidth = 0;
    double boxHeight = 0;
    engine::ExportFormat format = engine::ExportFormat::png; // the effective format
    bool sameAsSource = true;                                // "Format: Same as source" is selected
};

// The colour of the size-problem text.
enum class Tone { orange, note };

struct Refresh {
    std::string dims;
    // Shown with its tone; nothing: the label is hidden (keeping its old text).
    std::optional<std::pair<std::string, Tone>> exception;
    bool sizeIsValid = true;
    std::string keepProfileTitle;
    // Nothing without a photo: the box's enabled state does not change.
    std::optional<bool> keepProfileEnabled;
};

using Grouping = std::function<std::string(long long)>;

// The estimated bytes of an output: W × H × 3 × (2 for 16 bits the format keeps, else 1) × the
// format's share (png 45, jpeg 12, tiff 100, webp 10, avif and heic 8) / 100.
long long estimatedBytes(long long width, long long height, engine::ExportFormat format, bool sixteenBit);

Refresh refresh(const engine::SourceImage* source, bool sixteenBit, const SizeSetting& setting, const Grouping& group);

// "JPEG & Colour Settings…", "WebP & Colour Settings…" or "Colour Settings…".
std::string settingsButtonTitle(engine::ExportFormat format);
// "Canvas…", "Canvas: Exact 3000×2000…", "Canvas: Crop…" or "Canvas: Suggested framing…".
std::string canvasButtonTitle(const std::optional<subject::Canvas>& canvas);

// A size field's text as a number: white space trimmed, the whole text a decimal number with a
// point (exponents allowed); 0 for empty or unreadable text.
double fieldNumber(const std::string& text);
// The slider's strength: value / 100 limited to 0.1 … 1.0; 1.0 for values that are not finite.
double strengthFromSlider(double sliderValue);
// A strength limited to 0.1 … 1.0 (1.0 when not finite).
double limitedStrength(double strength);
// A box field's text: the nearest whole number (halves away from zero) above 0, else empty.
std::string boxFieldText(double value);

} // namespace pelorin::preview::InspectorSummary
