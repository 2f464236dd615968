/*
 * Plans which open photos keep their decoded pixels, working only on ids, activation numbers and
 * byte counts. The active document is charged first and kept at whatever size it has; the others
 * then compete for what is left of the budget, most recent first. The size helpers supply the byte
 * counts that the plan adds up.
 */
#include "window/TabMemoryPolicy.h"

#include <algorithm>

namespace pelorin::window::TabMemoryPolicy {

std::int64_t decodedBytes(std::int64_t width, std::int64_t height, int bitsPerComponent) {
    return std::max<std::int64_t>(width, 0) * std::max<std::int64_t>(height, 0) * (bitsPerComponent > 8 ? 8 : 4);
}

std::int64_t decodedBytes(const engine::SourceImage& source) {
    return decodedBytes(source.pixelWidth(), source.pixelHeight(), source.bitsPerComponent);
}

std::int64_t residentBytes(const engine::SourceImage& source, std::int64_t engineWidth, std::int64_t engineHeight) {
    return decodedBytes(source) + std::max<std::int64_t>(engineWidth, 0) * std::max<std::int64_t>(engineHeight, 0) * 16;
}

TabMemoryPlan plan(const std::vector<Document>& documents, const std::optional<std::string>& activeID,
                   std::uint64_t physicalMemory, int keepDecoded, double byteFraction) {
    TabMemoryPlan out;
    std::optional<std::string> active;
    std::int64_t total = 0;
    if (activeID) {
        auto it = std::find_if(documents.begin(), documents.end(),
                               [&](const Document& d) { return d.id == *activeID; });
        if (it != documents.end()) {
            active = *activeID;
            out.decoded.insert(*activeID);
            total = it->decodedBytes;
        }
    }
    std::vector<Document> candidates;
    for (const auto& d : documents)
        if (!active || d.id != *active) candidates.push_back(d);
    // Equal activation numbers fall back to the larger id, since std::sort keeps no order among
    // equals and the plan must not vary.
    std::sort(candidates.begin(), candidates.end(), [](const Document& a, const Document& b) {
        if (a.lastActivated != b.lastActivated) return a.lastActivated > b.lastActivated;
        return a.id > b.id;
    });
    const double budget = byteFraction * static_cast<double>(physicalMemory);
    const int limit = std::max(keepDecoded, 0);
    int taken = 0;
    // Stops at the first candidate that overflows, so a smaller, older one is not tried. With a
    // budget of 400, an active 200 and candidates of 100, 150 and 10, only the 100 is kept.
    for (const auto& c : candidates) {
        if (taken >= limit) break;
        total += c.decodedBytes;
        if (budget < static_cast<double>(total)) break;
        out.decoded.insert(c.id);
        ++taken;
    }
    for (const auto& c : candidates) {
        out.releaseCaches.insert(c.id);
        if (!out.decoded.count(c.id)) out.thumbnailOnly.insert(c.id);
    }
    return out;
}

} // namespace pelorin::window::TabMemoryPolicy
