/*
 * Allocates the pixel buffers and packed tensors of the AI path and turns a model output into
 * plain floats. In OwnedPrediction::copyInto the checks of shape, scalar type, strides and buffer
 * size run in that order, because each later calculation relies on the earlier ones, and memory is
 * read only after them. Packed little-endian float32 takes a bulk copy; other accepted layouts are
 * read element by element through their strides. Both ways give the same order of values and
 * refuse NaN and infinity.
 */
#include "engine/ai/EstimateTypes.h"

#include "engine/Image.h"
#include "engine/ai/EstimateError.h"
#include "engine/ai/Float16.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace pelorin::engine {

RgbaPixels RgbaPixels::make(int width, int height) {
    auto bytes = checkedProduct((long long)width, (long long)height, 4LL);
    // An empty product is caught before it is dereferenced, so the cap is compared only with a
    // real byte count: 100 × 50 asks for 20 000 bytes.
    if (width < 1 || height < 1 || !bytes || *bytes > kMaxImageBytes) {
        throw EstimateError::badImage();
    }
    RgbaPixels p;
    p.width = width;
    p.height = height;
    try {
        p.bytes.assign(*bytes, 0);
    } catch (const std::bad_alloc&) {
        throw EstimateError::badImage();
    }
    return p;
}

int scalarSize(ScalarType type) {
    switch (type) {
    case ScalarType::float16: return 2;
    case ScalarType::float32: return 4;
    case ScalarType::float64: return 8;
    case ScalarType::int32: return 4;
    }
    // Reached only by a value outside the enumerators. copyInto divides by the size, so it rejects
    // other types before asking for it.
    return 0;
}

std::string scalarName(ScalarType type) {
    switch (type) {
    case ScalarType::float16: return "float16";
    case ScalarType::float32: return "float32";
    case ScalarType::float64: return "float64";
    case ScalarType::int32: return "int32";
    }
    return "unknown";
}

Tensor Tensor::float32(std::vector<std::int64_t> shape) {
    Tensor t;
    t.type = ScalarType::float32;
    t.shape = std::move(shape);
    t.strides.assign(t.shape.size(), 1);
    // Each stride is the product of the dimensions to its right: {1, 3, 1024, 1024} gives
    // {3145728, 1048576, 1024, 1}. The signed index lets the loop run zero times for shapes of one
    // dimension or none.
    for (int i = int(t.shape.size()) - 2; i >= 0; --i) {
        t.strides[std::size_t(i)] = t.strides[std::size_t(i) + 1] * t.shape[std::size_t(i) + 1];
    }
    t.storage.assign(std::size_t(t.elementCount()) * 4, 0);
    return t;
}

std::int64_t Tensor::elementCount() const {
    std::int64_t n = 1;
    for (auto d : shape) {
        n *= d;
    }
    return n;
}

OwnedPrediction OwnedPrediction::copying(const Tensor& output) {
    OwnedPrediction p;
    copyInto(output, p);
    return p;
}

void OwnedPrediction::copyInto(const Tensor& output, OwnedPrediction& p) {
    constexpr std::int64_t side = 1024, plane = side * side;
    if (output.shape != std::vector<std::int64_t>{1, 3, side, side}) {
        throw EstimateError::badModel("prediction must be [1, 3, 1024, 1024]");
    }
    if (output.type != ScalarType::float16 && output.type != ScalarType::float32 &&
        output.type != ScalarType::float64) {
        throw EstimateError::badModel("prediction must use floating-point scalars");
    }
    const std::int64_t size = scalarSize(output.type);
    // An offset adds at most 2 + 1023 + 1023 = 2048 strides, so strides below this limit keep the
    // byte offset within half the int64 range and the buffer check cannot overflow.
    const std::int64_t limit = std::numeric_limits<std::int64_t>::max() / (4096 * size);
    if (output.strides.size() != 4) {
        throw EstimateError::badModel("prediction must have positive NCHW strides");
    }
    for (auto s : output.strides) {
        if (s < 1 || s >= limit) {
            throw EstimateError::badModel("prediction must have positive NCHW strides");
        }
    }
    const std::int64_t s1 = output.strides[1], s2 = output.strides[2], s3 = output.strides[3];
    // Signed, so that byteCount - size is negative for an empty buffer and the check refuses it.
    // Packed float32 needs exactly 12 582 912 bytes, its last element starting at 3 145 727 × 4 =
    // 12 582 908.
    const std::int64_t byteCount = std::int64_t(output.storage.size());
    // Strides are positive, so the last element has the largest offset.
    if ((2 * s1 + (side - 1) * s2 + (side - 1) * s3) * size > byteCount - size) {
        throw EstimateError::badModel("prediction strides exceed buffer");
    }
    p.values.resize(std::size_t(3 * plane));
    const unsigned char* base = output.storage.data();
    if (std::endian::native == std::endian::little && output.type == ScalarType::float32 && s3 == 1 && s2 == side &&
        s1 == plane) {
        // Packed floats (what our network writes): one copy, then one pass for non-finite values.
        std::memcpy(p.values.data(), base, std::size_t(3 * plane) * sizeof(float));
        bool finite = true;
        for (const float v : p.values) finite &= std::isfinite(v);
        if (!finite) {
            throw EstimateError::badModel("non-finite prediction");
        }
    } else {
        for (std::int64_t c = 0; c < 3; ++c) {
            for (std::int64_t y = 0; y < side; ++y) {
                float* out = p.values.data() + c * plane + y * side;
                for (std::int64_t x = 0; x < side; ++x) {
                    const unsigned char* at = base + (c * s1 + y * s2 + x * s3) * size;
                    float v;
                    if (output.type == ScalarType::float32) {
                        v = ai::readFloatLE(at);
                    } else if (output.type == ScalarType::float16) {
                        v = ai::readHalfLE(at);
                    } else {
                        double d;
                        std::memcpy(&d, at, 8);
                        v = float(d);
                    }
                    // Tested after narrowing, so a float64 too large for a float, which becomes
                    // infinite, is refused as well.
                    if (!std::isfinite(v)) {
                        throw EstimateError::badModel("non-finite prediction");
                    }
                    out[x] = v;
                }
            }
        }
    }
    // Set last: a throw above leaves these fields as they were, though values may already be
    // overwritten.
    p.shape = {1, 3, side, side};
    p.originalStrides = output.strides;
    p.originalDataType = int(output.type);
}

nlohmann::json TileTiming::json() const {
    return {{"left", left}, {"top", top}, {"prediction_ms", predictionMS}, {"total_ms", totalMS}};
}

} // namespace pelorin::engine
