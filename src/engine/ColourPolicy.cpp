/*
 * Turns colour and metadata choices into stored settings and back, and flatten-colour text into
 * numbers. Loading accepts a stored value only if it is a string that matches a known raw value,
 * then tries a fallback key for two of the choices, then a default. Flatten colour travels as text
 * and is parsed when resolved, so malformed stored text loads without complaint and throws
 * ColourPolicyError later. Every parse goes through resolveFlattenColourSRGB, which yields
 * sRGB-encoded components; only resolveFlattenColourLinear decodes them to linear light.
 */
#include "engine/ColourPolicy.h"

#include "platform/Settings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace pelorin::engine {

// The match is exact and case-sensitive; nullopt leaves the choice of fallback to the caller.
std::optional<ProfilePolicy> ProfilePolicy::fromRawValue(std::string_view raw) {
    if (raw == "keep") return ProfilePolicy(keep);
    if (raw == "srgb") return ProfilePolicy(srgb);
    return std::nullopt;
}

const std::vector<ProfilePolicy>& ProfilePolicy::allCases() {
    static const std::vector<ProfilePolicy> all{keep, srgb};
    return all;
}

std::optional<MetadataToggle> MetadataToggle::fromRawValue(std::string_view raw) {
    if (raw == "keep") return MetadataToggle(keep);
    if (raw == "strip") return MetadataToggle(strip);
    return std::nullopt;
}

const std::vector<MetadataToggle>& MetadataToggle::allCases() {
    static const std::vector<MetadataToggle> all{keep, strip};
    return all;
}

// The message reads text_ because the parameter has already been moved from. Members initialise in
// declaration order, so text_ must stay declared before description_.
ColourPolicyError::ColourPolicyError(std::string text)
    : text_(std::move(text)),
      description_("“" + text_ + "” isn’t a colour Pelorin understands for flattening transparency.") {}

ColourPolicyError ColourPolicyError::unresolvableFlattenColour(std::string text) {
    return ColourPolicyError(std::move(text));
}

namespace {

const char* kProfilePolicy = "colour.profilePolicy";
const char* kICC = "colour.icc";
const char* kEXIF = "colour.exif";
const char* kXMP = "colour.xmp";
const char* kGPS = "colour.gps";
const char* kFlatten = "colour.flattenColour";

// Spaces and tabs only; line breaks are not trimmed.
std::string trimmedLower(const std::string& text) {
    auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    auto end = text.find_last_not_of(" \t");
    std::string t = text.substr(begin, end - begin + 1);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // UTF-8 bytes can give as plain char.
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
    return t;
}

std::optional<MetadataToggle> storedToggle(const platform::Settings& s, const char* key) {
    auto v = s.value(key);
    // get<std::string>() throws on other JSON types, so a non-string counts as absent.
    if (!v || !v->is_string()) return std::nullopt;
    return MetadataToggle::fromRawValue(v->get<std::string>());
}

int roundedByte(double c) {
    // Clamp would let NaN through to lround, so NaN and both infinities become 1.0, giving 255.
    if (!std::isfinite(c)) c = 1.0;
    c = std::clamp(c, 0.0, 1.0);
    return static_cast<int>(std::lround(c * 255.0));
}

std::string hexColour(int r, int g, int b) {
    // Exactly '#', six digits and the terminator, so each argument must be within 0–255.
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X", r, g, b);
    return buffer;
}

float decodeSRGB(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

} // namespace

ColourPolicy ColourPolicy::saved() { return saved(*platform::Settings::standard()); }

ColourPolicy ColourPolicy::saved(const platform::Settings& s) {
    ColourPolicy p;
    std::optional<ProfilePolicy> profile;
    if (auto v = s.value(kProfilePolicy); v && v->is_string())
        profile = ProfilePolicy::fromRawValue(v->get<std::string>());
    // Consulted only when the main key gave no valid policy. A keepProfile that is present but
    // yields no boolean selects srgb, not the keep default below.
    if (!profile && s.contains("keepProfile"))
        profile = s.boolValue("keepProfile").value_or(false) ? ProfilePolicy::keep : ProfilePolicy::srgb;
    p.profilePolicy = profile.value_or(ProfilePolicy::keep);

    p.icc = storedToggle(s, kICC).value_or(MetadataToggle::keep);
    p.exif = storedToggle(s, kEXIF).value_or(MetadataToggle::keep);
    p.xmp = storedToggle(s, kXMP).value_or(MetadataToggle::keep);

    auto gps = storedToggle(s, kGPS);
    if (!gps && s.contains("stripGPS"))
        gps = s.boolValue("stripGPS").value_or(false) ? MetadataToggle::strip : MetadataToggle::keep;
    // With neither key usable, GPS is stripped, whereas the other metadata defaults to keep.
    p.gps = gps.value_or(MetadataToggle::strip);

    auto flatten = s.stringValue(kFlatten);
    p.flattenColour = (flatten && !flatten->empty()) ? *flatten : "white";
    return p;
}

void ColourPolicy::save() const { save(*platform::Settings::standard()); }

void ColourPolicy::save(platform::Settings& s) const {
    // Leaves keepProfile and stripGPS untouched; the values written here take precedence over them
    // on the next load.
    s.update([this](nlohmann::json& all) {
        all[kProfilePolicy] = std::string(profilePolicy.rawValue());
        all[kICC] = std::string(icc.rawValue());
        all[kEXIF] = std::string(exif.rawValue());
        all[kXMP] = std::string(xmp.rawValue());
        all[kGPS] = std::string(gps.rawValue());
        all[kFlatten] = flattenColour;
    });
}

// Despite the LinearRGB type, the components returned are still sRGB-encoded, from 0 to 1.
LinearRGB ColourPolicy::resolveFlattenColourSRGB(const std::string& text) {
    std::string t = trimmedLower(text);
    if (t == "white") return {1, 1, 1};
    if (t == "black") return {0, 0, 0};
    if (!t.empty() && t.front() == '#') t.erase(0, 1);
    // Checking every digit first keeps stoul from accepting a sign or "0x" prefix, or failing on
    // empty text. The error carries the text as given, before trimming.
    if ((t.size() != 6 && t.size() != 3) ||
        !std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isxdigit(c) != 0; }))
        throw ColourPolicyError::unresolvableFlattenColour(text);
    // Doubles each digit: "#f80" becomes "ff8800", giving 1, 136/255 and 0.
    if (t.size() == 3) t = std::string{t[0], t[0], t[1], t[1], t[2], t[2]};
    const unsigned long v = std::stoul(t, nullptr, 16);
    return {static_cast<float>((v >> 16) & 255) / 255.0f, static_cast<float>((v >> 8) & 255) / 255.0f,
            static_cast<float>(v & 255) / 255.0f};
}

LinearRGB ColourPolicy::resolveFlattenColourLinear() const {
    const LinearRGB c = resolveFlattenColourSRGB(flattenColour);
    return {decodeSRGB(c.r), decodeSRGB(c.g), decodeSRGB(c.b)};
}

// Only the word "white" survives as a word: "black" becomes "#000000" and "#fff" becomes
// "#FFFFFF". Throws on unparsable text.
std::string ColourPolicy::canonicalFlattenColour(const std::string& text) {
    if (trimmedLower(text) == "white") return "white";
    const LinearRGB c = resolveFlattenColourSRGB(text);
    return hexColour(roundedByte(c.r), roundedByte(c.g), roundedByte(c.b));
}

std::optional<SRGBColour> ColourPolicy::colourForFlattenColour(const std::string& flattenColourText) {
    try {
        const LinearRGB c = resolveFlattenColourSRGB(flattenColourText);
        return SRGBColour{c.r, c.g, c.b};
    } catch (const ColourPolicyError&) {
        return std::nullopt;
    }
}

std::string ColourPolicy::flattenColourFor(const std::optional<SRGBColour>& colour) {
    const SRGBColour c = colour.value_or(SRGBColour{1, 1, 1});
    const int r = roundedByte(c.r), g = roundedByte(c.g), b = roundedByte(c.b);
    if (r == 0 && g == 0 && b == 0) return "black";
    if (r == 255 && g == 255 && b == 255) return "white";
    const std::string built = hexColour(r, g, b);
    try {
        return canonicalFlattenColour(built);
    } catch (const ColourPolicyError&) {
        return built;
    }
}

} // namespace pelorin::engine
