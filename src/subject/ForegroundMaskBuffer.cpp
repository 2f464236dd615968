/*
 * Holds the segmentation's pixel rows and turns them into coverage values clamped to [0, 1]. The
 * base address is handed out only under a read-only lock, which decode() takes itself and gives
 * back on every way out, exceptions included. It checks the pixel format, then size and stride,
 * then the address, and only then reads samples, so the error kind names the first check that
 * failed. The Coverage it returns owns its floats and outlives the lock.
 */
#include "subject/ForegroundMaskBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/Image.h"

namespace pelorin::subject {

MaskPixelBuffer::MaskPixelBuffer(std::uint32_t pixelFormat, int width, int height, std::size_t bytesPerRow)
    : format_(pixelFormat), width_(width), height_(height), bytesPerRow_(bytesPerRow) {
    // A negative height counts as 0 and gives empty storage. The product is checked because a
    // wrapped one would allocate too little for the rows.
    auto total = engine::checkedProduct(std::size_t(std::max(height, 0)), bytesPerRow);
    if (!total || *total > engine::kMaxImageBytes) {
        throw engine::ImageAllocationError(std::size_t(std::max(width, 0)), std::size_t(std::max(height, 0)), 4);
    }
    storage_.assign(*total, std::byte{0});
}

bool MaskPixelBuffer::lockReadOnly() const {
    if (failLock_) {
        return false;
    }
    // Locks are counted, so the address stays available until the last holder unlocks.
    ++locks_;
    return true;
}

void MaskPixelBuffer::unlockReadOnly() const {
    if (locks_ > 0) {
        --locks_;
    }
}

const std::byte* MaskPixelBuffer::baseAddress() const {
    if (locks_ == 0 || nullBase_ || storage_.empty()) {
        return nullptr;
    }
    return storage_.data();
}

namespace ForegroundMaskBuffer {

std::vector<std::uint8_t> Coverage::bytes() const {
    std::vector<std::uint8_t> out;
    out.reserve(values.size());
    for (float v : values) {
        // Relies on values within [0, 1], as decode() leaves them: 0.5 gives 127.5 and becomes
        // 128.
        out.push_back(std::uint8_t(std::round(double(v) * 255.0)));
    }
    return out;
}

const char* DecodeError::what() const noexcept {
    switch (kind_) {
    case Kind::format: return "mask buffer: pixel format";
    case Kind::stride: return "mask buffer: size or row stride";
    case Kind::address: return "mask buffer: base address";
    case Kind::nonFinite: return "mask buffer: non-finite value";
    }
    return "mask buffer";
}

Coverage decode(const MaskPixelBuffer& buffer) {
    if (buffer.pixelFormat() != MaskPixelBuffer::oneComponent32Float) {
        throw DecodeError(DecodeError::Kind::format);
    }
    const int w = buffer.width(), h = buffer.height();
    const std::size_t stride = buffer.bytesPerRow();
    if (w < 1 || h < 1) {
        throw DecodeError(DecodeError::Kind::stride);
    }
    auto minStride = engine::checkedProduct(std::size_t(w), std::size_t(4));
    // Padding after a row is fine, but rows must start on a whole float: width 3 needs 12 bytes,
    // so 16 passes and 14 fails.
    if (!minStride || stride < *minStride || stride % 4 != 0) {
        throw DecodeError(DecodeError::Kind::stride);
    }
    if (!buffer.lockReadOnly()) {
        throw DecodeError(DecodeError::Kind::address);
    }
    struct Unlock {
        const MaskPixelBuffer& b;
        // Set up only after the lock succeeded, so a failed lock is never released.
        ~Unlock() { b.unlockReadOnly(); }
    } unlock{buffer};
    const std::byte* base = buffer.baseAddress();
    if (!base) {
        throw DecodeError(DecodeError::Kind::address);
    }
    Coverage c{w, h, std::vector<float>(std::size_t(w) * std::size_t(h), 0.0f)};
    for (int y = 0; y < h; ++y) {
        const std::byte* row = base + std::size_t(y) * stride;
        float* out = &c.values[std::size_t(y) * w];
        for (int x = 0; x < w; ++x) {
            float v;
            std::memcpy(&v, row + std::size_t(x) * 4, 4);
            // Tested before the clamp, which would otherwise turn an infinity into an ordinary 0
            // or 1.
            if (!std::isfinite(v)) {
                throw DecodeError(DecodeError::Kind::nonFinite);
            }
            v = std::min(v, 1.0f);
            out[x] = v < 0 ? 0.0f : v;
        }
    }
    return c;
}

} // namespace ForegroundMaskBuffer

} // namespace pelorin::subject
