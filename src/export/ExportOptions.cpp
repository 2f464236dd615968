/*
 * Turns export settings into labels, checks and an output size, and carries them to and from the
 * stored settings. Loading takes each key by itself with its own fallback, while saving writes the
 * plain keys in one update and then lets the colour, JPEG and WebP parts store theirs. The methods
 * that change an option work on a copy and leave the original alone. Since resolvedSize uses the
 * format as it stands, options that follow the source need resolvedFormat first if the size is to
 * be worked out for the source's format.
 */
#include "export/ExportOptions.h"

#include "platform/Settings.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace pelorin::exporting {

using engine::ExportFormat;
using engine::ResampleMethod;
using engine::SizeMode;

namespace {

// Whole pixels by truncation; values outside the record's invariant read as the nearest representable.
long long whole(double v) {
    // Must come first: NaN fails both range tests below, and casting it to an integer is
    // undefined.
    if (std::isnan(v)) return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<long long>::min());
    // The largest long long has no exact double and would round up to 2^63, which the cast cannot
    // take, so the limit is the double just under it.
    constexpr double hi = 9.2233720368547748e18; // just below 2^63
    if (v <= lo) return std::numeric_limits<long long>::min();
    if (v >= hi) return std::numeric_limits<long long>::max();
    return static_cast<long long>(std::trunc(v));
}

std::string fixed(double v, int decimals) {
    // The largest double has 309 digits before the point, so 400 characters hold it with a sign
    // and the four decimals used here.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

} // namespace

std::string formattedSizeValue(double value, SizeMode mode) {
    // Written as a negation so that NaN, which fails every comparison, is caught too.
    if (!(value > 0)) return "";
    // 2^63: beyond it (and for infinity) there is no whole-number form to show.
    if (!std::isfinite(value) || value >= 9223372036854775808.0) return "";
    if (mode == SizeMode::percent) {
        if (value == std::trunc(value)) return fixed(value, 0);
        // For example 12.5 becomes "12.5000" and then "12.5", and 99.99999 rounds to "100.0000"
        // and ends as "100". The point stops the loop, so zeros in front of it survive.
        std::string text = fixed(value, 4);
        while (!text.empty() && text.back() == '0') text.pop_back();
        if (!text.empty() && text.back() == '.') text.pop_back();
        return text;
    }
    return fixed(std::round(value), 0); // std::round rounds halves away from zero
}

std::optional<std::int64_t> checkedInt(double value) {
    // Up to 2^53 a double holds every whole number exactly; beyond it neighbouring integers start
    // to merge.
    if (!std::isfinite(value) || std::fabs(value) > 9007199254740992.0) return std::nullopt;
    return static_cast<std::int64_t>(std::round(value)); // std::round: halves away from zero
}

std::optional<std::string> pixelValueProblem(double value) {
    // The order of the tests picks the message: 0.5 is reported as too small, 1.5 as not whole.
    if (!std::isfinite(value) || value < 1.0) return "needs a pixel value of at least 1";
    if (value != std::floor(value)) return "needs a whole number of pixels";
    if (value > maximumPixelValue)
        return "needs a pixel value of at most " + std::to_string(engine::DimensionResolver::maximumSide);
    return std::nullopt;
}

// Unlike a pixel value, a percentage may have a fraction, so 0.5 passes.
std::optional<std::string> percentValueProblem(double value) {
    if (!std::isfinite(value) || value <= 0) return "needs a value greater than 0";
    if (value > maximumPercentValue)
        return "needs a value of at most " + std::to_string(engine::DimensionResolver::maximumSide * 100);
    return std::nullopt;
}

std::string sizeLabel(SizeMode mode, double value, double boxWidth, double boxHeight, WholePixels rule) {
    // The two rules differ on fractions and extremes: 2999.7 gives 2999 truncated and 3000
    // checked, and infinity gives the 64-bit maximum truncated and 0 checked.
    auto n = [rule](double v) {
        return std::to_string(rule == WholePixels::truncated ? whole(v) : checkedInt(v).value_or(0));
    };
    switch (mode) {
    case SizeMode::x2: return "2×";
    case SizeMode::x4: return "4×";
    case SizeMode::x8: return "8×";
    case SizeMode::longEdge: return "Longest side " + n(value) + "px";
    case SizeMode::width: return "Exact width " + n(value) + "px";
    case SizeMode::height: return "Exact height " + n(value) + "px";
    case SizeMode::boundingBox: return n(boxWidth) + "×" + n(boxHeight);
    case SizeMode::percent: return formattedSizeValue(value, SizeMode::percent) + "%";
    }
    return "";
}

std::string ExportOptions::sizeLabel() const { return exporting::sizeLabel(sizeMode, sizeValue, boxWidth, boxHeight); }

ExportOptions ExportOptions::resolvedFormat(const std::filesystem::path& source) const {
    ExportOptions copy = *this;
    // formatFollowsSource stays on in the copy, so resolving that copy again for another source
    // picks the format anew.
    if (formatFollowsSource) copy.format = ExportFormat::matching(source);
    return copy;
}

engine::ResolvedSize ExportOptions::resolvedSize(int sourceW, int sourceH, int sourceBitsPerComponent) const {
    return engine::DimensionResolver::resolve(sourceW, sourceH, sizeMode, sizeValue, boxWidth, boxHeight,
                                              sourceBitsPerComponent, std::string(format.rawValue()), false);
}

ExportOptions ExportOptions::followingSource() const {
    ExportOptions copy = *this;
    copy.formatFollowsSource = true;
    return copy;
}

ExportOptions ExportOptions::saved() { return saved(*platform::Settings::standard()); }

ExportOptions ExportOptions::saved(const platform::Settings& s) {
    ExportOptions o;

    std::optional<SizeMode> mode;
    if (auto raw = s.value("sizeMode"); raw && raw->is_string()) mode = SizeMode::fromRawValue(raw->get<std::string>());
    if (!mode) {
        // Consulted only when "sizeMode" is missing or unknown. A scale of 2 or 8 picks that
        // factor; any other number, or none, gives x4.
        auto scale = s.contains("scale") ? s.intValue("scale").value_or(0) : 0;
        mode = scale == 2 ? SizeMode::x2 : scale == 8 ? SizeMode::x8 : SizeMode::x4;
    }
    o.sizeMode = *mode;
    o.sizeValue = s.doubleValue("sizeValue").value_or(0);
    o.boxWidth = s.doubleValue("boxWidth").value_or(0);
    o.boxHeight = s.doubleValue("boxHeight").value_or(0);

    o.format = ExportFormat::png;
    if (auto raw = s.value("format"); raw && raw->is_string())
        if (auto f = ExportFormat::fromRawValue(raw->get<std::string>()); f && f->isWritable()) o.format = *f;

    // Only a stored Boolean (or the numbers 0 and 1, which the platform reads as one) turns it off.
    o.formatFollowsSource = true;
    // Other values, such as the number 2 or the text "false", leave it on. The fallback here is
    // on, while a freshly constructed record has it off.
    if (auto raw = s.value("formatFollowsSource")) {
        if (raw->is_boolean()) o.formatFollowsSource = raw->get<bool>();
        else if (raw->is_number() && (raw->get<double>() == 0 || raw->get<double>() == 1))
            o.formatFollowsSource = raw->get<double>() == 1;
    }

    o.colourPolicy = engine::ColourPolicy::saved(s);
    o.jpeg = engine::JPEGOptions::saved(s);
    o.webp = engine::WebPEncoder::WebPOptions::saved(s);

    o.method = ResampleMethod::estimate;
    if (auto raw = s.value("method"); raw && raw->is_string())
        if (auto method = ResampleMethod::fromRawValue(raw->get<std::string>())) o.method = *method;

    using engine::ExportSetting;
    namespace table = engine::ExportSettingsTable;
    // A missing key takes the table's default, but a stored value that does not read as a number
    // becomes 0 and is then clamped.
    o.estimateStrength = s.contains("estimateStrength") ? table::clamped(ExportSetting::estimateStrength,
                                                                         s.doubleValue("estimateStrength").value_or(0))
                                                        : table::row(ExportSetting::estimateStrength).byDefault;
    return o;
}

void ExportOptions::save() const { save(*platform::Settings::standard()); }

void ExportOptions::save(platform::Settings& s) const {
    // The key names must match those read in saved, because a mismatch would silently load the
    // fallback.
    s.update([&](nlohmann::json& all) {
        all["sizeMode"] = std::string(sizeMode.rawValue());
        all["sizeValue"] = sizeValue;
        all["boxWidth"] = boxWidth;
        all["boxHeight"] = boxHeight;
        all["format"] = std::string(format.rawValue());
        all["formatFollowsSource"] = formatFollowsSource;
        all["method"] = std::string(method.rawValue());
        all["estimateStrength"] = estimateStrength;
    });
    colourPolicy.save(s);
    jpeg.save(s);
    webp.save(s);
}

// The stored format stays in the copy until resolvedFormat replaces it with the one matching a
// source.
ExportOptions NewTabOptions::forNewTab(const ExportOptions& saved) { return saved.followingSource(); }

} // namespace pelorin::exporting
