// The mask pixel buffer that the segmentation hands back, and its decoding into a plain grid
// of coverage values after checking format and row layout. Stateless; any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

namespace pelorin::subject {

// The mask the segmentation hands back: a pixel-format code, a size, a row stride, and a
// base address that is valid only while the buffer is locked. Owns zero-filled storage.
class MaskPixelBuffer {
public:
    static constexpr std::uint32_t oneComponent32Float = 0x4C303066; // 'L00f'
    static constexpr std::uint32_t oneComponent8 = 0x4C303038;       // 'L008'
    static constexpr std::uint32_t rgba32 = 0x52474241;              // 'RGBA'

    MaskPixelBuffer(std::uint32_t pixelFormat, int width, int height, std::size_t bytesPerRow);

    std::uint32_t pixelFormat() const { return format_; }
    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t bytesPerRow() const { return bytesPerRow_; }

    // Read-only lock; false when the lock fails. The base address is null unless locked.
    bool lockReadOnly() const;
    void unlockReadOnly() const;
    const std::byte* baseAddress() const;
    int lockCount() const { return locks_; }

    // Writable storage for whoever fills the buffer (the model runner, tests).
    std::byte* data() { return storage_.data(); }
    float* floatRow(int y) { return reinterpret_cast<float*>(storage_.data() + std::size_t(y) * bytesPerRow_); }

    // Test hooks: make the next locks fail, or hand out a null base address.
    void simulateLockFailure(bool fail) { failLock_ = fail; }
    void simulateNullBaseAddress(bool null) { nullBase_ = null; }

private:
    std::uint32_t format_;
    int width_;
    int height_;
    std::size_t bytesPerRow_;
    std::vector<std::byte> storage_;
    mutable int locks_ = 0;
    bool failLock_ = false;
    bool nullBase_ = false;
};

namespace ForegroundMaskBuffer {

// A decoded mask: one value in [0, 1] per pixel, rows from the top edge.
struct Coverage {
    int width = 0;
    int height = 0;
    std::vector<float> values;

    // Each value × 255 rounded half away from zero.
    std::vector<std::uint8_t> bytes() const;
};

class DecodeError : public std::exception {
public:
    enum class Kind { format, stride, address, nonFinite };
    explicit DecodeError(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }
    // No user sentence: callers word the failure themselves.
    const char* what() const noexcept override;
    bool operator==(const DecodeError& o) const { return kind_ == o.kind_; }

private:
    Kind kind_;
};

// Validates and copies a one-component 32-bit float mask; throws DecodeError.
Coverage decode(const MaskPixelBuffer& buffer);

} // namespace ForegroundMaskBuffer

} // namespace pelorin::subject
