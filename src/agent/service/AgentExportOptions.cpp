/*
 * Builds the export settings from stored preferences, starting from the record's defaults and
 * replacing a field only when its stored value is present and usable. The colour policy, JPEG and
 * WebP settings are read by their own types.
 */
#include "agent/service/AgentExportOptions.h"

#include "platform/Settings.h"

#include <algorithm>
#include <cmath>

namespace pelorin::agent {

AgentExportOptions AgentExportOptions::saved() { return saved(*platform::Settings::standard()); }

AgentExportOptions AgentExportOptions::saved(const platform::Settings& settings) {
    AgentExportOptions o;
    // A recognised sizeMode wins; when it is missing or its text is unknown, the older scale key
    // is tried.
    if (auto mode = settings.stringValue("sizeMode"); mode && engine::SizeMode::fromRawValue(*mode)) {
        o.sizeMode = *engine::SizeMode::fromRawValue(*mode);
    } else if (auto scale = settings.intValue("scale")) {
        // The older key held the quick scale alone.
        if (auto m = engine::SizeMode::fromQuickScale(static_cast<int>(*scale))) o.sizeMode = *m;
    }
    // NaN and infinity count as absent, so the default stays. std::clamp below would let a NaN
    // through, while a stored strength of 3.0 becomes 1.0.
    auto finite = [](std::optional<double> v) { return v && std::isfinite(*v) ? v : std::nullopt; };
    if (auto v = finite(settings.doubleValue("sizeValue"))) o.sizeValue = *v;
    if (auto v = finite(settings.doubleValue("boxWidth"))) o.boxWidth = *v;
    if (auto v = finite(settings.doubleValue("boxHeight"))) o.boxHeight = *v;
    if (auto f = settings.stringValue("format"))
        if (auto format = engine::ExportFormat::fromRawValue(*f)) o.format = *format;
    if (auto follows = settings.boolValue("formatFollowsSource")) o.formatFollowsSource = *follows;
    if (auto m = settings.stringValue("method"))
        if (auto method = engine::ResampleMethod::fromRawValue(*m)) o.method = *method;
    if (auto s = finite(settings.doubleValue("estimateStrength"))) o.estimateStrength = std::clamp(*s, 0.1, 1.0);
    o.colourPolicy = engine::ColourPolicy::saved(settings);
    o.jpeg = engine::JPEGOptions::saved(settings);
    o.webp = engine::WebPEncoder::WebPOptions::saved(settings);
    return o;
}

} // namespace pelorin::agent
