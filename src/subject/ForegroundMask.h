// A coverage mask of one byte per pixel (0 background, 255 full foreground), with the two
// neighbourhood filters the mask inspection uses: feather (box average) and expand
// (grey-level dilation or erosion). A value. The filters run on vector code with whole-mask
// scratch buffers that each calling thread keeps between calls (an inspection's worker
// rebuilds again and again); they are safe from any thread on distinct masks.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace pelorin::subject {

struct ForegroundMask {
    int width = 0;
    int height = 0;
    // Milliseconds the segmentation took to produce the mask; 0 for masks not timed.
    double generationMs = 0;
    // width × height values, rows from the top, each row left to right.
    std::vector<std::uint8_t> values;

    // Must be sticky: once true, it keeps answering true. Polled once per row of each pass.
    using Cancelled = std::function<bool()>;

    // True when values holds exactly width × height entries and both sides are at least 1.
    bool isWellFormed() const;

    // Every value becomes the truncated mean of the (2r + 1)² square around it, clipped to the
    // mask. r is limited to the larger side. A cancelled or malformed mask is left unchanged.
    void feather(int radius, const Cancelled& cancelled = {});
    // Grows the foreground (positive amount: maximum over the square) or shrinks it (negative:
    // minimum). The amount is limited to the larger side. Cancelled: unchanged.
    void expand(int by, const Cancelled& cancelled = {});
    // The same as a new mask, read straight from this one (no copy first); cancelled: a copy.
    ForegroundMask expanded(int by, const Cancelled& cancelled = {}) const;

    bool operator==(const ForegroundMask&) const = default;
};

} // namespace pelorin::subject
