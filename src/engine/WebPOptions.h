// The WebP settings, their persistence, the chunk policy, the encoder's errors and the size limit.
#pragma once
#include "engine/ExportSettingsTable.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace pelorin::platform {
class Settings;
}

namespace pelorin::engine {

struct ColourPolicy;

namespace WebPEncoder {

constexpr int maximumDimension = 16383;
constexpr float defaultLossyQuality = float(ExportSettingsTable::row(ExportSetting::webpQuality).byDefault);
constexpr int encoderScratchBytesPerPixel = 8;

struct WebPOptions {
    bool lossless = false;
    float lossyQuality = defaultLossyQuality; // 0…100
    // libwebp's method, 0…6
    std::int32_t effort = std::int32_t(ExportSettingsTable::row(ExportSetting::webpEffort).byDefault);

    bool operator==(const WebPOptions&) const = default;

    // lossyQuality clamped to 0…100 (a NaN becomes 100), effort to 0…6.
    WebPOptions normalized() const;

    // The "webp." keys of the user defaults.
    static WebPOptions saved();
    static WebPOptions saved(const platform::Settings& settings);
    void save() const;
    void save(platform::Settings& settings) const;
};

// Which chunks a policy keeps (the profile policy plays no part).
struct MetadataPolicy {
    bool keepICC = true;
    bool keepEXIF = true;
    bool keepXMP = true;
    bool stripGPS = true;

    MetadataPolicy() = default;
    explicit MetadataPolicy(const ColourPolicy& policy);
    bool operator==(const MetadataPolicy&) const = default;
};

class EncoderError : public std::exception {
public:
    enum class Kind { encode, mux, invalidImage, configuration };

    static EncoderError encode(std::int32_t code) { return EncoderError(Kind::encode, code); }
    static EncoderError mux(std::int32_t code) { return EncoderError(Kind::mux, code); }
    static EncoderError invalidImage() { return EncoderError(Kind::invalidImage, 0); }
    static EncoderError configuration() { return EncoderError(Kind::configuration, 0); }

    Kind kind() const { return kind_; }
    std::int32_t code() const { return code_; }
    const std::string& errorDescription() const { return description_; }
    std::optional<std::string> recoverySuggestion() const { return std::nullopt; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    EncoderError(Kind kind, std::int32_t code);
    Kind kind_;
    std::int32_t code_;
    std::string description_;
};

// Throws EngineError::webPDimensionExceeded when either side is 16384 or more.
void preflight(long long width, long long height);

} // namespace WebPEncoder

} // namespace pelorin::engine
