// Row splitting for the engine's image loops: fixed chunks, so results never depend on threads.
#pragma once
#include <algorithm>
#include <cstddef>
#include <functional>

#include "platform/Dispatch.h"

namespace pelorin::engine {

// Runs body(begin, end) over [0, count) in chunks of `grain` items, across `pool` when given
// (null: serially on the caller's thread). Chunk boundaries depend only on count and grain.
inline void parallelChunks(platform::ThreadPool* pool, int count, int grain,
                           const std::function<void(int, int)>& body) {
    if (count <= 0) {
        return;
    }
    grain = std::max(grain, 1);
    int chunks = (count + grain - 1) / grain;
    if (!pool || pool->size() <= 1 || chunks == 1) {
        for (int c = 0; c < chunks; ++c) {
            body(c * grain, std::min(count, (c + 1) * grain));
        }
        return;
    }
    pool->parallelFor(std::size_t(chunks), [&](std::size_t c) {
        int b = int(c) * grain;
        body(b, std::min(count, b + grain));
    });
}

} // namespace pelorin::engine
