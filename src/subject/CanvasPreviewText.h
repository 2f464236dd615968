// The texts of the canvas preview sheet: its mode control, how its fields read (sizes, crop
// origin, centre), colours as "#RRGGBB" text, and its notes. Locale-independent; pure; any thread.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace pelorin::subject::CanvasPreviewText {

// The segments of the mode control, in order: None, Exact, Crop, Suggested framing (AI).
inline constexpr std::array<const char*, 4> segmentLabels = {"None", "Exact", "Crop", "Suggested framing (AI)"};

// nothing → 0, "exact" → 1, "crop" → 2, "subject_aware" → 3; any other text (also "Crop") → 0.
int modeIndex(const std::optional<std::string>& mode);
// The canvas mode a segment confirms; nothing for None (0) and for indexes out of range.
std::optional<std::string> modeFor(int index);

// A width or height field: a decimal integer (an optional "+" or "-", then digits only) within
// the 64-bit range, else `resampled`; then at least 1. The canvas record holds an int, so a
// larger value is held at its largest (2147483647).
int canvasDimension(std::string_view text, int resampled);

// A crop-origin field: read as canvasDimension reads (0 when it does not read), then clamped
// to 0 … max(0, resampled − canvas).
int cropOrigin(std::string_view text, int resampled, int canvas);

// A position field read as a floating-point number ("12", "-3.5", "1e3", "0x1p4", an optional
// sign; no spaces or separators). Nothing when it does not read, or when the number is not
// finite or lies beyond ±2^53 (the centre then stays as it was).
std::optional<double> centreCoordinate(std::string_view text);

// A centre coordinate as the position fields show it: truncated toward zero ("50.5" → "50").
std::string fieldText(double centre);

// sRGB components in 0 … 1.
struct RGB {
    double r = 1, g = 1, b = 1;
    bool operator==(const RGB&) const = default;
};

// One leading "#" is dropped; the rest must be exactly six characters that read as an unsigned
// hexadecimal number (an optional "+", or "-" before a value of zero), else nothing.
std::optional<RGB> colourFromHex(std::string_view text);
// "#RRGGBB": each component clamped to 0 … 1, × 255 and truncated (0.5 gives 7F).
std::string hexString(const RGB& colour);

// Under the fill row for a format without transparency: its title followed by
// " can’t carry transparency — padding needs a colour.".
std::string fillNote(std::string_view formatTitle);
// Under Suggested framing: the framing label followed by the proposal wording.
std::string framingNote();
// Beside the busy bar while the subject is sought.
inline constexpr const char* findingSubject = "Finding the subject with the on-device segmentation model\u2026";

} // namespace pelorin::subject::CanvasPreviewText
