// The rules of the mask inspection (brush squares, the overlay tint, the receipt digest) and of
// its sheet (scroll height, the saved content size and its text). Pure functions of values;
// the view and the sheet (subject/ui) apply them. Safe from any thread.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "subject/BackgroundRemovalMaskRecord.h"
#include "subject/ForegroundMask.h"
#include "subject/Geometry.h"

namespace pelorin::subject::MaskInspection {

using RegionEdit = BackgroundRemovalMaskRecord::RegionEdit;

// The square a brush press at `point` (image pixels, y downward) of half-side `radius` paints:
// x0 = floor(x − r), y0 = floor(y − r), side = ceil(2r); at the left and top the square keeps
// its side and moves inward, at the right and bottom it is cut at the mask's border. A square
// that does not overlap the mask at all (on any side), a side below one pixel or a point that is
// not finite records nothing. Op "include" or "exclude".
std::optional<RegionEdit> brushEdit(Point point, double radius, bool include, int maskWidth, int maskHeight);

// The overlay's premultiplied sRGB pixel for a mask value: alpha a = ⌊v × 0.42⌋ (at most 107),
// colour (a × 45 / 255, a × 210 / 255, a × 70 / 255) in whole numbers: a green tint.
std::array<std::uint8_t, 4> overlayPixel(std::uint8_t value);
// One row of the overlay, four bytes (R, G, B, A) per value.
void overlayRow(const std::uint8_t* values, int count, std::uint8_t* rgba);

// Only a mask with exactly width × height values (both at least 1) can be inspected.
bool acceptsMask(const ForegroundMask& mask);

// The receipt object of a shown state: the record's receipt object with "resolved_mask_sha256",
// the SHA-256 of the mask's values.
nlohmann::json receipt(const BackgroundRemovalMaskRecord& record, const ForegroundMask& mask);

// The sheet.
inline constexpr double minimumScrollWidth = 780;
inline constexpr double sheetWidth = 820;
inline constexpr const char sizeDefaultsKey[] = "PelorinMaskSheetSize";

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

// The scroll view's height for a screen whose visible height is `screenHeight`:
// min(max(screenHeight − 460, 160), 420).
double scrollHeight(double screenHeight);

// The saved size's text, "{W, H}" (the numbers in their shortest form).
std::string sizeText(Size size);
// "{W, H}" with optional spaces, two finite numbers; nothing for any other text or when either
// side is not greater than 0.
std::optional<Size> sizeFromText(std::string_view text);

// Per axis min(max(size, minimum), maximum).
Size clamp(Size size, Size minimum, Size maximum);
// Per axis max(parent content, minimum).
Size maxContentSize(Size parentContent, Size minimum);

} // namespace pelorin::subject::MaskInspection
