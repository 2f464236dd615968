// The JPEG settings, their persistence, the encoder's report and the subsampling read-back.
#pragma once
#include "engine/ExportSettingsTable.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace pelorin::platform {
class Settings;
}

namespace pelorin::engine {

class JPEGSubsampling {
public:
    enum Value : std::uint8_t { yuv444, yuv420 };
    constexpr JPEGSubsampling(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }
    // "4:4:4" or "4:2:0", exactly.
    static std::optional<JPEGSubsampling> fromRawValue(std::string_view raw);
    static const std::vector<JPEGSubsampling>& allCases();
    std::string_view rawValue() const { return value_ == yuv444 ? "4:4:4" : "4:2:0"; }

private:
    Value value_;
};

struct JPEGOptions {
    int quality = int(ExportSettingsTable::row(ExportSetting::jpegQuality).byDefault);
    std::optional<JPEGSubsampling> subsampling; // nothing = automatic (the encoder's choice)
    std::optional<long long> maxBytes;          // nothing = no cap
    int floor = int(ExportSettingsTable::row(ExportSetting::jpegFloor).byDefault);

    bool operator==(const JPEGOptions&) const = default;

    // Quality clamped to 1…100; floor at least 1 and at most the quality.
    JPEGOptions normalized() const;

    // The "jpeg." keys of the user defaults.
    static JPEGOptions saved();
    static JPEGOptions saved(const platform::Settings& settings);
    void save() const;
    void save(platform::Settings& settings) const;
};

struct JPEGEncodeReport {
    int qualityRequested = 95;
    int qualityUsed = 95;
    std::optional<JPEGSubsampling> subsamplingRequested;
    std::optional<JPEGSubsampling> subsamplingActual;
    std::optional<long long> maxBytes;
    int floorRequested = 40;
    int floor = 40;
    bool floorHit = false;
    long long bytesActual = 0;

    bool operator==(const JPEGEncodeReport&) const = default;
};

namespace JPEGEncoder {

// The chroma subsampling a JPEG stream's first frame header declares: 2×2,1×1,1×1 is 4:2:0;
// all 1×1 is 4:4:4; anything else, greyscale, or a malformed or truncated stream is nothing.
// Never reads outside `data`.
std::optional<JPEGSubsampling> actualSubsampling(std::span<const std::uint8_t> data);

} // namespace JPEGEncoder

} // namespace pelorin::engine
