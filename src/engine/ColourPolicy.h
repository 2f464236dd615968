// The colour and metadata policy of exports, its stored settings, the flatten colour and the
// encode report that the file writer returns. Value types; safe to copy across threads.
#pragma once
#include "engine/JPEGOptions.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::platform {
class Settings;
}

namespace pelorin::engine {

class ProfilePolicy {
public:
    enum Value : std::uint8_t { keep, srgb };
    constexpr ProfilePolicy(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }
    static std::optional<ProfilePolicy> fromRawValue(std::string_view raw);
    static const std::vector<ProfilePolicy>& allCases();
    std::string_view rawValue() const { return value_ == keep ? "keep" : "srgb"; }

private:
    Value value_;
};

class MetadataToggle {
public:
    enum Value : std::uint8_t { keep, strip };
    constexpr MetadataToggle(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }
    static std::optional<MetadataToggle> fromRawValue(std::string_view raw);
    static const std::vector<MetadataToggle>& allCases();
    std::string_view rawValue() const { return value_ == keep ? "keep" : "strip"; }

private:
    Value value_;
};

class ColourPolicyError : public std::exception {
public:
    enum class Kind { unresolvableFlattenColour };

    static ColourPolicyError unresolvableFlattenColour(std::string text);

    Kind kind() const { return Kind::unresolvableFlattenColour; }
    // The text exactly as it was passed (untrimmed).
    const std::string& text() const { return text_; }
    const std::string& errorDescription() const { return description_; }
    std::optional<std::string> recoverySuggestion() const { return std::nullopt; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    explicit ColourPolicyError(std::string text);
    std::string text_;
    std::string description_;
};

// An sRGB colour with components in 0…1 (what the settings control's colour well shows).
struct SRGBColour {
    double r = 1, g = 1, b = 1;
    bool operator==(const SRGBColour&) const = default;
};

struct LinearRGB {
    float r = 1, g = 1, b = 1;
};

// The user's standing decision about colour and metadata in exported files.
struct ColourPolicy {
    ProfilePolicy profilePolicy = ProfilePolicy::keep;
    MetadataToggle icc = MetadataToggle::keep;
    MetadataToggle exif = MetadataToggle::keep;
    MetadataToggle xmp = MetadataToggle::keep;
    MetadataToggle gps = MetadataToggle::strip;
    // "white", "black", or three or six hex digits with an optional "#"; stored as typed.
    std::string flattenColour = "white";

    bool operator==(const ColourPolicy&) const = default;

    // The "colour." keys of the user defaults, with the legacy "keepProfile" and "stripGPS".
    static ColourPolicy saved();
    static ColourPolicy saved(const platform::Settings& settings);
    void save() const;
    void save(platform::Settings& settings) const;

    // This policy's flatten colour in linear-light sRGB. Throws ColourPolicyError.
    LinearRGB resolveFlattenColourLinear() const;
    // "white" or "#RRGGBB" (upper-case). Throws ColourPolicyError.
    static std::string canonicalFlattenColour(const std::string& text);
    // The colour for the settings control; nothing for malformed text.
    static std::optional<SRGBColour> colourForFlattenColour(const std::string& text);
    // The text for a picked colour: "white", "black" or "#RRGGBB". Nothing (a colour that could
    // not be brought to sRGB) gives "white"; components outside 0…1 are clamped.
    static std::string flattenColourFor(const std::optional<SRGBColour>& colour);
    // The parser behind the above: sRGB components as 32-bit floats. Throws ColourPolicyError.
    static LinearRGB resolveFlattenColourSRGB(const std::string& text);
};

// What the file writer applied to one output; receipts are built from it.
struct EncodeReport {
    ColourPolicy colourPolicyApplied;
    // JPEG only: the flatten colour recorded when the encoded image still carried alpha.
    std::optional<std::string> flattenColourUsed;
    std::optional<JPEGEncodeReport> jpeg;
    // Disclosure identifiers in the order given ("CLAIM-ESTIMATE-EXPORT", "CLAIM-BGREMOVE", …).
    std::vector<std::string> aiDisclosure;
    // The background-removal mask record (a JSON object), passed through unchanged.
    std::optional<nlohmann::json> backgroundRemovalMask;

    // What actually ran, for provenance: the format written, the bits per sample written, and
    // the encoder library with its version (e.g. "libjpeg-turbo 2.1.5").
    std::string formatWritten;
    int bitDepthWritten = 8;
    std::string encoderLibrary;
    bool iccEmbedded = false;
    std::string iccDescription;

    bool operator==(const EncodeReport&) const = default;
};

} // namespace pelorin::engine
