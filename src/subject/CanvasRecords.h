// The canvas records shared by export settings, recipes, receipts and the canvas step:
// the canvas itself, its fill and its crop rectangle, with the checks recipes run on them.
// Plain values; safe to copy between threads.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace pelorin::subject {

// A crop rectangle in pixels of the resampled image, origin at its top-left corner.
struct CropRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;

    bool operator==(const CropRect&) const = default;
    // "crop_rect width and height must be greater than 0", then
    // "crop_rect origin must not be negative"; nothing when valid.
    std::optional<std::string> validationFailure() const;
};

// The fill of a canvas: kind "colour" with value "#RRGGBB", or kind "transparent" without value.
struct Fill {
    std::string kind;
    std::optional<std::string> value;

    bool operator==(const Fill&) const = default;
    // "colour fill requires #RRGGBB", "transparent fill cannot have a value" or
    // "invalid canvas fill"; nothing when valid.
    std::optional<std::string> validationFailure() const;
};

// The canvas step of a recipe output or of the export settings.
struct Canvas {
    std::string mode; // "exact", "crop" or "subject_aware"
    int width = 0;
    int height = 0;
    std::optional<Fill> fill;         // padding of "exact" and "subject_aware"
    std::optional<CropRect> cropRect; // region of a "crop"

    bool operator==(const Canvas&) const = default;

    static constexpr std::string_view modeExact = "exact"; // a canvas mode, not a wire name
    static constexpr std::string_view modeCrop = "crop";
    static constexpr std::string_view modeSubjectAware = "subject_aware";

    // The recipe checks in their order; the reason text of the first that fails, nothing when
    // valid. `format` is the output format's raw value ("jpeg" refuses a transparent fill).
    // The recipes subsystem raises its own invalid-recipe error with this reason.
    std::optional<std::string> validationFailure(std::string_view format) const;
};

} // namespace pelorin::subject
