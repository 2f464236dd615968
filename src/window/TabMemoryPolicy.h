// Which open photos stay decoded: the active one always, then the most recently active others
// (at most keepDecoded of them) while the bytes together stay within a share of physical memory.
// Pure planning; the main window applies the plan. Thread-safety: pure functions.
#pragma once
#include "engine/SourceImage.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pelorin::window {

struct TabMemoryPlan {
    std::set<std::string> decoded;       // the active document and the kept recent ones
    std::set<std::string> thumbnailOnly; // the other candidates: drop their decoded data
    std::set<std::string> releaseCaches; // every candidate: drop engine and derived images
    bool operator==(const TabMemoryPlan&) const = default;
};

namespace TabMemoryPolicy {

inline constexpr int defaultKeepDecoded = 3;
inline constexpr double defaultByteFraction = 0.25;

struct Document {
    std::string id;
    int lastActivated = 0;
    std::int64_t decodedBytes = 0;
    bool operator==(const Document&) const = default;
};

// 4 bytes a pixel for 8-bit images, 8 for deeper ones; negative sizes count as 0.
std::int64_t decodedBytes(std::int64_t width, std::int64_t height, int bitsPerComponent);
std::int64_t decodedBytes(const engine::SourceImage& source);
// A source together with its engine's linear-light buffer (16 bytes a pixel).
std::int64_t residentBytes(const engine::SourceImage& source, std::int64_t engineWidth, std::int64_t engineHeight);

TabMemoryPlan plan(const std::vector<Document>& documents, const std::optional<std::string>& activeID,
                   std::uint64_t physicalMemory, int keepDecoded = defaultKeepDecoded,
                   double byteFraction = defaultByteFraction);

} // namespace TabMemoryPolicy
} // namespace pelorin::window
