/*
 * Flattens live export settings into plain text and numbers, and rebuilds settings from such a
 * record. Writing takes the enum texts from rawValue() and the JPEG and WebP numbers from
 * normalised copies. Reading goes the other way through fromRawValue(), with required() turning a
 * text that has no match into an exception, so the caller gets no half-built settings. A field
 * added to one function has to be added to the other, or it is lost on the way through the queue.
 */
#include "export/ExportOptionsSnapshot.h"

#include "engine/ExportSettingsTable.h"

#include <algorithm>
#include <cstdint>

namespace pelorin::exporting {

queue::ExportOptionsSnapshot snapshot(const ExportOptions& options) {
    queue::ExportOptionsSnapshot s;
    s.sizeMode = std::string(options.sizeMode.rawValue());
    s.format = std::string(options.format.rawValue());
    s.method = std::string(options.method.rawValue());
    s.sizeValue = options.sizeValue;
    s.boxWidth = options.boxWidth;
    s.boxHeight = options.boxHeight;
    s.profile = std::string(options.colourPolicy.profilePolicy.rawValue());
    s.icc = std::string(options.colourPolicy.icc.rawValue());
    s.exif = std::string(options.colourPolicy.exif.rawValue());
    s.xmp = std::string(options.colourPolicy.xmp.rawValue());
    s.gps = std::string(options.colourPolicy.gps.rawValue());
    s.flatten = options.colourPolicy.flattenColour;
    // The JPEG fields below come from this copy, not from options.jpeg, which may still hold
    // numbers outside their ranges.
    const engine::JPEGOptions jpeg = options.jpeg.normalized();
    s.jpegQuality = jpeg.quality;
    s.jpegFloor = jpeg.floor;
    // No chosen subsampling leaves the field empty, and options() reads an empty field back as no
    // choice.
    if (jpeg.subsampling) s.jpegSubsampling = std::string(jpeg.subsampling->rawValue());
    s.jpegMaxBytes = jpeg.maxBytes;
    const engine::WebPEncoder::WebPOptions webp = options.webp.normalized();
    s.webpLossless = webp.lossless;
    s.webpQuality = webp.lossyQuality;
    s.webpEffort = webp.effort;
    // Stored as it stands; options() clamps it when the record is read.
    s.estimateStrength = options.estimateStrength;
    s.formatFollowsSource = options.formatFollowsSource;
    return s;
}

namespace {
template <class T> T required(const std::optional<T>& value) {
    if (!value) throw queue::ExportQueueError::invalidSavedSettings();
    return *value;
}
} // namespace

ExportOptions options(const queue::ExportOptionsSnapshot& s) {
    ExportOptions o;
    o.sizeMode = required(engine::SizeMode::fromRawValue(s.sizeMode));
    o.format = required(engine::ExportFormat::fromRawValue(s.format));
    o.method = required(engine::ResampleMethod::fromRawValue(s.method));
    o.colourPolicy.profilePolicy = required(engine::ProfilePolicy::fromRawValue(s.profile));
    o.colourPolicy.icc = required(engine::MetadataToggle::fromRawValue(s.icc));
    o.colourPolicy.exif = required(engine::MetadataToggle::fromRawValue(s.exif));
    o.colourPolicy.xmp = required(engine::MetadataToggle::fromRawValue(s.xmp));
    o.colourPolicy.gps = required(engine::MetadataToggle::fromRawValue(s.gps));
    o.colourPolicy.flattenColour = s.flatten;
    o.jpeg.subsampling = s.jpegSubsampling ? engine::JPEGSubsampling::fromRawValue(*s.jpegSubsampling) : std::nullopt;
    using engine::ExportSetting;
    namespace table = engine::ExportSettingsTable;
    // An absent strength takes the table's whenAbsent value, and that default passes through the
    // same clamp as a stored one.
    o.estimateStrength =
        table::clamped(ExportSetting::estimateStrength,
                       s.estimateStrength.value_or(table::row(ExportSetting::estimateStrength).whenAbsent));
    o.formatFollowsSource = s.formatFollowsSource.value_or(false);
    o.sizeValue = s.sizeValue;
    o.boxWidth = s.boxWidth;
    o.boxHeight = s.boxHeight;
    // Limits the number to what an int holds, not to the quality range. Without it, a stored
    // 3000000000 would wrap to a negative int in the cast; with it, the result is 2147483647.
    o.jpeg.quality = static_cast<int>(std::clamp<long long>(s.jpegQuality, INT32_MIN, INT32_MAX));
    o.jpeg.floor = static_cast<int>(std::clamp<long long>(s.jpegFloor, INT32_MIN, INT32_MAX));
    o.jpeg.maxBytes = s.jpegMaxBytes;
    o.webp.lossless = s.webpLossless;
    o.webp.lossyQuality = s.webpQuality;
    o.webp.effort = s.webpEffort;
    // The snapshot carries no canvas fields, so both are cleared whatever a new ExportOptions
    // starts with.
    o.canvas.reset();
    o.canvasConfirmation.reset();
    return o;
}

} // namespace pelorin::exporting
