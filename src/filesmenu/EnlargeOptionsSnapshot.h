// The quick-export settings of one Enlarge size, as the menu store keeps them: method, format,
// AI strength, JPEG and WebP settings and whether the format follows the source. Size, colour
// policy and canvas are not part of it; they come from the options it is applied to.
#pragma once
#include "engine/EngineTypes.h"
#include "engine/ExportFormat.h"
#include "engine/ExportSettingsTable.h"
#include "engine/JPEGOptions.h"
#include "engine/WebPOptions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::filesmenu {

struct EnlargeOptionsSnapshot {
    std::string method;
    std::string format;
    double estimateStrength = engine::ExportSettingsTable::row(engine::ExportSetting::estimateStrength).byDefault;
    int jpegQuality = engine::JPEGOptions{}.quality;
    int jpegFloor = engine::JPEGOptions{}.floor;
    std::optional<std::string> jpegSubsampling;
    std::optional<long long> jpegMaxBytes;
    bool webpLossless = false;
    float webpQuality = engine::WebPEncoder::defaultLossyQuality;
    std::int32_t webpEffort = engine::WebPEncoder::WebPOptions{}.effort;
    std::optional<bool> formatFollowsSource;

    bool operator==(const EnlargeOptionsSnapshot&) const = default;

    // Compact JSON with the field names as keys; an optional field only when it has a value.
    // Nothing when a number is not finite (such a snapshot cannot be written).
    std::optional<std::string> encode() const;
    // Nothing when a required key is missing or a value has the wrong type.
    static std::optional<EnlargeOptionsSnapshot> decode(std::string_view bytes);

    // Taken from export options: any type with the export settings' fields (method, format,
    // estimateStrength, jpeg, webp, formatFollowsSource). The JPEG and WebP numbers are clamped as
    // the export settings table says; the strength is taken as it is.
    template <class Options> static EnlargeOptionsSnapshot take(const Options& o) {
        EnlargeOptionsSnapshot s;
        s.method = std::string(engine::ResampleMethod(o.method).rawValue());
        s.format = std::string(engine::ExportFormat(o.format).rawValue());
        s.estimateStrength = o.estimateStrength;
        const engine::JPEGOptions jpeg = o.jpeg.normalized();
        s.jpegQuality = jpeg.quality;
        s.jpegFloor = jpeg.floor;
        if (jpeg.subsampling) s.jpegSubsampling = std::string(jpeg.subsampling->rawValue());
        s.jpegMaxBytes = jpeg.maxBytes;
        const engine::WebPEncoder::WebPOptions webp = o.webp.normalized();
        s.webpLossless = webp.lossless;
        s.webpQuality = webp.lossyQuality;
        s.webpEffort = webp.effort;
        s.formatFollowsSource = o.formatFollowsSource;
        return s;
    }

    // Put onto export options: unknown method or format names leave those settings alone; the
    // strength is clamped to 0.1…1.0 (not finite: 1.0); an unknown subsampling means automatic.
    template <class Options> Options applied(Options o) const {
        if (auto m = engine::ResampleMethod::fromRawValue(method)) o.method = *m;
        if (auto f = engine::ExportFormat::fromRawValue(format)) o.format = *f;
        o.estimateStrength = engine::ExportSettingsTable::clamped(engine::ExportSetting::estimateStrength,
                                                                  estimateStrength);
        o.jpeg.quality = jpegQuality;
        o.jpeg.floor = jpegFloor;
        o.jpeg.subsampling = jpegSubsampling ? engine::JPEGSubsampling::fromRawValue(*jpegSubsampling) : std::nullopt;
        o.jpeg.maxBytes = jpegMaxBytes;
        o.webp.lossless = webpLossless;
        o.webp.lossyQuality = webpQuality;
        o.webp.effort = webpEffort;
        o.formatFollowsSource = formatFollowsSource.value_or(false);
        return o;
    }
};

} // namespace pelorin::filesmenu
