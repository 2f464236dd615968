/*
 * Moves the WebP settings between WebPOptions and the settings store, and holds the metadata
 * flags, error texts and size check for encoding. Reading starts from the defaults, overlays the
 * keys that exist and ends in normalized(); saving normalises first as well, so both directions
 * keep the ranges of ExportSettingsTable. The overloads without a store argument forward to the
 * standard store.
 */
#include "engine/WebPOptions.h"

#include "engine/ColourPolicy.h"
#include "engine/EngineTypes.h"
#include "platform/Format.h"
#include "platform/Settings.h"

#include <algorithm>
#include <cmath>

namespace pelorin::engine::WebPEncoder {

namespace {

const char* kLossless = "webp.lossless";
const std::string kQuality(ExportSettingsTable::row(ExportSetting::webpQuality).keys.defaults);
const std::string kEffort(ExportSettingsTable::row(ExportSetting::webpEffort).keys.defaults);

} // namespace

WebPOptions WebPOptions::normalized() const {
    WebPOptions n = *this;
    n.lossyQuality = static_cast<float>(ExportSettingsTable::clamped(ExportSetting::webpQuality, lossyQuality));
    n.effort = ExportSettingsTable::clampedInt(ExportSetting::webpEffort, effort);
    return n;
}

WebPOptions WebPOptions::saved() { return saved(*platform::Settings::standard()); }

WebPOptions WebPOptions::saved(const platform::Settings& s) {
    WebPOptions o;
    if (s.contains(kLossless)) o.lossless = s.boolValue(kLossless).value_or(false);
    // An absent key keeps the default, while a present key that yields no number counts as 0. The
    // clamp ends one step outside 0…100, so the cast to float stays in range and normalized()
    // still makes the final decision.
    if (s.contains(kQuality))
        o.lossyQuality = static_cast<float>(std::clamp(s.doubleValue(kQuality).value_or(0.0), -1.0, 101.0));
    // Clamped while still 64-bit, because the cast could wrap: 4294967299 would turn into 3, but
    // here it becomes 7 and normalized() brings it to 6.
    if (s.contains(kEffort))
        o.effort = static_cast<std::int32_t>(std::clamp<long long>(s.intValue(kEffort).value_or(0), -1, 7));
    return o.normalized();
}

void WebPOptions::save() const { save(*platform::Settings::standard()); }

void WebPOptions::save(platform::Settings& s) const {
    const WebPOptions n = normalized();
    s.update([&n](nlohmann::json& all) {
        all[kLossless] = n.lossless;
        // The quality is a float: a stored number in range that reads as this very float stays as
        // it was (85.4 is not rewritten as 85.4000015258789 when nobody changed it), and a new
        // one is written as the float's shortest text reads.
        const auto stored = all.find(kQuality);
        // The type test must come first, since get<double>() throws on a stored value such as an
        // array.
        const bool unchanged = stored != all.end() && stored->is_number() &&
                               ExportSettingsTable::accepts(ExportSetting::webpQuality, stored->get<double>()) &&
                               static_cast<float>(stored->get<double>()) == n.lossyQuality;
        if (!unchanged) all[kQuality] = platform::format::shortestWidened(n.lossyQuality);
        all[kEffort] = n.effort;
    });
}

MetadataPolicy::MetadataPolicy(const ColourPolicy& policy)
    : keepICC(policy.icc == MetadataToggle::keep), keepEXIF(policy.exif == MetadataToggle::keep),
      keepXMP(policy.xmp == MetadataToggle::keep), stripGPS(policy.gps == MetadataToggle::strip) {}

EncoderError::EncoderError(Kind kind, std::int32_t code) : kind_(kind), code_(code) {
    switch (kind_) {
    case Kind::encode: description_ = "The WebP encoder failed (code " + std::to_string(code_) + ")."; break;
    case Kind::mux: description_ = "The WebP metadata mux failed (code " + std::to_string(code_) + ")."; break;
    case Kind::invalidImage: description_ = "The WebP encoder could not read the rendered pixels."; break;
    case Kind::configuration: description_ = "The WebP encoder rejected its configuration."; break;
    }
}

// A side of 16383 passes and 16384 throws; zero and negative sides are not checked here.
void preflight(long long width, long long height) {
    if (width > maximumDimension || height > maximumDimension) throw EngineError::webPDimensionExceeded(width, height);
}

} // namespace pelorin::engine::WebPEncoder
