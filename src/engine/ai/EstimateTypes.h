// Values of the Enhance (AI) path: its 8-bit pixels, tensors handed to and from the model,
// tile timings, and the capture interface of the parity mode.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelorin::engine {

// 8 bits per channel, red, green, blue, alpha; alpha premultiplied; sRGB-encoded; rows of
// width·4 bytes without padding. Every image of the AI path has this format.
struct RgbaPixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bytes;

    std::size_t rowBytes() const { return std::size_t(width) * 4; }
    const std::uint8_t* pixel(int x, int y) const {
        return bytes.data() + std::size_t(y) * rowBytes() + std::size_t(x) * 4;
    }
    std::uint8_t* pixel(int x, int y) { return bytes.data() + std::size_t(y) * rowBytes() + std::size_t(x) * 4; }
    // Zero-filled; throws EstimateError::badImage when the size cannot be held.
    static RgbaPixels make(int width, int height);
};

// Scalar types of a tensor, by the numbers reports have always recorded for them.
enum class ScalarType : int { float16 = 65552, float32 = 65568, float64 = 65600, int32 = 131104 };
int scalarSize(ScalarType type);
// "float16", "float32", "float64", "int32".
std::string scalarName(ScalarType type);

// A multi-array: shape and strides in elements, little-endian scalars in `storage`.
struct Tensor {
    ScalarType type = ScalarType::float32;
    std::vector<std::int64_t> shape;
    std::vector<std::int64_t> strides;
    std::vector<std::uint8_t> storage;

    // A packed float32 tensor of `shape`, zero-filled.
    static Tensor float32(std::vector<std::int64_t> shape);
    std::int64_t elementCount() const;
    float* floats() { return reinterpret_cast<float*>(storage.data()); }
    const float* floats() const { return reinterpret_cast<const float*>(storage.data()); }
};

// A model output copied into memory we own, in logical order.
struct OwnedPrediction {
    std::vector<float> values; // 3·1024·1024, index c·1 048 576 + y·1024 + x
    std::vector<std::int64_t> shape;
    std::vector<std::int64_t> originalStrides;
    int originalDataType = 0;

    // Reads `output` through its physical strides. Throws EstimateError::badModel with the texts
    // "prediction must be [1, 3, 1024, 1024]", "prediction must use floating-point scalars",
    // "prediction must have positive NCHW strides", "prediction strides exceed buffer",
    // "non-finite prediction".
    static OwnedPrediction copying(const Tensor& output);
    // The same into `into`, reusing its storage.
    static void copyInto(const Tensor& output, OwnedPrediction& into);
};

// What the timing hook receives after each tile.
struct TileTiming {
    int left = 0;
    int top = 0;
    double predictionMS = 0;
    double totalMS = 0;
    nlohmann::json json() const;
};

// Receives every tile's input and prediction (the parity mode's capture).
class EstimateCapture {
public:
    virtual ~EstimateCapture() = default;
    virtual void record(const Tensor& input, const std::string& kind, int left, int top) = 0;
    virtual void record(const OwnedPrediction& prediction, const std::string& kind, int left, int top) = 0;
};

// What the runner needs of a source photo: its identity for the cache key and a producer of its
// upright pixels (called only when the estimate is not cached).
struct EstimateSource {
    std::filesystem::path path;
    std::uint32_t orientation = 1;
    // The upright size (checked against the byte cap before any pixel is produced).
    int uprightWidth = 0;
    int uprightHeight = 0;
    std::optional<std::string> sourceHash;
    std::function<RgbaPixels()> uprightPixels;
    // The same pixels kept by their owner (the engine of the photo); empty: uprightPixels.
    std::function<std::shared_ptr<const RgbaPixels>()> sharedUpright;
};

} // namespace pelorin::engine
