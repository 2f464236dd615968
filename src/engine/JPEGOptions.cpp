/*
 * Loads, clamps and stores the JPEG export settings, and reads from encoded bytes which chroma
 * subsampling a JPEG has. Both loading and saving pass through normalized(), so quality and floor
 * are brought into range on either side of the store. The byte scan at the end needs no settings
 * and shares only the subsampling type with them.
 */
#include "engine/JPEGOptions.h"

#include "platform/Settings.h"

#include <algorithm>

namespace pelorin::engine {

std::optional<JPEGSubsampling> JPEGSubsampling::fromRawValue(std::string_view raw) {
    if (raw == "4:4:4") return JPEGSubsampling(yuv444);
    if (raw == "4:2:0") return JPEGSubsampling(yuv420);
    return std::nullopt;
}

const std::vector<JPEGSubsampling>& JPEGSubsampling::allCases() {
    static const std::vector<JPEGSubsampling> all{yuv444, yuv420};
    return all;
}

JPEGOptions JPEGOptions::normalized() const {
    JPEGOptions n = *this;
    n.quality = ExportSettingsTable::clampedInt(ExportSetting::jpegQuality, quality);
    // Runs after the quality is clamped, because the floor's limit depends on the corrected
    // quality.
    n.floor = ExportSettingsTable::clampedFloor(floor, n.quality);
    return n;
}

namespace {

const std::string kQuality(ExportSettingsTable::row(ExportSetting::jpegQuality).keys.defaults);
const char* kSubsampling = "jpeg.subsampling";
const std::string kMaxBytes(ExportSettingsTable::row(ExportSetting::jpegMaxBytes).keys.defaults);
const std::string kFloor(ExportSettingsTable::row(ExportSetting::jpegFloor).keys.defaults);

// Stored integers beyond int's range are clamped before the usual normalisation.
int clampedInt(long long v) { return static_cast<int>(std::clamp<long long>(v, -1'000'000, 1'000'000)); }

} // namespace

JPEGOptions JPEGOptions::saved() { return saved(*platform::Settings::standard()); }

JPEGOptions JPEGOptions::saved(const platform::Settings& s) {
    JPEGOptions o;
    // A missing key keeps the member's default; a key that yields no integer counts as 0 and is
    // then normalised.
    if (s.contains(kQuality)) o.quality = clampedInt(s.intValue(kQuality).value_or(0));
    if (auto v = s.value(kSubsampling); v && v->is_string())
        o.subsampling = JPEGSubsampling::fromRawValue(v->get<std::string>());
    if (s.contains(kMaxBytes)) {
        const long long cap = s.intValue(kMaxBytes).value_or(0);
        // A cap outside the table's range is dropped rather than clamped, leaving the default.
        if (ExportSettingsTable::accepts(ExportSetting::jpegMaxBytes, static_cast<double>(cap))) o.maxBytes = cap;
    }
    if (s.contains(kFloor)) o.floor = clampedInt(s.intValue(kFloor).value_or(0));
    return o.normalized();
}

void JPEGOptions::save() const { save(*platform::Settings::standard()); }

void JPEGOptions::save(platform::Settings& s) const {
    const JPEGOptions n = normalized();
    s.update([&n](nlohmann::json& all) {
        all[kQuality] = n.quality;
        // No choice is written as an empty string, which fromRawValue turns back into nothing.
        all[kSubsampling] = n.subsampling ? std::string(n.subsampling->rawValue()) : std::string();
        all[kMaxBytes] = n.maxBytes.value_or(0);
        all[kFloor] = n.floor;
    });
}

namespace JPEGEncoder {

std::optional<JPEGSubsampling> actualSubsampling(std::span<const std::uint8_t> data) {
    const std::size_t size = data.size();
    if (size < 6 || data[0] != 0xFF || data[1] != 0xD8) return std::nullopt;
    std::size_t i = 2;
    while (true) {
        // The first test must come first: a segment length can carry i past the end, and size - i
        // would then wrap around.
        if (i >= size || size - i < 4) return std::nullopt;
        if (data[i] != 0xFF) {
            ++i;
            continue;
        }
        const std::uint8_t m = data[i + 1];
        // These markers stand alone, without a length field.
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD9)) {
            i += 2;
            continue;
        }
        // C0 to CF start a frame, except C4, C8 and CC, which are skipped like other segments.
        if ((m & 0xF0) == 0xC0 && m != 0xC4 && m != 0xC8 && m != 0xCC) break;
        // The big-endian length counts its own two bytes but not the marker's: FF E0 00 10
        // advances 18 bytes.
        const std::size_t length = (static_cast<std::size_t>(data[i + 2]) << 8) | data[i + 3];
        i += length + 2;
    }
    // The frame header at i.
    if (size - i < 10) return std::nullopt;
    const std::size_t n = data[i + 9];
    // Each component takes three bytes after the ten-byte start, so three components need 19.
    if (n == 0 || size - i < 10 + 3 * n) return std::nullopt;
    // A single component has no chroma to subsample.
    if (n < 2) return std::nullopt;
    auto sampling = [&](std::size_t c) { return data[i + 11 + 3 * c]; };
    for (std::size_t c = 1; c < n; ++c)
        if (sampling(c) != 0x11) return std::nullopt;
    // The high four bits are the horizontal factor, the low four the vertical. With chroma at 1×1,
    // luma 0x22 means halved chroma both ways; 0x21 gives nothing.
    switch (sampling(0)) {
    case 0x22: return JPEGSubsampling::yuv420;
    case 0x11: return JPEGSubsampling::yuv444;
    default: return std::nullopt;
    }
}

} // namespace JPEGEncoder

} // namespace pelorin::engine
