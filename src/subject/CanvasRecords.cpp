/*
 * Checks canvas records and reports the first broken rule as text. Canvas checks itself first,
 * then hands over to its crop rectangle and its fill, passing their reasons on unchanged; the
 * order of the tests therefore decides which reason is seen.
 */
#include "subject/CanvasRecords.h"

#include "engine/ExportFormat.h"

#include <cctype>

namespace pelorin::subject {

std::optional<std::string> CropRect::validationFailure() const {
    if (w < 1 || h < 1) {
        return "crop_rect width and height must be greater than 0";
    }
    if (x < 0 || y < 0) {
        return "crop_rect origin must not be negative";
    }
    return std::nullopt;
}

std::optional<std::string> Fill::validationFailure() const {
    if (kind == "colour") {
        // A missing value or wrong length makes ok false, which ends the loop before any character
        // is read.
        bool ok = value && value->size() == 7 && (*value)[0] == '#';
        for (std::size_t i = 1; ok && i < 7; ++i) {
            // The cast matters because std::isxdigit is undefined for negative values other than
            // EOF, which a signed char can hold.
            ok = std::isxdigit(static_cast<unsigned char>((*value)[i])) != 0;
        }
        if (!ok) {
            return "colour fill requires #RRGGBB";
        }
        return std::nullopt;
    }
    if (kind == "transparent") {
        // Presence alone counts, so even an empty string is refused.
        if (value) {
            return "transparent fill cannot have a value";
        }
        return std::nullopt;
    }
    return "invalid canvas fill";
}

std::optional<std::string> Canvas::validationFailure(std::string_view format) const {
    if ((mode != modeExact && mode != modeCrop && mode != modeSubjectAware) || width < 1 || height < 1) {
        return "invalid canvas";
    }
    if (mode != modeCrop && cropRect) {
        return "crop_rect is only valid for crop canvas";
    }
    if (mode == modeCrop) {
        if (!cropRect) {
            return "crop canvas requires crop_rect";
        }
        if (auto r = cropRect->validationFailure()) {
            return r;
        }
    }
    // The fill is optional in each mode, but one that is present is checked for crop as well.
    if (fill) {
        if (auto r = fill->validationFailure()) {
            return r;
        }
        if (engine::ExportFormat::fromRawValue(format) == engine::ExportFormat::jpeg && fill->kind == "transparent") {
            return "JPEG canvas cannot be transparent";
        }
    }
    return std::nullopt;
}

} // namespace pelorin::subject
